#!/usr/bin/env bash
# Makes the Linux guests of the device tests from Debian packages. Each profile in
# scripts/linux-guest/<name>.sh says which kernel modules its initramfs loads, what its /init does
# once they are loaded and what goes on the kernel's command line; every profile becomes
# <cache>/<name>.iso (isolinux, El Torito) and, when it asks for one, <cache>/<name>.img (an MBR
# disk with one syslinux FAT partition). Every /init reports on the serial port as "MIRVO <key>
# <value>" lines, ends with "MIRVO done" and powers off. The cache folder is $MIRVO_LINUX_CACHE, else
# build/linux-guest; packages already there are not fetched again. Names on the command line make
# only those profiles ("grub": only the GRUB guests of scripts/make-grub-guest.sh, which a run
# without names also makes).
#
# Needs: apt-get, dpkg-deb, cpio, gzip, xz, xorriso, sfdisk, mkfs.fat, mtools, syslinux, strings,
# and for GRUB grub-mkrescue (grub-pc-bin).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
profiles_dir="$repo/scripts/linux-guest"
cache="${MIRVO_LINUX_CACHE:-$repo/build/linux-guest}"
mkdir -p "$cache/debs"
cache="$(cd "$cache" && pwd)"
work="$cache/work"

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# apt options for a package of another architecture: package lists and downloads in a private
# folder, so that the host's own apt set-up is left alone.
foreign_apt() {  # foreign_apt ARCH: prints the options
  local arch="$1" dir="$cache/apt-$1"
  mkdir -p "$dir/lists/partial" "$dir/archives/partial"
  printf '%s ' -o "APT::Architecture=$arch" -o "APT::Architectures=$arch" \
    -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir" -o "Dir::State::status=/dev/null"
}

apt_for() {  # apt_for ARCH: the apt options for ARCH ("" for the host's own)
  [ "$1" = "$(dpkg --print-architecture)" ] && return 0
  foreign_apt "$1"
}

lists_ready=()
ensure_lists() {  # ensure_lists ARCH: package lists for ARCH are there
  local arch="$1"
  for a in "${lists_ready[@]:-}"; do [ "$a" = "$arch" ] && return 0; done
  if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    apt-cache show linux-image-amd64 >/dev/null 2>&1 || $SUDO apt-get update -qq
  else
    # shellcheck disable=SC2046
    compgen -G "$cache/apt-$arch/lists/*Packages*" >/dev/null ||
      apt-get $(foreign_apt "$arch") update -qq
  fi
  lists_ready+=("$arch")
}

fetch() {  # fetch ARCH PACKAGE: downloads PACKAGE's .deb for ARCH ("all": any) unless one is there
  local arch="$1" name="$2"
  compgen -G "$cache/debs/${name}_*_${arch}.deb" >/dev/null && return 0
  compgen -G "$cache/debs/${name}_*_all.deb" >/dev/null && return 0
  [ "$arch" = all ] && arch="$(dpkg --print-architecture)"
  ensure_lists "$arch"
  # shellcheck disable=SC2046
  (cd "$cache/debs" && apt-get $(apt_for "$arch") download -q "$name" 2>&1 |
    grep -v '^W: Download is performed unsandboxed' || true)
  compgen -G "$cache/debs/${name}_*.deb" >/dev/null ||
    { echo "make-linux-guest: could not download $name ($arch)" >&2; exit 1; }
}

deb_of() {  # deb_of ARCH PACKAGE: the cached .deb
  ls "$cache/debs/${2}"_*_"$1".deb "$cache/debs/${2}"_*_all.deb 2>/dev/null | head -1
}

kernel_for() {  # kernel_for ARCH: the kernel package that the flavour's meta package depends on
  local arch="$1" meta=linux-image-amd64
  [ "$arch" = i386 ] && meta=linux-image-686-pae
  ensure_lists "$arch"
  # shellcheck disable=SC2046
  apt-cache $(apt_for "$arch") depends "$meta" 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ {print $2; exit}'
}

unpacked=()
unpack() {  # unpack ARCH PACKAGE: the package's files under $work/ARCH/PACKAGE
  local arch="$1" name="$2" dest="$work/$1/$2"
  for u in "${unpacked[@]:-}"; do [ "$u" = "$arch/$name" ] && return 0; done
  fetch "$arch" "$name"
  mkdir -p "$dest"
  dpkg-deb -x "$(deb_of "$arch" "$name")" "$dest"
  unpacked+=("$arch/$name")
}

# A profile's modules, each after the modules it depends on, decompressed into the initramfs.
add_module() {  # add_module MODDIR ROOT NAME
  local moddir="$1" root="$2" name="$3" file dep
  for m in "${order[@]:-}"; do [ "$m" = "$name" ] && return 0; done
  file="$(find "$moddir" \( -name "$name.ko" -o -name "$name.ko.xz" \) | head -1)"
  if [ -z "$file" ]; then
    file="$(find "$moddir" \( -name "${name//_/-}.ko" -o -name "${name//_/-}.ko.xz" \) | head -1)"
  fi
  [ -n "$file" ] || { echo "make-linux-guest: module $name missing" >&2; exit 1; }
  local plain="$root/lib/modules/$name.ko"
  case "$file" in *.xz) xz -dc "$file" >"$plain" ;; *) cp "$file" "$plain" ;; esac
  for dep in $(strings -a "$plain" | sed -n 's/^depends=//p' | tr ',' ' '); do
    add_module "$moddir" "$root" "$dep"
  done
  order+=("$name")
}

