#!/usr/bin/env bash
# Whole-process CPU of the demos and of peer programs, side by side in one run: each runs alone
# for a few seconds of warm-up, then SECS seconds (default 10) are measured from /proc/PID/stat
# (utime + stime) and /proc/PID/io (bytes written). Prints one table row per program.
#
#   bench/cpu.sh [BUILD_DIR]      BUILD_DIR defaults to build/release
#
# A row is NAME|RUNNER|COMMAND. The tmux runner starts COMMAND in a private tmux server's pane of
# COLSxROWS (default 160x50) with COLORTERM=truecolor and no graphical display, and also reports
# the tmux server's own CPU. A new runner is a start_RUNNER function that runs COMMAND and sets
# pid (and helper, a second process to account, or empty), and a stop_RUNNER function.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
secs=${SECS:-10}
warm=${WARM:-2}
cols=${COLS:-160}
rows=${ROWS:-50}

rowlist=(
  "scorcher, terminal|tmux|env FX_DISPLAY=terminal $build/scorcher/scorcher"
  "novaflux, terminal|tmux|env FX_DISPLAY=terminal $build/novaflux/novaflux"
  "cacafire|tmux|env CACA_DRIVER=ncurses cacafire"
)

hz=$(getconf CLK_TCK)
sock=fxcpu$$

tm() { env -u TMUX tmux -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server >/dev/null 2>&1 || true' EXIT

start_tmux() {
  tm start-server \; set -sg escape-time 10 \; new-session -d -s cpu -x "$cols" -y "$rows" \
    "exec env -u DISPLAY -u WAYLAND_DISPLAY COLORTERM=truecolor $1"
  pid=$(tm display-message -p -t cpu '#{pane_pid}')
  helper=$(tm display-message -p '#{pid}')
}
stop_tmux() { tm kill-server >/dev/null 2>&1 || true; }

# utime + stime of a process in clock ticks (the fields after the parenthesised name).
ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
written() { awk '/^wchar/ {print $2}' "/proc/$1/io"; }
now() { date +%s%N; }

printf '%s x %s cells, %s s per program, %s, %s CPUs\n' "$cols" "$rows" "$secs" \
  "$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')" "$(nproc)"
printf '| %-20s | %12s | %12s | %14s |\n' "program" "CPU (% core)" "helper CPU" "written (KB/s)"
printf '|%s|%s|%s|%s|\n' "----------------------" "--------------" "--------------" "----------------"

for row in "${rowlist[@]}"; do
  IFS='|' read -r name runner command <<<"$row"
  if ! command -v "${command##* }" >/dev/null 2>&1 && [ ! -x "${command##* }" ]; then
    printf '| %-20s | %12s | %12s | %14s |\n' "$name" "not found" "" ""
    continue
  fi
  "start_$runner" "$command"
  sleep "$warm"
  if [ ! -d "/proc/$pid" ]; then
    printf '| %-20s | %12s | %12s | %14s |\n' "$name" "ended early" "" ""
    "stop_$runner"
    continue
  fi
  t0=$(now); c0=$(ticks "$pid"); w0=$(written "$pid"); h0=${helper:+$(ticks "$helper")}
  sleep "$secs"
  t1=$(now); c1=$(ticks "$pid"); w1=$(written "$pid"); h1=${helper:+$(ticks "$helper")}
  "stop_$runner"
  awk -v n="$name" -v c="$((c1 - c0))" -v h="${h1:+$((h1 - h0))}" -v w="$((w1 - w0))" \
      -v t="$((t1 - t0))" -v hz="$hz" 'BEGIN {
    s = t / 1e9
    hs = h == "" ? "" : sprintf("%.1f", 100 * h / hz / s)
    printf "| %-20s | %12.1f | %12s | %14.0f |\n", n, 100 * c / hz / s, hs, w / 1024 / s
  }'
done
