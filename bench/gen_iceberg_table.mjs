// Turns a folder of benchmark parts (gen_dataset_parts.mjs, written into DIR/data) into an
// Iceberg table (format version 2) of the same files: SNAPSHOTS fast appends, each adding its
// run of the files in MANIFESTS / SNAPSHOTS new manifests, so the current snapshot's manifest
// list holds MANIFESTS manifests with sequence numbers 1 to SNAPSHOTS. Manifests and manifest
// lists are Avro object container files (deflate), encoded by the small writer below; the files
// have no field ids, so the table carries schema.name-mapping.default, as tables made by adding
// existing files do. Every file stays live: the table and DIR/data read as plain files hold the
// same rows.
//
//   node bench/gen_iceberg_table.mjs DIR [MANIFESTS] [SNAPSHOTS]      (defaults 1000 and 100)
import { DuckDBInstance } from '@duckdb/node-api';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const [dir, manifestsText = '1000', snapshotsText = '100'] = process.argv.slice(2);
if (!dir) {
  console.error('usage: node gen_iceberg_table.mjs DIR [MANIFESTS] [SNAPSHOTS]');
  process.exit(2);
}
const manifestCount = Number(manifestsText);
const snapshotCount = Number(snapshotsText);
if (!(manifestCount >= 1 && snapshotCount >= 1 && manifestCount % snapshotCount === 0)) {
  console.error('gen_iceberg_table: MANIFESTS must be a positive multiple of SNAPSHOTS');
  process.exit(2);
}
const root = path.resolve(dir);
const dataDir = `${root}/data`;
const metaDir = `${root}/metadata`;
const files = fs.readdirSync(dataDir).filter((n) => n.endsWith('.parquet')).sort();
if (files.length < manifestCount) {
  console.error(`gen_iceberg_table: ${files.length} files for ${manifestCount} manifests`);
  process.exit(2);
}
fs.rmSync(metaDir, { recursive: true, force: true });
fs.mkdirSync(metaDir);

// --- Avro binary encoding (the parts of the format manifests use) --------------------------
class AvroOut {
  constructor() { this.chunks = []; }
  raw(buffer) { this.chunks.push(Buffer.from(buffer)); }
  long(value) {
    let n = BigInt(value);
    n = BigInt.asUintN(64, (n << 1n) ^ (n >> 63n));  // zigzag
    const bytes = [];
    do {
      let b = Number(n & 0x7fn);
      n >>= 7n;
      if (n !== 0n) b |= 0x80;
      bytes.push(b);
    } while (n !== 0n);
    this.raw(bytes);
  }
  int(value) { this.long(value); }
  string(text) {
    const b = Buffer.from(text, 'utf8');
    this.long(b.length);
    this.raw(b);
  }
  bytes() { return Buffer.concat(this.chunks); }
}

// An object container file: header (magic, metadata map, sync marker), then blocks of records.
function containerFile(schema, meta, records, encode) {
  const out = new AvroOut();
  const sync = Buffer.alloc(16);
  for (let i = 0; i < 16; ++i) sync[i] = (i * 37 + 11) & 0xff;
  out.raw(Buffer.from('Obj\x01', 'latin1'));
  const entries = Object.entries({ ...meta, 'avro.schema': JSON.stringify(schema),
    'avro.codec': 'deflate' });
  out.long(entries.length);
  for (const [k, v] of entries) {
    out.string(k);
    out.string(v);
  }
  out.long(0);
  out.raw(sync);
  const perBlock = 100;
  for (let i = 0; i < records.length; i += perBlock) {
    const block = new AvroOut();
    const run = records.slice(i, i + perBlock);
    for (const r of run) encode(block, r);
    const packed = zlib.deflateRawSync(block.bytes());
    out.long(run.length);
    out.long(packed.length);
    out.raw(packed);
    out.raw(sync);
  }
  return out.bytes();
}

