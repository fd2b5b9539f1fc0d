#!/usr/bin/env bash
# Makes the Linux guest of the disk tests from Debian packages: the kernel of the package that
# linux-image-amd64 depends on with its ATA and SCSI modules, a busybox initramfs whose /init
# reports the disks on the serial port and powers off, an El Torito ISO (isolinux) and an MBR hard
# disk image with one FAT partition (syslinux). Everything goes into the cache folder
# ($MIRVO_LINUX_CACHE, else build/linux-guest); packages already there are not fetched again.
#
# Needs: apt-get, dpkg-deb, cpio, gzip, xorriso, sfdisk, mkfs.fat, mtools, syslinux, strings.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cache="${MIRVO_LINUX_CACHE:-$repo/build/linux-guest}"
mkdir -p "$cache/debs"
cache="$(cd "$cache" && pwd)"
debs="$cache/debs"

fetch() {  # fetch PACKAGE: downloads PACKAGE's .deb into the cache unless one is there
  local name="$1"
  compgen -G "$debs/${name}_*.deb" >/dev/null && return 0
  (cd "$debs" && apt-get download -q "$name" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  compgen -G "$debs/${name}_*.deb" >/dev/null || { echo "make-linux-guest: could not download $name" >&2; exit 1; }
}

kernel_of_meta() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'
}
kernel_pkg="$(kernel_of_meta)"
if [ -z "$kernel_pkg" ]; then  # no package lists yet on a fresh machine
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  kernel_pkg="$(kernel_of_meta)"
fi
[ -n "$kernel_pkg" ] || { echo "make-linux-guest: no kernel package behind linux-image-amd64" >&2; exit 1; }
for p in "$kernel_pkg" busybox-static isolinux syslinux-common; do fetch "$p"; done

work="$cache/work"
rm -rf "$work"
mkdir -p "$work/kernel" "$work/busybox" "$work/isolinux" "$work/syslinux"
dpkg-deb -x "$(ls "$debs/${kernel_pkg}"_*.deb | head -1)" "$work/kernel"
dpkg-deb -x "$(ls "$debs"/busybox-static_*.deb | head -1)" "$work/busybox"
dpkg-deb -x "$(ls "$debs"/isolinux_*.deb | head -1)" "$work/isolinux"
dpkg-deb -x "$(ls "$debs"/syslinux-common_*.deb | head -1)" "$work/syslinux"
vmlinuz="$(ls "$work"/kernel/boot/vmlinuz-* | head -1)"
moddir="$(ls -d "$work"/kernel/lib/modules/* | head -1)/kernel"

# The initramfs: busybox, the disk drivers in load order, and /init.
root="$work/root"
mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root/lib/modules"
cp "$work/busybox/bin/busybox" "$root/bin/busybox"
order=()
add_module() {  # add_module NAME: NAME after the modules it depends on
  local name="$1" file dep
  for m in "${order[@]:-}"; do [ "$m" = "$name" ] && return 0; done
  file="$(find "$moddir" \( -name "$name.ko" -o -name "$name.ko.xz" \) | head -1)"
  if [ -z "$file" ]; then
    file="$(find "$moddir" \( -name "${name//_/-}.ko" -o -name "${name//_/-}.ko.xz" \) | head -1)"
  fi
  [ -n "$file" ] || { echo "make-linux-guest: module $name missing" >&2; exit 1; }
  local plain="$root/lib/modules/$name.ko"
  case "$file" in *.xz) xz -dc "$file" >"$plain" ;; *) cp "$file" "$plain" ;; esac
  for dep in $(strings -a "$plain" | sed -n 's/^depends=//p' | tr ',' ' '); do add_module "$dep"; done
  order+=("$name")
}
for m in ata_piix sd_mod sr_mod; do add_module "$m"; done
printf '%s\n' "${order[@]}" >"$root/lib/modules/order"

