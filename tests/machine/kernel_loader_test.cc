// The direct kernel loader starts a test kernel (guests/kernel_probe.asm) that reports on the
// debug console what it finds: its entry registers, the boot data at 90000h, the interrupt
// controllers' masks, the initial RAM disk and the end of its own 3 MB image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::guest_output;
using test_support::read_file;
using test_support::run_mirvo;
using test_support::write_file;

const char kKernel[] = MIRVO_BINARY_DIR "/guests/kernel_probe.bin";

class KernelLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }

  // Runs a machine of `megs` MB whose loader line is `loader`.
  test_support::mirvo_run_t start(const std::string &loader, int megs = 32) {
    // The later "megs" line overrides the machine's own.
    write_file(scratch.file("rc"), std::string(test_support::kSeabiosMachine) +
                                       "megs: " + std::to_string(megs) +
                                       "\nload32bitOSImage: " + loader + "\n");
    return run_mirvo(scratch.path(), "-q -f rc");
  }

  test_support::scratch_dir_t scratch;
};

TEST_F(KernelLoaderTest, LinuxStartWithAndWithoutInitialRamDisk) {
  std::string rd(5000, 'x');
  rd.replace(0, 4, "RDSK");
  write_file(scratch.file("rd.bin"), rd);
  struct case_t {
    const char *initrd;
    const char *disk_fields;  // zero page 218h (address) and 21Ch (size rounded to 4 KB)
  };
  for (const case_t &c : {case_t{"rd.bin", "zp218=00800000 zp21c=00002000"},
                          case_t{"", "zp218=00000000 zp21c=00000000"}}) {
    SCOPED_TRACE(c.initrd);
    test_support::mirvo_run_t r =
        start(std::string("os=linux, path=") + kKernel + ", iolog=, initrd=" + c.initrd);
    std::string out = guest_output(r.out);
    EXPECT_EQ(r.status, 0) << r.err;  // the probe powers off
    // ESI at the zero page, CS the flat code selector, interrupts off, protected mode.
    EXPECT_NE(out.find("esi=00090000 cs=00000010 eflags=00000002 cr0=60000011\n"),
              std::string::npos)
        << out;
    // Video page, mode 3, 80 columns, 25 lines, VGA, 16-line font; 31 MB of extended memory;
    // boot signature and root device; loader type 1.
    EXPECT_NE(out.find("zp000=00000000 zp004=50030000 zp00c=01190000 zp010=00000010 "
                       "zp1e0=00007c00 zp1f0=00000000 zp1fc=aa550100 zp210=00000001 " +
                       std::string(c.disk_fields) + "\n"),
              std::string::npos)
        << out;
    // The flat code and data descriptors (the processor marks them accessed when it loads them).
    EXPECT_NE(out.find("gdt410=0000ffff gdt414=00cf9b00 gdt418=0000ffff gdt41c=00cf9300\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("pic=0000fbff\n"), std::string::npos) << out;  // all masked but the cascade
    // The last word of the 3 MB image landed in place; the RAM disk at 8 MB.
    EXPECT_NE(out.find(c.initrd[0] ? "initrd=4b534452 tail=7a11c0de\n" : " tail=7a11c0de\n"),
              std::string::npos)
        << out;
    EXPECT_NE(r.log.find("load_kernel_image: '" + std::string(kKernel) +
                         "', size=3145728 read into memory at 00100000"),
              std::string::npos);
  }
}

TEST_F(KernelLoaderTest, NullKernelAfterThePortAccessReplay) {
  // A write of 'A' and a newline to the debug console and a read, an unknown operation (skipped
  // with a panic), then a line that is no access, which ends the replay.
  write_file(scratch.file("io.txt"),
             "1 1 e9 41\n1 0 21 0\n1 2 e9 42\n1 1 e9 0a\nnot an access\n"
             "1 1 e9 43\n");
  test_support::mirvo_run_t r =
      start(std::string("os=nullkernel, path=") + kKernel + ", iolog=io.txt, initrd=");
  std::string out = guest_output(r.out);
  EXPECT_EQ(out.rfind("A\n", 0), 0u) << out;
  EXPECT_EQ(out.find('B'), std::string::npos);
  EXPECT_EQ(out.find('C'), std::string::npos);
  EXPECT_NE(r.log.find(">>PANIC<< bad IO op in init filen"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find(">>PANIC<< could not open IO init file."), std::string::npos);
  // The processor starts at the kernel in protected mode with its reset registers (ESI 0, the
  // reset CS selector over a flat 32-bit cache); no boot data is written.
  EXPECT_NE(out.find("esi=00000000 cs=0000f000 eflags=00000002 cr0=60000011\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("zp000=00000000 zp004=00000000"), std::string::npos);
  EXPECT_NE(out.find(" tail=7a11c0de\n"), std::string::npos);
}

TEST_F(KernelLoaderTest, ImagesThatCannotBePlacedEndTheRunBeforeTheKernelStarts) {
  write_file(scratch.file("big.bin"), std::string(8 * 1024 * 1024, '\0'));
  write_file(scratch.file("rd.bin"), "RDSK");
  struct case_t {
    const char *loader;
    int megs;
    const char *message;
  };
  const std::vector<case_t> cases = {
      {"os=linux, path=big.bin, iolog=, initrd=", 8,
       "load_kernel_image: address range > physical memsize!"},
      {"os=linux, path=big.bin, iolog=, initrd=rd.bin", 32,
       "load_kernel_image: kernel 'big.bin' ends at 00900000, past the initial RAM disk at "
       "00800000"},
      {"os=linux, path=missing.bin, iolog=, initrd=", 32,
       "load_kernel_image: couldn't open image file 'missing.bin'."},
      {"os=nullkernel, path=missing.bin, iolog=, initrd=", 32,
       "load_kernel_image: couldn't open image file 'missing.bin'."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.loader);
    test_support::mirvo_run_t r = start(c.loader, c.megs);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log.substr(r.log.size() / 2);
    EXPECT_EQ(r.log.find("read into memory"), std::string::npos);
    EXPECT_EQ(guest_output(r.out).find("esi="), std::string::npos);
  }
}

}  // namespace
