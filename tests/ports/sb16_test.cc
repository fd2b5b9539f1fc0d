// The Sound Blaster 16 on a test board: mixer and resource selection, the DSP's commands and
// transfers, the MPU-401 and emulator port, the FM translation into MIDI notes and the MIDI file,
// with a recording interrupt controller, DMA controller and sound output module.
#include "ports/sb16.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/platform/motherboard_test_support.h"
#include "tests/support/scratch_files.h"

namespace {

using mb_test::inb;
using mb_test::outb;

std::vector<std::string> *g_calls = nullptr;

std::string hex(const u8 *data, int length) {
  std::string s;
  for (int i = 0; i < length; i++) {
    char b[4];
    snprintf(b, sizeof(b), "%02X", data[i]);
    s += b;
  }
  return s;
}

// An output module that records every call.
class recording_module_c : public qx_sound_output_c {
 public:
  explicit recording_module_c(logfunctions *owner) : qx_sound_output_c(owner) {}
  int openwaveoutput(const char *) override { return note("openwave"); }
  int startwaveplayback(int f, int b, int s, int fmt) override {
    return note("start " + std::to_string(f) + " " + std::to_string(b) + " " + std::to_string(s) +
                " " + std::to_string(fmt));
  }
  int sendwavepacket(int length, u8[]) override { return note("packet " + std::to_string(length)); }
  int stopwaveplayback() override { return note("stop"); }
  int closewaveoutput() override { return note("closewave"); }
  int openmidioutput(const char *) override { return note("openmidi"); }
  int sendmidicommand(int, int command, int length, u8 data[]) override {
    u8 c = (u8)command;
    return note("midi " + hex(&c, 1) + " " + hex(data, length));
  }
  int closemidioutput() override { return note("closemidi"); }

 private:
  int note(const std::string &s) {
    g_calls->push_back(s);
    return 0;
  }
};

class recording_factory_c : public qx_soundmod_ctl_stub_c {
 public:
  int init_module(const char *, void **module, logfunctions *device) override {
    *module = give_module ? new recording_module_c(device) : nullptr;
    return 0;
  }
  bool give_module = true;
};

// A DMA controller that records channels and requests.
class recording_dma_c : public qx_dma_stub_c {
 public:
  bool registerDMA8Channel(unsigned c, void (*)(u8 *), void (*)(u8 *), const char *) override {
    channels.push_back((int)c);
    return true;
  }
  bool registerDMA16Channel(unsigned c, void (*)(u16 *), void (*)(u16 *), const char *) override {
    channels.push_back((int)c);
    return true;
  }
  bool unregisterDMAChannel(unsigned c) override {
    channels.push_back(-(int)c);
    return true;
  }
  void set_DRQ(unsigned c, unsigned level) override { drq[c] = level; }
  std::vector<int> channels;  // registered (+) and unregistered (-) channels, in order
  unsigned drq[8] = {};
};

class Sb16Test : public ::testing::Test {
 protected:
  void SetUp() override {
    mb_test::fresh_board();
    g_calls = &calls;
    qx_devices.pic_dev = &pic;
    qx_devices.dma_dev = &dma;
    qx_devices.soundmod_ctl = &factory;
    configure(0, "", 0, "");
  }
  void TearDown() override {
    stop();
    qx_devices.pic_dev = &qx_devices.stubs.pic;
    qx_devices.dma_dev = &qx_devices.stubs.dma;
    qx_devices.soundmod_ctl = &qx_devices.stubs.soundmod_ctl;
    g_calls = nullptr;
  }

  void configure(int wavemode, const std::string &wavefile, int midimode,
                 const std::string &midifile) {
    mb_test::set_num("sound.sb16.wavemode", wavemode);
    mb_test::set_string("sound.sb16.wavefile", wavefile.c_str());
    mb_test::set_num("sound.sb16.midimode", midimode);
    mb_test::set_string("sound.sb16.midifile", midifile.c_str());
    mb_test::set_num("sound.sb16.loglevel", 0);
    mb_test::set_string("sound.sb16.logfile", "");
    mb_test::set_num("sound.sb16.dmatimer", 1000000);
  }

