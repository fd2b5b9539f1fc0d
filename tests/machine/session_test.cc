// Runs the mirvo program itself: the help text, a scripted configuration session on the console
// menus and a short benchmark run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "frame/types.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::read_file;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    folder = scratch.path();
  }
  void TearDown() override { ASSERT_TRUE(scratch.remove()); }
  // Runs mirvo in the scratch folder with `input` on standard input; the exit status.
  int run(const std::string &args, const std::string &input) {
    std::ofstream(folder + "/input.txt") << input;
    std::string cmd = "cd '" + folder + "' && timeout 120 '" MIRVO_BINARY_DIR "/mirvo' " + args +
                      " < input.txt > out.txt 2> err.txt";
    int status = std::system(cmd.c_str());
    out = read_file(folder + "/out.txt");
    err = read_file(folder + "/err.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  test_support::scratch_dir_t scratch;
  std::string folder, out, err;
};

TEST_F(SessionTest, HelpText) {
  EXPECT_EQ(run("--help", ""), 0);
  EXPECT_EQ(err.find("Usage: mirvo [flags] [mirvorc options]\n\n  -n               no "
                     "configuration file\n"),
            0u)
      << err;
  EXPECT_NE(err.find("mirvorc section in the user documentation.\n"), std::string::npos);
}

TEST_F(SessionTest, EditSaveAndReadBack) {
  // Edit options, CPU options, the IPS entry; leave both menus; save; quit.
  EXPECT_EQ(run("", "3\n4\n4\n5000000\n\n0\n4\nsaved.rc\n7\n"), 0);
  EXPECT_NE(out.find("Please choose one: [2] "), std::string::npos) << out;  // load mode
  EXPECT_NE(err.find("Wrote configuration to 'saved.rc'.\n"), std::string::npos);
  EXPECT_EQ(err.find("Press ENTER"), std::string::npos);
  std::string saved = read_file(folder + "/saved.rc");
  EXPECT_NE(saved.find("ips=5000000"), std::string::npos) << saved;

  // The saved file read back and saved again is the same file.
  EXPECT_EQ(run("-f saved.rc", "4\nagain.rc\n7\n"), 0);
  EXPECT_NE(out.find("Please choose one: [6] "), std::string::npos);  // run mode
  EXPECT_EQ(read_file(folder + "/again.rc"), saved);

  // An existing file is overwritten only when confirmed.
  EXPECT_EQ(run("-f saved.rc", "4\nagain.rc\nno\nnone\n4\nagain.rc\nyes\n7\n"), 0);
  EXPECT_NE(out.find("Configuration file 'again.rc' already exists.  Overwrite it? [no] "),
            std::string::npos);
  EXPECT_NE(err.find("Overwriting existing configuration 'again.rc'.\n"), std::string::npos);
}

TEST_F(SessionTest, BenchmarkRunEndsThroughTheOrderlyShutdown) {
  std::ofstream(folder + "/rc.txt") << "megs: 16\n"
                                       "romimage: file=" MIRVO_SEABIOS_DIR
                                       "/bios.bin\n"
                                       "vgaromimage: file=" MIRVO_SEABIOS_DIR
                                       "/vgabios-stdvga.bin\n"
                                       "display_library: nogui\n"
                                       "log: run.log\n";
  EXPECT_EQ(run("-q -f rc.txt -benchmark 2", ""), 0);
  std::string log = read_file(folder + "/run.log");
  EXPECT_NE(log.find("i[     ] Mirvo benchmark mode is ON (~2 millions of ticks)\n"),
            std::string::npos);
  // The loop stops at the first instruction boundary after the benchmark timer fired.
  size_t quit = log.find("i[     ] cpu loop quit, shutting down simulator\n");
  ASSERT_NE(quit, std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  ASSERT_GE(quit, 11u);
  u64 ticks = std::strtoull(log.substr(quit - 11, 11).c_str(), nullptr, 10);
  EXPECT_GE(ticks, 2000000u);
  EXPECT_LT(ticks, 2001000u);
  EXPECT_NE(log.find("i[     ] restoring default signal behavior\n"), std::string::npos);
}

TEST_F(SessionTest, GuestUsesTheDiagnosticPorts) {
  std::ofstream(folder + "/rc.txt") << "megs: 16\n"
                                       "romimage: file=" MIRVO_BINARY_DIR
                                       "/guests/port_messages.bin\n"
                                       "vgaromimage: file=" MIRVO_SEABIOS_DIR
                                       "/vgabios-stdvga.bin\n"
                                       "display_library: nogui\n"
                                       "log: run.log\n"
                                       "port_e9_hack: enabled=1\n";
  EXPECT_EQ(run("-q -f rc.txt", ""), 0);  // the guest powered off
  std::string log = read_file(folder + "/run.log");
  EXPECT_NE(out.find("A\n"), std::string::npos) << out;  // the debug console byte
  EXPECT_EQ(out.find("unclaimed port did not read FFh"), std::string::npos);
  EXPECT_NE(log.find("i[BIOS ] port messages ROM\n"), std::string::npos) << log;
  EXPECT_NE(log.find("p[UNMP ] >>PANIC<< Shutdown port: shutdown requested\n"), std::string::npos);
  EXPECT_NE(err.find("Mirvo is exiting with the following message:\n[UNMP ] Shutdown port: "
                     "shutdown requested\n"),
            std::string::npos);
  EXPECT_EQ(err.find("Press ENTER"), std::string::npos);
}

// A machine whose configuration names a system ROM; the VGA ROM and the log are fixed.
std::string machine_with_rom(const std::string &rom) {
  return "megs: 16\n"
         "romimage: file=" +
         rom +
         "\n"
         "vgaromimage: file=" MIRVO_SEABIOS_DIR
         "/vgabios-stdvga.bin\n"
         "display_library: nogui\n"
         "log: run.log\n"
         "port_e9_hack: enabled=1\n";
}

// With no one to answer (standard input at its end, as in a script or a service), a panic takes
// the log-event box's default "die": the run ends at once through the fatal path.
TEST_F(SessionTest, PanicWithNoOneToAnswerEndsTheRun) {
  struct Case {
    const char *rom;
    const char *panic_line;
  } cases[] = {
      {"missing.bin",
       "p[MEM0 ] >>PANIC<< ROM: couldn't open ROM image file 'missing.bin': No such file or "
       "directory (named at rc.txt:2)\n"},
      {MIRVO_BINARY_DIR "/guests/bios_panic.bin",
       "p[BIOS ] >>PANIC<< BIOS panic at sysrom.c, line 1234\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rom);
    std::ofstream(folder + "/rc.txt") << machine_with_rom(c.rom);
    EXPECT_EQ(run("-q -f rc.txt", ""), 1) << err;
    std::string log = read_file(folder + "/run.log");
    EXPECT_NE(log.find(c.panic_line), std::string::npos) << log;
    EXPECT_NE(out.find("Choose one of the actions above: [die] "), std::string::npos) << out;
    EXPECT_EQ(err.find("unexpected value"), std::string::npos) << err;
    EXPECT_NE(err.find("Mirvo is exiting with the following message:\n"), std::string::npos);
    EXPECT_EQ(out.find("continued"), std::string::npos);
  }
}

TEST_F(SessionTest, PanicAnsweredContinueRunsOn) {
  std::ofstream(folder + "/rc.txt") << machine_with_rom(MIRVO_BINARY_DIR "/guests/bios_panic.bin");
  EXPECT_EQ(run("-q -f rc.txt", "cont\n"), 0) << err;            // then the guest powered off
  EXPECT_NE(out.find("continued\n"), std::string::npos) << out;  // the guest ran on
  std::string log = read_file(folder + "/run.log");
  EXPECT_NE(log.find("p[UNMP ] >>PANIC<< Shutdown port: shutdown requested\n"), std::string::npos);
}

// The scripted session of EditSaveAndReadBack with its input cut short: every question after the
// end takes its default, so the menus are left, the simulation begins and the missing ROM's panic
// ends it.
TEST_F(SessionTest, InputCutShortTakesTheDefaults) {
  std::string rc = machine_with_rom("missing.bin");
  struct Case {
    const char *input;
    std::vector<const char *> prompts;  // in this order on standard output
    const char *message;                // on standard error
  } cases[] = {
      // Edit options, CPU options, the IPS entry; then the end.
      {"3\n4\n4\n5000000\n",
       {"Enter new value or '?' for help: [", "Please choose one: [0] ", "Please choose one: [0] ",
        "Please choose one: [6] ", "Choose one of the actions above: [die] "},
       "Message: ROM: couldn't open ROM image file 'missing.bin': No such file or directory "
       "(named at rc.txt:2)"},
      // Save over the configuration file itself: the overwrite question takes its "no".
      {"4\nrc.txt\n",
       {"Overwrite it? [no] ", "Please choose one: [6] "},
       "Message: ROM: couldn't open ROM image file 'missing.bin': No such file or directory "
       "(named at rc.txt:2)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    std::ofstream(folder + "/rc.txt") << rc;
    EXPECT_EQ(run("-f rc.txt", c.input), 1) << err;
    size_t at = 0;
    for (const char *p : c.prompts) {
      at = out.find(p, at);
      ASSERT_NE(at, std::string::npos) << p << "\n" << out;
      at += std::strlen(p);
    }
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(read_file(folder + "/rc.txt"), rc);
    EXPECT_NE(
        read_file(folder + "/run.log").find("ROM: couldn't open ROM image file 'missing.bin'"),
        std::string::npos);
  }
}

}  // namespace
