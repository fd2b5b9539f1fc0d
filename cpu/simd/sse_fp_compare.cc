// SSE floating-point compares: CMPPS, CMPPD, CMPSS and CMPSD into all-ones or zero lane masks
// by one of eight predicates (imm8 & 7; the higher immediate bits are ignored), and COMISS,
// UCOMISS, COMISD and UCOMISD into ZF, PF and CF. The predicates that order their operands
// (less, less or equal and their negations) and COMIS* signal on any NaN; the others and
// UCOMIS* signal only on a signalling NaN.

#include "cpu/simd/sse_fp.h"
#include "cpu/simd/sse_fp_host.h"

using namespace qxsimd;

typedef int (*compare32_fn)(float32, float32, float_status_t &);
typedef int (*compare64_fn)(float64, float64, float_status_t &);

static const compare32_fn compare32[8] = {
    float32_eq_ordered_quiet,         float32_lt_ordered_signalling,
    float32_le_ordered_signalling,    float32_unordered_quiet,
    float32_neq_unordered_quiet,      float32_nlt_unordered_signalling,
    float32_nle_unordered_signalling, float32_ordered_quiet,
};
static const compare64_fn compare64[8] = {
    float64_eq_ordered_quiet,         float64_lt_ordered_signalling,
    float64_le_ordered_signalling,    float64_unordered_quiet,
    float64_neq_unordered_quiet,      float64_nlt_unordered_signalling,
    float64_nle_unordered_signalling, float64_ordered_quiet,
};

namespace {

template <class T, class Pred>
void compare_lanes(qxInstruction_c *i, unsigned n, Pred pred) {
  fp_lanes<T>(i, n,
              [pred](T a, T b, float_status_t &st) { return pred(a, b, st) ? (T) ~(T)0 : 0; });
}

// The relation of the low lanes, destination first, into EFLAGS; no XMM register changes.
template <class T, class Compare>
void compare_to_eflags(qxInstruction_c *i, Compare compare) {
  float_status_t st = mxcsr_status();
  int rel = compare(daz(lane<T>(XMM(i->reg_field), 0)), daz(lane<T>(XMM(i->rm_field), 0)), st);
  check_exceptionsSSE(st.exception_flags);
  write_eflags_fpu_compare(rel);
}

}  // namespace

void CMPPS_VpsWpsIbR(qxInstruction_c *i) {
  if (host_compare_lanes<float32, host::Cmpps, 4>(i)) return;
  compare_lanes<float32>(i, 4, compare32[ib(i) & 7]);
}
void CMPSS_VssWssIbR(qxInstruction_c *i) {
  if (host_compare_lanes<float32, host::Cmpss, 1>(i)) return;
  compare_lanes<float32>(i, 1, compare32[ib(i) & 7]);
}
void CMPPD_VpdWpdIbR(qxInstruction_c *i) {
  if (host_compare_lanes<float64, host::Cmppd, 2>(i)) return;
  compare_lanes<float64>(i, 2, compare64[ib(i) & 7]);
}
void CMPSD_VsdWsdIbR(qxInstruction_c *i) {
  if (host_compare_lanes<float64, host::Cmpsd, 1>(i)) return;
  compare_lanes<float64>(i, 1, compare64[ib(i) & 7]);
}

void COMISS_VpsWpsR(qxInstruction_c *i) {
  if (host_compare_to_eflags<float32, host::Comiss>(i)) return;
  compare_to_eflags<float32>(i, float32_compare);
}
void UCOMISS_VssWssR(qxInstruction_c *i) {
  if (host_compare_to_eflags<float32, host::Ucomiss>(i)) return;
  compare_to_eflags<float32>(i, float32_compare_quiet);
}
void COMISD_VpdWpdR(qxInstruction_c *i) {
  if (host_compare_to_eflags<float64, host::Comisd>(i)) return;
  compare_to_eflags<float64>(i, float64_compare);
}
void UCOMISD_VsdWsdR(qxInstruction_c *i) {
  if (host_compare_to_eflags<float64, host::Ucomisd>(i)) return;
  compare_to_eflags<float64>(i, float64_compare_quiet);
}