  qx_sb16_c &start() {
    stop();
    card = std::make_unique<qx_sb16_c>();
    theSB16Device = card.get();
    card->init();
    calls.clear();
    dma.channels.clear();
    pic.clear();
    return *card;
  }
  void stop() {
    if (!card) return;
    if (card->irq > 0) qx_devices.unregister_irq((unsigned)card->irq, "SB16");
    card.reset();
    // The ports stay bound to a card that no longer exists; the next card binds them afresh.
    mb_test::fresh_port_tables();
    theSB16Device = nullptr;
  }

  void dsp(std::initializer_list<u8> bytes) {
    for (u8 b : bytes) outb(0x22c, b);
  }
  u8 mixer(u8 reg) {
    outb(0x224, reg);
    return inb(0x225);
  }
  void mixer(u8 reg, u8 value) {
    outb(0x224, reg);
    outb(0x225, value);
  }
  void fm(int set, u8 reg, u8 value) {
    outb(set ? 0x222 : 0x220, reg);
    outb(set ? 0x223 : 0x221, value);
  }

  mb_test::RecordingPic pic;
  recording_dma_c dma;
  recording_factory_c factory;
  std::unique_ptr<qx_sb16_c> card;
  std::vector<std::string> calls;
};

TEST_F(Sb16Test, MixerMirrorsVolumesAndKeepsUnknownRegisters) {
  start();
  mixer(0x22, 0xab);
  EXPECT_EQ(mixer(0x30), 0xa8);
  EXPECT_EQ(mixer(0x31), 0xb8);
  mixer(0x31, 0x5f);
  EXPECT_EQ(mixer(0x22), 0xa5);
  mixer(0x0a, 0x05);
  EXPECT_EQ(mixer(0x3a), 0xb8);
  EXPECT_EQ(mixer(0x10), 0xff);
  mixer(0x10, 0x12);
  EXPECT_EQ(mixer(0x10), 0xff);
  EXPECT_EQ(mixer(0x82), 0x40);
  EXPECT_EQ(mixer(0xfd), 0x10);
  EXPECT_EQ(mixer(0xfe), 0x06);
}

TEST_F(Sb16Test, MixerSelectsIrqAndDmaAndCorrectsBadValues) {
  qx_sb16_c &c = start();
  struct {
    u8 reg, value, reads;
    int irq, dma8, dma16;
    std::vector<int> channels;
  } steps[] = {
      {0x80, 0x04, 0x04, 7, 1, 0, {}},      {0x80, 0x03, 0x02, 5, 1, 0, {}},
      {0x81, 0x22, 0x22, 5, 1, 5, {5}},     {0x81, 0x11, 0x01, 5, 0, 0, {-1, 0, -5}},
      {0x81, 0x08, 0x08, 5, 3, 0, {-0, 3}},
  };
  for (auto &s : steps) {
    dma.channels.clear();
    mixer(s.reg, s.value);
    EXPECT_EQ(mixer(s.reg), s.reads) << (int)s.value;
    EXPECT_EQ(c.irq, s.irq) << (int)s.value;
    EXPECT_EQ(c.dma8, s.dma8) << (int)s.value;
    EXPECT_EQ(c.dma16, s.dma16) << (int)s.value;
    EXPECT_EQ(dma.channels, s.channels) << (int)s.value;
  }
}

// Another device's line is not taken: the card stays on its IRQ.
TEST_F(Sb16Test, IrqHeldByAnotherDeviceKeepsThePreviousIrq) {
  qx_sb16_c &c = start();
  ASSERT_TRUE(qx_devices.register_irq(7, "PAR"));
  mixer(0x80, 0x04);
  EXPECT_EQ(c.irq, 5);
  EXPECT_EQ(mixer(0x80), 0x02);
  EXPECT_STREQ(qx_devices.irq_owner(7), "PAR");
  EXPECT_STREQ(qx_devices.irq_owner(5), "SB16");
  qx_devices.unregister_irq(7, "PAR");
}

TEST_F(Sb16Test, DspResetHandshakeAndReplies) {
  start();
  outb(0x226, 0);
  outb(0x226, 0);
  EXPECT_EQ(inb(0x22e), 0xff);  // the AAh of the reset at start-up
  outb(0x226, 1);
  outb(0x226, 0);
  EXPECT_EQ(inb(0x22e), 0xff);
  EXPECT_EQ(inb(0x22a), 0xaa);
  EXPECT_EQ(inb(0x22a), 0xaa);  // an empty ring repeats its last byte
  EXPECT_EQ(inb(0x22e), 0x7f);

  dsp({0xe1});
  EXPECT_EQ(inb(0x22a), 0x04);
  EXPECT_EQ(inb(0x22a), 0x05);
  dsp({0xe0, 0x5a});
  EXPECT_EQ(inb(0x22a), 0xa5);
  dsp({0xe4, 0x33, 0xe8});
  EXPECT_EQ(inb(0x22a), 0x33);
  dsp({0xf9, 0x0f});
  EXPECT_EQ(inb(0x22a), 0x07);
  dsp({0xe3});
  std::string text;
  while (inb(0x22e) == 0xff) text += (char)inb(0x22a);
  EXPECT_EQ(text, std::string("COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.\0", 45));
  EXPECT_EQ(inb(0x22c), 0x7f);
}

TEST_F(Sb16Test, RateCommandsAndARateOfZero) {
  qx_sb16_c &c = start();
  dsp({0x40, 0xa5});
  EXPECT_EQ(c.dsp.dma.samplerate, 10989);
  EXPECT_EQ(c.dsp.dma.timeconstant, 0xa500);
  dsp({0x41, 0x56, 0x22});
  EXPECT_EQ(c.dsp.dma.samplerate, 22050);
  u16 tc = c.dsp.dma.timeconstant;
  // A rate of 0 is stored, the time constant stays, and a transfer then runs at 10752 Hz.
  dsp({0x42, 0x00, 0x00});
  EXPECT_EQ(c.dsp.dma.samplerate, 0);
  EXPECT_EQ(c.dsp.dma.timeconstant, tc);
  dsp({0x14, 0x09, 0x00});
  EXPECT_EQ(c.dsp.dma.samplerate, 10752);
  // A rate of 0 set during an auto-init transfer keeps its pace at the block's end.
  dsp({0x1c});
  s32 pace = c.dsp.dma.timer;
  dsp({0x41, 0x00, 0x00});
  for (int i = 0; i < 10; i++) {
    u8 b = 0x80;
    qx_sb16_c::dma_read8(&b);
  }
  EXPECT_EQ(c.dsp.dma.timer, pace);
  EXPECT_EQ(c.dsp.dma.mode, 2);
}

TEST_F(Sb16Test, SingleCycleTransferSendsOnePacketAndInterrupts) {
  configure(1, "", 0, "");
  qx_sb16_c &c = start();
  dsp({0x41, 0x56, 0x22, 0x14, 0xff, 0x0f});
  EXPECT_EQ(c.dsp.dma.timer, 45);
  EXPECT_EQ(c.dsp.dma.count, 0x0fff);
  mb_test::run_usec(50);
  EXPECT_EQ(dma.drq[1], 1u);
  for (int i = 0; i < 4096; i++) {
    u8 b = (u8)i;
    qx_sb16_c::dma_read8(&b);
  }
  EXPECT_EQ(calls,
            (std::vector<std::string>{"openwave", "start 22050 8 0 0", "packet 4096", "stop"}));
  EXPECT_EQ(pic.raises[5], 1);
  EXPECT_EQ(mixer(0x82) & 7, 1);
  inb(0x22e);
  EXPECT_EQ(pic.lowers[5], 1);
  EXPECT_EQ(mixer(0x82) & 7, 0);
  EXPECT_EQ(c.dsp.dma.mode, 0);
}

// The length counts samples, two to a stereo frame (snd-sb16 sizes its periods so and expects
// one interrupt per period), whatever the channel moves them in.
TEST_F(Sb16Test, AutoInitBlocksCountSamplesNotFrames) {
  qx_sb16_c &c = start();
  mixer(0x81, 0x22);
  dsp({0x41, 0x56, 0x22, 0xb6, 0x30, 0xff, 0x03});  // 22050 Hz stereo, 1024 samples a block
  EXPECT_EQ(c.dsp.dma.count, 1023);
  s32 pace = c.dsp.dma.timer;
  EXPECT_EQ(pace, 1000000 / (22050 * 2));
  for (int block = 1; block <= 2; block++) {
    for (int i = 0; i < 1024; i++) {
      u16 w = (u16)i;
      qx_sb16_c::dma_read16(&w);
    }
    EXPECT_EQ(c.dsp.dma.count, 1023);
    EXPECT_EQ(pic.raises[5], block);
    inb(0x22f);
  }
  struct {
    u8 channels, command, mode;
    int count;
  } cases[] = {
      {0x02, 0xb6, 0x30, 2047},  // 16-bit stereo over the 8-bit channel: two bytes a sample
      {0x02, 0xb0, 0x00, 2047},  // 16-bit mono over the 8-bit channel
      {0x22, 0xc6, 0x20, 1023},  // 8-bit stereo: a byte a sample
      {0x22, 0xc0, 0x00, 1023},  // 8-bit mono
  };
  for (const auto &t : cases) {
    mixer(0x81, t.channels);
    dsp({0xd9, 0xda, t.command, t.mode, 0xff, 0x03});
    EXPECT_EQ(c.dsp.dma.count, t.count) << std::hex << (int)t.command << " " << (int)t.mode;
  }
}

// A driver resets the DSP while its auto-init transfer is paused: the abort's interrupt is
// acknowledged like any other, and the next transfer's interrupt reaches the guest.
TEST_F(Sb16Test, ResetDuringATransferLeavesAnInterruptTheGuestCanAcknowledge) {
  start();
  mixer(0x81, 0x22);
  for (u16 ack : {(u16)0x22f, (u16)0x22e}) {
    SCOPED_TRACE(ack);
    pic.clear();
    bool sixteen = ack == 0x22f;
    dsp({sixteen ? (u8)0xb6 : (u8)0xc6, 0x00, 0x03, 0x00, sixteen ? (u8)0xd5 : (u8)0xd0});
    outb(0x226, 1);
    outb(0x226, 0);
    EXPECT_TRUE(pic.level[5]);
    EXPECT_EQ(mixer(0x82) & 7, sixteen ? 2 : 1);
    inb(ack);
    EXPECT_FALSE(pic.level[5]);
    EXPECT_EQ(mixer(0x82) & 7, 0);
    EXPECT_EQ(inb(0x22a), 0xaa);
    dsp({0x14, 0x00, 0x00});
    u8 b = 0x80;
    qx_sb16_c::dma_read8(&b);
    EXPECT_EQ(pic.raises[5], 2);
    EXPECT_TRUE(pic.level[5]);
    inb(0x22e);
    EXPECT_FALSE(pic.level[5]);
  }
}

TEST_F(Sb16Test, HighSpeedModeTakesDataPortBytesAsSamplesUntilAResetPortWrite) {
  qx_sb16_c &c = start();
  dsp({0x48, 0x0f, 0x00, 0x91});
  EXPECT_TRUE(c.dsp.dma.highspeed);
  dsp({0xe1, 0x12});
  EXPECT_EQ(c.dsp.dma.chunkindex, 2);
  EXPECT_EQ(c.dsp.dma.chunk[0], 0xe1);
  outb(0x226, 1);
  EXPECT_FALSE(c.dsp.dma.highspeed);
  EXPECT_EQ(c.dsp.resetport, 0);  // the write only left high-speed mode
  EXPECT_EQ(inb(0x22a), 0xaa);    // still the reply of the reset at start-up
  dsp({0xe0, 0x0f});
  EXPECT_EQ(inb(0x22a), 0xf0);
}

TEST_F(Sb16Test, RecordingDeliversSilence) {
  start();
  dsp({0x24, 0x03, 0x00});  // four bytes: the length bytes are the command's, not new commands
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(pic.raises[5], 0) << "ended after " << i << " bytes";
    u8 b = 0;
    qx_sb16_c::dma_write8(&b);
    EXPECT_EQ(b, 0x80);
  }
  EXPECT_EQ(pic.raises[5], 1);
}

