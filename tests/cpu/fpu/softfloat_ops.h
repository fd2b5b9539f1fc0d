/*
 * Builds tables that pair each operation of the software float core with a host routine computing
 * the same thing on the processor or through the compiler's __float128. Operands and results of
 * every format travel as a two-word value, so one checking routine can serve all tables. A table
 * entry holds both callables, the operand and result kinds, the flags to compare and, for some
 * operations, a filter for cases to leave out. The setup lists say under which rounding, precision
 * and masking a table is run, and run_edges crosses an entry with its edge operands under one
 * setup. Some entries depend on what the host processor supports, so a table's length can differ
 * between machines.
 */
#pragma once
// The operations of the software float core paired with their host counterparts, and the setups
// (rounding modes, precisions, FZ/DAZ) each family runs under. Used by the differential tests and
// the benchmark.

#include "tests/cpu/fpu/softfloat_oracle.h"

namespace sfo {

// Raw operand bits, the MXCSR to run under, and the exception flags handed back through the
// reference.
typedef u64 (*sse_fn)(u64, u64, u32, int &);

// Adapts a raw SSE routine to the host signature of a table entry; the setup's mode, FZ and DAZ
// become one MXCSR value.
inline std::function<host_result(value, value, const setup &)> on_sse(sse_fn fn, kind out) {
  return [fn, out](value a, value b, const setup &s) {
    int flags;
    u64 r = fn(a.lo, b.lo, mxcsr_for(s.mode, s.fz, s.daz), flags);
    // The core's 32-bit results are cast to u32 before widening, so the upper half of the host's
    // word must be cleared too or equal results would compare unequal.
    if (out == k_f32 || out == k_i32) r &= 0xFFFFFFFF;
    return host_result{{r, 0}, flags};
  };
}

// The SSE-checked operations of the binary32 / binary64 core.
inline std::vector<float_op> sse_ops() {
  std::vector<float_op> v;
  auto add = [&](const char *name, kind ia, kind out, int arity,
                 std::function<value(value, value, float_status_t &)> ours, sse_fn host,
                 bool rounded_up = true) {
    float_op o;
    o.name = name;
    // Both operand kinds are set even for a unary operation; run_edges looks at the second one
    // only when arity is 2.
    o.in_a = o.in_b = ia;
    o.out = out;
    o.arity = arity;
    o.ours = ours;
    o.host = on_sse(host, out);
    o.flag_mask = float_all_exceptions_mask;
    // Marks results whose rounded-up state has to be derived from a round-to-zero run, since SSE
    // has no flag like the x87's C1.
    o.sse_like = true;
    o.sets_rounded_up = rounded_up;
    v.push_back(o);
  };
// Core call wrappers: input type, function, unsigned type of the result's width.
#define SFO_OP1(TIN, fn, TOUT) \
  [](value a, value, float_status_t &s) { return value{(u64)(TOUT)fn((TIN)a.lo, s), 0}; }
// The inner cast fixes the width before the result is widened. A 32-bit -1 becomes 0xFFFFFFFF;
// without the cast it would sign-extend to 64 ones and miss the masked host value.
#define SFO_OP2(TIN, fn, TOUT)                               \
  [](value a, value b, float_status_t &s) {                  \
    return value{(u64)(TOUT)fn((TIN)a.lo, (TIN)b.lo, s), 0}; \
  }
  add("float32_add", k_f32, k_f32, 2, SFO_OP2(u32, float32_add, u32), sse_addss);
  add("float32_sub", k_f32, k_f32, 2, SFO_OP2(u32, float32_sub, u32), sse_subss);
  add("float32_mul", k_f32, k_f32, 2, SFO_OP2(u32, float32_mul, u32), sse_mulss);
  add("float32_div", k_f32, k_f32, 2, SFO_OP2(u32, float32_div, u32), sse_divss);
  add("float32_sqrt", k_f32, k_f32, 1, SFO_OP1(u32, float32_sqrt, u32), sse_sqrtss);
  add("float64_add", k_f64, k_f64, 2, SFO_OP2(u64, float64_add, u64), sse_addsd);
  add("float64_sub", k_f64, k_f64, 2, SFO_OP2(u64, float64_sub, u64), sse_subsd);
  add("float64_mul", k_f64, k_f64, 2, SFO_OP2(u64, float64_mul, u64), sse_mulsd);
  add("float64_div", k_f64, k_f64, 2, SFO_OP2(u64, float64_div, u64), sse_divsd);
  add("float64_sqrt", k_f64, k_f64, 1, SFO_OP1(u64, float64_sqrt, u64), sse_sqrtsd);
  // ROUNDSS / ROUNDSD are SSE4.1.
  if (__builtin_cpu_supports("sse4.1")) {
    // The trailing false takes these out of the rounded-up comparison, as it does for the
    // comparisons further down.
    add("float32_round_to_int", k_f32, k_f32, 1, SFO_OP1(u32, float32_round_to_int, u32),
        sse_roundss, false);
    add("float64_round_to_int", k_f64, k_f64, 1, SFO_OP1(u64, float64_round_to_int, u64),
        sse_roundsd, false);
  }
  add("float32_to_float64", k_f32, k_f64, 1, SFO_OP1(u32, float32_to_float64, u64), sse_cvtss2sd);
  add("float64_to_float32", k_f64, k_f32, 1, SFO_OP1(u64, float64_to_float32, u32), sse_cvtsd2ss);
  add("float32_to_int32", k_f32, k_i32, 1, SFO_OP1(u32, float32_to_int32, u32), sse_cvtss2si32);
  add("float32_to_int32_round_to_zero", k_f32, k_i32, 1,
      SFO_OP1(u32, float32_to_int32_round_to_zero, u32), sse_cvttss2si32);
  add("float32_to_int64", k_f32, k_i64, 1, SFO_OP1(u32, float32_to_int64, u64), sse_cvtss2si64);
  add("float32_to_int64_round_to_zero", k_f32, k_i64, 1,
      SFO_OP1(u32, float32_to_int64_round_to_zero, u64), sse_cvttss2si64);
  add("float64_to_int32", k_f64, k_i32, 1, SFO_OP1(u64, float64_to_int32, u32), sse_cvtsd2si32);
  add("float64_to_int32_round_to_zero", k_f64, k_i32, 1,
      SFO_OP1(u64, float64_to_int32_round_to_zero, u32), sse_cvttsd2si32);
  add("float64_to_int64", k_f64, k_i64, 1, SFO_OP1(u64, float64_to_int64, u64), sse_cvtsd2si64);
  add("float64_to_int64_round_to_zero", k_f64, k_i64, 1,
      SFO_OP1(u64, float64_to_int64_round_to_zero, u64), sse_cvttsd2si64);
  add("int32_to_float32", k_i32, k_f32, 1, SFO_OP1(s32, int32_to_float32, u32), sse_cvtsi2ss32);
  add("int64_to_float32", k_i64, k_f32, 1, SFO_OP1(s64, int64_to_float32, u32), sse_cvtsi2ss64);
  // Written out because the core function takes no status: every 32-bit integer fits the 53-bit
  // significand of binary64, so nothing can round or raise a flag.
  add(
      "int32_to_float64", k_i32, k_f64, 1,
      [](value a, value, float_status_t &) {
        return value{int32_to_float64((s32)a.lo), 0};
      },
      sse_cvtsi2sd32);
  add("int64_to_float64", k_i64, k_f64, 1, SFO_OP1(s64, int64_to_float64, u64), sse_cvtsi2sd64);
  // The relation is widened to u64 and, having kind k_rel, is not masked on the host side, so a
  // negative relation keeps its sign bits on both sides.
  add("float32_compare", k_f32, k_rel, 2, SFO_OP2(u32, float32_compare, u64), sse_comiss, false);
  add("float32_compare_quiet", k_f32, k_rel, 2, SFO_OP2(u32, float32_compare_quiet, u64),
      sse_ucomiss, false);
  add("float64_compare", k_f64, k_rel, 2, SFO_OP2(u64, float64_compare, u64), sse_comisd, false);
  add("float64_compare_quiet", k_f64, k_rel, 2, SFO_OP2(u64, float64_compare_quiet, u64),
      sse_ucomisd, false);
#undef SFO_OP1
#undef SFO_OP2
  return v;
}

// Rounding modes x (plain, FZ, DAZ, both); count is per plain mode, the FZ/DAZ runs take a quarter.
struct weighted_setup {
  setup s;
  // With a count of 100000, a plain mode gets 4/4 of it, 100000 cases, and each FZ/DAZ variant
  // 1/4, 25000. All sixteen setups together cost seven times the count.
  u64 share_num;  // cases = count * share_num / 4
};

inline std::vector<weighted_setup> sse_setups() {
  std::vector<weighted_setup> v;
  for (int mode = 0; mode < 4; ++mode) {
    for (int variant = 0; variant < 4; ++variant) {
      setup s;
      s.mode = mode;
      // Bit 0 of the variant is FZ and bit 1 is DAZ, so variant 0 is the plain run and 3 has both.
      s.fz = variant & 1;
      s.daz = variant & 2;
      v.push_back({s, variant ? 1u : 4u});
    }
  }
  return v;
}

}  // namespace sfo

