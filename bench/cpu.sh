#!/usr/bin/env bash
# Whole-process CPU of the demos on each display and of peer programs, side by side in one run.
# Each program runs alone: WARM s (default 2) of warm-up, then SECS s (default 10) measured from
# /proc/PID/stat (utime + stime) and /proc/PID/io (bytes written), for the program and for the
# server that draws it. Prints one table.
#
#   bench/cpu.sh [BUILD_DIR [PATTERN]]
#
# With BEFORE=DIR (the build directory of an earlier version), the terminal rows of that build
# run too, in the same run, to compare.
#
# BUILD_DIR defaults to build/release; PATTERN, an extended regular expression, keeps only the
# rows whose name it matches (e.g. `window`).
#
# A row is NAME|RUNNER|ENVIRONMENT|COMMAND; ENVIRONMENT is NAME=VALUE words added for COMMAND.
# Runners:
#   tmux    a pane of COLSxROWS (default 160x50) of a private tmux server, with
#           COLORTERM=truecolor (unless ENVIRONMENT sets it) and no graphical display; the
#           server is the tmux server.
# After the table, the terminal picture's fidelity in the same pane size (bench/termfidelity):
# the pane read back against the exact picture of the frame last sent, per channel of 255.
#           The fps column is the distinct pictures our programs sent per second.
#   window  a private bare X server (Xvfb, SIZE default 1280x1024, depth 24), started once for
#           all window rows; ended with Esc, and FX_STATS=1 gives the program's own frame rate
#           over its whole run and its renderer.
#   xterm   a COLSxROWS xterm as a VT340 with 256 colour registers, on a second private Xvfb
#           (TSIZE, default 1920x1200) started once for the xterm and kitty rows; the server is
#           xterm, and the X server is accounted too. ENVIRONMENT reaches the program only.
#   kitty   the same in a COLSxROWS kitty on Mesa's software GL (LIBGL_ALWAYS_SOFTWARE=1).
# A new runner is three functions: missing_RUNNER prints what it lacks (nothing when ready),
# start_RUNNER starts ENVIRONMENT COMMAND and sets pid, server (the second process to account),
# servername and, where it draws through one, xserver (the X server, the third); stop_RUNNER
# ends it and may set fps and note.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
pattern=${2:-}
secs=${SECS:-10}
warm=${WARM:-2}
cols=${COLS:-160}
rows=${ROWS:-50}
size=${SIZE:-1280x1024}
tsize=${TSIZE:-1920x1200}

