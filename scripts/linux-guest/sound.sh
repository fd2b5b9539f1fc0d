# The sound guest (32-bit kernel: the ISA sound drivers exist only there): snd-sb16 finds the Sound
# Blaster 16 at the resources given on the command line (no ISA PnP), and a small player of our own
# writes two WAV files of known tones (8-bit mono 8000 Hz, 16-bit stereo 22050 Hz) to the OSS
# device /dev/dsp; then the driver is loaded again without the card's 16-bit DMA channel and the
# two files play once more. Busybox has no player, so the player (guests/linux/wavtool.c) is built
# here: a static program without a C library (raw system calls, gcc -m32 -nostdlib), which the
# guest's /init unpacks.
arch=i386
modules="snd_sb16 snd_pcm_oss"
append="snd_sb16.isapnp=0 snd_sb16.port=0x220 snd_sb16.mpu_port=0x330 snd_sb16.fm_port=0x388"
append="$append snd_sb16.irq=5 snd_sb16.dma8=1 snd_sb16.dma16=5"

wavtool_dir="$(mktemp -d)"
gcc -m32 -Os -s -static -nostdlib -ffreestanding -fno-builtin -fno-pie -no-pie -fno-stack-protector \
  -Wall -Wextra -o "$wavtool_dir/wavtool" "$repo/guests/linux/wavtool.c"
wavtool_b64="$(gzip -9n <"$wavtool_dir/wavtool" | base64 -w 76)"
rm -rf "$wavtool_dir"

init_body=$(cat <<INIT
base64 -d <<'B64' | gunzip >/bin/wavtool
$wavtool_b64
B64
chmod +x /bin/wavtool
INIT
)
init_body="$init_body
$(cat <<'INIT'
# Each round reports the card, then plays each tone: its WAV file's checksum, then the player's
# status. The first round has the card's 16-bit DMA channel, which the driver then uses for every
# sample size; the second loads the driver again without it, so that everything goes through the
# 8-bit channel.
play_tones() {  # play_tones ROUND
  n=0
  while [ $n -lt 50 ] && [ ! -c /dev/dsp ]; do sleep 0.2; n=$((n + 1)); done
  say $1-card "$(sed -n '2s/^ *//p' /proc/asound/cards)"
  for t in "8000 8 1 4000" "22050 16 2 11025"; do
    set -- $1 $t
    f=/tmp/tone-$2-$3-$4.wav
    [ -f $f ] || wavtool tone $f $2 $3 $4 $5
    say wav-$2-$3-$4 "$(md5sum <$f | cut -d' ' -f1)"
    wavtool play $f 2>/dev/ttyS0
    say $1-played-$2-$3-$4 $?
  done
  say $1-irq5 "$(sed -n 's/^ *5: *\([0-9]*\).*/\1/p' /proc/interrupts)"
}
play_tones dma16
opts=""
for w in $(cat /proc/cmdline); do
  case "$w" in snd_sb16.dma16=*) ;; snd_sb16.*=*) opts="$opts ${w#snd_sb16.}" ;; esac
done
rmmod snd_sb16 || say rmmod-failed snd_sb16
insmod /lib/modules/snd_sb16.ko $opts dma16=-1 || say insmod-failed snd_sb16
play_tones dma8
INIT
)"
