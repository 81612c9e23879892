// Writes the Delta table of the --where benchmark (bench/where_vs_duckdb.sh): FILES Parquet
// files of ROWS rows each, partitioned by `region` (one value a file, hive-style folders), the ids of
// each file one run of the sorted ids, and one commit whose add actions carry each file's
// statistics (numRecords, minValues, maxValues, nullCount of id and k), as Delta writers store
// them. A table already there is kept.
//
//   node bench/gen_delta_where.mjs DIR [FILES] [ROWS]      (defaults 20 and 100000)
import { DuckDBInstance } from '@duckdb/node-api';
import fs from 'node:fs';
import path from 'node:path';

const [dir, filesText = '20', rowsText = '100000'] = process.argv.slice(2);
if (!dir) {
  console.error('usage: node gen_delta_where.mjs DIR [FILES] [ROWS]');
  process.exit(2);
}
const files = Number(filesText);
const rows = Number(rowsText);
const log = path.join(dir, '_delta_log');
if (fs.existsSync(path.join(log, '00000000000000000000.json'))) process.exit(0);
fs.mkdirSync(log, { recursive: true });
const q = (s) => `'${String(s).replaceAll("'", "''")}'`;

const instance = await DuckDBInstance.create(':memory:', { threads: '2' });
const con = await instance.connect();
const schema = JSON.stringify({
  type: 'struct',
  fields: [
    { name: 'id', type: 'long', nullable: true, metadata: {} },
    { name: 'k', type: 'long', nullable: true, metadata: {} },
    { name: 'amount', type: 'double', nullable: true, metadata: {} },
    { name: 'name', type: 'string', nullable: true, metadata: {} },
    { name: 'region', type: 'string', nullable: true, metadata: {} },
  ],
});
const lines = [
  JSON.stringify({ commitInfo: { timestamp: 1700000000000, operation: 'WRITE' } }),
  JSON.stringify({ protocol: { minReaderVersion: 1, minWriterVersion: 2 } }),
  JSON.stringify({ metaData: { id: 'where-bench', format: { provider: 'parquet', options: {} },
    schemaString: schema, partitionColumns: ['region'], configuration: {},
    createdTime: 1700000000000 } }),
];
for (let f = 0; f < files; ++f) {
  const region = `region_${String(f).padStart(2, '0')}`;
  const rel = `region=${region}/part-${String(f).padStart(5, '0')}.parquet`;
  fs.mkdirSync(path.join(dir, `region=${region}`), { recursive: true });
  const lo = f * rows, hi = (f + 1) * rows - 1;
  await con.run(`COPY (SELECT i AS id, (i * 7919) % 100000 AS k, CAST(i * 1.37 AS DOUBLE) AS amount,
                   'customer_' || CAST(i % 50000 AS VARCHAR) AS name
                 FROM range(${lo}, ${hi + 1}) r(i)) TO ${q(path.join(dir, rel))}
                 (FORMAT parquet, COMPRESSION zstd, ROW_GROUP_SIZE 122880)`);
  const k = await con.runAndReadAll(`SELECT min((i * 7919) % 100000), max((i * 7919) % 100000)
                                     FROM range(${lo}, ${hi + 1}) r(i)`);
  const [kmin, kmax] = k.getRows()[0].map(Number);
  const stats = { numRecords: rows, minValues: { id: lo, k: kmin }, maxValues: { id: hi, k: kmax },
    nullCount: { id: 0, k: 0 } };
  lines.push(JSON.stringify({ add: { path: rel, partitionValues: { region },
    size: fs.statSync(path.join(dir, rel)).size, modificationTime: 1700000000000, dataChange: true,
    stats: JSON.stringify(stats) } }));
}
fs.writeFileSync(path.join(log, '00000000000000000000.json'), lines.join('\n') + '\n');
console.log(`${files} files of ${rows} rows, one region each: ${dir}`);
