#!/usr/bin/env bash
# Times gridpeek's CSV export of the 5-million-row benchmark file against DuckDB's own
# COPY ... TO csv, both on 2 threads, and prints medians, their ratio, rows/s, output MB/s and
# peak resident memory.
#
#   bench/converter_vs_duckdb.sh [RUNS] [FILE.parquet]      (RUNS defaults to 5)
#   GRIDPEEK=build/other/gridpeek bench/converter_vs_duckdb.sh   (time that binary, no build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
file="$(realpath -m "${2:-$root/bench/data/bench_5m.parquet}")"
threads=2
timer=/usr/bin/time
[ -x "$timer" ] || { echo "converter_vs_duckdb: $timer is missing (scripts/install-deps)" >&2; exit 1; }

# GRIDPEEK=path skips the release build and times that binary instead.
if [ -z "${GRIDPEEK:-}" ]; then
  "$root/scripts/build" >/dev/null
fi
gridpeek="${GRIDPEEK:-$root/build/release/gridpeek}"
[ -x "$gridpeek" ] || { echo "converter_vs_duckdb: $gridpeek was not built" >&2; exit 1; }

if [ ! -d "$root/bench/node_modules/@duckdb/node-api" ]; then
  (cd "$root/bench" && npm ci --silent --no-audit --no-fund)
fi
if [ ! -f "$file" ]; then
  node "$root/bench/gen_bench_parquet.mjs" "$file"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rows="$(cd "$root/bench" && BENCH_FILE="$file" node --input-type=module -e "
import { DuckDBInstance } from '@duckdb/node-api';
const c = await (await DuckDBInstance.create(':memory:')).connect();
const f = process.env.BENCH_FILE.replaceAll(\"'\", \"''\");
const r = await c.runAndReadAll(\"SELECT sum(num_rows) FROM parquet_file_metadata('\" + f + \"')\");
console.log(String(r.getRows()[0][0]));")"

# run_case NAME OUTPUT COMMAND...: times RUNS runs; records "seconds peak_kb" per run.
run_case() {
  local name="$1" output="$2"; shift 2
  : >"$work/$name.times"
  for ((i = 1; i <= runs; i++)); do
    [ "$output" = /dev/null ] || rm -f "$output"
    if ! "$timer" -f '%e %M' -o "$work/time.out" "$@" >"$work/stdout" 2>"$work/stderr"; then
      echo "converter_vs_duckdb: $name failed:" >&2
      cat "$work/stderr" "$work/time.out" >&2
      exit 1
    fi
    tail -n 1 "$work/time.out" >>"$work/$name.times"
    cat "$work/stdout" >>"$work/$name.stdout"
  done
  if [ "$output" != /dev/null ]; then stat -c %s "$output" >"$work/$name.bytes"; rm -f "$output"; fi
}

source "$root/bench/stats.sh"

out_gp="$work/gridpeek.csv"
out_dk="$work/duckdb.csv"
run_case gridpeek_null /dev/null "$gridpeek" --threads "$threads" --export /dev/null "$file"
run_case gridpeek_file "$out_gp" "$gridpeek" --threads "$threads" --export "$out_gp" "$file"
run_case duckdb_file "$out_dk" node "$root/bench/duckdb_copy.mjs" "$file" "$out_dk" "$threads"
cp "$work/gridpeek_file.bytes" "$work/gridpeek_null.bytes"

echo "file: $file ($rows rows, $(($(stat -c %s "$file") / 1048576)) MiB), $threads threads, $runs runs each"
printf '%-16s %10s %10s %14s %10s %12s %12s\n' case median_s min_s rows_per_s out_MB out_MB_per_s peak_RSS_MB
for name in gridpeek_null gridpeek_file duckdb_file; do
  med="$(cut -d' ' -f1 "$work/$name.times" | median)"
  min="$(cut -d' ' -f1 "$work/$name.times" | sort -n | head -n 1)"
  rss="$(cut -d' ' -f2 "$work/$name.times" | sort -n | tail -n 1)"
  bytes="$(cat "$work/$name.bytes")"
  awk -v n="$name" -v m="$med" -v mi="$min" -v r="$rows" -v b="$bytes" -v k="$rss" 'BEGIN {
    s = (m > 0 ? m : 0.001);
    printf "%-16s %10.2f %10.2f %14.0f %10.1f %12.1f %12.1f\n", n, m, mi, r / s, b / 1e6, b / 1e6 / s, k / 1024 }'
  eval "med_$name=$med"
done
awk -v g="$med_gridpeek_file" -v d="$med_duckdb_file" -v n="$med_gridpeek_null" 'BEGIN {
  printf "ratio gridpeek/duckdb (to a file): %.2f  (to /dev/null: %.2f)\n", g / d, n / d }'
copy_med="$(sed -n 's/^copy_seconds=//p' "$work/duckdb_file.stdout" | median)"
echo "duckdb_file includes starting node and DuckDB; its COPY alone: median ${copy_med} s"
