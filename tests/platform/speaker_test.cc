// The PC speaker: tones timed in emulated time and handed to the host when they end.

#include "platform/isa/speaker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/platform/motherboard_test_support.h"
#include "tests/support/realtime_sound.h"

namespace {

class SpeakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    io->set_log_action(LOGLEV_DEBUG, ACT_IGNORE);
    mb_test::fresh_clock();
  }
  qx_speaker_c speaker;
};

TEST_F(SpeakerTest, EndedToneIsPlayedForItsEmulatedLength) {
  speaker.beep_off();
  EXPECT_EQ(speaker.beeps_played, 0u) << "no tone on: nothing played";
  speaker.beep_on(440.7f);
  mb_test::run_usec(250600);
  speaker.beep_off();
  EXPECT_EQ(speaker.beeps_played, 1u);
  EXPECT_EQ(speaker.beep_info.frequency, 440u);
  EXPECT_EQ(speaker.beep_info.duration, 250u);
  speaker.beep_off();
  EXPECT_EQ(speaker.beeps_played, 1u);

  speaker.beep_on(1000.0f);
  mb_test::run_usec(900);
  speaker.reset(RESET_HARDWARE);  // a reset ends the tone too
  EXPECT_EQ(speaker.beeps_played, 2u);
  EXPECT_EQ(speaker.beep_info.duration, 0u);
}

TEST_F(SpeakerTest, SecondToneOnRestartsTheTiming) {
  speaker.beep_on(500.0f);
  mb_test::run_usec(100000);
  speaker.beep_on(800.0f);
  mb_test::run_usec(20000);
  speaker.beep_off();
  EXPECT_EQ(speaker.beep_info.frequency, 800u);
  EXPECT_EQ(speaker.beep_info.duration, 20u);
}

// A guest that beeps for a minute and powers off: the machine goes away (the speaker with it) long
// before the host would have played the tones out.
TEST_F(SpeakerTest, QueuedTonesDoNotHoldUpTheEnd) {
  auto heard = std::make_shared<test_support::realtime_sound_log_t>();
  auto beeping = std::make_unique<qx_speaker_c>();
  beeping->host = std::make_unique<qx_host_beeper_c>(
      [heard] { return std::make_unique<test_support::realtime_sound_c>(heard); });
  for (float hertz : {440.0f, 880.0f}) {
    beeping->beep_on(hertz);
    mb_test::run_usec(30 * 1000000);
    beeping->beep_off();
  }
  const auto start = std::chrono::steady_clock::now();
  beeping.reset();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 10.0) << "the tones would play for a minute";
  std::lock_guard<std::mutex> hold(heard->lock);
  ASSERT_GE(heard->queued.size(), 1u);
  EXPECT_LT(heard->heard[0], heard->queued[0]) << "the first tone is cut short";
}

}  // namespace
