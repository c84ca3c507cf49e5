// Builds the mixed receive traffic of the receive-path benchmark with canboatjs.
// Run once from the repository root: node bench/make_traffic.js
// Output: receive_traffic.txt, one frame a line: "<29-bit id hex> <data hex>".
const path = require('path');
const fs = require('fs');
const peer = process.env.VYR_PEER_MODULES || path.join(__dirname, '../tests/peer/node_modules');
const { pgnToCandump1 } = require(path.join(peer, '@canboat/canboatjs'));

const deg = (d) => (d * Math.PI) / 180;
const out = [];
function frames(pgn, src, fields, dst = 255, prio = 3) {
  for (const line of pgnToCandump1({ pgn, src, dst, prio, fields })) {
    const m = /<0x([0-9a-f]+)> \[\d+\] (.*)/.exec(line);
    out.push(`${m[1]} ${m[2].replace(/ /g, '')}`);
  }
}

// Five devices claim their addresses first.
const sources = [20, 21, 22, 23, 24];
sources.forEach((src, i) => frames(60928, src, {
  'Unique Number': 1000 + i, 'Manufacturer Code': 381, 'Device Instance Lower': 0, 'Device Instance Upper': 0,
  'Device Function': 130, 'Device Class': 60, 'System Instance': 0, 'Industry Group': 4, 'Arbitrary address capable': 1,
}, 255, 6));

// One second of a busy boat, ten times over with changing values.
for (let t = 0; t < 10; ++t) {
  for (let k = 0; k < 10; ++k) {
    const x = t * 10 + k;
    frames(130306, 20, { SID: x & 0xff, 'Wind Speed': 5 + k * 0.1, 'Wind Angle': deg(30 + x), Reference: 2 });
    frames(130306, 20, { SID: x & 0xff, 'Wind Speed': 4 + k * 0.1, 'Wind Angle': deg(40 + x), Reference: 3 });
    frames(127250, 21, { SID: x & 0xff, Heading: deg((x * 3) % 360), Variation: deg(2), Reference: 0 });
    frames(128259, 22, { SID: x & 0xff, 'Speed Water Referenced': 3 + k * 0.05, 'Speed Water Referenced Type': 0 });
    frames(129025, 23, { Latitude: 51.5 + x * 1e-5, Longitude: -0.12 + x * 1e-5 });
    frames(129026, 23, { SID: x & 0xff, 'COG Reference': 0, COG: deg(45 + k), SOG: 3.2 });
    frames(127488, 24, { Instance: 0, Speed: 1800 + k });
    frames(127488, 24, { Instance: 1, Speed: 1750 + k });
  }
  frames(128267, 22, { SID: t, Depth: 12.3 + t * 0.1, Offset: 0.4 });
  frames(129029, 23, {
    SID: t, Date: 19000, Time: 36000 + t, Latitude: 51.5, Longitude: -0.12, 'GNSS type': 0, Method: 1,
    Integrity: 0, 'Number of SVs': 9,
  });
  frames(127489, 24, {
    Instance: 0, 'Oil pressure': 350000, 'Oil temperature': 363.15, Temperature: 353.15, 'Alternator Potential': 14.2,
    'Total Engine hours': 7200 + t, 'Coolant Pressure': 100000, 'Fuel Pressure': 300000, 'Discrete Status 1': [],
    'Discrete Status 2': [], 'Engine Load': 50, 'Engine Torque': 10,
  });
  frames(130311, 21, { SID: t, 'Temperature Source': 0, 'Humidity Source': 0, Temperature: 291.15, 'Atmospheric Pressure': 101300 });
}

fs.writeFileSync(path.join(__dirname, 'receive_traffic.txt'), out.join('\n') + '\n');
console.log(`wrote ${out.length} frames`);
