// RCPPS, RCPSS, RSQRTPS and RSQRTSS: the results follow this processor's own tables (a host's
// approximations may differ in the last bits), stay within 1.5 x 2^-12 of the exact value over
// every table entry, give the special results for zeros, denormals, infinities, NaNs and
// negative inputs (the same as the host's), and never touch MXCSR or fault beyond the load.

#include <gtest/gtest.h>

#include <cmath>

#include "cpu/fpu/softfloat.h"
#include "tests/cpu/simd_harness.h"

using namespace simdtest;

namespace {

const std::vector<u8> kRcpps = {0x0F, 0x53, 0xC1};          // rcpps xmm0, xmm1
const std::vector<u8> kRcpss = {0xF3, 0x0F, 0x53, 0xC1};    // rcpss xmm0, xmm1
const std::vector<u8> kRsqrtps = {0x0F, 0x52, 0xC1};        // rsqrtps xmm0, xmm1
const std::vector<u8> kRsqrtss = {0xF3, 0x0F, 0x52, 0xC1};  // rsqrtss xmm0, xmm1

float as_float(u32 b) {
  float f;
  memcpy(&f, &b, 4);
  return f;
}

// Runs a packed form on four inputs with a hostile MXCSR (all unmasked, DAZ, FZ, flags clear).
std::array<u32, 4> run_packed(const std::vector<u8> &insn, std::array<u32, 4> in) {
  emu_begin();
  qx_cpu.mxcsr = 0x8040;
  for (unsigned k = 0; k < 4; k++) qx_cpu.xmm[1].xmm_u32[k] = in[k];
  EXPECT_EQ(emu_exec(insn), -1);
  EXPECT_EQ(qx_cpu.mxcsr, 0x8040u) << "MXCSR changed";
  return {qx_cpu.xmm[0].xmm_u32[0], qx_cpu.xmm[0].xmm_u32[1], qx_cpu.xmm[0].xmm_u32[2],
          qx_cpu.xmm[0].xmm_u32[3]};
}
u32 run_one(const std::vector<u8> &insn, u32 in) {
  return run_packed(insn, {in, in, in, in})[0];
}

TEST(SseFpRcp, TelltaleTableValuesAndExamples) {
  // rcp_table[i] is the fraction of 1/(1.i...) for inputs 1.0 + i/2048.
  const std::pair<unsigned, u32> rcp[] = {{0, 32752},    {1, 32720}, {2, 32688},
                                          {1024, 10912}, {2046, 16}, {2047, 8}};
  for (auto &e : rcp)
    EXPECT_EQ(run_one(kRcpss, 0x3F800000 | e.first << 12) & 0x7FFFFF, e.second << 8) << e.first;
  // Even exponents (2.0 x fraction) use rsqrt_table0, odd ones (1.0 x fraction) rsqrt_table1.
  const std::pair<unsigned, u32> even[] = {
      {0, 13560}, {1, 13536}, {2, 13520}, {1022, 16}, {1023, 8}};
  for (auto &e : even)
    EXPECT_EQ(run_one(kRsqrtss, 0x40000000 | e.first << 13) & 0x7FFFFF, e.second << 8) << e.first;
  const std::pair<unsigned, u32> odd[] = {{0, 32752}, {1, 32720}, {2, 32688}, {1023, 13576}};
  for (auto &e : odd)
    EXPECT_EQ(run_one(kRsqrtss, 0x3F800000 | e.first << 13) & 0x7FFFFF, e.second << 8) << e.first;

  const std::pair<u32, u32> rcp_examples[] = {{0x3F800000, 0x3F7FF000},  // 1.0
                                              {0x40400000, 0x3EAAA000},  // 3.0
                                              {0x7E000000, 0x00FFF000},  // 2^125
                                              {0x7E800000, 0x00000000},  // 2^126
                                              {0xFE800000, 0x80000000}};
  for (auto &e : rcp_examples) EXPECT_EQ(run_one(kRcpss, e.first), e.second) << std::hex << e.first;
  const std::pair<u32, u32> rsqrt_examples[] = {{0x3F800000, 0x3F7FF000},   // 1.0
                                                {0x40000000, 0x3F34F800},   // 2.0
                                                {0x40800000, 0x3EFFF000},   // 4.0
                                                {0x3E800000, 0x3FFFF000}};  // 0.25
  for (auto &e : rsqrt_examples)
    EXPECT_EQ(run_one(kRsqrtss, e.first), e.second) << std::hex << e.first;
}

// The first, a middle and the last input of every table entry, at exponents across the range.
TEST(SseFpRcp, RelativeErrorWithinTheBoundForEveryEntry) {
  const double bound = 1.5 / 4096;
  double worst_rcp = 0, worst_rsqrt = 0;
  for (u32 exp : {1u, 64u, 126u, 127u, 128u, 200u, 252u}) {
    for (u32 idx = 0; idx < 2048; idx++) {
      std::array<u32, 4> in = {exp << 23 | idx << 12, exp << 23 | idx << 12 | 0x800,
                               exp << 23 | idx << 12 | 0xFFF, 0x80000000 | exp << 23 | idx << 12};
      std::array<u32, 4> out = run_packed(kRcpps, in);
      for (unsigned k = 0; k < 4; k++) {
        double x = as_float(in[k]), r = as_float(out[k]);
        double err = std::fabs(r * x - 1);
        worst_rcp = std::max(worst_rcp, err);
        ASSERT_LE(err, bound) << std::hex << in[k] << " -> " << out[k];
      }
    }
  }
  for (u32 exp : {1u, 2u, 100u, 126u, 127u, 128u, 129u, 254u}) {
    for (u32 idx = 0; idx < 1024; idx++) {
      std::array<u32, 4> in = {exp << 23 | idx << 13, exp << 23 | idx << 13 | 0x1000,
                               exp << 23 | idx << 13 | 0x1FFF, exp << 23 | idx << 13 | 0x0FFF};
      std::array<u32, 4> out = run_packed(kRsqrtps, in);
      for (unsigned k = 0; k < 4; k++) {
        double x = as_float(in[k]), r = as_float(out[k]);
        double err = std::fabs(r * std::sqrt(x) - 1);
        worst_rsqrt = std::max(worst_rsqrt, err);
        ASSERT_LE(err, bound) << std::hex << in[k] << " -> " << out[k];
      }
    }
  }
  RecordProperty("worst_rcp_error", std::to_string(worst_rcp));
  RecordProperty("worst_rsqrt_error", std::to_string(worst_rsqrt));
}

// Zeros, denormals (with DAZ set or not), infinities, NaNs and negative inputs.
TEST(SseFpRcp, SpecialInputsMatchTheHost) {
  const u32 inputs[] = {0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x7F800000,
                        0xFF800000, 0x7FC00000, 0xFFC12345, 0x7F800001, 0xFFA00000,
                        0xBF800000, 0x80800000, 0x7F7FFFFF, 0x00800000};
  std::vector<SimdCase> cases;
  for (const auto &insn : {kRcpss, kRsqrtss})
    for (u32 x : inputs)
      for (u32 mxcsr : {0x1F80u, 0x1FC0u, 0x8040u}) {
        SimdCase c;
        c.name = "rcp/rsqrt";
        c.insn = insn;
        c.data.assign(native::kDataSize, 0);
        c.in.gpr[native::RSP] = native::kDataBase + 0x1800;
        c.simd.mxcsr = mxcsr;
        for (unsigned k = 0; k < 4; k++) c.simd.xmm[0].xmm_u32[k] = 0x11111111 * (k + 1);
        c.simd.xmm[1].xmm_u32[0] = x;
        cases.push_back(c);
      }
  std::vector<SimdOutcome> want = run_native(cases);
  for (size_t n = 0; n < cases.size(); n++) {
    ASSERT_FALSE(want[n].o.crashed);
    SimdOutcome got = run_emu(cases[n]);
    u32 x = cases[n].simd.xmm[1].xmm_u32[0];
    std::string what = (cases[n].insn == kRcpss ? "rcpss " : "rsqrtss ") + hex(&x, 4) + " mxcsr " +
                       hex(&cases[n].simd.mxcsr, 4);
    // The extreme normals go through the tables: only sign and exponent are compared.
    if (x == 0x7F7FFFFF || x == 0x00800000) {
      u32 w = want[n].simd.xmm[0].xmm_u32[0], g = got.simd.xmm[0].xmm_u32[0];
      EXPECT_EQ(w >> 23, g >> 23) << what;
      if (cases[n].insn == kRsqrtss) {
        EXPECT_EQ(float32_class(g), float_normal) << what;
      }
      continue;
    }
    EXPECT_EQ(diff(cases[n], want[n], got), "") << what;
  }
}

TEST(SseFpRcp, ScalarFormsKeepTheUpperLanesAndMisalignedPackedLoadsFault) {
  emu_begin();
  qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
  for (unsigned k = 0; k < 4; k++) qx_cpu.xmm[0].xmm_u32[k] = 0x11111111 * (k + 1);
  qx_cpu.xmm[1].xmm_u32[0] = 0x40400000;
  ASSERT_EQ(emu_exec(kRcpss), -1);
  EXPECT_EQ(qx_cpu.xmm[0].xmm_u32[0], 0x3EAAA000u);
  for (unsigned k = 1; k < 4; k++) EXPECT_EQ(qx_cpu.xmm[0].xmm_u32[k], 0x11111111 * (k + 1));
  ASSERT_EQ(emu_exec(kRsqrtss), -1);
  for (unsigned k = 1; k < 4; k++) EXPECT_EQ(qx_cpu.xmm[0].xmm_u32[k], 0x11111111 * (k + 1));

  qx_xmm_reg_t before = qx_cpu.xmm[0];
  qx_cpu.reg_file[native::RBX] = native::kDataBase + 0x808;
  EXPECT_EQ(emu_exec({0x0F, 0x53, 0x03}), QX_GP_EXCEPTION);  // rcpps xmm0, [rbx]
  EXPECT_EQ(emu_exec({0x0F, 0x52, 0x03}), QX_GP_EXCEPTION);  // rsqrtps xmm0, [rbx]
  EXPECT_EQ(memcmp(&before, &qx_cpu.xmm[0], 16), 0);
  qx_cpu.reg_file[native::RBX] = native::kDataBase + 0x804;  // scalar loads need no alignment
  EXPECT_EQ(emu_exec({0xF3, 0x0F, 0x53, 0x03}), -1);
}

}  // namespace
