#!/usr/bin/env bash
# The instant view in figures: for Parquet files of 1, 10 and 50 million rows, the time from
# starting gridpeek (in a 120 x 40 tmux pane) to the first frame with data rows, the time from
# "q" to the process's end while the conversion still runs, and, for the smaller files, the
# conversion's total time with the viewer following it against an export of the same CSV into
# the same temporary directory with no viewer (in the same pane, so that both draw the bar).
#
#   bench/first_screen.sh [RUNS] [MILLIONS...]     (RUNS defaults to 3; files 1 10 50)
#   FOLLOW_MAX=10 ...                              (largest file, in millions, whose whole
#                                                   conversion is timed; default 10)
#   GRIDPEEK=build/other/gridpeek ...              (time that binary, no build)
#
# The files are bench/data/bench_<N>m.parquet from gen_bench_parquet.mjs (written when missing).
# The end of a followed conversion is the moment its temporary CSV reaches the size of the
# export of the same file (bench/wait_size.mjs looks every 5 ms): reading the screen instead
# starts tmux and grep at every look, which on a 2-core machine takes a good part of a core from
# the conversion being timed. On a busy machine wall times favour the run with more threads, so
# the CPU seconds (user + system) of both runs are printed too: their ratio is what the viewer
# costs the conversion.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 10 50)
follow_max="${FOLLOW_MAX:-10}"
command -v tmux >/dev/null || { echo "first_screen: tmux is missing (scripts/install-deps)" >&2; exit 1; }

if [ -z "${GRIDPEEK:-}" ]; then
  "$root/scripts/build" >/dev/null
fi
gridpeek="$(realpath "${GRIDPEEK:-$root/build/release/gridpeek}")"
[ -x "$gridpeek" ] || { echo "first_screen: $gridpeek was not built" >&2; exit 1; }
if [ ! -d "$root/bench/node_modules/@duckdb/node-api" ]; then
  (cd "$root/bench" && npm ci --silent --no-audit --no-fund)
fi

work="$(mktemp -d)"
sock="$work/tmux.sock"
cleanup() { tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/tmp"
source "$root/bench/stats.sh"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", b - a }'; }
screen() { tmux -S "$sock" capture-pane -p -t bench 2>/dev/null || true; }
running() { tmux -S "$sock" has-session -t bench 2>/dev/null; }

# start FILE: gridpeek in a fresh pane; the pane notes the time just before the program starts,
# and /usr/bin/time its CPU seconds in $work/cpu.
start() {
  rm -f "$work/start" "$work/cpu"
  tmux -S "$sock" new-session -d -s bench -x 120 -y 40 \
    "date +%s.%N > '$work/start'; TMPDIR='$work/tmp' exec /usr/bin/time -f '%U %S' -o '$work/cpu' '$gridpeek' --threads 2 '$1'"
  while [ ! -s "$work/start" ]; do sleep 0.001; done
}
cpu_seconds() { awk '{ printf "%.2f\n", $1 + $2 }' "$1"; }

# wait_screen PATTERN [ABSENT]: polls the pane until it shows PATTERN (and not ABSENT).
wait_screen() {
  local s
  while true; do
    s="$(screen)"
    if grep -qF -- "$1" <<<"$s"; then
      if [ -z "${2:-}" ] || ! grep -qF -- "$2" <<<"$s"; then return 0; fi
    fi
    running || { echo "first_screen: gridpeek ended early:" >&2; echo "$s" >&2; exit 1; }
    sleep 0.005
  done
}

# quit: "q", then the time until the process has ended.
quit() {
  local sent
  sent="$(now)"
  tmux -S "$sock" send-keys -t bench q
  while running; do sleep 0.002; done
  elapsed "$sent" "$(now)"
}

printf '%-6s %-20s %-8s %-22s %-22s %s\n' rows "first screen s" "quit s" "followed s (cpu s)" "export s (cpu s)" "followed/export wall, cpu"
for m in "${sizes[@]}"; do
  file="$root/bench/data/bench_${m}m.parquet"
  if [ ! -f "$file" ]; then
    node "$root/bench/gen_bench_parquet.mjs" "$file" "$((m * 1000000))" >&2
  fi
  : >"$work/first"; : >"$work/quit"; : >"$work/followed"; : >"$work/export"
  : >"$work/followed_cpu"; : >"$work/export_cpu"
  for ((i = 1; i <= runs; i++)); do
    start "$file"
    wait_screen "[Row 1/"
    elapsed "$(cat "$work/start")" "$(now)" >>"$work/first"
    if screen | grep -qF "[Converting"; then quit >>"$work/quit"; else quit >/dev/null; fi
    if [ "$m" -le "$follow_max" ]; then
      # The export runs in the same pane as the viewer would, so that both draw the progress bar
      # into a terminal and only the viewer makes the difference.
      rm -f "$work/time.out"
      tmux -S "$sock" new-session -d -s bench -x 120 -y 40 \
        "/usr/bin/time -f '%e %U %S' -o '$work/time.out' '$gridpeek' --threads 2 --export '$work/tmp/out.csv' '$file'"
      while running; do sleep 0.1; done  # /usr/bin/time takes the time; looking costs CPU
      tail -n 1 "$work/time.out" | awk '{ print $1 }' >>"$work/export"
      tail -n 1 "$work/time.out" | awk '{ printf "%.2f\n", $2 + $3 }' >>"$work/export_cpu"
      size="$(stat -c %s "$work/tmp/out.csv")"
      rm -f "$work/tmp/out.csv"
      # The followed conversion ends when the temporary CSV has the export's size.
      rm -f "$work/watching"
      node "$root/bench/wait_size.mjs" "$work/tmp" "$size" "$work/watching" >"$work/ended" &
      watcher=$!
      while [ ! -e "$work/watching" ]; do sleep 0.005; done
      start "$file"
      wait "$watcher"
      elapsed "$(cat "$work/start")" "$(cat "$work/ended")" >>"$work/followed"
      quit >/dev/null
      while [ ! -s "$work/cpu" ]; do sleep 0.01; done
      cpu_seconds "$work/cpu" >>"$work/followed_cpu"
    fi
  done
  first="$(median <"$work/first")"
  q="$( [ -s "$work/quit" ] && median <"$work/quit" || echo -)"
  followed="-"; exported="-"; ratio="-"
  if [ -s "$work/followed" ]; then
    local_fc="$(median <"$work/followed_cpu")"
    local_ec="$(median <"$work/export_cpu")"
    followed="$(median <"$work/followed") ($local_fc)"
    exported="$(median <"$work/export") ($local_ec)"
    ratio="$(awk -v a="$(median <"$work/followed")" -v b="$(median <"$work/export")" \
      -v c="$local_fc" -v d="$local_ec" 'BEGIN { printf "%.2f, %.2f\n", a / b, c / d }')"
  fi
  printf '%-6s %-20s %-8s %-22s %-22s %s\n' "${m}M" "$first (best $(best <"$work/first"))" "$q" "$followed" "$exported" "$ratio"
done
