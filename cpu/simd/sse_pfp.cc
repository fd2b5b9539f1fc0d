// SSE floating-point arithmetic: add, subtract, multiply, divide, square root, minimum and
// maximum in packed and scalar single and double forms, the SSE3 horizontal and alternating
// forms and the SSE4.1 dot products, with the MXCSR merge and fault rule that every SSE
// floating-point handler ends with. Scalar forms change only the low lane of the destination;
// memory sources arrive in the temporary register through the load stages.

#include "cpu/simd/sse_fp.h"
#include "cpu/simd/sse_fp_host.h"

using namespace qxsimd;

namespace qxsimd {

void check_exceptionsSSE(int flags) {
  constexpr u32 pre = float_flag_invalid | float_flag_denormal | float_flag_divbyzero;
  u32 raised = (u32)flags & float_all_exceptions_mask;
  u32 unmasked = raised & ~((qx_cpu.mxcsr >> 7) & float_all_exceptions_mask);
  if (unmasked & pre) raised &= pre;
  qx_cpu.mxcsr |= raised;
  if (unmasked)
    qx_cpu.exception((qx_cpu.cr4 & 0x400) ? QX_XM_EXCEPTION : QX_UD_EXCEPTION, 0);  // OSXMMEXCPT
}

}  // namespace qxsimd

namespace {

// MIN keeps the destination only when it is less, MAX only when it is greater; a NaN in either
// operand, equal values and zeros of either sign give the source bit pattern unchanged. The
// compare is signalling, so any NaN raises IE.
inline int signalling_compare(float32 a, float32 b, float_status_t &st) {
  return float32_compare(a, b, st);
}
inline int signalling_compare(float64 a, float64 b, float_status_t &st) {
  return float64_compare(a, b, st);
}
template <class T>
T fp_min(T a, T b, float_status_t &st) {
  return signalling_compare(a, b, st) == float_relation_less ? a : b;
}
template <class T>
T fp_max(T a, T b, float_status_t &st) {
  return signalling_compare(a, b, st) == float_relation_greater ? a : b;
}

template <class T>
T fp_sqrt_of_src(T, T b, float_status_t &st) {
  if constexpr (sizeof(T) == 4)
    return float32_sqrt(b, st);
  else
    return float64_sqrt(b, st);
}

// Horizontal pairs: the low half of the result from the destination's adjacent lanes, the high
// half from the source's; the lower-numbered lane is the first operand.
template <class T>
void fp_pairs(qxInstruction_c *i, T (*op)(T, T, float_status_t &)) {
  constexpr unsigned n = 16 / sizeof(T);
  const qx_xmm_reg_t &d = XMM(i->reg_field), &s = XMM(i->rm_field);
  float_status_t st = mxcsr_status();
  qx_xmm_reg_t r;
  for (unsigned k = 0; k < n; k++) {
    const qx_xmm_reg_t &from = k < n / 2 ? d : s;
    unsigned j = 2 * (k % (n / 2));
    set_lane<T>(r, k, op(daz(lane<T>(from, j)), daz(lane<T>(from, j + 1)), st));
  }
  check_exceptionsSSE(st.exception_flags);
  XMM(i->reg_field) = r;
}

// Even lanes subtract, odd lanes add.
template <class T>
void fp_addsub(qxInstruction_c *i, T (*sub)(T, T, float_status_t &),
               T (*add)(T, T, float_status_t &)) {
  unsigned k = 0;
  fp_lanes<T>(i, 16 / sizeof(T),
              [&](T a, T b, float_status_t &st) { return (k++ & 1 ? add : sub)(a, b, st); });
}

// The software path of one form, kept out of line so that the host's common case needs no stack
// frame.
template <class T, unsigned n, T (*op)(T, T, float_status_t &)>
[[gnu::noinline]] void software_lanes(qxInstruction_c *i) {
  fp_lanes<T>(i, n, op);
}

}  // namespace

// Each form tries the host's own instruction first (sse_fp_host.h).
#define QX_FP_FORM(NAME, T, HOST, n, fn)                      \
  void NAME(qxInstruction_c *i) {                             \
    run_lanes<T, host::HOST, n, software_lanes<T, n, fn>>(i); \
  }
