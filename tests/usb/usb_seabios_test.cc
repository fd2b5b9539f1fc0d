// SeaBIOS's own USB drivers on the UHCI controller: the firmware enumerates the devices of the
// root ports during its power-on self test and reports what it set up (a boot keyboard, a boot
// mouse, a hub); it keeps its interrupt-pipe buffers in the shadowed BIOS area, so its keyboard
// sees reports only when the controller writes them there. The run must reach "No bootable
// device" without a reset on the way and without an error or panic line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

std::vector<std::string> bios_usb_lines(const std::string &log) {
  std::vector<std::string> found;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find("i[BIOS ] ");
    if (at == std::string::npos) continue;
    std::string text = line.substr(at + 9);
    if (text.find("USB") != std::string::npos || text.find("UHCI") != std::string::npos ||
        text.find("bootable") != std::string::npos || text.find("reboot") != std::string::npos)
      found.push_back(text);
  }
  return found;
}

std::vector<std::string> complaints(const std::string &log) {
  std::vector<std::string> found;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(">>PANIC<<") != std::string::npos || (line.size() > 11 && line[11] == 'e'))
      found.push_back(line);
  }
  return found;
}

TEST(UsbSeabios, FirmwareEnumeratesTheRootPortDevices) {
  if (access(MIRVO_SEABIOS_DIR "/bios.bin", R_OK) != 0)
    GTEST_SKIP() << "no SeaBIOS image in " MIRVO_SEABIOS_DIR " (Debian package seabios)";
  struct Case {
    const char *ports;
    std::vector<std::string> lines;
  } cases[] = {
      {"port1=keypad, port2=tablet",
       {"UHCI init on dev 00:01.2 (io=c000)", "USB keyboard initialized", "USB mouse initialized",
        "No bootable device.  Retrying in 60 seconds."}},
      {"port1=mouse, port2=hub",
       {"UHCI init on dev 00:01.2 (io=c000)", "USB mouse initialized",
        "Initialized USB HUB (0 ports used)", "No bootable device.  Retrying in 60 seconds."}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ports);
    test_support::scratch_dir_t dir;
    std::string config = std::string(test_support::kSeabiosMachine) +
                         "i440fxsupport: enabled=1\n"
                         "usb_uhci: enabled=1, " +
                         c.ports + "\n";
    test_support::write_file(dir.file("mirvorc"), config);
    // The self test reaches "No bootable device" after about 17 million ticks.
    test_support::mirvo_run_t r =
        test_support::run_mirvo(dir.path(), "-q -f mirvorc -benchmark 20");
    EXPECT_EQ(bios_usb_lines(r.log), c.lines) << r.err;
    EXPECT_EQ(complaints(r.log), std::vector<std::string>{});
  }
}

}  // namespace