namespace sfo {

// Declared ahead because edge_values needs it, while its definition stands with the other
// binary128 code below.
inline std::vector<value> f128_edge_values();

// Extended edge operands: zeros, denormals and pseudo-denormals, the smallest and largest
// normals, infinities, quiet and signalling NaNs, unnormals and pseudo-NaNs, one and its
// neighbours, halves, and the integer-store limits.
inline std::vector<value> x80_edge_values() {
  // The explicit integer bit of the extended format. The low word of a value is the significand,
  // the high word sign and exponent, so {i, 0x3FFF} is 1 and {i, 0x401E} is 2^31.
  const u64 i = 0x8000000000000000ULL;
  // Some entries are rounding ties for narrower formats: 0x8000008000000000 at 0x3FFF is 1 +
  // 2^-24, halfway between two binary32 numbers, and 0x8000000000000400 is 1 + 2^-53, halfway for
  // binary64. 0xFFFFFF8000000000 at 0x400D lies just below 2^15, so it fits 16 bits when truncated
  // but not when rounded up.
  std::vector<value> v = {{0, 0},
                          {0, 0x8000},
                          {1, 0},
                          {1, 0x8000},
                          {i - 1, 0},
                          {i, 0},
                          {i, 0x8000},
                          {i | 1, 0},
                          {i, 1},
                          {~0ULL, 0x7FFE},
                          {~0ULL, 0xFFFE},
                          {i, 0x7FFF},
                          {i, 0xFFFF},
                          {0xC000000000000000ULL, 0x7FFF},
                          {0xC000000000000000ULL, 0xFFFF},
                          {i | 1, 0x7FFF},
                          {0xC000000000000001ULL, 0x7FFF},
                          {0x4000000000000000ULL, 0x3FFF},
                          {0, 0x7FFF},
                          {0x4000000000000000ULL, 0x7FFF},
                          {i, 0x3FFF},
                          {i, 0xBFFF},
                          {i | 1, 0x3FFF},
                          {~0ULL, 0x3FFE},
                          {i, 0x3FFE},
                          {0xC000000000000000ULL, 0x3FFF},
                          {0xA000000000000000ULL, 0x4000},
                          {i, 0x401E},
                          {i, 0xC01E},
                          {0xFFFFFFFF00000000ULL, 0x401D},
                          {i, 0x403E},
                          {i, 0xC03E},
                          {0xFFFFFF8000000000ULL, 0x400D},
                          {0x8000008000000000ULL, 0x3FFF},
                          {0x8000018000000000ULL, 0x3FFF},
                          {0x8000000000000400ULL, 0x3FFF},
                          {i, 0x407F},
                          {i, 0x3F6A},
                          {i, 0x4013},
                          {0xB9999999999999A0ULL, 0x4000},
                          {0xC000000000000000ULL, 0x403D}};
  return v;
}

// Edge operands: signed zeros, the smallest and largest denormals and normals, infinities, quiet
// and signalling NaNs, one and its neighbours, halves and the integer-conversion limits.
inline std::vector<value> edge_values(kind k) {
  // Collects bit patterns of formats that fit one word. The two wider formats return early because
  // they need the high word as well.
  std::vector<u64> raw;
  switch (k) {
    case k_f32:
      // 0x33800000 is 2^-24, which added to 1 gives an exact tie. 0x4F000000 is 2^31, the first
      // value too large for a signed 32-bit integer, and 0x4EFFFFFF is its neighbour below.
      raw = {0,          0x80000000, 1,          0x80000001, 0x007FFFFF, 0x00800000, 0x00800001,
             0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7FC00001,
             0x7F800001, 0xFF800001, 0x7FBFFFFF, 0x3F800000, 0xBF800000, 0x3F800001, 0x3F7FFFFF,
             0x3F000000, 0xBF000000, 0x3FC00000, 0x40200000, 0x4F000000, 0xCF000000, 0x4EFFFFFF,
             0x5F000000, 0xDF000000, 0x33800000, 0x4B000001, 0x4B7FFFFF, 0x00400000};
      break;
    case k_f64:
      // 0xC1E00000001FFFFF is a hair above -(2^31 + 1): truncation gives -2^31, which fits 32
      // bits, while rounding to nearest overflows. 0x36A0000000000000 is 2^-149, the smallest
      // binary32 denormal, and 0x3690000000000000 is half of it, a tie when narrowed.
      raw = {0,
             0x8000000000000000ULL,
             1,
             0x8000000000000001ULL,
             0x000FFFFFFFFFFFFFULL,
             0x0010000000000000ULL,
             0x7FEFFFFFFFFFFFFFULL,
             0xFFEFFFFFFFFFFFFFULL,
             0x7FF0000000000000ULL,
             0xFFF0000000000000ULL,
             0x7FF8000000000000ULL,
             0xFFF8000000000000ULL,
             0x7FF0000000000001ULL,
             0xFFF0000020000000ULL,
             0x3FF0000000000000ULL,
             0xBFF0000000000000ULL,
             0x3FF0000000000001ULL,
             0x3FEFFFFFFFFFFFFFULL,
             0x3FE0000000000000ULL,
             0x3FF8000000000000ULL,
             0x4004000000000000ULL,
             0x41E0000000000000ULL,
             0xC1E0000000000000ULL,
             0xC1E00000001FFFFFULL,
             0x41DFFFFFFFC00000ULL,
             0x43E0000000000000ULL,
             0xC3E0000000000000ULL,
             0x3CA0000000000000ULL,
             0x4330000000000001ULL,
             0x47EFFFFFE0000000ULL,
             0x47F0000000000000ULL,
             0x36A0000000000000ULL,
             0x3690000000000000ULL,
             0x0008000000000000ULL};
      break;
    case k_x80: return x80_edge_values();
    case k_f128: return f128_edge_values();
    case k_i16:
    case k_i32:
      // Negative entries are sign-extended to 64 bits; the 32-bit core calls cast back to the low
      // half. 0x1000001 is 2^24 + 1, which binary32 cannot hold, and 0x7FFFFFC0 is 2^31 - 64,
      // halfway between its binary32 neighbours.
      raw = {0,
             1,
             (u64)-1,
             0x7FFFFFFF,
             (u64)(s64)(s32)0x80000000,
             0x1000001,
             (u64)-0x1000001,
             0x7FFF,
             (u64)-0x8000,
             0xFFFFFF,
             0x7FFFFFC0};
      break;
    case k_i64:
      // 0x20000000000001 is 2^53 + 1, the first integer binary64 cannot hold. 0x7FFFFFFFFFFFFE00
      // is 2^63 - 512, halfway between 2^63 - 1024 and 2^63.
      raw = {0,
             1,
             (u64)-1,
             0x7FFFFFFFFFFFFFFFULL,
             0x8000000000000000ULL,
             0x20000000000001ULL,
             (u64)-0x20000000000001LL,
             0x1000001,
             0xFFFFFFFFFF,
             0x7FFFFFFFFFFFFE00ULL,
             0x7FFFFFFFFFFFFC00ULL};
      break;
    // A kind without operands of its own, such as a comparison result, yields an empty list, and
    // run_edges then checks nothing.
    default: break;
  }
  std::vector<value> v;
  for (u64 x : raw) v.push_back({x, 0});
  return v;
}

// Every edge operand (with every edge second operand) under setup s.
inline void run_edges(const float_op &op, const setup &s, run_report &rep) {
  std::vector<value> ea = edge_values(op.in_a);
  // A unary operation gets a single default second operand, so the inner loop runs once per value.
  // A binary one takes the full square: 34 binary32 patterns make 1156 cases.
  std::vector<value> eb = op.arity == 2 ? edge_values(op.in_b) : std::vector<value>{value{}};
  for (value a : ea) {
    for (value b : eb) check_case(op, s, a, b, rep);
  }
}

}  // namespace sfo

