#!/bin/sh
# Host instructions per guest instruction of the processor loop, for each instruction mix of
# bench_cpu_mix (16-bit real mode, 32-bit paged protected mode, 64-bit long mode): runs the mix
# under valgrind's callgrind for a fixed tick count (default 5000000 guest instructions) and
# divides the host instructions executed inside cpu_loop by the guest instruction count. Then the
# same for the guest-fault loop, per fault round trip (seven guest instructions).
#
#   bench/callgrind.sh [build-dir] [ticks] [mixes]     mixes default "16 32 64 faults"
set -e
build=${1:-build}
ticks=${2:-5000000}
mixes=${3:-16 32 64 faults}
for mix in $mixes; do
  out=$(mktemp /tmp/mirvo-callgrind.XXXXXX)
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='qx_cpu_c::cpu_loop*' \
    "$build/bench/bench_cpu_mix" "$ticks" "$mix" 1 >/dev/null 2>"$out.log"
  ir=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  rm -f "$out" "$out.log"
  if [ "$mix" = faults ]; then
    awk -v ir="$ir" -v t="$ticks" \
      'BEGIN { printf "guest faults: host instructions per fault round trip: %.0f\n", ir / (t / 7) }'
    continue
  fi
  echo "$mix-bit mix: host instructions in the processor loop: $ir for $ticks guest instructions"
  awk -v ir="$ir" -v t="$ticks" -v m="$mix" \
    'BEGIN { printf "%s-bit mix: host instructions per guest instruction: %.1f\n", m, ir / t }'
done
