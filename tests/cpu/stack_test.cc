// Stack, flag and near-branch instructions in 16- and 32-bit code: stack-width wrapping, the
// speculative stack-pointer restore on faults, ENTER/LEAVE frames, interrupt shadows, and the
// privilege rules of CLI, STI and POPF. The emulator runs in 32-bit protected mode; handlers are
// called with hand-built instruction records.

#include <gtest/gtest.h>

#include "cpu/integer/integer.h"
#include "tests/cpu/native_emu.h"

using namespace native;

namespace {

constexpr unsigned kRSP = 4, kRBP = 5;
constexpr u64 kTss = 0x20000, kRing0Stack = 0x30000;

qxInstruction_c insn(u32 imm = 0, u32 imm2 = 0, unsigned rm = 0) {
  qxInstruction_c i{};
  i.imm_value = imm;
  i.disp_or_imm2 = imm2;
  i.rm_field = (u8)rm;
  i.mode_bits = QX_MB_REG | QX_MB_OS32 | QX_MB_AS32;
  return i;
}

void start(u64 rsp, bool ss32 = true) {
  Case c;
  c.insn = {0x90};
  memset(&c.in, 0, sizeof(c.in));
  c.in.gpr[RSP] = rsp;
  c.in.rflags = 0x202;
  emu_load32(c);
  qx_cpu.sregs[QX_SEG_REG_SS].cache.u.segment.d_b = ss32;
  // A TSS with a ring-0 stack, so faults raised at CPL 3 can be delivered.
  std::vector<u8> tss(104, 0);
  u32 esp0 = (u32)kRing0Stack;
  u16 ss0 = kData;
  memcpy(&tss[4], &esp0, 4);
  memcpy(&tss[8], &ss0, 2);
  emu_install_tss(kTss, tss);
  qx_cpu.insn_start_rip = kInsnAddress;
  qx_cpu.RIP() = kInsnAddress + 1;
}

// Runs a handler; returns the vector of the fault it raised, or -1.
int run(void (*fn)(qxInstruction_c *), qxInstruction_c i) {
  return emu_call(fn, &i);
}

u16 word_at(u64 a) {
  u16 v;
  guest_read(a, &v, 2);
  return v;
}
u32 dword_at(u64 a) {
  u32 v;
  guest_read(a, &v, 4);
  return v;
}

TEST(Stack, SixteenBitStackWrapsAndKeepsUpperBits) {
  start(0xabcd000000000000ull, false);
  qx_cpu.reg_file[1] = 0x1234;
  ASSERT_EQ(run(PUSH_RX, insn(0, 0, 1)), -1);
  EXPECT_EQ(qx_cpu.reg_file[kRSP], 0xabcd00000000fffeull);
  EXPECT_EQ(word_at(0xfffe), 0x1234);
  ASSERT_EQ(run(POP_RX, insn(0, 0, 2)), -1);
  EXPECT_EQ(qx_cpu.reg_file[kRSP], 0xabcd000000000000ull);
  EXPECT_EQ(qx_cpu.reg_file[2] & 0xffff, 0x1234u);
}

TEST(Stack, PushSegmentIn32BitFormWritesOneWord) {
  start(kDataBase + 0x100);
  guest_write(kDataBase + 0xfc, "\x11\x22\x33\x44", 4);
  ASSERT_EQ(run(PUSH32_DS, insn()), -1);
  EXPECT_EQ(qx_cpu.reg_file[kRSP], kDataBase + 0xfc);
  EXPECT_EQ(dword_at(kDataBase + 0xfc), 0x44330000u | kData);
}

TEST(Stack, PushadPopadRoundTripWithoutLoadingEsp) {
  start(kDataBase + 0x200);
  for (unsigned r = 0; r < 8; r++)
    if (r != kRSP) qx_cpu.reg_file[r] = 0xa0000000u + r;
  ASSERT_EQ(run(PUSHAD32, insn()), -1);
  EXPECT_EQ(qx_cpu.reg_file[kRSP], kDataBase + 0x200 - 32);
  EXPECT_EQ(dword_at(kDataBase + 0x200 - 20), (u32)(kDataBase + 0x200));  // the old ESP
  for (unsigned r = 0; r < 8; r++)
    if (r != kRSP) qx_cpu.reg_file[r] = 0xffffffff00000000ull;
  guest_write(kDataBase + 0x200 - 20, "\0\0\0\0", 4);  // a saved ESP that is never loaded
  ASSERT_EQ(run(POPAD32, insn()), -1);
  EXPECT_EQ(qx_cpu.reg_file[kRSP], kDataBase + 0x200);
  for (unsigned r = 0; r < 8; r++)
    if (r != kRSP) {
      EXPECT_EQ(qx_cpu.reg_file[r], 0xffffffff00000000ull | (0xa0000000u + r)) << r;
    }
}

TEST(Stack, EnterAndLeaveFrames) {
  struct {
    u8 level;
    unsigned pushed;  // doublewords pushed besides EBP
  } cases[] = {{0, 0}, {1, 1}, {3, 3}, {33, 1}};
  for (auto &c : cases) {
    start(kDataBase + 0x400);
    qx_cpu.reg_file[kRBP] = kDataBase + 0x500;
    guest_write(kDataBase + 0x500 - 4, "\x01\x00\x00\x00\x02\x00\x00\x00", 8);
    ASSERT_EQ(run(ENTER32_IwIb, insn(0x20, c.level)), -1);
    u64 frame = kDataBase + 0x400 - 4;
    EXPECT_EQ(qx_cpu.reg_file[kRBP], frame) << (int)c.level;
    EXPECT_EQ(qx_cpu.reg_file[kRSP], frame - 4 * c.pushed - 0x20) << (int)c.level;
    EXPECT_EQ(dword_at(frame), (u32)(kDataBase + 0x500));
    if (c.pushed) {
      EXPECT_EQ(dword_at(frame - 4 * c.pushed), (u32)frame);
    }
    ASSERT_EQ(run(LEAVE32, insn()), -1);
    EXPECT_EQ(qx_cpu.reg_file[kRSP], kDataBase + 0x400);
    EXPECT_EQ(qx_cpu.reg_file[kRBP], kDataBase + 0x500);
  }
  // LEAVE16 on a 32-bit stack: ESP = EBP + 2, only BP is loaded.
  start(kDataBase + 0x400);
  qx_cpu.reg_file[kRBP] = (0x5555ull << 32) | (kDataBase + 0x300);
  guest_write(kDataBase + 0x300, "\x34\x12", 2);
  ASSERT_EQ(run(LEAVE16, insn()), -1);
  EXPECT_EQ(qx_cpu.reg_file[kRSP], (u32)(kDataBase + 0x302));
  EXPECT_EQ(qx_cpu.reg_file[kRBP] & 0xffff, 0x1234u);
}

TEST(NearBranch, CallBeyondLimitRestoresTheStackPointer) {
  start(kDataBase + 0x600);
  qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled = 0x0fff;
  qx_cpu.RIP() = 0x100;
  int v = run(CALL_Jw, insn(0x2000));
  EXPECT_EQ(v, 13);
  // The return address went below SP before the check; the fault put SP back, and delivery
  // pushed EFLAGS, CS, EIP and the error code from there.
  EXPECT_EQ(qx_cpu.reg_file[kRSP], kDataBase + 0x600 - 16);
}

TEST(NearBranch, LoopCountsAndFailedTargetsKeepTheCount) {
  start(kDataBase + 0x600);
  qx_cpu.reg_file[1] = 0x77770000;  // CX = 0: loops 65536 times
  qx_cpu.RIP() = 0x100;
  qxInstruction_c i = insn(0x10);
  i.mode_bits &= ~QX_MB_AS32;
  ASSERT_EQ(run(LOOP32_Jb, i), -1);
  EXPECT_EQ(qx_cpu.reg_file[1], 0x7777ffffu);
  EXPECT_EQ(qx_cpu.RIP(), 0x110u);
  qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled = 0x0fff;
  qx_cpu.RIP() = 0x100;
  qx_cpu.reg_file[1] = 5;
  EXPECT_EQ(run(LOOP32_Jb, insn(0x2000)), 13);
  EXPECT_EQ(qx_cpu.reg_file[1], 5u);
}

TEST(NearBranch, RetWithSixteenBitStackUsesSp) {
  start(0x12340000ull | 0x700, false);
  guest_write(0x700, "\x00\x02\x00\x00", 4);
  ASSERT_EQ(run(RETnear32, insn()), -1);
  EXPECT_EQ(qx_cpu.RIP(), 0x200u);
  EXPECT_EQ(qx_cpu.reg_file[kRSP], 0x12340704u);
}

TEST(Flags, StiShadowAndPrivilege) {
  start(kDataBase + 0x600);
  qx_cpu.EFLAGS &= ~QX_EFLAGS_IF;
  ASSERT_EQ(run(STI, insn()), -1);
  EXPECT_TRUE(qx_cpu.EFLAGS & QX_EFLAGS_IF);
  EXPECT_EQ(qx_cpu.inhibit_mask & 3, 1u);  // interrupts only, not debug traps
  qx_cpu.inhibit_mask = 0;
  ASSERT_EQ(run(STI, insn()), -1);  // already set: no shadow
  EXPECT_EQ(qx_cpu.inhibit_mask, 0u);
  // CPL 3, IOPL 0.
  qx_cpu.sregs[QX_SEG_REG_CS].selector.rpl = 3;
  qx_cpu.EFLAGS &= ~(QX_EFLAGS_IF | QX_EFLAGS_IOPL);
  EXPECT_EQ(run(CLI, insn()), 13);
  start(kDataBase + 0x600);
  qx_cpu.sregs[QX_SEG_REG_CS].selector.rpl = 3;
  qx_cpu.cr4 |= 2;  // PVI
  qx_cpu.EFLAGS |= QX_EFLAGS_VIF;
  ASSERT_EQ(run(CLI, insn()), -1);
  EXPECT_FALSE(qx_cpu.EFLAGS & QX_EFLAGS_VIF);
  EXPECT_TRUE(qx_cpu.EFLAGS & QX_EFLAGS_IF);
  ASSERT_EQ(run(STI, insn()), -1);
  EXPECT_TRUE(qx_cpu.EFLAGS & QX_EFLAGS_VIF);
  qx_cpu.EFLAGS |= QX_EFLAGS_VIP;
  EXPECT_EQ(run(STI, insn()), 13);
}

TEST(Flags, PopfAtUserLevelKeepsIfAndIopl) {
  start(kDataBase + 0x600);
  qx_cpu.sregs[QX_SEG_REG_CS].selector.rpl = 3;
  u32 image = 0x00247fd5 & ~QX_EFLAGS_IF;  // everything set but IF
  guest_write(kDataBase + 0x600, &image, 4);
  ASSERT_EQ(run(POPF_Fd, insn()), -1);
  EXPECT_TRUE(qx_cpu.EFLAGS & QX_EFLAGS_IF);
  EXPECT_EQ(qx_cpu.EFLAGS & QX_EFLAGS_IOPL, 0u);
  EXPECT_EQ(qx_cpu.EFLAGS & 0x8d5, 0x8d5u);
  EXPECT_TRUE(qx_cpu.EFLAGS & QX_EFLAGS_AC);
  EXPECT_TRUE(qx_cpu.EFLAGS & QX_EFLAGS_NT);
  EXPECT_EQ(qx_cpu.reg_file[kRSP], kDataBase + 0x604);
}

// Virtual-8086 mode with IOPL 0 and CR4.VME: the 16-bit flag images carry VIF in place of IF.
TEST(Flags, VirtualInterruptFlagInVirtual8086Mode) {
  start(0x600, false);
  qx_cpu.cpu_mode = QX_MODE_IA32_V8086;
  qx_cpu.cr4 |= 1;  // VME
  qx_cpu.EFLAGS = (qx_cpu.EFLAGS & ~(QX_EFLAGS_IOPL | QX_EFLAGS_IF)) | QX_EFLAGS_VIF | QX_EFLAGS_VM;
  ASSERT_EQ(run(PUSHF_Fw, insn()), -1);
  u16 image = word_at(0x5fe);
  EXPECT_EQ(image & QX_EFLAGS_IOPL, (u32)QX_EFLAGS_IOPL);
  EXPECT_TRUE(image & QX_EFLAGS_IF);
  // POPF moves the popped IF into VIF and keeps IF.
  u16 popped = 0x0002;  // IF clear
  guest_write(0x5fe, &popped, 2);
  ASSERT_EQ(run(POPF_Fw, insn()), -1);
  EXPECT_FALSE(qx_cpu.EFLAGS & QX_EFLAGS_VIF);
  EXPECT_FALSE(qx_cpu.EFLAGS & QX_EFLAGS_IF);
  EXPECT_EQ(qx_cpu.reg_file[kRSP] & 0xffff, 0x600u);
  EXPECT_EQ(qx_cpu.cpu_mode, (u32)QX_MODE_IA32_V8086);
}

TEST(Flags, LazyFlagInstructions) {
  start(kDataBase + 0x600);
  // CMC after an ADD with carry: CF becomes 0, the other flags stay lazy.
  qx_cpu.reg_file[0] = 0xff;
  ASSERT_EQ(run(ADD_ALIb, insn(1)), -1);
  ASSERT_EQ(run(CMC, insn()), -1);
  EXPECT_EQ(qx_cpu.lazy_mask, 0x8d4u);
  EXPECT_EQ(qx_cpu.force_flags() & 0x8d5, (u32)(QX_EFLAGS_ZF | QX_EFLAGS_AF | QX_EFLAGS_PF));
  // SAHF keeps OF; LAHF reads bit 1 as set.
  qx_cpu.EFLAGS |= QX_EFLAGS_OF;
  qx_cpu.reg_file[0] = 0x0000;
  ASSERT_EQ(run(SAHF, insn()), -1);
  EXPECT_TRUE(qx_cpu.EFLAGS & QX_EFLAGS_OF);
  ASSERT_EQ(run(LAHF, insn()), -1);
  EXPECT_EQ(qx_cpu.reg_file[0] & 0xff00, 0x0200u);
  qx_cpu.EFLAGS |= QX_EFLAGS_CF;
  ASSERT_EQ(run(SALC, insn()), -1);
  EXPECT_EQ(qx_cpu.reg_file[0] & 0xff, 0xffu);
}

}  // namespace
