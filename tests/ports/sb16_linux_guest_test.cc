// The sound guest from Debian's packages (profile "sound" of scripts/make-linux-guest.sh): the
// kernel's snd-sb16 driver finds the Sound Blaster 16 and Debian's `aplay` plays two WAV files of
// known tones through it (ALSA, the card's hw:0 through its plug layer), first with the card's
// 16-bit DMA channel, then, after loading the driver again without it, through the 8-bit channel
// alone. The card records what it plays into a VOC file, which must hold each file's samples at
// its rate, sample size and channels.
//
// With the 16-bit channel the driver offers only 16-bit formats, so the plug layer widens the
// 8-bit file to unsigned 16-bit on the way: each sample byte b arrives as the word b * 256.
// Without it the driver runs 16-bit samples over the 8-bit channel and the plug layer does the
// same. aplay fills its last period with silence and the driver stops the card at that period's
// interrupt, so silence follows the samples in the file up to the end of that period; the card may
// fetch a few more bytes of the ring buffer (whatever it held) before the pause reaches it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/types.h"
#include "tests/support/linux_guest.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"
#include "tests/support/xvfb.h"  // have_tool, command_output

namespace {

using test_support::command_output;
using test_support::guest_report;
using test_support::read_file;
using test_support::write_file;

// One tone as the sound profile makes it for the guest: an 8-bit triangle wave
// around 128, or a 16-bit sawtooth in the left channel and its inverse at half height in the right.
struct tone_t {
  unsigned rate, bits, channels, frames;

  std::string key() const {
    return std::to_string(rate) + "-" + std::to_string(bits) + "-" + std::to_string(channels);
  }

  std::string samples() const {
    std::string s;
    for (unsigned i = 0; i < frames; i++) {
      for (unsigned c = 0; c < channels; c++) {
        if (bits == 8) {
          int p = (int)(i % 64);
          s += (char)(80 + (p < 32 ? p * 3 : (64 - p) * 3));
        } else {
          int v = c == 0 ? ((int)(i % 100) - 50) * 600 : (50 - (int)(i % 100)) * 300;
          s += (char)(v & 0xff);
          s += (char)((v >> 8) & 0xff);
        }
      }
    }
    return s;
  }

  // The samples as the card receives them: 16-bit words (an 8-bit sample as the unsigned word
  // b * 256), and the silence aplay pads its last period with.
  std::string played() const {
    if (bits == 16) return samples();
    std::string s;
    for (char b : samples()) s += std::string(1, '\0') + b;
    return s;
  }
  std::string silence() const {
    return bits == 16 ? std::string(2, '\0') : std::string("\0\x80", 2);
  }

