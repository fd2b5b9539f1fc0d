// SeaBIOS's own USB drivers: on the UHCI controller the firmware enumerates the devices of the
// root ports during its power-on self test and reports what it set up (a boot keyboard, a boot
// mouse, a hub); it keeps its interrupt-pipe buffers in the shadowed BIOS area, so its keyboard
// sees reports only when the controller writes them there. The run must reach "No bootable
// device" without a reset on the way and without an error or panic line. On the OHCI controller
// it finds a USB disk and boots from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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
    if (text.find("USB") != std::string::npos || text.find("HCI") != std::string::npos ||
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

// The firmware's OHCI driver sets global power only; the root hub's ports have power from the
// controller's reset on, so it finds the disk on port 1 and boots the demo from it. Debian's
// 128 KB image leaves the OHCI driver out; the 256 KB one has it.
TEST(UsbSeabios, FirmwareBootsAUsbDiskOnOhci) {
  if (access(MIRVO_SEABIOS_DIR "/bios-256k.bin", R_OK) != 0)
    GTEST_SKIP() << "no SeaBIOS image in " MIRVO_SEABIOS_DIR " (Debian package seabios)";
  test_support::scratch_dir_t dir;
  std::filesystem::copy_file(MIRVO_BINARY_DIR "/guests/demo.bin", dir.file("usb.img"));
  std::string config = test_support::kSeabiosMachine;
  config.replace(config.find("/bios.bin"), 9, "/bios-256k.bin");
  config +=
      "i440fxsupport: enabled=1, slot1=usb_ohci\n"
      "usb_ohci: enabled=1, port1=disk:usb.img\n"
      "boot: disk\n";
  test_support::write_file(dir.file("mirvorc"), config);
  test_support::mirvo_run_t r = test_support::run_mirvo(dir.path(), "-q -f mirvorc -benchmark 40");
  EXPECT_EQ(test_support::guest_output(r.out), "Hello from the Mirvo demo guest!\n")
      << r.out << test_support::tail(r.log);
  std::vector<std::string> want = {"OHCI init on dev 00:02.0 (regs=0xfebff000)",
                                   "USB MSC vendor='MIRVO' product='MIRVO HARDDISK' rev='1.0' "
                                   "type=0 removable=0",
                                   "USB MSC blksize=512 sectors=2880"};
  std::vector<std::string> lines = bios_usb_lines(r.log);
  for (const std::string &line : want)
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << r.log;
  EXPECT_EQ(test_support::lines_with(r.log, "i[BIOS ] Booting from Hard Disk...").size(), 1u);
  // The firmware disables every interrupt with all ones, reserved bits included, which the
  // controller reports; nothing else is complained about, and the run ends at the demo's
  // shutdown.
  std::vector<std::string> other;
  for (const std::string &line : complaints(r.log))
    if (line.find("Write to a reserved field in HcInterruptDisable") == std::string::npos &&
        line.find("Shutdown port: shutdown requested") == std::string::npos)
      other.push_back(line);
  EXPECT_EQ(other, std::vector<std::string>{});
}

}  // namespace
