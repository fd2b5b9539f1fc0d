// The USB guest from Debian's packages (profile "usb" of scripts/make-linux-guest.sh) drives the
// OHCI controller with Linux's ohci-hcd and usb-storage drivers: it partitions and formats the
// USB disk on port 1 (a flat image), writes a file and reads it back, and mounts the USB CD-ROM on
// port 2 (an ISO made by xorriso). The host then finds the guest's file in a copy of the image.
// With the usblp driver and a USB printer on port 1 instead, the guest prints a job from the CD,
// and an eject chosen in the run-time menu (opened from the desktop display's Config button, the
// text menu answered on standard input) reaches the guest as a drive without medium.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/linux_guest.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"
#include "tests/support/xvfb.h"

namespace {

using test_support::command_output;
using test_support::guest_report;
using test_support::have_tool;
using test_support::host_md5;
using test_support::read_file;
using test_support::wait_for;
using test_support::write_file;

// What `seq 1 n` prints.
std::string numbers(int n) {
  std::string s;
  for (int i = 1; i <= n; i++) s += std::to_string(i) + "\n";
  return s;
}

// What `fsck.fat -n` finds wrong with a FAT image, other than the blank volume label that busybox's
// mkdosfs writes (the only thing fsck.fat 4.2 then reports).
std::vector<std::string> fsck_complaints(const std::string &image) {
  std::string out = command_output("fsck.fat -n '" + image + "' 2>&1");
  std::vector<std::string> found;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    bool benign = line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
                  line.find("abel") != std::string::npos ||
                  line.find("Leaving filesystem unchanged") != std::string::npos ||
                  line.rfind(image + ": ", 0) == 0;
    if (!benign) found.push_back(line);
  }
  if (out.find(image + ": 1 files") == std::string::npos) found.push_back(out);
  return found;
}

