// Writes the frame fixtures of the NMEA 2000 stack tests (tests/n2k/fixtures). Run by hand after
// `npm ci` when the peer's version changes: node tests/peer/make-fixtures.js
'use strict';
const fs = require('fs');
const path = require('path');
const { candump, payloadHex } = require('./frames');

const out = path.join(__dirname, '..', 'n2k', 'fixtures');
fs.mkdirSync(out, { recursive: true });

// A 20-frame product information from 35 while 10 sends a fast-packet position and 12 single frames.
const product = { pgn: 126996, prio: 6, src: 35, dst: 255, fields: {
  nmea2000Version: 2.1, productCode: 1234, modelId: 'Wind Sensor WS-320', softwareVersionCode: '3.1.4 build 159',
  modelVersion: 'Rev C', modelSerialCode: '00042-7781', certificationLevel: 1, loadEquivalency: 2 } };
const gnss = { pgn: 129029, prio: 3, src: 10, dst: 255, fields: {
  sid: 7, date: '2026.03.14', time: '12:34:56', latitude: 51.9876543, longitude: -4.1234567, altitude: 12.5,
  gnssType: 'GPS+GLONASS', method: 'GNSS fix', integrity: 'No integrity checking', numberOfSvs: 9, hdop: 0.8, pdop: 1.4,
  geoidalSeparation: 47.2, referenceStations: 0 } };
const heading = (h) => ({ pgn: 127250, prio: 2, src: 12, dst: 255, fields: {
  sid: 1, heading: h, deviation: 0, variation: -0.05, reference: 'Magnetic' } });

const a = candump(product);
const b = candump(gnss);
const h = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6].map((x) => candump(heading(x))[0]);
const lines = [];
lines.push(`# payload 126996 35 ${payloadHex(product)}`);
lines.push(`# payload 129029 10 ${payloadHex(gnss)}`);
for (let i = 0; i < 6; i++) lines.push(`# payload 127250 12 ${payloadHex(heading([0.1, 0.2, 0.3, 0.4, 0.5, 0.6][i]))}`);
let ia = 0, ib = 0, ih = 0;
while (ia < a.length || ib < b.length || ih < h.length) {
  if (ia < a.length) lines.push(a[ia++]);
  if ((ia % 3 === 0 || ia >= a.length) && ib < b.length) lines.push(b[ib++]);
  if ((ia % 4 === 0 || ia >= a.length) && ih < h.length) lines.push(h[ih++]);
}
fs.writeFileSync(path.join(out, 'interleaved.candump'), lines.join('\n') + '\n');
console.log(`interleaved.candump: ${a.length} + ${b.length} + ${h.length} frames`);
process.exit(0);
