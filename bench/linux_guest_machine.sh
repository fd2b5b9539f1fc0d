# Sourced by the Linux-guest benchmarks. linux_guest_machine prints the lines the Linux-guest
# tests' machine shares whatever it boots: SeaBIOS (from $seabios) without a display, the debug
# port, a clock that follows the instructions run from a fixed start, one processor at 50 million
# instructions a second, the first ATA channel and the serial console into serial.txt. The caller
# adds its disks and its boot line.
linux_guest_machine() {
  cat <<EOF_MACHINE
megs: 256
romimage: file=$seabios/bios.bin
vgaromimage: file=$seabios/vgabios-stdvga.bin
display_library: nogui
port_e9_hack: enabled=1
panic: action=report
log: mirvo.log
clock: sync=none, time0=1798300000
cpu: count=1, ips=50000000
ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14
com1: enabled=1, mode=file, dev=serial.txt
EOF_MACHINE
}
