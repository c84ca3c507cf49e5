// Decodes the benchmark's frames with canboatjs and prints its rate.
// Usage: node canboatjs_rate.js <traffic file> <frames to decode>
const path = require('path');
const fs = require('fs');
const peer = process.env.VYR_PEER_MODULES || path.join(__dirname, '../tests/peer/node_modules');
const { FromPgn } = require(path.join(peer, '@canboat/canboatjs'));

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.trim());
const total = parseInt(process.argv[3] || '100000', 10);
const candump = lines.map((l) => {
  const [id, data] = l.split(' ');
  const bytes = data.match(/../g).join(' ');
  return `<0x${id}> [${data.length / 2}] ${bytes}`;
});
const parser = new FromPgn({ checkForInvalidFields: false });
parser.on('error', () => {});
parser.on('warning', () => {});
let decoded = 0;
const start = process.hrtime.bigint();
for (let n = 0; n < total; ++n) {
  if (parser.parseString(candump[n % candump.length])) ++decoded;
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(`${Math.round(total / seconds)} frames/s (${decoded} messages decoded)`);
