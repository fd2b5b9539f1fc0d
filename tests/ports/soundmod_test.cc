// The sound output modules: the factory, the dummy module, and the host module's ring of wave
// buffers, format fall-backs and MIDI messages over a recording host (and over the real host
// output where the machine has a sound device).
#include "ports/soundmod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/osdep_sound.h"
#include "ports/soundwin.h"
#include "tests/support/machine_fixture.h"

namespace {

// A host that plays nothing until told to: it records the formats it was asked to open, refuses
// those listed, and reports as played only what the test says.
class recording_host_c : public qx_host_sound_c {
 public:
  struct shared_t {
    std::vector<std::string> opens;    // "rate/channels/bits" of every open attempt
    std::vector<std::string> refused;  // formats that fail to open
    std::vector<std::string> midi;     // each MIDI write, in hex
    std::string pcm;                   // every byte queued
    u64 played = 0;
    bool midi_busy = false;
    bool is_open = false;
  };
  explicit recording_host_c(shared_t *s) : s(s) {}

  int pcm_open(unsigned rate, unsigned channels, unsigned bits, std::string *error) override {
    std::string f =
        std::to_string(rate) + "/" + std::to_string(channels) + "/" + std::to_string(bits);
    s->opens.push_back(f);
    for (const std::string &r : s->refused)
      if (r == f) {
        *error = "refused";
        return 32;
      }
    s->is_open = true;
    return 0;
  }
  bool pcm_is_open() const override { return s->is_open; }
  bool pcm_write(const u8 *data, size_t length, std::string *) override {
    s->pcm.append(reinterpret_cast<const char *>(data), length);
    return true;
  }
  u64 pcm_bytes_queued() const override { return s->pcm.size(); }
  u64 pcm_bytes_played() override { return s->played; }
  void pcm_reset() override { s->played = s->pcm.size(); }
  void pcm_close() override {
    s->played = s->pcm.size();
    s->is_open = false;
  }
  bool midi_open(std::string *) override { return true; }
  bool midi_write(const u8 *data, size_t length) override {
    std::string hex;
    for (size_t i = 0; i < length; i++) {
      char b[4];
      snprintf(b, sizeof(b), "%02X", data[i]);
      hex += b;
    }
    s->midi.push_back(hex);
    return true;
  }
  bool midi_busy() override { return s->midi_busy; }
  void midi_reset() override {}
  bool midi_close() override { return true; }

 private:
  shared_t *s;
};

class SoundModTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::ensure_root();
    test_support::report_panics();
    owner.put("SNDT");
  }
  std::unique_ptr<qx_sound_windows_c> module() {
    return std::make_unique<qx_sound_windows_c>(&owner, new recording_host_c(&host));
  }
  logfunctions owner;
  recording_host_c::shared_t host;
};

TEST_F(SoundModTest, FactoryMakesTheNamedModulesAndRefusesOtherNames) {
  qx_soundmod_ctl_c ctl;
  void *mod = reinterpret_cast<void *>(1);
  ctl.init_module("dummy", &mod, &owner);
  ASSERT_NE(mod, nullptr);
  std::unique_ptr<qx_sound_output_c> dummy(static_cast<qx_sound_output_c *>(mod));
  u8 data[4] = {1, 2, 3, 4};
  // The dummy module accepts everything and is always ready.
  EXPECT_EQ(dummy->waveready() | dummy->midiready() | dummy->openwaveoutput("x") |
                dummy->startwaveplayback(22050, 8, 0, 0) | dummy->sendwavepacket(4, data) |
                dummy->stopwaveplayback() | dummy->closewaveoutput() | dummy->openmidioutput("x") |
                dummy->sendmidicommand(0, 0x90, 2, data) | dummy->closemidioutput(),
            0);
  for (const char *bad : {"Default", "default ", ""}) {
    mod = reinterpret_cast<void *>(1);
    EXPECT_EQ(ctl.init_module(bad, &mod, &owner), 0);
    EXPECT_EQ(mod, nullptr) << "'" << bad << "'";
  }
}

TEST_F(SoundModTest, RingStallsAtSixtyTwoBuffersAndRefusesTheSixtyThird) {
  auto m = module();
  m->openwaveoutput("");
  m->startwaveplayback(22050, 8, 0, 0);
  std::vector<u8> packet(100, 0x80);
  for (int i = 1; i <= 61; i++) ASSERT_EQ(m->sendwavepacket(100, packet.data()), 0) << i;
  EXPECT_EQ(m->waveready(), 0);
  EXPECT_EQ(m->sendwavepacket(100, packet.data()), 0);  // the 62nd: stall
  EXPECT_EQ(m->waveready(), 1);
  EXPECT_EQ(m->iswaveready, 0);
  EXPECT_EQ(m->sendwavepacket(100, packet.data()), 1);  // the 63rd: dropped
  EXPECT_EQ(host.pcm.size(), 62u * 100u);
  // Once the device has played some buffers, they are reclaimed and the ring is ready again.
  host.played = 300;
  EXPECT_EQ(m->waveready(), 0);
  EXPECT_EQ(m->tailfull, 3);
  EXPECT_EQ(m->sendwavepacket(100, packet.data()), 0);
  EXPECT_EQ(host.pcm.size(), 63u * 100u);
}

TEST_F(SoundModTest, FormatChangeReopensTheDeviceAtTheNextPacket) {
  auto m = module();
  m->openwaveoutput("");
  u8 b[2] = {0, 0};
  m->startwaveplayback(22050, 8, 0, 0);
  EXPECT_EQ(m->needreopen, 1);
  m->sendwavepacket(2, b);
  EXPECT_EQ(m->needreopen, 0);
  m->startwaveplayback(22050, 8, 0, 0);
  EXPECT_EQ(m->needreopen, 0);
  m->startwaveplayback(44100, 16, 1, 1);
  EXPECT_EQ(m->needreopen, 1);
  m->sendwavepacket(2, b);
  EXPECT_EQ(host.opens, (std::vector<std::string>{"22050/1/8", "44100/2/16"}));
}