#define QX_FP_FORMS(OP, Op, op, exact)                                                      \
  QX_FP_FORM(OP##PS_VpsWpsR, float32, Op##ps, 4, (sse_arith<float32, float32_##op, exact>)) \
  QX_FP_FORM(OP##SS_VssWssR, float32, Op##ss, 1, (sse_arith<float32, float32_##op, exact>)) \
  QX_FP_FORM(OP##PD_VpdWpdR, float64, Op##pd, 2, (sse_arith<float64, float64_##op, exact>)) \
  QX_FP_FORM(OP##SD_VsdWsdR, float64, Op##sd, 1, (sse_arith<float64, float64_##op, exact>))
QX_FP_FORMS(ADD, Add, add, exact_sum)
QX_FP_FORMS(SUB, Sub, sub, exact_sum)
QX_FP_FORMS(MUL, Mul, mul, exact_product)
QX_FP_FORMS(DIV, Div, div, exact_quotient)
#undef QX_FP_FORMS

#define QX_FP_TEMPLATE_FORMS(OP, Op, fn)                      \
  QX_FP_FORM(OP##PS_VpsWpsR, float32, Op##ps, 4, fn<float32>) \
  QX_FP_FORM(OP##SS_VssWssR, float32, Op##ss, 1, fn<float32>) \
  QX_FP_FORM(OP##PD_VpdWpdR, float64, Op##pd, 2, fn<float64>) \
  QX_FP_FORM(OP##SD_VsdWsdR, float64, Op##sd, 1, fn<float64>)
// The square root's old destination lane is not an operand, so DAZ on it has no effect.
QX_FP_TEMPLATE_FORMS(SQRT, Sqrt, fp_sqrt_of_src)
QX_FP_TEMPLATE_FORMS(MIN, Min, fp_min)
QX_FP_TEMPLATE_FORMS(MAX, Max, fp_max)
#undef QX_FP_TEMPLATE_FORMS
#undef QX_FP_FORM

void HADDPS_VpsWpsR(qxInstruction_c *i) {
  fp_pairs<float32>(i, sse_arith<float32, float32_add, exact_sum>);
}
void HADDPD_VpdWpdR(qxInstruction_c *i) {
  fp_pairs<float64>(i, sse_arith<float64, float64_add, exact_sum>);
}
void HSUBPS_VpsWpsR(qxInstruction_c *i) {
  fp_pairs<float32>(i, sse_arith<float32, float32_sub, exact_sum>);
}
void HSUBPD_VpdWpdR(qxInstruction_c *i) {
  fp_pairs<float64>(i, sse_arith<float64, float64_sub, exact_sum>);
}
void ADDSUBPS_VpsWpsR(qxInstruction_c *i) {
  fp_addsub<float32>(i, sse_arith<float32, float32_sub, exact_sum>,
                     sse_arith<float32, float32_add, exact_sum>);
}
void ADDSUBPD_VpdWpdR(qxInstruction_c *i) {
  fp_addsub<float64>(i, sse_arith<float64, float64_sub, exact_sum>,
                     sse_arith<float64, float64_add, exact_sum>);
}

// Dot products: imm8 bits 4-7 choose the lanes multiplied (an unchosen product is +0.0 with no
// core call), bits 0-3 the lanes that receive the sum (the others become zero). The products
// are summed pairwise, so those of DPPS as (p0 + p1) + (p2 + p3). Each stage (the products, each
// level of sums) is a complete operation of its own: its flags are merged and may fault before
// the next stage runs, and its results enter the next stage through DAZ.
namespace {
template <class T, T (*mul)(T, T, float_status_t &), T (*add)(T, T, float_status_t &)>
void dot_product(qxInstruction_c *i) {
  constexpr unsigned n = 16 / sizeof(T);
  const qx_xmm_reg_t &d = XMM(i->reg_field), &s = XMM(i->rm_field);
  u8 imm = ib(i);
  float_status_t st = mxcsr_status();
  T p[n];
  for (unsigned k = 0; k < n; k++)
    p[k] = imm & (0x10 << k) ? mul(daz(lane<T>(d, k)), daz(lane<T>(s, k)), st) : 0;
  for (unsigned width = n; width > 1; width /= 2) {
    check_exceptionsSSE(st.exception_flags);
    st.exception_flags = 0;
    for (unsigned k = 0; k < width / 2; k++) p[k] = add(daz(p[2 * k]), daz(p[2 * k + 1]), st);
  }
  check_exceptionsSSE(st.exception_flags);
  qx_xmm_reg_t r;
  for (unsigned k = 0; k < n; k++) set_lane<T>(r, k, imm & (1 << k) ? p[0] : 0);
  XMM(i->reg_field) = r;
}
}  // namespace

void DPPS_VpsWpsIbR(qxInstruction_c *i) {
  dot_product<float32, sse_arith<float32, float32_mul, exact_product>,
              sse_arith<float32, float32_add, exact_sum>>(i);
}
void DPPD_VpdWpdIbR(qxInstruction_c *i) {
  dot_product<float64, sse_arith<float64, float64_mul, exact_product>,
              sse_arith<float64, float64_add, exact_sum>>(i);
}
