// The graph demo's inputs. Run from the repository root once tests/peer has its packages:
//   node tools/demo/make-graph-demo.js frames          writes tools/demo/graph-demo.log
//   node tools/demo/make-graph-demo.js sysroot <dir>   writes <dir>/opt/VYR/config.json and graphdata.dat
// The frames (candump -l lines made by canboatjs): an instrument claims address 36 and tells its
// product information (model "VYR Graph Demo", serial "DEMO-0036"; again every 10 s), then for about
// 25 s sends the network time once a second, a depth that rises and falls, an apparent wind angle
// swinging across 180, a heading wandering across 0/360 and the boat speed.
// The sysroot holds a page of four five-minute graph cells (depth, speed, apparent wind angle,
// heading) and a graph history of those channels saved a minute before the frames' network time.
const path = require('path');
const fs = require('fs');

const root = path.join(__dirname, '../..');
const days = 20000;          // 2024-10-04
const startSeconds = 43200;  // 12:00:00 UTC
const networkTimeMs = (days * 86400 + startSeconds) * 1000;

function writeFrames() {
  const { pgnToCandump1 } = require(path.join(root, 'tests/peer/node_modules/@canboat/canboatjs'));
  const deg = (d) => (((d % 360) + 360) % 360) * Math.PI / 180;
  const src = 36;
  const lines = [];
  let t = 0;
  const frames = (pgn, fields, prio = 2) => {
    for (const line of pgnToCandump1({ pgn, src, dst: 255, prio, fields })) {
      const m = /<0x([0-9a-f]+)> \[\d+\] (.*)/.exec(line);
      if (!m) throw new Error(`unexpected candump line ${line}`);
      lines.push(`(${t.toFixed(6)}) can0 ${m[1].toUpperCase().padStart(8, '0')}#${m[2].replace(/ /g, '').toUpperCase()}`);
    }
  };
  frames(60928, {
    'Unique Number': 4343, 'Manufacturer Code': 381, 'Device Instance Lower': 0, 'Device Instance Upper': 0,
    'Device Function': 130, 'Device Class': 60, 'System Instance': 0, 'Industry Group': 4,
    'Arbitrary address capable': 1,
  }, 6);
  for (let i = 0; i < 125; i++) {
    t = 1 + i * 0.2;
    const sid = i & 0xff;
    // Product information at the start and every 10 s, so "CAN Devices" names the instrument.
    if (i % 50 === 0) {
      frames(126996, {
        nmea2000Version: 2.1, productCode: 4343, modelId: 'VYR Graph Demo', softwareVersionCode: '1.0.0',
        modelVersion: 'Rev A', modelSerialCode: 'DEMO-0036', certificationLevel: 1, loadEquivalency: 1,
      }, 6);
    }
    if (i % 5 === 0)
      frames(126992, { SID: sid, Source: 0, Date: days, Time: startSeconds + i * 0.2 }, 3);
    frames(128267, { SID: sid, Depth: 12 + 8 * Math.sin(i / 12), Offset: 0 }, 3);
    frames(130306, { SID: sid, 'Wind Speed': 6, 'Wind Angle': deg(180 + 45 * Math.sin(i / 9)), Reference: 2 });
    frames(127250, { SID: sid, Heading: deg(355 + 20 * Math.sin(i / 15)), Reference: 1 });
    frames(128259, { SID: sid, 'Speed Water Referenced': 3 + 1.2 * Math.sin(i / 7), 'Speed Water Referenced Type': 0 });
  }
  fs.writeFileSync(path.join(__dirname, 'graph-demo.log'), lines.join('\n') + '\n');
}

// graphdata.dat: reset flag, save time, six histories of samples of (channel, value) entries, big-endian.
function graphData(saveTime) {
  const parts = [];
  const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32BE(v); parts.push(b); };
  const header = Buffer.alloc(9);
  header.writeInt8(0, 0);
  header.writeBigInt64BE(BigInt(saveTime), 1);
  parts.push(header);
  const sample = (entries) => {
    u32(entries.length);
    for (const [channel, value] of entries) {
      const b = Buffer.alloc(12);
      b.writeInt32BE(channel, 0);
      b.writeDoubleBE(value, 4);
      parts.push(b);
    }
  };
  // Five minutes of history: a gap in the middle, the rest following slow patterns.
  const fold180 = (a) => ((a + 180) % 360 + 360) % 360 - 180;
  u32(800);
  for (let k = 0; k < 800; k++) {
    if (k >= 380 && k < 420) { sample([]); continue; }
    sample([
      [65, 5.5 + 2 * Math.sin(k / 60)],
      [73, (350 + 25 * Math.sin(k / 90) + 360) % 360],
      [81, fold180(160 + 40 * Math.sin(k / 70))],
      [193, 25 + 20 * Math.sin(k / 110)],
    ]);
  }
  for (let h = 1; h < 6; h++) u32(0);
  return Buffer.concat(parts);
}

function writeSysroot(dir) {
  const work = path.join(dir, 'opt/VYR');
  fs.mkdirSync(work, { recursive: true });
  const config = JSON.parse(fs.readFileSync(path.join(root, 'resources/config/config.default.json'), 'utf8'));
  const cell = (channel, pos) => ({
    channelnumber: channel, type: 'graph', graphtype: '5min', pos,
    backgroundcolour: '#000000', fontcolour: '#40c0ff', headingcolour: '#ffffff', misccolour: '#ffff80',
    rules: [], nightmode: {},
  });
  const page = config.pagedefinitions[0];
  page.fielddefinitions = [cell(193, '0 0 6 6'), cell(65, '0 6 6 6'), cell(81, '6 0 6 6'), cell(73, '6 6 6 6')];
  page.numberoffields = page.fielddefinitions.length;
  fs.writeFileSync(path.join(work, 'config.json'), JSON.stringify(config, null, 4));
  fs.writeFileSync(path.join(work, 'config.ini'), '[General]\nCurrent%20Page=0\n');
  fs.writeFileSync(path.join(work, 'graphdata.dat'), graphData(networkTimeMs - 60000));
}

const [what, dir] = process.argv.slice(2);
if (what === 'frames') writeFrames();
else if (what === 'sysroot' && dir) writeSysroot(dir);
else {
  console.error('usage: node tools/demo/make-graph-demo.js frames | sysroot <dir>');
  process.exit(2);
}
