// The network guest from Debian's packages (profiles "network" and "network-isa" of
// scripts/make-linux-guest.sh) drives the NE2000 on the virtual network with Linux's own drivers:
// it finds the card, gets its address and boot file name by DHCP, pings the gateway, gets a file
// from the TFTP root and puts one there, and is refused a put over an existing file and a name
// that climbs out of the root. On the PCI card it also gets a file of more blocks than a 16-bit
// block number counts.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/linux_guest.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::guest_report;
using test_support::host_md5;
using test_support::read_file;
using test_support::write_file;

// 100000 bytes that no two blocks of 512 repeat, so a lost, doubled or shifted block shows.
std::string download_file() {
  std::string s;
  unsigned x = 12345;
  for (int i = 0; i < 100000; i++) {
    x = x * 1103515245 + 12345;
    s += (char)(x >> 16);
  }
  return s;
}

// Over 40 MB (81,922 blocks of 512 bytes, past the wrap of the 16-bit block number at 65,536),
// made the same way so that a block served from the wrong offset shows in the checksum.
std::string big_file() {
  std::string s(40 * 1024 * 1024 + 1000, 0);
  unsigned x = 54321;
  for (char &c : s) {
    x = x * 1103515245 + 12345;
    c = (char)(x >> 16);
  }
  return s;
}

// What the guest puts: `seq 1 20000`.
std::string upload_file() {
  std::string s;
  for (int i = 1; i <= 20000; i++) s += std::to_string(i) + "\n";
  return s;
}

class Ne2kLinuxGuest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure())
      std::printf("the guest's console:\n%s\n", test_support::tail(serial, 6000).c_str());
  }

  // Boots `profile` with `card` (the NE2000's lines) on the virtual network, with big.bin in the
  // TFTP root when `with_big_file` is set; false when the guest has not been made.
  bool boot(const std::string &profile, const std::string &card, bool with_big_file = false) {
    std::string iso = test_support::linux_guest_file(profile + ".iso");
    if (iso.empty()) return false;
    EXPECT_EQ(mkdir(dir.file("tftp").c_str(), 0755), 0);
    write_file(dir.file("tftp/hello.bin"), download_file());
    if (with_big_file) write_file(dir.file("tftp/big.bin"), big_file());
    write_file(dir.file("x"), "outside the TFTP root\n");
    write_file(dir.file("rc"), test_support::linux_guest_machine() +
                                   "ata0-slave: type=cdrom, path=" + iso +
                                   ", status=inserted\n"
                                   "boot: cdrom\n"
                                   "com1: enabled=1, mode=file, dev=serial.txt\n" +
                                   card);
    // The long transfer alone takes about a minute of host time on an idle machine.
    test_support::mirvo_run_t run =
        test_support::run_mirvo(dir.path(), "-q -f rc", "", with_big_file ? 480 : 240);
    serial = read_file(dir.file("serial.txt"));
    log = run.log;
    EXPECT_NE(run.err.find("ACPI control: soft power off"), std::string::npos)
        << "the guest did not power off\n"
        << test_support::tail(run.log);
    EXPECT_NE(serial.find("MIRVO done"), std::string::npos);
    return true;
  }

  void expect_network(const std::string &driver_line) {
    EXPECT_EQ(guest_report(serial, "mac"), "00:0c:29:11:22:33");
    EXPECT_NE(serial.find(driver_line), std::string::npos);
    EXPECT_EQ(guest_report(serial, "dhcp-ip"), "192.168.10.2");
    EXPECT_EQ(guest_report(serial, "dhcp-boot-file"), "pxelinux.0");
    EXPECT_EQ(guest_report(serial, "ping"),
              "3 packets transmitted, 3 packets received, 0% packet loss");

    EXPECT_EQ(guest_report(serial, "get-rc"), "0");
    EXPECT_EQ(guest_report(serial, "get-md5"), host_md5(dir.file("tftp/hello.bin")));
    EXPECT_EQ(guest_report(serial, "put-rc"), "0");
    EXPECT_EQ(read_file(dir.file("tftp/upload.txt")), upload_file());
    EXPECT_EQ(guest_report(serial, "put-md5"), host_md5(dir.file("tftp/upload.txt")));

    EXPECT_EQ(guest_report(serial, "put-exists-rc"), "1");
    EXPECT_EQ(guest_report(serial, "put-exists-msg"), "tftp: server error: (6) File exists");
    EXPECT_EQ(read_file(dir.file("tftp/hello.bin")), download_file());
    EXPECT_EQ(guest_report(serial, "get-parent-rc"), "1");
    EXPECT_EQ(guest_report(serial, "get-parent-msg"), "tftp: server error: (2) Access violation");

    // The card's complaints: the driver's probe reads the PROM past its byte count, and the DHCP
    // client asks for options the server does not give; nothing was dropped for its ring.
    std::vector<std::string> card_lines;
    for (const std::string &l :
         test_support::complaints(log, {"dma read underrun", "not supported yet"}))
      if (l.find("[NE2K") != std::string::npos) card_lines.push_back(l);
    EXPECT_EQ(card_lines, std::vector<std::string>{});
  }

  test_support::scratch_dir_t dir;
  std::string serial, log;
};

TEST_F(Ne2kLinuxGuest, PciCardWithTheNe2kPciDriver) {
  if (!boot("network",
            "i440fxsupport: enabled=1, slot1=ne2k\n"
            "ne2k: mac=00:0c:29:11:22:33, ethmod=vnet, ethdev=tftp\n",
            true))
    GTEST_SKIP() << test_support::kNoLinuxGuest;
  expect_network("ne2k-pci 0000:00:02.0 eth0: RealTek RTL-8029(AS) found at 0x");
  EXPECT_EQ(guest_report(serial, "get-big-rc"), "0");
  EXPECT_EQ(guest_report(serial, "get-big-md5"), host_md5(dir.file("tftp/big.bin")));
}

TEST_F(Ne2kLinuxGuest, IsaCardWithTheNeDriver) {
  if (!boot("network-isa",
            "ne2k: ioaddr=0x300, irq=3, mac=00:0c:29:11:22:33, ethmod=vnet, ethdev=tftp\n"))
    GTEST_SKIP() << test_support::kNoLinuxGuest;
  expect_network("ne ne.0 eth0: NE2000 found at 0x300, using IRQ 3.");
}

}  // namespace