namespace sfo {

// Status word bits compared: the six exceptions and C1 (rounded up); stack fault is not a flag.
constexpr int x87_result_flags = float_all_exceptions_mask | float_flag_rounded_up;

// The x87-checked operations of the extended core.
inline std::vector<float_op> x87_ops() {
  std::vector<float_op> v;
  // The default mask leaves C1 out. Entries with an extended result get it added in the loop at
  // the end, whatever was passed; the stores ask for it themselves.
  auto add = [&](const char *name, kind ia, kind ib, kind out, int arity,
                 std::function<value(value, value, float_status_t &)> ours,
                 std::function<host_result(value, value, const setup &)> host,
                 int flag_mask = float_all_exceptions_mask) {
    float_op o;
    o.name = name;
    o.in_a = ia;
    o.in_b = ib;
    o.out = out;
    o.arity = arity;
    o.ours = ours;
    o.host = host;
    o.flag_mask = flag_mask;
    v.push_back(o);
  };
  typedef x87_out (*x87_2)(floatx80, floatx80, u16);
  // Wraps an x87 routine that takes up to two stack operands. The flag second picks ST(1) instead
  // of ST(0) as the result, which FXTRACT needs because it leaves two values.
  auto arith = [](x87_2 fn, bool second) {
    return [fn, second](value a, value b, const setup &s) {
      // Precision and rounding reach the processor through the control word, so the routine itself
      // needs no knowledge of the setup.
      x87_out r = fn(to_x80(a), to_x80(b), x87_cw(s.precision, s.mode));
      return host_result{of_x80(second ? r.st1 : r.st0), r.sw & x87_result_flags};
    };
  };
#define SFO_X2(fn) \
  [](value a, value b, float_status_t &s) { return of_x80(fn(to_x80(a), to_x80(b), s)); }
#define SFO_X1(fn) [](value a, value, float_status_t &s) { return of_x80(fn(to_x80(a), s)); }
  add("floatx80_add", k_x80, k_x80, k_x80, 2, SFO_X2(floatx80_add), arith(x87_fadd, false));
  add("floatx80_sub", k_x80, k_x80, k_x80, 2, SFO_X2(floatx80_sub), arith(x87_fsub, false));
  add(
      "floatx80_mul", k_x80, k_x80, k_x80, 2,
      [](value a, value b, float_status_t &s) {
        return of_x80(floatx80_mul(to_x80(a), to_x80(b), s));
      },
      arith(x87_fmul, false));
  add("floatx80_div", k_x80, k_x80, k_x80, 2, SFO_X2(floatx80_div), arith(x87_fdiv, false));
  add("floatx80_sqrt", k_x80, k_x80, k_x80, 1, SFO_X1(floatx80_sqrt), arith(x87_fsqrt, false));
  add("floatx80_round_to_int", k_x80, k_x80, k_x80, 1, SFO_X1(floatx80_round_to_int),
      arith(x87_frndint, false));
  add("floatx80_scale", k_x80, k_x80, k_x80, 2, SFO_X2(floatx80_scale), arith(x87_fscale, false));
  add(
      "floatx80_extract_significand", k_x80, k_x80, k_x80, 1,
      [](value a, value, float_status_t &s) {
        floatx80 x = to_x80(a);
        // The call replaces x with the significand and returns the exponent, so this entry drops
        // the return value and the next one drops x. Together they check both halves of FXTRACT.
        floatx80_extract(x, s);
        return of_x80(x);
      },
      arith(x87_fxtract, false));
  add(
      "floatx80_extract_exponent", k_x80, k_x80, k_x80, 1,
      [](value a, value, float_status_t &s) {
        floatx80 x = to_x80(a);
        return of_x80(floatx80_extract(x, s));
      },
      arith(x87_fxtract, true));
  typedef int (*x87_cmp)(floatx80, floatx80, u16, u16 &);
  auto compare = [](x87_cmp fn) {
    return [fn](value a, value b, const setup &s) {
      u16 sw;
      int rel = fn(to_x80(a), to_x80(b), x87_cw(s.precision, s.mode), sw);
      // The relation goes through s64 so that -1 becomes 64 ones, exactly as the core side widens
      // it. C1 is masked out because a comparison rounds nothing.
      return host_result{{(u64)(s64)rel, 0}, sw & float_all_exceptions_mask};
    };
  };
  add(
      "floatx80_compare", k_x80, k_x80, k_rel, 2,
      [](value a, value b, float_status_t &s) {
        return value{(u64)(s64)floatx80_compare(to_x80(a), to_x80(b), s), 0};
      },
      compare(x87_fcomi));
  add(
      "floatx80_compare_quiet", k_x80, k_x80, k_rel, 2,
      [](value a, value b, float_status_t &s) {
        return value{(u64)(s64)floatx80_compare_quiet(to_x80(a), to_x80(b), s), 0};
      },
      compare(x87_fucomi));
  typedef floatx80 (*x87_ld)(u64, u16, u16 &);
  // Wraps the loads. The operand is passed as raw bits and the result arrives in extended format.
  auto load = [](x87_ld fn) {
    return [fn](value a, value, const setup &s) {
      u16 sw;
      floatx80 r = fn(a.lo, x87_cw(s.precision, s.mode), sw);
      return host_result{of_x80(r), sw & x87_result_flags};
    };
  };
  add(
      "int32_to_floatx80", k_i32, k_i32, k_x80, 1,
      [](value a, value, float_status_t &) { return of_x80(int32_to_floatx80((s32)a.lo)); },
      load(x87_fild32));
  // Takes no status, as in the 32-bit case: a 64-bit integer fits the 64-bit significand, so the
  // conversion is exact in every mode.
  add(
      "int64_to_floatx80", k_i64, k_i64, k_x80, 1,
      [](value a, value, float_status_t &) { return of_x80(int64_to_floatx80((s64)a.lo)); },
      load(x87_fild64));
  add(
      "float32_to_floatx80", k_f32, k_f32, k_x80, 1,
      [](value a, value, float_status_t &s) { return of_x80(float32_to_floatx80((u32)a.lo, s)); },
      load(x87_fld32));
  add(
      "float64_to_floatx80", k_f64, k_f64, k_x80, 1,
      [](value a, value, float_status_t &s) { return of_x80(float64_to_floatx80(a.lo, s)); },
      load(x87_fld64));
  typedef u64 (*x87_st)(floatx80, u16, u16 &);
  // Wraps the stores that leave the extended format. Their result is an integer or a narrower
  // float, so C1 has to be requested through the mask argument.
  auto store = [](x87_st fn) {
    return [fn](value a, value, const setup &s) {
      u16 sw;
      u64 r = fn(to_x80(a), x87_cw(s.precision, s.mode), sw);
      return host_result{{r, 0}, sw & x87_result_flags};
    };
  };
// T is the unsigned type of the stored width, which zero-extends the result: a 16-bit -1 is
// compared as 0xFFFF.
#define SFO_XS(fn, T) \
  [](value a, value, float_status_t &s) { return value{(u64)(T)fn(to_x80(a), s), 0}; }
  add("floatx80_to_int16", k_x80, k_x80, k_i16, 1, SFO_XS(floatx80_to_int16, u16),
      store(x87_fist16), x87_result_flags);
  add("floatx80_to_int32", k_x80, k_x80, k_i32, 1, SFO_XS(floatx80_to_int32, u32),
      store(x87_fist32), x87_result_flags);
  add("floatx80_to_int64", k_x80, k_x80, k_i64, 1, SFO_XS(floatx80_to_int64, u64),
      store(x87_fist64), x87_result_flags);
  // FISTTP is SSE3.
  if (__builtin_cpu_supports("sse3")) {
    add("floatx80_to_int16_round_to_zero", k_x80, k_x80, k_i16, 1,
        SFO_XS(floatx80_to_int16_round_to_zero, u16), store(x87_fisttp16), x87_result_flags);
    add("floatx80_to_int32_round_to_zero", k_x80, k_x80, k_i32, 1,
        SFO_XS(floatx80_to_int32_round_to_zero, u32), store(x87_fisttp32), x87_result_flags);
    add("floatx80_to_int64_round_to_zero", k_x80, k_x80, k_i64, 1,
        SFO_XS(floatx80_to_int64_round_to_zero, u64), store(x87_fisttp64), x87_result_flags);
  }
  add("floatx80_to_float32", k_x80, k_x80, k_f32, 1, SFO_XS(floatx80_to_float32, u32),
      store(x87_fst32), x87_result_flags);
  add("floatx80_to_float64", k_x80, k_x80, k_f64, 1, SFO_XS(floatx80_to_float64, u64),
      store(x87_fst64), x87_result_flags);
#undef SFO_X1
#undef SFO_X2
#undef SFO_XS
  // An extended result also has its rounding direction compared, so C1 joins the mask here for all
  // such entries at once.
  for (float_op &o : v) {
    if (o.out == k_x80) o.flag_mask = x87_result_flags;
  }
  return v;
}

// Every precision control with every rounding mode.
inline std::vector<setup> x87_setups() {
  std::vector<setup> v;
  // Three precisions times four rounding modes make twelve setups.
  for (int precision : {32, 64, 80}) {
    for (int mode = 0; mode < 4; ++mode) {
      setup s;
      s.mode = mode;
      s.precision = precision;
      v.push_back(s);
    }
  }
  return v;
}

}  // namespace sfo

