# The disk guest: the ATA drivers read the hard disk or the CD whole and report what they saw; the
# guest writes a known line at the start of the disk's last MiB, which lies outside its partition.
modules="ata_piix sd_mod sr_mod"
disk_image=1
init_body=$(cat <<'INIT'
# Disks appear once their drivers have probed them.
n=0
while [ $n -lt 50 ] && [ ! -b /dev/sda ] && [ ! -b /dev/sr0 ]; do sleep 0.2; n=$((n + 1)); done
sleep 1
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
if [ -b /dev/sda ]; then
  last=$(($(cat /sys/block/sda/size) - 2048))
  echo "written by the Linux guest" | dd of=/dev/sda bs=512 seek=$last conv=sync,fsync 2>/dev/null &&
    say wrote-sector $last
fi
INIT
)
