#!/usr/bin/env bash
# What --where pushdown saves, against DuckDB and Polars: wall time and bytes read by
# `gridpeek --export /dev/null --threads 2 --where E` and by DuckDB's
# `COPY (SELECT * FROM read_parquet(f) WHERE E) TO '/dev/null'` (threads=2) on ROWS rows of the
# 9-column shape sorted by id (gen_where_data.mjs), for a point lookup on id, a name present in
# every row group, a range of 1 % of the sorted ids and an equality on a dictionary-encoded
# column; the point lookup's bytes on the same rows written with a page index; over S3 (a
# throw-away RADOS Gateway behind bench/latency_proxy.mjs adding DELAY_MS to every request) the
# requests, bytes and round trips of a point lookup against Polars' lazy scanParquet().filter();
# and on a Delta table of 20 files with per-file statistics (gen_delta_where.mjs) the data files
# opened by a partition equality and a point lookup.
#
#   bench/where_vs_duckdb.sh [RUNS]            (RUNS defaults to 3; medians and best of RUNS)
#   ROWS=1000000 bench/where_vs_duckdb.sh 1    (a quick run; the default is 30,000,000 rows)
#   DELAY_MS=50 ...                            (the delay added to every S3 request)
#   GRIDPEEK=build/other/gridpeek ...          (time that binary, no build)
#   SKIP_S3=1 ...                              (leave the S3 part out)
#
# Bytes read are the sums of what pread64 returned on the data file's descriptors, counted by
# `strace -f -y -e trace=pread64` in a separate run (strace slows the process down, so the
# timed runs are not traced); both programs read Parquet with pread. Over S3 they are the body
# bytes the proxy passed on. Files opened are the distinct data files that openat opened.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
rows="${ROWS:-30000000}"
delay="${DELAY_MS:-50}"
for b in node strace curl /usr/bin/time; do
  command -v "$b" >/dev/null || { echo "where_vs_duckdb: $b is missing (scripts/install-deps)" >&2; exit 1; }
done
if [ -z "${GRIDPEEK:-}" ]; then
  "$root/scripts/build" >/dev/null
fi
gridpeek="$(realpath "${GRIDPEEK:-$root/build/release/gridpeek}")"
[ -x "$gridpeek" ] || { echo "where_vs_duckdb: $gridpeek was not built" >&2; exit 1; }
if [ ! -d "$root/bench/node_modules/nodejs-polars" ] || [ ! -d "$root/bench/node_modules/@duckdb/node-api" ]; then
  (cd "$root/bench" && npm ci --silent --no-audit --no-fund)
fi
data="$root/bench/data"
node "$root/bench/gen_where_data.mjs" "$rows" "$data" >&2
file="$data/where_${rows}.parquet"
indexed="$data/where_${rows}_pageindex.parquet"
delta="$data/where_delta_20p_$((rows / 20))"
node "$root/bench/gen_delta_where.mjs" "$delta" 20 "$((rows / 20))" >&2

