#!/usr/bin/env bash
# Screenshots of both demos in a real xterm (160x50 cells of its 6x13 font) under a private Xvfb,
# as docs/ keeps them: half blocks in 256 colours (xterm's default, no COLORTERM), half blocks in
# truecolor, and sixel pixels (xterm as a VT340 with 256 colour registers).
#
#   scripts/termshots.sh [BUILD_DIR]      (default build/release; needs Xvfb, xterm, xdotool,
#                                          ImageMagick)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
tmp=$(mktemp -d)
xpid=''
cleanup() {
  if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
exec 3> >(cat >"$tmp/display")
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$tmp/display")

shot() { # NAME ENVIRONMENT XTERM-OPTIONS... -- PROGRAM
  local name=$1 environment=$2
  shift 2
  local opts=()
  while [ "$1" != -- ]; do opts+=("$1"); shift; done
  shift
  # shellcheck disable=SC2086 # the environment is words
  xterm "${opts[@]}" -geometry 160x50+0+0 -e env -u COLORTERM $environment FX_DISPLAY=terminal "$@" &
  local term=$!
  sleep 5
  local win
  win=$(xdotool search --sync --pid "$term" | head -n1)
  import -window "$win" "docs/$name.png"
  xdotool mousemove 400 300 sleep 0.2 key Escape
  sleep 1
  kill "$term" 2>/dev/null || true
  wait "$term" 2>/dev/null || true
  echo "docs/$name.png"
}

vt340=(-ti vt340 -xrm 'XTerm*decTerminalID: vt340' -xrm 'XTerm*numColorRegisters: 256')
for fx in scorcher novaflux; do
  shot "terminal-$fx-256" "FX_TERMINAL=blocks" -- "$build/$fx/$fx"
  shot "terminal-$fx-truecolor" "FX_TERMINAL=blocks COLORTERM=truecolor" -- "$build/$fx/$fx"
  shot "terminal-$fx-sixel" "" "${vt340[@]}" -- "$build/$fx/$fx"
done