namespace sfo {

// Runs fn under the C library's rounding mode for s.mode and returns its flags.
template <typename F>
inline int with_fenv(const setup &s, F fn) {
  // Indexed by s.mode in the order of the hardware's rounding control field: nearest, down, up,
  // toward zero. The order must match the one the x87 and SSE setups use.
  static const int modes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  fesetround(modes[s.mode]);
  // Flags left over from earlier work would be read as the operation's own, so they are cleared
  // right before it runs.
  feclearexcept(FE_ALL_EXCEPT);
  fn();
  // Must be read before the cleanup below, which wipes them. Nearest rounding is restored so that
  // later host arithmetic in the process is not affected.
  int flags = fenv_flags();
  fesetround(FE_TONEAREST);
  feclearexcept(FE_ALL_EXCEPT);
  return flags;
}

// Flags libgcc's binary128 arithmetic reports (it has no denormal-operand flag).
constexpr int ieee_flags = float_flag_invalid | float_flag_divbyzero | float_flag_overflow |
                           float_flag_underflow | float_flag_inexact;

// The __float128-checked operations: binary128 arithmetic and the conversions with extended.
inline std::vector<float_op> f128_ops() {
  std::vector<float_op> v;
  auto add = [&](const char *name, kind ia, kind out, int arity,
                 std::function<value(value, value, float_status_t &)> ours,
                 std::function<host_result(value, value, const setup &)> host) {
    float_op o;
    o.name = name;
    o.in_a = o.in_b = ia;
    o.out = out;
    o.arity = arity;
    o.ours = ours;
    o.host = host;
    o.flag_mask = ieee_flags;
    v.push_back(o);
  };
// The expression must use the names x and y. The empty asm statements make the compiler treat the
// operands as changed and the result as used, so the operation is neither folded at compile time
// nor moved out of the span in which with_fenv has the rounding mode set.
#define SFO_Q2(fn, expr)                                                                          \
  add(                                                                                            \
      #fn, k_f128, k_f128, 2,                                                                     \
      [](value a, value b, float_status_t &s) { return of_f128(fn(to_f128(a), to_f128(b), s)); }, \
      [](value a, value b, const setup &s) {                                                      \
        __float128 x = as_q(a), y = as_q(b), r;                                                   \
        int f = with_fenv(s, [&] {                                                                \
          asm volatile("" : "+m"(x), "+m"(y));                                                    \
          r = expr;                                                                               \
          asm volatile("" : "+m"(r));                                                             \
        });                                                                                       \
        return host_result{of_q(r), f};                                                           \
      })
  SFO_Q2(float128_add, x + y);
  SFO_Q2(float128_sub, x - y);
  SFO_Q2(float128_mul, x * y);
  SFO_Q2(float128_div, x / y);
#undef SFO_Q2
  // Two NaNs of equal magnitude: libgcc keeps the first, the core (like the x87, checked in the
  // extended tests) the one with the clear sign bit; the unit tests check the core's rule.
  for (float_op &o : v) {
    // The mask drops bit 63, the sign, and bit 47, the quiet bit, so a signalling and a quiet NaN
    // with the same payload count as equal. For 0x7FFF800000000000 and 0xFFFF800000000000 the
    // difference is bit 63 alone, and the case is skipped. The loop runs before the conversions
    // are added, so it touches only the four arithmetic entries.
    o.skip = [](value a, value b, const setup &) {
      float128 x = to_f128(a), y = to_f128(b);
      return float128_is_nan(x) && float128_is_nan(y) && x.lo == y.lo &&
             ((x.hi ^ y.hi) & 0x7FFF7FFFFFFFFFFFULL) == 0;
    };
  }
  add(
      "int64_to_float128", k_i64, k_f128, 1,
      [](value a, value, float_status_t &) { return of_f128(int64_to_float128((s64)a.lo)); },
      [](value a, value, const setup &s) {
        s64 x = (s64)a.lo;
        __float128 r;
        int f = with_fenv(s, [&] {
          // Keeps the conversion from being done at compile time, as in the arithmetic macro
          // above.
          asm volatile("" : "+m"(x));
          r = (__float128)x;
          asm volatile("" : "+m"(r));
        });
        return host_result{of_q(r), f};
      });
  add(
      "floatx80_to_float128", k_x80, k_f128, 1,
      [](value a, value, float_status_t &s) { return of_f128(floatx80_to_float128(to_x80(a), s)); },
      [](value a, value, const setup &s) {
        x87_mem m = {a.lo, (u16)a.hi, {0, 0, 0}};
        long double x;
        // An extended number occupies 10 of the 16 bytes of a long double; the rest is padding and
        // carries no value.
        memcpy(&x, &m, 10);
        __float128 r;
        int f = with_fenv(s, [&] {
          asm volatile("" : "+m"(x));
          r = (__float128)x;
          asm volatile("" : "+m"(r));
        });
        return host_result{of_q(r), f};
      });
  add(
      "float128_to_floatx80", k_f128, k_x80, 1,
      [](value a, value, float_status_t &s) { return of_x80(float128_to_floatx80(to_f128(a), s)); },
      [](value a, value, const setup &s) {
        __float128 x = as_q(a);
        long double r;
        int f = with_fenv(s, [&] {
          asm volatile("" : "+m"(x));
          r = (long double)x;
          asm volatile("" : "+m"(r));
        });
        x87_mem m;
        // Fills just the significand and the exponent of m, and these are the fields read in the
        // next line.
        memcpy(&m, &r, 10);
        return host_result{{m.fraction, m.exp}, f};
      });
  v.back().sse_like = true;  // rounded-up derived from the round-to-zero result
  return v;
}

// binary128 edge operands: zeros, denormals, the smallest and largest normals, infinities,
// quiet and signalling NaNs, one and its neighbours, values at the extended format's limits.
inline std::vector<value> f128_edge_values() {
  // The low word is the low half of the fraction. With 0x3FFF000000000000 above it,
  // 0x0001000000000000 makes 1 + 2^-64, a tie when narrowed to extended, and 0x0000800000000000
  // makes 1 + 2^-65, which lies below the tie. 0x3F8E000000000000 is 2^-113, half a unit in the
  // last place of 1.
  return {{0, 0},
          {0, 0x8000000000000000ULL},
          {1, 0},
          {~0ULL, 0x0000FFFFFFFFFFFFULL},
          {0, 0x0001000000000000ULL},
          {~0ULL, 0x7FFEFFFFFFFFFFFFULL},
          {~0ULL, 0xFFFEFFFFFFFFFFFFULL},
          {0, 0x7FFF000000000000ULL},
          {0, 0xFFFF000000000000ULL},
          {0, 0x7FFF800000000000ULL},
          {0, 0xFFFF800000000000ULL},
          {1, 0x7FFF000000000000ULL},
          {0, 0x3FFF000000000000ULL},
          {0, 0xBFFF000000000000ULL},
          {1, 0x3FFF000000000000ULL},
          {~0ULL, 0x3FFEFFFFFFFFFFFFULL},
          {0x0000800000000000ULL, 0x3FFF000000000000ULL},
          {0x0001000000000000ULL, 0x3FFF000000000000ULL},
          {0, 0x0001000000000001ULL},
          {0, 0x3F8E000000000000ULL},
          {~0ULL, 0x43FEFFFFFFFFFFFFULL}};
}

// A list with one default setup, in the same form as the other setup lists, for operations that
// need no variation.
inline std::vector<setup> nearest_only() {
  return {setup{}};
}

}  // namespace sfo