rowlist=(
  "scorcher, terminal|tmux|FX_DISPLAY=terminal|$build/scorcher/scorcher"
  "novaflux, terminal|tmux|FX_DISPLAY=terminal|$build/novaflux/novaflux"
  "scorcher, terminal 256|tmux|FX_DISPLAY=terminal COLORTERM=|$build/scorcher/scorcher"
  "novaflux, terminal 256|tmux|FX_DISPLAY=terminal COLORTERM=|$build/novaflux/novaflux"
  ${BEFORE:+"scorcher, terminal, before|tmux|FX_DISPLAY=terminal|$BEFORE/scorcher/scorcher"}
  ${BEFORE:+"novaflux, terminal, before|tmux|FX_DISPLAY=terminal|$BEFORE/novaflux/novaflux"}
  ${BEFORE:+"scorcher, terminal 256, before|tmux|FX_DISPLAY=terminal COLORTERM=|$BEFORE/scorcher/scorcher"}
  ${BEFORE:+"novaflux, terminal 256, before|tmux|FX_DISPLAY=terminal COLORTERM=|$BEFORE/novaflux/novaflux"}
  "cacafire|tmux|CACA_DRIVER=ncurses|cacafire"
  "aafire|tmux||aafire -driver curses -kbddriver curses"
  "scorcher, xterm truecolor|xterm|FX_DISPLAY=terminal FX_TERMINAL=blocks COLORTERM=truecolor|$build/scorcher/scorcher"
  "scorcher, xterm sixel|xterm|FX_DISPLAY=terminal FX_TERMINAL=sixel|$build/scorcher/scorcher"
  "novaflux, xterm truecolor|xterm|FX_DISPLAY=terminal FX_TERMINAL=blocks COLORTERM=truecolor|$build/novaflux/novaflux"
  "novaflux, xterm sixel|xterm|FX_DISPLAY=terminal FX_TERMINAL=sixel|$build/novaflux/novaflux"
  ${BEFORE:+"scorcher, xterm sixel, before|xterm|FX_DISPLAY=terminal FX_TERMINAL=sixel|$BEFORE/scorcher/scorcher"}
  ${BEFORE:+"novaflux, xterm sixel, before|xterm|FX_DISPLAY=terminal FX_TERMINAL=sixel|$BEFORE/novaflux/novaflux"}
  "cacafire, xterm|xterm|CACA_DRIVER=ncurses|cacafire"
  "scorcher, kitty truecolor|kitty|FX_DISPLAY=terminal FX_TERMINAL=blocks|$build/scorcher/scorcher"
  "scorcher, kitty protocol|kitty|FX_DISPLAY=terminal FX_TERMINAL=kitty|$build/scorcher/scorcher"
  "novaflux, kitty truecolor|kitty|FX_DISPLAY=terminal FX_TERMINAL=blocks|$build/novaflux/novaflux"
  "novaflux, kitty protocol|kitty|FX_DISPLAY=terminal FX_TERMINAL=kitty|$build/novaflux/novaflux"
  ${BEFORE:+"scorcher, kitty protocol, before|kitty|FX_DISPLAY=terminal FX_TERMINAL=kitty|$BEFORE/scorcher/scorcher"}
  ${BEFORE:+"novaflux, kitty protocol, before|kitty|FX_DISPLAY=terminal FX_TERMINAL=kitty|$BEFORE/novaflux/novaflux"}
  "cacafire, kitty|kitty|CACA_DRIVER=ncurses|cacafire"
  "scorcher, window|window|FX_DISPLAY=window|$build/scorcher/scorcher"
  "novaflux, window|window|FX_DISPLAY=window|$build/novaflux/novaflux"
  "scorcher, window, GL|window|FX_DISPLAY=window SDL_RENDER_DRIVER=opengl|$build/scorcher/scorcher"
  "novaflux, window, GL|window|FX_DISPLAY=window SDL_RENDER_DRIVER=opengl|$build/novaflux/novaflux"
)

hz=$(getconf CLK_TCK)
sock=fxcpu$$
tmp=$(mktemp -d)
xpid='' display='' tpid='' tdisplay='' pid='' term=''

tm() { env -u TMUX tmux -L "$sock" -f /dev/null "$@"; }
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  local p
  for p in "$pid" "$term" "$xpid" "$tpid"; do
    if [ -n "$p" ]; then kill "$p" 2>/dev/null || true; fi
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

# Tools a runner needs; empty when all are there.
missing_tmux() { command -v tmux >/dev/null || echo "needs tmux"; }
missing_window() {
  local t
  for t in Xvfb xdotool; do command -v "$t" >/dev/null || { echo "needs $t"; return; }; done
}
missing_xterm() {
  local t
  for t in Xvfb xdotool xterm; do command -v "$t" >/dev/null || { echo "needs $t"; return; }; done
}
missing_kitty() {
  local t
  for t in Xvfb xdotool kitty; do command -v "$t" >/dev/null || { echo "needs $t"; return; }; done
}

# shellcheck disable=SC2086 # the environment and command are words
start_tmux() {
  rm -f "$tmp/stats"
  tm start-server \; set -sg escape-time 10 \; new-session -d -s cpu -x "$cols" -y "$rows" \
    "exec env -u DISPLAY -u WAYLAND_DISPLAY COLORTERM=truecolor FX_STATS=1 $1 $2 2>$tmp/stats"
  pid=$(tm display-message -p -t cpu '#{pane_pid}')
  server=$(tm display-message -p '#{pid}')
  servername=tmux
}
# Our programs end on Esc and then give their count of distinct pictures sent (FX_STATS=1).
stop_tmux() {
  tm send-keys -t cpu Escape >/dev/null 2>&1 || true
  for _ in $(seq 20); do [ -d "/proc/$pid" ] || break; sleep 0.1; done
  tm kill-server >/dev/null 2>&1 || true
  pid=
  fps=$(sed -n 's/^terminal: [^,]*, [0-9]* pictures in [0-9.]* s, \([0-9.]*\) per second.*/\1/p' \
    "$tmp/stats" 2>/dev/null || true)
}

