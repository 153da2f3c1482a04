#!/usr/bin/env bash
# Sets up, builds in release mode and starts a demo: ./demo.sh [scorcher|novaflux]
set -euo pipefail
cd "$(dirname "$0")"
prog=${1:-scorcher}
case $prog in scorcher|novaflux) ;; *) echo "usage: ./demo.sh [scorcher|novaflux]" >&2; exit 2;; esac
bash scripts/deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release --target "$prog"
exec "build/release/$prog/$prog"
