#!/usr/bin/env bash
# Makes the GRUB guests of the display tests with Debian's GRUB (grub-mkrescue from grub-common,
# the i386-pc platform from grub-pc-bin, xorriso and mtools), unmodified, into the guest cache
# ($MIRVO_LINUX_CACHE, else build/linux-guest):
#   grub.iso       lists the PCI devices and the video modes, then, with all video drivers
#                  loaded, switches a graphics terminal to 800x600 at 8 and at 32 bits per pixel
#                  and in each writes a word into the display's frame buffer (PCI BAR 0) and reads
#                  it back; every step is a "MIRVO <key> <value>" line on the serial port; it ends
#                  with "MIRVO done" and halts.
#   grub-menu.iso  sets the same 800x600 graphics terminal and waits in its menu, to be looked at.
#
# Needs: grub-mkrescue with /usr/lib/grub/i386-pc, xorriso, mtools.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cache="${MIRVO_LINUX_CACHE:-$repo/build/linux-guest}"
mkdir -p "$cache"
cache="$(cd "$cache" && pwd)"
work="$(mktemp -d "$cache/grub-work.XXXXXX")"
trap 'rm -rf "$work"' EXIT

if ! command -v grub-mkrescue >/dev/null || [ ! -d /usr/lib/grub/i386-pc ]; then
  echo "make-grub-guest: grub-mkrescue or /usr/lib/grub/i386-pc missing (grub-pc-bin)" >&2
  exit 1
fi

# The top byte of the frame buffer's address, from the display's BAR 0 (the first display
# function on the bus: class 03); the BARs the firmware gives lie on 16 MB boundaries.
common_cfg() {
  cat <<'CFG'
serial --unit=0 --speed=115200
terminal_input serial console
terminal_output serial
insmod all_video
insmod gfxterm
insmod lspci
insmod videoinfo
insmod memrw
insmod setpci
insmod regexp
insmod halt
set pager=0
set timeout=-1
echo "MIRVO start"
lspci
videoinfo
setpci -s 0:2.0 -v bar0 BASE_ADDRESS_0.L
regexp --set=1:top '^(..)' "$bar0"
echo "MIRVO bar0 $bar0"
CFG
}

# `mode value`: the graphics terminal at that mode, its background painted, and a dword written
# into the frame buffer (3 MB 960 KB in, past the screen's pages) and read back.
gfx_step() {
  cat <<CFG
set gfxmode=$1
terminal_output gfxterm serial
background_color 32,64,128
echo "MIRVO gfxterm $1"
write_dword 0x\${top}3f0000 $2
read_dword -v word 0x\${top}3f0000
terminal_output serial
echo "MIRVO lfb $1 \$word"
CFG
}

make_iso() {  # make_iso NAME: grub.cfg is on standard input
  local tree="$work/$1"
  mkdir -p "$tree/boot/grub"
  cat >"$tree/boot/grub/grub.cfg"
  grub-mkrescue -o "$cache/$1.iso" "$tree" >"$work/$1.log" 2>&1 ||
    { cat "$work/$1.log" >&2; exit 1; }
  echo "make-grub-guest: $cache/$1.iso"
}

{
  common_cfg
  gfx_step 800x600x8 0x5a0008a5
  gfx_step 800x600x32 0x5a0032a5
  printf 'echo "MIRVO done"\nhalt\n'
} | make_iso grub

{
  common_cfg
  cat <<'CFG'
set gfxmode=800x600
terminal_output gfxterm
background_color 32,64,128
menuentry "Mirvo menu entry one" { halt }
menuentry "Mirvo menu entry two" { halt }
CFG
} | make_iso grub-menu
