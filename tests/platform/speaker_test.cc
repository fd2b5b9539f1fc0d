// The PC speaker: tones timed in emulated time and handed to the host when they end.

#include "platform/isa/speaker.h"

#include <gtest/gtest.h>

#include "tests/platform/motherboard_test_support.h"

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

}  // namespace