// --- The table schema, from the first part ----------------------------------------------------
const instance = await DuckDBInstance.create(':memory:', { threads: '1' });
const con = await instance.connect();
const sql = (s) => `'${String(s).replaceAll("'", "''")}'`;
const described = await con.runAndReadAll(
  `DESCRIBE SELECT * FROM read_parquet(${sql(`${dataDir}/${files[0]}`)})`);
const icebergType = (t) => {
  const simple = { BIGINT: 'long', INTEGER: 'int', VARCHAR: 'string', DOUBLE: 'double',
    FLOAT: 'float', BOOLEAN: 'boolean', DATE: 'date', TIMESTAMP: 'timestamp',
    'TIMESTAMP WITH TIME ZONE': 'timestamptz' };
  if (simple[t]) return simple[t];
  const d = /^DECIMAL\((\d+),(\d+)\)$/.exec(t);
  if (d) return `decimal(${d[1]}, ${d[2]})`;
  throw new Error(`gen_iceberg_table: no Iceberg type for ${t}`);
};
const fields = described.getRowObjects().map((row, i) => ({
  id: i + 1, name: String(row.column_name), required: false,
  type: icebergType(String(row.column_type)) }));
const schema = { type: 'struct', 'schema-id': 0, fields };
const nameMapping = fields.map((f) => ({ 'field-id': f.id, names: [f.name] }));
const counts = await con.runAndReadAll(`SELECT filename, count(*)::BIGINT AS n
  FROM read_parquet(${sql(`${dataDir}/*.parquet`)}, filename = true) GROUP BY filename`);
const rowsOf = new Map(counts.getRowObjects().map((r) => [path.basename(String(r.filename)),
  Number(r.n)]));

// --- Manifests and manifest lists ----------------------------------------------------------------
const entrySchema = { type: 'record', name: 'manifest_entry', fields: [
  { name: 'status', type: 'int', 'field-id': 0 },
  { name: 'snapshot_id', type: ['null', 'long'], default: null, 'field-id': 1 },
  { name: 'sequence_number', type: ['null', 'long'], default: null, 'field-id': 3 },
  { name: 'file_sequence_number', type: ['null', 'long'], default: null, 'field-id': 4 },
  { name: 'data_file', 'field-id': 2, type: { type: 'record', name: 'r2', fields: [
    { name: 'content', type: 'int', 'field-id': 134 },
    { name: 'file_path', type: 'string', 'field-id': 100 },
    { name: 'file_format', type: 'string', 'field-id': 101 },
    { name: 'partition', type: { type: 'record', name: 'r102', fields: [] }, 'field-id': 102 },
    { name: 'record_count', type: 'long', 'field-id': 103 },
    { name: 'file_size_in_bytes', type: 'long', 'field-id': 104 },
  ] } },
] };
// Added entries leave their sequence numbers null: they inherit their manifest's.
const encodeEntry = (out, e) => {
  out.int(1);
  out.long(1); out.long(e.snapshot);
  out.long(0);
  out.long(0);
  out.int(0);
  out.string(e.path);
  out.string('PARQUET');
  out.long(e.rows);
  out.long(e.size);
};
const listSchema = { type: 'record', name: 'manifest_file', fields: [
  { name: 'manifest_path', type: 'string', 'field-id': 500 },
  { name: 'manifest_length', type: 'long', 'field-id': 501 },
  { name: 'partition_spec_id', type: 'int', 'field-id': 502 },
  { name: 'content', type: 'int', 'field-id': 517 },
  { name: 'sequence_number', type: 'long', 'field-id': 515 },
  { name: 'min_sequence_number', type: 'long', 'field-id': 516 },
  { name: 'added_snapshot_id', type: 'long', 'field-id': 503 },
  { name: 'added_files_count', type: 'int', 'field-id': 504 },
  { name: 'existing_files_count', type: 'int', 'field-id': 505 },
  { name: 'deleted_files_count', type: 'int', 'field-id': 506 },
  { name: 'added_rows_count', type: 'long', 'field-id': 512 },
  { name: 'existing_rows_count', type: 'long', 'field-id': 513 },
  { name: 'deleted_rows_count', type: 'long', 'field-id': 514 },
] };
const encodeManifest = (out, m) => {
  out.string(m.path);
  out.long(m.length);
  out.int(0);
  out.int(0);
  out.long(m.sequence);
  out.long(m.sequence);
  out.long(m.snapshot);
  out.int(m.files);
  out.int(0);
  out.int(0);
  out.long(m.rows);
  out.long(0);
  out.long(0);
};

const perManifest = Math.ceil(files.length / manifestCount);
const manifestsPerSnapshot = manifestCount / snapshotCount;
const baseTime = 1700000000000;
const snapshots = [];
const manifests = [];
let next = 0;
for (let s = 1; s <= snapshotCount; ++s) {
  const snapshot = 1000 + s;
  for (let k = 0; k < manifestsPerSnapshot; ++k) {
    const run = files.slice(next, next + perManifest);
    next += perManifest;
    const entries = run.map((f) => ({ snapshot, path: `${dataDir}/${f}`, rows: rowsOf.get(f),
      size: fs.statSync(`${dataDir}/${f}`).size }));
    const bytes = containerFile(entrySchema, { schema: JSON.stringify(schema),
      'schema-id': '0', 'partition-spec': '[]', 'partition-spec-id': '0', 'format-version': '2',
      content: 'data' }, entries, encodeEntry);
    const manifestPath = `${metaDir}/manifest-${String(manifests.length).padStart(5, '0')}-m0.avro`;
    fs.writeFileSync(manifestPath, bytes);
    manifests.push({ path: manifestPath, length: bytes.length, sequence: s, snapshot,
      files: entries.length, rows: entries.reduce((a, e) => a + e.rows, 0) });
  }
  // A fast append: the new manifests first, then every manifest the table already had.
  const listed = [...manifests.slice(-manifestsPerSnapshot), ...manifests.slice(0, -manifestsPerSnapshot)];
  const listPath = `${metaDir}/snap-${snapshot}-1-list.avro`;
  fs.writeFileSync(listPath, containerFile(listSchema, { 'snapshot-id': String(snapshot),
    'parent-snapshot-id': String(snapshot - 1), 'sequence-number': String(s),
    'format-version': '2' }, listed, encodeManifest));
  snapshots.push({ 'snapshot-id': snapshot, ...(s > 1 ? { 'parent-snapshot-id': snapshot - 1 } : {}),
    'sequence-number': s, 'timestamp-ms': baseTime + s, 'manifest-list': listPath,
    summary: { operation: 'append' }, 'schema-id': 0 });
}
if (next < files.length) {
  console.error(`gen_iceberg_table: ${files.length - next} files left out`);
  process.exit(1);
}

const metadata = {
  'format-version': 2,
  'table-uuid': '9c12d441-03fe-4693-9a96-a0705ddf69c1',
  location: root,
  'last-sequence-number': snapshotCount,
  'last-updated-ms': baseTime + snapshotCount,
  'last-column-id': fields.length,
  'current-schema-id': 0,
  schemas: [schema],
  'default-spec-id': 0,
  'partition-specs': [{ 'spec-id': 0, fields: [] }],
  'last-partition-id': 999,
  'default-sort-order-id': 0,
  'sort-orders': [{ 'order-id': 0, fields: [] }],
  properties: { 'schema.name-mapping.default': JSON.stringify(nameMapping) },
  'current-snapshot-id': 1000 + snapshotCount,
  refs: { main: { 'snapshot-id': 1000 + snapshotCount, type: 'branch' } },
  snapshots,
  'snapshot-log': snapshots.map((s) => ({ 'snapshot-id': s['snapshot-id'],
    'timestamp-ms': s['timestamp-ms'] })),
  'metadata-log': [],
};
fs.writeFileSync(`${metaDir}/v1.metadata.json`, JSON.stringify(metadata));
fs.writeFileSync(`${metaDir}/version-hint.text`, '1');
console.log(`${files.length} files in ${manifestCount} manifests over ${snapshotCount} snapshots: ${root}`);
