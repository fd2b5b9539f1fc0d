# The disk-throughput guest of bench/disk_throughput.sh: the first disk (an ATA disk on ata_piix,
# or a USB disk on ohci-hcd with usb-storage) is read whole with dd from a cold page cache and, on
# ATA, written whole with dd and conv=fsync. "MIRVO <phase>-start" and "MIRVO <phase>-end" frame
# each transfer, so that the host can time it by the moment the lines arrive.
modules="ata_piix sd_mod ohci-pci usb-storage"
# usb-storage.delay_use=0: the disk is used as soon as it answers.
append="usb-storage.delay_use=0"
init_body=$(cat <<'INIT'
n=0
while [ $n -lt 100 ] && [ ! -b /dev/sda ]; do sleep 0.2; n=$((n + 1)); done
if [ -b /dev/sda ]; then
  bus=ata
  case "$(readlink -f /sys/block/sda)" in */usb*) bus=usb ;; esac
  say bus $bus
  say sda-sectors "$(cat /sys/block/sda/size)"
  mib=$(($(cat /sys/block/sda/size) / 2048))
  sync
  echo 3 >/proc/sys/vm/drop_caches
  say read-start
  dd if=/dev/sda of=/dev/null bs=1M count=$mib 2>/dev/null
  say read-end
  if [ $bus = ata ]; then
    say write-start
    dd if=/dev/zero of=/dev/sda bs=1M count=$mib conv=fsync 2>/dev/null
    say write-end
  fi
else
  say missing sda
fi
INIT
)
