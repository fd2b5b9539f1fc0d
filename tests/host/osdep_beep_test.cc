// The host beeper: tones go to an ALSA file device (the null device behind it) in the order they
// ended, each for its own length, and sox finds each tone's frequency in the recording. A device
// that does not exist plays nothing and is reported once.
#include "host/osdep_beep.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "tests/support/host_tools.h"
#include "tests/support/realtime_sound.h"
#include "tests/support/scratch_files.h"
#include "tests/support/sox_probe.h"

namespace {

bool have_alsa() {
  void *lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (lib) dlclose(lib);
  return lib != nullptr;
}

// The default device of the ALSA configuration `path`: a file in front of the null device,
// one new file for each opening (`raw`, then `raw`.0001, ...).
void use_file_device(const std::string &path, const std::string &raw) {
  test_support::write_file(path,
                           "pcm.!default {\n  type file\n  slave.pcm { type null }\n"
                           "  file \"" +
                               raw + "\"\n  format \"raw\"\n  truncate false\n}\n");
  setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
}

TEST(HostBeeper, TonesPlayInOrderForTheirLength) {
  if (!have_alsa()) GTEST_SKIP() << "libasound.so.2 is not installed";
  if (!test_support::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  test_support::scratch_dir_t dir;
  const std::string raw = dir.file("tone.raw");
  use_file_device(dir.file("asound.conf"), raw);
  const unsigned rate = qx_host_beeper_c::kSampleRate;
  {
    qx_host_beeper_c beeper;
    beeper.play(440, 300);
    beeper.play(1000, 0);  // ended within its first millisecond: nothing to play
    beeper.play(880, 200);
    beeper.play(0, 100);  // no tone
    beeper.finish();
    EXPECT_EQ(beeper.take_failure(), "");
  }
  EXPECT_EQ(test_support::read_file(raw).size(), rate * 300 / 1000 * 2);
  EXPECT_EQ(test_support::read_file(raw + ".0001").size(), rate * 200 / 1000 * 2);
  EXPECT_EQ(access((raw + ".0002").c_str(), F_OK), -1);
  EXPECT_NEAR(test_support::sox_peak_frequency(raw, rate), 440, 11);
  EXPECT_NEAR(test_support::sox_peak_frequency(raw + ".0001", rate), 880, 11);
}

TEST(HostBeeper, MissingDeviceIsReportedOnce) {
  qx_host_beeper_c beeper("no_such_mirvo_device");
  beeper.play(440, 10);
  beeper.play(440, 10);
  beeper.finish();
  EXPECT_NE(beeper.take_failure(), "");
  EXPECT_EQ(beeper.take_failure(), "");
}

// At the program's end the queue gets a short grace: a tone that fits in it is heard whole, the
// one playing when it runs out is cut short and those still waiting are never opened, so the end
// does not wait the minute of tones queued.
TEST(HostBeeper, StopCutsTheQueueShort) {
  auto heard = std::make_shared<test_support::realtime_sound_log_t>();
  qx_host_beeper_c beeper(
      [heard] { return std::make_unique<test_support::realtime_sound_c>(heard); });
  const unsigned rate = qx_host_beeper_c::kSampleRate;
  beeper.play(440, 50);
  beeper.play(880, 30000);
  beeper.play(660, 30000);
  const auto start = std::chrono::steady_clock::now();
  beeper.stop_within(std::chrono::milliseconds(300));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 10.0) << "the queued tones last a minute";
  std::lock_guard<std::mutex> hold(heard->lock);
  ASSERT_EQ(heard->queued.size(), 2u) << "the third tone is never opened";
  EXPECT_EQ(heard->heard[0], rate * 50 / 1000 * 2) << "the short tone is heard whole";
  EXPECT_EQ(heard->queued[1], rate * 30 * 2);
  EXPECT_LT(heard->heard[1], heard->queued[1] / 10) << "the long tone is cut short";
  beeper.play(440, 100);
  beeper.finish();
  EXPECT_EQ(heard->queued.size(), 2u) << "nothing is played after the stop";
}

}  // namespace
