#!/usr/bin/env bash
# Writes the golden-frame table of tests/golden_test.cpp again from what the build draws: after
# a change meant to alter the pictures, or a row added with an empty digest. Then review the diff.
# Usage: scripts/golden.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cmake --build "$build" --target golden_test
FX_GOLDEN=update "$build/tests/golden_test"