work="$(mktemp -d)"
envfile="$work/s3.env"
proxy_pid=
s3_started=0
cleanup() {
  if [ -n "$proxy_pid" ]; then kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; fi
  [ "$s3_started" = 1 ] && { "$root/scripts/s3-server" stop "$envfile" || true; }
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
source "$root/bench/stats.sh"
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# read_bytes LOG PATH: the bytes pread64 returned on descriptors of PATH in an strace -f -y log.
# A call cut by another thread's is logged as "unfinished" (with its descriptor) and "resumed"
# (with its result) on two lines of the same pid.
read_bytes() {
  awk -v path="<$2>" '
    /pread64\(/ && /unfinished/ { pending[$1] = index($0, path) > 0; next }
    /pread64 resumed>/ { if (pending[$1] && match($0, /= [0-9]+$/)) sum += substr($0, RSTART + 2); delete pending[$1]; next }
    /pread64\(/ && index($0, path) > 0 && match($0, /= [0-9]+$/) { sum += substr($0, RSTART + 2) }
    END { printf "%d\n", sum }' "$1"
}

# measure NAME DATAFILE COMMAND...: RUNS timed runs (wall seconds to $work/NAME.wall), then one
# traced run for the bytes read from DATAFILE ($work/NAME.bytes). The command's last output is
# kept in $work/NAME.out.
measure() {
  local name=$1 datafile=$2
  shift 2
  : >"$work/$name.wall"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e' -o "$work/time" "$@" >"$work/$name.out" 2>"$work/$name.err" || {
      echo "where_vs_duckdb: $name failed:" >&2; cat "$work/$name.err" >&2; return 1; }
    tail -n 1 "$work/time" >>"$work/$name.wall"
  done
  strace -f -qq -y -e trace=pread64 -e signal=none -o "$work/trace" "$@" >/dev/null 2>&1
  read_bytes "$work/trace" "$(realpath "$datafile")" >"$work/$name.bytes"
}
# The rows gridpeek writes for a condition (the CSV without its header).
gridpeek_rows() { "$gridpeek" --export - --threads 2 --where "$1" "$2" | tail -n +2 | wc -l; }
duckdb_rows() { grep -o 'rows=[0-9]*' "$work/$1.out" | cut -d= -f2; }

info="$("$gridpeek" --info "$file")"
groups="$(grep -m1 '^Row groups' <<<"$info" | grep -o '[0-9][0-9,]*' | tr -d ,)"
echo "file: $file, $(mib "$(stat -c %s "$file")") MiB, $rows rows, $groups row groups sorted by id; $runs runs, 2 threads each"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

point=$((rows / 2 + 7))
lo=$((rows / 3))
hi=$((lo + rows / 100 - 1))
cases=(
  "point|id = $point"
  "name_everywhere|name = 'customer_4242'"
  "range_1pct|id BETWEEN $lo AND $hi"
  "dictionary_eq|day = '2024-02-29'"
)
printf '\n%-16s %-34s %9s %9s %10s %9s   %9s %9s %10s %9s %7s\n' case condition "gp wall" "gp best" "gp MiB" "gp rows" \
  "db wall" "db best" "db MiB" "db rows" "gp/db"
for c in "${cases[@]}"; do
  name="${c%%|*}" where="${c#*|}"
  measure "gp_$name" "$file" "$gridpeek" --export /dev/null --threads 2 --where "$where" "$file"
  measure "db_$name" "$file" node "$root/bench/duckdb_where_copy.mjs" "$file" "$where" /dev/null 2
  printf '%-16s %-34s %9s %9s %10s %9s   %9s %9s %10s %9s %7s\n' "$name" "$where" \
    "$(median <"$work/gp_$name.wall")" "$(best <"$work/gp_$name.wall")" "$(mib "$(cat "$work/gp_$name.bytes")")" \
    "$(gridpeek_rows "$where" "$file")" \
    "$(median <"$work/db_$name.wall")" "$(best <"$work/db_$name.wall")" "$(mib "$(cat "$work/db_$name.bytes")")" \
    "$(duckdb_rows "db_$name")" \
    "$(awk -v a="$(median <"$work/gp_$name.wall")" -v b="$(median <"$work/db_$name.wall")" 'BEGIN { printf "%.2f", a / b }')"
done

echo
echo "with a page index: $indexed ($(mib "$(stat -c %s "$indexed")") MiB, written by Polars)"
measure gp_indexed "$indexed" "$gridpeek" --export /dev/null --threads 2 --where "id = $point" "$indexed"
measure db_indexed "$indexed" node "$root/bench/duckdb_where_copy.mjs" "$indexed" "id = $point" /dev/null 2
printf '%-34s gridpeek %6s s, %8s MiB read   DuckDB %6s s, %8s MiB read\n' "id = $point" \
  "$(median <"$work/gp_indexed.wall")" "$(mib "$(cat "$work/gp_indexed.bytes")")" \
  "$(median <"$work/db_indexed.wall")" "$(mib "$(cat "$work/db_indexed.bytes")")"

echo
echo "Delta table: $delta (20 files, partitioned by region, statistics per file)"
# distinct_opened LOG: the table's data files that openat opened (the log's files left out).
distinct_opened() { grep -o '"[^"]*\.parquet"' "$1" | grep -v _delta_log | sort -u | wc -l; }
for c in "partition|region = 'region_07'" "point|id = $point"; do
  name="${c%%|*}" where="${c#*|}"
  measure "delta_$name" "$delta" "$gridpeek" --export /dev/null --threads 2 --where "$where" "$delta"
  strace -f -qq -e trace=openat -e signal=none -o "$work/opens" \
    "$gridpeek" --export /dev/null --threads 2 --where "$where" "$delta" >/dev/null 2>&1
  printf '%-34s gridpeek %6s s, data files opened %3s of 20, rows %s\n' "$where" \
    "$(median <"$work/delta_$name.wall")" \
    "$(grep -v ' = -1' "$work/opens" | distinct_opened /dev/stdin)" "$(gridpeek_rows "$where" "$delta")"
done

if [ -n "${SKIP_S3:-}" ]; then
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi
echo
"$root/scripts/s3-server" start "$envfile"
s3_started=1
if grep -q '^S3_UNAVAILABLE=' "$envfile"; then
  echo "S3: left out ($(sed -n 's/^S3_UNAVAILABLE=//p' "$envfile"))"
  exit 0
fi
s3() { sed -n "s/^$1=//p" "$envfile"; }
endpoint="$(s3 S3_ENDPOINT)"
log="$work/proxy.log"
node "$root/bench/latency_proxy.mjs" "$endpoint" "$delay" "$log" "$work/proxy.port" &
proxy_pid=$!
for _ in $(seq 100); do [ -s "$work/proxy.port" ] && break; sleep 0.05; done
[ -s "$work/proxy.port" ] || { echo "where_vs_duckdb: the proxy did not start" >&2; exit 1; }
proxy="http://127.0.0.1:$(cat "$work/proxy.port")"
# The keys reach curl through a config file (mode 600), gridpeek and Polars through the
# environment: never through a command line that `ps` shows.
(umask 077; printf 'user = "%s:%s"\n' "$(s3 S3_ACCESS_KEY)" "$(s3 S3_SECRET_KEY)" >"$work/curl.cfg")
export AWS_ACCESS_KEY_ID="$(s3 S3_ACCESS_KEY)" AWS_SECRET_ACCESS_KEY="$(s3 S3_SECRET_KEY)"
export AWS_REGION="$(s3 S3_REGION)" AWS_ENDPOINT_URL="$proxy"
export AWS_EC2_METADATA_DISABLED=true AWS_SHARED_CREDENTIALS_FILE=/nonexistent AWS_CONFIG_FILE=/nonexistent
unset AWS_PROFILE AWS_SESSION_TOKEN AWS_ENDPOINT_URL_S3 AWS_DEFAULT_REGION HTTP_PROXY HTTPS_PROXY http_proxy https_proxy
signed=(--aws-sigv4 "aws:amz:$AWS_REGION:s3" -K "$work/curl.cfg" -H "x-amz-content-sha256: UNSIGNED-PAYLOAD")
curl -sSf -X PUT "${signed[@]}" "$endpoint/bench" >/dev/null
curl -sSf -T "$file" "${signed[@]}" "$endpoint/bench/where.parquet" >/dev/null
url="s3://bench/where.parquet"
log_lines() { if [ -f "$log" ]; then wc -l <"$log"; else echo 0; fi; }
field() { grep -o "$1=[0-9]*" <<<"$2" | cut -d= -f2; }
# remote NAME COMMAND...: RUNS runs; wall seconds, requests, bytes and round trips of each.
remote() {
  local name=$1 first s
  shift
  for _ in $(seq "$runs"); do
    first=$(( $(log_lines) + 1 ))
    /usr/bin/time -f '%e' -o "$work/time" "$@" >"$work/$name.out" 2>"$work/$name.err" || {
      echo "where_vs_duckdb: $name failed:" >&2; cat "$work/$name.err" >&2; return 1; }
    sleep 0.3  # the proxy logs a request once its answer has ended
    s="$(node "$root/bench/proxy_log_stats.mjs" "$log" "$first")"
    tail -n 1 "$work/time" >>"$work/$name.wall"
    field requests "$s" >>"$work/$name.requests"
    field bytes "$s" >>"$work/$name.bytes"
    field round_trips "$s" >>"$work/$name.rounds"
  done
}
remote s3_gridpeek "$gridpeek" --export /dev/null --threads 2 --where "id = $point" "$url"
polars_note=
POLARS_MAX_THREADS=2 remote s3_polars node "$root/bench/polars_s3_where.mjs" "$url" id "$point" ||
  polars_note="Polars failed against the server (above)"
echo "S3 point lookup id = $point, every request delayed $delay ms:"
printf '  %-22s %8s %8s %9s %10s %7s\n' "" "wall s" "best s" requests "MiB moved" rounds
for p in "s3_gridpeek|gridpeek" "s3_polars|Polars scanParquet"; do
  name="${p%%|*}" label="${p#*|}"
  [ -s "$work/$name.wall" ] || continue
  printf '  %-22s %8s %8s %9s %10s %7s\n' "$label" "$(median <"$work/$name.wall")" "$(best <"$work/$name.wall")" \
    "$(median <"$work/$name.requests")" "$(mib "$(median <"$work/$name.bytes")")" "$(median <"$work/$name.rounds")"
done
[ -n "$polars_note" ] && echo "  $polars_note"
[ -s "$work/s3_polars.out" ] && echo "  Polars: $(grep -o 'rows=[0-9]*' "$work/s3_polars.out")"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
