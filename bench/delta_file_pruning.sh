#!/usr/bin/env bash
# A point lookup in a Delta table of 20 files with per-file statistics (500,000 rows each, a
# partition column): the files a read opens and its time. Each condition is timed as written
# (`id = N`, judged by the files' statistics; `part = 1`, by the partition values) and in a form
# no statistic can judge (`id + 0 = N`), which selects the same rows but opens every file, as a
# read did before files were judged. The files opened are counted from the Parquet files the
# process opens (strace), and the read plan (--info --json) states the same.
#
#   bench/delta_file_pruning.sh [RUNS] [FILES] [ROWS]           (defaults 5, 20, 500000)
#   GRIDPEEK=build/other/gridpeek bench/delta_file_pruning.sh   (time that binary, no build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
files="${2:-20}"
rows="${3:-500000}"
timer=/usr/bin/time
[ -x "$timer" ] || { echo "delta_file_pruning: $timer is missing (scripts/install-deps)" >&2; exit 1; }
if [ -z "${GRIDPEEK:-}" ]; then
  "$root/scripts/build" >/dev/null
fi
gridpeek="${GRIDPEEK:-$root/build/release/gridpeek}"
[ -x "$gridpeek" ] || { echo "delta_file_pruning: $gridpeek was not built" >&2; exit 1; }
if [ ! -d "$root/bench/node_modules/@duckdb/node-api" ]; then
  (cd "$root/bench" && npm ci --silent --no-audit --no-fund)
fi
data="$root/bench/data/delta_stats_${files}x${rows}"
if [ ! -d "$data/_delta_log" ]; then
  node "$root/bench/gen_delta_stats_table.mjs" "$data" "$files" "$rows"
fi
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"

lookup=$((files / 2 * rows + 7))
opened() {  # the Parquet data files one export opens
  if command -v strace >/dev/null; then
    strace -f -e trace=openat -o "$work/trace" "$@" > /dev/null 2>&1 || true
    grep -v ENOENT "$work/trace" | grep -o 'file-[0-9]*\.parquet' | sort -u | wc -l
  else
    echo "?"
  fi
}
echo "delta table: $files files x $rows rows ($(du -sh "$data" | cut -f1)), $runs runs, median, 2 threads"
for case in "id = $lookup" "id + 0 = $lookup" "part = 1" "part + 0 = 1"; do
  args=(--threads 2 --export "$work/out.csv" --where "$case")
  name="$(echo "$case" | tr -c 'a-z0-9\n' '_')"
  run_case "$name" "$gridpeek" "${args[@]}" "$data"
  printf '%-20s files opened %3s  rows %8s  ' "$case" "$(opened "$gridpeek" "${args[@]}" "$data")" \
    "$(($(wc -l < "$work/out.csv") - 1))"
  report "$name"
done
if command -v jq >/dev/null; then
  echo "read plan of id = $lookup: $("$gridpeek" --info --json --where "id = $lookup" "$data" |
    jq -c '.read_plan.files')"
fi
