// The Polars peer of the remote --where benchmark: nodejs-polars scans a Parquet object on an
// S3-compatible server (s3://bucket/key) lazily and keeps the rows whose COLUMN equals VALUE (an
// integer), so that Polars may prune row groups by their statistics. Server and keys come from
// the environment as in polars_s3_copy.mjs; threads from POLARS_MAX_THREADS. Prints the time and
// the rows kept.
//
//   POLARS_MAX_THREADS=2 node bench/polars_s3_where.mjs s3://BUCKET/KEY COLUMN VALUE
import pl from 'nodejs-polars';

const [url, column, value] = process.argv.slice(2);
if (!url || !column || value === undefined || !url.startsWith('s3://')) {
  console.error('usage: node polars_s3_where.mjs s3://BUCKET/KEY COLUMN VALUE');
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
const df = pl.scanParquet(url, { cloudOptions })
  .filter(pl.col(column).eq(pl.lit(Number(value))))
  .collectSync();
console.log(`seconds=${((performance.now() - started) / 1000).toFixed(3)} rows=${df.height}`);
