// Accuracy of the x87 transcendental kernels: for each instruction, the largest distance (in
// units in the last place of the 64-bit significand) of the kernel's result from the correctly
// rounded extended result, as MPFR computes it, over samples spread across the instruction's
// input range, with the operand where it occurs, and the largest relative error as a power of two
// (-64 is half an ulp). The large figures for big trigonometric arguments come from the reduction
// divisor pi/2 of about 68 correct bits, as on the x87 itself.
//
// Usage: bench_fpu_ulp [samples per range]   (default 20000)

#include <cstdio>
#include <cstdlib>

#include "bench/engine.h"
#include "tests/cpu/native_harness.h"
#include "tests/cpu/fpu/mpfr_oracle.h"

using namespace mpfr_oracle;

namespace {

struct Range {
  const char *instruction;
  Function f;
  int lo, hi;  // binary exponents of |x|
  bool negative;
  int ylo, yhi;  // of |y| (two-operand instructions)
};

floatx80 sample(native::Operands &g, int lo, int hi, bool negative) {
  floatx80 v;
  v.fraction = g.next() | 0x8000000000000000ull;
  v.exp = (u16)(0x3FFF + lo + (int)(g.next() % (unsigned)(hi - lo)));
  if (negative && (g.next() & 1)) v.exp |= 0x8000;
  return v;
}

}  // namespace

int main(int argc, char **argv) {
  const int samples = argc > 1 ? atoi(argv[1]) : 20000;
  // The whole input range of each instruction, split where the kernel changes path.
  static const Range ranges[] = {
      {"F2XM1", kF2xm1, -80, -67, true, 0, 1},  // fixed-point product
      {"F2XM1", kF2xm1, -67, 0, true, 0, 1},    // series
      {"FYL2X", kFyl2x, -16000, 16000, false, 0, 1},
      {"FYL2X", kFyl2x, -1, 1, false, 0, 1},        // near 1
      {"FYL2XP1", kFyl2xp1, -90, -70, true, 0, 1},  // fixed-point product
      {"FYL2XP1", kFyl2xp1, -70, -3, true, 0, 1},   // series
      {"FYL2XP1", kFyl2xp1, -3, 0, false, 0, 1},    // through FYL2X
      {"FSIN", kFsin, -67, 0, true, 0, 1},
      {"FSIN", kFsin, 0, 63, true, 0, 1},
      {"FCOS", kFcos, -67, 0, true, 0, 1},
      {"FCOS", kFcos, 0, 63, true, 0, 1},
      {"FSINCOS", kFsin, -20, 20, true, 0, 1},
      {"FPTAN", kFtan, -67, 0, true, 0, 1},
      {"FPTAN", kFtan, 0, 63, true, 0, 1},
      {"FPATAN", kFpatan, -100, 100, true, -100, 100},
      {"FPATAN", kFpatan, -2, 2, true, -2, 2},
  };
  printf("%-8s %-18s %-16s %12s %9s  %s\n", "insn", "|x| range", "|y| range", "max ulps",
         "rel log2", "at x (exp:fraction)");
  native::Operands g(0x0FB5);
  for (const Range &r : ranges) {
    double worst = 0, worst_rel = -1000;
    floatx80 at{0, 0};
    for (int n = 0; n < samples; n++) {
      const floatx80 x = sample(g, r.lo, r.hi, r.negative), y = sample(g, r.ylo, r.yhi, true);
      const floatx80 got = kernel(r.f, x, y), want = reference(r.f, x, y);
      const double d = ulps(got, want), rel = error_log2(got, want, true);
      if (d > worst) worst = d, at = x;
      if (rel > worst_rel) worst_rel = rel;
    }
    char xr[32], yr[32];
    snprintf(xr, sizeof(xr), "2^%d..2^%d", r.lo, r.hi);
    snprintf(yr, sizeof(yr), "2^%d..2^%d", r.ylo, r.yhi);
    char ulp_text[24];
    if (worst >= 1e18)
      snprintf(ulp_text, sizeof(ulp_text), "%s", "sign/class");
    else
      snprintf(ulp_text, sizeof(ulp_text), "%.0f", worst);
    printf("%-8s %-18s %-16s %12s %9.1f  %04x:%016llx\n", r.instruction, xr, yr, ulp_text,
           worst_rel, at.exp, (unsigned long long)at.fraction);
  }
  // The kernels are called directly, never through the processor loop: both engines are alike.
  qx_bench_print_engine(qx_translated_traces());
  return 0;
}
