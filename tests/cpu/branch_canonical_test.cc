// 64-bit near branches at the edges of the canonical address range: a target whose bits 63..47
// are not all equal raises #GP(0) and the branch does not happen, whichever form computed it (a
// relative jump or call, a register, a return address on the stack). The emulator runs in 64-bit
// mode; handlers are called with hand-built instruction records.

#include <gtest/gtest.h>

#include "cpu/integer/integer.h"
#include "tests/cpu/native_emu.h"

using namespace native;

namespace {

constexpr int kNoFault = -1, kGP = 13;
constexpr u64 kStack = kDataBase + 0x800;

struct Target {
  u64 address;
  bool canonical;
} const kTargets[] = {
    {0x0000000000001000ull, true},  {0x00007fffffffffffull, true},  {0x0000800000000000ull, false},
    {0x0000ffffffffffffull, false}, {0x7fffffffffffffffull, false}, {0x8000000000000000ull, false},
    {0xffff7fffffffffffull, false}, {0xffff800000000000ull, true},  {0xfffffffffffffff0ull, true},
    {0x4000000000000000ull, false},
};

void start() {
  Case c;
  c.insn = {0x90};
  memset(&c.in, 0, sizeof(c.in));
  c.in.rflags = 0x202;  // ZF clear: JNZ is taken
  c.in.gpr[4] = kStack;
  emu_load(c);
  qx_cpu.insn_start_rip = kInsnAddress;
}

// Runs `fn` so that it would branch to `target`; returns the fault vector or -1.
int branch_to(void (*fn)(qxInstruction_c *), u64 target) {
  constexpr s32 disp = 0x40;
  qxInstruction_c i{};
  i.mode_bits = QX_MB_REG | QX_MB_OS64 | QX_MB_AS64;
  i.rm_field = 3;
  i.imm_value = (u32)disp;
  qx_cpu.reg_file[3] = target;
  qx_cpu.RIP() = target - disp;  // what the relative forms add the displacement to
  guest_write(kStack, &target, 8);
  return emu_call(fn, &i);
}

TEST(BranchCanonical, NonCanonicalTargetsFaultInEveryForm) {
  struct {
    const char *name;
    void (*fn)(qxInstruction_c *);
    s64 rsp_step;  // the stack pointer's move when the branch happens
  } forms[] = {
      {"JMP_Jq", JMP_Jq, 0},
      {"JNZ_Jq", JNZ_Jq, 0},
      {"CALL_Jq", CALL_Jq, -8},
      {"JMP_EqR", JMP_EqR, 0},
      {"CALL_EqR", CALL_EqR, -8},
      {"RETnear64", RETnear64, 8},
      {"RETnear64_Iw", RETnear64_Iw, 8 + 0x40},  // releases the displacement's 0x40 bytes
      {"JRCXZ_Jb", JRCXZ_Jb, 0},
  };
  for (auto &f : forms) {
    for (const Target &t : kTargets) {
      start();
      qx_cpu.reg_file[1] = 0;  // RCX = 0: JRCXZ is taken
      int fault = branch_to(f.fn, t.address);
      std::string what = std::string(f.name) + " to " + std::to_string(t.address);
      if (t.canonical) {
        ASSERT_EQ(fault, kNoFault) << what;
        EXPECT_EQ(qx_cpu.RIP(), t.address) << what;
        EXPECT_EQ(qx_cpu.reg_file[4], kStack + f.rsp_step) << what;
      } else {
        EXPECT_EQ(fault, kGP) << what;
      }
    }
  }
}

}  // namespace
