#!/usr/bin/env bash
# Host seconds of a Linux boot under each engine: the disk guest of scripts/make-linux-guest.sh
# boots from its hard-disk image (SeaBIOS, syslinux, Debian's kernel, the initramfs's /init, which
# reads the disks, reports on the serial port, ends with "MIRVO done" and powers off), once with
# the translator and once with MIRVO_INTERPRETER_ONLY=1, `runs` times each, the engines taking
# turns; the figures are the median time from start to the power-off for each engine, and the
# median of the turns' ratios.
#
# Both engines must give the same serial output, from the kernel's first line to "MIRVO done".
# The machine's clock follows the instructions run (sync=none, a fixed start time), so the kernel's
# timestamps are the same too when the engines agree to the instruction; they are masked
# ("[T]") for the comparison all the same, and the figure says whether they matched as well. Any
# other difference ends the script with status 1 and the two outputs' diff.
#
#   bench/linux_boot.sh [build-dir [runs]]     build-dir defaults to build, runs to
#                                              $LINUX_BOOT_RUNS or 3
# The images come from $MIRVO_LINUX_CACHE, else <build-dir>/linux-guest.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/linux_guest_machine.sh
. bench/linux_guest_machine.sh
dir="${1:-build}"
runs="${2:-${LINUX_BOOT_RUNS:-3}}"
cache="${MIRVO_LINUX_CACHE:-$dir/linux-guest}"
seabios="${SEABIOS_DIR:-/usr/share/seabios}"
mirvo="$(cd "$dir" && pwd)/mirvo"
if [ ! -f "$cache/disk.img" ]; then
  echo "linux_boot: no $cache/disk.img: make it with scripts/make-linux-guest.sh disk" >&2
  exit 2
fi
disk="$(cd "$cache" && pwd)/disk.img"
work=$(mktemp -d /tmp/mirvo-linux-boot.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The machine of the Linux-guest tests, booting the hard disk.
machine() {
  linux_guest_machine
  echo "ata0-master: type=disk, path=disk.img, mode=flat"
  echo "boot: disk"
}

# The serial lines from the kernel's first to init's last, without carriage returns.
boot_lines() {
  tr -d '\r' <"$1" | sed -n '/Linux version/,/^MIRVO done/p'
}

# boot ENGINE N: one boot in its own folder (the guest writes to its disk); prints the seconds.
boot() {
  local run="$work/$1-$2" only=0
  [ "$1" = interpreter ] && only=1
  mkdir -p "$run"
  cp "$disk" "$run/disk.img"
  machine >"$run/rc"
  local start end status=0
  start=$(date +%s.%N)
  (cd "$run" && MIRVO_INTERPRETER_ONLY=$only timeout 900 "$mirvo" -q -f rc \
    </dev/null >out.txt 2>err.txt) || status=$?
  end=$(date +%s.%N)
  boot_lines "$run/serial.txt" >"$run/lines.txt"
  if [ "$status" != 0 ] || ! grep -q '^MIRVO done' "$run/lines.txt"; then
    echo "linux_boot: the $1 boot did not reach \"MIRVO done\" and power off (status $status):" >&2
    tail -n 20 "$run/serial.txt" "$run/err.txt" >&2
    exit 1
  fi
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f\n", b - a }'
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

reference="$work/translator-1/lines.txt"
stamps_same=yes
# The engines take turns, so that a host that slows down for a while slows both.
: >"$work/translator.times"
: >"$work/interpreter.times"
: >"$work/ratios"
for n in $(seq 1 "$runs"); do
  for engine in translator interpreter; do
    secs=$(boot "$engine" "$n")
    echo "linux boot ($engine) run $n: $secs s"
    echo "$secs" >>"$work/$engine.times"
    lines="$work/$engine-$n/lines.txt"
    if ! cmp -s "$reference" "$lines"; then
      stamps_same=no
      mask='s/^\[ *[0-9]*\.[0-9]*\]/[T]/'
      if ! diff <(sed "$mask" "$reference") <(sed "$mask" "$lines") >"$work/diff.txt"; then
        echo "linux_boot: the serial output of the $engine boot $n differs from the first" \
          "translator boot:" >&2
        head -n 40 "$work/diff.txt" >&2
        exit 1
      fi
    fi
  done
  awk -v t="$(tail -n 1 "$work/translator.times")" -v i="$(tail -n 1 "$work/interpreter.times")" \
    'BEGIN { printf "%.2f\n", i / t }' >>"$work/ratios"
done

count=$(wc -l <"$reference")
for engine in translator interpreter; do
  echo "figure: Linux boot, disk guest to power-off: $(median <"$work/$engine.times") host seconds" \
    "(median of $runs) ($engine)"
done
echo "figure: Linux boot, translator against interpreter: $(median <"$work/ratios") times faster" \
  "(median of $runs turns)"
if [ "$stamps_same" = yes ]; then
  echo "figure: Linux boot serial output: $count lines, identical in every run of both engines"
else
  echo "figure: Linux boot serial output: $count lines, the same in every run of both engines" \
    "but for the kernel's timestamps"
fi
