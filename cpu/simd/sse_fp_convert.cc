// SSE conversions between float32, float64, int32 and int64: XMM lanes, general registers and
// the MMX registers. Element 0 always converts into element 0 of the result. A NaN or
// out-of-range value converted to an integer gives the integer indefinite (the most negative
// value) with IE. The conversions that cannot raise an exception (int32 to float64) skip the
// status record and the exception check.
//
// MMX interplay: the register forms that read or write an MMX register report a pending x87
// exception first and switch the x87 unit to MMX state (TOP 0, all registers valid) only once
// nothing can fault any more, so a faulting conversion leaves the x87 state as it was. The
// memory forms of CVTPI2PS and CVTPI2PD touch no x87 state.

#include "cpu/simd/sse_fp.h"
#include "cpu/simd/sse_fp_host.h"

using namespace qxsimd;

namespace {

// Elements 0..n-1 of `src` (type From) converted into elements of type To of `r`.
template <class To, class From, class Cvt>
void convert_into(qx_xmm_reg_t &r, const qx_xmm_reg_t &src, unsigned n, float_status_t &st,
                  Cvt cvt) {
  for (unsigned k = 0; k < n; k++) set_lane<To>(r, k, (To)cvt(daz(lane<From>(src, k)), st));
}

// XMM(reg) elements 0..n-1 = cvt(XMM(rm) elements); the rest of the destination is zeroed when
// `zero_rest`, else kept.
template <class To, class From, class Cvt>
void convert_xmm(qxInstruction_c *i, unsigned n, bool zero_rest, Cvt cvt) {
  qx_xmm_reg_t r = zero_rest ? qx_xmm_reg_t{} : XMM(i->reg_field);
  float_status_t st = mxcsr_status();
  convert_into<To, From>(r, XMM(i->rm_field), n, st, cvt);
  check_exceptionsSSE(st.exception_flags);
  XMM(i->reg_field) = r;
}

// Exact int32 to float64, which raises nothing.
float64 exact_int32_to_float64(s32 a, float_status_t &) {
  return int32_to_float64(a);
}

// Narrowing follows the SSE unit's underflow rule for tiny results.
float32 narrow(float64 a, float_status_t &st) {
  return sse_rounded<float32>(
      st, [&](float_status_t &s) { return float64_to_float32(a, s); },
      [&] { return significant_bits(significand(a)) <= 24; });
}

// The general register rm (its low 32 bits for From s32) to the low lane of XMM(reg).
template <class To, class From, class Cvt>
void convert_from_gpr(qxInstruction_c *i, Cvt cvt) {
  qx_xmm_reg_t r = XMM(i->reg_field);
  float_status_t st = mxcsr_status();
  set_lane<To>(r, 0, cvt((From)qx_cpu.reg_file[i->rm_field], st));
  check_exceptionsSSE(st.exception_flags);
  XMM(i->reg_field) = r;
}

// A float lane of XMM(rm) to a general register: 32-bit results are zero-extended.
template <class From, class Cvt>
void convert_to_gpr(qxInstruction_c *i, Cvt cvt) {
  float_status_t st = mxcsr_status();
  auto v = cvt(daz(lane<From>(XMM(i->rm_field), 0)), st);
  check_exceptionsSSE(st.exception_flags);
  qx_cpu.reg_file[i->reg_field] = sizeof(v) == 4 ? (u64)(u32)v : (u64)v;
}

// The 8 or 16 bytes of the float source of a conversion into an MMX register: the XMM register
// in register forms, else memory (16 bytes through the aligned accessor).
qx_xmm_reg_t mmx_conversion_source(qxInstruction_c *i, unsigned bytes) {
  if (i->is_reg_form()) return XMM(i->rm_field);
  qx_xmm_reg_t v{};
  if (bytes == 8)
    v.xmm_u64[0] = rd64(i->seg_index, ea(i));
  else
    rd128_aligned(i->seg_index, ea(i), &v);
  return v;
}

// Two float lanes to the two int32 elements of MM(reg).
template <class From, class Cvt>
void convert_to_mmx(qxInstruction_c *i, Cvt cvt) {
  FPU_check_pending_exceptions();
  qx_xmm_reg_t src = mmx_conversion_source(i, 2 * sizeof(From)), r{};
  float_status_t st = mxcsr_status();
  convert_into<s32, From>(r, src, 2, st, cvt);
  check_exceptionsSSE(st.exception_flags);
  mmx_enter();
  mmx_put(i->reg_field, r.xmm_u64[0]);
}

qx_xmm_reg_t low_quadword(u64 v) {
  qx_xmm_reg_t x{};
  x.xmm_u64[0] = v;
  return x;
}

// The two int32 elements of `ints` to lanes 0 and 1 of XMM(reg) as float32 (lanes 2 and 3 kept).
// `enter_mmx`: the register form, which switches to MMX state once nothing can fault.
void cvtpi2ps(qxInstruction_c *i, u64 ints, bool enter_mmx) {
  qx_xmm_reg_t r = XMM(i->reg_field);
  float_status_t st = mxcsr_status();
  convert_into<float32, s32>(r, low_quadword(ints), 2, st, int32_to_float32);
  check_exceptionsSSE(st.exception_flags);
  if (enter_mmx) mmx_enter();
  XMM(i->reg_field) = r;
}

void cvtpi2pd(qxInstruction_c *i, u64 ints) {
  qx_xmm_reg_t r;
  float_status_t st{};
  convert_into<float64, s32>(r, low_quadword(ints), 2, st, exact_int32_to_float64);
  XMM(i->reg_field) = r;
}

}  // namespace

