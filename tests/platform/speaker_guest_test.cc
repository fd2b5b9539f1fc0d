// The PC speaker under real guest code: SeaBIOS boots guests/speaker_beep.asm, whose two tones
// (440 Hz for 300 ms, then 880 Hz for 200 ms, on the interval timer's channel 2) are played on
// the host through ALSA. The ALSA configuration of the run sends the default device to a file in
// front of the null device, and sox finds each tone's frequency there; without a sound device
// the run stays silent and says so once.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "host/osdep_beep.h"
#include "tests/support/host_tools.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"
#include "tests/support/sox_probe.h"

namespace {

bool have_alsa() {
  void *lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (lib) dlclose(lib);
  return lib != nullptr;
}

// Boots the beeping guest with `alsa_config` as the whole ALSA configuration.
test_support::mirvo_run_t run_beeper(test_support::scratch_dir_t &dir,
                                     const std::string &alsa_config) {
  test_support::write_file(dir.file("asound.conf"), alsa_config);
  test_support::write_file(dir.file("mirvorc"), std::string(test_support::kSeabiosMachine) +
                                                    "floppya: 1_44=" MIRVO_BINARY_DIR
                                                    "/guests/speaker_beep.bin, status=inserted\n"
                                                    "boot: floppy\n");
  return test_support::run_mirvo(dir.path(), "-q -f mirvorc -benchmark 60",
                                 "env ALSA_CONFIG_PATH='" + dir.file("asound.conf") + "'");
}

TEST(SpeakerGuest, TonesArePlayedOnTheHost) {
  if (access(MIRVO_SEABIOS_DIR "/bios.bin", R_OK) != 0)
    GTEST_SKIP() << "no SeaBIOS image in " MIRVO_SEABIOS_DIR " (Debian package seabios)";
  if (!have_alsa()) GTEST_SKIP() << "libasound.so.2 is not installed";
  if (!test_support::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  test_support::scratch_dir_t dir;
  // Each tone opens the device once: a new file each time.
  const std::string raw = dir.file("tone.raw");
  test_support::mirvo_run_t r =
      run_beeper(dir, "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" + raw +
                          "\"\n  format \"raw\"\n  truncate false\n}\n");
  EXPECT_EQ(test_support::guest_output(r.out), "beeped\n") << r.out << test_support::tail(r.log);
  // Each tone lasts as long as in emulated time, give or take the millisecond cut off.
  const unsigned rate = qx_host_beeper_c::kSampleRate;
  struct Tone {
    std::string file;
    double seconds, hertz;
  } tones[] = {{raw, 0.3, 440}, {raw + ".0001", 0.2, 880}};
  for (const Tone &t : tones) {
    SCOPED_TRACE(t.file);
    const double seconds = test_support::read_file(t.file).size() / 2.0 / rate;
    EXPECT_GT(seconds, t.seconds - 0.002);
    EXPECT_LE(seconds, t.seconds);
    EXPECT_NEAR(test_support::sox_peak_frequency(t.file, rate), t.hertz, 11);
  }
  EXPECT_NE(access((raw + ".0002").c_str(), F_OK), 0) << "one more tone than the guest played";
  EXPECT_EQ(test_support::lines_with(r.log, "no host sound"), std::vector<std::string>{});
}

TEST(SpeakerGuest, NoSoundDeviceIsSilentAndToldOnce) {
  if (access(MIRVO_SEABIOS_DIR "/bios.bin", R_OK) != 0)
    GTEST_SKIP() << "no SeaBIOS image in " MIRVO_SEABIOS_DIR " (Debian package seabios)";
  test_support::scratch_dir_t dir;
  test_support::mirvo_run_t r = run_beeper(dir, "# no devices\n");
  EXPECT_EQ(test_support::guest_output(r.out), "beeped\n") << r.out << test_support::tail(r.log);
  EXPECT_EQ(test_support::lines_with(r.log, "no host sound for the speaker").size(), 1u)
      << test_support::tail(r.log);
  EXPECT_EQ(test_support::lines_with(r.log, "e[SPEAK"), std::vector<std::string>{});
  EXPECT_EQ(r.err.find("ALSA"), std::string::npos) << r.err;
}

}  // namespace