class UsbLinuxGuest : public ::testing::Test {
 protected:
  void SetUp() override {
    iso = test_support::linux_guest_file("usb.iso");
    if (iso.empty()) GTEST_SKIP() << test_support::kNoLinuxGuest;
    if (!have_tool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    disk = dir.file("disk.img");
    write_file(disk, "");
    std::filesystem::resize_file(disk, 64 << 20);
  }

  void TearDown() override {
    if (HasFailure())
      std::printf("the guest's console:\n%s\n", test_support::tail(console, 6000).c_str());
  }

  // The CD: known.txt, and for the printer run a binary print job and the file that
  // makes the guest wait for an eject.
  void make_cd(bool printer_run) {
    std::filesystem::create_directory(dir.file("tree"));
    write_file(dir.file("tree/known.txt"), numbers(3000));
    if (printer_run) {
      std::string job;
      for (int i = 0; i < 20000; i++) job += (char)((i * 0x9E3779B1u) >> 24);
      write_file(dir.file("tree/job.bin"), job);
      write_file(dir.file("tree/wait-for-eject"), "");
    }
    cd = dir.file("cd.iso");
    std::string cmd =
        "xorriso -as mkisofs -quiet -o '" + cd + "' '" + dir.file("tree") + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // The machine, with `port1` (the disk unless given) and the CD-ROM on the OHCI root ports.
  std::string config(const std::string &port1 = "") const {
    return test_support::linux_guest_machine() + "ata0-slave: type=cdrom, path=" + iso +
           ", status=inserted\n"
           "boot: cdrom\n"
           "com1: enabled=1, mode=file, dev=serial.txt\n"
           "i440fxsupport: enabled=1, slot1=usb_ohci\n"
           "usb_ohci: enabled=1, port1=" +
           (port1.empty() ? "disk:" + disk : port1) + ", port2=cdrom:" + cd + "\n";
  }

  void check_ended(const std::string &err) {
    EXPECT_NE(err.find("ACPI control: soft power off"), std::string::npos)
        << "the guest did not power off\n"
        << test_support::tail(console);
    EXPECT_NE(console.find("MIRVO done"), std::string::npos);
  }

  test_support::scratch_dir_t dir;
  std::string iso, disk, cd, console;
};

TEST_F(UsbLinuxGuest, PartitionsTheUsbDiskAndMountsTheUsbCdrom) {
  if (!have_tool("mcopy") || !have_tool("fsck.fat"))
    GTEST_SKIP() << "mtools or dosfstools is not installed";
  make_cd(false);
  write_file(dir.file("rc"), config());
  test_support::mirvo_run_t run = test_support::run_mirvo(dir.path(), "-q -f rc");
  console = read_file(dir.file("serial.txt"));
  check_ended(run.err);

  std::string model = guest_report(console, "sda-model");
  EXPECT_EQ(model.substr(0, 5), "MIRVO");
  EXPECT_NE(model.find("MIRVO HARDDISK"), std::string::npos);
  EXPECT_EQ(guest_report(console, "sda-sectors"), "131072");
  EXPECT_NE(guest_report(console, "sr0-model").find("MIRVO CD-ROM"), std::string::npos);
  EXPECT_EQ(guest_report(console, "sda1-sectors"), "129024");
  EXPECT_EQ(guest_report(console, "mkfs-failed"), "");
  write_file(dir.file("numbers.txt"), numbers(60000));
  std::string want = host_md5(dir.file("numbers.txt"));
  EXPECT_EQ(guest_report(console, "file-md5"), want);
  EXPECT_EQ(guest_report(console, "readback-md5"), want);
  EXPECT_EQ(guest_report(console, "cd-md5"), host_md5(dir.file("tree/known.txt")));
  EXPECT_EQ(guest_report(console, "usb-log"), "") << "the kernel logged a USB or disk error";

  // The partition of a copy of the image: fsck.fat finds it sound and mtools reads the file.
  std::string copy = dir.file("copy.img");
  std::filesystem::copy_file(disk, copy);
  std::string part = dir.file("part.img");
  std::string cmd = "dd if='" + copy + "' of='" + part + "' bs=512 skip=2048 status=none";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(fsck_complaints(part), std::vector<std::string>{});
  cmd = "mcopy -n -i '" + copy + "@@1M' ::numbers.txt '" + dir.file("mcopy.txt") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(read_file(dir.file("mcopy.txt")) == numbers(60000));

  // And the host kernel's own FAT driver, through a loop mount, where the test may mount one.
  std::string mnt = dir.file("mnt");
  std::filesystem::create_directory(mnt);
  cmd = "mount -o loop,ro,offset=1048576 '" + copy + "' '" + mnt + "' 2>/dev/null";
  if (geteuid() != 0 || std::system(cmd.c_str()) != 0) {
    std::printf("no loop mount here (not root, or no loop device or FAT driver on the host)\n");
    return;
  }
  std::string mounted = read_file(mnt + "/numbers.txt");
  EXPECT_EQ(std::system(("umount '" + mnt + "'").c_str()), 0);
  EXPECT_TRUE(mounted == numbers(60000));
}

// The Config button of the desktop display: the toolbar's pictures are white squares (with black
// ink) on the grey bar, four on the left and eight on the right, where Config is the fourth from
// the right end. Its centre in window coordinates, or false when the bar does not show twelve.
bool find_config_button(const std::string &window, int *x, int *y) {
  const int rows = 40;
  std::string geometry = command_output("xdotool getwindowgeometry --shell " + window);
  size_t at = geometry.find("WIDTH=");
  if (at == std::string::npos) return false;
  int width = std::atoi(geometry.c_str() + at + 6);
  std::string rgb =
      command_output("xwd -silent -id " + window + " | convert xwd:- -crop " +
                     std::to_string(width) + "x" + std::to_string(rows) + "+0+0 -depth 8 rgb:-");
  if (width <= 0 || rgb.size() < (size_t)width * rows * 3) return false;
  std::vector<bool> white(width, false);
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < width; c++) {
      const unsigned char *p = (const unsigned char *)&rgb[((size_t)r * width + c) * 3];
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) white[c] = true;
    }
  }
  // Columns with white, a picture's inked columns bridged.
  std::vector<std::pair<int, int>> spans;
  for (int c = 0; c < width; c++) {
    if (!white[c]) continue;
    if (!spans.empty() && c - spans.back().second <= 4)
      spans.back().second = c;
    else
      spans.push_back({c, c});
  }
  if (spans.size() != 12) return false;
  *x = (spans[8].first + spans[8].second) / 2;
  *y = rows / 2;
  return true;
}