namespace sfo {

// Extended operations whose result can over- or underflow, against the x87 with those exceptions
// unmasked: the re-biased result (exponent moved by 0x6000) and its flags.
inline std::vector<float_op> x87_unmasked_ops() {
  std::vector<float_op> v;
  typedef x87_out (*x87_2)(floatx80, floatx80, u16);
  // The plain function pointer type also picks the matching signature where the name is passed as
  // an argument below.
  typedef floatx80 (*core_2)(floatx80, floatx80, float_status_t &);
  auto add = [&](const char *name, core_2 ours, x87_2 host) {
    float_op o;
    o.name = name;
    o.in_a = o.in_b = o.out = k_x80;
    o.arity = 2;
    o.ours = [ours](value a, value b, float_status_t &s) {
      return of_x80(ours(to_x80(a), to_x80(b), s));
    };
    o.host = [host](value a, value b, const setup &s) {
      // A cleared bit in the control word unmasks its exception, so the setup's flags are removed
      // rather than added: taking underflow, bit 4, out of 0x037F leaves 0x036F.
      x87_out r = host(to_x80(a), to_x80(b), (u16)(x87_cw(s.precision, s.mode) & ~s.unmasked));
      return host_result{of_x80(r.st0), r.sw & x87_result_flags};
    };
    o.flag_mask = x87_result_flags;
    v.push_back(o);
  };
  add("floatx80_add", floatx80_add, x87_fadd_unmasked);
  add("floatx80_sub", floatx80_sub, x87_fsub_unmasked);
  add("floatx80_mul", floatx80_mul, x87_fmul_unmasked);
  add("floatx80_div", floatx80_div, x87_fdiv_unmasked);
  // Has to stay the last entry, because the filter below is attached to whatever stands at the
  // back of the list.
  add("floatx80_scale", floatx80_scale, x87_fscale_unmasked);
  // Where the exponent is still out of range after the re-biasing (a scale of 2^16 or more forces
  // 0x7FFF or -0x3FFF; smaller scales can leave it beyond 0x6000 either way) this host delivers
  // other values than the re-rounding; the unit tests check the core's rule there.
  //
  // Some hosts (Intel's Ice Lake) also return a denormal scaled by exactly zero as it is, with
  // only the denormal flag, where others (and the core) deliver it re-biased with underflow.
  static const bool host_keeps_denormal_scaled_by_zero = [] {
    // Probed once per process by scaling the smallest denormal by zero with underflow unmasked. An
    // exponent of 0 means that the host returned the operand as it was; re-biasing would have made
    // it large.
    const floatx80 tiny = {1, 0}, zero = {0, 0};
    return x87_fscale_unmasked(tiny, zero, (u16)(0x037F & ~float_flag_underflow)).st0.exp == 0;
  }();
  v.back().skip = [](value a, value b, const setup &s) {
    s32 bExp = b.hi & 0x7FFF, aExp = a.hi & 0x7FFF;
    if (host_keeps_denormal_scaled_by_zero && bExp == 0 && b.lo == 0 && aExp == 0 && a.lo != 0 &&
        (s.unmasked & float_flag_underflow))
      return true;
    // These cases are compared: infinities and NaNs, a scale below 1 in magnitude, which truncates
    // to zero, and a first operand with a zero significand. None of them moves an exponent out of
    // range.
    if (bExp == 0x7FFF || aExp == 0x7FFF || bExp < 0x3FFF || a.lo == 0) return false;
    // Exponent 0x400F stands for 2^16, so from there on the scale is in the forced range and the
    // shift below is not reached.
    if (bExp > 0x400E) return true;
    // A denormal has no exponent of its own, so the one it would have once normalised is used: a
    // significand of 1 has 63 leading zeros, giving -62.
    if (aExp == 0) aExp = 1 - countLeadingZeros64(a.lo);
    // Extracts the integer part of the scale's magnitude. For 3 the exponent is 0x4000 and the
    // significand 0xC000000000000000; shifting right by 62 gives 3. The checks above keep the
    // shift between 48 and 63.
    s32 scale = (s32)(b.lo >> (0x403E - bExp));
    s32 e = aExp + ((b.hi & 0x8000) ? -scale : scale);
    // Skips when the exponent stays outside 1 to 0x7FFE even after re-biasing. One scaled by
    // -65535 gives 16383 - 65535 = -49152, and adding 0x6000 still leaves -24576; one scaled by 3
    // gives 0x4002 and is compared.
    return e + 0x6000 < 1 || e - 0x6000 > 0x7FFE;
  };
  return v;
}

// Every precision and rounding mode with underflow, overflow or both unmasked.
inline std::vector<setup> x87_unmasked_setups() {
  std::vector<setup> v;
  for (int unmasked : {(int)float_flag_underflow, (int)float_flag_overflow,
                       (int)(float_flag_underflow | float_flag_overflow)}) {
    // Copies each of the twelve masked setups and sets the unmasked flags on the copy: three
    // choices make 36 setups.
    for (setup s : x87_setups()) {
      s.unmasked = unmasked;
      v.push_back(s);
    }
  }
  return v;
}

}  // namespace sfo
