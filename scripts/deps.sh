#!/usr/bin/env bash
# Installs the Debian packages that are missing: `deps.sh build` for building and running,
# `deps.sh test` for that and everything the test suite drives. Uses sudo when not root.
set -euo pipefail

build=(build-essential cmake ninja-build pkg-config libsdl2-dev libx11-dev libpng-dev libgif-dev)
test=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool imagemagick tmux caca-utils libaa-bin
  clang libclang-rt-14-dev)

want=("${build[@]}")
[ "${1:-build}" = test ] && want+=("${test[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
