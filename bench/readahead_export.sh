#!/usr/bin/env bash
# A full CSV export over a distant link against downloading the object and converting the local
# copy, and a local export, each with all cores and with --threads 2, for this build beside
# another one (the build before a change), run after run in one go.
#
#   bench/readahead_export.sh [RUNS] [ROWS] [LOCAL_ROWS]
#       RUNS        runs per case (default 5); every figure is the median
#       ROWS        rows of the remote file (default 1150000: about 36 MB, 10 row groups)
#       LOCAL_ROWS  rows of the local file (default 10000000: about 318 MB, 82 row groups)
#   BASELINE=path/to/gridpeek ...   (the other build; without it only this one is timed)
#   GRIDPEEK=path/to/gridpeek ...   (time that binary, no build)
#   DELAY_MS=50 ...                 (the delay added to every request)
#   COLD=1 ...                      (the local file is dropped from the page cache before each
#                                   local export, so that its reads wait on the disk)
#   OUT_DIR=/dev/shm ...            (where the CSV files go; default $TMPDIR or /tmp: on a busy
#                                   disk the write-back of other work swamps what is measured)
#
# The server is a throw-away Ceph RADOS Gateway on 127.0.0.1 (scripts/s3-server) behind
# bench/latency_proxy.mjs, as in remote_vs_download.sh; everything reads through the proxy.
# The files are bench/data/bench_<ROWS>.parquet (gen_bench_parquet.mjs, written when missing).
# Each export writes a real CSV file into $TMPDIR, synced and deleted before the next one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
rows="${2:-1150000}"
local_rows="${3:-10000000}"
delay="${DELAY_MS:-50}"
bucket=bench
key="data/bench_${rows}.parquet"
url="s3://$bucket/$key"
for b in curl node /usr/bin/time; do
  command -v "$b" >/dev/null || { echo "readahead_export: $b is missing (scripts/install-deps)" >&2; exit 1; }
done

if [ -z "${GRIDPEEK:-}" ]; then
  "$root/scripts/build" >/dev/null
fi
new="$(realpath "${GRIDPEEK:-$root/build/release/gridpeek}")"
[ -x "$new" ] || { echo "readahead_export: $new was not built" >&2; exit 1; }
old=
if [ -n "${BASELINE:-}" ]; then
  old="$(realpath "$BASELINE")"
  [ -x "$old" ] || { echo "readahead_export: $old is not a program" >&2; exit 1; }
fi
if [ ! -d "$root/bench/node_modules/@duckdb/node-api" ]; then
  (cd "$root/bench" && npm ci --silent --no-audit --no-fund)
fi
file="$root/bench/data/bench_${rows}.parquet"
local_file="$root/bench/data/bench_${local_rows}.parquet"
[ -f "$file" ] || node "$root/bench/gen_bench_parquet.mjs" "$file" "$rows" >&2
[ -f "$local_file" ] || node "$root/bench/gen_bench_parquet.mjs" "$local_file" "$local_rows" >&2

