#!/usr/bin/env bash
# Builds Mirvo with optimisation into build/ (or the folder given as $1), runs every benchmark
# program (SeaBIOS's power-on self test first, then the processor's instruction mixes and fault
# loop and any other) and ends with one table of every figure they report ("figure:" lines) and
# the `cpu: ips=` setting that suits this machine.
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
# The guest's clock counts `ips` instructions as one second. Four fifths of the firmware's rate,
# in steps of ten million, keep the guest's time close to the host's with room for the devices.
post=$(sed -n 's/^figure: SeaBIOS POST: \([0-9.]*\) guest MIPS.*/\1/p' "$figures" | head -1)
if [ -n "$post" ]; then
  echo
  awk -v mips="$post" 'BEGIN {
    ips = int(mips * 0.8 / 10) * 10000000
    if (ips < 10000000) ips = 10000000
    printf "suggested setting: cpu: ips=%d\n", ips
  }'
fi
