# The sound guest (32-bit kernel: the ISA sound drivers exist only there): snd-sb16 finds the Sound
# Blaster 16 at the resources given on the command line (no ISA PnP), and Debian's own `aplay`
# (alsa-utils) plays two WAV files of known tones (8-bit mono 8000 Hz, 16-bit stereo 22050 Hz)
# through the card's ALSA device; then the driver is loaded again without the card's 16-bit DMA
# channel and the two files play once more. The initramfs gets aplay with the i386 libraries it
# links against (found from their NEEDED entries), the dynamic loader and alsa-lib's alsa.conf; the
# WAV files are made here (python3), byte for byte as the sound guest's test makes them.
arch=i386
modules="snd_sb16"
append="snd_sb16.isapnp=0 snd_sb16.port=0x220 snd_sb16.mpu_port=0x330 snd_sb16.fm_port=0x388"
append="$append snd_sb16.irq=5 snd_sb16.dma8=1 snd_sb16.dma16=5"

# The tones: "RATE BITS CHANNELS FRAMES" each.
tones=("8000 8 1 4000" "22050 16 2 11025")

# An 8-bit triangle wave around 128, or a 16-bit sawtooth in the left channel and its inverse at
# half height in the right one, as a plain 44-byte-header PCM WAV file.
make_tone() {  # make_tone FILE RATE BITS CHANNELS FRAMES
  python3 - "$@" <<'PY'
import struct, sys
path, rate, bits, channels, frames = sys.argv[1], *map(int, sys.argv[2:])
data = bytearray()
for i in range(frames):
    for c in range(channels):
        if bits == 8:
            p = i % 64
            data.append(80 + (p * 3 if p < 32 else (64 - p) * 3))
        else:
            v = (i % 100 - 50) * 600 if c == 0 else (50 - i % 100) * 300
            data += struct.pack('<h', v)
header = b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' + struct.pack(
    '<IHHIIHH', 16, 1, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
with open(path, 'wb') as f:
    f.write(header + b'data' + struct.pack('<I', len(data)) + data)
PY
}

# Copies an ELF file of the unpacked packages to its own place in ROOT, then the shared libraries
# it needs, each once.
alsa_pkgs=(alsa-utils libasound2 libc6)
copy_elf() {  # copy_elf ROOT PATH (relative to the unpacked packages)
  local root="$1" rel="$2" p lib found
  [ -e "$root/$rel" ] && return 0
  found=""
  for p in "${alsa_pkgs[@]}"; do
    [ -e "$work/i386/$p/$rel" ] || continue
    mkdir -p "$(dirname "$root/$rel")"
    cp -L "$work/i386/$p/$rel" "$root/$rel"
    found=1
    break
  done
  [ -n "$found" ] || { echo "make-linux-guest: $rel not in ${alsa_pkgs[*]}" >&2; exit 1; }
  for lib in $(objdump -p "$root/$rel" | awk '$1 == "NEEDED" {print $2}'); do
    if [ "$lib" = ld-linux.so.2 ]; then copy_elf "$root" lib/ld-linux.so.2; continue; fi
    found=""
    for d in lib/i386-linux-gnu usr/lib/i386-linux-gnu; do
      for p in "${alsa_pkgs[@]}"; do
        if [ -e "$work/i386/$p/$d/$lib" ]; then found="$d/$lib"; break 2; fi
      done
    done
    [ -n "$found" ] || { echo "make-linux-guest: $lib (needed by $rel) missing" >&2; exit 1; }
    copy_elf "$root" "$found"
  done
}

add_files() {  # add_files ROOT
  local root="$1" p t
  for p in "${alsa_pkgs[@]}" libasound2-data; do unpack i386 "$p"; done
  copy_elf "$root" usr/bin/aplay
  copy_elf "$root" lib/ld-linux.so.2  # the program interpreter, which no NEEDED entry names
  mkdir -p "$root/usr/share/alsa" "$root/wav"
  cp "$work/i386/libasound2-data/usr/share/alsa/alsa.conf" "$root/usr/share/alsa/"
  for t in "${tones[@]}"; do
    set -- $t
    make_tone "$root/wav/tone-$1-$2-$3.wav" "$@"
  done
}

init_body=$(cat <<'INIT'
# The card as ALSA lists it, then each round reports the card, then plays each tone: its WAV
# file's checksum, then aplay's status. The first round has the card's 16-bit DMA channel, which
# the driver then uses for every sample size; the second loads the driver again without it, so
# that everything goes through the 8-bit channel. The plug layer of hw:0 (plughw:0) converts the
# 8-bit file where the card takes only 16-bit samples.
play_tones() {  # play_tones ROUND
  n=0
  while [ $n -lt 50 ] && [ ! -c /dev/snd/pcmC0D0p ]; do sleep 0.2; n=$((n + 1)); done
  say $1-card "$(sed -n '2s/^ *//p' /proc/asound/cards)"
  say $1-aplay-l "$(aplay -l 2>&1 | grep '^card 0:')"
  for t in 8000-8-1 22050-16-2; do
    f=/wav/tone-$t.wav
    say wav-$t "$(md5sum <$f | cut -d' ' -f1)"
    aplay -q -D plughw:0 $f 2>/dev/ttyS0
    say $1-played-$t $?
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
)
