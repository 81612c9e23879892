// A Delta table of FILES Parquet files written by DuckDB, each ROWS rows with ids in its own
// range (file k holds k*ROWS .. (k+1)*ROWS-1) and a partition column `part` (k % 4), every add
// with its statistics as Delta writers state them (numRecords, minValues, maxValues, nullCount):
// what a point lookup on `id` or `part` can be judged by without opening the files.
//
//   node bench/gen_delta_stats_table.mjs DIR [FILES] [ROWS]        (defaults 20 and 500000)
import { DuckDBInstance } from '@duckdb/node-api';
import fs from 'node:fs';

const [dir, filesText = '20', rowsText = '500000'] = process.argv.slice(2);
if (!dir) {
  console.error('usage: node gen_delta_stats_table.mjs DIR [FILES] [ROWS]');
  process.exit(2);
}
const files = Number(filesText);
const rows = Number(rowsText);
fs.rmSync(dir, { recursive: true, force: true });
fs.mkdirSync(`${dir}/_delta_log`, { recursive: true });
const instance = await DuckDBInstance.create(':memory:', { threads: '2' });
const con = await instance.connect();
const schema = JSON.stringify({
  type: 'struct',
  fields: [
    { name: 'id', type: 'long', nullable: true, metadata: {} },
    { name: 'name', type: 'string', nullable: true, metadata: {} },
    { name: 'value', type: 'double', nullable: true, metadata: {} },
    { name: 'part', type: 'integer', nullable: true, metadata: {} },
  ],
});
const lines = [
  JSON.stringify({ protocol: { minReaderVersion: 1, minWriterVersion: 2 } }),
  JSON.stringify({ metaData: { id: 'bench', format: { provider: 'parquet', options: {} },
    schemaString: schema, partitionColumns: ['part'], configuration: {},
    createdTime: 1700000000000 } }),
];
for (let k = 0; k < files; ++k) {
  const part = k % 4;
  const path = `part=${part}/file-${String(k).padStart(4, '0')}.parquet`;
  fs.mkdirSync(`${dir}/part=${part}`, { recursive: true });
  const first = k * rows;
  await con.run(`COPY (SELECT i AS id, 'name ' || i AS name, i * 0.5 AS value
    FROM range(${first}, ${first + rows}) t(i)) TO '${dir}/${path}' (FORMAT parquet)`);
  const stats = { numRecords: rows, minValues: { id: first, name: `name ${first}`, value: first * 0.5 },
    maxValues: { id: first + rows - 1, value: (first + rows - 1) * 0.5 },
    nullCount: { id: 0, name: 0, value: 0 } };
  lines.push(JSON.stringify({ add: { path, partitionValues: { part: String(part) },
    size: fs.statSync(`${dir}/${path}`).size, modificationTime: 1700000000000, dataChange: true,
    stats: JSON.stringify(stats) } }));
}
fs.writeFileSync(`${dir}/_delta_log/${'0'.repeat(20)}.json`, lines.join('\n') + '\n');
