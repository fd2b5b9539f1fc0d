// The disk guest from Debian's packages (profile "disk" of scripts/make-linux-guest.sh) drives the
// ATA controller: it boots from the ISO on the ATAPI drive and from the hard-disk image, reads each
// whole disk with the PIIX bus master (DMA) or with PIO, and reports on the serial port what it
// saw.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

class LinuxGuest : public ::testing::Test {
 protected:
  void SetUp() override {
    iso = test_support::linux_guest_file("disk.iso");
    disk = test_support::linux_guest_file("disk.img");
    if (iso.empty() || disk.empty()) GTEST_SKIP() << test_support::kNoLinuxGuest;
  }

  void TearDown() override {
    if (HasFailure())
      std::printf("the guest's console:\n%s\n", test_support::tail(console, 6000).c_str());
  }

  // Boots with `drive` (a line for ata0), `boot` and the further lines `extra`; the serial
  // console's text.
  std::string boot(const std::string &drive, const std::string &device,
                   const std::string &extra = "") {
    write_file(dir.file("rc"), test_support::linux_guest_machine() + extra + drive +
                                   "boot: " + device +
                                   "\n"
                                   "com1: enabled=1, mode=file, dev=serial.txt\n");
    test_support::mirvo_run_t run = test_support::run_mirvo(dir.path(), "-q -f rc");
    last_log = run.err + run.log;
    std::string serial = read_file(dir.file("serial.txt"));
    EXPECT_NE(run.err.find("ACPI control: soft power off"), std::string::npos)
        << "the guest did not power off\n"
        << test_support::tail(serial) << test_support::tail(run.log);
    EXPECT_EQ(run.status, 0) << "ACPI soft-off is a clean end";
    EXPECT_NE(serial.find("Run /init as init process"), std::string::npos);
    EXPECT_NE(serial.find("MIRVO done"), std::string::npos) << test_support::tail(serial);
    console = serial;
    return serial;
  }

  // A copy of the disk image whose boot line gets `extra` appended.
  std::string disk_copy(const std::string &extra) {
    std::string copy = dir.file("disk.img");
    EXPECT_EQ(std::system(("cp '" + disk + "' '" + copy + "'").c_str()), 0);
    if (!extra.empty()) {
      write_file(dir.file("syslinux.cfg"),
                 "default linux\nprompt 0\nlabel linux\n  kernel /vmlinuz\n"
                 "  append initrd=/initrd.gz console=ttyS0 console=tty0 panic=-1 " +
                     extra + "\n");
      std::string cmd =
          "mcopy -o -i '" + copy + "@@1M' '" + dir.file("syslinux.cfg") + "' ::syslinux.cfg";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    return copy;
  }

  // Boots from a copy of the hard disk with `extra` on the kernel's command line: reading the
  // whole disk gives the host's checksum in transfer mode `xfer`, the identify data show through
  // libata, and the line the guest writes lands in the image's last MiB.
  void check_hard_disk(const std::string &extra, const std::string &xfer) {
    std::string copy = disk_copy(extra);
    std::string before = host_md5(copy);
    std::string serial = boot("ata0-master: type=disk, path=" + copy + ", mode=flat\n", "disk");
    EXPECT_TRUE(probed(serial));
    EXPECT_EQ(guest_report(serial, "sda-md5"), before);
    EXPECT_NE(serial.find("MIRVO xfer-mode dev1.0 " + xfer), std::string::npos);
    EXPECT_EQ(guest_report(serial, "sda-model"), "Generic 1234");
    EXPECT_EQ(guest_report(serial, "sda-serial"), "QXHD00011");
    EXPECT_NE(serial.find("65536 sectors, multi 0: LBA48"), std::string::npos);
    EXPECT_EQ(guest_report(serial, "wrote-sector"), "63488");
    std::string image = read_file(copy);
    ASSERT_EQ(image.size(), 32u << 20);
    EXPECT_EQ(image.substr(63488 * 512, 27), "written by the Linux guest\n");
  }
  // Whether ata_piix took the IDE controller: the boot must not lose it, whatever the start time
  // or the image's bytes.
  static bool probed(const std::string &serial) {
    return serial.find("scsi host0: ata_piix") != std::string::npos;
  }
  test_support::scratch_dir_t dir;
  std::string iso, disk, console, last_log;
};

TEST_F(LinuxGuest, BootsFromTheIsoOnTheAtapiDriveAndReadsItWhole) {
  std::string serial = boot("ata0-slave: type=cdrom, path=" + iso + ", status=inserted\n", "cdrom");
  EXPECT_TRUE(probed(serial));
  EXPECT_EQ(guest_report(serial, "sr0-md5"), host_md5(iso));
  EXPECT_NE(serial.find("MIRVO xfer-mode dev1.1 XFER_MW_DMA_1"), std::string::npos);
  EXPECT_NE(serial.find("ATAPI: Generic 1234"), std::string::npos);
  EXPECT_NE(serial.find("MIRVO    Generic CD-ROM"), std::string::npos);
}

TEST_F(LinuxGuest, BootsFromTheHardDiskAndReadsItWholeByDma) {
  check_hard_disk("", "XFER_MW_DMA_2");
}

TEST_F(LinuxGuest, BootsFromTheHardDiskAndReadsItWholeByPio) {
  check_hard_disk("libata.dma=0", "XFER_PIO_");
}

// With PCIDs reported, the 64-bit kernel, which isolates its page tables from user space, turns
// CR4.PCIDE on and switches between its PCIDs with CR3 writes that keep the TLB entries; it boots
// and reads the disk as without them. The register dump at the end shows CR4 and the PCID in CR3.
TEST_F(LinuxGuest, BootsWithPcidsTurnedOn) {
  std::string serial = boot("ata0-master: type=disk, path=" + disk_copy("") + ", mode=flat\n",
                            "disk", "cpuid: pcid=1\n");
  EXPECT_TRUE(probed(serial));
  EXPECT_NE(serial.find("Kernel/User page tables isolation: enabled"), std::string::npos);
  size_t at = last_log.rfind("CR4=0x");
  ASSERT_NE(at, std::string::npos) << test_support::tail(last_log);
  unsigned long cr4 = std::strtoul(last_log.c_str() + at + 6, nullptr, 16);
  EXPECT_TRUE(cr4 & (1ul << 17)) << std::hex << "CR4 " << cr4;
}

}  // namespace