# An X server of SIZE (the first argument) into the variables named by the second and third
# (its pid and display); it picks a free display number and writes it to descriptor 3.
startx() {
  local got=$tmp/display$2
  exec 3> >(cat >"$got")
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp >/dev/null 2>&1 &
  printf -v "$2" %s $!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$got" ] && break; sleep 0.1; done
  printf -v "$3" :%s "$(head -n1 "$got")"
}

# shellcheck disable=SC2086
start_window() {
  [ -n "$xpid" ] || startx "$size" xpid display
  env -u WAYLAND_DISPLAY DISPLAY="$display" FX_STATS=1 $1 $2 >/dev/null 2>"$tmp/stats" &
  pid=$!
  server=$xpid
  servername=Xvfb
}
stop_window() {
  DISPLAY="$display" xdotool key Escape
  for _ in $(seq 50); do [ -d "/proc/$pid" ] || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" || true
  pid=
  local stats
  stats=$(grep '^window:' "$tmp/stats" || true)
  fps=$(sed -n 's/.*, \([0-9.]*\) fps$/\1/p' <<<"$stats")
  note=$(sed -n 's/^window: \(.*\), [0-9]* frames in.*/\1/p' <<<"$stats")
  [ -n "$stats" ] || note=$(tail -n1 "$tmp/stats")
}

# A terminal on its own X server running ENVIRONMENT COMMAND (FX_STATS to $tmp/stats): the
# terminal's command line is the function's remaining arguments.
# shellcheck disable=SC2086
start_interm() {
  local environment=$1 command=$2
  shift 2
  rm -f "$tmp/stats"
  [ -n "$tpid" ] || startx "$tsize" tpid tdisplay
  rm -f "$tmp/pid"
  # The shell's pid is the program's after the exec (a terminal may start it through helpers).
  env -u WAYLAND_DISPLAY DISPLAY="$tdisplay" "$@" -e sh -c "echo \$\$ >$tmp/pid; \
    exec env -u DISPLAY FX_STATS=1 $environment $command 2>$tmp/stats" >/dev/null 2>&1 &
  term=$!
  pid=''
  for _ in $(seq 100); do
    [ -s "$tmp/pid" ] && pid=$(cat "$tmp/pid") && break
    sleep 0.1
  done
  server=$term
  xserver=$tpid
}
start_xterm() {
  start_interm "$1" "$2" xterm -ti vt340 -xrm 'XTerm*decTerminalID: vt340' \
    -xrm 'XTerm*numColorRegisters: 256' -geometry "${cols}x${rows}+0+0"
  servername=xterm
}
start_kitty() {
  LIBGL_ALWAYS_SOFTWARE=1 start_interm "$1" "$2" kitty --config NONE \
    -o remember_window_size=no -o initial_window_width="${cols}c" \
    -o initial_window_height="${rows}c"
  servername=kitty
}
# Esc with the pointer over the window (no window manager: the focus follows it).
stop_interm() {
  DISPLAY="$tdisplay" xdotool mousemove --sync 300 300 key Escape 2>/dev/null || true
  for _ in $(seq 30); do [ -d "/proc/$pid" ] || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  kill "$term" 2>/dev/null || true
  wait "$term" 2>/dev/null || true
  pid='' term=''
  fps=$(sed -n 's/^terminal: [^,]*, [0-9]* pictures in [0-9.]* s, \([0-9.]*\) per second.*/\1/p' \
    "$tmp/stats" 2>/dev/null || true)
  note=$(sed -n 's/^terminal: \([^,]*\),.*/\1/p' "$tmp/stats" 2>/dev/null || true)
}
stop_xterm() { stop_interm; }
stop_kitty() { stop_interm; }

