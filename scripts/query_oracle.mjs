// DuckDB's answer to one question, written as a Parquet file for parquet-oracle.mjs to compare
// with gridpeek's CSV: SELECT COLUMNS FROM read_parquet(FILE) WHERE CONDITION, in file order.
//
//   node query_oracle.mjs FILE.parquet COLUMNS CONDITION OUT.parquet
//
// COLUMNS is gridpeek's --columns list ("*" for every column), CONDITION its --where text.
// Exits 0 when DuckDB answered, 2 with DuckDB's message when it refused.
import { DuckDBInstance } from '@duckdb/node-api';

const [file, columns, condition, out] = process.argv.slice(2);
const sqlString = (s) => `'${s.replaceAll("'", "''")}'`;
const quoteIdent = (s) => `"${s.replaceAll('"', '""')}"`;
// A nested field a.b is selected by its path and named as gridpeek names its column.
const column = (c) => (c.includes('.')
  ? `${c.split('.').map(quoteIdent).join('.')} AS ${quoteIdent(c)}` : quoteIdent(c));
const select = columns === '*' ? '*' : columns.split(',').map((c) => column(c.trim())).join(', ');
try {
  const db = await DuckDBInstance.create(':memory:');
  const con = await db.connect();
  // One thread and insertion order: rows come out in the file's order, as gridpeek writes them.
  await con.run("SET threads = 1; SET preserve_insertion_order = true; SET TimeZone = 'UTC'");
  await con.run(`COPY (SELECT ${select} FROM read_parquet(${sqlString(file)}) WHERE ${condition}) ` +
                `TO ${sqlString(out)} (FORMAT parquet)`);
} catch (e) {
  console.log(`duckdb: ${String(e.message).split('\n')[0]}`);
  process.exit(2);
}
