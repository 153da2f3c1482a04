#!/usr/bin/env bash
# Whole-process CPU of the demos in a full-screen window, side by side in one run, on a private
# bare X server (Xvfb, WIDTHxHEIGHT, default 1280x1024, depth 24). Each program runs alone: WARM s
# (default 2) of warm-up, then SECS s (default 10) measured from /proc/PID/stat (utime + stime),
# for the program and for the X server; then Esc, and the program's own count of frames
# (FX_STATS=1) gives the achieved frame rate over its whole run.
#
#   bench/window_cpu.sh [BUILD_DIR]      BUILD_DIR defaults to build/release
#
# A row is NAME|ENVIRONMENT|PROGRAM. SDL_RENDER_DRIVER=opengl forces the GL renderer that a GPU
# would get, here on Mesa's software rasteriser, to show what the renderer choice saves.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
secs=${SECS:-10}
warm=${WARM:-2}
size=${SIZE:-1280x1024}

rowlist=(
  "SCORCHER, chosen renderer||$build/scorcher/scorcher"
  "NOVAFLUX, chosen renderer||$build/novaflux/novaflux"
  "SCORCHER, GL renderer|SDL_RENDER_DRIVER=opengl|$build/scorcher/scorcher"
  "NOVAFLUX, GL renderer|SDL_RENDER_DRIVER=opengl|$build/novaflux/novaflux"
)

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/deps.sh test)" >&2; exit 1; }
done

hz=$(getconf CLK_TCK)
tmp=$(mktemp -d)
xpid=
cleanup() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The server picks a free display number and writes it to descriptor 3.
exec 3> >(cat >"$tmp/display")
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
xpid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
display=:$(head -n1 "$tmp/display")

# utime + stime of a process in clock ticks (the fields after the parenthesised name).
ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
now() { date +%s%N; }

printf 'Xvfb %s, %s s per program, %s, %s CPUs\n' "$size" "$secs" \
  "$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')" "$(nproc)"
printf '| %-26s | %12s | %12s | %9s | %s\n' "program" "CPU (% core)" "Xvfb CPU" "fps" "renderer"
printf '|%s|%s|%s|%s|%s\n' "----------------------------" "--------------" "--------------" \
  "-----------" "---"

for row in "${rowlist[@]}"; do
  IFS='|' read -r name extra program <<<"$row"
  if [ ! -x "$program" ]; then
    printf '| %-26s | %12s |\n' "$name" "not built"
    continue
  fi
  # shellcheck disable=SC2086
  env -u WAYLAND_DISPLAY DISPLAY="$display" FX_STATS=1 $extra "$program" >/dev/null \
    2>"$tmp/stats" &
  pid=$!
  sleep "$warm"
  t0=$(now); c0=$(ticks "$pid"); x0=$(ticks "$xpid")
  sleep "$secs"
  t1=$(now); c1=$(ticks "$pid"); x1=$(ticks "$xpid")
  DISPLAY="$display" xdotool key Escape
  wait "$pid" || true
  stats=$(grep '^window:' "$tmp/stats" || true)
  fps=$(sed -n 's/.*, \([0-9.]*\) fps$/\1/p' <<<"$stats")
  renderer=$(sed -n 's/^window: \(.*\), [0-9]* frames in.*/\1/p' <<<"$stats")
  awk -v n="$name" -v c="$((c1 - c0))" -v x="$((x1 - x0))" -v t="$((t1 - t0))" -v hz="$hz" \
      -v f="$fps" -v r="$renderer" 'BEGIN {
    s = t / 1e9
    printf "| %-26s | %12.1f | %12.1f | %9s | %s\n", n, 100 * c / hz / s, 100 * x / hz / s, f, r
  }'
done
