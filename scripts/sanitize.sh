#!/usr/bin/env bash
# Builds Mirvo for debugging with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/
# (or the folder given as $1) and runs every test there. The first report stops the process that
# made it, and the test that ran it fails. MIRVO_JOBS limits the parallel jobs (default: all cores);
# MIRVO_WERROR=ON makes every compiler warning an error (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-asan}"
jobs="${MIRVO_JOBS:-$(nproc)}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIRVO_WERROR="${MIRVO_WERROR:-OFF}" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$dir" -j "$jobs"
# A report ends the process with a status of its own, so that a test that runs the mirvo program
# and expects its usual status 1 sees the difference.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:exitcode=86"
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