TEST_F(SoundModTest, RefusedFormatsFallBackToAStandardRateThenElevenKilohertzMono) {
  struct {
    int rate, bits, stereo;
    std::vector<std::string> refused;
    std::vector<std::string> opens;
    int result;
  } cases[] = {
      {12000, 8, 0, {"12000/1/8"}, {"12000/1/8", "11025/1/8"}, 0},
      {22050, 16, 1, {"22050/2/16"}, {"22050/2/16", "22050/2/16", "11025/1/8"}, 0},
      {40000,
       16,
       0,
       {"40000/1/16", "44100/1/16", "11025/1/8"},
       {"40000/1/16", "44100/1/16", "11025/1/8"},
       1},
  };
  for (auto &c : cases) {
    host = recording_host_c::shared_t();
    host.refused = c.refused;
    auto m = module();
    m->openwaveoutput("");
    m->startwaveplayback(c.rate, c.bits, c.stereo, 0);
    u8 b[4] = {1, 2, 3, 4};
    EXPECT_EQ(m->sendwavepacket(4, b), 0);
    EXPECT_EQ(host.opens, c.opens) << c.rate;
    // A device that opened gets the packet; one that did not keeps it queued for the next try.
    EXPECT_EQ(host.pcm.size(), c.result == 0 ? 4u : 0u) << c.rate;
  }
}

TEST_F(SoundModTest, MidiShortMessagesAndSystemExclusive) {
  auto m = module();
  u8 note[2] = {0x3c, 0x64}, prog[1] = {0x05}, sysex[5] = {0x7e, 0x7f, 0x09, 0x01, 0xf7};
  EXPECT_EQ(m->sendmidicommand(0, 0x90, 2, note), 1);  // not open yet
  ASSERT_EQ(m->openmidioutput(""), 0);
  EXPECT_EQ(m->sendmidicommand(0, 0x90, 2, note), 0);
  EXPECT_EQ(m->sendmidicommand(0, 0xc0, 1, prog), 0);
  host.midi_busy = true;
  EXPECT_EQ(m->sendmidicommand(0, 0xf0, 5, sysex), 0);
  EXPECT_EQ(host.midi, (std::vector<std::string>{"903C64", "C005", "F07E7F0901F7"}));
  EXPECT_EQ(m->midiready(), 1);
  host.midi_busy = false;
  EXPECT_EQ(m->midiready(), 0);
  EXPECT_EQ(m->closemidioutput(), 0);
  EXPECT_EQ(m->closemidioutput(), 1);
}

// The real host output: a second of 440 Hz where the machine has a sound device.
TEST_F(SoundModTest, HostOutputPlaysATone) {
  std::unique_ptr<qx_host_sound_c> probe(qx_new_host_sound());
  std::string error;
  if (probe->pcm_open(22050, 1, 8, &error) != 0) GTEST_SKIP() << "no host sound output: " << error;
  probe->pcm_close();
  probe.reset();
  qx_sound_windows_c m(&owner);
  m.openwaveoutput("");
  m.startwaveplayback(22050, 8, 0, 0);
  std::vector<u8> tone(2205);
  for (int block = 0; block < 10; block++) {
    for (size_t i = 0; i < tone.size(); i++)
      tone[i] = (u8)(128 + 60 * std::sin(2 * M_PI * 440 * (double)(block * 2205 + i) / 22050));
    EXPECT_EQ(m.sendwavepacket((int)tone.size(), tone.data()), 0);
  }
  EXPECT_EQ(m.closewaveoutput(), 0);
}

// ALSA's "null" device takes samples without sound hardware: the host layer's open, non-blocking
// writes and played-frame count run for real.
TEST_F(SoundModTest, AlsaNullDeviceCountsEveryQueuedByteAsPlayed) {
  std::unique_ptr<qx_host_sound_c> alsa(qx_new_host_sound("null"));
  std::string error;
  if (alsa->pcm_open(22050, 2, 16, &error) != 0)
    GTEST_SKIP() << "ALSA's null device is not available: " << error;
  std::vector<u8> samples(8192, 0);
  for (int i = 0; i < 8; i++) ASSERT_TRUE(alsa->pcm_write(samples.data(), samples.size(), &error));
  EXPECT_EQ(alsa->pcm_bytes_queued(), 8u * 8192u);
  EXPECT_LE(alsa->pcm_bytes_played(), alsa->pcm_bytes_queued());
  alsa->pcm_reset();
  EXPECT_EQ(alsa->pcm_bytes_played(), 8u * 8192u);
  alsa->pcm_close();
  EXPECT_FALSE(alsa->pcm_is_open());

  // The host module over it: a reopen at another format, and buffers reclaimed once played.
  qx_sound_windows_c m(&owner, qx_new_host_sound("null"));
  m.openwaveoutput("");
  m.startwaveplayback(11025, 8, 0, 0);
  for (int i = 0; i < 70; i++) {
    for (int spin = 0; spin < 1000000 && m.waveready() != 0; spin++) {
    }
    ASSERT_EQ(m.waveready(), 0) << i;
    EXPECT_EQ(m.sendwavepacket(1000, samples.data()), 0) << i;
  }
  m.startwaveplayback(44100, 16, 1, 1);
  EXPECT_EQ(m.sendwavepacket(4000, samples.data()), 0);
  EXPECT_EQ(m.needreopen, 0);
  EXPECT_EQ(m.closewaveoutput(), 0);
  EXPECT_EQ(m.head, 0);
}

}  // namespace
