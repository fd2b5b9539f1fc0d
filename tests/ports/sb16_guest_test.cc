// The mirvo program with guests/sb16_play.asm driving the Sound Blaster 16: the card is found,
// four DMA buffers play with their interrupts, and the played samples and MIDI notes land in the
// output files of each file mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/types.h"
#include "tests/ports/guest_run_support.h"

namespace {

const char *kGuestReport =
    "sb16 guest\n"
    "reset AA\nversion 04\nminor 05\n"
    "irq select 02\ndma select 22\n"
    "8-bit mono irqs 01\n8-bit stereo irqs 04\n"
    "16-bit mono irqs 01\n16-bit stereo irqs 04\n"
    "8-bit irqs 05\n"
    "mpu irqs 01\nmpu ack FE\n"
    "done 05\n";

// One transfer as the guest programs it.
struct transfer_t {
  unsigned rate, bits, channels;
  std::string bytes;
};

// The guest's sample buffers: byte i of the 8-bit one is i AND FFh, word i of the 16-bit one is
// i * 257 XOR 5A5Ah.
std::string bytes8(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += (char)(i & 0xff);
  return s;
}

std::string bytes16(int words) {
  std::string s;
  for (int i = 0; i < words; i++) {
    unsigned w = ((unsigned)i * 257u) ^ 0x5a5au;
    s += (char)(w & 0xff);
    s += (char)((w >> 8) & 0xff);
  }
  return s;
}

const std::vector<transfer_t> &played() {
  static const std::vector<transfer_t> t = {
      {22050, 8, 1, bytes8(1000)},
      {11025, 8, 2, bytes8(2000)},
      {44100, 16, 1, bytes16(500)},
      {8000, 16, 2, bytes16(1000)},
  };
  return t;
}

guest_run::result_t run_guest(const test_support::scratch_dir_t &dir, const std::string &sb16,
                              const std::vector<std::string> &expected_errors = {}) {
  guest_run::result_t r =
      guest_run::run(dir, "sb16_play", "sb16: enabled=1, dmatimer=1000000, " + sb16 + "\n");
  EXPECT_EQ(r.out, kGuestReport);
  EXPECT_EQ(r.status, 0);  // the guest powered off
  EXPECT_EQ(guest_run::complaints(r.log, expected_errors), std::vector<std::string>{});
  return r;
}

u32 le(const std::string &s, size_t at, int n) {
  u32 v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | (u8)s[at + i];
  return v;
}

std::string command_output(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(Sb16Guest, RawWaveFileHoldsEveryPlayedByte) {
  test_support::scratch_dir_t dir;
  run_guest(dir, "wavemode=3, wave=out.raw");
  std::string expected;
  for (const transfer_t &t : played()) expected += t.bytes;
  std::string raw = test_support::read_file(dir.file("out.raw"));
  ASSERT_EQ(raw.size(), expected.size());
  EXPECT_TRUE(raw == expected);
}

TEST(Sb16Guest, VocFileHasOneSoundBlockPerTransferAtItsRateAndChannels) {
  test_support::scratch_dir_t dir;
  run_guest(dir, "wavemode=2, wave=out.voc");
  std::string voc = test_support::read_file(dir.file("out.voc"));
  ASSERT_GE(voc.size(), 27u);
  EXPECT_EQ(voc.substr(0, 20), std::string("Creative Voice File\x1a"));
  EXPECT_EQ(voc.substr(20, 6), std::string("\x1a\x00\x14\x01\x1f\x11", 6));
  size_t at = 26;
  for (const transfer_t &t : played()) {
    SCOPED_TRACE(t.rate);
    ASSERT_LT(at + 16, voc.size());
    EXPECT_EQ((u8)voc[at], 9);
    u32 length = le(voc, at + 1, 3);
    EXPECT_EQ(length, 12 + t.bytes.size());
    EXPECT_EQ(le(voc, at + 4, 4), t.rate);
    EXPECT_EQ((u8)voc[at + 8], t.bits);
    EXPECT_EQ((u8)voc[at + 9], t.channels);
    EXPECT_EQ(le(voc, at + 10, 2), t.bits == 16 ? 4u : 0u);
    EXPECT_TRUE(voc.substr(at + 16, t.bytes.size()) == t.bytes);
    at += 4 + length;
  }
  EXPECT_EQ(at + 1, voc.size());
  EXPECT_EQ(voc.back(), '\0');

  if (!guest_run::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  std::string info = command_output("sox --i '" + dir.file("out.voc") + "' 2>&1");
  EXPECT_NE(info.find("Sample Rate    : 22050"), std::string::npos) << info;
  EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
  // sox decodes the first block's samples as the card stored them (it stops where the format
  // changes).
  std::string decoded = command_output("sox -t voc '" + dir.file("out.voc") +
                                       "' -t raw -e unsigned -b 8 - trim 0 1000s 2>/dev/null");
  EXPECT_TRUE(decoded == played()[0].bytes);
}

// The events of a format-0 Standard MIDI File: (delta, status, data bytes).
struct midi_event_t {
  u32 delta;
  std::string bytes;
};

std::vector<midi_event_t> parse_smf(const std::string &f) {
  std::vector<midi_event_t> events;
  size_t at = 22, end = f.size();
  auto vlq = [&]() {
    u32 v = 0;
    while (at < end) {
      u8 b = (u8)f[at++];
      v = (v << 7) | (b & 0x7f);
      if (!(b & 0x80)) break;
    }
    return v;
  };
  while (at < end) {
    u32 delta = vlq();
    u8 status = (u8)f[at];
    size_t len = 0;
    if (status == 0xff) {
      len = 3 + (u8)f[at + 2];
    } else if ((status >> 4) == 0xc || (status >> 4) == 0xd) {
      len = 2;
    } else {
      len = 3;
    }
    events.push_back({delta, f.substr(at, len)});
    at += len;
  }
  return events;
}

TEST(Sb16Guest, MidiFileHoldsTheUartAndFmNotesWithTheirTiming) {
  test_support::scratch_dir_t dir;
  run_guest(dir, "midimode=2, midi=out.mid");
  std::string f = test_support::read_file(dir.file("out.mid"));
  ASSERT_GE(f.size(), 37u);
  EXPECT_EQ(f.substr(0, 14), std::string("MThd\0\0\0\x06\0\0\0\x01\x01\x80", 14));
  EXPECT_EQ(f.substr(14, 4), "MTrk");
  EXPECT_EQ((u32)((u8)f[18] << 24 | (u8)f[19] << 16 | (u8)f[20] << 8 | (u8)f[21]), f.size() - 22);
  std::vector<midi_event_t> ev = parse_smf(f);
  ASSERT_EQ(ev.size(), 7u);
  EXPECT_EQ(ev[0].bytes, std::string("\xff\x51\x03\x07\xa1\x20", 6));
  EXPECT_EQ(ev[1].bytes, std::string("\xff\x58\x04\x04\x02\x18\x08", 7));
  // The guest waits 10, 5 and 10 periods of the FM timer (256 x 80 us each) between the notes:
  // 157, 79 and 157 ticks of 1302 us, give or take one.
  struct {
    u32 delta;
    std::string bytes;
  } expected[] = {{0, std::string("\x90\x3c\x64", 3)},
                  {157, std::string("\x80\x3c\x00", 3)},
                  {79, std::string("\x90\x45\x7f", 3)},
                  {157, std::string("\x80\x45\x00", 3)}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(ev[2 + i].bytes, expected[i].bytes) << i;
    EXPECT_NEAR((double)ev[2 + i].delta, (double)expected[i].delta, 1.0) << i;
  }
  EXPECT_EQ(ev[6].bytes, std::string("\xff\x2f\x00", 3));

  // Debian's python3-mido belongs to the system's interpreter.
  if (std::system("/usr/bin/python3 -c 'import mido' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-mido is not installed";
  std::string out = command_output(
      "/usr/bin/python3 -c \"import mido,sys\n"
      "m = mido.MidiFile(sys.argv[1])\n"
      "print(m.ticks_per_beat)\n"
      "for e in m.tracks[0]:\n"
      "  if e.type in ('note_on', 'note_off'): print(e.type, e.channel, e.note, e.velocity, "
      "e.time)\n\" '" +
      dir.file("out.mid") + "'");
  std::string want = "384\nnote_on 0 60 100 0\nnote_off 0 60 0 " + std::to_string(ev[3].delta) +
                     "\nnote_on 0 69 127 " + std::to_string(ev[4].delta) + "\nnote_off 0 69 0 " +
                     std::to_string(ev[5].delta) + "\n";
  EXPECT_EQ(out, want);
}

TEST(Sb16Guest, RawMidiFileHoldsTheMessageBytesOnly) {
  test_support::scratch_dir_t dir;
  run_guest(dir, "midimode=3, midi=out.mid");
  EXPECT_EQ(test_support::read_file(dir.file("out.mid")),
            std::string("\x90\x3c\x64\x80\x3c\x00\x90\x45\x7f\x80\x45\x00", 12));
}

// Through the host output module: where the machine has no sound device the wave device fails
// to open in every format (each packet tries again) and MIDI output switches itself off; the guest
// runs the same either way.
TEST(Sb16Guest, HostOutputModuleFallsBackWhereTheDeviceCannotOpen) {
  test_support::scratch_dir_t dir;
  run_guest(dir, "wavemode=1, midimode=1, loglevel=2, log=sb16.log",
            {"Couldn't open wave device (error"});
  std::string card_log = test_support::read_file(dir.file("sb16.log"));
  EXPECT_NE(card_log.find("SB16 emulation initialised, IRQ 5, IO 220/330/388, DMA 1/0"),
            std::string::npos);
  EXPECT_NE(card_log.find("Resources set to I5 D1 H5"), std::string::npos);
}

}  // namespace
