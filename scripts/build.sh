#!/usr/bin/env bash
# Configures and builds Mirvo into build/ (or the folder given as $1). MIRVO_WERROR=ON makes every
# compiler warning an error (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMIRVO_WERROR="${MIRVO_WERROR:-OFF}" >/dev/null
cmake --build "$dir"
