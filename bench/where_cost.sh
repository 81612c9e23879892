#!/usr/bin/env bash
# What --where and --columns cost the conversion: gridpeek exporting bench/data/bench_1m.parquet
# (1,000,000 rows of mixed columns, from gen_bench_parquet.mjs) whole, then with a condition
# that keeps every row (its evaluation alone), one that keeps about 1% (evaluation and the take
# of the kept rows, little text to format), a LIKE over text, and three columns of ten. Prints
# per case the median wall and CPU time and the peak memory, and the rows each case wrote.
#
#   bench/where_cost.sh [RUNS]                 (RUNS defaults to 5)
#   GRIDPEEK=build/other/gridpeek ...          (time that binary, no build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
timer=/usr/bin/time
[ -x "$timer" ] || { echo "where_cost: $timer is missing (apt-get install time)" >&2; exit 1; }
if [ -z "${GRIDPEEK:-}" ]; then
  "$root/scripts/build" >/dev/null
fi
gridpeek="$(realpath "${GRIDPEEK:-$root/build/release/gridpeek}")"
file="$root/bench/data/bench_1m.parquet"
if [ ! -f "$file" ]; then
  if [ ! -d "$root/bench/node_modules/@duckdb/node-api" ]; then
    (cd "$root/bench" && npm ci --silent --no-audit --no-fund)
  fi
  node "$root/bench/gen_bench_parquet.mjs" "$file" 1000000 >/dev/null
fi
source "$root/bench/timing.sh"

cases=(
  "whole|"
  "keeps_all|--where=id >= 0"
  "keeps_1pct|--where=id % 100 = 7 AND price > -50000"
  "like|--where=name LIKE '%, ltd' OR note LIKE 'short%'"
  "three_columns|--columns=id,name,day"
)
for c in "${cases[@]}"; do
  name="${c%%|*}" option="${c#*|}"
  args=(--export - -t 2)
  [ -n "$option" ] && args+=("$option")
  run_case "$name" "$gridpeek" "${args[@]}" "$file"
  report "$name"
  echo "                       $(($(wc -l < "$work/$name.stdout") - 1)) rows written"
done
