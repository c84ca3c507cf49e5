// Builds peer_frames.txt, the frames a peer sends in the state machine's end-to-end tests, with
// canboatjs. Run once from the repository root after tests/peer has its packages:
//   node tests/menu/data/make_peer_frames.js
// Output: one "[name]" line per case, then one frame per line: "<29-bit id hex> <data hex>".
const path = require('path');
const fs = require('fs');
const peer = process.env.VYR_PEER_MODULES || path.join(__dirname, '../../peer/node_modules');
const { pgnToCandump1 } = require(path.join(peer, '@canboat/canboatjs'));

const out = [];
function frames(name, pgn, fields, prio = 2) {
  out.push(`[${name}]`);
  for (const line of pgnToCandump1({ pgn, src: 35, dst: 255, prio, fields })) {
    const m = /<0x([0-9a-f]+)> \[\d+\] (.*)/.exec(line);
    if (!m) throw new Error(`unexpected candump line ${line}`);
    out.push(`${m[1]} ${m[2].replace(/ /g, '')}`);
  }
}

frames('claim', 60928, {
  'Unique Number': 4242, 'Manufacturer Code': 381, 'Device Instance Lower': 0, 'Device Instance Upper': 0,
  'Device Function': 130, 'Device Class': 60, 'System Instance': 0, 'Industry Group': 4,
  'Arbitrary address capable': 1,
}, 6);
// True wind, boat referenced, at these angles (degrees).
for (const angle of [30, 100, 150]) {
  frames(`twa_${angle}`, 130306, {
    SID: 1, 'Wind Speed': 6, 'Wind Angle': (angle * Math.PI) / 180, Reference: 'True (boat referenced)',
  });
}
// A man-overboard emitter activated.
frames('mob', 127233, {
  SID: 1, 'MOB Emitter ID': 7, 'Man Overboard Status': 'MOB Emitter Activated', 'Activation Time': 3600,
  'Position Source': 'Position estimated by the Vessel', 'Position Date': 19000, 'Position Time': 3600,
  Latitude: 50.1, Longitude: -1.2, 'COG Reference': 'True', COG: 0.5, SOG: 1,
  'MMSI of vessel of origin': 235000000, 'MOB Emitter Battery Low Status': 'Good',
}, 3);
fs.writeFileSync(path.join(__dirname, 'peer_frames.txt'), out.join('\n') + '\n');