cat >"$root/init" <<'EOF'
#!/bin/busybox sh
# Reports the disks on the serial port as "MIRVO <key> <value>" lines, then powers off.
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
# Disks appear once their drivers have probed them.
n=0
while [ $n -lt 50 ] && [ ! -b /dev/sda ] && [ ! -b /dev/sr0 ]; do sleep 0.2; n=$((n + 1)); done
sleep 1
say cmdline "$(cat /proc/cmdline)"
for d in sda sr0; do
  [ -b /dev/$d ] || continue
  say disk $d
  say $d-model "$(cat /sys/block/$d/device/model)"
  [ -r /sys/block/$d/device/vpd_pg80 ] &&
    say $d-serial "$(tr -c 'A-Za-z0-9' ' ' </sys/block/$d/device/vpd_pg80 | tr -s ' ')"
  say $d-sectors "$(cat /sys/block/$d/size)"
  say $d-md5 "$(md5sum </dev/$d | cut -d' ' -f1)"
done
for f in /sys/class/ata_device/*/xfer_mode; do
  [ -r "$f" ] && say xfer-mode "$(basename "$(dirname "$f")") $(cat "$f")"
done
dmesg | grep -E 'ata[0-9]\.[0-9]+: (ATA|ATAPI|[0-9]+ sectors|configured for)' | while read -r l; do
  say libata "$l"
done
# The disk's last MiB lies outside its partition: the guest writes a known line at its start.
if [ -b /dev/sda ]; then
  last=$(($(cat /sys/block/sda/size) - 2048))
  echo "written by the Linux guest" | dd of=/dev/sda bs=512 seek=$last conv=sync,fsync 2>/dev/null &&
    say wrote-sector $last
fi
sync
say done
poweroff -f
EOF
chmod +x "$root/init"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -9n) >"$work/initrd.gz"

append="console=ttyS0 console=tty0 panic=-1"
cp "$vmlinuz" "$cache/vmlinuz"
cp "$work/initrd.gz" "$cache/initrd.gz"

# The CD: isolinux in no-emulation El Torito mode.
iso="$work/iso"
mkdir -p "$iso/isolinux"
cp "$work/isolinux/usr/lib/ISOLINUX/isolinux.bin" "$iso/isolinux/"
cp "$work/syslinux/usr/lib/syslinux/modules/bios/ldlinux.c32" "$iso/isolinux/"
cp "$vmlinuz" "$iso/vmlinuz"
cp "$work/initrd.gz" "$iso/initrd.gz"
printf 'default linux\nprompt 0\nlabel linux\n  kernel /vmlinuz\n  append initrd=/initrd.gz %s\n' \
  "$append" >"$iso/isolinux/isolinux.cfg"
xorriso -as mkisofs -quiet -o "$cache/linux.iso" -b isolinux/isolinux.bin -c isolinux/boot.cat \
  -no-emul-boot -boot-load-size 4 -boot-info-table "$iso"

# The hard disk: 32 MiB, one FAT partition from sector 2048 to 1 MiB before the end.
disk="$cache/linux-disk.img"
rm -f "$disk"
truncate -s 32M "$disk"
printf 'label: dos\nstart=2048, size=61440, type=c, bootable\n' | sfdisk -q "$disk"
part="$work/part.img"
rm -f "$part"
mkfs.fat -C -n MIRVO "$part" $((61440 / 2)) >/dev/null
printf 'default linux\nprompt 0\nlabel linux\n  kernel /vmlinuz\n  append initrd=/initrd.gz %s\n' \
  "$append" >"$work/syslinux.cfg"
mcopy -i "$part" "$vmlinuz" ::vmlinuz
mcopy -i "$part" "$work/initrd.gz" ::initrd.gz
mcopy -i "$part" "$work/syslinux.cfg" ::syslinux.cfg
syslinux --install "$part"
dd if="$part" of="$disk" bs=512 seek=2048 conv=notrunc status=none
dd if="$work/syslinux/usr/lib/syslinux/mbr/mbr.bin" of="$disk" bs=440 count=1 conv=notrunc status=none
rm -rf "$work"
echo "make-linux-guest: $cache/linux.iso and $cache/linux-disk.img"
