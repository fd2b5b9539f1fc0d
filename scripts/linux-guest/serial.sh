# The serial guest: its console on COM1 becomes a terminal line. Once the kernel's 8250 driver has
# found the UART, /init switches the line to 115200 bit/s without echo, says "MIRVO ready" and
# answers every line typed on it with "MIRVO got <line>" until a line "quit"; then it reports the
# driver's byte counts for the port.
init_body=$(cat <<'INIT'
exec 3<>/dev/ttyS0
stty -F /dev/ttyS0 115200 -echo
say uart "$(dmesg | grep -o 'ttyS0 at .*' | head -1)"
say speed "$(stty -F /dev/ttyS0 speed)"
say ready
while IFS= read -r line <&3; do
  [ "$line" = quit ] && break
  say got "$line"
done
say counts "$(sed -n 's/^0: .*\(tx:[0-9]* rx:[0-9]*\).*/\1/p' /proc/tty/driver/serial)"
INIT
)
