#!/usr/bin/env bash
# Installs the Debian packages that are missing: `deps.sh build` for building and running,
# `deps.sh test` for that and everything the test suite drives, and the browser tests' npm tools
# (tests/package.json, pinned by its lock file) into the web build tree. Uses sudo when not root.
set -euo pipefail

build=(build-essential cmake ninja-build pkg-config libsdl2-dev libx11-dev libxext-dev libpng-dev libgif-dev zlib1g-dev
  libavformat-dev libavcodec-dev libswscale-dev)
test=(libgtest-dev libgmock-dev libbenchmark-dev libssl-dev xvfb xauth xdotool imagemagick tmux caca-utils libaa-bin
  clang
  dpkg-dev lintian mandoc man-db desktop-file-utils appstream
  emscripten chromium chromium-driver python3-selenium fonts-dejavu-core
  firefox-esr webkit2gtk-driver
  xterm kitty
  xscreensaver libxres-dev time
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
  weston)

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
updated=false
ensure() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  $updated || "${sudo[@]}" apt-get update -qq
  updated=true
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

want=("${build[@]}")
[ "${1:-build}" = test ] && want+=("${test[@]}")
ensure "${want[@]}"

# clang's runtime (sanitizers, libFuzzer) is packaged per major version: the one that matches
# the clang just made sure of (14 on Debian 12, 18 on Ubuntu 24.04).
if [ "${1:-build}" = test ]; then
  ensure "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
fi

# puppeteer-core (it drives firefox-esr) into the web build tree, as the lock file pins it, with
# its own browser download off; again only when the lock file changed. A node that is not
# Debian's may bring its own npm.
if [ "${1:-build}" = test ]; then
  command -v npm >/dev/null || ensure nodejs npm
  root=$(cd "$(dirname "$0")/.." && pwd)
  node=$root/build/web-tree/node
  if ! cmp -s "$root/tests/package-lock.json" "$node/package-lock.json" ||
     [ ! -d "$node/node_modules/puppeteer-core" ]; then
    echo "installing the browser tests' npm tools into $node"
    mkdir -p "$node"
    cp "$root/tests/package.json" "$root/tests/package-lock.json" "$node/"
    (cd "$node" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
