// The Polars peer of the remote-reading benchmark: nodejs-polars reads a Parquet object from an
// S3-compatible server (s3://bucket/key) and writes it as CSV with a header. The server and the
// keys come from the environment (AWS_ENDPOINT_URL, AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY,
// AWS_REGION) and are handed to Polars as cloud options (path-style addressing, plain HTTP
// allowed), never on a command line. Threads come from POLARS_MAX_THREADS. Prints the time of
// the read and write.
//
//   POLARS_MAX_THREADS=2 node bench/polars_s3_copy.mjs s3://BUCKET/KEY OUT.csv
import pl from 'nodejs-polars';

const [url, out] = process.argv.slice(2);
if (!url || !out || !url.startsWith('s3://')) {
  console.error('usage: node polars_s3_copy.mjs s3://BUCKET/KEY OUT.csv');
  process.exit(2);
}
const env = process.env;
const cloudOptions = {
  aws_access_key_id: env.AWS_ACCESS_KEY_ID ?? '',
  aws_secret_access_key: env.AWS_SECRET_ACCESS_KEY ?? '',
  aws_region: env.AWS_REGION || 'us-east-1',
  aws_endpoint_url: env.AWS_ENDPOINT_URL ?? '',
  aws_virtual_hosted_style_request: 'false',
  aws_allow_http: 'true',
};
const started = performance.now();
const df = pl.scanParquet(url, { cloudOptions }).collectSync();
df.writeCSV(out);
console.log(`copy_seconds=${((performance.now() - started) / 1000).toFixed(3)} rows=${df.height}`);
