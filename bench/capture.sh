#!/usr/bin/env bash
# fxcapture's outputs side by side in one run: wall time, CPU time, peak memory and file size of
# FRAMES (default 1000) frames of each effect as raw frames, a PNG, a GIF with one job and with
# several, and a video. The rows take turns, REPS (default 3) rounds, and the table shows each
# row's median wall time; "vs 1 job" divides the GIF's one-job median by the row's.
#
#   bench/capture.sh [BUILD_DIR [PATTERN]]
#
# BUILD_DIR defaults to build/release; PATTERN, an extended regular expression, keeps only the
# rows whose name it matches (e.g. 'mp4|webm'). JOBS (default 8) is the several-jobs row; a row
# with every processor is added when there are more. Needs GNU time (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
pattern=${2:-}
frames=${FRAMES:-1000}
reps=${REPS:-3}
jobs=${JOBS:-8}
fx=$build/capture/fxcapture
cores=$(nproc)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

[ -x "$fx" ] || { echo "no $fx: build first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }

# NAME|ARGUMENTS after the effect; OUT is the output file.
rows=(
  "raw|--raw OUT"
  "PNG|--png OUT"
  "GIF, 1 job|--gif OUT --jobs 1"
  "GIF, $jobs jobs|--gif OUT --jobs $jobs"
)
[ "$cores" -gt "$jobs" ] && rows+=("GIF, $cores jobs|--gif OUT --jobs $cores")
rows+=("MP4 (H.264)|--video OUT.mp4" "WebM (VP9)|--video OUT.webm")

keep=()
for row in "${rows[@]}"; do
  [ -z "$pattern" ] || grep -Eq -- "$pattern" <<<"${row%%|*}" && keep+=("$row")
done

# One run: appends "wall cpu kilobytes bytes" to the row's file.
measure() {
  local effect=$1 n=$2 args=$3 out
  out=$tmp/out
  [[ $args == *OUT.* ]] && out=$tmp/out.${args##*OUT.} && args=${args/OUT.*/OUT}
  # shellcheck disable=SC2086 # the arguments are words
  /usr/bin/time -f '%e %U %S %M' -o "$tmp/time" "$fx" "$effect" --frames "$frames" \
    --time 21:30:00.00 --quiet ${args/OUT/$out} >/dev/null
  read -r wall user sys kb <"$tmp/time"
  echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}') $kb $(stat -c %s "$out")" \
    >>"$tmp/row$n"
  rm -f "$out"
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

printf '%s frames a row, median of %s rounds; %s, %s CPUs; load %s at the start\n\n' \
  "$frames" "$reps" "$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')" "$cores" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| effect | output | wall (s) | CPU (s) | peak memory (MB) | size (MB) | vs 1 job |\n'
printf '|---|---|---:|---:|---:|---:|---:|\n'
for effect in scorcher novaflux; do
  rm -f "$tmp"/row*
  for _ in $(seq "$reps"); do
    for n in "${!keep[@]}"; do measure "$effect" "$n" "${keep[n]#*|}"; done
  done
  one=''
  for n in "${!keep[@]}"; do
    name=${keep[n]%%|*}
    wall=$(cut -d' ' -f1 "$tmp/row$n" | median)
    cpu=$(cut -d' ' -f2 "$tmp/row$n" | median)
    mb=$(cut -d' ' -f3 "$tmp/row$n" | median)
    size=$(cut -d' ' -f4 "$tmp/row$n" | median)
    [ "$name" = "GIF, 1 job" ] && one=$wall
    ratio=''
    [[ $name == GIF* && -n $one ]] && ratio=$(awk -v a="$one" -v b="$wall" 'BEGIN {printf "%.1fx", a / b}')
    awk -v e="${effect^^}" -v n="$name" -v w="$wall" -v c="$cpu" -v m="$mb" -v s="$size" -v r="$ratio" \
      'BEGIN {printf "| %s | %s | %.2f | %.2f | %.0f | %.2f | %s |\n", e, n, w, c, m / 1024, s / 1e6, r}'
  done
done
