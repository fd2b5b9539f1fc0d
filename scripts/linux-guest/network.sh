# The network guest: the ne2k-pci driver finds the card, udhcpc gets an address and a boot file
# name from the virtual DHCP server, the guest pings the gateway and gets and puts files on its TFTP
# server (hello.bin, and big.bin where the test wants a long transfer, are put in the TFTP root by
# the test; upload.txt is new; hello.bin and ../x must be refused).
modules="ne2k-pci"
init_body=$(cat <<'INIT'
n=0
while [ $n -lt 50 ] && [ ! -e /sys/class/net/eth0 ]; do sleep 0.2; n=$((n + 1)); done
say mac "$(cat /sys/class/net/eth0/address)"
dmesg | grep -iE 'ne2k-pci|eth0' | while read -r l; do say kernel "$l"; done
ip link set lo up
ip link set eth0 up
# udhcpc leaves the address to its script; the script reports what the server offered.
cat >/tmp/dhcp.sh <<'EOF'
#!/bin/sh
case "$1" in
bound|renew)
  ip addr add "$ip/${mask:-24}" dev "$interface"
  echo "MIRVO dhcp-ip $ip" >/dev/ttyS0
  echo "MIRVO dhcp-boot-file ${boot_file:-$bootfile}" >/dev/ttyS0
  ;;
esac
EOF
chmod +x /tmp/dhcp.sh
udhcpc -i eth0 -n -q -f -t 5 -T 2 -s /tmp/dhcp.sh >/tmp/udhcpc.txt 2>&1 || say dhcp-failed "$(tail -1 /tmp/udhcpc.txt)"
say ping "$(ping -c 3 -W 2 192.168.10.1 2>&1 | grep 'packets transmitted')"
tftp_say() {  # tftp_say KEY ARGS...: runs tftp and reports its status and message
  key=$1; shift
  msg=$(tftp "$@" 192.168.10.1 2>&1); rc=$?
  say "$key-rc" "$rc"
  [ -n "$msg" ] && say "$key-msg" "$msg"
}
cd /tmp
tftp_say get -g -r hello.bin -l /tmp/hello.bin
say get-md5 "$(md5sum </tmp/hello.bin | cut -d' ' -f1)"
# big.bin, where the test provides one, has more blocks than a 16-bit block number counts.
tftp_say get-big -g -r big.bin -l /tmp/big.bin
[ -e /tmp/big.bin ] && say get-big-md5 "$(md5sum </tmp/big.bin | cut -d' ' -f1)" && rm /tmp/big.bin
seq 1 20000 >/tmp/upload.txt
say put-md5 "$(md5sum </tmp/upload.txt | cut -d' ' -f1)"
tftp_say put -p -l /tmp/upload.txt -r upload.txt
tftp_say put-exists -p -l /tmp/upload.txt -r hello.bin
tftp_say get-parent -g -r ../x -l /tmp/x
INIT
)