TEST_F(Sb16Test, InterruptOnDemandIsAcknowledgedAtTheStatusPort) {
  start();
  dsp({0xf2});
  EXPECT_TRUE(pic.level[5]);
  EXPECT_EQ(mixer(0x82) & 1, 1);
  inb(0x22e);
  EXPECT_FALSE(pic.level[5]);
}

TEST_F(Sb16Test, MpuUartModeMessagesAndRemapping) {
  configure(0, "", 1, "");
  start();
  // Without UART mode a data byte is taken as a command, and acknowledged.
  EXPECT_EQ(inb(0x330), 0xfe);
  outb(0x330, 0x12);
  EXPECT_EQ(inb(0x331), 0x00);
  EXPECT_EQ(inb(0x330), 0xfe);
  outb(0x331, 0xff);
  outb(0x331, 0x3f);
  EXPECT_TRUE(pic.level[5]);
  EXPECT_EQ(mixer(0x82) & 4, 4);
  EXPECT_EQ(inb(0x331), 0x00);
  EXPECT_EQ(inb(0x330), 0xfe);
  EXPECT_FALSE(pic.level[5]);
  EXPECT_EQ(inb(0x330), 0xfe);  // the acknowledge of the master reset
  EXPECT_EQ(inb(0x331), 0x80);

  for (u8 b : {0x90, 0x3c, 0x64, 0x3c, 0x00, 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7, 0x90, 0x3c, 0x80})
    outb(0x330, b);
  EXPECT_EQ(calls, (std::vector<std::string>{"openmidi", "midi 90 3C64", "midi F0 7E7F0901F7",
                                             "midi 90 3C"}));
  outb(0x330, 0x3c);
  outb(0x330, 0x00);

  // Emulator command 4: (any, any, program 5) -> (bank MSB 1, any, program 7).
  for (u8 b : {0x04, 0xff, 0xff, 0x05, 0x01, 0xff, 0x07}) outb(0x333, b);
  EXPECT_EQ(inb(0x333), 0xfe);
  EXPECT_EQ(inb(0x333), 0x06);
  calls.clear();
  outb(0x330, 0xc2);
  outb(0x330, 0x05);
  EXPECT_EQ(calls, (std::vector<std::string>{"midi C2 05", "midi B2 0001", "midi C2 07"}));
}

