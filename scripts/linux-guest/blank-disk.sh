# The blank-disk guest: booted from its CD, it makes a new ATA hard disk usable as a user would.
# Only a disk whose first sector is all zeros is touched: the guest partitions it (one FAT
# partition from sector 2048 to the end), formats it, writes a file and reads it back after a
# fresh mount. A disk that holds anything is only reported.
modules="ata_piix sd_mod vfat nls_cp437 nls_ascii nls_utf8"
init_body=$(cat <<'INIT'
n=0
while [ $n -lt 50 ] && [ ! -b /dev/sda ]; do sleep 0.2; n=$((n + 1)); done
if [ -b /dev/sda ]; then
  say sda-model "$(cat /sys/block/sda/device/model)"
  say sda-sectors "$(cat /sys/block/sda/size)"
  # od folds repeated lines into "*": a blank sector leaves nothing but zeros, spaces and stars.
  if [ -z "$(od -An -tx1 -N512 /dev/sda | tr -d ' \n0*')" ]; then
    say sda-blank yes
    printf 'o\nn\np\n1\n2048\n\nt\nc\nw\n' | fdisk /dev/sda >/dev/null 2>&1
    n=0
    while [ $n -lt 25 ] && [ ! -b /dev/sda1 ]; do sleep 0.2; n=$((n + 1)); done
    [ -b /dev/sda1 ] && say sda1-sectors "$(cat /sys/block/sda/sda1/size)"
    mkdir -p /mnt
    # A label of all 11 characters: busybox pads a shorter one with zero bytes, which fsck.fat
    # rejects.
    if mkdosfs -n MIRVO-GUEST /dev/sda1 >/tmp/mkfs.txt 2>&1 && mount -t vfat /dev/sda1 /mnt; then
      seq 1 60000 >/mnt/numbers.txt
      say file-md5 "$(md5sum </mnt/numbers.txt | cut -d' ' -f1)"
      umount /mnt
      sync
      # A fresh mount reads the file from the disk, not from the page cache.
      echo 3 >/proc/sys/vm/drop_caches
      mount -t vfat -o ro /dev/sda1 /mnt &&
        say readback-md5 "$(md5sum </mnt/numbers.txt | cut -d' ' -f1)" && umount /mnt
    else
      say mkfs-failed "$(tr '\n' ' ' </tmp/mkfs.txt)"
    fi
  else
    say sda-blank no
  fi
else
  say missing sda
fi
INIT
)
