#!/usr/bin/env bash
# Sets up the machine, builds Mirvo into build/ (or the folder given as $1, which may lie outside
# the source tree) and runs every test there.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
scripts/setup.sh
scripts/build.sh "$dir"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