TEST_F(Sb16Test, EmulatorPortReplies) {
  start();
  outb(0x333, 0x0a);
  EXPECT_EQ(inb(0x333), 0xfe);
  EXPECT_EQ(inb(0x333), 0x55);
  EXPECT_EQ(inb(0x333), 0x00);
  outb(0x333, 0x05);
  outb(0x333, 0x04);
  std::string text;
  EXPECT_EQ(inb(0x333), 0xfe);
  for (u8 b; (b = (u8)inb(0x333)) != 0;) text += (char)b;
  EXPECT_EQ(text, "Resources are A220 I5 D1 H0 T6 P330; Adlib at 388\n");
}

// Emulator command 6 closes the outputs through the module only where there is one.
TEST_F(Sb16Test, CloseCommandWithoutAModuleDoesNotCrash) {
  factory.give_module = false;
  qx_sb16_c &c = start();
  EXPECT_EQ(c.wavemode, 0);
  outb(0x333, 0x06);
  EXPECT_EQ(c.midimode, 0);
  factory.give_module = true;
  start();
  outb(0x333, 0x06);
  EXPECT_EQ(calls, (std::vector<std::string>{"closewave"}));
}

TEST_F(Sb16Test, FmKeyOnBecomesAMidiNote) {
  configure(0, "", 1, "");
  qx_sb16_c &c = start();
  fm(0, 0x43, 0x00);
  fm(0, 0xa0, 0x45);
  fm(0, 0xb0, 0x32);
  EXPECT_EQ(c.opl.chan[0].afreq, 440750u);
  fm(0, 0xb0, 0x32);
  fm(0, 0xb0, 0x12);
  // The same register on the second set is channel 9, on the next free MIDI channel.
  fm(1, 0x43, 0x00);
  fm(1, 0xa0, 0x44);
  fm(1, 0xb0, 0x32);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"openmidi", "midi 90 457F", "midi 80 4500", "midi 91 447F"}));
  EXPECT_EQ(c.opl.chan[9].afreq, 439991u);
  fm(0, 0xb0, 0x00);
  fm(0, 0xa0, 0x01);
  EXPECT_EQ(c.opl.chan[0].midinote, 0);

  // Switching to 4-operator mode keys the channels off; channel 3 then has no channel registers.
  calls.clear();
  fm(1, 0x04, 0x01);
  fm(0, 0xb3, 0x32);
  EXPECT_EQ(calls, std::vector<std::string>{"midi 81 4400"});
  EXPECT_EQ(c.opl.chan[3].nop, 0);
}

