// Writes bench/data/bench_5m.parquet: 5,000,000 rows of mixed columns (int32, int64, double,
// float, strings with 10% nulls, date, timestamp, boolean), zstd, row groups of 122,880 rows.
// Values come from DuckDB's hash of the row number, so every run writes the same data.
//
//   node bench/gen_bench_parquet.mjs [OUT.parquet] [ROWS]
import { DuckDBInstance } from '@duckdb/node-api';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] || path.join(here, 'data', 'bench_5m.parquet');
const rows = Number(process.argv[3] || 5000000);
fs.mkdirSync(path.dirname(out), { recursive: true });

const instance = await DuckDBInstance.create(':memory:');
const con = await instance.connect();
await con.run("SET TimeZone='UTC'");
const started = performance.now();
await con.run(`COPY (
  SELECT
    CAST(i AS INTEGER) AS id,
    CAST(hash(i) % 2000000000 AS BIGINT) * 4611686 - 4611686000000000 AS amount_i64,
    CAST(hash(i * 3) % 100000000 AS DOUBLE) / 1000.0 - 50000.0 AS price,
    CAST(CAST(hash(i * 5) % 1000000 AS DOUBLE) / 64.0 AS FLOAT) AS ratio,
    CASE WHEN i % 10 = 3 THEN NULL
         ELSE 'customer_' || CAST(hash(i * 7) % 250000 AS VARCHAR) || CASE WHEN i % 97 = 0 THEN ', ltd' ELSE '' END
    END AS name,
    CASE WHEN i % 4 = 0 THEN 'short' ELSE 'a somewhat longer text value number ' || CAST(i % 1000 AS VARCHAR) END AS note,
    CAST(DATE '1990-01-01' + CAST(hash(i * 11) % 15000 AS INTEGER) AS DATE) AS day,
    make_timestamp(CAST(946684800000000 + (hash(i * 13) % 788400000000000) AS BIGINT)) AS at,
    hash(i * 17) % 3 = 0 AS flag
  FROM range(${rows}) r(i)
) TO '${out.replaceAll("'", "''")}' (FORMAT parquet, COMPRESSION zstd, ROW_GROUP_SIZE 122880)`);
const size = fs.statSync(out).size;
console.log(`wrote ${out}: ${rows} rows, ${(size / 1048576).toFixed(1)} MiB in ${((performance.now() - started) / 1000).toFixed(1)} s`);
