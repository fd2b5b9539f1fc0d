// Debian's iPXE (ipxe.iso of the ipxe package, put into the guest cache by
// scripts/make-ipxe-guest.sh) boots from the CD with the PCI NE2000 on the virtual network. It
// takes its address from the DHCP server only when the server's ACK names the server, then fetches
// the boot file the server names, pxelinux.0, by TFTP. That file is an iPXE script: it checks the
// address and the server iPXE took and chains guests/ipxe_nbp.asm (256 KB, fetched with the block
// size iPXE asks for), which checks that it arrived whole and reports on port E9h.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/linux_guest.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::read_file;
using test_support::write_file;

// A wrong address or server makes iPXE ask for a file whose name says what it got.
const char kBootScript[] =
    "#!ipxe\n"
    "iseq ${net0/ip} 192.168.10.2 || goto wrong\n"
    "iseq ${net0/dhcp-server} 192.168.10.1 || goto wrong\n"
    "chain tftp://${next-server}/nbp.0\n"
    ":wrong\n"
    "chain tftp://${next-server}/wrong-ip-${net0/ip}-server-${net0/dhcp-server}\n";

TEST(Ne2kIpxeGuest, BootsOverTheVirtualNetwork) {
  std::string iso = test_support::linux_guest_file("ipxe.iso");
  if (iso.empty())
    GTEST_SKIP() << "no ipxe.iso in the guest cache folder: run scripts/make-ipxe-guest.sh first";
  test_support::scratch_dir_t dir;
  ASSERT_EQ(mkdir(dir.file("tftp").c_str(), 0755), 0);
  write_file(dir.file("tftp/pxelinux.0"), kBootScript);
  write_file(dir.file("tftp/nbp.0"), read_file(MIRVO_BINARY_DIR "/guests/ipxe_nbp.bin"));
  write_file(dir.file("rc"), std::string(test_support::kSeabiosMachine) +
                                 "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
                                 "ata0-slave: type=cdrom, path=" +
                                 iso +
                                 ", status=inserted\n"
                                 "boot: cdrom\n"
                                 "i440fxsupport: enabled=1, slot1=ne2k\n"
                                 "ne2k: mac=00:0c:29:11:22:33, ethmod=vnet, ethdev=tftp\n");
  // iPXE gets to the boot program at about 230 million ticks; without an address it keeps asking
  // until the limit.
  test_support::mirvo_run_t run = test_support::run_mirvo(dir.path(), "-q -f rc -benchmark 600");
  std::string tail = test_support::tail(run.log, 4000);

  EXPECT_EQ(test_support::guest_output(run.out), "Mirvo network boot program\npayload intact\n")
      << tail;
  EXPECT_EQ(test_support::lines_with(run.log, "tftp req:").size(), 2u) << tail;
  EXPECT_NE(run.log.find("tftp req: pxelinux.0"), std::string::npos) << tail;
  EXPECT_NE(run.log.find("tftp req: nbp.0"), std::string::npos) << tail;
  // iPXE asks for 1432-byte blocks: its DATA frames are 1478 bytes long.
  EXPECT_NE(read_file(dir.file("ne2k-pktlog.txt")).find("host to guest, length 1478"),
            std::string::npos);
  // iPXE asks for DHCP options the server does not give, and its driver reads one byte past the
  // remote byte count.
  EXPECT_EQ(test_support::complaints(run.log, {"not supported yet", "dma read underrun"}),
            std::vector<std::string>{});
}

}  // namespace