TEST_F(Sb16Test, FmTimersPassTheDetectionSequence) {
  start();
  fm(0, 0x04, 0x60);
  fm(0, 0x04, 0x80);
  EXPECT_EQ(inb(0x388), 0x00);
  fm(0, 0x02, 0xff);
  fm(0, 0x04, 0x21);
  mb_test::run_usec(170);
  EXPECT_EQ(inb(0x388) & 0xe0, 0xc0);
  fm(0, 0x04, 0x80);
  fm(0, 0x03, 0xff);
  fm(0, 0x04, 0x42);
  mb_test::run_usec(400);
  EXPECT_EQ(inb(0x388) & 0xe0, 0xa0);
}

TEST_F(Sb16Test, StandardMidiFileOfTwoNotes) {
  test_support::scratch_dir_t dir;
  configure(0, "", 2, dir.file("out.mid"));
  qx_sb16_c &c = start();
  u8 on[2] = {0x3c, 0x64}, off[2] = {0x3c, 0x00};
  c.writemidicommand(0x90, 2, on);
  c.mpu.current_timer += 10;
  c.writemidicommand(0x80, 2, off);
  stop();
  std::string f = test_support::read_file(dir.file("out.mid"));
  ASSERT_EQ(f.size(), 49u);
  EXPECT_EQ(hex(reinterpret_cast<const u8 *>(f.data()) + 18, 4), "0000001B");
  EXPECT_EQ(hex(reinterpret_cast<const u8 *>(f.data()) + 37, 12), "00903C640A803C0000FF2F00");
}

