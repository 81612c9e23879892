// Writes the files of the --where benchmark (bench/where_vs_duckdb.sh) into bench/data/
// (git-ignored); a file already there is kept. Every run writes the same data.
//
//   where_<ROWS>.parquet            the 9 columns of shape 1 (gen_shapes.mjs) for ROWS rows,
//                                   sorted by id, written by DuckDB: zstd, row groups of 122,880
//   where_<ROWS>_pageindex.parquet  the same rows written by Polars (row groups of 2^20 rows, pages of 64 KiB) with a page index
//                                   (ColumnIndex and OffsetIndex) beside its statistics
//
//   node bench/gen_where_data.mjs ROWS [DIR]
import { DuckDBInstance } from '@duckdb/node-api';
import pl from 'nodejs-polars';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const rows = Number(process.argv[2]);
const dir = process.argv[3] || path.join(here, 'data');
if (!Number.isInteger(rows) || rows <= 0) {
  console.error('usage: node gen_where_data.mjs ROWS [DIR]');
  process.exit(2);
}
fs.mkdirSync(dir, { recursive: true });
const q = (s) => `'${s.replaceAll("'", "''")}'`;
const out = path.join(dir, `where_${rows}.parquet`);
const indexed = path.join(dir, `where_${rows}_pageindex.parquet`);

// The columns of shape 1 in gen_shapes.mjs; i ascending, so the file is sorted by id.
const columns = `
    i AS id,
    (i * 7919) % 100000 AS k,
    CAST(i * 1.37 AS DOUBLE) AS amount,
    CAST((i % 1000) / 7 AS FLOAT) AS ratio,
    'customer_' || CAST(i % 50000 AS VARCHAR) AS name,
    CASE WHEN i % 10 = 0 THEN NULL ELSE 'note ' || CAST(i AS VARCHAR) END AS note,
    DATE '2020-01-01' + CAST(i % 3000 AS INTEGER) AS day,
    TIMESTAMP '2020-01-01' + to_milliseconds(i) AS ts,
    i % 3 = 0 AS flag`;

if (!fs.existsSync(out)) {
  const started = performance.now();
  const instance = await DuckDBInstance.create(':memory:');
  const con = await instance.connect();
  await con.run("SET TimeZone='UTC'");
  await con.run(`COPY (SELECT ${columns} FROM range(${rows}) r(i) ORDER BY i) TO ${q(out + '.part')}
                 (FORMAT parquet, COMPRESSION zstd, ROW_GROUP_SIZE 122880)`);
  fs.renameSync(out + '.part', out);
  console.log(`wrote ${out}: ${(fs.statSync(out).size / 1048576).toFixed(1)} MiB in ` +
              `${((performance.now() - started) / 1000).toFixed(1)} s`);
}
if (!fs.existsSync(indexed)) {
  const started = performance.now();
  // Streamed from the DuckDB file, so memory stays at a few row groups.
  // sinkParquet only plans the write; collecting runs it.
  pl.scanParquet(out)
    // Row groups of 2^20 rows in pages of 64 KiB, so that the page index has pages to tell
    // apart within a row group.
    .sinkParquet(indexed + '.part', {
      compression: 'zstd', rowGroupSize: 1 << 20, statistics: true, dataPagesizeLimit: 64 * 1024,
    })
    .collectSync();
  fs.renameSync(indexed + '.part', indexed);
  console.log(`wrote ${indexed}: ${(fs.statSync(indexed).size / 1048576).toFixed(1)} MiB in ` +
              `${((performance.now() - started) / 1000).toFixed(1)} s`);
}
