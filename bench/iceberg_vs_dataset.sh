#!/usr/bin/env bash
# Times reading an Iceberg table of many small files (10,000 files of 100 rows in 1,000
# manifests, appended over 100 snapshots) against reading the same files as a plain dataset (its
# data/ folder: every file of the table is live, so the rows are the same): the CSV export of
# each, and --info (metadata, manifest list and manifests, and the footers alone). Prints the
# median wall and CPU time of each on 2 threads, and peak resident memory.
#
#   bench/iceberg_vs_dataset.sh [RUNS] [PARTS] [ROWS] [MANIFESTS]   (defaults 5, 10000, 100, 1000)
#   GRIDPEEK=build/other/gridpeek bench/iceberg_vs_dataset.sh       (time that binary, no build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
parts="${2:-10000}"
rows="${3:-100}"
manifests="${4:-1000}"
timer=/usr/bin/time
[ -x "$timer" ] || { echo "iceberg_vs_dataset: $timer is missing (scripts/install-deps)" >&2; exit 1; }
if [ -z "${GRIDPEEK:-}" ]; then
  "$root/scripts/build" >/dev/null
fi
gridpeek="${GRIDPEEK:-$root/build/release/gridpeek}"
[ -x "$gridpeek" ] || { echo "iceberg_vs_dataset: $gridpeek was not built" >&2; exit 1; }
if [ ! -d "$root/bench/node_modules/@duckdb/node-api" ]; then
  (cd "$root/bench" && npm ci --silent --no-audit --no-fund)
fi
data="$root/bench/data/iceberg_${parts}x${rows}x${manifests}"
if [ ! -f "$data/metadata/version-hint.text" ]; then
  node "$root/bench/gen_dataset_parts.mjs" "$data/data" "$parts" "$rows"
  node "$root/bench/gen_iceberg_table.mjs" "$data" "$manifests" 100
fi

# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"

run_case iceberg_export "$gridpeek" --threads 2 --export "$work/iceberg.csv" "$data"
run_case files_export "$gridpeek" --threads 2 --export "$work/files.csv" "$data/data"
run_case iceberg_info "$gridpeek" --threads 2 --info "$data"
run_case files_info "$gridpeek" --threads 2 --info "$data/data"
if ! grep -q "Iceberg" "$work/iceberg_info.stdout"; then
  echo "iceberg_vs_dataset: $data was not read as an Iceberg table" >&2
  exit 1
fi
if ! cmp -s <(sort "$work/iceberg.csv") <(sort "$work/files.csv"); then
  echo "iceberg_vs_dataset: the table and the plain files gave different rows" >&2
  exit 1
fi
echo "iceberg table: $parts files x $rows rows, $manifests manifests over 100 snapshots ($(du -sh "$data" | cut -f1), metadata $(du -sh "$data/metadata" | cut -f1)), $runs runs, median"
for name in iceberg_export files_export iceberg_info files_info; do report "$name"; done