TEST_F(Sb16Test, VocFileOfOneTransfer) {
  test_support::scratch_dir_t dir;
  configure(2, dir.file("out.voc"), 0, "");
  qx_sb16_c &c = start();
  dsp({0x41, 0x2b, 0x11, 0x14, 0xe7, 0x03});
  for (int i = 0; i < 1000; i++) {
    u8 b = (u8)i;
    qx_sb16_c::dma_read8(&b);
  }
  dsp({0x80, 0x10, 0x00});
  EXPECT_EQ(c.dsp.dma.timeconstant >> 8, 0xa5);
  stop();
  std::string f = test_support::read_file(dir.file("out.voc"));
  ASSERT_EQ(f.size(), 26u + 16u + 1000u + 7u + 1u);
  const u8 *p = reinterpret_cast<const u8 *>(f.data());
  EXPECT_EQ(hex(p + 26, 16), "09F40300112B00000801000000000000");
  EXPECT_EQ(hex(p + 26 + 16 + 1000, 8), "030300001000A500");
}

// An auto-init transfer sends its chunk only when the chunk is full: what a paused transfer left
// there comes out at its own rate when the guest sets the next transfer's rate, and the last
// transfer's rest at the card's teardown.
TEST_F(Sb16Test, VocFileKeepsTheSamplesOfPausedAndLastAutoInitTransfers) {
  test_support::scratch_dir_t dir;
  configure(2, dir.file("out.voc"), 0, "");
  start();
  dsp({0x41, 0x2b, 0x11, 0xc6, 0x00, 0xff, 0x0f});  // 11025 Hz, 4096 bytes per block
  for (int i = 0; i < 4096; i++) {
    u8 b = (u8)i;
    qx_sb16_c::dma_read8(&b);
  }
  inb(0x22e);
  dsp({0xd0, 0x41, 0x56, 0x22, 0xc6, 0x20, 0xff, 0x07});  // 22050 Hz stereo
  for (int i = 0; i < 1000; i++) {
    u8 b = 0x33;
    qx_sb16_c::dma_read8(&b);
  }
  stop();
  std::string f = test_support::read_file(dir.file("out.voc"));
  ASSERT_EQ(f.size(), 26u + 16u + 4096u + 16u + 1000u + 1u);
  const u8 *p = reinterpret_cast<const u8 *>(f.data());
  EXPECT_EQ(hex(p + 26, 16), "090C1000112B00000801000000000000");
  EXPECT_EQ(p[26 + 16 + 4095], 0xff);
  EXPECT_EQ(hex(p + 26 + 16 + 4096, 16), "09F40300225600000802000000000000");
  EXPECT_EQ(f.substr(26 + 16 + 4096 + 16, 1000), std::string(1000, '\x33'));
  EXPECT_EQ(f.back(), '\0');
}

