// Decodes candump lines ("(ts) can0 ID#HEX") from the file named by the first argument with canboatjs,
// reassembling fast packets, and prints one JSON object per decoded message.
'use strict';
const fs = require('fs');
const { FromPgn } = require('@canboat/canboatjs');

const parser = new FromPgn({ returnNulls: true });
parser.on('warning', () => {});
parser.on('error', () => {});
const text = fs.readFileSync(process.argv[2], 'utf8');
for (const line of text.split('\n')) {
  if (!line.trim() || line.startsWith('#')) continue;
  const msg = parser.parseString(line.trim());
  if (msg) process.stdout.write(JSON.stringify({ pgn: msg.pgn, src: msg.src, dst: msg.dst, prio: msg.prio, fields: msg.fields }) + '\n');
}
process.exit(0);
