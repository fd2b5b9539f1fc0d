// The interval timer device on the system timer service: IRQ 0 at the programmed rate in emulated
// time, port 61h (GATE 2, speaker enable, refresh toggle, OUT 2) and the speaker tone, with the
// test advancing the tick counter in place of the processor (1 tick = 1 us).

#include "platform/timers/pit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/isa/pic.h"
#include "platform/timers/virt_timer.h"
#include "tests/platform/motherboard_test_support.h"

using mb_test::inb;
using mb_test::outb;

namespace {

class RecordingSpeaker : public qx_speaker_stub_c {
 public:
  void beep_on(float f) override {
    ons++;
    freq = f;
  }
  void beep_off() override { offs++; }
  int ons = 0, offs = 0;
  float freq = 0;
};

class PitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mb_test::fresh_board();
    qx_devices.pic_dev = &pic;
    qx_devices.speaker_dev = &speaker;
    pit.init();
  }
  void TearDown() override {
    qx_virt_timer.deactivate_timer(pit.s.timer_id);
    qx_devices.pic_dev = &qx_devices.stubs.pic;
    qx_devices.speaker_dev = &qx_devices.stubs.speaker;
  }

  mb_test::RecordingPic pic;
  RecordingSpeaker speaker;
  qx_pit_c pit;
};

TEST_F(PitTest, AfterInitNoTimerIsArmed) {
  EXPECT_EQ(pit.s.timer.get_next_event_time(), 0u);
  EXPECT_FALSE(qx_virt_timer.timer[pit.s.timer_id].active);
}

TEST_F(PitTest, BiosRateGivesEighteenInterruptsPerEmulatedSecond) {
  for (u8 mode : {0x34, 0x36}) {  // counter 0, LSB+MSB, mode 2 and mode 3, count 0
    SCOPED_TRACE(::testing::Message() << "control word " << int(mode));
    pic.clear();
    outb(0x43, mode);
    outb(0x40, 0x00);
    outb(0x40, 0x00);
    mb_test::run_usec(1000000);
    EXPECT_GE(pic.raises[0], 18);
    EXPECT_LE(pic.raises[0], 19);
    // The timer is armed for the next edge, not every 100 us.
    EXPECT_GT(qx_virt_timer.timer[pit.s.timer_id].period, 20000u);
  }
}

TEST_F(PitTest, RateGeneratorPulsesIrq0OncePerPeriod) {
  outb(0x43, 0x34);
  outb(0x40, 1193 & 0xff);  // 1000 Hz
  outb(0x40, 1193 >> 8);
  mb_test::run_usec(100000);
  EXPECT_NEAR(pic.raises[0], 100, 1);
  EXPECT_NEAR(pic.lowers[0], 100, 1);
  EXPECT_TRUE(pic.level[0]);
}

TEST_F(PitTest, OneSecondAdvancesExactlyTheInputClock) {
  outb(0x43, 0x34);
  outb(0x40, 0x00);
  outb(0x40, 0x00);
  mb_test::run_usec(1234);
  inb(0x40);
  const u64 ticks = pit.s.total_ticks, usec = pit.s.total_usec;
  pit_82C54 &chip = pit.s.timer;
  outb(0x43, 0x00);
  const u32 c0 = inb(0x40) | (inb(0x40) << 8);
  mb_test::run_usec(1000000);
  outb(0x43, 0x00);
  const u32 c1 = inb(0x40) | (inb(0x40) << 8);
  EXPECT_EQ(pit.s.total_ticks, ticks);
  EXPECT_EQ(pit.s.total_usec, usec);
  EXPECT_EQ((c0 - c1 + 65536) % 65536, 1193181u % 65536);
  (void)chip;
}

TEST_F(PitTest, AccessesWithoutTimeDoNotReArm) {
  outb(0x43, 0x34);
  outb(0x40, 0x00);
  outb(0x40, 0x00);
  mb_test::run_usec(10);
  inb(0x40);
  const u64 fire = qx_virt_timer.timer[pit.s.timer_id].timeToFire;
  inb(0x40);
  inb(0x61);
  EXPECT_EQ(qx_virt_timer.timer[pit.s.timer_id].timeToFire, fire);
}

