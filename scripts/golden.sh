#!/usr/bin/env bash
# Writes the golden-frame table, tests/golden_frames.txt, again from what the build draws: after
# a change meant to alter the pictures, or a row added with - as its digest. Then review the diff.
# Usage: scripts/golden.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cmake --build "$build" --target golden_test
FX_GOLDEN=update "$build/tests/golden_test"
