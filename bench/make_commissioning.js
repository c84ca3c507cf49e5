// Builds the commissioning traffic of the receive benchmark: devices claiming and answering with
// their product information while a sailing processor sends its source selections (130840) over and
// over, as when an installer sets a boat up. canboatjs builds the standard messages; 130840 is
// built here byte by byte, as the processor sends it.
// Run once from the repository root: node bench/make_commissioning.js
// Output: bench/commissioning.log in candump -l form.
const path = require('path');
const fs = require('fs');
const peer = process.env.VYR_PEER_MODULES || path.join(__dirname, '../tests/peer/node_modules');
const { pgnToCandump1 } = require(path.join(peer, '@canboat/canboatjs'));

const lines = [];
let t = 1700000000;
const hex = (n, w) => n.toString(16).toUpperCase().padStart(w, '0');
function push(id, bytes) {
  t += 0.0005;
  lines.push(`(${t.toFixed(6)}) can0 ${hex(id, 8)}#${bytes.map((b) => hex(b, 2)).join('')}`);
}
function standard(pgn, src, fields, dst = 255, prio = 6) {
  for (const line of pgnToCandump1({ pgn, src, dst, prio, fields })) {
    const m = /<0x([0-9a-f]+)> \[\d+\] (.*)/.exec(line);
    push(parseInt(m[1], 16), m[2].split(' ').map((b) => parseInt(b, 16)));
  }
}
let sequence = 0;
function fastPacket(pgn, src, prio, data) {
  const id = ((prio & 7) << 26) | (pgn << 8) | src;
  const seq = (sequence++ & 7) << 5;
  push(id, [seq, data.length, ...data.slice(0, 6), ...Array(Math.max(0, 6 - data.length)).fill(0xff)].slice(0, 8));
  for (let i = 6, frame = 1; i < data.length; i += 7, ++frame) {
    const part = data.slice(i, i + 7);
    push(id, [seq | frame, ...part, ...Array(7 - part.length).fill(0xff)]);
  }
}

const devices = [];
for (let i = 0; i < 12; ++i) devices.push({ src: 20 + i, unique: 5000 + i });
const processor = 1;

// Everyone claims: the processor and the devices it can choose between.
for (const d of [{ src: processor, unique: 4000 }, ...devices]) {
  standard(60928, d.src, {
    'Unique Number': d.unique, 'Manufacturer Code': 381, 'Device Instance Lower': 0, 'Device Instance Upper': 0,
    'Device Function': 130, 'Device Class': 60, 'System Instance': 0, 'Industry Group': 4,
    'Arbitrary address capable': 1,
  }, 255, 6);
}
// The NAME the processor selects for a class: one of the devices, by class.
const nameOf = (d) => (BigInt(4) << 60n) | (BigInt(60) << 49n) | (BigInt(130) << 40n) | (BigInt(381) << 21n) | BigInt(d.unique);
const le64 = (v) => Array.from({ length: 8 }, (_, k) => Number((v >> BigInt(8 * k)) & 0xffn));

// Product information, as the devices answer the installer's request once.
for (const d of devices) {
  {
    standard(126996, d.src, {
      'NMEA 2000 Version': 2100, 'Product Code': 100 + d.src, 'Model ID': `Sensor ${d.src}`,
      'Software Version Code': '1.0.0', 'Model Version': 'A', 'Model Serial Code': `SN${d.unique}`,
      'Certification Level': 1, 'Load Equivalency': 1,
    });
  }
}
for (let round = 0; round < 400; ++round) {
  // The processor repeats its selection for each of the fourteen classes it names, each a fast
  // packet of 16 bytes, with the same choice and change counter every time.
  [0, 1, 2, 4, 5, 6, 7, 8, 9, 19, 22, 28, 36, 37].forEach((classCode, k) => {
    const chosen = devices[k % devices.length];
    fastPacket(130840, processor, 3, [0x41, 0x9f, 0xff, classCode, 1, chosen.src, 0xff, 1, ...le64(nameOf(chosen))]);
  });
}
fs.writeFileSync(path.join(__dirname, 'commissioning.log'), lines.join('\n') + '\n');
console.log(`${lines.length} frames`);
