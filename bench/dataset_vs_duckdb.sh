#!/usr/bin/env bash
# Times the conversion of a dataset of many small parts (10,000 files of 100 rows by default)
# to CSV: gridpeek on the folder against DuckDB's
# COPY (SELECT * FROM read_parquet('DIR/**/*.parquet', hive_partitioning = true,
# union_by_name = true)) TO csv (and, as `duckdb_plain`, the same without the two options:
# the first file's schema for all), all on 2 threads. Prints the median wall time and the median
# CPU time (user + system) of each, and peak resident memory.
#
#   bench/dataset_vs_duckdb.sh [RUNS] [PARTS] [ROWS]        (defaults 5, 10000, 100)
#   GRIDPEEK=build/other/gridpeek bench/dataset_vs_duckdb.sh (time that binary, no build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
parts="${2:-10000}"
rows="${3:-100}"
timer=/usr/bin/time
[ -x "$timer" ] || { echo "dataset_vs_duckdb: $timer is missing (scripts/install-deps)" >&2; exit 1; }

if [ -z "${GRIDPEEK:-}" ]; then
  "$root/scripts/build" >/dev/null
fi
gridpeek="${GRIDPEEK:-$root/build/release/gridpeek}"
[ -x "$gridpeek" ] || { echo "dataset_vs_duckdb: $gridpeek was not built" >&2; exit 1; }
if [ ! -d "$root/bench/node_modules/@duckdb/node-api" ]; then
  (cd "$root/bench" && npm ci --silent --no-audit --no-fund)
fi
data="$root/bench/data/parts_${parts}x${rows}"
if [ ! -d "$data" ]; then
  node "$root/bench/gen_dataset_parts.mjs" "$data" "$parts" "$rows"
fi

# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
# Its own report: the shared one plus rows/s, and the median kept for the ratio below.
report() {
  local name="$1"
  local wall cpu peak
  wall="$(cut -d' ' -f1 "$work/$name.times" | median)"
  cpu="$(cut -d' ' -f2 "$work/$name.times" | median)"
  peak="$(cut -d' ' -f3 "$work/$name.times" | sort -g | tail -1)"
  printf '%-28s wall %6.2f s  cpu %6.2f s  peak %6d MB  rows/s %10.0f\n' "$name" "$wall" "$cpu" \
    "$((peak / 1024))" "$(echo "$parts * $rows / $wall" | bc -l)"
  echo "$wall" > "$work/$name.median"
}

run_case gridpeek "$gridpeek" --threads 2 --export "$work/gridpeek.csv" "$data"
run_case duckdb node "$root/bench/duckdb_dataset_copy.mjs" "$data" "$work/duckdb.csv"
cp "$work/duckdb.stdout" "$work/duckdb.copy"
run_case duckdb_plain node "$root/bench/duckdb_dataset_copy.mjs" "$data" "$work/plain.csv" plain
echo "dataset: $parts parts x $rows rows ($(du -sh "$data" | cut -f1)), $runs runs, median"
report gridpeek
report duckdb
report duckdb_plain
echo "duckdb COPY alone (last run): $(cat "$work/duckdb.copy"), plain $(cat "$work/duckdb_plain.stdout")"
printf 'wall ratio gridpeek/duckdb: %.2f\n' \
  "$(echo "$(cat "$work/gridpeek.median") / $(cat "$work/duckdb.median")" | bc -l)"
