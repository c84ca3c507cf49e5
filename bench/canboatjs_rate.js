// Decodes the benchmark's frames with canboatjs, in rounds asked for on stdin, so its time is taken
// side by side with the display's in one run.
// Usage: node --expose-gc canboatjs_rate.js <traffic file>
// Each line "N" on stdin decodes the next N frames (the traffic played over and over) and answers
// "<frames> <CPU microseconds> <messages decoded>".
const path = require('path');
const fs = require('fs');
const readline = require('readline');
const peer = process.env.VYR_PEER_MODULES || path.join(__dirname, '../tests/peer/node_modules');
const { FromPgn } = require(path.join(peer, '@canboat/canboatjs'));

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.trim());
const candump = lines.map((l) => {
  const [id, data] = l.split(' ');
  const bytes = data.match(/../g).join(' ');
  return `<0x${id}> [${data.length / 2}] ${bytes}`;
});
const parser = new FromPgn({ checkForInvalidFields: false });
parser.on('error', () => {});
parser.on('warning', () => {});
let next = 0;
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const count = parseInt(line, 10) || 0;
  let decoded = 0;
  const before = process.cpuUsage();
  for (let n = 0; n < count; ++n, ++next) {
    if (parser.parseString(candump[next % candump.length])) ++decoded;
  }
  // Each round pays for its own garbage: otherwise the collector falls on some rounds and not others.
  if (global.gc) global.gc();
  const used = process.cpuUsage(before);
  process.stdout.write(`${count} ${used.user + used.system} ${decoded}\n`);
});
