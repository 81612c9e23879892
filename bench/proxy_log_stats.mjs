// Sums up the requests logged by latency_proxy.mjs from line FIRST on (1-based; default 1):
// requests, body bytes, and round trips: the longest chain of requests each of which arrived
// after the one before it had ended (requests in flight together count once). With --before MS,
// only the requests that arrived before MS (ms since the epoch); with --list, the requests
// themselves too.
//
//   node bench/proxy_log_stats.mjs LOG_FILE [FIRST] [--before MS] [--list]
// Prints one line: requests=N bytes=B round_trips=R first_data_round=F gets=G other=O
import fs from 'node:fs';

const args = process.argv.slice(2);
const list = args.includes('--list');
const b = args.indexOf('--before');
const before = b >= 0 ? Number(args[b + 1]) : Infinity;
if (b >= 0) args.splice(b, 2);
const [file, firstArg] = args.filter((a) => a !== '--list');
const first = Number(firstArg || 1);
const lines = fs.readFileSync(file, 'utf8').split('\n').filter((l) => l !== '').slice(first - 1);
const reqs = lines.map((l) => {
  const [arrival, end, method, status, range, bytes, path] = l.split('\t');
  return { arrival: Number(arrival), end: Number(end), method, status, range, bytes: Number(bytes), path };
}).filter((r) => r.arrival < before).sort((x, y) => x.arrival - y.arrival);

// depth(r) = 1 + the deepest request that had ended when r arrived. Requests are visited by
// arrival and each ends after it arrives, so every request ended before r already has its depth.
let rounds = 0;
const byEnd = [...reqs].sort((x, y) => x.end - y.end);
let j = 0;
let deepestEnded = 0;
for (const r of reqs) {
  while (j < byEnd.length && byEnd[j].end <= r.arrival) {
    deepestEnded = Math.max(deepestEnded, byEnd[j].depth ?? 0);
    j += 1;
  }
  r.depth = deepestEnded + 1;
  rounds = Math.max(rounds, r.depth);
}
// The round of the request for the file's first data bytes (the lowest range start): how many
// round trips the first row group waited for, read-ahead beside it left out.
let firstData = 0;
let lowest = Infinity;
for (const r of reqs) {
  const m = /^bytes=(\d+)-/.exec(r.range);
  if (m && Number(m[1]) < lowest) {
    lowest = Number(m[1]);
    firstData = r.depth;
  }
}
const bytes = reqs.reduce((s, r) => s + r.bytes, 0);
const gets = reqs.filter((r) => r.method === 'GET').length;
if (list) {
  // Times from the first request's arrival.
  const t0 = reqs.length > 0 ? reqs[0].arrival : 0;
  for (const r of reqs)
    console.log(`  ${(r.arrival - t0).toFixed(0).padStart(7)} ${(r.end - t0).toFixed(0).padStart(7)} ms  round ${String(r.depth).padStart(3)}  ${r.method} ${r.status} ${r.range} ${r.bytes} ${r.path}`);
}
console.log(`requests=${reqs.length} bytes=${bytes} round_trips=${rounds} first_data_round=${firstData} gets=${gets} other=${reqs.length - gets}`);
