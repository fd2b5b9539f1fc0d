/*
 * Builds the table of core operations to check against SSE instructions, the control settings to
 * run them under, and a fixed list of awkward operands per operand kind. sse_ops puts each core
 * function and its host function behind a common interface, so that a caller can run both on the
 * same operands. run_edges takes one such entry and one setup, crosses the operand lists and hands
 * the cases to check_case together with the caller's report. The tables are built anew on each
 * call and returned by value.
 */
#pragma once
// The operations of the software float core paired with their host counterparts, and the setups
// (rounding modes, precisions, FZ/DAZ) each family runs under. Used by the differential tests and
// the benchmark.

#include "tests/fpu/softfloat_oracle.h"

namespace sfo {

typedef u64 (*sse_fn)(u64, u64, u32, int &);

// Turns a raw host function into the form op_spec stores. Only the low 64 bits of the operands are
// passed on. fn has to write flags, as the variable starts without a value.
inline std::function<host_result(value, value, const setup &)> on_sse(sse_fn fn, kind out) {
  return [fn, out](value a, value b, const setup &s) {
    int flags;
    u64 r = fn(a.lo, b.lo, mxcsr_for(s.mode, s.fz, s.daz), flags);
    // Matches the zero-extended 32-bit results of the core wrappers: a host int32 of -1 arriving
    // as 0xFFFFFFFFFFFFFFFF becomes 0xFFFFFFFF.
    if (out == k_f32 || out == k_i32) r &= 0xFFFFFFFF;
    return host_result{{r, 0}, flags};
  };
}

// The SSE-checked operations of the binary32 / binary64 core.
inline std::vector<op_spec> sse_ops() {
  std::vector<op_spec> v;
  auto add = [&](const char *name, kind ia, kind out, int arity,
                 std::function<value(value, value, float_status_t &)> ours, sse_fn host,
                 bool rounded_up = true) {
    op_spec o;
    o.name = name;
    o.in_a = o.in_b = ia;
    o.out = out;
    o.arity = arity;
    o.ours = ours;
    o.host = on_sse(host, out);
    o.flag_mask = float_all_exceptions_mask;
    o.sse_like = true;
    o.sets_rounded_up = rounded_up;
    v.push_back(o);
  };
// Core call wrappers: input type, function, unsigned type of the result's width.
#define SFO_OP1(TIN, fn, TOUT) \
  [](value a, value, float_status_t &s) { return value{(u64)(TOUT)fn((TIN)a.lo, s), 0}; }
// The cast to TOUT has to come before the one to u64: an s32 result of -1 gives 0xFFFFFFFF, while
// a direct cast to u64 would sign-extend it.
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
  add("float32_round_to_int", k_f32, k_f32, 1, SFO_OP1(u32, float32_round_to_int, u32), sse_roundss,
      false);
  add("float64_round_to_int", k_f64, k_f64, 1, SFO_OP1(u64, float64_round_to_int, u64), sse_roundsd,
      false);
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
  // Written out because this core function takes no status: a binary64 significand has 53 bits, so
  // an s32 converts exactly, with no rounding and no flag.
  add(
      "int32_to_float64", k_i32, k_f64, 1,
      [](value a, value, float_status_t &) {
        return value{int32_to_float64((s32)a.lo), 0};
      },
      sse_cvtsi2sd32);
  add("int64_to_float64", k_i64, k_f64, 1, SFO_OP1(s64, int64_to_float64, u64), sse_cvtsi2sd64);
  // COMISS raises invalid for quiet NaNs too, UCOMISS only for signalling ones, so each core
  // compare needs its matching instruction.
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
  // With count 1000 a plain setup (4) gets 1000 cases and each other one (1) gets 250, so 1750 per
  // rounding mode.
  u64 share_num;  // cases = count * share_num / 4
};

inline std::vector<weighted_setup> sse_setups() {
  std::vector<weighted_setup> v;
  for (int mode = 0; mode < 4; ++mode) {
    for (int variant = 0; variant < 4; ++variant) {
      setup s;
      s.mode = mode;
      // Bit 0 of variant is FZ and bit 1 is DAZ: 0 is plain, 3 is both.
      s.fz = variant & 1;
      s.daz = variant & 2;
      v.push_back({s, variant ? 1u : 4u});
    }
  }
  return v;
}

}  // namespace sfo

namespace sfo {

// Edge operands: signed zeros, the smallest and largest denormals and normals, infinities, quiet
// and signalling NaNs, one and its neighbours, halves and the integer-conversion limits.
inline std::vector<value> edge_values(kind k) {
  std::vector<u64> raw;
  switch (k) {
    case k_f32:
      // Some values matter as pairs: 0x3F800000 + 0x33800000 is 1 + 2^-24, exactly halfway between
      // 1 and 0x3F800001, so the rounding mode decides the sum.
      raw = {0,          0x80000000, 1,          0x80000001, 0x007FFFFF, 0x00800000, 0x00800001,
             0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7FC00001,
             0x7F800001, 0xFF800001, 0x7FBFFFFF, 0x3F800000, 0xBF800000, 0x3F800001, 0x3F7FFFFF,
             0x3F000000, 0xBF000000, 0x3FC00000, 0x40200000, 0x4F000000, 0xCF000000, 0x4EFFFFFF,
             0x5F000000, 0xDF000000, 0x33800000, 0x4B000001, 0x4B7FFFFF, 0x00400000};
      break;
    case k_f64:
      // 0xC1E00000001FFFFF lies just above -2147483649: truncation gives -2^31, which fits an
      // int32, while rounding to nearest leaves the range. 0x3690000000000000 is 2^-150, half the
      // smallest binary32 denormal, a tie when narrowed.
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
    case k_i16:
    case k_i32:
      // Negative entries are sign-extended to 64 bits; the s32 wrappers read the low half back.
      // 0x1000001 is 2^24 + 1, halfway between two binary32 values.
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
      // 0x20000000000001 is 2^53 + 1, a tie in binary64. 0x7FFFFFFFFFFFFE00 is halfway between
      // 2^63 - 1024 and 2^63.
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
    // A kind without a list gives no operands, so run_edges checks nothing for it.
    default: break;
  }
  std::vector<value> v;
  for (u64 x : raw) v.push_back({x, 0});
  return v;
}

// Every edge operand (with every edge second operand) under setup s.
inline void run_edges(const op_spec &op, const setup &s, run_report &rep) {
  std::vector<value> ea = edge_values(op.in_a);
  // A unary operation gets one zero value as b, so the inner loop runs once per a; an empty list
  // would skip the operation. Two binary32 operands give 34 * 34 = 1156 cases.
  std::vector<value> eb = op.arity == 2 ? edge_values(op.in_b) : std::vector<value>{value{}};
  for (value a : ea) {
    for (value b : eb) check_case(op, s, a, b, rep);
  }
}

}  // namespace sfo
