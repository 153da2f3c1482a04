#!/usr/bin/env bash
# Sets up, builds in release mode and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh test
cmake --preset release -DFX_REQUIRE_TESTS=ON >/dev/null
cmake --build --preset release
ctest --preset release
