// The peer of the converter benchmark: DuckDB's own export of a Parquet file to CSV with a
// header, on a chosen number of threads. Prints the time of the COPY alone.
//
//   node bench/duckdb_copy.mjs FILE.parquet OUT.csv [THREADS]
import { DuckDBInstance } from '@duckdb/node-api';

const [file, out, threads = '2'] = process.argv.slice(2);
if (!file || !out) {
  console.error('usage: node duckdb_copy.mjs FILE.parquet OUT.csv [THREADS]');
  process.exit(2);
}
const q = (s) => `'${s.replaceAll("'", "''")}'`;
const instance = await DuckDBInstance.create(':memory:');
const con = await instance.connect();
await con.run(`SET threads=${Number(threads)}`);
await con.run("SET TimeZone='UTC'");
const started = performance.now();
await con.run(`COPY (SELECT * FROM ${q(file)}) TO ${q(out)} (HEADER)`);
console.log(`copy_seconds=${((performance.now() - started) / 1000).toFixed(3)}`);
