#!/bin/sh
# The terminal display over simulated links (tests/support/linksim.h: a pty behind a throughput
# limit, a one-way delay and a buffer, a model terminal at the far end), beside cacafire under
# the same link: pictures a second, their delay from leaving to arrival, bytes a second, and the
# time from Esc to the restored screen. 160x50 cells; each run 5 s, the first second a warm-up.
#   bench/links.sh BUILD_DIR [SECONDS]
set -eu
build=${1:?usage: bench/links.sh BUILD_DIR [SECONDS]}
secs=${2:-5}
link="$build/tests/fxlink"
[ -x "$link" ] || { echo "no $link: build with the tests" >&2; exit 1; }
command -v cacafire >/dev/null || { echo "needs cacafire (caca-utils)" >&2; exit 1; }
printf '| link | buffer | program | pictures/s | delay median (ms) | worst (ms) | KB/s | Esc to restore (ms) |\n'
printf '|---|---|---|---:|---:|---:|---:|---:|\n'
for mbits in 1 5 20; do
  for delay in 25 100; do
    for buffer in 65536 1048576; do
      kb=$((buffer / 1024))
      for prog in truecolor 256 cacafire; do
        case $prog in
          truecolor) line=$(FX_DISPLAY=terminal COLORTERM=truecolor TERM=xterm \
                       "$link" $mbits $delay $buffer $secs "$build/scorcher/scorcher" 2>/dev/null)
                     name="SCORCHER truecolor" ;;
          256) line=$(FX_DISPLAY=terminal TERM=xterm \
                 "$link" $mbits $delay $buffer $secs "$build/scorcher/scorcher" 2>/dev/null)
               name="SCORCHER 256 colours" ;;
          cacafire) line=$(TERM=xterm CACA_DRIVER=ncurses \
                      "$link" $mbits $delay $buffer $secs "$(command -v cacafire)" 2>/dev/null)
                    name="cacafire" ;;
        esac
        echo "$line" | awk -v l="$mbits Mbit/s, $delay ms" -v b="$kb KB" -v n="$name" '{
          gsub(",", ""); pics = $1; med = $5; worst = $8; kbs = $10; esc = $15
          if (n == "cacafire") { pics = "-"; med = "-"; worst = "-" }
          printf "| %s | %s | %s | %s | %s | %s | %s | %s |\n", l, b, n, pics, med, worst, kbs, esc }'
      done
    done
  done
done
