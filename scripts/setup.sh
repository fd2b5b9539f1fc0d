#!/usr/bin/env bash
# Installs what building and testing Mirvo needs on Debian 12. Safe to run again.
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev nasm seabios binutils mtools dosfstools
  valgrind xorriso socat libmpfr-dev libpcap0.8 tcpdump iproute2 libvncserver-dev vncsnapshot
  libjpeg-turbo-progs libasound2-dev sox python3-mido libgtk-3-dev xvfb xdotool xclip x11-apps
  imagemagick cpio syslinux syslinux-common isolinux fdisk grub-pc-bin clang-format python3
  libxbyak-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f '${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
