#!/usr/bin/env bash
# Builds Mirvo with optimisation into build/ (or the folder given as $1), runs every benchmark
# program (SeaBIOS's power-on self test first, then the processor's instruction mixes and fault
# loop and any other) and ends with one table of every figure they report ("figure:" lines).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build "$dir" -j8 >"$dir/bench-build.log" 2>&1; then
  cat "$dir/bench-build.log" >&2
  exit 1
fi
figures=$(mktemp /tmp/mirvo-figures.XXXXXX)
trap 'rm -f "$figures"' EXIT
run() {
  echo "== $(basename "$1")"
  "$1" 2>&1 | tee -a "$figures"
}
run "$dir/bench/bench_seabios_post"
for b in "$dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  [ "$(basename "$b")" = bench_seabios_post ] && continue
  run "$b"
done
echo
echo "== figures"
sed -n 's/^figure: //p' "$figures" | awk -F': ' '{ printf "%-40s %s\n", $1, $2 }'
