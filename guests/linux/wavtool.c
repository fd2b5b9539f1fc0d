/* wavtool: "wavtool tone FILE RATE BITS CHANNELS FRAMES" writes a WAV file of a known tone;
   "wavtool play FILE" plays a WAV file through the OSS device /dev/dsp. Static, no libc. */
typedef unsigned int u32;

/* Makes an i386 Linux system call: number in eax, arguments in ebx, ecx and edx. Failure comes
   back as a negative result, as there is no errno. Pointers pass as int, so the code must be built
   for 32 bits. */
static int sys3(int nr, int a, int b, int c) {
  int r;
  /* The memory clobber is needed because the kernel reads and writes buffers the compiler sees
     only as integers. */
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(nr), "b"(a), "c"(b), "d"(c) : "memory");
  return r;
}
#define SYS_exit 1
#define SYS_read 3
#define SYS_write 4
#define SYS_open 5
#define SYS_close 6
#define SYS_ioctl 54

static unsigned char buf[65536];

static int same(const void *a, const char *b, int n) {
  const unsigned char *p = a;
  while (n-- > 0)
    if (*p++ != (unsigned char)*b++) return 0;
  return 1;
}
static void copy(unsigned char *to, const char *from, int n) {
  while (n-- > 0) *to++ = (unsigned char)*from++;
}
/* Stops at the first non-digit: "12x" gives 12, and "" or "-5" gives 0. */
static int num(const char *s) {
  int v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
  return v;
}
static void put32(unsigned char *p, u32 v) {
  p[0] = v; p[1] = v >> 8; p[2] = v >> 16; p[3] = v >> 24;
}
/* The cast keeps a top byte of 128 or more from shifting into an int's sign bit. */
static u32 get32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }
/* A write may take fewer bytes than asked, so the rest is offered again; a result of 0 counts as
   failure, or the loop could spin forever. */
static int full_write(int fd, const unsigned char *p, int n) {
  while (n > 0) {
    int w = sys3(SYS_write, fd, (int)p, n);
    if (w <= 0) return -1;
    p += w; n -= w;
  }
  return 0;
}
static int fail(const char *m) {
  int n = 0;
  while (m[n]) n++;
  sys3(SYS_write, 2, (int)m, n);
  return 1;
}

/* The tone: an 8-bit triangle wave around 128; a 16-bit sawtooth in the left channel and
   the inverse at half height in the right one. */
static int tone(const char *file, int rate, int bits, int channels, int frames) {
  /* 1000 frames of 16-bit stereo make 4000 bytes. `n` starts behind the 44-byte header, so header
     and first samples leave in one write. */
  int bytes = frames * channels * bits / 8, i, n = 44;
  int fd = sys3(SYS_open, (int)file, 01 | 0100 | 01000, 0644);
  if (fd < 0) return fail("wavtool: cannot create the file\n");
  copy(buf, "RIFF....WAVEfmt ", 16);
  /* The RIFF size leaves out the first 8 bytes: 4036 for a 4044-byte file. */
  put32(buf + 4, 36 + bytes);
  put32(buf + 16, 16);
  put32(buf + 20, 1 | channels << 16);
  put32(buf + 24, rate);
  put32(buf + 28, rate * channels * bits / 8);
  /* Two 16-bit fields in one store: 16-bit stereo gives 4 | 16 << 16, or 0x00100004. */
  put32(buf + 32, (channels * bits / 8) | bits << 16);
  copy(buf + 36, "data", 4);
  put32(buf + 40, bytes);
  for (i = 0; i < frames; i++) {
    int c;
    for (c = 0; c < channels; c++) {
      if (bits == 8) {
        int p = i % 64;
        /* Climbs from 80 at p = 0 to 176 at p = 32, then falls to 83 at p = 63. */
        buf[n++] = (unsigned char)(80 + (p < 32 ? p * 3 : (64 - p) * 3));
      } else {
        int v = c == 0 ? (i % 100 - 50) * 600 : (50 - i % 100) * 300;
        buf[n++] = (unsigned char)v;
        buf[n++] = (unsigned char)(v >> 8);
      }
      /* Flushes once fewer than 4 bytes remain; a sample adds at most 2, so `buf` cannot overrun. */
      if (n > (int)sizeof(buf) - 4) {
        if (full_write(fd, buf, n)) return fail("wavtool: write failed\n");
        n = 0;
      }
    }
  }
  if (full_write(fd, buf, n)) return fail("wavtool: write failed\n");
  sys3(SYS_close, fd, 0, 0);
  return 0;
}

