#!/usr/bin/env bash
# Builds Mirvo with optimisation into build/ (or the folder given as $1), runs every benchmark
# program twice, with the translator and then with the interpreter alone (MIRVO_INTERPRETER_ONLY=1),
# SeaBIOS's power-on self test first, then the processor's instruction mixes and fault loop and
# any other, then the Linux boot of bench/linux_boot.sh when the Linux-guest images are there,
# and ends with one table of every figure they report ("figure:" lines, one for each engine) and
# the `cpu: ips=` setting that suits this machine (from the translator's POST figure).
# LINUX_BOOT_RUNS sets the boots for each engine (default 3). The disk throughput of
# bench/disk_throughput.sh (the translator only) follows the boot when its guest is there.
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
# The benchmarks run on one processor: a short run that the host's scheduler moves to another
# one midway starts again with cold caches, and the POST's few milliseconds then take half as long
# again in some of the runs.
pin=()
if command -v taskset >/dev/null; then
  # The last processor this shell may run on.
  pin=(taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/.*[,-]//')")
fi
# run ENGINE PROGRAM
run() {
  echo "== $(basename "$2") ($1)"
  if [ "$1" = interpreter ]; then
    MIRVO_INTERPRETER_ONLY=1 "${pin[@]}" "$2" 2>&1 | tee -a "$figures"
  else
    env -u MIRVO_INTERPRETER_ONLY "${pin[@]}" "$2" 2>&1 | tee -a "$figures"
  fi
}
both() {
  run translator "$1"
  run interpreter "$1"
}
both "$dir/bench/bench_seabios_post"
for b in "$dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  [ "$(basename "$b")" = bench_seabios_post ] && continue
  both "$b"
done
cache="${MIRVO_LINUX_CACHE:-$dir/linux-guest}"
echo "== linux_boot"
if [ -f "$cache/disk.img" ]; then
  MIRVO_LINUX_CACHE="$cache" bench/linux_boot.sh "$dir" 2>&1 | tee -a "$figures"
else
  echo "skipped: no Linux-guest images in $cache; make them with" \
    "scripts/make-linux-guest.sh disk (or set MIRVO_LINUX_CACHE to their folder)"
fi
echo "== disk_throughput"
if [ -f "$cache/diskspeed.iso" ]; then
  MIRVO_LINUX_CACHE="$cache" bench/disk_throughput.sh "$dir" 2>&1 | tee -a "$figures"
else
  echo "skipped: no diskspeed guest in $cache; make it with" \
    "scripts/make-linux-guest.sh diskspeed (or set MIRVO_LINUX_CACHE to its folder)"
fi
echo
echo "== figures"
# "figure: NAME: VALUE (ENGINE)": the engines' lines of one figure side by side, in the order the
# figures came.
awk '
  /^figure: / {
    line = substr($0, 9)
    at = index(line, ": ")
    name = substr(line, 1, at - 1)
    value = substr(line, at + 2)
    engine = ""
    if (match(value, / \((translator|interpreter)\)$/)) {
      engine = substr(value, RSTART + 2, RLENGTH - 3)
      value = substr(value, 1, RSTART - 1)
    }
    if (!(name in seen)) {
      seen[name] = 1
      order[++count] = name
    }
    key = name SUBSEP engine
    if (!(key in values)) engines[name] = engines[name] " " engine
    values[key] = value
  }
  END {
    for (n = 1; n <= count; n++) {
      name = order[n]
      k = split(substr(engines[name], 2), list, " ")
      if (k == 0) list[k = 1] = ""
      for (e = 1; e <= k; e++) {
        label = list[e] == "" ? name : name " (" list[e] ")"
        printf "%-48s %s\n", label, values[name, list[e]]
      }
    }
  }' "$figures"
# The guest's clock counts `ips` instructions as one second. Four fifths of the firmware's rate
# under the translator, in steps of ten million, keep the guest's time close to the host's with
# room for the devices.
post=$(sed -n 's/^figure: SeaBIOS POST: \([0-9.]*\) guest MIPS.*(translator)$/\1/p' "$figures" | head -1)
if [ -n "$post" ]; then
  echo
  awk -v mips="$post" 'BEGIN {
    ips = int(mips * 0.8 / 10) * 10000000
    if (ips < 10000000) ips = 10000000
    printf "suggested setting: cpu: ips=%d\n", ips
  }'
fi
