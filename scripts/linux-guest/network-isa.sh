# The network guest on the ISA card: the same /init as the network guest, with the 32-bit kernel,
# whose ne driver probes the card at the port and line given to it.
# shellcheck source=/dev/null
. "$profiles_dir/network.sh"
arch=i386
modules="ne"
append="ne.io=0x300 ne.irq=3"