  std::string wav() const {
    std::string data = samples(), h = "RIFF";
    auto le = [&](u32 v, int n) {
      for (int i = 0; i < n; i++) h += (char)((v >> (8 * i)) & 0xff);
    };
    le(36 + (u32)data.size(), 4);
    h += "WAVEfmt ";
    le(16, 4);
    le(1, 2);
    le(channels, 2);
    le(rate, 4);
    le(rate * channels * bits / 8, 4);
    le(channels * bits / 8, 2);
    le(bits, 2);
    h += "data";
    le((u32)data.size(), 4);
    return h + data;
  }
};

const tone_t kTones[] = {{8000, 8, 1, 4000}, {22050, 16, 2, 11025}};

// The bytes the card may fetch past the last period while the driver's pause command is on its
// way (a few samples at these rates).
constexpr size_t kFetchedPastThePause = 8;

// The sound blocks (type 9) of a VOC file that follow each other with one format, joined; empty
// blocks (a reset ends a paused transfer with one) are left out.
struct voc_stream_t {
  u32 rate = 0;
  unsigned bits = 0, channels = 0;
  std::string samples;
};

u32 le(const std::string &s, size_t at, int n) {
  u32 v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | (u8)s[at + i];
  return v;
}

std::vector<voc_stream_t> voc_streams(const std::string &voc) {
  std::vector<voc_stream_t> streams;
  size_t at = 26;
  while (at + 4 <= voc.size() && voc[at] != 0) {
    u32 length = le(voc, at + 1, 3);
    if (at + 4 + length > voc.size()) break;
    if (voc[at] == 9 && length > 12) {
      u32 rate = le(voc, at + 4, 4);
      unsigned bits = (u8)voc[at + 8], channels = (u8)voc[at + 9];
      if (streams.empty() || streams.back().rate != rate || streams.back().bits != bits ||
          streams.back().channels != channels)
        streams.push_back({rate, bits, channels, ""});
      streams.back().samples += voc.substr(at + 16, length - 12);
    }
    at += 4 + length;
  }
  return streams;
}

TEST(Sb16LinuxGuest, SndSb16FindsTheCardAndPlayedWavFilesLandInTheVocFile) {
  std::string iso = test_support::linux_guest_file("sound.iso");
  if (iso.empty()) GTEST_SKIP() << test_support::kNoLinuxGuest;
  test_support::scratch_dir_t dir;
  write_file(dir.file("rc"), test_support::linux_guest_machine() +
                                 "ata0-slave: type=cdrom, path=" + iso +
                                 ", status=inserted\n"
                                 "boot: cdrom\n"
                                 "com1: enabled=1, mode=file, dev=serial.txt\n"
                                 "sb16: enabled=1, dmatimer=1000000, wavemode=2, wave=out.voc, "
                                 "loglevel=2, log=sb16.log\n");
  test_support::mirvo_run_t run = test_support::run_mirvo(dir.path(), "-q -f rc");
  std::string serial = read_file(dir.file("serial.txt"));
  EXPECT_NE(run.err.find("ACPI control: soft power off"), std::string::npos)
      << "the guest did not power off\n"
      << test_support::tail(run.log);
  ASSERT_NE(serial.find("MIRVO done"), std::string::npos) << test_support::tail(serial, 6000);
  EXPECT_EQ(serial.find("-failed"), std::string::npos) << test_support::tail(serial, 6000);
  for (const std::string &line : test_support::complaints(run.log))
    EXPECT_EQ(line.find("SB16"), std::string::npos) << line;
  EXPECT_EQ(test_support::lines_with(read_file(dir.file("sb16.log")), " (2) "),
            std::vector<std::string>{});

  struct round_t {
    const char *name, *card;
  } rounds[] = {{"dma16", "Sound Blaster 16 at 0x220, irq 5, dma 1&5"},
                {"dma8", "Sound Blaster 16 at 0x220, irq 5, dma 1"}};
  for (const round_t &r : rounds) {
    SCOPED_TRACE(r.name);
    std::string round = r.name;
    EXPECT_EQ(guest_report(serial, round + "-card"), r.card) << test_support::tail(serial, 6000);
    EXPECT_EQ(guest_report(serial, round + "-aplay-l"),
              "card 0: S16 [Sound Blaster 16], device 0: SB16 DSP [DSP v4.5]");
    for (const tone_t &t : kTones)
      EXPECT_EQ(guest_report(serial, round + "-played-" + t.key()), "0") << t.key();
  }
  // Each round's interrupts reached the guest: the count only grows.
  int irqs16 = std::atoi(guest_report(serial, "dma16-irq5").c_str());
  EXPECT_GT(irqs16, 0);
  EXPECT_GT(std::atoi(guest_report(serial, "dma8-irq5").c_str()), irqs16);

  std::string voc = read_file(dir.file("out.voc"));
  std::vector<voc_stream_t> streams = voc_streams(voc);
  ASSERT_EQ(streams.size(), 2 * std::size(kTones));
  for (size_t i = 0; i < streams.size(); i++) {
    const tone_t &t = kTones[i % std::size(kTones)];
    SCOPED_TRACE(t.key() + (i < std::size(kTones) ? " dma16" : " dma8"));
    write_file(dir.file("tone.wav"), t.wav());
    EXPECT_EQ(guest_report(serial, "wav-" + t.key()), test_support::host_md5(dir.file("tone.wav")))
        << "the sound profile made another tone than this test";
    const voc_stream_t &s = streams[i];
    EXPECT_EQ(s.rate, t.rate);
    EXPECT_EQ(s.bits, 16u);
    EXPECT_EQ(s.channels, t.channels);
    std::string want = t.played();
    ASSERT_GE(s.samples.size(), want.size());
    EXPECT_TRUE(s.samples.substr(0, want.size()) == want) << "the samples differ";
    // After the samples: silence to the end of the last period, then the few bytes of the ring
    // buffer (what it held before) that the card fetched before the driver's pause reached it.
    std::string rest = s.samples.substr(want.size()), pad;
    size_t silent = rest.size() > kFetchedPastThePause ? rest.size() - kFetchedPastThePause : 0;
    while (pad.size() < silent) pad += t.silence();
    EXPECT_TRUE(rest.substr(0, silent) == pad.substr(0, silent))
        << "the " << rest.size() << " bytes after the samples are not silence";
    // aplay's periods are an eighth of a second: more means the card ran on past the interrupt
    // that should have stopped it.
    EXPECT_LE(rest.size(), t.rate * t.channels * 2 / 8 + kFetchedPastThePause)
        << "the card played on";
  }

  if (!test_support::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  // sox reads the file's first format: the widened 8-bit tone, whose words it gives back as the
  // file stores them (the card marks every 16-bit block as signed).
  std::string info = command_output("sox --i '" + dir.file("out.voc") + "' 2>&1");
  EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
  EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;
  EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;
  std::string decoded = command_output("sox -t voc '" + dir.file("out.voc") +
                                       "' -t raw -e signed -b 16 - trim 0 4000s 2>/dev/null");
  EXPECT_TRUE(decoded == kTones[0].played()) << "sox decodes other samples";
}

}  // namespace