// ---- MMX registers ----

void CVTPI2PS_VpsQqR(qxInstruction_c *i) {
  FPU_check_pending_exceptions();
  cvtpi2ps(i, mmx_get(i->rm_field), true);
}
void CVTPI2PS_VpsQqM(qxInstruction_c *i) {
  cvtpi2ps(i, rd64(i->seg_index, ea(i)), false);
}
void CVTPI2PD_VpdQqR(qxInstruction_c *i) {
  FPU_check_pending_exceptions();
  mmx_enter();
  cvtpi2pd(i, mmx_get(i->rm_field));
}
void CVTPI2PD_VpdQqM(qxInstruction_c *i) {
  cvtpi2pd(i, rd64(i->seg_index, ea(i)));
}
void CVTTPS2PI_PqWps(qxInstruction_c *i) {
  convert_to_mmx<float32>(i, float32_to_int32_round_to_zero);
}
void CVTPS2PI_PqWps(qxInstruction_c *i) {
  convert_to_mmx<float32>(i, float32_to_int32);
}
void CVTTPD2PI_PqWpd(qxInstruction_c *i) {
  convert_to_mmx<float64>(i, float64_to_int32_round_to_zero);
}
void CVTPD2PI_PqWpd(qxInstruction_c *i) {
  convert_to_mmx<float64>(i, float64_to_int32);
}

// ---- general registers ----

void CVTSI2SS_VssEdR(qxInstruction_c *i) {
  if (host_from_gpr<u32, float32, host::Cvtsi2ssd>(i)) return;
  convert_from_gpr<float32, s32>(i, int32_to_float32);
}
void CVTSI2SS_VssEqR(qxInstruction_c *i) {
  if (host_from_gpr<u64, float32, host::Cvtsi2ssq>(i)) return;
  convert_from_gpr<float32, s64>(i, int64_to_float32);
}
void CVTSI2SD_VsdEdR(qxInstruction_c *i) {
  XMM(i->reg_field).xmm_u64[0] = int32_to_float64((s32)qx_cpu.reg_file[i->rm_field]);
}
void CVTSI2SD_VsdEqR(qxInstruction_c *i) {
  if (host_from_gpr<u64, float64, host::Cvtsi2sdq>(i)) return;
  convert_from_gpr<float64, s64>(i, int64_to_float64);
}

