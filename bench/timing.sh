# Shared by the bench scripts that time gridpeek against itself: sourced after `runs` (runs per
# case) and `timer` (/usr/bin/time) are set. Makes a work folder `work`, removed on exit.
#
#   run_case NAME COMMAND...   runs COMMAND `runs` times; its last stdout in $work/NAME.stdout
#   report NAME                prints the median wall and CPU (user + system) time and the peak
#                              resident memory of NAME's runs
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
run_case() {
  local name="$1"; shift
  : > "$work/$name.times"
  for _ in $(seq "$runs"); do
    "$timer" -f "%e %U %S %M" -o "$work/time" "$@" > "$work/$name.stdout" 2> "$work/$name.stderr"
    read -r wall user sys peak < "$work/time"
    echo "$wall $(echo "$user + $sys" | bc -l) $peak" >> "$work/$name.times"
  done
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
report() {
  local name="$1" wall cpu peak
  wall="$(cut -d' ' -f1 "$work/$name.times" | median)"
  cpu="$(cut -d' ' -f2 "$work/$name.times" | median)"
  peak="$(cut -d' ' -f3 "$work/$name.times" | sort -g | tail -1)"
  printf '%-22s wall %6.2f s  cpu %6.2f s  peak %6d MB\n' "$name" "$wall" "$cpu" "$((peak / 1024))"
}
