#!/usr/bin/env bash
# What a peek costs, in figures: gridpeek shows a large Parquet table in a 120 x 40 tmux pane for
# PEEK_SECONDS and is left alone, first from an S3 server 50 ms away, then from a local copy. For
# each: the requests and bytes fetched from the server during the peek, the temporary CSV on disk
# at its end (its peak, sampled twice a second), the rows converted as the status line tells
# them, and then the time from `G` to the table's last row on screen (local always; remote with
# G_REMOTE=1, which converts the whole table over the slow link).
#
#   bench/peek_cost.sh [RUNS] [MILLIONS]   (RUNS defaults to 3; MILLIONS of rows to 30, about
#                                           0.9 GB in row groups of 122,880 rows)
#   DELAY_MS=50 ...                        (the delay added to every request)
#   PEEK_SECONDS=10 ...                    (how long the table is looked at)
#   G_REMOTE=1 ...                         (time G on the remote table too)
#   GRIDPEEK=build/other/gridpeek ...      (time that binary, no build)
#
# Goals: at most 64 MB fetched and 1 GiB of temporary CSV for the remote peek; about 1.1 GiB of
# temporary CSV at most for the local one (the budget, the smaller of 1 GiB and a quarter of the
# free space of TMPDIR, and a unit of the batch loop beyond it).
#
# The server is a throw-away Ceph RADOS Gateway on 127.0.0.1 (scripts/s3-server), reached
# through bench/latency_proxy.mjs, which holds every request for DELAY_MS and logs it; the
# figures are read from that log (bench/proxy_log_stats.mjs). The temporary CSV has no name once
# open: its size is read through the program's descriptors (/proc/PID/fd).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
millions="${2:-30}"
delay="${DELAY_MS:-50}"
peek="${PEEK_SECONDS:-10}"
bucket=bench
key="data/bench_${millions}m.parquet"
url="s3://$bucket/$key"
for b in tmux curl node; do
  command -v "$b" >/dev/null || { echo "peek_cost: $b is missing (scripts/install-deps)" >&2; exit 1; }
done

if [ -z "${GRIDPEEK:-}" ]; then
  "$root/scripts/build" >/dev/null
fi
gridpeek="$(realpath "${GRIDPEEK:-$root/build/release/gridpeek}")"
[ -x "$gridpeek" ] || { echo "peek_cost: $gridpeek was not built" >&2; exit 1; }
if [ ! -d "$root/bench/node_modules/@duckdb/node-api" ]; then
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
[ -s "$work/proxy.port" ] || { echo "peek_cost: the proxy did not start" >&2; exit 1; }
proxy="http://127.0.0.1:$(cat "$work/proxy.port")"

# The keys reach curl through a config file (mode 600) and gridpeek through the environment:
# never through a command line that `ps` shows.
(umask 077; printf 'user = "%s:%s"\n' "$(s3 S3_ACCESS_KEY)" "$(s3 S3_SECRET_KEY)" >"$work/curl.cfg")
export AWS_ACCESS_KEY_ID="$(s3 S3_ACCESS_KEY)" AWS_SECRET_ACCESS_KEY="$(s3 S3_SECRET_KEY)"
export AWS_REGION="$(s3 S3_REGION)" AWS_ENDPOINT_URL="$proxy"
export AWS_EC2_METADATA_DISABLED=true AWS_SHARED_CREDENTIALS_FILE=/nonexistent AWS_CONFIG_FILE=/nonexistent
unset AWS_PROFILE AWS_SESSION_TOKEN AWS_ENDPOINT_URL_S3 AWS_DEFAULT_REGION HTTP_PROXY HTTPS_PROXY http_proxy https_proxy
signed=(--aws-sigv4 "aws:amz:$AWS_REGION:s3" -K "$work/curl.cfg" -H "x-amz-content-sha256: UNSIGNED-PAYLOAD")
curl -sSf -X PUT "${signed[@]}" "$endpoint/$bucket" >/dev/null
curl -sSf -T "$file" "${signed[@]}" "$endpoint/$bucket/$key" >/dev/null

