// SYSLINUX's hardware detection tool (hdt.c32 from Debian's syslinux-common), booted by ISOLINUX
// from a CD made here with xorriso, reads a dword at offset FFFFFFFFh of its flat data segment as
// it starts: the access wraps around to linear address 0, and the tool goes on to print its
// summary, which ISOLINUX's serial directive sends to COM1 as well. Both engines give the same
// report.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/host_tools.h"
#include "tests/support/linux_guest.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::read_file;
using test_support::write_file;

const char kIsolinux[] = "/usr/lib/ISOLINUX/isolinux.bin";
const char kModules[] = "/usr/lib/syslinux/modules/bios/";
const char *const kModuleFiles[] = {"ldlinux.c32", "hdt.c32",     "libcom32.c32",
                                    "libutil.c32", "libmenu.c32", "libgpl.c32"};

// The CD in `dir`: ISOLINUX starting hdt.c32 in its command-line mode with the summary.
bool make_hdt_cd(const test_support::scratch_dir_t &dir) {
  std::string tree = dir.file("cd"), boot = tree + "/isolinux";
  std::string cmd = "mkdir -p '" + boot + "' && cp " + kIsolinux + " '" + boot + "/'";
  for (const char *f : kModuleFiles)
    cmd += std::string(" && cp ") + kModules + f + " '" + boot + "/'";
  if (std::system(cmd.c_str()) != 0) return false;
  write_file(boot + "/isolinux.cfg",
             "serial 0 115200\n"
             "default hdt\n"
             "prompt 0\n"
             "label hdt\n"
             "  com32 hdt.c32\n"
             "  append nomenu auto='show summary'\n");
  cmd = "xorriso -as mkisofs -quiet -o '" + dir.file("hdt.iso") +
        "' -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 "
        "-boot-info-table '" +
        tree + "' > /dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(HdtGuest, PrintsItsSummaryWithEitherEngine) {
  bool have_files = test_support::file_exists(kIsolinux);
  for (const char *f : kModuleFiles)
    have_files = have_files && test_support::file_exists(std::string(kModules) + f);
  if (!test_support::have_tool("xorriso") || !have_files)
    GTEST_SKIP() << "needs xorriso, isolinux and syslinux-common";
  test_support::scratch_dir_t dir;
  ASSERT_TRUE(make_hdt_cd(dir));
  write_file(dir.file("rc"), std::string(test_support::kSeabiosMachine) +
                                 "clock: sync=none, time0=1798300000\n"
                                 "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
                                 "ata0-slave: type=cdrom, path=hdt.iso, status=inserted\n"
                                 "boot: cdrom\n"
                                 "com1: enabled=1, mode=file, dev=serial.txt\n");
  std::string reports[2];
  for (int interpreted = 0; interpreted < 2; interpreted++) {
    SCOPED_TRACE(interpreted ? "interpreter" : "translator");
    // The tool waits for commands at its prompt: the run ends after 400 million instructions.
    test_support::mirvo_run_t run = test_support::run_mirvo(
        dir.path(), "-q -f rc -benchmark 400",
        interpreted ? "env MIRVO_INTERPRETER_ONLY=1" : "env -u MIRVO_INTERPRETER_ONLY");
    EXPECT_EQ(run.status, 0);
    std::string serial = read_file(dir.file("serial.txt"));
    EXPECT_EQ(run.log.find("segment limit violation"), std::string::npos);
    for (const char *line :
         {"Hardware Detection Tool", "Entering Auto mode", "Product      : Intel(R) Pentium(R) 4",
          "Memory Size   : 32 MB", "Entering CLI mode", "hdt> "}) {
      EXPECT_NE(serial.find(line), std::string::npos) << line << "\n" << serial;
    }
    reports[interpreted] = serial;
  }
  EXPECT_EQ(reports[0], reports[1]);
}

}  // namespace
