// SeaBIOS's own ACPI tables against the machine: guests/acpi_gpe.asm finds the FADT that the
// firmware built, reads the GPE0 block it names and reports what the status half shows. A guest OS
// runs the handler of every event whose status and enable bits it reads as set; ports left
// unclaimed read all ones, and Linux then ran the PCI hot-plug handler at boot, which found every
// slot "removed" and ejected the chipset's own functions, the IDE controller among them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::complaints;
using test_support::read_file;
using test_support::write_file;

TEST(AcpiGpeGuest, FirmwareGpeBlockShowsNoPendingEvent) {
  test_support::scratch_dir_t dir;
  std::string image = read_file(MIRVO_BINARY_DIR "/guests/acpi_gpe.bin");
  ASSERT_EQ(image.size(), 512u);
  image.resize(20 * 16 * 63 * 512);
  write_file(dir.file("disk.img"), image);
  write_file(dir.file("mirvorc"),
             std::string(test_support::kSeabiosMachine) +
                 "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
                 "ata0-master: type=disk, path=disk.img, mode=flat, cylinders=20, heads=16, "
                 "spt=63\n"
                 "boot: disk\n");
  test_support::mirvo_run_t run =
      test_support::run_mirvo(dir.path(), "-q -f mirvorc -benchmark 60");
  std::string out = test_support::guest_output(run.out);
  size_t report = out.find("gpe0 ");
  ASSERT_NE(report, std::string::npos) << out << test_support::tail(run.log);
  EXPECT_EQ(out.substr(report), "gpe0 afe0 len 04 status 0000\n") << test_support::tail(run.log);
  EXPECT_NE(run.log.find("Shutdown port: shutdown requested"), std::string::npos);
  EXPECT_EQ(complaints(run.log), std::vector<std::string>{});
}

}  // namespace
