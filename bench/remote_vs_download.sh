#!/usr/bin/env bash
# Reading a Parquet object of about 1 GB in place from an S3 server that is 50 ms away, in
# figures: the requests, bytes, round trips and wall time of `gridpeek --info`, of the viewer's
# first screen and of a full `--export`, against downloading the object with curl and exporting
# the local copy, and against Polars reading the same s3:// URL.
#
#   bench/remote_vs_download.sh [RUNS] [MILLIONS]   (RUNS defaults to 3; MILLIONS of rows to 35,
#                                                   about 1.05 GB in row groups of 122,880 rows)
#   DELAY_MS=50 ...                                 (the delay added to every request)
#   GRIDPEEK=build/other/gridpeek ...               (time that binary, no build)
#   SKIP_POLARS=1 ...                               (leave the Polars peer out)
#
# The server is a throw-away Ceph RADOS Gateway on 127.0.0.1 (scripts/s3-server), stopped at the
# end whatever happens. Every request goes through bench/latency_proxy.mjs, which holds each one
# for DELAY_MS before passing it on unchanged and logs its timing and size; the figures of each
# run are read from that log (bench/proxy_log_stats.mjs). The file is
# bench/data/bench_<MILLIONS>m.parquet from gen_bench_parquet.mjs (written when missing) and is
# uploaded straight to the server, not through the proxy.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
millions="${2:-35}"
delay="${DELAY_MS:-50}"
bucket=bench
key="data/bench_${millions}m.parquet"
url="s3://$bucket/$key"
for b in tmux curl node /usr/bin/time; do
  command -v "$b" >/dev/null || { echo "remote_vs_download: $b is missing (scripts/install-deps)" >&2; exit 1; }
done

if [ -z "${GRIDPEEK:-}" ]; then
  "$root/scripts/build" >/dev/null
fi
gridpeek="$(realpath "${GRIDPEEK:-$root/build/release/gridpeek}")"
[ -x "$gridpeek" ] || { echo "remote_vs_download: $gridpeek was not built" >&2; exit 1; }
if [ ! -d "$root/bench/node_modules/nodejs-polars" ]; then
  (cd "$root/bench" && npm ci --silent --no-audit --no-fund)
fi
file="$root/bench/data/bench_${millions}m.parquet"
if [ ! -f "$file" ]; then
  node "$root/bench/gen_bench_parquet.mjs" "$file" "$((millions * 1000000))" >&2
fi

work="$(mktemp -d)"
envfile="$work/s3.env"
sock="$work/tmux.sock"
proxy_pid=
cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null || true
  if [ -n "$proxy_pid" ]; then kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; fi
  "$root/scripts/s3-server" stop "$envfile" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/tmp"
source "$root/bench/stats.sh"

GRIDPEEK_REQUIRE_S3=1 "$root/scripts/s3-server" start "$envfile"
s3() { sed -n "s/^$1=//p" "$envfile"; }
endpoint="$(s3 S3_ENDPOINT)"
log="$work/proxy.log"
node "$root/bench/latency_proxy.mjs" "$endpoint" "$delay" "$log" "$work/proxy.port" &
proxy_pid=$!
for _ in $(seq 100); do [ -s "$work/proxy.port" ] && break; sleep 0.05; done
[ -s "$work/proxy.port" ] || { echo "remote_vs_download: the proxy did not start" >&2; exit 1; }
proxy="http://127.0.0.1:$(cat "$work/proxy.port")"

# The keys reach curl through a config file (mode 600) and gridpeek and Polars through the
# environment: never through a command line that `ps` shows.
(umask 077; printf 'user = "%s:%s"\n' "$(s3 S3_ACCESS_KEY)" "$(s3 S3_SECRET_KEY)" >"$work/curl.cfg")
export AWS_ACCESS_KEY_ID="$(s3 S3_ACCESS_KEY)" AWS_SECRET_ACCESS_KEY="$(s3 S3_SECRET_KEY)"
export AWS_REGION="$(s3 S3_REGION)" AWS_ENDPOINT_URL="$proxy"
export AWS_EC2_METADATA_DISABLED=true AWS_SHARED_CREDENTIALS_FILE=/nonexistent AWS_CONFIG_FILE=/nonexistent
unset AWS_PROFILE AWS_SESSION_TOKEN AWS_ENDPOINT_URL_S3 AWS_DEFAULT_REGION HTTP_PROXY HTTPS_PROXY http_proxy https_proxy
# curl signs but does not add the payload hash header the server requires.
signed=(--aws-sigv4 "aws:amz:$AWS_REGION:s3" -K "$work/curl.cfg" -H "x-amz-content-sha256: UNSIGNED-PAYLOAD")
curl -sSf -X PUT "${signed[@]}" "$endpoint/$bucket" >/dev/null
curl -sSf -T "$file" "${signed[@]}" "$endpoint/$bucket/$key" >/dev/null

