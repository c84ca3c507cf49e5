// canboatjs as the display's test peer.
//   node peer.js encode < messages.json   one candump line per frame for a JSON array of {pgn, prio, src, dst, fields}
//   node peer.js decode < frames.log      one JSON object {pgn, src, dst, fields} per complete message
// canboatjs is found through NODE_PATH (tests/peer/node_modules).
const cb = require('@canboat/canboatjs');
const fs = require('fs');

const input = fs.readFileSync(0, 'utf8');
if (process.argv[2] === 'encode') {
  for (const msg of JSON.parse(input)) {
    for (const line of cb.pgnToCandump3(msg)) console.log(line);
  }
} else if (process.argv[2] === 'decode') {
  const parser = new cb.FromPgn({ returnNulls: true });
  for (const line of input.split('\n')) {
    if (!line.trim()) continue;
    const m = parser.parseString(line.trim());
    if (m) console.log(JSON.stringify({ pgn: m.pgn, src: m.src, dst: m.dst, fields: m.fields }));
  }
} else {
  console.error('usage: node peer.js encode|decode');
  process.exit(2);
}
