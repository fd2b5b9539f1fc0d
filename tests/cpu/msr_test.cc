// Model-specific registers: the validity rules of the architectural MSRs, the APIC base
// relocation, the registers of an MSR file and its loader, and the RDMSR/WRMSR instructions.

#include "cpu/apic/msr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cpu/apic/apic.h"
#include "cpu/cpu.h"
#include "frame/paramtree.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

// Declared at global scope, since a declaration inside the unnamed namespace below would name a
// different function. The tests call them with a null instruction: the operands are implied in
// ECX, EDX and EAX.
void RDMSR(qxInstruction_c *i);
void WRMSR(qxInstruction_c *i);

namespace {

// Each test works on the global processor, memory and timer objects, so the fixture rebuilds their
// state before a test and drops what the test loaded afterwards.
class MsrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
    // Refused accesses are expected here, so even panics are silenced while a test runs;
    // TearDown() makes them fatal again for other suites in the same program.
    qx_cpu.setonoff(LOGLEV_PANIC, ACT_IGNORE);
    qx_cpu.lapic->setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_mem.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_pc_system.initialize(1000000);
    qx_mem.init_memory(16 * 0x100000, 16 * 0x100000);
    qx_cpu.initialize();
    qx_cpu.reset(RESET_HARDWARE);
    // Some tests turn this option on, and the processor object outlives them, so it is put back
    // here explicitly.
    qx_cpu.ignore_bad_msrs = 0;
  }
  void TearDown() override {
    qx_load_msr_file(nullptr);  // forget the records of the test
    qx_cpu.setonoff(LOGLEV_PANIC, ACT_FATAL);
    qx_mem.cleanup_memory();
  }

  // The start value makes a read that reports success without storing anything show up in the
  // caller's comparison. The expectation does not stop the test, so the value is returned even
  // after a failure.
  static u64 rd(u32 index) {
    u64 v = 0xdeadbeef;
    EXPECT_TRUE(qx_cpu.rdmsr(index, &v)) << std::hex << index;
    return v;
  }

  // Writes a temporary MSR file and loads it.
  static int load(const std::string &text) {
    // mkstemp() replaces the X characters in place, so the path has to be a writable array and not
    // a pointer to a literal.
    char path[] = "/tmp/mirvo-msr-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE *f = fdopen(fd, "w");
    fputs(text.c_str(), f);
    // Closing flushes the text to disk and must come before the loader opens the same path.
    fclose(f);
    int result = qx_load_msr_file(path);
    remove(path);
    return result;
  }
};

