// The mirvo program on real firmware with the NE2000 on the virtual network: SeaBIOS boots
// guests/ne2k_net.asm from an ATA disk, and the guest drives the card (ISA, or the PCI function
// in a slot) through DHCP, ARP, a ping, a TFTP read and write and two refused writes. The TFTP
// root is a folder of the test's scratch folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::complaints;
using test_support::read_file;
using test_support::write_file;

// The geometry fixes the disk's size: 20 x 16 x 63 sectors of 512 bytes are 10,321,920 bytes,
// which is what SetUp() pads the image to, so the two change together. run() appends the card's
// own lines.
const std::string kMachine =
    std::string(test_support::kSeabiosMachine) +
    "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
    "ata0-master: type=disk, path=disk.img, mode=flat, cylinders=20, heads=16, spt=63\n"
    "boot: disk\n";

// 700 bytes the guest reads and sums.
std::string hello_file() {
  // 700 is 26 full alphabets and 24 letters more, so the last byte is 'X'. It is also more than
  // one default 512-byte TFTP block.
  std::string s;
  for (int i = 0; i < 700; i++) s += (char)('A' + i % 26);
  return s;
}

// The tests compare the whole report, so a missing, extra or reordered line fails. The sum follows
// hello_file(): 26 x 2015 + 1836 = 54226, printed as d3d2.
std::string expected_report(const char *card) {
  unsigned sum = 0;
  for (unsigned char c : hello_file()) sum += c;
  char sum_text[8];
  snprintf(sum_text, sizeof(sum_text), "%04x", sum & 0xFFFF);
  return std::string("Mirvo NE2000 guest\ncard: ") + card +
         "\n"
         "mac 00:0c:29:11:22:33\n"
         "dhcp offer 192.168.10.2 file pxelinux.0\n"
         "dhcp ack 192.168.10.2\n"
         "arp 192.168.10.1 is at 00:0c:29:11:22:30\n"
         "ping reply from 192.168.10.1\n"
         "tftp get hello.txt: 700 bytes, sum " +
         sum_text +
         "\n"
         "tftp put upload.txt: ok\n"
         "tftp put hello.txt: error 6 File exists\n"
         "tftp put ../escape.txt: error 2 Access violation\n"
         "done\n";
}

class Ne2kGuestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string image = read_file(MIRVO_BINARY_DIR "/guests/ne2k_net.bin");
    ASSERT_EQ(image.size(), 4096u);
    // The guest sits at the start of the disk, and resize() fills the rest with zero bytes up to
    // the geometry in kMachine.
    image.resize(20 * 16 * 63 * 512);
    write_file(dir.file("disk.img"), image);
    ASSERT_EQ(mkdir(dir.file("tftp").c_str(), 0755), 0);
    write_file(dir.file("tftp/hello.txt"), hello_file());
  }
  void run(const std::string &config) {
    write_file(dir.file("mirvorc"), std::string(kMachine) + config);
    // The cd makes disk.img, the TFTP root "tftp" and the logs resolve inside the scratch folder.
    // timeout ends a guest that hangs after 240 seconds.
    std::string cmd = "cd '" + dir.path() +
                      "' && timeout 240 '" MIRVO_BINARY_DIR
                      "/mirvo' -q -f mirvorc -benchmark 60 < /dev/null > out.txt 2> err.txt";
    // Only a failure to start the shell stops here. A bad exit status or a timeout passes this
    // line and shows later as an incomplete report.
    ASSERT_NE(std::system(cmd.c_str()), -1);
    out = read_file(dir.file("out.txt"));
    // Text before the guest's banner is cut off. Without a banner, out becomes empty and the
    // comparison with expected_report() fails.
    size_t guest = out.find("Mirvo NE2000 guest");
    out = guest == std::string::npos ? "" : out.substr(guest);
    log = read_file(dir.file("mirvo.log"));
  }
  std::string tail() const { return test_support::tail(log, 4000); }
  void expect_files() {
    EXPECT_EQ(read_file(dir.file("tftp/upload.txt")), "written by the guest\n");
    EXPECT_EQ(read_file(dir.file("tftp/hello.txt")), hello_file());
    struct stat st;
    // "../escape.txt" seen from the TFTP root is escape.txt in the scratch folder itself, so that
    // is the place to look.
    EXPECT_NE(stat(dir.file("escape.txt").c_str(), &st), 0) << "nothing written outside the root";
    std::string pktlog = read_file(dir.file("ne2k-pktlog.txt"));
    EXPECT_NE(pktlog.find("a packet from host to guest"), std::string::npos);
    EXPECT_EQ(complaints(log), std::vector<std::string>{});
  }

  test_support::scratch_dir_t dir;
  std::string out, log;
};

TEST_F(Ne2kGuestTest, IsaCardOnTheVirtualNetwork) {
  run("ne2k: ioaddr=0x300, irq=3, mac=00:0c:29:11:22:33, ethmod=vnet, ethdev=tftp\n");
  EXPECT_EQ(out, expected_report("isa")) << tail();
  EXPECT_NE(log.find("port 0x300/32 irq 3 mac 00:0c:29:11:22:33"), std::string::npos) << tail();
  expect_files();
}

TEST_F(Ne2kGuestTest, PciCardOnTheVirtualNetwork) {
  run("i440fxsupport: enabled=1, slot1=ne2k\n"
      "ne2k: mac=00:0c:29:11:22:33, ethmod=vnet, ethdev=tftp\n");
  EXPECT_EQ(out, expected_report("pci")) << tail();
  EXPECT_NE(log.find("NE2000 PCI NIC initialized mac 00:0c:29:11:22:33"), std::string::npos)
      << tail();
  // The port is not in the configuration here but is set while the machine runs, so only the start
  // of the log line is compared.
  EXPECT_NE(log.find("new base address: 0x"), std::string::npos) << tail();
  expect_files();
}

}  // namespace
