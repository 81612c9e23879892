// The peer of the sort benchmark: DuckDB computes the same permutation as the column sorter
// (data-row numbers in the order of one column) from the same CSV file, on a chosen number of
// threads, and writes it to /dev/null. Prints the query's time alone.
//
//   node bench/duckdb_sort.mjs FILE.csv COLUMN_NAME [THREADS]
import { DuckDBInstance } from '@duckdb/node-api';

const [file, column, threads = '2'] = process.argv.slice(2);
if (!file || !column) {
  console.error('usage: node duckdb_sort.mjs FILE.csv COLUMN_NAME [THREADS]');
  process.exit(2);
}
const q = (s) => `'${s.replaceAll("'", "''")}'`;
const id = (s) => `"${s.replaceAll('"', '""')}"`;
const instance = await DuckDBInstance.create(':memory:');
const con = await instance.connect();
await con.run(`SET threads=${Number(threads)}`);
const started = performance.now();
await con.run(
  `COPY (SELECT r FROM (SELECT row_number() OVER () - 1 AS r, ${id(column)} AS c ` +
    `FROM read_csv(${q(file)})) ORDER BY c NULLS FIRST) TO '/dev/null' (FORMAT csv)`);
console.log(`seconds=${((performance.now() - started) / 1000).toFixed(3)}`);
