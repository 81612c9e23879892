// Turns the many-small-files benchmark folder (gen_dataset_parts.mjs) into a Delta table of
// the same files: COMMITS commits adding them in equal runs, a classic Parquet checkpoint (written
// by DuckDB) at CHECKPOINT, the commits after it and _last_checkpoint. Every file stays live, so
// the table and the folder read as plain files hold the same rows.
//
//   node bench/gen_delta_table.mjs DIR [COMMITS] [CHECKPOINT]      (defaults 100 and 90)
import { DuckDBInstance } from '@duckdb/node-api';
import fs from 'node:fs';

const [dir, commitsText = '100', checkpointText = '90'] = process.argv.slice(2);
if (!dir) {
  console.error('usage: node gen_delta_table.mjs DIR [COMMITS] [CHECKPOINT]');
  process.exit(2);
}
const commits = Number(commitsText);
const checkpoint = Number(checkpointText);
const files = fs.readdirSync(dir).filter((n) => n.endsWith('.parquet')).sort();
const log = `${dir}/_delta_log`;
fs.rmSync(log, { recursive: true, force: true });
fs.mkdirSync(log);

const name = (v, suffix) => `${log}/${String(v).padStart(20, '0')}.${suffix}`;
const schema = JSON.stringify({
  type: 'struct',
  fields: [
    { name: 'id', type: 'long', nullable: true, metadata: {} },
    { name: 'name', type: 'string', nullable: true, metadata: {} },
    { name: 'value', type: 'double', nullable: true, metadata: {} },
    { name: 'flag', type: 'boolean', nullable: true, metadata: {} },
    { name: 'ts', type: 'timestamp_ntz', nullable: true, metadata: {} },
  ],
});
const protocol = { minReaderVersion: 3, minWriterVersion: 7, readerFeatures: ['timestampNtz'],
  writerFeatures: ['timestampNtz'] };
const metaData = { id: 'bench', format: { provider: 'parquet', options: {} }, schemaString: schema,
  partitionColumns: [], configuration: {}, createdTime: 1700000000000 };
const perCommit = Math.ceil(files.length / commits);
const adds = [];
for (let v = 0; v < commits; ++v) {
  const lines = [JSON.stringify({ commitInfo: { timestamp: 1700000000000 + v, operation: 'WRITE' } })];
  if (v === 0) lines.push(JSON.stringify({ protocol }), JSON.stringify({ metaData }));
  for (const file of files.slice(v * perCommit, (v + 1) * perCommit)) {
    const add = { path: file, partitionValues: {}, size: fs.statSync(`${dir}/${file}`).size,
      modificationTime: 1700000000000 + v, dataChange: true };
    lines.push(JSON.stringify({ add }));
    if (v <= checkpoint) adds.push(add);
  }
  fs.writeFileSync(name(v, 'json'), lines.join('\n') + '\n');
}

// The checkpoint: one row per action, the other action columns NULL.
const instance = await DuckDBInstance.create(':memory:', { threads: '1' });
const con = await instance.connect();
const q = (s) => `'${String(s).replaceAll("'", "''")}'`;
await con.run(`CREATE TABLE a (path VARCHAR, size BIGINT, mtime BIGINT)`);
for (let i = 0; i < adds.length; i += 1000) {
  const rows = adds.slice(i, i + 1000).map((a) => `(${q(a.path)}, ${a.size}, ${a.modificationTime})`);
  await con.run(`INSERT INTO a VALUES ${rows.join(',')}`);
}
const addType = `STRUCT(path VARCHAR, partitionValues MAP(VARCHAR, VARCHAR), size BIGINT,
  modificationTime BIGINT, dataChange BOOLEAN)`;
const protocolType = `STRUCT(minReaderVersion INTEGER, minWriterVersion INTEGER,
  readerFeatures VARCHAR[], writerFeatures VARCHAR[])`;
const metaType = `STRUCT(id VARCHAR, schemaString VARCHAR, partitionColumns VARCHAR[],
  configuration MAP(VARCHAR, VARCHAR), createdTime BIGINT)`;
await con.run(`COPY (
  SELECT {'minReaderVersion': 3, 'minWriterVersion': 7, 'readerFeatures': ['timestampNtz'],
          'writerFeatures': ['timestampNtz']}::${protocolType} AS protocol,
         NULL::${metaType} AS metaData, NULL::${addType} AS add
  UNION ALL
  SELECT NULL, {'id': 'bench', 'schemaString': ${q(schema)}, 'partitionColumns': []::VARCHAR[],
          'configuration': MAP {}::MAP(VARCHAR, VARCHAR), 'createdTime': 1700000000000}, NULL
  UNION ALL
  SELECT NULL, NULL, {'path': path, 'partitionValues': MAP {}::MAP(VARCHAR, VARCHAR), 'size': size,
          'modificationTime': mtime, 'dataChange': false} FROM a
) TO ${q(name(checkpoint, 'checkpoint.parquet'))} (FORMAT parquet)`);
fs.writeFileSync(`${log}/_last_checkpoint`,
  JSON.stringify({ version: checkpoint, size: adds.length + 2 }) + '\n');
console.log(`${files.length} files in ${commits} commits, checkpoint at ${checkpoint}: ${dir}`);