size="$(stat -c %s "$file")"
info="$("$gridpeek" --info "$file")"
rows="$(grep -m1 -i '^ *rows' <<<"$info" | grep -o '[0-9][0-9,]*' | head -1 | tr -d ,)"
echo "file: $url, $(awk -v s="$size" 'BEGIN { printf "%.1f MiB", s / 1048576 }'), ${rows:-?} rows; every request delayed ${delay} ms; a peek of ${peek} s"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
log_lines() { if [ -f "$log" ]; then wc -l <"$log"; else echo 0; fi; }
field() { grep -o "$1=[0-9]*" <<<"$2" | cut -d= -f2; }
screen() { tmux -S "$sock" capture-pane -p -t bench 2>/dev/null || true; }
running() { tmux -S "$sock" has-session -t bench 2>/dev/null; }
settle() { sync; sleep 1; }

# temp_bytes PID: the bytes of the files in $work/tmp the process holds open, each file once
# (at the largest size seen: it grows between the looks through its several descriptors).
temp_bytes() {
  local fd target
  for fd in /proc/"$1"/fd/*; do
    target="$(readlink "$fd" 2>/dev/null || true)"
    case "$target" in "$work/tmp/"*) stat -L -c '%i %s' "$fd" 2>/dev/null || true ;; esac
  done | awk '{ if ($2 > size[$1]) size[$1] = $2 } END { for (i in size) s += size[i]; printf "%.0f\n", s }'
}

# wait_screen TEXT: polls the pane until it shows TEXT.
wait_screen() {
  local s
  while true; do
    s="$(screen)"
    grep -qF -- "$1" <<<"$s" && return 0
    running || { echo "peek_cost: gridpeek ended early:" >&2; echo "$s" >&2; exit 1; }
    sleep 0.01
  done
}

# peek NAME LOCATION TIME_G: the table on screen for $peek seconds, then G when TIME_G is 1.
peek() {
  local name=$1 where=$2 time_g=$3 first pid peak t started sent
  settle
  first=$(( $(log_lines) + 1 ))
  tmux -S "$sock" new-session -d -s bench -x 120 -y 40 \
    "TMPDIR='$work/tmp' exec '$gridpeek' --threads 2 '$where'"
  pid="$(tmux -S "$sock" list-panes -t bench -F '#{pane_pid}')"
  wait_screen "[Row 1/"
  started="$(now_ms)"
  peak=0
  while [ $(( $(now_ms) - started )) -lt $(( peek * 1000 )) ]; do
    t="$(temp_bytes "$pid")"
    [ "$t" -gt "$peak" ] && peak=$t
    sleep 0.5
  done
  t="$(temp_bytes "$pid")"
  [ "$t" -gt "$peak" ] && peak=$t
  echo "$peak" >>"$work/$name.temp"
  screen | tail -n 1 >"$work/$name.status"
  sleep 0.3  # the proxy logs a request when it has ended
  s="$(node "$root/bench/proxy_log_stats.mjs" "$log" "$first")"
  field requests "$s" >>"$work/$name.requests"
  field bytes "$s" >>"$work/$name.bytes"
  if [ "$time_g" = 1 ]; then
    sent="$(now_ms)"
    tmux -S "$sock" send-keys -t bench G
    wait_screen "[Row $rows/$rows,"
    awk -v a="$sent" -v b="$(now_ms)" 'BEGIN { printf "%.2f\n", (b - a) / 1000 }' >>"$work/$name.g"
  fi
  tmux -S "$sock" send-keys -t bench q
  while running; do sleep 0.01; done
}

for ((i = 1; i <= runs; i++)); do
  peek remote "$url" "${G_REMOTE:-0}"
  peek local "$file" 1
done

mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
printf '\n%-14s %9s %11s %12s %10s\n' "" requests "MB fetched" "temp CSV MB" "G to end s"
line() {  # NAME LABEL
  local g=-
  [ -s "$work/$1.g" ] && g="$(median <"$work/$1.g")"
  printf '%-14s %9s %11s %12s %10s\n' "$2" "$(median <"$work/$1.requests")" \
    "$(mb "$(median <"$work/$1.bytes")")" "$(mb "$(median <"$work/$1.temp")")" "$g"
}
line remote "remote peek"
line local "local peek"
echo
echo "medians of $runs runs; the status line at the end of the last peeks:"
echo "  remote: $(cat "$work/remote.status")"
echo "  local:  $(cat "$work/local.status")"
