// An SSE2 floating-point workload (guests/sse_fp_workload.asm: square roots, a logistic map,
// harmonic sums, packed polynomials, conversions, compares and rounding under every rounding
// mode with flush-to-zero and denormals-are-zero on and off) runs on the host processor and
// instruction by instruction in the emulated processor; its results, hashes, final MXCSR
// values, registers and flags must be the host's bit for bit.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/cpu/simd_harness.h"

using namespace simdtest;

namespace {

std::vector<u8> workload() {
  std::ifstream f(std::string(MIRVO_BINARY_DIR) + "/guests/sse_fp_workload.bin", std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

// Runs the wrapped case's code from its first byte until execution reaches its end; returns the
// fault vector, or -1.
int emu_run_code(const native::Case &n, u64 *steps) {
  const u64 end = native::kInsnAddress + n.insn.size();
  qx_cpu.RIP() = native::kInsnAddress;
  for (*steps = 0; qx_cpu.RIP() != end; ++*steps) {
    if (*steps > 20000000) return 255;
    u64 rip = qx_cpu.RIP();
    u8 buf[32];
    native::guest_read(rip, buf, sizeof buf);
    qxInstruction_c insn;
    memset(&insn, 0, sizeof insn);
    qx_cpu.fetchDecode64(buf, &insn, sizeof buf);
    int fault = native::emu_step(&insn, rip);
    if (fault >= 0) return fault;
  }
  return -1;
}

TEST(SseFpWorkload, MatchesTheHostBitForBit) {
  if (!host_has(19)) GTEST_SKIP() << "host lacks SSE4.1";
  SimdCase c;
  c.name = "sse_fp_workload";
  c.insn = workload();
  ASSERT_GT(c.insn.size(), 256u) << "guests/sse_fp_workload.bin is missing";
  c.data.assign(native::kDataSize, 0);
  for (int r = 0; r < 16; r++) c.in.gpr[r] = 0x0101010101010101ull * (r + 1);
  c.in.gpr[native::RSP] = native::kDataBase + 0x1800;
  c.in.rflags = 0x202;
  memset(&c.simd.xmm, 0, sizeof c.simd.xmm);
  memset(&c.simd.mm, 0, sizeof c.simd.mm);
  memset(&c.simd.exp, 0, sizeof c.simd.exp);

  SimdOutcome want = run_native({c})[0];
  ASSERT_FALSE(want.o.crashed);
  ASSERT_EQ(want.o.fault, -1) << "the workload faults on the host";

  native::Case n = native_case(c);
  native::emu_load(n);
  emu_load_simd(c.simd);
  SimdOutcome got;
  u64 steps = 0;
  got.o.fault = emu_run_code(n, &steps);
  for (int r = 0; r < 16; r++) got.o.out.gpr[r] = qx_cpu.reg_file[r];
  got.o.out.rflags = qx_cpu.force_flags();
  got.o.data.resize(native::kDataSize);
  native::guest_read(native::kDataBase, got.o.data.data(), native::kDataSize);
  got.simd = emu_read_simd();
  EXPECT_GT(steps, 50000u);
  EXPECT_EQ(diff(c, want, got), "");
  // The data block holds the stored results and the per-mode hashes and MXCSR values, the
  // state images below kCompareFrom: compare every word, not only the first differing byte.
  for (u32 k = kCompareFrom; k < native::kDataSize; k += 8)
    EXPECT_EQ(hex(&want.o.data[k], 8), hex(&got.o.data[k], 8)) << "data offset " << k;
}

}  // namespace