TEST_F(PitTest, Port61RefreshToggleAndCounter2Out) {
  mb_test::run_usec(3);
  const u8 a = inb(0x61) & 0x10;
  EXPECT_EQ(inb(0x61) & 0x10, a) << "same 15 us window";
  mb_test::run_usec(15);
  EXPECT_NE(inb(0x61) & 0x10, a);

  // Counter 2 as a BIOS delay loop uses it: mode 0, GATE via port 61h, poll OUT in bit 5.
  outb(0x61, 0x00);
  outb(0x43, 0xb0);
  outb(0x42, 100);
  outb(0x42, 0);
  outb(0x61, 0x01);
  EXPECT_EQ(inb(0x61) & 0x21, 0x01);
  mb_test::run_usec(200);
  EXPECT_EQ(inb(0x61) & 0x20, 0x20) << "OUT 2 went high after the count";
}

TEST_F(PitTest, SpeakerFollowsPort61AndCounter2) {
  outb(0x43, 0xb6);
  outb(0x42, 1193 & 0xff);
  outb(0x42, 1193 >> 8);
  outb(0x61, 0x03);
  EXPECT_EQ(speaker.ons, 1);
  EXPECT_NEAR(speaker.freq, 1000.15, 0.01);
  EXPECT_EQ(pit.s.timer.read_GATE(2), 1u);
  outb(0x61, 0x03);
  EXPECT_EQ(speaker.ons, 2) << "every write with bit 1 set starts the tone";
  outb(0x61, 0x01);
  EXPECT_EQ(speaker.offs, 1);
  EXPECT_EQ(pit.s.timer.read_GATE(2), 1u);
  EXPECT_EQ(inb(0x61) & 0x03, 0x01);

  outb(0x43, 0xb6);  // count register 0 stands for 65536
  outb(0x61, 0x03);
  EXPECT_TRUE(std::isfinite(speaker.freq));
  EXPECT_NEAR(speaker.freq, 1193180.0 / 65536, 0.01);
}

TEST_F(PitTest, ResetKeepsCountersRunning) {
  outb(0x43, 0x34);
  outb(0x40, 0x00);
  outb(0x40, 0x00);
  mb_test::run_usec(500000);
  pit.reset(RESET_HARDWARE);
  const int before = pic.raises[0];
  mb_test::run_usec(500000);
  EXPECT_GE(pic.raises[0] - before, 9);
}

TEST_F(PitTest, SavedStateRoundTrips) {
  outb(0x43, 0x34);
  outb(0x40, 0x34);
  outb(0x40, 0x12);
  mb_test::run_usec(777);
  inb(0x40);
  qx_list_c *list = mb_test::state_of(pit, "pit");
  ASSERT_NE(list, nullptr);
  auto saved = mb_test::snapshot(list);
  pit_82C54::counter_type before = pit.s.timer.get_counter(0);
  pit.s.timer.init();
  mb_test::restore(list, saved);
  auto again = mb_test::snapshot(list);
  EXPECT_EQ(saved, again);
  EXPECT_EQ(pit.s.timer.get_counter(0).count, before.count);
  EXPECT_EQ(pit.s.timer.get_counter(0).inlatch, 0x1234);
  EXPECT_EQ(pit.s.timer.get_counter(0).mode, 2);
  mb_test::drop_state("pit");
}

TEST_F(PitTest, TimerInterruptsThroughTheInterruptControllerAsVector08) {
  // The real interrupt controller programmed as a BIOS does, and a processor that takes every
  // request between steps of 50 us and ends each handler with a non-specific EOI.
  qx_pic_c real_pic;
  real_pic.init();
  qx_devices.pic_dev = &real_pic;
  for (auto [port, value] : {std::pair<u16, u8>{0x20, 0x11},
                             {0x21, 0x08},
                             {0x21, 0x04},
                             {0x21, 0x01},
                             {0xa0, 0x11},
                             {0xa1, 0x70},
                             {0xa1, 0x02},
                             {0xa1, 0x01},
                             {0x21, 0xfe},
                             {0xa1, 0xff}})
    outb(port, value);
  fake_cpu_log.intr = 0;
  outb(0x43, 0x34);
  outb(0x40, 0x00);
  outb(0x40, 0x00);
  int interrupts = 0;
  for (int step = 0; step < 20000; step++) {  // one emulated second
    mb_test::run_usec(50);
    if (!fake_cpu_log.intr) continue;
    EXPECT_EQ(real_pic.IAC(), 0x08);
    interrupts++;
    outb(0x20, 0x20);
  }
  EXPECT_GE(interrupts, 18);
  EXPECT_LE(interrupts, 19);
  qx_devices.pic_dev = &pic;
}

}  // namespace
