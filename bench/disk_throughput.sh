#!/usr/bin/env bash
# Disk throughput of a Linux guest in MB (10^6 bytes) per host second, with the translator: the
# diskspeed guest of scripts/make-linux-guest.sh boots from its CD and reads its first disk whole
# with dd from a cold page cache, then, on ATA, writes it whole with dd and conv=fsync. Rows:
#   ATA read   a flat image on ata0-master, ata_piix with bus-master DMA
#   ATA write  the same disk, the same boot
#   USB read   a flat image on the OHCI controller's first root port, usb-storage
# The guest marks each transfer's start and end on its serial port; the host stamps each line as
# it arrives with the time and the processor time the program has used, so that the boot and the
# power-off stay out of the figures. Each row gives MB per host second and, steadier on a busy
# host, MB per second of the program's processor time: the medians of `runs` boots.
#
#   bench/disk_throughput.sh [build-dir [runs]]   build-dir defaults to build, runs to
#                                                 $DISK_THROUGHPUT_RUNS or 3
# The guest comes from $MIRVO_LINUX_CACHE, else <build-dir>/linux-guest; $DISK_THROUGHPUT_MIB
# sets the disk's size (default 128); DISK_THROUGHPUT_KEEP=1 keeps the runs' folders (in
# $TMPDIR, else /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/linux_guest_machine.sh
. bench/linux_guest_machine.sh
dir="${1:-build}"
runs="${2:-${DISK_THROUGHPUT_RUNS:-3}}"
mib="${DISK_THROUGHPUT_MIB:-128}"
cache="${MIRVO_LINUX_CACHE:-$dir/linux-guest}"
seabios="${SEABIOS_DIR:-/usr/share/seabios}"
mirvo="$(cd "$dir" && pwd)/mirvo"
if [ ! -f "$cache/diskspeed.iso" ]; then
  echo "disk_throughput: no $cache/diskspeed.iso: make it with" \
    "scripts/make-linux-guest.sh diskspeed" >&2
  exit 2
fi
iso="$(cd "$cache" && pwd)/diskspeed.iso"
work=$(mktemp -d "${TMPDIR:-/tmp}/disk-throughput.XXXXXX")
trap '[ -n "${DISK_THROUGHPUT_KEEP:-}" ] || rm -rf "$work"' EXIT

# Data that is not a run of zeros, so that the host reads real pages of its cache.
# (yes ends on the pipe's closing, which is no failure.)
{ yes "Mirvo disk throughput bench, a line of known text to fill the disk image with." || true; } |
  head -c "$((mib << 20))" >"$work/disk.img"

# machine BUS: the Linux-guest tests' machine, booting the CD, with the disk on BUS.
machine() {
  linux_guest_machine
  echo "ata0-slave: type=cdrom, path=$iso, status=inserted"
  echo "boot: cdrom"
  if [ "$1" = ata ]; then
    echo "ata0-master: type=disk, path=disk.img, mode=flat"
  else
    echo "i440fxsupport: enabled=1, slot1=usb_ohci"
    echo "usb_ohci: enabled=1, port1=disk:disk.img"
  fi
}

# boot BUS N: one boot in its own folder; leaves stamped.txt, each serial line after the host
# time it arrived at and the processor time the program had used by then (in clock ticks).
boot() {
  local run="$work/$1-$2" status=0
  mkdir -p "$run"
  cp "$work/disk.img" "$run/disk.img"
  machine "$1" >"$run/rc"
  : >"$run/serial.txt"
  # exec: the job is the program itself, whose processor time /proc shows.
  (cd "$run" && exec env -u MIRVO_INTERPRETER_ONLY "$mirvo" -q -f rc \
    </dev/null >out.txt 2>err.txt) &
  local pid=$!
  # The watchdog takes its sleep down with it and holds none of the script's output open, so a
  # pipe from this script ends when the script does.
  (
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep 900 &
    sleeper=$!
    wait "$sleeper" && kill "$pid"
  ) </dev/null >/dev/null 2>&1 &
  local watchdog=$!
  # No filter between tail and the loop: one that buffers its output would stamp late.
  tail -n +1 -F --pid="$pid" "$run/serial.txt" 2>/dev/null |
    while IFS= read -r line; do
      local now cpu=0 stat=()
      now=$(date +%s.%N)
      if read -r -a stat <"/proc/$pid/stat" 2>/dev/null; then cpu=$((stat[13] + stat[14])); fi
      echo "$now $cpu ${line%$'\r'}"
    done >"$run/stamped.txt" &
  local stamper=$!
  wait "$pid" || status=$?
  kill "$watchdog" 2>/dev/null || true
  wait "$stamper" || true
  if [ "$status" != 0 ] || ! grep -q ' MIRVO done' "$run/stamped.txt"; then
    echo "disk_throughput: the $1 boot did not reach \"MIRVO done\" (status $status):" >&2
    tail -n 20 "$run/serial.txt" "$run/err.txt" >&2
    exit 1
  fi
  if grep -q ' MIRVO missing' "$run/stamped.txt"; then
    echo "disk_throughput: the guest found no disk on $1" >&2
    exit 1
  fi
}

# rate RUN PHASE: MB per host second between the phase's start and end lines, and MB per second
# of the program's processor time, which a busy host slows less.
ticks=$(getconf CLK_TCK)
rate() {
  awk -v phase="$2" -v bytes="$((mib << 20))" -v hz="$ticks" '
    $3 == "MIRVO" && $4 == phase "-start" { start = $1; cpu0 = $2 }
    $3 == "MIRVO" && $4 == phase "-end" { end = $1; cpu1 = $2 }
    END { if (start == "" || end == "" || end <= start) exit 1
          cpu = cpu1 > cpu0 ? (cpu1 - cpu0) / hz : 1 / hz
          printf "%.1f %.1f\n", bytes / 1e6 / (end - start), bytes / 1e6 / cpu }' "$work/$1/stamped.txt"
}

# median COLUMN: the median of the column's values.
median() {
  cut -d' ' -f"$1" | sort -n |
    awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for row in ata-read ata-write usb-read; do : >"$work/$row"; done
for n in $(seq 1 "$runs"); do
  boot ata "$n"
  rate "ata-$n" read >>"$work/ata-read"
  rate "ata-$n" write >>"$work/ata-write"
  boot usb "$n"
  rate "usb-$n" read >>"$work/usb-read"
  echo "disk throughput run $n (MB per host second, per processor second):" \
    "ATA read $(tail -n 1 "$work/ata-read"), ATA write $(tail -n 1 "$work/ata-write")," \
    "USB read $(tail -n 1 "$work/usb-read")"
done
# figure NAME ROW
figure() {
  echo "figure: $1: $(median 1 <"$work/$2") MB per host second," \
    "$(median 2 <"$work/$2") per processor second (median of $runs) (translator)"
}
figure "Disk, ATA DMA read of $mib MiB" ata-read
figure "Disk, ATA DMA write of $mib MiB, fsync" ata-write
figure "Disk, USB OHCI read of $mib MiB" usb-read
