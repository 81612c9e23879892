// An HTTP proxy for the remote-reading benchmark: every request waits DELAY_MS before it is
// passed on (a far-away server's round trip), and each answer is logged with its timing and size
// so that the benchmark can count requests, bytes and sequential round trips.
//
//   node bench/latency_proxy.mjs UPSTREAM_URL DELAY_MS LOG_FILE PORT_FILE
//
// Listens on 127.0.0.1 (a free port, written to PORT_FILE once listening). The request line,
// every header (Host included) and the body go upstream unchanged, so SigV4 signatures made
// for the proxy's address still verify; answers come back unchanged. Client connections are
// kept alive and any number of requests run at once (the upstream agent has no socket limit).
// One tab-separated line per finished request is appended to LOG_FILE:
//   arrival_ms  end_ms  method  status  range  body_bytes  path
// (times in ms since the epoch; the Authorization header is never logged).
import fs from 'node:fs';
import http from 'node:http';

const [upstreamUrl, delayArg, logFile, portFile] = process.argv.slice(2);
if (!upstreamUrl || !delayArg || !logFile || !portFile) {
  console.error('usage: node latency_proxy.mjs UPSTREAM_URL DELAY_MS LOG_FILE PORT_FILE');
  process.exit(2);
}
const upstream = new URL(upstreamUrl);
const delay = Number(delayArg);
const agent = new http.Agent({ keepAlive: true, maxSockets: Infinity });
const now = () => (performance.timeOrigin + performance.now()).toFixed(1);
const log = fs.openSync(logFile, 'a');

const server = http.createServer({ keepAlive: true }, (req, res) => {
  const arrival = now();
  let bytes = 0;
  let logged = false;
  const done = (status) => {
    if (logged) return;
    logged = true;
    const range = req.headers.range || '-';
    // The path names bucket and key only: requests are signed in headers, never in the query.
    fs.writeSync(log, `${arrival}\t${now()}\t${req.method}\t${status}\t${range}\t${bytes}\t${req.url}\n`);
  };
  // The body stays buffered in `req` until the delay has passed and it is piped upstream.
  req.pause();
  let up = null;
  setTimeout(() => {
    if (res.destroyed) return;
    up = http.request({
      host: upstream.hostname,
      port: upstream.port,
      method: req.method,
      path: req.url,
      headers: req.headers,
      agent,
    }, (ures) => {
      res.writeHead(ures.statusCode, ures.statusMessage, ures.rawHeaders);
      ures.on('data', (d) => { bytes += d.length; });
      ures.on('end', () => done(ures.statusCode));
      ures.on('error', () => { done('cut'); res.destroy(); });
      ures.pipe(res);
    });
    up.on('error', (e) => {
      done('error');
      if (!res.headersSent) res.writeHead(502, { 'content-type': 'text/plain' });
      res.end(`proxy: ${e.message}\n`);
    });
    req.pipe(up);
    req.resume();
  }, delay);
  res.on('close', () => {
    // A client that gave up (a cancelled read) frees the upstream connection too.
    if (!res.writableFinished && up) up.destroy();
    done(res.writableFinished ? res.statusCode : 'closed');
  });
});
server.keepAliveTimeout = 60000;
server.headersTimeout = 65000;
server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync(portFile, `${server.address().port}\n`);
});
const stop = () => {
  server.close(() => process.exit(0));
  server.closeAllConnections();
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