#define SNDCTL_DSP_SYNC 0x5001
#define SNDCTL_DSP_SPEED 0xc0045002
#define SNDCTL_DSP_SETFMT 0xc0045005
#define SNDCTL_DSP_CHANNELS 0xc0045006

static int play(const char *file) {
  int fd = sys3(SYS_open, (int)file, 0, 0), dsp, n, v;
  if (fd < 0) return fail("wavtool: cannot open the file\n");
  /* Demanding "data" at offset 36 admits only files whose samples start at byte 44, where the next
     read continues. */
  if (sys3(SYS_read, fd, (int)buf, 44) != 44 || !same(buf, "RIFF", 4) ||
      !same(buf + 8, "WAVEfmt ", 8) || !same(buf + 36, "data", 4))
    return fail("wavtool: not a plain PCM WAV file\n");
  int channels = buf[22], rate = (int)get32(buf + 24), bits = buf[34];
  dsp = sys3(SYS_open, (int)"/dev/dsp", 1, 0);
  if (dsp < 0) return fail("wavtool: cannot open /dev/dsp\n");
  v = bits == 8 ? 8 : 0x10;
  /* The driver writes back the setting it chose, so success alone is not enough and `v` is
     compared. */
  if (sys3(SYS_ioctl, dsp, SNDCTL_DSP_SETFMT, (int)&v) < 0 || v != (bits == 8 ? 8 : 0x10))
    return fail("wavtool: format refused\n");
  v = channels;
  if (sys3(SYS_ioctl, dsp, SNDCTL_DSP_CHANNELS, (int)&v) < 0 || v != channels)
    return fail("wavtool: channels refused\n");
  v = rate;
  if (sys3(SYS_ioctl, dsp, SNDCTL_DSP_SPEED, (int)&v) < 0 || v != rate)
    return fail("wavtool: rate refused\n");
  while ((n = sys3(SYS_read, fd, (int)buf, sizeof(buf))) > 0)
    if (full_write(dsp, buf, n)) return fail("wavtool: write to /dev/dsp failed\n");
  /* Waits until the queued samples have been played. */
  if (sys3(SYS_ioctl, dsp, SNDCTL_DSP_SYNC, 0) < 0) return fail("wavtool: sync failed\n");
  sys3(SYS_close, dsp, 0, 0);
  return 0;
}

static int run(int argc, char **argv) {
  /* Length 5 includes the terminating zero, so "tones" does not match. */
  if (argc == 7 && same(argv[1], "tone", 5))
    return tone(argv[2], num(argv[3]), num(argv[4]), num(argv[5]), num(argv[6]));
  if (argc == 3 && same(argv[1], "play", 5)) return play(argv[2]);
  return fail("usage: wavtool tone FILE RATE BITS CHANNELS FRAMES | wavtool play FILE\n");
}

/* `sp` points at argc, with argv right behind it. Only the assembly calls this, hence `used`; it
   must exit, since `_start` has nowhere to return to. */
__attribute__((used)) static void start_c(int *sp) {
  sys3(SYS_exit, run(sp[0], (char **)(sp + 1)), 0, 0);
}
__asm__(".globl _start\n_start:\n  push %esp\n  call start_c\n");
