// Helpers shared by the fixture scripts: canboatjs frames as candump lines plus the payload bytes.
'use strict';
const { pgnToCandump1, toPgn } = require('@canboat/canboatjs');

// canboatjs gives "<0x19f01423> [8] 40 86 ..."; the fixtures use candump's "(0.000000) can0 19F01423#4086..." form.
function candump(message) {
  let lines = pgnToCandump1(message);
  if (!Array.isArray(lines)) lines = [lines];
  return lines.map((l) => {
    const m = /^<0x([0-9a-f]+)> \[(\d+)\] ?(.*)$/i.exec(l.trim());
    if (!m) throw new Error('unexpected canboatjs line: ' + l);
    const id = m[1].toUpperCase().padStart(8, '0');
    return `(0.000000) can0 ${id}#${m[3].replace(/ /g, '').toUpperCase()}`;
  });
}

function payloadHex(message) {
  return Buffer.from(toPgn(message)).toString('hex').toUpperCase();
}

module.exports = { candump, payloadHex };
