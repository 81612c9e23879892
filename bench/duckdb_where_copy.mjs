// The DuckDB peer of the --where benchmark: the rows of a Parquet file (or a glob) that satisfy a
// condition, exported as CSV to OUT (/dev/null in the benchmark), on a chosen number of threads.
// Prints the time of the COPY alone and the rows it wrote.
//
//   node bench/duckdb_where_copy.mjs FILE.parquet 'CONDITION' OUT [THREADS]
import { DuckDBInstance } from '@duckdb/node-api';

const [file, where, out, threads = '2'] = process.argv.slice(2);
if (!file || !where || !out) {
  console.error("usage: node duckdb_where_copy.mjs FILE.parquet 'CONDITION' OUT [THREADS]");
  process.exit(2);
}
const q = (s) => `'${s.replaceAll("'", "''")}'`;
const instance = await DuckDBInstance.create(':memory:');
const con = await instance.connect();
await con.run(`SET threads=${Number(threads)}`);
await con.run("SET TimeZone='UTC'");
const started = performance.now();
const result = await con.runAndReadAll(
  `COPY (SELECT * FROM read_parquet(${q(file)}) WHERE ${where}) TO ${q(out)} (FORMAT csv, HEADER)`);
const rows = result.getRows()[0]?.[0] ?? '?';
console.log(`copy_seconds=${((performance.now() - started) / 1000).toFixed(3)} rows=${rows}`);
