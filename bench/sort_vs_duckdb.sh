#!/usr/bin/env bash
# Times the column sorter against DuckDB on a 10-million-row, 10-column CSV file (about 1 GB):
# for an integer, a float, a timestamp and a text column, the time from creating the sorter to
# its Finished status and the peak resident memory against the goal (1.5 x the typed column
# plus two u64 row lists), beside DuckDB computing the same permutation on 2 threads.
#
#   bench/sort_vs_duckdb.sh [RUNS] [FILE.csv]     (RUNS defaults to 3)
#   BENCH_BUILD=build/x bench/sort_vs_duckdb.sh   (a build dir configured with GRIDPEEK_BENCH=ON)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
file="$(realpath -m "${2:-$root/bench/data/sort_10m.csv}")"
build="${BENCH_BUILD:-$root/build/bench-release}"
timer=/usr/bin/time
[ -x "$timer" ] || { echo "sort_vs_duckdb: $timer is missing (scripts/install-deps)" >&2; exit 1; }

if [ -z "${BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGRIDPEEK_BENCH=ON \
    -DGRIDPEEK_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_sort_bench -j2 >/dev/null
fi
bench="$build/bench_sort_bench"
if [ ! -d "$root/bench/node_modules/@duckdb/node-api" ]; then
  (cd "$root/bench" && npm ci --silent --no-audit --no-fund)
fi
mkdir -p "$(dirname "$file")"
[ -f "$file" ] || "$bench" generate "$file"
echo "file: $file ($(($(stat -c %s "$file") / 1048576)) MiB), $runs runs each, best and median"
cat "$file" >/dev/null  # both sides start from the page cache

source "$root/bench/stats.sh"

# column number and name in the generated file
for column_case in "1 int_value" "2 float_value" "3 ts_value" "4 text_value"; do
  set -- $column_case
  ours=() theirs=() line="" duck_peak=""
  for ((i = 1; i <= runs; i++)); do
    line="$("$bench" sort "$file" "$1")"
    ours+=("$(sed -E 's/.* seconds=([0-9.]+).*/\1/' <<<"$line")")
    out="$(cd "$root/bench" && "$timer" -f 'peak_kb=%M' node duckdb_sort.mjs "$file" "$2" 2 2>&1)"
    theirs+=("$(sed -nE 's/^seconds=([0-9.]+)$/\1/p' <<<"$out")")
    duck_peak="$(sed -nE 's/^peak_kb=([0-9]+)$/\1/p' <<<"$out")"
  done
  om="$(printf '%s\n' "${ours[@]}" | median)"; ob="$(printf '%s\n' "${ours[@]}" | best)"
  dm="$(printf '%s\n' "${theirs[@]}" | median)"; db="$(printf '%s\n' "${theirs[@]}" | best)"
  echo "$2: sorter best ${ob}s median ${om}s | DuckDB best ${db}s median ${dm}s" \
       "(peak $((duck_peak / 1024)) MiB) | median ratio $(awk -v a="$om" -v b="$dm" 'BEGIN{printf "%.2f", a/b}')"
  echo "  last sorter run: $line"
done