TEST_F(Sb16Test, SavedStateRestoresRegistersAndReselectsResources) {
  qx_sb16_c &c = start();
  mixer(0x22, 0xab);
  mixer(0x81, 0x22);
  fm(0, 0xa0, 0x45);
  qx_list_c *list = test_support::state_of(c, "sb16");
  ASSERT_NE(list, nullptr);
  test_support::state_snapshot_t saved = test_support::snapshot(list);
  mixer(0x22, 0x11);
  mixer(0x81, 0x02);
  fm(0, 0xa0, 0x00);
  test_support::restore(list, saved);
  dma.channels.clear();
  c.after_restore_state();
  EXPECT_EQ(test_support::snapshot(list), saved);
  EXPECT_EQ(mixer(0x22), 0xab);
  EXPECT_EQ(c.dma16, 5);
  EXPECT_EQ(dma.channels, std::vector<int>{5});
  EXPECT_EQ(c.opl.chan[0].freq & 0xff, 0x45);
  test_support::drop_state("sb16");
}

TEST_F(Sb16Test, RunTimeParametersReachTheCardAndAnEmptyLogNameTurnsLoggingOff) {
  mb_test::set_num("sound.sb16.loglevel", 3);
  qx_sb16_c &c = start();
  EXPECT_EQ(c.loglevel, 0);
  EXPECT_EQ(SIM->get_param_num("sound.sb16.loglevel")->get64(), 0);
  SIM->get_param_num("sound.sb16.dmatimer")->set(500000);
  EXPECT_EQ(c.dmatimer, 500000u);
  SIM->get_param_num("sound.sb16.loglevel")->set(5);
  EXPECT_EQ(c.loglevel, 5);
  EXPECT_EQ(c.log_out, nullptr);
  outb(0x226, 1);  // logs nothing without a file
  // A new pace applies from the next transfer start.
  dsp({0x41, 0x56, 0x22, 0x14, 0x09, 0x00});
  EXPECT_EQ(c.dsp.dma.timer, 22);
}

}  // namespace
