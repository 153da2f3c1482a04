#!/usr/bin/env bash
# Sets up, builds in release mode and runs the whole test suite; then builds the web site and
# runs its browser test (ctest -L web), which compares with the release build's tools; then the
# Windows cross build and its tests under Wine (ctest -L windows), which compare with them too.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh test
cmake --preset release -DFX_REQUIRE_TESTS=ON >/dev/null
cmake --build --preset release
ctest --preset release
cmake --preset web >/dev/null
cmake --build --preset web
ctest --preset web
cmake --preset windows -DBUILD_TESTING=ON >/dev/null
cmake --build --preset windows
ctest --preset windows
