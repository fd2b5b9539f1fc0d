// SIMD behaviour that the host processor cannot show from user mode or that has published
// values: the CR0/CR4 gates of SSE, MMX and the state images, the pending x87 exception check,
// LDMXCSR and the MXCSR mask, XGETBV/XSETBV and the XRSTOR header checks, the FXSAVE image rules
// (CR4.OSFXSR, fast FXSAVE, tag rebuilding, error summary), the CRC-32C check values, the AES-128
// example of FIPS-197 and the carry-less products.

#include <gtest/gtest.h>

#include "tests/cpu/simd_harness.h"

using namespace simdtest;
using native::kDataBase;

namespace {

// Fault vectors that emu_exec reports: 6 invalid opcode, 7 device not available, 16 x87 error, 13
// general protection. The tables below use -1 for an instruction that completes without a fault.
constexpr int UD = 6, NM = 7, MF = 16, GP = 13;
constexpr u64 kBuf = kDataBase + 0x800;  // [rbx] of the memory forms below

// Sets bits first and clears second, so a bit named in both arguments ends up clear. The registers
// are written directly rather than by a guest MOV to CR0 or CR4, so handleSseModeChange has to
// follow the writes for the SSE gates to reflect the new bits.
void set_control(u32 cr0_set, u32 cr0_clear, u32 cr4_set, u32 cr4_clear) {
  qx_cpu.cr0 = (qx_cpu.cr0 | cr0_set) & ~cr0_clear;
  qx_cpu.cr4 = (qx_cpu.cr4 | cr4_set) & ~cr4_clear;
  qx_cpu.handleSseModeChange();
  qx_cpu.async_event = 0;
}

// EM and TS are bits 2 and 3 of CR0; OSFXSR and OSXSAVE are bits 9 and 18 of CR4. The two groups
// go to different arguments of set_control.
constexpr u32 EM = 0x4, TS = 0x8, OSFXSR = 0x200, OSXSAVE = 0x40000;

const std::vector<u8> kPaddbXmm = {0x66, 0x0F, 0xFC, 0xC1};  // paddb xmm0, xmm1
const std::vector<u8> kPaddbMmx = {0x0F, 0xFC, 0xC1};        // paddb mm0, mm1
const std::vector<u8> kEmms = {0x0F, 0x77};
const std::vector<u8> kFxsave = {0x0F, 0xAE, 0x03};              // fxsave [rbx]
const std::vector<u8> kFxrstor = {0x0F, 0xAE, 0x0B};             // fxrstor [rbx]
const std::vector<u8> kXsave = {0x0F, 0xAE, 0x23};               // xsave [rbx]
const std::vector<u8> kXrstor = {0x0F, 0xAE, 0x2B};              // xrstor [rbx]
const std::vector<u8> kCrc32b = {0xF2, 0x0F, 0x38, 0xF0, 0xC1};  // crc32 eax, cl
const std::vector<u8> kXgetbv = {0x0F, 0x01, 0xD0};
const std::vector<u8> kXsetbv = {0x0F, 0x01, 0xD1};

// Rows that set two conditions at once pin the priority: with EM and TS together, SSE and MMX give
// #UD, not #NM. The state-saving instructions differ, since EM gives #NM for FXSAVE and nothing
// for XSAVE. CRC32 works on general registers only, so neither EM nor OSFXSR stops it.
TEST(SimdGates, ControlRegistersDecideUdNmOrRun) {
  struct Row {
    const char *what;
    const std::vector<u8> &bytes;
    u32 cr0, cr4_clear;
    int fault;
  } rows[] = {
      {"SSE with EM and TS", kPaddbXmm, EM | TS, 0, UD},
      {"SSE with OSFXSR clear and TS", kPaddbXmm, TS, OSFXSR, UD},
      {"SSE with TS", kPaddbXmm, TS, 0, NM},
      {"SSE usable", kPaddbXmm, 0, 0, -1},
      {"MMX with OSFXSR clear", kPaddbMmx, 0, OSFXSR, -1},
      {"MMX with EM and TS", kPaddbMmx, EM | TS, 0, UD},
      {"MMX with TS", kPaddbMmx, TS, 0, NM},
      {"EMMS with TS", kEmms, TS, 0, NM},
      {"FXSAVE with EM", kFxsave, EM, 0, NM},
      {"FXSAVE with TS", kFxsave, TS, 0, NM},
      {"XSAVE with EM", kXsave, EM, 0, -1},
      {"XSAVE with TS", kXsave, TS, 0, NM},
      {"XSAVE with OSXSAVE clear", kXsave, 0, OSXSAVE, UD},
      {"XGETBV with OSXSAVE clear", kXgetbv, 0, OSXSAVE, UD},
      {"CRC32 with EM and OSFXSR clear", kCrc32b, EM, OSFXSR, -1},
  };
  for (const Row &r : rows) {
    emu_begin();
    qx_cpu.reg_file[native::RBX] = kBuf;
    // RAX serves as the component mask of XSAVE (x87 and SSE), and RCX 0 selects XCR0 for XGETBV.
    // The other rows do not depend on these values for their fault result.
    qx_cpu.reg_file[native::RAX] = 3;
    qx_cpu.reg_file[native::RCX] = 0;
    set_control(r.cr0, 0, 0, r.cr4_clear);
    EXPECT_EQ(emu_exec(r.bytes), r.fault) << r.what;
  }
}

// 0x0081 is IE (bit 0) plus the error summary (bit 7). An MMX instruction that ran would turn the
// tag word from 0xFFFF (all empty) to 0, so an unchanged tag word shows that the check comes
// before the switch to MMX state.
TEST(SimdGates, MmxRaisesMfForAPendingX87Exception) {
  emu_begin();
  qx_cpu.the_i387.swd = 0x0081;  // IE with the error summary
  qx_cpu.the_i387.twd = 0xFFFF;
  EXPECT_EQ(emu_exec(kPaddbMmx), MF);
  EXPECT_EQ(qx_cpu.the_i387.twd, 0xFFFF) << "nothing changes before the check";
}

TEST(SimdState, LdmxcsrObeysTheMask) {
  const std::vector<u8> ldmxcsr = {0x0F, 0xAE, 0x13}, stmxcsr = {0x0F, 0xAE, 0x1B};
  struct Row {
    // A value faults when it has a bit outside the mask. 0xFFBF lacks only bit 6 (DAZ), so 0xFFFF
    // is refused under it but accepted under 0xFFFF, while 0x10000 lies outside both. 0x1F80 has
    // bit 6 clear and passes even the narrower mask.
    u32 mask, value;
    int fault;
  } rows[] = {
      {0xFFBF, 0xFFFF, GP}, {0xFFFF, 0xFFFF, -1}, {0xFFFF, 0x10000, GP}, {0xFFBF, 0x1F80, -1}};
  for (const Row &r : rows) {
    emu_begin();
    qx_cpu.mxcsr_mask = r.mask;
    qx_cpu.reg_file[native::RBX] = kBuf;
    native::guest_write(kBuf, &r.value, 4);
    EXPECT_EQ(emu_exec(ldmxcsr), r.fault) << std::hex << r.value;
    // A refused load leaves the value that emu_begin set up, 0x1F80, in place.
    EXPECT_EQ(qx_cpu.mxcsr, r.fault < 0 ? r.value : 0x1F80u);
  }
  emu_begin();
  qx_cpu.reg_file[native::RBX] = kBuf;
  EXPECT_EQ(emu_exec(stmxcsr), -1);
  u32 v = 0;
  native::guest_read(kBuf, &v, 4);
  EXPECT_EQ(v, 0x1F80u);
}

// Each two-bit tag shrinks to one bit: 11 (empty) gives 0 and any other tag gives 1. In 0x3FFF
// only the top pair, register 7, is not 11, hence 0x80. In 0x5555 every pair is 01 (zero), which
// still counts as occupied, hence 0xFF.
TEST(SimdState, AbridgedTagByte) {
  EXPECT_EQ(qxsimd::pack_FPU_TW(0xFFFF), 0x00);
  EXPECT_EQ(qxsimd::pack_FPU_TW(0x0000), 0xFF);
  EXPECT_EQ(qxsimd::pack_FPU_TW(0x5555), 0xFF);
  EXPECT_EQ(qxsimd::pack_FPU_TW(0x3FFF), 0x80);
}

// An MMX shift by 0 writes its destination like any other count: the value stays, the exponent
// becomes all ones (the register now reads as MMX data to x87 code), arithmetic shifts included.
TEST(SimdMmx, ShiftByZeroSetsTheExponent) {
  struct Row {
    const char *what;
    std::vector<u8> bytes;
  } rows[] = {
      {"psraw mm0, 0", {0x0F, 0x71, 0xE0, 0x00}},
      {"psrad mm0, 0", {0x0F, 0x72, 0xE0, 0x00}},
      {"psrlw mm0, 0", {0x0F, 0x71, 0xD0, 0x00}},
      {"psraw mm0, mm1 (count 0)", {0x0F, 0xE1, 0xC1}},
      {"psrad mm0, mm1 (count 0)", {0x0F, 0xE2, 0xC1}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    emu_begin();
    // Register 0 starts as the x87 value 1.0, so its exponent 0x3FFF has to change visibly.
    // Register 1 is zero and supplies the count for the register forms.
    qx_cpu.the_i387.st_space[0] = {0x8000000000000000ull, 0x3FFF};
    qx_cpu.the_i387.st_space[1] = {0, 0};
    qx_cpu.the_i387.twd = 0xFFFF;
    // A non-zero top of stack shows two things: the instruction resets it to 0, and MM0 is
    // physical register 0 rather than the register at the top.
    qx_cpu.the_i387.tos = 3;
    EXPECT_EQ(emu_exec(r.bytes), -1);
    EXPECT_EQ(qx_cpu.the_i387.st_space[0].exp, 0xFFFF);
    EXPECT_EQ(qx_cpu.the_i387.st_space[0].fraction, 0x8000000000000000ull);
    EXPECT_EQ(qx_cpu.the_i387.twd, 0);
    EXPECT_EQ(qx_cpu.the_i387.tos, 0);
  }
  // Runs on the state the last row left behind, so there must be no emu_begin in between. EMMS
  // marks all registers empty but does not touch their contents.
  EXPECT_EQ(emu_exec(kEmms), -1);
  EXPECT_EQ(qx_cpu.the_i387.twd, 0xFFFF);
  EXPECT_EQ(qx_cpu.the_i387.st_space[0].fraction, 0x8000000000000000ull);
}

// With an all-zero mask MASKMOVDQU needs only read access (whether a processor checks write
// access there is model-specific; this one does not), while MASKMOVQ checks it in any case.
TEST(SimdMasks, ZeroMaskStoresCheckReadOrWriteAccess) {
  struct Row {
    const char *what;
    std::vector<u8> bytes;
    u64 rdi;
    // 14 is the page fault vector.
    int fault;
  } rows[] = {
      {"MASKMOVDQU read-only page", {0x66, 0x0F, 0xF7, 0xC1}, native::kRoPage + 0x10, -1},
      {"MASKMOVDQU page not present", {0x66, 0x0F, 0xF7, 0xC1}, native::kNoPage, 14},
      {"MASKMOVQ read-only page", {0x0F, 0xF7, 0xC1}, native::kRoPage + 0x10, 14},
  };
  for (const Row &r : rows) {
    emu_begin();
    qx_cpu.reg_file[native::RDI] = r.rdi;
    // Only the data operand is filled. The mask sits in register 1, which is not written here, so
    // the test relies on emu_begin leaving it zero.
    qx_cpu.xmm[0].xmm_u64[0] = qx_cpu.xmm[0].xmm_u64[1] = ~0ull;
    qx_cpu.the_i387.twd = 0xFFFF;
    EXPECT_EQ(emu_exec(r.bytes), r.fault) << r.what;
  }
  // Looks at the state after the last row, so the MASKMOVQ row has to stay last. That row faulted,
  // yet the tag word has already gone from 0xFFFF to 0.
  EXPECT_EQ(qx_cpu.the_i387.twd, 0) << "MASKMOVQ marks the stack valid before its access";
}

// ---- FXSAVE / FXRSTOR rules ----

std::vector<u8> read_buf(size_t n) {
  std::vector<u8> b(n);
  native::guest_read(kBuf, b.data(), n);
  return b;
}

TEST(SimdImages, FxsaveWithoutOsfxsrLeavesTheXmmAreaAlone) {
  emu_begin();
  qx_cpu.reg_file[native::RBX] = kBuf;
  // The register pattern 0x11 differs from the 0xAB fill, so any XMM byte that reaches memory
  // shows up.
  for (auto &x : qx_cpu.xmm) x.xmm_u64[0] = x.xmm_u64[1] = 0x1111111111111111ull;
  std::vector<u8> fill(512, 0xAB);
  native::guest_write(kBuf, fill.data(), 512);
  set_control(0, 0, 0, OSFXSR);
  ASSERT_EQ(emu_exec(kFxsave), -1);
  std::vector<u8> im = read_buf(512);
  u32 mx;
  memcpy(&mx, &im[24], 4);
  EXPECT_EQ(mx, 0x1F80u) << "MXCSR is saved whenever SSE is reported";
  // XMM0 begins at offset 160 of the image; from there to the end every byte must still be the
  // fill.
  for (size_t k = 160; k < 512; k++) ASSERT_EQ(im[k], 0xAB) << k;
}

TEST(SimdImages, FastFxsaveSkipsXmmOnlyAtCpl0In64BitMode) {
  for (bool fast : {true, false}) {
    emu_begin();
    qx_cpu.reg_file[native::RBX] = kBuf;
    qx_cpu.xmm[0].xmm_u64[0] = 0x2222;
    std::vector<u8> fill(512, 0xAB);
    native::guest_write(kBuf, fill.data(), 512);
    // Bit 14 of EFER is FFXSR. The fast pass comes first, so the second one depends on emu_begin
    // clearing the bit again.
    if (fast) qx_cpu.EFER |= 1u << 14;
    ASSERT_EQ(emu_exec(kFxsave), -1);
    // Offset 160 holds the lowest byte of XMM0: 0x22 from 0x2222 when saved, the 0xAB fill when
    // skipped.
    EXPECT_EQ(read_buf(512)[160], fast ? 0xAB : 0x22);
  }
}

TEST(SimdImages, FxrstorRebuildsTagsAndErrorSummary) {
  emu_begin();
  qx_cpu.reg_file[native::RBX] = kBuf;
  // MMX writes mark register 0 valid with exponent 0xFFFF; FXSAVE, then FXRSTOR after the
  // registers were emptied gives it back tagged special, as its contents say.
  ASSERT_EQ(emu_exec({0x0F, 0x6F, 0xC1}), -1);  // movq mm0, mm1
  ASSERT_EQ(emu_exec(kFxsave), -1);
  // Wipes the tags and the register so that what is checked next can only come from the image.
  qx_cpu.the_i387.twd = 0xFFFF;
  qx_cpu.the_i387.st_space[0] = {0, 0};
  ASSERT_EQ(emu_exec(kFxrstor), -1);
  EXPECT_EQ(qx_cpu.the_i387.st_space[0].exp, 0xFFFF);
  // The image keeps one bit per register, empty or not, so FXRSTOR must work out the full tag from
  // the contents. An exponent of all ones gives 2, special.
  EXPECT_EQ(qx_cpu.the_i387.twd & 3, 2);
  // FSW IE with FCW IM clear sets ES and B; with IM set both are cleared; FOP keeps 11 bits.
  struct Row {
    // 0x037E is the default control word with IM (bit 0) unmasked. IE then counts as pending, and
    // 0x0001 becomes 0x8081 with B (bit 15) and ES (bit 7) added. Under 0x037F the exception is
    // masked and the stored 0x8081 shrinks to 0x0001.
    u16 fcw, fsw;
    u16 want;
  } rows[] = {{0x037E, 0x0001, 0x8081}, {0x037F, 0x8081, 0x0001}};
  for (const Row &r : rows) {
    // Patches the image saved earlier instead of building a new one, so the fields not under test,
    // MXCSR among them, stay loadable.
    std::vector<u8> im = read_buf(512);
    memcpy(&im[0], &r.fcw, 2);
    memcpy(&im[2], &r.fsw, 2);
    im[6] = im[7] = 0xFF;
    native::guest_write(kBuf, im.data(), 512);
    // There is no emu_begin between rows: the second one starts with the first row's error summary
    // still set, and FXRSTOR must run without raising #MF.
    ASSERT_EQ(emu_exec(kFxrstor), -1);
    EXPECT_EQ(qx_cpu.the_i387.swd, r.want);
    EXPECT_EQ(qx_cpu.the_i387.foo, 0x07FF);
  }
  // A misaligned image raises #GP before anything is written.
  qx_cpu.reg_file[native::RBX] = kBuf + 8;
  // 520 bytes cover the 8 byte offset plus the 512 byte image, so a partial write anywhere in the
  // misaligned area would be seen.
  std::vector<u8> fill(520, 0xCD);
  native::guest_write(kBuf, fill.data(), fill.size());
  EXPECT_EQ(emu_exec(kFxsave), GP);
  for (u8 b : read_buf(520)) ASSERT_EQ(b, 0xCD);
}

// ---- XSAVE family ----

TEST(SimdXsave, XsetbvAndXgetbvRefuseWhatTheyMust) {
  // XCR0 accepts 3 here. 0 and 2 lack bit 0 (x87), which must stay set, and 7 asks for component
  // 2, which this processor model refuses. A non-zero EDX, an ECX other than 0 and CPL 3 are
  // refused although EAX is valid. XGETBV has no privilege check.
  struct Row {
    const char *what;
    u32 eax, ecx, edx;
    unsigned cpl;
    const std::vector<u8> &bytes;
    int fault;
  } rows[] = {
      {"XSETBV 0", 0, 0, 0, 0, kXsetbv, GP},     {"XSETBV 2", 2, 0, 0, 0, kXsetbv, GP},
      {"XSETBV 7", 7, 0, 0, 0, kXsetbv, GP},     {"XSETBV EDX", 3, 0, 1, 0, kXsetbv, GP},
      {"XSETBV ECX", 3, 1, 0, 0, kXsetbv, GP},   {"XSETBV CPL 3", 3, 0, 0, 3, kXsetbv, GP},
      {"XSETBV 3", 3, 0, 0, 0, kXsetbv, -1},     {"XGETBV ECX 1", 0, 1, 0, 0, kXgetbv, GP},
      {"XGETBV CPL 3", 0, 0, 0, 3, kXgetbv, -1},
  };
  for (const Row &r : rows) {
    emu_begin();
    // Starts from 1 so that a refused XSETBV (still 1) and the accepted one (3) leave different
    // values.
    qx_cpu.XCR0 = 1;
    qx_cpu.reg_file[0] = r.eax;
    qx_cpu.reg_file[1] = r.ecx;
    qx_cpu.reg_file[2] = r.edx;
    if (r.cpl) {
      // Faults at CPL 3 switch to the stack that a 64-bit TSS names for CPL 0.
      std::vector<u8> tss(104, 0);
      u64 rsp0 = kDataBase + 0x1400;
      // RSP0 sits at offset 4 of a 64-bit TSS, not aligned for a u64, hence the memcpy.
      memcpy(&tss[4], &rsp0, 8);
      native::emu_install_tss(kDataBase + 0x1C00, tss);
    }
    qx_cpu.sregs[QX_SEG_REG_CS].selector.rpl = (u8)r.cpl;
    EXPECT_EQ(emu_exec(r.bytes), r.fault) << r.what;
    // Returns to CPL 0 before the next row is set up.
    qx_cpu.sregs[QX_SEG_REG_CS].selector.rpl = 0;
    // Rows are told apart by the address of their byte vector. This works because Row::bytes is a
    // reference; with a copy neither branch would ever run.
    if (&r.bytes == &kXsetbv) {
      EXPECT_EQ(qx_cpu.XCR0, r.fault < 0 ? r.eax : 1u) << r.what;
    }
    if (&r.bytes == &kXgetbv && r.fault < 0) {
      EXPECT_EQ(qx_cpu.reg_file[0], 1u);
    }
  }
}

TEST(SimdXsave, XrstorChecksTheHeaderAndInitialisesAbsentComponents) {
  struct Row {
    const char *what;
    u32 xcr0;
    // XSTATE_BV, the first eight bytes of the header at offset 512. A bit that is not enabled in
    // XCR0 raises #GP.
    u64 bv;
    // Of the header that starts at 512, bytes 8 to 23 must be zero, that is offsets 520 to 535. So
    // 530 faults, while 540 lies beyond the checked range and is ignored.
    unsigned poke;  // header byte made non-zero (0: none)
    int fault;
  } rows[] = {
      {"component 1 outside XCR0", 1, 2, 0, GP},
      {"bit 40", 3, 1ull << 40, 0, GP},
      {"byte 530", 3, 3, 530, GP},
      {"byte 540", 3, 3, 540, -1},
      {"nothing saved", 3, 0, 0, -1},
  };
  for (const Row &r : rows) {
    emu_begin();
    qx_cpu.XCR0 = r.xcr0;
    qx_cpu.reg_file[native::RBX] = kBuf;
    qx_cpu.reg_file[native::RAX] = 3;
    qx_cpu.reg_file[native::RDX] = 0;
    std::vector<u8> im(576, 0);
    // The default 0x1F80 plus all six exception flags: a legal value that can be told from the
    // default once loaded.
    u32 mx = 0x1FBF;
    memcpy(&im[24], &mx, 4);
    memcpy(&im[512], &r.bv, 8);
    if (r.poke) im[r.poke] = 1;
    native::guest_write(kBuf, im.data(), im.size());
    // Markers that neither the image nor the initial state contains. They show whether a component
    // was reset, or left alone by a fault.
    qx_cpu.xmm[5].xmm_u64[0] = 0x55;
    qx_cpu.the_i387.cwd = 0x0040;
    EXPECT_EQ(emu_exec(kXrstor), r.fault) << r.what;
    // A requested component whose XSTATE_BV bit is clear gets its initial state instead of the
    // image contents: control word 0x037F, all tags empty, XMM registers zero.
    if (r.fault < 0 && r.bv == 0) {
      EXPECT_EQ(qx_cpu.the_i387.cwd, 0x037F);
      EXPECT_EQ(qx_cpu.the_i387.twd, 0xFFFF);
      EXPECT_EQ(qx_cpu.mxcsr, 0x1FBFu) << "MXCSR loads whatever XSTATE_BV says";
      EXPECT_EQ(qx_cpu.xmm[5].xmm_u64[0], 0u);
    }
    if (r.fault >= 0) {
      EXPECT_EQ(qx_cpu.the_i387.cwd, 0x0040) << r.what << ": nothing loaded";
    }
  }
}

TEST(SimdXsave, XsaveOnlyAddsComponentBitsAndSavesOnlyWhatIsRequested) {
  emu_begin();
  qx_cpu.XCR0 = 1;
  qx_cpu.reg_file[native::RBX] = kBuf;
  // The request 3 is cut down by XCR0 (3 & 1 = 1), so only the x87 component is saved.
  qx_cpu.reg_file[native::RAX] = 3;
  std::vector<u8> im(576, 0xEE);
  // The header already claims component 2. XSAVE must keep that bit and add its own: 0x04 | 0x01 =
  // 0x05.
  im[512] = 0x04;
  for (int k = 513; k < 520; k++) im[k] = 0;
  native::guest_write(kBuf, im.data(), im.size());
  ASSERT_EQ(emu_exec(kXsave), -1);
  std::vector<u8> out = read_buf(576);
  EXPECT_EQ(out[512], 0x05);
  // Bytes 24 to 31 hold MXCSR and its mask. They belong to the SSE side and stay untouched when
  // only x87 is saved.
  for (int k = 24; k < 32; k++) EXPECT_EQ(out[k], 0xEE) << k;
  for (int k = 160; k < 512; k++) ASSERT_EQ(out[k], 0xEE) << k;
  // Misaligned areas are refused before any access.
  qx_cpu.reg_file[native::RBX] = kBuf + 16;
  EXPECT_EQ(emu_exec(kXsave), GP);
}

// ---- CRC32 ----

u32 crc32c(const std::vector<u8> &bytes, unsigned width) {
  const std::vector<u8> op = width == 1   ? std::vector<u8>{0xF2, 0x0F, 0x38, 0xF0, 0xC1}
                             : width == 2 ? std::vector<u8>{0x66, 0xF2, 0x0F, 0x38, 0xF1, 0xC1}
                             : width == 4 ? std::vector<u8>{0xF2, 0x0F, 0x38, 0xF1, 0xC1}
                                          : std::vector<u8>{0xF2, 0x48, 0x0F, 0x38, 0xF1, 0xC1};
  emu_begin();
  qx_cpu.reg_file[0] = 0xFFFFFFFF;
  for (size_t k = 0; k < bytes.size(); k += width) {
    u64 v = 0;
    memcpy(&v, &bytes[k], width);
    qx_cpu.reg_file[1] = v;
    EXPECT_EQ(emu_exec(op), -1);
    // The upper half of RAX must be zero after every step, with the 64-bit form too.
    EXPECT_EQ(qx_cpu.reg_file[0] >> 32, 0u);
  }
  return ~(u32)qx_cpu.reg_file[0];
}

TEST(SimdCrc32, CheckValueAndRfc3720Vectors) {
  std::string digits = "123456789";
  EXPECT_EQ(crc32c(std::vector<u8>(digits.begin(), digits.end()), 1), 0xE3069283u);
  std::vector<u8> zeros(32, 0), ones(32, 0xFF), up(32), down(32);
  for (int k = 0; k < 32; k++) up[k] = (u8)k, down[k] = (u8)(31 - k);
  const struct {
    const std::vector<u8> &data;
    u32 crc;
  } rfc[] = {{zeros, 0x8A9136AA}, {ones, 0x62A8AB43}, {up, 0x46DD794E}, {down, 0x113FDB5C}};
  // The result may not depend on how the 32 bytes are cut up, so each vector runs through all four
  // widths.
  for (auto &v : rfc)
    for (unsigned w : {1u, 2u, 4u, 8u}) EXPECT_EQ(crc32c(v.data, w), v.crc) << "width " << w;
}

TEST(SimdCrc32, ByteFormReadsAhWithoutRexAndSplWithIt) {
  emu_begin();
  qx_cpu.reg_file[0] = 0;
  // SPL holds 0 while AH holds 0x12, so reading the wrong register here would give a different
  // CRC.
  qx_cpu.reg_file[4] = 0x0000;                              // SPL
  qx_cpu.reg_file[0] = 0x1200;                              // AH 0x12
  ASSERT_EQ(emu_exec({0xF2, 0x0F, 0x38, 0xF0, 0xC4}), -1);  // crc32 eax, ah
  u32 with_ah = (u32)qx_cpu.reg_file[0];
  emu_begin();
  // EAX is also the running CRC, so it must start at 0x1200 as in the first run for the two
  // results to be comparable.
  qx_cpu.reg_file[0] = 0x1200;
  qx_cpu.reg_file[4] = 0x12;
  // The ModRM byte is the same 0xC4. The empty REX prefix 0x40 alone turns register number 4 from
  // AH into SPL, and it must stand directly before the opcode.
  ASSERT_EQ(emu_exec({0xF2, 0x40, 0x0F, 0x38, 0xF0, 0xC4}), -1);  // crc32 eax, spl
  EXPECT_EQ((u32)qx_cpu.reg_file[0], with_ah);
}

// ---- AES and PCLMULQDQ ----

qx_xmm_reg_t xmm_from_bytes(const char *hexs) {
  qx_xmm_reg_t r;
  for (int k = 0; k < 16; k++) sscanf(hexs + 2 * k, "%2hhx", &r.xmm_u8[k]);
  return r;
}

// Runs `op xmm0, xmm1` (with imm8 when given) and returns XMM0.
qx_xmm_reg_t aes_op(std::vector<u8> op, qx_xmm_reg_t a, qx_xmm_reg_t b, int imm = -1) {
  qx_cpu.xmm[0] = a;
  qx_cpu.xmm[1] = b;
  op.push_back(0xC1);
  if (imm >= 0) op.push_back((u8)imm);
  EXPECT_EQ(emu_exec(op), -1);
  return qx_cpu.xmm[0];
}

bool same(const qx_xmm_reg_t &a, const qx_xmm_reg_t &b) {
  return !memcmp(&a, &b, 16);
}

TEST(SimdAes, Fips197Aes128Example) {
  emu_begin();
  const std::vector<u8> enc = {0x66, 0x0F, 0x38, 0xDC}, enclast = {0x66, 0x0F, 0x38, 0xDD},
                        dec = {0x66, 0x0F, 0x38, 0xDE}, declast = {0x66, 0x0F, 0x38, 0xDF},
                        imc = {0x66, 0x0F, 0x38, 0xDB}, keygen = {0x66, 0x0F, 0x3A, 0xDF};
  qx_xmm_reg_t k[11];
  k[0] = xmm_from_bytes("000102030405060708090a0b0c0d0e0f");
  const u8 rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};
  for (int r = 1; r <= 10; r++) {
    // Doubleword 3 of the result is the rotated and substituted last word of the previous key,
    // XORed with the round constant. The destination's old value plays no part, hence the empty
    // first operand.
    u32 t = aes_op(keygen, qx_xmm_reg_t{}, k[r - 1], rcon[r - 1]).xmm_u32[3];
    k[r] = k[r - 1];
    k[r].xmm_u32[0] ^= t;
    // Runs upwards because each word takes in the already updated word before it.
    for (int w = 1; w < 4; w++) k[r].xmm_u32[w] ^= k[r].xmm_u32[w - 1];
  }
  EXPECT_TRUE(same(k[10], xmm_from_bytes("13111d7fe3944a17f307a78b4d2b30c5")));
  qx_xmm_reg_t plain = xmm_from_bytes("00112233445566778899aabbccddeeff"), s = plain;
  // AESENC adds its round key at the end of the round, so the first key has to be XORed in by
  // hand.
  for (int w = 0; w < 2; w++) s.xmm_u64[w] ^= k[0].xmm_u64[w];
  for (int r = 1; r <= 9; r++) s = aes_op(enc, s, k[r]);
  s = aes_op(enclast, s, k[10]);
  EXPECT_TRUE(same(s, xmm_from_bytes("69c4e0d86a7b0430d8cdb78070b4c55a")));
  for (int w = 0; w < 2; w++) s.xmm_u64[w] ^= k[10].xmm_u64[w];
  // AESDEC applies the inverse column mix before adding the key, so the nine middle keys must go
  // through AESIMC first. Keys 10 and 0 are used as they are.
  for (int r = 9; r >= 1; r--) s = aes_op(dec, s, aes_op(imc, qx_xmm_reg_t{}, k[r]));
  s = aes_op(declast, s, k[0]);
  EXPECT_TRUE(same(s, plain));
}

TEST(SimdAes, CarrylessProducts) {
  emu_begin();
  const std::vector<u8> pclmul = {0x66, 0x0F, 0x3A, 0x44};
  qx_xmm_reg_t a = {}, b = {};
  a.xmm_u64[0] = 3;
  b.xmm_u64[0] = 3;
  qx_xmm_reg_t r = aes_op(pclmul, a, b, 0x00);
  // Without carries 3 times 3 is (x + 1) squared, and the two middle terms cancel: 101 in binary,
  // 5 rather than 9.
  EXPECT_EQ(r.xmm_u64[0], 5u);
  EXPECT_EQ(r.xmm_u64[1], 0u);
  a.xmm_u64[1] = ~0ull;
  b.xmm_u64[1] = ~0ull;
  // Bit 0 of the immediate picks the quadword of the first operand and bit 4 that of the second.
  // Squaring spreads the bits to the even positions, so 64 ones become 0x55 in all 16 bytes.
  r = aes_op(pclmul, a, b, 0x11);
  EXPECT_EQ(r.xmm_u64[0], 0x5555555555555555ull);
  EXPECT_EQ(r.xmm_u64[1], 0x5555555555555555ull);
  r = aes_op(pclmul, a, b, 0x10);  // 3 (low quadword of a) times all ones (high of b)
  // The product is all ones XORed with itself shifted left by one. Everything cancels except bit 0
  // and bit 64, which leaves 1 in each half.
  EXPECT_EQ(r.xmm_u64[0], 1u);
  EXPECT_EQ(r.xmm_u64[1], 1u);
}

}  // namespace