void CVTTSS2SI_GdWssR(qxInstruction_c *i) {
  if (host_to_gpr<float32, u32, host::Cvttss2sid>(i)) return;
  convert_to_gpr<float32>(i, float32_to_int32_round_to_zero);
}
void CVTTSS2SI_GqWssR(qxInstruction_c *i) {
  if (host_to_gpr<float32, u64, host::Cvttss2siq>(i)) return;
  convert_to_gpr<float32>(i, float32_to_int64_round_to_zero);
}
void CVTSS2SI_GdWssR(qxInstruction_c *i) {
  if (host_to_gpr<float32, u32, host::Cvtss2sid>(i)) return;
  convert_to_gpr<float32>(i, float32_to_int32);
}
void CVTSS2SI_GqWssR(qxInstruction_c *i) {
  if (host_to_gpr<float32, u64, host::Cvtss2siq>(i)) return;
  convert_to_gpr<float32>(i, float32_to_int64);
}
void CVTTSD2SI_GdWsdR(qxInstruction_c *i) {
  if (host_to_gpr<float64, u32, host::Cvttsd2sid>(i)) return;
  convert_to_gpr<float64>(i, float64_to_int32_round_to_zero);
}
void CVTTSD2SI_GqWsdR(qxInstruction_c *i) {
  if (host_to_gpr<float64, u64, host::Cvttsd2siq>(i)) return;
  convert_to_gpr<float64>(i, float64_to_int64_round_to_zero);
}
void CVTSD2SI_GdWsdR(qxInstruction_c *i) {
  if (host_to_gpr<float64, u32, host::Cvtsd2sid>(i)) return;
  convert_to_gpr<float64>(i, float64_to_int32);
}
void CVTSD2SI_GqWsdR(qxInstruction_c *i) {
  if (host_to_gpr<float64, u64, host::Cvtsd2siq>(i)) return;
  convert_to_gpr<float64>(i, float64_to_int64);
}

// ---- XMM lanes ----

void CVTPS2PD_VpsWpsR(qxInstruction_c *i) {
  if (host_convert<float32, host::Cvtps2pd, 2>(i)) return;
  convert_xmm<float64, float32>(i, 2, true, float32_to_float64);
}
void CVTPD2PS_VpdWpdR(qxInstruction_c *i) {
  if (host_convert<float64, host::Cvtpd2ps, 2>(i)) return;
  convert_xmm<float32, float64>(i, 2, true, narrow);
}
void CVTSD2SS_VsdWsdR(qxInstruction_c *i) {
  if (host_convert<float64, host::Cvtsd2ss, 1>(i)) return;
  convert_xmm<float32, float64>(i, 1, false, narrow);
}
void CVTSS2SD_VssWssR(qxInstruction_c *i) {
  if (host_convert<float32, host::Cvtss2sd, 1>(i)) return;
  convert_xmm<float64, float32>(i, 1, false, float32_to_float64);
}
void CVTDQ2PS_VpsWdqR(qxInstruction_c *i) {
  if (host_convert<s32, host::Cvtdq2ps, 4>(i)) return;
  convert_xmm<float32, s32>(i, 4, true, int32_to_float32);
}
void CVTPS2DQ_VdqWpsR(qxInstruction_c *i) {
  if (host_convert<float32, host::Cvtps2dq, 4>(i)) return;
  convert_xmm<s32, float32>(i, 4, true, float32_to_int32);
}
void CVTTPS2DQ_VdqWpsR(qxInstruction_c *i) {
  if (host_convert<float32, host::Cvttps2dq, 4>(i)) return;
  convert_xmm<s32, float32>(i, 4, true, float32_to_int32_round_to_zero);
}
void CVTPD2DQ_VqWpdR(qxInstruction_c *i) {
  if (host_convert<float64, host::Cvtpd2dq, 2>(i)) return;
  convert_xmm<s32, float64>(i, 2, true, float64_to_int32);
}
void CVTTPD2DQ_VqWpdR(qxInstruction_c *i) {
  if (host_convert<float64, host::Cvttpd2dq, 2>(i)) return;
  convert_xmm<s32, float64>(i, 2, true, float64_to_int32_round_to_zero);
}
void CVTDQ2PD_VpdWqR(qxInstruction_c *i) {
  qx_xmm_reg_t r;
  float_status_t st{};
  convert_into<float64, s32>(r, XMM(i->rm_field), 2, st, exact_int32_to_float64);
  XMM(i->reg_field) = r;
}
