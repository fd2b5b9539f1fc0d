#!/usr/bin/env bash
# Builds Mirvo with optimisation into build/ (or the folder given as $1) and prints the guest MIPS
# figures: SeaBIOS's power-on self test, then every other benchmark program (the processor's
# instruction mix among them, when it is built).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build "$dir" >"$dir/bench-build.log" 2>&1; then
  cat "$dir/bench-build.log" >&2
  exit 1
fi
"$dir/bench/bench_seabios_post"
for b in "$dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  [ "$(basename "$b")" = bench_seabios_post ] && continue
  echo "== $(basename "$b")"
  "$b"
done
