// How a run of the mirvo program ends, as a script sees it: the exit status of each kind of end,
// no wait for a key at the end (standard input stays open, as a terminal nobody types at), the
// default ROM images of the share folder, and the messages of a start-up that stops.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::demo_machine;
using test_support::guest_output;
using test_support::kDemoGreeting;
using test_support::mirvo_run_t;
using test_support::read_file;
using test_support::run_mirvo_open_input;
using test_support::scratch_dir_t;
using test_support::tail;
using test_support::wait_for;
using test_support::write_file;

// The console menus answer (no desktop), and the share folder is the one beside the program.
const std::vector<std::string> kConsoleOnly = {"DISPLAY", "QXSHARE"};

// SeaBIOS with nothing to boot: it retries until the run is ended.
std::string machine_without_boot_device() {
  std::string config = test_support::kSeabiosMachine;
  return config + "boot: floppy\n";
}

std::string without_line(std::string config, const std::string &keyword) {
  size_t at = config.find(keyword);
  if (at != std::string::npos) config.erase(at, config.find('\n', at) + 1 - at);
  return config;
}

TEST(ProgramEnd, ExitStatusSaysHowTheRunEnded) {
  struct Case {
    const char *name;
    std::string config;
    std::vector<std::string> args;
    std::string input;
    int status;
    const char *err_text;  // on standard error
  } cases[] = {
      {"the guest powers off",
       demo_machine(),
       {"-q", "-f", "rc"},
       "",
       0,
       "Shutdown port: shutdown requested"},
      {"the help text", "", {"--help"}, "", 0, "Usage: mirvo [flags]"},
      {"the benchmark's end",
       machine_without_boot_device(),
       {"-q", "-f", "rc", "-benchmark", "2"},
       "",
       0,
       "quit_sim called with exit code 0"},
      {"quit in the start menu",
       demo_machine(),
       {"-f", "rc"},
       "7\n",
       0,
       "quit_sim called with exit code 0"},
      // A panic answered with the box's default, die.
      {"a panic",
       without_line(demo_machine(), "panic:") + "romimage: file=missing.bin\n",
       {"-q", "-f", "rc"},
       "\n",
       1,
       "Mirvo is exiting with the following message:"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir_t dir;
    write_file(dir.file("rc"), c.config);
    mirvo_run_t run = run_mirvo_open_input(dir.path(), c.args, c.input, kConsoleOnly);
    EXPECT_EQ(run.status, c.status) << tail(run.err) << tail(run.log);
    EXPECT_NE((run.err + run.log).find(c.err_text), std::string::npos) << tail(run.err);
    EXPECT_EQ(run.err.find("Press ENTER"), std::string::npos);
    EXPECT_NE((run.err + run.log).find("Mirvo is exiting."), std::string::npos);
  }
}

// Ctrl-C while the guest runs asks what to do; "die" ends the run with 128 + SIGINT, as a shell
// reports a program that a signal ended.
TEST(ProgramEnd, InterruptAnsweredDieExitsWithTheSignal) {
  scratch_dir_t dir;
  write_file(dir.file("rc"), without_line(machine_without_boot_device(), "panic:"));
  bool firmware_ran = false;
  mirvo_run_t run =
      run_mirvo_open_input(dir.path(), {"-q", "-f", "rc"}, "die\n", kConsoleOnly, [&](pid_t pid) {
        firmware_ran = wait_for(
            [&] { return read_file(dir.file("mirvo.log")).find("[BIOS ]") != std::string::npos; },
            60000);
        kill(pid, SIGINT);
      });
  ASSERT_TRUE(firmware_ran) << tail(run.err);
  EXPECT_EQ(run.status, 128 + SIGINT) << tail(run.err);
  EXPECT_NE(run.err.find("SIGNAL 2 caught"), std::string::npos) << tail(run.err);
}

// Configuration lines without a configuration file start the menus in load mode; a start menu
// that reaches the end of its input (not a terminal) without starting a machine says so and
// ends with a failure status, never with the 0 of a run that succeeded.
TEST(ProgramEnd, StartMenuAtTheEndOfItsInputFails) {
  const std::vector<std::vector<std::string>> cases = {
      {"-q", "-n", "boot: cdrom", "ata1-master: type=cdrom, path=x.iso, status=inserted"},
      {"-n", "megs: 32"},
  };
  for (const std::vector<std::string> &args : cases) {
    SCOPED_TRACE(args[1]);
    scratch_dir_t dir;
    std::string line;
    for (const std::string &a : args) line += " '" + a + "'";
    mirvo_run_t run = test_support::run_mirvo(dir.path(), line, "env -u DISPLAY");
    EXPECT_EQ(run.status, 1) << tail(run.err);
    EXPECT_NE(run.err.find("The start menu reached the end of its input without starting a "
                           "machine."),
              std::string::npos)
        << tail(run.err);
    EXPECT_NE(run.err.find("No configuration file was read"), std::string::npos) << tail(run.err);
    EXPECT_EQ(guest_output(run.out).find("[BIOS ]"), std::string::npos);
  }
}

// Termination, hang-up and the quit key end the run as Quit does: the machine shut down (its
// devices stopped and their images closed, a volatile disk's journal gone), the log closed
// whole, and the status a shell gives a program that the signal ended.
TEST(ProgramEnd, StopSignalsShutDownLikeQuit) {
  for (int signum : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signum);
    scratch_dir_t dir;
    write_file(dir.file("disk.img"), std::string(20 * 16 * 63 * 512, '\0'));
    write_file(dir.file("rc"), machine_without_boot_device() +
                                   "ata0-master: type=disk, mode=volatile, path=disk.img, "
                                   "cylinders=20, heads=16, spt=63\n");
    auto journals = [&] {
      std::vector<std::string> found;
      for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        if (name.rfind("disk.img.", 0) == 0) found.push_back(name);
      }
      return found;
    };
    bool firmware_ran = false;
    mirvo_run_t run =
        run_mirvo_open_input(dir.path(), {"-q", "-f", "rc"}, "", kConsoleOnly, [&](pid_t pid) {
          firmware_ran = wait_for(
              [&] { return read_file(dir.file("mirvo.log")).find("[BIOS ]") != std::string::npos; },
              60000);
          kill(pid, signum);
        });
    ASSERT_TRUE(firmware_ran) << tail(run.err);
    EXPECT_EQ(run.status, 128 + signum) << tail(run.err) << tail(run.log);
    EXPECT_EQ(journals(), std::vector<std::string>{}) << "the journal is removed";
    // The orderly shut-down ran after the signal, then the run's end.
    size_t caught = run.log.find("SIGNAL " + std::to_string(signum) + " caught: shutting down");
    size_t shut_down = run.log.find("restoring default signal behavior", caught);
    size_t quit =
        run.log.find("quit_sim called with exit code " + std::to_string(128 + signum), shut_down);
    EXPECT_NE(caught, std::string::npos) << tail(run.log);
    EXPECT_NE(shut_down, std::string::npos) << tail(run.log);
    EXPECT_NE(quit, std::string::npos) << tail(run.log);
    // The log's last line is the one quit_sim writes before it closes the file.
    const std::string last = "] Mirvo is exiting.\n";
    EXPECT_TRUE(run.log.size() > last.size() &&
                run.log.compare(run.log.size() - last.size(), last.size(), last) == 0)
        << tail(run.log);
    EXPECT_NE(run.err.find("Mirvo received signal " + std::to_string(signum)), std::string::npos)
        << tail(run.err);
  }
}