work="$(mktemp -d)"
envfile="$work/s3.env"
proxy_pid=
cleanup() {
  if [ -n "$proxy_pid" ]; then kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; fi
  "$root/scripts/s3-server" stop "$envfile" || true
  rm -rf "$work" "${out_dir:-}"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/tmp"
out_dir="$(mktemp -d "${OUT_DIR:-${TMPDIR:-/tmp}}/readahead_export.XXXXXX")"
out="$out_dir/out.csv"
source "$root/bench/stats.sh"

GRIDPEEK_REQUIRE_S3=1 "$root/scripts/s3-server" start "$envfile"
s3() { sed -n "s/^$1=//p" "$envfile"; }
endpoint="$(s3 S3_ENDPOINT)"
node "$root/bench/latency_proxy.mjs" "$endpoint" "$delay" "$work/proxy.log" "$work/proxy.port" &
proxy_pid=$!
for _ in $(seq 100); do [ -s "$work/proxy.port" ] && break; sleep 0.05; done
[ -s "$work/proxy.port" ] || { echo "readahead_export: the proxy did not start" >&2; exit 1; }
proxy="http://127.0.0.1:$(cat "$work/proxy.port")"

# The keys reach curl through a config file (mode 600) and gridpeek through the environment:
# never through a command line that `ps` shows.
(umask 077; printf 'user = "%s:%s"\n' "$(s3 S3_ACCESS_KEY)" "$(s3 S3_SECRET_KEY)" >"$work/curl.cfg")
export AWS_ACCESS_KEY_ID="$(s3 S3_ACCESS_KEY)" AWS_SECRET_ACCESS_KEY="$(s3 S3_SECRET_KEY)"
export AWS_REGION="$(s3 S3_REGION)" AWS_ENDPOINT_URL="$proxy"
export AWS_EC2_METADATA_DISABLED=true AWS_SHARED_CREDENTIALS_FILE=/nonexistent AWS_CONFIG_FILE=/nonexistent
unset AWS_PROFILE AWS_SESSION_TOKEN AWS_ENDPOINT_URL_S3 AWS_DEFAULT_REGION HTTP_PROXY HTTPS_PROXY http_proxy https_proxy
# curl signs but does not add the payload hash header the server requires.
signed=(--aws-sigv4 "aws:amz:$AWS_REGION:s3" -K "$work/curl.cfg" -H "x-amz-content-sha256: UNSIGNED-PAYLOAD")
curl -sSf -X PUT "${signed[@]}" "$endpoint/$bucket" >/dev/null
curl -sSf -T "$file" "${signed[@]}" "$endpoint/$bucket/$key" >/dev/null

describe() {  # FILE: size, rows and row groups
  local info
  info="$("$new" --info "$1")"
  printf '%s: %s, %s rows, %s row groups' "$(basename "$1")" \
    "$(awk -v s="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MB", s / 1e6 }')" \
    "$(grep -m1 -i '^ *rows' <<<"$info" | grep -o '[0-9][0-9,]*' | head -1)" \
    "$(grep -m1 -i 'row groups' <<<"$info" | grep -o '[0-9][0-9,]*' | head -1)"
}
echo "remote: $(describe "$file"), every request delayed ${delay} ms"
echo "local:  $(describe "$local_file")"
echo "threads: all = $(nproc), and 2; $runs runs each, medians"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", (b - a) / 1000 }'; }
# Written data left to the disk by the step before would slow the next one down.
settle() { sync; sleep 0.5; }

log_lines() { if [ -f "$work/proxy.log" ]; then wc -l <"$work/proxy.log"; else echo 0; fi; }

# export_to NAME BINARY THREADS SOURCE: one timed export into a CSV file (deleted after it);
# appends the wall seconds to $work/NAME.wall and, for a remote source, the requests and the
# round trips (requests in flight together count once) to $work/NAME.rounds.
export_to() {
  local name=$1 bin=$2 threads=$3 src=$4 t0 t1 first flags=()
  [ "$threads" = all ] || flags=(--threads "$threads")
  settle
  if [ -n "${COLD:-}" ] && [[ "$src" != s3://* ]]; then
    dd if="$src" iflag=nocache count=0 status=none  # POSIX_FADV_DONTNEED on the whole file
  fi
  first=$(( $(log_lines) + 1 ))
  t0="$(now_ms)"
  "$bin" "${flags[@]}" --export "$out" "$src" 2>"$work/err" || {
    echo "readahead_export: $name failed:" >&2; cat "$work/err" >&2; return 1; }
  t1="$(now_ms)"
  secs "$t0" "$t1" >>"$work/$name.wall"
  if [[ "$src" == s3://* ]]; then
    sleep 0.3  # the proxy logs the last answers once they have ended
    node "$root/bench/proxy_log_stats.mjs" "$work/proxy.log" "$first" |
      sed 's/.*requests=\([0-9]*\).*round_trips=\([0-9]*\).*/\1 \2/' >>"$work/$name.rounds"
  fi
  # The first run's checksum: both builds must write the same CSV.
  [ -f "$work/$name.sum" ] || cksum <"$out" >"$work/$name.sum"
  rm -f "$out"
}

# download_then_export THREADS: curl through the same proxy, then this build on the local copy.
download_then_export() {
  local threads=$1 t0 t1 t2 flags=()
  [ "$threads" = all ] || flags=(--threads "$threads")
  settle
  t0="$(now_ms)"
  curl -sSf "${signed[@]}" -o "$work/tmp/copy.parquet" "$proxy/$bucket/$key"
  t1="$(now_ms)"
  "$new" "${flags[@]}" --export "$out" "$work/tmp/copy.parquet" 2>/dev/null
  t2="$(now_ms)"
  secs "$t0" "$t2" >>"$work/download_export_$threads.wall"
  secs "$t0" "$t1" >>"$work/download_$threads.wall"
  secs "$t1" "$t2" >>"$work/convert_$threads.wall"
  rm -f "$work/tmp/copy.parquet" "$out"
}

for ((i = 1; i <= runs; i++)); do
  for t in all 2; do
    # The two builds take turns, the first one every other run, so that a drift in the
    # machine's load and what the step before left behind touch both alike.
    pair() {  # NAME SOURCE
      if [ -n "$old" ] && ((i % 2 == 0)); then export_to "$1_old_$t" "$old" "$t" "$2"; fi
      export_to "$1_new_$t" "$new" "$t" "$2"
      if [ -n "$old" ] && ((i % 2 == 1)); then export_to "$1_old_$t" "$old" "$t" "$2"; fi
    }
    pair remote "$url"
    download_then_export "$t"
    pair local "$local_file"
  done
done

med() { if [ -s "$work/$1.wall" ]; then median <"$work/$1.wall"; else echo -; fi; }
# rounds NAME: the last run's requests and round trips, "requests/rounds"
rounds() { if [ -s "$work/$1.rounds" ]; then tail -n 1 "$work/$1.rounds" | tr ' ' /; else echo -; fi; }
printf '\n%-34s %10s %10s\n' "wall s (median)" "this" "baseline"
for t in all 2; do
  echo "threads $t:"
  printf '  %-32s %10s %10s\n' "--export s3:// (remote)" "$(med "remote_new_$t")" "$(med "remote_old_$t")"
  printf '  %-32s %10s %10s\n' "  requests/round trips" "$(rounds "remote_new_$t")" "$(rounds "remote_old_$t")"
  printf '  %-32s %10s\n' "curl download + --export" "$(med "download_export_$t")"
  printf '  %-32s %10s\n' "  of which download" "$(med "download_$t")"
  printf '  %-32s %10s\n' "  of which --export of the copy" "$(med "convert_$t")"
  printf '  %-32s %10s %10s\n' "--export of the local file" "$(med "local_new_$t")" "$(med "local_old_$t")"
done
echo
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
for t in all 2; do
  r="$(med "remote_new_$t")"
  d="$(med "download_$t")"
  c="$(med "convert_$t")"
  slower="$(awk -v a="$d" -v b="$c" 'BEGIN { print (a > b) ? a : b }')"
  echo "threads $t: remote / (download + export) $(ratio "$r" "$(med "download_export_$t")"), remote / slower of the two $(ratio "$r" "$slower")"
  if [ -n "$old" ]; then
    echo "           this / baseline: remote $(ratio "$r" "$(med "remote_old_$t")"), local $(ratio "$(med "local_new_$t")" "$(med "local_old_$t")")"
  fi
done
if [ -n "$old" ]; then
  # A faster export of other bytes would be no gain.
  for t in all 2; do
    for w in remote local; do
      if cmp -s "$work/${w}_new_$t.sum" "$work/${w}_old_$t.sum"; then same=yes; else same=NO; fi
      echo "threads $t: $w CSV the same bytes as the baseline's: $same"
    done
  done
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
