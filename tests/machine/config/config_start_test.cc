// What the terminal shows when the configuration holds a fault, as a user runs the program: the
// file:line, the setting and the true reason, before any later step of the start-up trips over
// it; a warned-about line lets the run go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::demo_machine;
using test_support::guest_output;
using test_support::kDemoGreeting;
using test_support::run_mirvo;
using test_support::scratch_dir_t;
using test_support::write_file;

// The file:line of a line appended to `config` in the file "rc".
std::string next_line_of(const std::string &config) {
  return "rc:" + std::to_string(std::count(config.begin(), config.end(), '\n') + 1) + ": ";
}

TEST(ConfigStart, FaultsStopTheStartUpWithTheirLine) {
  struct Case {
    const char *name;
    std::string line;
    std::string message;    // after "rc:N: "
    const char *not_shown;  // what a later step would say instead (may be null)
  } cases[] = {
      {"a misspelt VGA extension before its slot's device is looked for",
       "vga: extension=cirus\ni440fxsupport: enabled=1, slot1=pcivga\n",
       "vga: unknown extension 'cirus' (accepted: vbe, cirrus, none)", "Unknown plugin"},
      {"a size in another unit", "megs: 1G\n",
       "megs: '1G' is not a number of megabytes (M or MB is the only unit)", nullptr},
      {"a word for a number", "cpu: ips=abc\n", "cpu: 'ips=abc' is not a number", "out of range"},
      {"a display the build does not know", "display_library: gtk\n",
       "display library 'gtk' not available (accepted: win32, rfb, nogui)", nullptr},
      {"a serial mode no port has", "com1: mode=term\n",
       "com1 serial port mode 'term' not available (accepted: null, file, pipe, pipe-client, "
       "pipe-server, mouse, socket, socket-client, socket-server)",
       "serial terminal support not available"},
      {"an image mode no disk has", "ata0-master: type=disk, path=d.img, mode=external\n",
       "ataX-master/slave mode 'external' not implemented yet (accepted: flat, concat, sparse, "
       "vmware3, vmware4, undoable, growing, volatile, vvfat)",
       "unsupported HD mode"},
      {"a hard disk without its image", "ata0-master: type=disk, mode=flat\n",
       "ata0-master: a disk needs path= (its image file)", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir_t dir;
    std::string config = demo_machine();
    write_file(dir.file("rc"), config + c.line);
    auto run = run_mirvo(dir.path(), "-q -f rc", "", 60);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(next_line_of(config) + c.message), std::string::npos) << run.err;
    if (c.not_shown) {
      EXPECT_EQ(run.err.find(c.not_shown), std::string::npos) << run.err;
    }
    EXPECT_EQ(guest_output(run.out).find(kDemoGreeting), std::string::npos);
  }
}

// A slot's device that this machine does not build (the VGA is the standard one) is named with
// the line that set the slot and what brings each device.
TEST(ConfigStart, ASlotDeviceTheMachineLacksNamesItsLine) {
  scratch_dir_t dir;
  std::string config = demo_machine();
  write_file(dir.file("rc"), config + "i440fxsupport: enabled=1, slot1=cirrus\n");
  auto run = run_mirvo(dir.path(), "-q -f rc");
  EXPECT_NE(run.log.find("Unknown plugin 'cirrus' at PCI slot #1 (" + next_line_of(config) +
                         "the machine has no such device: pcivga comes with vga: extension=vbe, "
                         "cirrus with extension=cirrus"),
            std::string::npos)
      << test_support::tail(run.log);
}

TEST(ConfigStart, AnUnknownClockMethodIsWarnedAboutAndTheRunGoesOn) {
  for (const char *method : {"slow", "Slowdown"}) {
    SCOPED_TRACE(method);
    scratch_dir_t dir;
    std::string config = demo_machine();
    write_file(dir.file("rc"), config + "clock: sync=" + method + "\n");
    auto run = run_mirvo(dir.path(), "-q -f rc");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(next_line_of(config) + "clock: unknown sync method '" + method +
                           "' ignored (accepted: none, realtime, slowdown, both)"),
              std::string::npos)
        << run.err;
    EXPECT_NE(guest_output(run.out).find(kDemoGreeting), std::string::npos);
  }
}

}  // namespace