boot_cfg() {  # boot_cfg APPEND: an isolinux/syslinux configuration that boots the kernel
  printf 'default linux\nprompt 0\nlabel linux\n  kernel /vmlinuz\n  append initrd=/initrd.gz %s\n' "$1"
}

make_profile() {  # make_profile NAME
  local name="$1"
  # What a profile may set; `init_body` is the part of /init that runs after the modules load.
  local arch modules append disk_image init_body
  arch="$(dpkg --print-architecture)" modules="" append="" disk_image=0 init_body=""
  # shellcheck source=/dev/null
  . "$profiles_dir/$name.sh"

  local kernel_pkg
  kernel_pkg="$(kernel_for "$arch")"
  [ -n "$kernel_pkg" ] || { echo "make-linux-guest: no kernel package for $arch" >&2; exit 1; }
  unpack "$arch" "$kernel_pkg"
  unpack "$arch" busybox-static
  unpack all isolinux
  unpack all syslinux-common
  local kdir="$work/$arch/$kernel_pkg" vmlinuz moddir
  vmlinuz="$(ls "$kdir"/boot/vmlinuz-* | head -1)"
  moddir="$(ls -d "$kdir"/lib/modules/* | head -1)/kernel"

  local out="$work/out-$name" root="$work/out-$name/root"
  mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root/lib/modules"
  cp "$work/$arch/busybox-static/bin/busybox" "$root/bin/busybox"
  order=()
  for m in $modules; do add_module "$moddir" "$root" "$m"; done
  printf '%s\n' "${order[@]:-}" >"$root/lib/modules/order"
  {
    cat <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
say() { echo "MIRVO $*" >/dev/ttyS0; }
say init
# insmod does not read the command line: a module's options there (libata.dma=0) go along.
for m in $(cat /lib/modules/order); do
  opts=""
  for w in $(cat /proc/cmdline); do case "$w" in "$m".*=*) opts="$opts ${w#"$m".}" ;; esac; done
  insmod /lib/modules/$m.ko $opts || say "insmod-failed $m"
done
say cmdline "$(cat /proc/cmdline)"
INIT
    printf '%s\n' "$init_body"
    printf 'sync\nsay done\npoweroff -f\n'
  } >"$root/init"
  chmod +x "$root/init"
  # A profile may define `add_files ROOT`, called with the initramfs tree before it is packed.
  if declare -F add_files >/dev/null; then add_files "$root"; fi
  (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -9n) >"$out/initrd.gz"

  local cmdline="console=ttyS0 console=tty0 panic=-1${append:+ $append}"
  local iso="$out/iso"
  mkdir -p "$iso/isolinux"
  cp "$work/all/isolinux/usr/lib/ISOLINUX/isolinux.bin" "$iso/isolinux/"
  cp "$work/all/syslinux-common/usr/lib/syslinux/modules/bios/ldlinux.c32" "$iso/isolinux/"
  cp "$vmlinuz" "$iso/vmlinuz"
  cp "$out/initrd.gz" "$iso/initrd.gz"
  boot_cfg "$cmdline" >"$iso/isolinux/isolinux.cfg"
  xorriso -as mkisofs -quiet -o "$cache/$name.iso" -b isolinux/isolinux.bin -c isolinux/boot.cat \
    -no-emul-boot -boot-load-size 4 -boot-info-table "$iso"
  echo "make-linux-guest: $cache/$name.iso"

  [ "$disk_image" = 1 ] || return 0
  # The hard disk: 32 MiB, one FAT partition from sector 2048 to 1 MiB before the end.
  local disk="$cache/$name.img" part="$out/part.img"
  rm -f "$disk"
  truncate -s 32M "$disk"
  printf 'label: dos\nstart=2048, size=61440, type=c, bootable\n' | sfdisk -q "$disk"
  mkfs.fat -C -n MIRVO "$part" $((61440 / 2)) >/dev/null
  boot_cfg "$cmdline" >"$out/syslinux.cfg"
  mcopy -i "$part" "$vmlinuz" ::vmlinuz
  mcopy -i "$part" "$out/initrd.gz" ::initrd.gz
  mcopy -i "$part" "$out/syslinux.cfg" ::syslinux.cfg
  syslinux --install "$part"
  dd if="$part" of="$disk" bs=512 seek=2048 conv=notrunc status=none
  dd if="$work/all/syslinux-common/usr/lib/syslinux/mbr/mbr.bin" of="$disk" bs=440 count=1 \
    conv=notrunc status=none
  echo "make-linux-guest: $disk"
}

rm -rf "$work"
mkdir -p "$work"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$profiles_dir"/*.sh; do names+=("$(basename "$f" .sh)"); done
  names+=(grub)
fi
# A profile that cannot be made (a download or a module missing) leaves the others made.
failed=()
for n in "${names[@]}"; do
  if [ "$n" = grub ]; then
    MIRVO_LINUX_CACHE="$cache" "$repo/scripts/make-grub-guest.sh" || failed+=(grub)
    continue
  fi
  [ -f "$profiles_dir/$n.sh" ] || { echo "make-linux-guest: no profile $n" >&2; exit 1; }
  # In the background so that `set -e` holds inside and its status is still ours to read.
  (make_profile "$n") &
  wait $! || failed+=("$n")
done
rm -rf "$work"
[ ${#failed[@]} -eq 0 ] || { echo "make-linux-guest: not made: ${failed[*]}" >&2; exit 1; }