TEST_F(MsrTest, IndexRangeAndUnknownRegisters) {
  u64 v;
  EXPECT_FALSE(qx_cpu.rdmsr(0xc0010000, &v));
  EXPECT_FALSE(qx_cpu.wrmsr(0xc0010000, 0));
  EXPECT_FALSE(qx_cpu.rdmsr(0x40000000, &v));
  // 123h lies within the range 0 to FFFh that an MSR file can define, but no file is loaded, so it
  // is refused like the indexes outside that range.
  EXPECT_FALSE(qx_cpu.rdmsr(0x123, &v));
  EXPECT_FALSE(qx_cpu.wrmsr(0x123, 1));
  qx_cpu.ignore_bad_msrs = 1;
  // A nonzero start value proves that the tolerated read really stores 0.
  v = 77;
  EXPECT_TRUE(qx_cpu.rdmsr(0x123, &v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(qx_cpu.wrmsr(0x123, 5));
  EXPECT_EQ(rd(0x123), 0u);  // accepted and discarded
}

TEST_F(MsrTest, ArchitecturalRegistersAndTheirChecks) {
  // The low byte of this read-only register, 8, is the number of variable ranges, which matches
  // the eight base and mask pairs at 200h to 20Fh.
  EXPECT_EQ(rd(0xfe), 0x508u);
  EXPECT_FALSE(qx_cpu.wrmsr(0xfe, 0));

  // PAT: types 0, 1, 4, 5, 6 and 7; fixed MTRRs: no 7.
  EXPECT_EQ(rd(0x277), 0x0007040600070406ull);
  // Each byte of the PAT holds one memory type, and one bad byte refuses the whole write: here
  // type 2 in byte 1, and on the next line type 3 in byte 0.
  EXPECT_FALSE(qx_cpu.wrmsr(0x277, 0x0000000000000200ull));
  EXPECT_FALSE(qx_cpu.wrmsr(0x277, 0x0000000000000003ull));
  EXPECT_TRUE(qx_cpu.wrmsr(0x277, 0x0707070707070707ull));
  EXPECT_EQ(rd(0x277), 0x0707070707070707ull);
  EXPECT_FALSE(qx_cpu.wrmsr(0x250, 0x07));
  EXPECT_TRUE(qx_cpu.wrmsr(0x250, 0x0606060606060606ull));
  EXPECT_EQ(rd(0x250), 0x0606060606060606ull);
  EXPECT_TRUE(qx_cpu.wrmsr(0x259, 0x0505050505050505ull));
  EXPECT_EQ(rd(0x259), 0x0505050505050505ull);
  EXPECT_TRUE(qx_cpu.wrmsr(0x26f, 0x0404040404040404ull));
  EXPECT_EQ(rd(0x26f), 0x0404040404040404ull);
  EXPECT_FALSE(qx_cpu.wrmsr(0x268, 0x02));

  // Variable ranges: base types, mask reserved bits, 40-bit physical addresses.
  EXPECT_TRUE(qx_cpu.wrmsr(0x200, 0x80000006));
  EXPECT_EQ(rd(0x200), 0x80000006u);
  EXPECT_FALSE(qx_cpu.wrmsr(0x202, 0x80000002));
  // Bit 40 is the first one beyond a 40-bit physical address.
  EXPECT_FALSE(qx_cpu.wrmsr(0x202, 0x10000000006ull));
  EXPECT_TRUE(qx_cpu.wrmsr(0x20f, 0xff80000800ull));
  EXPECT_EQ(rd(0x20f), 0xff80000800ull);
  // In a mask register bit 11 is the valid bit and the bits below it are reserved, so 800h passed
  // above while bit 10 is refused here.
  EXPECT_FALSE(qx_cpu.wrmsr(0x201, 0x80000400));

  // Default type.
  EXPECT_EQ(rd(0x2ff), 0x806u);
  EXPECT_TRUE(qx_cpu.wrmsr(0x2ff, 0xc06));
  // Refused for its type 3 and its reserved bit 8; the next two lines try bit 12 and bit 32 with
  // the valid type 6.
  EXPECT_FALSE(qx_cpu.wrmsr(0x2ff, 0x103));
  EXPECT_FALSE(qx_cpu.wrmsr(0x2ff, 0x1006));
  EXPECT_FALSE(qx_cpu.wrmsr(0x2ff, 0x100000006ull));

  // EFER: LMA is never written here; reserved bits and LME under paging are refused.
  EXPECT_TRUE(qx_cpu.wrmsr(0xc0000080, 0x400 | 0x800 | 0x1));
  // C01h was written; bit 10 (LMA) is dropped without refusing the write, which leaves 801h.
  EXPECT_EQ(qx_cpu.EFER, 0x801u);
  EXPECT_FALSE(qx_cpu.wrmsr(0xc0000080, 0x200));
  // CR0 is set directly, so only the flags that the EFER check looks at change and no switch to
  // paging takes place.
  qx_cpu.cr0 |= 0x80000001;
  EXPECT_FALSE(qx_cpu.wrmsr(0xc0000080, 0x100));
  // Under paging a write is still accepted as long as LME, bit 8, keeps its value.
  EXPECT_TRUE(qx_cpu.wrmsr(0xc0000080, 0x4001));
  qx_cpu.cr0 &= ~0x80000001u;
  EXPECT_EQ(rd(0xc0000080), 0x4001u);

  // Canonical addresses.
  EXPECT_FALSE(qx_cpu.wrmsr(0xc0000082, 0x0000800000000000ull));
  EXPECT_TRUE(qx_cpu.wrmsr(0xc0000082, 0xffff800000000000ull));
  EXPECT_EQ(rd(0xc0000082), 0xffff800000000000ull);
  EXPECT_TRUE(qx_cpu.wrmsr(0xc0000100, 0x12345000));
  // The FS base MSR has no storage of its own: the write goes to the base in the segment's
  // descriptor cache.
  EXPECT_EQ(qx_cpu.sregs[QX_SEG_REG_FS].cache.u.segment.base, 0x12345000u);
  EXPECT_FALSE(qx_cpu.wrmsr(0xc0000101, 0x1000000000000000ull));
  EXPECT_FALSE(qx_cpu.wrmsr(0x175, 0x1000000000000000ull));
  EXPECT_TRUE(qx_cpu.wrmsr(0xc0000084, 0x1234567812345678ull));
  // This register keeps 32 bits, so the upper half of the written value is lost without a fault.
  EXPECT_EQ(rd(0xc0000084), 0x12345678u);
  EXPECT_TRUE(qx_cpu.wrmsr(0xc0000081, 0x1234567812345678ull));
  EXPECT_EQ(rd(0xc0000081), 0x1234567812345678ull);

  // SYSENTER registers need the SEP feature unless bad MSRs are ignored.
  EXPECT_TRUE(qx_cpu.wrmsr(0x174, 0x1234567800000008ull));
  EXPECT_EQ(rd(0x174), 8u);
  // Bit 11 of CPUID leaf 1 EDX announces SYSENTER; clearing it in the stored leaf takes the
  // feature away from the running processor.
  qx_cpu.cpuid_std_function[1].edx &= ~0x800u;
  u64 v;
  EXPECT_FALSE(qx_cpu.rdmsr(0x174, &v));
  EXPECT_FALSE(qx_cpu.wrmsr(0x176, 0));
  qx_cpu.ignore_bad_msrs = 1;
  EXPECT_TRUE(qx_cpu.wrmsr(0x176, 0x4000));
  EXPECT_EQ(rd(0x176), 0x4000u);
}

TEST_F(MsrTest, EveryStoredRegisterReadsBackWhatWasWritten) {
  // The third column differs from the second only where a register drops bits. EFER turns 4D01h
  // into 4901h because LMA (400h) is not stored, and 174h, C0000084h and C0000103h keep the low 32
  // bits.
  struct {
    u32 index;
    u64 value, readback;
  } const cases[] = {
      {0x174, 0xffffffff00000010ull, 0x10},
      {0x175, 0xffff800000001000ull, 0xffff800000001000ull},
      {0x176, 0x00007fffffff0000ull, 0x00007fffffff0000ull},
      {0x200, 0xfff0000006ull, 0xfff0000006ull},
      {0x207, 0xff00000800ull, 0xff00000800ull},
      {0x20e, 0x1000000001ull, 0x1000000001ull},
      {0x250, 0x0001040506000104ull, 0x0001040506000104ull},
      {0x258, 0x0606060606060606ull, 0x0606060606060606ull},
      {0x268, 0x0000000000000001ull, 0x0000000000000001ull},
      {0x26c, 0x0504010006050401ull, 0x0504010006050401ull},
      {0x277, 0x0007040600070406ull, 0x0007040600070406ull},
      {0x2ff, 0x0c00, 0x0c00},
      {0xc0000080, 0x4d01, 0x4901},
      {0xc0000081, 0x0023001000000000ull, 0x0023001000000000ull},
      {0xc0000082, 0xffffffff81000000ull, 0xffffffff81000000ull},
      {0xc0000083, 0x0000000000401000ull, 0x0000000000401000ull},
      {0xc0000084, 0xffffffff00047700ull, 0x47700},
      {0xc0000100, 0x00007f0000001000ull, 0x00007f0000001000ull},
      {0xc0000101, 0xffff880000000000ull, 0xffff880000000000ull},
      {0xc0000102, 0xffff880000002000ull, 0xffff880000002000ull},
      {0xc0000103, 0x1234567800000003ull, 0x3},
  };
  for (const auto &c : cases) {
    EXPECT_TRUE(qx_cpu.wrmsr(c.index, c.value)) << std::hex << c.index;
    EXPECT_EQ(rd(c.index), c.readback) << std::hex << c.index;
  }
}

TEST_F(MsrTest, TimeStampCounterFollowsEmulatedTicks) {
  // The write sets the counter, which then advances by one for each tick: 1000000 + 250 = 1000250.
  EXPECT_TRUE(qx_cpu.wrmsr(0x10, 1000000));
  qx_pc_system.count_ticks(250);
  EXPECT_EQ(rd(0x10), 1000250u);
}

TEST_F(MsrTest, ApicBaseRelocatesAndDisablesTheApic) {
  // The value holds the base FEE00000h, the global enable in bit 11 and the bootstrap processor
  // flag in bit 8.
  EXPECT_EQ(rd(0x1b), 0xfee00900u);
  EXPECT_FALSE(qx_cpu.wrmsr(0x1b, 0xfee00d00));        // reserved bit 10
  EXPECT_FALSE(qx_cpu.wrmsr(0x1b, 0x10000000900ull));  // beyond 40 bits
  EXPECT_TRUE(qx_cpu.wrmsr(0x1b, 0xfed00900));
  EXPECT_EQ(qx_cpu.lapic->get_base(), 0xfed00000u);
  EXPECT_TRUE(qx_cpu.lapic->is_selected(0xfed00020));
  EXPECT_FALSE(qx_cpu.lapic->is_selected(0xfee00020));

  EXPECT_NE(qx_cpu.cpuid_std_function[1].edx & 0x200, 0u);
  EXPECT_TRUE(qx_cpu.wrmsr(0x1b, 0xfee00100));  // global enable cleared
  // CPUID bit 9 follows the global enable, in the standard leaf and in the extended one.
  EXPECT_EQ(qx_cpu.cpuid_std_function[1].edx & 0x200, 0u);
  EXPECT_EQ(qx_cpu.cpuid_ext_function[1].edx & 0x200, 0u);
  EXPECT_FALSE(qx_cpu.lapic->is_selected(0xfee00020));
  // From now on every write is ignored.
  EXPECT_TRUE(qx_cpu.wrmsr(0x1b, 0xfee00900));
  EXPECT_EQ(rd(0x1b), 0xfee00100u);
  // This value was refused at the start of the test for its reserved bit. Now the write succeeds
  // and changes nothing, so the disabled state is tested before the reserved bits.
  EXPECT_TRUE(qx_cpu.wrmsr(0x1b, 0xfee00d00));
  EXPECT_EQ(rd(0x1b), 0xfee00100u);
}

TEST_F(MsrTest, MsrFileDefinesUserRegisters) {
  int r = load(
      "# index type reset(hi lo) reserved(hi lo) ignored(hi lo)\n"
      "\n"
      "1a0 0 00000000 00001000 00000000 00000000 00000000 00000000\n"
      "000 0 00000000 000000ff 00000000 000000ff 00000000 0000f000\n"
      "001 1 00000000 00000000 00000000 00000000 00000000 00000000\n"
      "002 2 00000000 00000000 00000000 00000000 00000000 00000000\n"
      "1000 0 0 0 0 0 0 0\n"
      "1a0 0 0 1 0 0 0 0\n"
      "003 3 0 0 0 0 0 0\n"
      "004 -1 0 0 0 0 0 0\n");
  // The result counts the record lines, including the four that are skipped, but not the comment
  // or the blank line.
  EXPECT_EQ(r, 8);
  EXPECT_EQ(rd(0x1a0), 0x1000u);
  const user_msr_t *m = static_cast<const user_msr_t *>(qx_cpu.msrs[0x1a0]);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, 0u);
  EXPECT_EQ(m->reserved, 0u);
  EXPECT_EQ(m->ignored, 0u);
  // Too big, duplicate and out-of-range types are skipped.
  EXPECT_EQ(qx_cpu.msrs[0x3], nullptr);
  EXPECT_EQ(qx_cpu.msrs[0x4], nullptr);

  // Type 0 with reserved bits 0-7 and ignored bits 12-15.
  EXPECT_FALSE(qx_cpu.wrmsr(0x000, 0xf7));   // changes bit 3
  EXPECT_TRUE(qx_cpu.wrmsr(0x000, 0x1ff));   // changes only bit 8
  // The register holds 1FFh from the line above. F0FFh clears bit 8, and bits 12 to 15 are ignored
  // and stay 0, so the result is FFh.
  EXPECT_TRUE(qx_cpu.wrmsr(0x000, 0xf0ff));  // ignored bits keep their value
  EXPECT_EQ(rd(0x000), 0xffu);
  // Type 1: canonical values; type 2: 40-bit physical addresses.
  EXPECT_FALSE(qx_cpu.wrmsr(0x001, 0x0000800000000000ull));
  EXPECT_TRUE(qx_cpu.wrmsr(0x001, 0xffff800000000000ull));
  EXPECT_FALSE(qx_cpu.wrmsr(0x002, 0x10000000000ull));
  EXPECT_TRUE(qx_cpu.wrmsr(0x002, 0xffffffffffull));
  // Only indexes 0 to FFFh reach the file's registers.
  u64 v;
  EXPECT_FALSE(qx_cpu.rdmsr(0x40000000, &v));
  EXPECT_FALSE(qx_cpu.wrmsr(0x40000000, 0));

  // The saved state holds one list per defined register.
  qx_list_c root(nullptr, "root", 2);
  qx_register_user_msr_state(&root);
  qx_list_c *saved = static_cast<qx_list_c *>(root.get_by_name("USER_MSR"));
  ASSERT_NE(saved, nullptr);
  // Four registers were defined; the skipped lines leave no entry in the saved state.
  EXPECT_EQ(saved->get_size(), 4);
  qx_list_c *m0 = static_cast<qx_list_c *>(saved->get_by_name("msr_0x1a0"));
  ASSERT_NE(m0, nullptr);
  EXPECT_EQ(static_cast<qx_param_num_c *>(m0->get_by_name("reset"))->get64(), 0x1000);

  // INIT keeps the file's registers; a hardware reset restores their reset values.
  EXPECT_TRUE(qx_cpu.wrmsr(0x1a0, 0x1234));
  qx_cpu.reset(RESET_SOFTWARE);
  EXPECT_EQ(rd(0x1a0), 0x1234u);
  EXPECT_EQ(rd(0x002), 0xffffffffffull);
  qx_cpu.reset(RESET_HARDWARE);
  EXPECT_EQ(rd(0x1a0), 0x1000u);
  EXPECT_EQ(rd(0x002), 0u);
}

TEST_F(MsrTest, MsrFileLoaderResults) {
  EXPECT_EQ(qx_load_msr_file(""), -1);
  EXPECT_EQ(qx_load_msr_file("/nonexistent/msrs.txt"), -1);
  EXPECT_EQ(load("# nothing\n"), 0);
  // A line with too few fields ends the file.
  EXPECT_EQ(load("010 0 0 1 0 0 0 0\n011 0 0 1\n012 0 0 1 0 0 0 0\n"), -1);
  EXPECT_NE(qx_cpu.msrs[0x10], nullptr);
  EXPECT_EQ(qx_cpu.msrs[0x12], nullptr);
}

TEST_F(MsrTest, InstructionsMoveEdxEax) {
  // Register numbers follow the x86 encoding: 0 is RAX, 1 is RCX and 2 is RDX. WRMSR joins EDX and
  // EAX into 00010405_00070406h and must not let the upper halves of the registers leak into it.
  qx_cpu.set_reg64(1, 0xffffffff00000277ull);  // ECX = PAT; upper half ignored
  qx_cpu.set_reg64(0, 0xaaaaaaaa00070406ull);
  qx_cpu.set_reg64(2, 0xbbbbbbbb00010405ull);
  WRMSR(nullptr);
  EXPECT_EQ(qx_cpu.pat, 0x0001040500070406ull);
  // All ones beforehand show that RDMSR clears the upper halves of RAX and RDX as well as loading
  // the lower ones.
  qx_cpu.set_reg64(0, ~0ull);
  qx_cpu.set_reg64(2, ~0ull);
  RDMSR(nullptr);
  EXPECT_EQ(qx_cpu.get_reg64(0), 0x00070406u);
  EXPECT_EQ(qx_cpu.get_reg64(2), 0x00010405u);
  // A refused access raises #GP.
  qx_cpu.set_reg64(1, 0x123);
  EXPECT_THROW(RDMSR(nullptr), qx_guest_fault_t);
  qx_cpu.set_reg64(1, 0x277);
  // Type 2 in the lowest PAT byte is reserved, so a register that exists refuses the value and
  // WRMSR raises the fault.
  qx_cpu.set_reg64(0, 2);
  EXPECT_THROW(WRMSR(nullptr), qx_guest_fault_t);
}

}  // namespace
