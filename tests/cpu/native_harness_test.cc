// Checks the host-CPU oracle itself: register and flag transport, memory block, faults, branches.

#include "tests/cpu/native_harness.h"

#include <gtest/gtest.h>

using namespace native;

namespace {

Case make(std::vector<u8> insn) {
  Case c;
  c.insn = std::move(insn);
  for (int r = 0; r < 16; r++) c.in.gpr[r] = 0x1111111111111111ull * (r + 1);
  c.in.rflags = 0x202;
  return c;
}

}  // namespace

TEST(NativeHarness, RegistersFlagsAndMemory) {
  std::vector<Case> cases;
  Case add = make({0x00, 0xd8});  // add al, bl
  add.in.gpr[RAX] = 0x55000000000000ffull;
  add.in.gpr[RBX] = 0x01;
  cases.push_back(add);
  Case store = make({0x48, 0x89, 0x03});  // mov [rbx], rax
  store.in.gpr[RBX] = kDataBase + 0x10;
  store.in.gpr[RAX] = 0x0123456789abcdefull;
  cases.push_back(store);
  Case rsp = make({0x48, 0x83, 0xec, 0x08});  // sub rsp, 8
  rsp.in.gpr[RSP] = kDataBase + 0x100;
  cases.push_back(rsp);
  auto out = run(cases);
  ASSERT_FALSE(out[0].crashed);
  EXPECT_EQ(out[0].fault, -1);
  EXPECT_EQ(out[0].out.gpr[RAX], 0x5500000000000000ull);
  EXPECT_EQ(out[0].out.rflags & kArithFlags, CF | ZF | AF | PF);
  EXPECT_EQ(out[0].rip_out, kInsnAddress + 2);
  u64 v;
  memcpy(&v, &out[1].data[0x10], 8);
  EXPECT_EQ(v, 0x0123456789abcdefull);
  EXPECT_EQ(out[2].out.gpr[RSP], kDataBase + 0xf8);
}

TEST(NativeHarness, FaultsAreReportedByVector) {
  std::vector<Case> cases;
  Case de = make({0xf6, 0xf3});  // div bl, bl = 0
  de.in.gpr[RBX] = 0;
  cases.push_back(de);
  Case pf = make({0x8b, 0x03});  // mov eax, [rbx] on the unmapped page
  pf.in.gpr[RBX] = kNoPage + 4;
  cases.push_back(pf);
  Case ro = make({0x89, 0x03});  // mov [rbx], eax on the read-only page
  ro.in.gpr[RBX] = kRoPage;
  cases.push_back(ro);
  Case gp = make({0x8b, 0x03});  // non-canonical address
  gp.in.gpr[RBX] = 0x0000800000000000ull;
  cases.push_back(gp);
  Case after = make({0x90});  // the child survives faults and goes on
  cases.push_back(after);
  auto out = run(cases);
  EXPECT_EQ(out[0].fault, 0);
  EXPECT_EQ(out[1].fault, 14);
  EXPECT_EQ(out[1].fault_addr, kNoPage + 4);
  EXPECT_EQ(out[2].fault, 14);
  EXPECT_EQ(out[3].fault, 13);
  EXPECT_EQ(out[1].out.gpr[RBX], kNoPage + 4);  // registers at the fault
  EXPECT_EQ(out[1].rip_out, kInsnAddress);
  EXPECT_EQ(out[4].fault, -1);
  EXPECT_FALSE(out[4].crashed);
}

TEST(NativeHarness, BranchesLandInSlots) {
  std::vector<Case> cases;
  Case taken = make({0x74, 2 * kLandingSlotSize});  // jz +32
  taken.in.rflags = 0x202 | ZF;
  cases.push_back(taken);
  Case not_taken = make({0x74, 2 * kLandingSlotSize});
  cases.push_back(not_taken);
  auto out = run(cases);
  EXPECT_EQ(out[0].rip_out, kInsnAddress + 2 + 2 * kLandingSlotSize);
  EXPECT_EQ(out[1].rip_out, kInsnAddress + 2);
}

// 32-bit code runs in the compatibility-mode code segment: decimal adjust exists there.
TEST(NativeHarness, CompatibilityModeCode) {
  std::vector<Case> cases;
  Case daa = make({0x27});  // daa
  daa.compat = true;
  daa.in.gpr[RAX] = 0x9a;
  cases.push_back(daa);
  Case push = make({0x50});  // push eax: four bytes
  push.compat = true;
  push.in.gpr[RSP] = kDataBase + 0x100;
  push.in.gpr[RAX] = 0x11223344;
  cases.push_back(push);
  Case de = make({0xd4, 0x00});  // aam 0
  de.compat = true;
  cases.push_back(de);
  Case jmp = make({0xeb, 2 * kLandingSlotSize});
  jmp.compat = true;
  cases.push_back(jmp);
  auto out = run(cases);
  ASSERT_FALSE(out[0].crashed);
  EXPECT_EQ(out[0].fault, -1);
  EXPECT_EQ(out[0].out.gpr[RAX] & 0xff, 0x00u);
  EXPECT_EQ(out[0].out.rflags & (CF | AF | ZF), CF | AF | ZF);
  EXPECT_EQ((u32)out[1].out.gpr[RSP], kDataBase + 0xfc);
  u32 v;
  memcpy(&v, &out[1].data[0xfc], 4);
  EXPECT_EQ(v, 0x11223344u);
  EXPECT_EQ(out[2].fault, 0);
  EXPECT_EQ(out[3].rip_out, kInsnAddress + 2 + 2 * kLandingSlotSize);
}

TEST(NativeHarness, UndefinedFlagTable) {
  EXPECT_EQ(undefined_flags("add"), 0u);
  EXPECT_EQ(undefined_flags("and"), AF);
  EXPECT_EQ(undefined_flags("shl", 1, 8), AF);
  EXPECT_EQ(undefined_flags("shl", 2, 8), AF | OF);
  EXPECT_EQ(undefined_flags("shl", 8, 8), AF | OF | CF);
  EXPECT_EQ(undefined_flags("shl", 32, 32), 0u);  // masked count 0: nothing changes
  EXPECT_EQ(undefined_flags("div"), kArithFlags);
}
