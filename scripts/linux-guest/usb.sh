# The USB guest: Linux's OHCI, mass-storage and printer drivers find a USB CD-ROM and a USB disk
# or printer on the OHCI root ports. The guest partitions the disk (one FAT partition from sector
# 2048 to the end), formats it, writes a file and reads it back after a fresh mount; it mounts the
# CD, reads its known.txt and sends its job.bin, when there is one, to the printer. When the CD
# also holds wait-for-eject, the guest then says "cd-eject-wait" and reads the drive over and
# over until its medium goes (an eject from the run-time options). Idle guest time runs far ahead
# of host time, so the guest does not sleep there: the host ends the run when the eject never
# comes.
modules="ohci-pci usb-storage usblp sd_mod sr_mod vfat nls_cp437 nls_ascii nls_utf8 isofs"
# usb-storage.delay_use=0: the disk is used as soon as it answers.
append="usb-storage.delay_use=0"
init_body=$(cat <<'INIT'
n=0
while [ $n -lt 100 ] && { [ ! -b /dev/sr0 ] || { [ ! -b /dev/sda ] && [ ! -c /dev/usb/lp0 ]; }; }; do
  sleep 0.2
  n=$((n + 1))
done
for d in sda sr0; do
  [ -b /dev/$d ] || { say missing $d; continue; }
  say $d-model "$(cat /sys/block/$d/device/vendor) $(cat /sys/block/$d/device/model)"
  say $d-sectors "$(cat /sys/block/$d/size)"
done
say pci-devices "$(ls /sys/bus/pci/devices | tr '\n' ' ')"
dmesg | grep -E 'usb|ohci|scsi|sd [0-9]|sr [0-9]|sda|sr0|I/O' | grep -i -E 'error|fail|stall|abort|reset' |
  while read -r l; do say usb-log "$l"; done
mkdir -p /mnt /cdrom
if [ -b /dev/sda ]; then
  printf 'o\nn\np\n1\n2048\n\nt\nc\nw\n' | fdisk /dev/sda >/dev/null 2>&1
  n=0
  while [ $n -lt 25 ] && [ ! -b /dev/sda1 ]; do sleep 0.2; n=$((n + 1)); done
  [ -b /dev/sda1 ] && say sda1-sectors "$(cat /sys/block/sda/sda1/size)"
  # Over 256 KB, so that one file takes many bulk transfers.
  if mkdosfs /dev/sda1 >/tmp/mkfs.txt 2>&1 && mount -t vfat /dev/sda1 /mnt; then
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
  sync
fi
if [ -b /dev/sr0 ] && mount -t iso9660 -o ro /dev/sr0 /cdrom; then
  say cd-files "$(ls /cdrom | tr '\n' ' ')"
  say cd-md5 "$(md5sum </cdrom/known.txt | cut -d' ' -f1)"
  if [ -c /dev/usb/lp0 ] && [ -e /cdrom/job.bin ]; then
    cat /cdrom/job.bin >/dev/usb/lp0 && say printed "$(wc -c </cdrom/job.bin)"
  fi
  wait_for_eject=0
  [ -e /cdrom/wait-for-eject ] && wait_for_eject=1
  umount /cdrom
fi
if [ "${wait_for_eject:-0}" = 1 ]; then
  say cd-eject-wait
  while dd if=/dev/sr0 of=/dev/null bs=2048 count=1 iflag=direct 2>/dev/null; do :; done
  say cd-gone "$(dd if=/dev/sr0 of=/dev/null bs=2048 count=1 2>&1 | head -1)"
fi
INIT
)
