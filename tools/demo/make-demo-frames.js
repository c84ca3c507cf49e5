// Writes tools/demo/demo.log: a sailing instrument (address 35) that claims its address, then sends
// wind, depth, speed, heading, a position and the variation, and after the first round and every
// 10 s its product information (model "VYR Demo Instrument", serial "DEMO-0035"), as candump -l
// lines made by canboatjs.
// Run from the repository root once tests/peer has its packages:
//   node tools/demo/make-demo-frames.js
const path = require('path');
const fs = require('fs');
const { pgnToCandump1 } = require(path.join(__dirname, '../../tests/peer/node_modules/@canboat/canboatjs'));

const deg = (d) => (d * Math.PI) / 180;
const src = 35;
const lines = [];
let t = 0;

function frames(pgn, fields, prio = 2, dst = 255) {
  for (const line of pgnToCandump1({ pgn, src, dst, prio, fields })) {
    const m = /<0x([0-9a-f]+)> \[\d+\] (.*)/.exec(line);
    if (!m) throw new Error(`unexpected candump line ${line}`);
    lines.push(`(${t.toFixed(6)}) can0 ${m[1].toUpperCase().padStart(8, '0')}#${m[2].replace(/ /g, '').toUpperCase()}`);
  }
  t += 0.1;
}

frames(60928, {
  'Unique Number': 4242, 'Manufacturer Code': 381, 'Device Instance Lower': 0, 'Device Instance Upper': 0,
  'Device Function': 130, 'Device Class': 60, 'System Instance': 0, 'Industry Group': 4,
  'Arbitrary address capable': 1,
}, 6);
const product = () => frames(126996, {
  nmea2000Version: 2.1, productCode: 4242, modelId: 'VYR Demo Instrument', softwareVersionCode: '1.0.0',
  modelVersion: 'Rev A', modelSerialCode: 'DEMO-0035', certificationLevel: 1, loadEquivalency: 1,
}, 6);
t = 1.0;
for (let i = 0; i < 30; i++) {
  frames(130306, { SID: i & 0xff, 'Wind Speed': 5, 'Wind Angle': deg(45), Reference: 2 });
  frames(130306, { SID: i & 0xff, 'Wind Speed': 4, 'Wind Angle': deg(315), Reference: 3 });
  frames(128267, { SID: i & 0xff, Depth: 12.3, Offset: 0 });
  frames(128259, { SID: i & 0xff, 'Speed Water Referenced': 3, 'Speed Water Referenced Type': 0 });
  frames(127250, { SID: i & 0xff, Heading: deg(123), Reference: 1 });
  frames(129025, { Latitude: 50.8, Longitude: -1.3 });
  frames(127258, { SID: i & 0xff, Source: 0, Variation: deg(3) });
  frames(130306, { SID: i & 0xff, 'Wind Speed': 4, 'Wind Angle': deg(200), Reference: 0 });
  // After the first round of values (a claim and one round start the file for tests that take them).
  if (i % 10 === 0)
    product();
  t += 0.4;
}
fs.writeFileSync(path.join(__dirname, 'demo.log'), lines.join('\n') + '\n');