int window_origin(const std::string &window, const char *axis) {
  std::string at = command_output("xdotool getwindowgeometry --shell " + window);
  size_t p = at.find(std::string("\n") + axis + "=");
  return p == std::string::npos ? 0 : std::atoi(at.c_str() + p + 3);
}

// mirvo in `folder` with standard input from the named pipe `answers` there; its process id.
pid_t start_mirvo(const std::string &folder) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(folder.c_str()) != 0) _exit(127);
  int in = open("answers", O_RDONLY);
  int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  execlp("timeout", "timeout", "400", MIRVO_BINARY_DIR "/mirvo", "-q", "-f", "rc", (char *)nullptr);
  _exit(127);
}

// Whether the process ended within `ms`; it is stopped when it did not.
bool ended_within(pid_t pid, int ms) {
  bool ended = wait_for([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; }, ms);
  if (!ended) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  return ended;
}

TEST_F(UsbLinuxGuest, PrintsAJobAndSeesAnEjectFromTheRunTimeMenu) {
  if (!test_support::XServer::get().ok()) GTEST_SKIP() << "Xvfb is not installed";
  for (const char *tool : {"xdotool", "xwd", "convert"})
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  make_cd(true);
  std::string rc = config("printer:" + dir.file("print.out"));
  rc.replace(rc.find("display_library: nogui"), 22, "display_library: win32");
  write_file(dir.file("rc"), rc + "config_interface: textconfig\n");
  ASSERT_EQ(mkfifo(dir.file("answers").c_str(), 0600), 0);
  pid_t machine = start_mirvo(dir.path());
  ASSERT_GT(machine, 0);
  int answers = open(dir.file("answers").c_str(), O_WRONLY);  // once mirvo's side is open

  // The guest reads the CD in a loop until the medium goes: the menu is opened then.
  bool waiting = wait_for(
      [&] {
        return read_file(dir.file("serial.txt")).find("MIRVO cd-eject-wait") != std::string::npos;
      },
      300000);
  std::string window;
  int x = 0, y = 0;
  bool found = false, menu = false;
  if (waiting) {
    window = command_output("xdotool search --name 'Mirvo - Display' | tail -1");
    if (!window.empty()) window.pop_back();
    found = !window.empty() && find_config_button(window, &x, &y);
  }
  if (found) {
    x += window_origin(window, "X");
    y += window_origin(window, "Y");
    std::system(
        ("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1").c_str());
    menu = wait_for(
        [&] {
          return read_file(dir.file("out.txt")).find("Mirvo Runtime Options") != std::string::npos;
        },
        20000);
  }
  // USB runtime options, the CD-ROM's list, its path kept, "Inserted" no, back, continue.
  const char kAnswers[] = "11\n2\n\nno\n0\n13\n";
  if (menu) {
    EXPECT_EQ(write(answers, kAnswers, sizeof(kAnswers) - 1), (ssize_t)sizeof(kAnswers) - 1);
  }
  close(answers);
  bool ended = ended_within(machine, menu ? 120000 : 0);
  console = read_file(dir.file("serial.txt"));
  std::string err = read_file(dir.file("err.txt"));
  ASSERT_TRUE(waiting) << "the guest never waited for the eject\n" << test_support::tail(console);
  ASSERT_TRUE(found) << "no Config button in the window's toolbar";
  ASSERT_TRUE(menu) << "the Config button opened no run-time menu\n" << err;
  EXPECT_TRUE(ended) << "the guest never saw the medium go";
  check_ended(err);
  EXPECT_EQ(guest_report(console, "cd-md5"), host_md5(dir.file("tree/known.txt")));
  EXPECT_EQ(guest_report(console, "printed"), "20000");
  EXPECT_TRUE(read_file(dir.file("print.out")) == read_file(dir.file("tree/job.bin")))
      << "the printer's file differs from the job";
  EXPECT_NE(guest_report(console, "cd-gone").find("No medium found"), std::string::npos)
      << guest_report(console, "cd-gone");
}

}  // namespace
