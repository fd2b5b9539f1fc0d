// SSE4.1 rounding to integral values: ROUNDPS, ROUNDPD, ROUNDSS and ROUNDSD. imm8 bit 2 clear
// takes the rounding mode from bits 0-1 instead of MXCSR.RC; bit 3 suppresses the precision
// exception (PE is neither recorded nor able to fault); bits 4-7 are ignored.

#include "cpu/simd/sse_fp.h"

using namespace qxsimd;

namespace {

inline float32 round_to_int(float32 a, float_status_t &st) {
  return float32_round_to_int(a, st);
}
inline float64 round_to_int(float64 a, float_status_t &st) {
  return float64_round_to_int(a, st);
}

// Lanes 0..n-1 of the destination become the rounded source lanes; the others are kept.
template <class T>
void round_lanes(qxInstruction_c *i, unsigned n) {
  u8 imm = ib(i);
  qx_xmm_reg_t r = XMM(i->reg_field);
  const qx_xmm_reg_t &s = XMM(i->rm_field);
  float_status_t st = mxcsr_status();
  if (!(imm & 4)) st.rounding_mode = imm & 3;
  for (unsigned k = 0; k < n; k++) set_lane<T>(r, k, round_to_int(daz(lane<T>(s, k)), st));
  int flags = st.exception_flags;
  if (imm & 8) flags &= ~float_flag_inexact;
  check_exceptionsSSE(flags);
  XMM(i->reg_field) = r;
}

}  // namespace

void ROUNDPS_VpsWpsIbR(qxInstruction_c *i) {
  round_lanes<float32>(i, 4);
}
void ROUNDPD_VpdWpdIbR(qxInstruction_c *i) {
  round_lanes<float64>(i, 2);
}
void ROUNDSS_VssWssIbR(qxInstruction_c *i) {
  round_lanes<float32>(i, 1);
}
void ROUNDSD_VsdWsdIbR(qxInstruction_c *i) {
  round_lanes<float64>(i, 1);
}