// share/ holds the default system and VGA BIOS images, so a configuration without ROM lines
// boots.
TEST(ProgramEnd, ConfigurationWithoutRomLinesBoots) {
  scratch_dir_t dir;
  write_file(dir.file("rc"),
             without_line(without_line(demo_machine(), "vgaromimage:"), "romimage:"));
  ASSERT_EQ(read_file(dir.file("rc")).find("rom"), std::string::npos);
  mirvo_run_t run = run_mirvo_open_input(dir.path(), {"-q", "-f", "rc"}, "", kConsoleOnly);
  EXPECT_EQ(run.status, 0) << tail(run.err);
  EXPECT_NE(guest_output(run.out).find(kDemoGreeting), std::string::npos) << tail(run.log);
}

// A start-up that stops says what is wrong, without internal lines about who would have been
// asked.
TEST(ProgramEnd, StartUpStopsWithTheReason) {
  struct Case {
    const char *name;
    std::string config;
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {"a bad configuration line",
       "megs: 32\nno_such_keyword: 1\n",
       {"-q", "-f", "rc"},
       "no_such_keyword"},
      // The serial port claims its ports first; the card's start-up stops, whatever the panic
      // action.
      {"a port claimed twice",
       demo_machine() + "com1: enabled=1, mode=null\nne2k: ioaddr=0x3f8, irq=9, "
                        "mac=52:54:00:12:34:56, ethmod=null\n",
       {"-q", "-f", "rc"},
       "NE2000 NIC cannot use I/O port 03F8h: Serial Port 1 already has it"},
      // Without its firmware the processor would run whatever the empty ROM area holds; the
      // machine (whose panics are only reported) does not start.
      {"a system BIOS that cannot be loaded",
       without_line(demo_machine(), "romimage:") + "romimage: file=/missing/bios.bin\n",
       {"-q", "-f", "rc"},
       "the system BIOS image (romimage:) '/missing/bios.bin' could not be loaded"},
      {"a VGA BIOS that cannot be loaded",
       without_line(demo_machine(), "vgaromimage:") + "vgaromimage: file=/missing/vgabios.bin\n",
       {"-q", "-f", "rc"},
       "the VGA BIOS image (vgaromimage:) '/missing/vgabios.bin' could not be loaded"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir_t dir;
    write_file(dir.file("rc"), c.config);
    mirvo_run_t run = run_mirvo_open_input(dir.path(), c.args, "", kConsoleOnly);
    EXPECT_EQ(run.status, 1) << tail(run.err);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << tail(run.err);
    EXPECT_EQ(run.err.find("notify called"), std::string::npos) << tail(run.err);
    EXPECT_EQ(guest_output(run.out), "") << "the guest never ran";
  }
}

// A device named in two PCI slots is in the first; the message about the second says so.
TEST(ProgramEnd, DeviceNamedInTwoSlots) {
  scratch_dir_t dir;
  write_file(dir.file("rc"), demo_machine() +
                                 "i440fxsupport: enabled=1, slot1=pcivga, "
                                 "slot2=pcivga\n");
  mirvo_run_t run = run_mirvo_open_input(dir.path(), {"-q", "-f", "rc"}, "", kConsoleOnly);
  EXPECT_NE(run.log.find("PCI slot #2 names 'pcivga', which is already in slot #1: a device can "
                         "be in one slot only"),
            std::string::npos)
      << tail(run.log);
  EXPECT_EQ(run.log.find("Unknown plugin"), std::string::npos);
  EXPECT_EQ(run.status, 0) << "the panic is reported, the guest runs on";
}

}  // namespace
