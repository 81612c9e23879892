#!/usr/bin/env bash
# Times the viewer's finder against ripgrep on the 10-million-row benchmark CSV (about 1 GB): a
# literal and a case-insensitive search with few matches, each beside `rg -c` on the same file
# and pattern in the same run; then how soon a match near the start is known (and on screen),
# and the viewer's pass times (update and draw) while a search runs.
#
#   bench/find_vs_rg.sh [RUNS] [FILE.csv]     (RUNS defaults to 3)
#   BENCH_BUILD=build/x bench/find_vs_rg.sh   (a build dir configured with GRIDPEEK_BENCH=ON)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
file="$(realpath -m "${2:-$root/bench/data/sort_10m.csv}")"
build="${BENCH_BUILD:-$root/build/bench-release}"

command -v rg >/dev/null || { apt-get update -qq && apt-get install -y -qq ripgrep >/dev/null; }
if [ -z "${BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGRIDPEEK_BENCH=ON \
    -DGRIDPEEK_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_find_bench bench_sort_bench -j2 >/dev/null
fi
bench="$build/bench_find_bench"
mkdir -p "$(dirname "$file")"
[ -f "$file" ] || "$build/bench_sort_bench" generate "$file"
echo "file: $file ($(($(stat -c %s "$file") / 1048576)) MiB), $runs runs each, best and median"
cat "$file" >/dev/null  # both sides start from the page cache

source "$root/bench/stats.sh"
seconds_of() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); awk -v a="$s" -v b="$e" 'BEGIN{printf "%.3f", b-a}'; }

# Few matches: a run of letters that the random text column holds only a handful of times.
for case in "literal zzzzq" "ignore-case zzzzq"; do
  set -- $case
  ours=() theirs=() line=""
  for ((i = 1; i <= runs; i++)); do
    if [ "$1" = literal ]; then
      line="$("$bench" search "$file" "$2")"
      theirs+=("$(seconds_of rg -c "$2" "$file")")
    else
      line="$("$bench" search "$file" "$2" ignore-case)"
      theirs+=("$(seconds_of rg -c -i "$2" "$file")")
    fi
    ours+=("$(sed -E 's/.* seconds=([0-9.]+).*/\1/' <<<"$line")")
  done
  om="$(printf '%s\n' "${ours[@]}" | median)"; ob="$(printf '%s\n' "${ours[@]}" | best)"
  rm_="$(printf '%s\n' "${theirs[@]}" | median)"; rb="$(printf '%s\n' "${theirs[@]}" | best)"
  echo "$1 \"$2\": finder best ${ob}s median ${om}s | rg -c best ${rb}s median ${rm_}s |" \
       "median ratio $(awk -v a="$om" -v b="$rm_" 'BEGIN{printf "%.2f", a/b}')"
  echo "  last finder run: $line"
done
# A value of the first data row, and the frames drawn while a search with many matches runs.
first_value="$(sed -n 2p "$file" | cut -d, -f5)"
"$bench" first "$file" "$first_value"
"$bench" frames "$file" zzzzq
"$bench" frames "$file" bravo