# utime + stime of a process in clock ticks (the fields after the parenthesised name).
ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
written() { awk '/^wchar/ {print $2}' "/proc/$1/io"; }
now() { date +%s%N; }

line() { printf '| %-33s | %12s | %-6s | %11s | %9s | %9s | %14s | %7s | %s |\n' "$@"; }

printf 'tmux, xterm and kitty %sx%s cells, Xvfb %s (terminals %s); %s s per program after %s s; %s, %s CPUs; load %s\n' \
  "$cols" "$rows" "$size" "$tsize" "$secs" "$warm" \
  "$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')" "$(nproc)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
line "program" "CPU (% core)" "server" "server CPU" "X server" "whole" "written (KB/s)" "fps" \
  "notes"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s\n' "-----------------------------------" "--------------:" \
  "--------" "------------:" "----------:" "----------:" "----------------:" "--------:" "---|"

for row in "${rowlist[@]}"; do
  IFS='|' read -r name runner environment command <<<"$row"
  [ -n "$pattern" ] && ! grep -Eq -- "$pattern" <<<"$name" && continue
  why=$("missing_$runner")
  command -v "${command%% *}" >/dev/null || why="not found: ${command%% *}"
  if [ -n "$why" ]; then
    line "$name" "-" "" "" "" "" "" "" "$why"
    continue
  fi
  fps='' note='' xserver=''
  "start_$runner" "$environment" "$command"
  sleep "$warm"
  if [ -z "$pid" ] || [ ! -d "/proc/$pid" ]; then
    "stop_$runner"
    line "$name" "-" "" "" "" "" "" "" "ended early${note:+; $note}"
    continue
  fi
  t0=$(now); c0=$(ticks "$pid"); w0=$(written "$pid"); s0=$(ticks "$server")
  x0=0; [ -z "$xserver" ] || x0=$(ticks "$xserver")
  sleep "$secs"
  if [ ! -d "/proc/$pid" ]; then
    "stop_$runner"
    line "$name" "-" "" "" "" "" "" "" "ended while measured"
    continue
  fi
  t1=$(now); c1=$(ticks "$pid"); w1=$(written "$pid"); s1=$(ticks "$server")
  x1=0; [ -z "$xserver" ] || x1=$(ticks "$xserver")
  "stop_$runner"
  read -r cpu scpu xcpu whole kbs < <(awk -v c="$((c1 - c0))" -v s="$((s1 - s0))" \
      -v x="$((x1 - x0))" -v w="$((w1 - w0))" -v t="$((t1 - t0))" -v hz="$hz" 'BEGIN {
    d = t / 1e9
    printf "%.1f %.1f %.1f %.1f %.0f\n", 100 * c / hz / d, 100 * s / hz / d, 100 * x / hz / d,
      100 * (c + s + x) / hz / d, w / 1024 / d
  }')
  [ -n "$xserver" ] || xcpu=''
  line "$name" "$cpu" "$servername" "$scpu" "$xcpu" "$whole" "$kbs" "${fps:--}" "$note"
done

# Fidelity: the pane against the exact picture, while moving (8 stops) and once still.
if [ -z "$pattern" ] || grep -Eq -- "$pattern" <<<"fidelity"; then
  if [ -x "$build/bench/termfidelity" ] && command -v tmux >/dev/null; then
    echo
    echo "| fidelity, ${cols}x${rows} truecolor | mean error | largest | still: mean | still: largest |"
    echo "|---|---:|---:|---:|---:|"
    for fx in scorcher novaflux; do
      rm -f "$tmp/fidelity"
      tm start-server \; new-session -d -s fid -x "$cols" -y "$rows" \
        "$build/bench/termfidelity $fx $tmp/fidelity"
      for _ in $(seq 600); do [ -s "$tmp/fidelity" ] && break; sleep 0.1; done
      tm kill-server >/dev/null 2>&1 || true
      read -r mean worst smean sworst <"$tmp/fidelity" || true
      echo "| $fx | ${mean:--} | ${worst:--} | ${smean:--} | ${sworst:--} |"
    done
  fi
fi