size="$(stat -c %s "$file")"
info="$("$gridpeek" --info "$file")"
groups="$(grep -m1 -i 'row groups' <<<"$info" | grep -o '[0-9][0-9,]*' | head -1 | tr -d ,)"
rows="$(grep -m1 -i '^ *rows' <<<"$info" | grep -o '[0-9][0-9,]*' | head -1 | tr -d ,)"
echo "file: $url, $(awk -v s="$size" 'BEGIN { printf "%.1f MiB", s / 1048576 }'), ${rows:-?} rows, ${groups:-?} row groups; every request delayed ${delay} ms"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
log_lines() { if [ -f "$log" ]; then wc -l <"$log"; else echo 0; fi; }
# proxy_stats FIRST_LINE [BEFORE_MS]: the requests logged from FIRST_LINE on (arrived before
# BEFORE_MS when given), once the proxy has logged the last ones.
proxy_stats() {
  sleep 0.3
  node "$root/bench/proxy_log_stats.mjs" "$log" "$1" ${2:+--before "$2"}
}
field() { grep -o "$1=[0-9]*" <<<"$2" | cut -d= -f2; }

# record NAME FIRST_LINE WALL_SECONDS [BEFORE_MS]: appends the run's figures to $work/NAME.*
record() {
  local s
  s="$(proxy_stats "$2" "${4:-}")"
  echo "$3" >>"$work/$1.wall"
  field requests "$s" >>"$work/$1.requests"
  field bytes "$s" >>"$work/$1.bytes"
  field round_trips "$s" >>"$work/$1.rounds"
  field first_data_round "$s" >>"$work/$1.first_data"
}

# timed NAME COMMAND...: runs COMMAND under /usr/bin/time, records wall time and requests.
timed() {
  local name=$1 first
  shift
  settle
  first=$(( $(log_lines) + 1 ))
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.out" "$@" >"$work/$name.out" 2>"$work/$name.err" || {
    echo "remote_vs_download: $name failed:" >&2; cat "$work/$name.err" >&2; return 1; }
  record "$name" "$first" "$(tail -n 1 "$work/time.out" | cut -d' ' -f1)"
  tail -n 1 "$work/time.out" | awk '{ printf "%.2f\n", $2 + $3 }' >>"$work/$name.cpu"
  tail -n 1 "$work/time.out" | awk '{ printf "%d\n", $4 / 1024 }' >>"$work/$name.peak"
}

screen() { tmux -S "$sock" capture-pane -p -t bench 2>/dev/null || true; }
running() { tmux -S "$sock" has-session -t bench 2>/dev/null; }

# Written data left to the disk by the step before would slow the next one down.
settle() { sync; sleep 1; }

# first_screen NAME LOCATION: the viewer's first screen, from the program's start to the first
# frame showing data rows (`[Row 1/` on the status line); the requests counted are those that
# arrived before it. The last run's requests are kept in $work/NAME.list.
first_screen() {
  local name=$1 where=$2 first start shown s
  settle
  first=$(( $(log_lines) + 1 ))
  rm -f "$work/start"
  tmux -S "$sock" new-session -d -s bench -x 120 -y 40 \
    "date +%s%N > '$work/start'; TMPDIR='$work/tmp' exec '$gridpeek' --threads 2 '$where'"
  while [ ! -s "$work/start" ]; do sleep 0.001; done
  while true; do
    s="$(screen)"
    grep -qF "[Row 1/" <<<"$s" && break
    running || { echo "remote_vs_download: the viewer ended early:" >&2; echo "$s" >&2; return 1; }
    sleep 0.005
  done
  shown="$(now_ms)"
  start=$(( $(cat "$work/start") / 1000000 ))
  tmux -S "$sock" send-keys -t bench q
  while running; do sleep 0.01; done
  record "$name" "$first" "$(awk -v a="$start" -v b="$shown" 'BEGIN { printf "%.3f\n", (b - a) / 1000 }')" "$shown"
  node "$root/bench/proxy_log_stats.mjs" "$log" "$first" --before "$shown" --list >"$work/$name.list"
}

