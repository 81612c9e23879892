#!/usr/bin/env bash
# Times reading a Delta table of many small files (10,000 files of 100 rows over 100 commits,
# a Parquet checkpoint at version 90) against reading the same files as a plain dataset
# (--as-files on the same folder: every file of the table is live, so the rows are the same):
# the CSV export of each, and --info (the log replay and the footers alone). Prints the median
# wall and CPU time of each on 2 threads, and peak resident memory.
#
#   bench/delta_vs_dataset.sh [RUNS] [PARTS] [ROWS]          (defaults 5, 10000, 100)
#   GRIDPEEK=build/other/gridpeek bench/delta_vs_dataset.sh  (time that binary, no build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
parts="${2:-10000}"
rows="${3:-100}"
timer=/usr/bin/time
[ -x "$timer" ] || { echo "delta_vs_dataset: $timer is missing (scripts/install-deps)" >&2; exit 1; }
if [ -z "${GRIDPEEK:-}" ]; then
  "$root/scripts/build" >/dev/null
fi
gridpeek="${GRIDPEEK:-$root/build/release/gridpeek}"
[ -x "$gridpeek" ] || { echo "delta_vs_dataset: $gridpeek was not built" >&2; exit 1; }
if [ ! -d "$root/bench/node_modules/@duckdb/node-api" ]; then
  (cd "$root/bench" && npm ci --silent --no-audit --no-fund)
fi
data="$root/bench/data/delta_${parts}x${rows}"
if [ ! -d "$data/_delta_log" ]; then
  node "$root/bench/gen_dataset_parts.mjs" "$data" "$parts" "$rows"
  node "$root/bench/gen_delta_table.mjs" "$data" 100 90
fi

# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"

run_case delta_export "$gridpeek" --threads 2 --export "$work/delta.csv" "$data"
run_case files_export "$gridpeek" --threads 2 --as-files --export "$work/files.csv" "$data"
run_case delta_info "$gridpeek" --threads 2 --info "$data"
run_case files_info "$gridpeek" --threads 2 --as-files --info "$data"
if ! cmp -s <(sort "$work/delta.csv") <(sort "$work/files.csv"); then
  echo "delta_vs_dataset: the table and the plain files gave different rows" >&2
  exit 1
fi
echo "delta table: $parts files x $rows rows, 100 commits, checkpoint at 90 ($(du -sh "$data" | cut -f1)), $runs runs, median"
for name in delta_export files_export delta_info files_info; do report "$name"; done
