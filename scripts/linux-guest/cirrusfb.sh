# The Cirrus guest: Linux's cirrusfb driver (the Debian kernel's module) takes the Cirrus card,
# sets its mode and becomes the console's frame buffer. The guest reports the driver's frame
# buffer, then paints its picture: the top half in colour 1 of the console palette (blue), the
# bottom half in colour 4 (red), says "MIRVO picture" and keeps it on the screen until the run is
# ended from outside.
modules="cirrusfb"
# Kernel messages stay off the screen so that they do not draw over the picture.
append="loglevel=3"
init_body=$(cat <<'INIT'
say fb-driver "$(dmesg | grep -i -m1 cirrusfb)"
if [ -c /dev/fb0 ]; then
  say fb-name "$(cat /sys/class/graphics/fb0/name)"
  say fb-mode "$(cat /sys/class/graphics/fb0/virtual_size) $(cat /sys/class/graphics/fb0/bits_per_pixel)"
  stride=$(cat /sys/class/graphics/fb0/stride)
  height=$(cut -d, -f2 /sys/class/graphics/fb0/virtual_size)
  echo 0 >/sys/class/graphics/fbcon/cursor_blink
  printf '\033[?25l\033[2J' >/dev/tty0
  {
    dd if=/dev/zero bs="$stride" count=$((height / 2)) 2>/dev/null | tr '\000' '\001'
    dd if=/dev/zero bs="$stride" count=$((height - height / 2)) 2>/dev/null | tr '\000' '\004'
  } >/dev/fb0
  say picture
  while :; do sleep 1; done
fi
INIT
)