# Download then convert: curl through the same proxy, then gridpeek on the local copy.
download_then_export() {
  local first t0 t1 t2
  settle
  first=$(( $(log_lines) + 1 ))
  t0="$(now_ms)"
  curl -sSf "${signed[@]}" -o "$work/tmp/copy.parquet" "$proxy/$bucket/$key"
  t1="$(now_ms)"
  "$gridpeek" --threads 2 --export "$work/tmp/download.csv" "$work/tmp/copy.parquet" 2>/dev/null
  t2="$(now_ms)"
  record download_export "$first" "$(awk -v a="$t0" -v b="$t2" 'BEGIN { printf "%.3f\n", (b - a) / 1000 }')"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1000 }' >>"$work/download_only.wall"
  awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.3f\n", (b - a) / 1000 }' >>"$work/local_export.wall"
  rm -f "$work/tmp/copy.parquet"
}

polars_ok=0
[ -n "${SKIP_POLARS:-}" ] || polars_ok=1
for ((i = 1; i <= runs; i++)); do
  timed info "$gridpeek" --info "$url"
  timed schema "$gridpeek" --schema "$url"
  first_screen first_screen "$url"
  first_screen local_first_screen "$file"
  timed rows40 "$gridpeek" --rows 40 --export "$work/tmp/rows40.csv" "$url"
  timed export "$gridpeek" --threads 2 --export "$work/tmp/remote.csv" "$url"
  download_then_export
  if [ "$i" = 1 ]; then
    # The remote export must be the local one, byte for byte.
    if cmp -s "$work/tmp/remote.csv" "$work/tmp/download.csv"; then same=yes; else same=NO; fi
    csv_size="$(stat -c %s "$work/tmp/remote.csv")"
  fi
  rm -f "$work/tmp/remote.csv" "$work/tmp/download.csv" "$work/tmp/rows40.csv"
  if [ "$polars_ok" = 1 ]; then
    if ! POLARS_MAX_THREADS=2 timed polars node "$root/bench/polars_s3_copy.mjs" "$url" "$work/tmp/polars.csv"; then
      polars_ok=0
      echo "polars: failed against the server (above); left out" >&2
    fi
    rm -f "$work/tmp/polars.csv"
  fi
done

mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
printf '\n%-30s %9s %9s %9s %11s %7s\n' "" "wall s" "best s" requests "MiB moved" rounds
line() {  # NAME LABEL
  [ -s "$work/$1.wall" ] || return 0
  printf '%-30s %9s %9s %9s %11s %7s\n' "$2" "$(median <"$work/$1.wall")" "$(best <"$work/$1.wall")" \
    "$(median <"$work/$1.requests")" "$(mib "$(median <"$work/$1.bytes")")" "$(median <"$work/$1.rounds")"
}
line info "gridpeek --info"
line schema "gridpeek --schema"
line first_screen "first screen (viewer)"
line local_first_screen "  the same, local file"
line rows40 "--rows 40 --export"
line export "--export (remote)"
line download_export "curl download + --export"
line polars "Polars scanParquet s3://"
printf '%-30s %9s\n' "  of which download" "$(median <"$work/download_only.wall")"
printf '%-30s %9s\n' "  of which local --export" "$(median <"$work/local_export.wall")"
echo
echo "remote export cpu $(median <"$work/export.cpu") s, peak $(median <"$work/export.peak") MiB; CSV $(mib "$csv_size") MiB, same bytes as the local export: $same"
ratio() { awk -v a="$(median <"$work/$1.wall")" -v b="$(median <"$work/$2.wall")" 'BEGIN { printf "%.2f", a / b }'; }
echo "remote export / (download + export): $(ratio export download_export)"
[ -s "$work/polars.wall" ] && echo "remote export / Polars:              $(ratio export polars)"
[ -n "$groups" ] && echo "export requests / row groups:        $(awk -v r="$(median <"$work/export.requests")" -v g="$groups" 'BEGIN { printf "%.2f (%d / %d)", r / g, r, g }')"
echo "first screen: the first row group's bytes came in round trip $(median <"$work/first_screen.first_data") of ${delay} ms; before the rows showed, $(median <"$work/first_screen.rounds") rounds and $(mib "$(median <"$work/first_screen.bytes")") MiB with the read-ahead; its requests (arrival and end in ms, round, answer):"
sed '$d' "$work/first_screen.list"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
