// The SSE floating-point handlers' host path against their software path: every instruction the
// host unit takes runs twice in the emulated processor, once with the host path and once on the
// software float core alone, over operands built from hard values (NaN payloads of both kinds
// and signs, denormals, the ends of the normal range, halfway and overflowing values, integer
// limits) lane by lane, under every rounding mode, DAZ and FZ on and off, and every exception
// masked, one unmasked (so an unmasked exception may occur in one lane of a packed operation
// only) and all unmasked. Result registers, MXCSR, EFLAGS and the fault vector must agree bit for
// bit. The host's own MXCSR must come back unchanged from a guest instruction.

#include <gtest/gtest.h>

#include "cpu/simd/sse_fp_host.h"
#include "tests/cpu/simd_harness.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace simdtest;

namespace {

enum Kind : unsigned { F32, F64, I32, I64 };

struct Op {
  std::string name;
  std::vector<u8> bytes;  // prefix, opcode from 0F; ModRM C1 (xmm0 or eax/rax, xmm1 or ecx/rcx)
  Kind dst, src;          // lane kinds of xmm0 and xmm1 (or of rcx for integer sources)
  bool imm = false;       // a compare predicate follows
};

struct Rng {
  u64 s = 0x5EEDF00Dull;
  u64 next() {
    s += 0x9E3779B97F4A7C15ull;
    u64 z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

u32 f32(Rng &g) {
  static const u32 hard[] = {
      0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x007FFFFF, 0x807FFFFF, 0x00400000,
      0x00800000, 0x80800000, 0x00800001, 0x3F800000, 0xBF800000, 0x3F800001, 0x7F7FFFFF,
      0xFF7FFFFF, 0x7F000000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7FC12345,
      0xFFD54321, 0x7F800001, 0xFFA00000, 0x7FBFFFFF, 0xFF812345, 0x40200000, 0x3FC00000,
      0xBF000000, 0x4F000000, 0xCF000000, 0x4EFFFFFF, 0xCF000001, 0x5F000000, 0xDF000000,
      0x5EFFFFFF, 0x4B000001, 0x3EAAAAAB, 0x1F800000, 0x20000000, 0x5F800000, 0x00FFFFFF};
  switch (g.next() % 8) {
    case 0:
    case 1:
    case 2:
    case 3: return hard[g.next() % (sizeof hard / 4)];
    case 4: return (u32)g.next() & 0x807FFFFF;  // denormal or zero
    case 5: {                                   // near the ends of the exponent range
      u32 e = g.next() % 2 ? g.next() % 26 : 228 + g.next() % 28;
      return ((u32)g.next() & 0x807FFFFF) | e << 23;
    }
    default: return ((u32)g.next() & 0x807FFFFF) | (u32)(100 + g.next() % 60) << 23;
  }
}

u64 f64(Rng &g) {
  static const u64 hard[] = {
      0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x800FFFFFFFFFFFFF,
      0x0008000000000000, 0x0010000000000000, 0x8010000000000000, 0x0010000000000001,
      0x3FF0000000000000, 0xBFF0000000000000, 0x3FF0000000000001, 0x7FEFFFFFFFFFFFFF,
      0xFFEFFFFFFFFFFFFF, 0x7FE0000000000000, 0x7FF0000000000000, 0xFFF0000000000000,
      0x7FF8000000000000, 0xFFF8000000000000, 0x7FF8000000012345, 0xFFFC000000054321,
      0x7FF0000000000001, 0xFFF4000000000000, 0x7FF7FFFFFFFFFFFF, 0x4004000000000000,
      0x3FF8000000000000, 0xBFE0000000000000, 0x41DFFFFFFFC00000, 0x41DFFFFFFFE00000,
      0xC1E0000000000000, 0xC1E0000000200000, 0x41E0000000000000, 0x43E0000000000000,
      0xC3E0000000000000, 0x43DFFFFFFFFFFFFF, 0x47EFFFFFE0000000, 0x47EFFFFFF0000000,
      0x36A0000000000000, 0x3810000000000000, 0x380FFFFFF0000000, 0x3FD5555555555555,
      0x1FF0000000000000, 0x2000000000000000, 0x001FFFFFFFFFFFFF};
  switch (g.next() % 8) {
    case 0:
    case 1:
    case 2:
    case 3: return hard[g.next() % (sizeof hard / 8)];
    case 4: return g.next() & 0x800FFFFFFFFFFFFFull;
    case 5: {
      u64 e = g.next() % 2 ? g.next() % 56 : 1990 + g.next() % 58;
      if (g.next() % 3 == 0) e = 870 + g.next() % 40;  // around the float32 limits
      return (g.next() & 0x800FFFFFFFFFFFFFull) | e << 52;
    }
    default: return (g.next() & 0x800FFFFFFFFFFFFFull) | (960 + g.next() % 120) << 52;
  }
}

u64 integer(Rng &g, bool wide) {
  static const u64 hard[] = {0,
                             1,
                             ~0ull,
                             0x7FFFFFFF,
                             0x80000000,
                             0x01000001,
                             0xFEFFFFFF,
                             0xFFFFFFC0,
                             0x7FFFFFFFFFFFFFFF,
                             0x8000000000000000,
                             0x0020000000000001,
                             0xFFDFFFFFFFFFFFFF,
                             0x7FFFFFFFFFFFFE00};
  u64 v = g.next() % 2 ? hard[g.next() % (sizeof hard / 8)] : g.next() >> (g.next() % 64);
  return wide ? v : (u32)v;
}

qx_xmm_reg_t lanes(Rng &g, Kind k) {
  qx_xmm_reg_t x;
  for (unsigned n = 0; n < 4; n++) x.xmm_u32[n] = k == F32 ? f32(g) : (u32)integer(g, false);
  if (k == F64 || k == I64)
    for (unsigned n = 0; n < 2; n++) x.xmm_u64[n] = k == F64 ? f64(g) : integer(g, true);
  return x;
}

// MXCSR: rounding control, DAZ and FZ, masks (0 all masked, 1..6 that one flag unmasked, 7 all
// unmasked), with some sticky flags already set (PE in half the cases: with PE set and masked
// the common case runs under the host's own MXCSR).
u32 mxcsr_for(unsigned rc, unsigned dazfz, unsigned unmask, u64 noise) {
  u32 masks = unmask == 7 ? 0 : 0x1F80 & ~(unmask ? 0x80u << (unmask - 1) : 0);
  u32 flags = (noise % 3 == 0 ? (u32)(noise >> 8) & 0x3F : 0) | (noise & 0x10000 ? 0x20 : 0);
  return masks | flags | rc << 13 | (dazfz & 1 ? 0x40 : 0) | (dazfz & 2 ? 0x8000 : 0);
}

SimdCase make(const Op &op, Rng &g, u32 mxcsr) {
  SimdCase c;
  c.name = op.name;
  c.insn = op.bytes;
  c.insn.push_back(0xC1);
  if (op.imm) c.insn.push_back((u8)(g.next() % 8));
  c.data.assign(native::kDataSize, 0);
  for (int r = 0; r < 16; r++) c.in.gpr[r] = g.next();
  c.in.gpr[native::RSP] = native::kDataBase + 0x1800;
  c.in.gpr[native::RCX] = integer(g, op.src == I64);
  c.in.rflags = 0x202 | (g.next() & native::kArithFlags);
  for (auto &x : c.simd.xmm) x = lanes(g, op.dst);
  c.simd.xmm[1] = lanes(g, op.src);
  memset(&c.simd.mm, 0, sizeof c.simd.mm);
  memset(&c.simd.exp, 0, sizeof c.simd.exp);
  c.simd.mxcsr = mxcsr;
  return c;
}

// The emulated outcome with the host path on or off.
SimdOutcome run_with(const SimdCase &c, bool host) {
  SimdOutcome r = run_emu(c, [host] { qxsimd::sse_host_enabled = host; });
  qxsimd::sse_host_enabled = true;
  return r;
}

void check(const std::vector<Op> &ops, int per_mode) {
  qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
  Rng g;
  int failures = 0, cases = 0;
  for (const Op &op : ops)
    for (unsigned rc = 0; rc < 4; rc++)
      for (unsigned dazfz = 0; dazfz < 4; dazfz++)
        for (unsigned unmask = 0; unmask < 8; unmask++)
          for (int k = 0; k < per_mode; k++, cases++) {
            SimdCase c = make(op, g, mxcsr_for(rc, dazfz, unmask, g.next()));
            SimdOutcome soft = run_with(c, false), host = run_with(c, true);
            ASSERT_FALSE(soft.o.crashed || host.o.crashed) << op.name << ": not decoded";
            // Compare the registers also at a fault (the destination unchanged, MXCSR merged).
            soft.o.fault_fxsave.assign(1, 0);
            std::string d = diff(c, soft, host, native::kArithFlags, true);
            if (d.empty()) continue;
            if (failures++ < 10)
              ADD_FAILURE() << op.name << " mxcsr " << hex(&c.simd.mxcsr, 4) << " dst "
                            << hex(&c.simd.xmm[0], 16) << " src " << hex(&c.simd.xmm[1], 16)
                            << " rcx " << hex(&c.in.gpr[native::RCX], 8) << " bytes "
                            << bytes_text(c.insn) << "\n(\"host\" is the software path)\n"
                            << d;
          }
  EXPECT_EQ(failures, 0) << "of " << cases << " cases";
}

Op form(const std::string &name, u8 prefix, u8 opcode, Kind dst, Kind src, bool imm = false) {
  Op op{name, {}, dst, src, imm};
  if (prefix) op.bytes.push_back(prefix);
  op.bytes.insert(op.bytes.end(), {0x0F, opcode});
  return op;
}
// The same with REX.W between the prefix and the opcode.
Op wide(const std::string &name, u8 prefix, u8 opcode, Kind dst, Kind src) {
  return {name, {prefix, 0x48, 0x0F, opcode}, dst, src};
}

TEST(SseFpHost, ArithmeticMatchesTheSoftwarePath) {
  std::vector<Op> ops;
  const std::pair<const char *, u8> arith[] = {{"sqrt", 0x51}, {"add", 0x58}, {"mul", 0x59},
                                               {"sub", 0x5C},  {"min", 0x5D}, {"div", 0x5E},
                                               {"max", 0x5F}};
  for (auto &[n, code] : arith) {
    std::string s = n;
    ops.push_back(form(s + "ps", 0, code, F32, F32));
    ops.push_back(form(s + "pd", 0x66, code, F64, F64));
    ops.push_back(form(s + "ss", 0xF3, code, F32, F32));
    ops.push_back(form(s + "sd", 0xF2, code, F64, F64));
  }
  check(ops, 12);
}

TEST(SseFpHost, ComparesMatchTheSoftwarePath) {
  check(
      {
          form("cmpps", 0, 0xC2, F32, F32, true),
          form("cmppd", 0x66, 0xC2, F64, F64, true),
          form("cmpss", 0xF3, 0xC2, F32, F32, true),
          form("cmpsd", 0xF2, 0xC2, F64, F64, true),
          form("ucomiss", 0, 0x2E, F32, F32),
          form("comiss", 0, 0x2F, F32, F32),
          form("ucomisd", 0x66, 0x2E, F64, F64),
          form("comisd", 0x66, 0x2F, F64, F64),
      },
      12);
}

TEST(SseFpHost, ConversionsMatchTheSoftwarePath) {
  check(
      {
          form("cvtsi2ss r32", 0xF3, 0x2A, F32, I32),  wide("cvtsi2ss r64", 0xF3, 0x2A, F32, I64),
          wide("cvtsi2sd r64", 0xF2, 0x2A, F64, I64),  form("cvttss2si r32", 0xF3, 0x2C, F32, F32),
          wide("cvttss2si r64", 0xF3, 0x2C, F32, F32), form("cvtss2si r32", 0xF3, 0x2D, F32, F32),
          wide("cvtss2si r64", 0xF3, 0x2D, F32, F32),  form("cvttsd2si r32", 0xF2, 0x2C, F64, F64),
          wide("cvttsd2si r64", 0xF2, 0x2C, F64, F64), form("cvtsd2si r32", 0xF2, 0x2D, F64, F64),
          wide("cvtsd2si r64", 0xF2, 0x2D, F64, F64),  form("cvtps2pd", 0, 0x5A, F64, F32),
          form("cvtpd2ps", 0x66, 0x5A, F32, F64),      form("cvtss2sd", 0xF3, 0x5A, F64, F32),
          form("cvtsd2ss", 0xF2, 0x5A, F32, F64),      form("cvtdq2ps", 0, 0x5B, F32, I32),
          form("cvtps2dq", 0x66, 0x5B, I32, F32),      form("cvttps2dq", 0xF3, 0x5B, I32, F32),
          form("cvttpd2dq", 0x66, 0xE6, I32, F64),     form("cvtpd2dq", 0xF2, 0xE6, I32, F64),
      },
      12);
}

// Chosen cases, each on the boundary of a rule the host path relies on: exact and inexact sums
// and products next to the precision limit (the host path tells them apart itself when PE is
// clear), the NaN that propagates, denormals under DAZ and FZ, results at the ends of the range,
// an unmasked exception in one lane of a packed operation beside others in other lanes, and
// conversions at the limits of precision and range that the host path tells apart itself.
TEST(SseFpHost, ChosenCasesMatchTheSoftwarePath) {
  const u64 one = 0x3FF0000000000000, one_ulp = 0x3FF0000000000001, half3 = 0x3FF8000000000000;
  const u64 qnan = 0x7FF8000000012345, snan = 0xFFF4000000054321, den = 0x000FFFFFFFFFFFFF;
  const u32 fone = 0x3F800000, fnan = 0x7FC12345, fsnan = 0xFFA00001, fden = 0x00012345;
  struct Chosen {
    const char *what;
    std::vector<u8> insn;  // ModRM C1: xmm0, xmm1
    u32 mxcsr;
    qx_xmm_reg_t dst, src;
    u64 rcx = 0;  // the integer source of the conversions from a general register
  };
  auto d2 = [](u64 a, u64 b) {
    qx_xmm_reg_t x;
    x.xmm_u64[0] = a, x.xmm_u64[1] = b;
    return x;
  };
  auto f4 = [](u32 a, u32 b, u32 c, u32 e) {
    qx_xmm_reg_t x;
    x.xmm_u32[0] = a, x.xmm_u32[1] = b, x.xmm_u32[2] = c, x.xmm_u32[3] = e;
    return x;
  };
  const std::vector<u8> addsd = {0xF2, 0x0F, 0x58}, subsd = {0xF2, 0x0F, 0x5C},
                        mulsd = {0xF2, 0x0F, 0x59}, mulss = {0xF3, 0x0F, 0x59},
                        mulpd = {0x66, 0x0F, 0x59}, addps = {0x0F, 0x58}, divps = {0x0F, 0x5E},
                        divsd = {0xF2, 0x0F, 0x5E}, sqrtsd = {0xF2, 0x0F, 0x51},
                        minsd = {0xF2, 0x0F, 0x5D}, maxps = {0x0F, 0x5F},
                        cvtsd2ss = {0xF2, 0x0F, 0x5A}, cvtpd2ps = {0x66, 0x0F, 0x5A},
                        cvttsd2si = {0xF2, 0x0F, 0x2C}, cvtsd2si64 = {0xF2, 0x48, 0x0F, 0x2D},
                        cvtss2si = {0xF3, 0x0F, 0x2D}, cvtsi2sd64 = {0xF2, 0x48, 0x0F, 0x2A},
                        cvtsi2ss = {0xF3, 0x0F, 0x2A}, cvtdq2ps = {0x0F, 0x5B},
                        cvtps2dq = {0x66, 0x0F, 0x5B};
  const Chosen table[] = {
      {"mulsd (1+ulp) * 1.5 needs 54 bits", mulsd, 0x1F80, d2(one_ulp, 7), d2(half3, 9)},
      {"mulsd (1+2^-26)^2 needs 53 bits", mulsd, 0x1F80, d2(0x3FF0000004000000, 7),
       d2(0x3FF0000004000000, 9)},
      {"mulsd (1+2^-26)(1+2^-27) needs 54 bits", mulsd, 0x1F80, d2(0x3FF0000004000000, 7),
       d2(0x3FF0000002000000, 9)},
      {"mulss (1+2^-12)(1+2^-11) needs 24 bits", mulss, 0x1F80, f4(0x3F800800, 1, 2, 3),
       f4(0x3F801000, 4, 5, 6)},
      {"mulss (1+2^-12)^2 needs 25 bits", mulss, 0x1F80, f4(0x3F800800, 1, 2, 3),
       f4(0x3F800800, 4, 5, 6)},
      {"mulpd exact lane and inexact lane", mulpd, 0x1F80, d2(one_ulp, one_ulp), d2(one, half3)},
      {"addsd 1 + 2^-52 exact", addsd, 0x1F80, d2(one, 1), d2(0x3CB0000000000000, 2)},
      {"addsd 1 + 2^-53 ties to even", addsd, 0x1F80, d2(one, 1), d2(0x3CA0000000000000, 2)},
      {"addsd 2^-53 + 1, the smaller first", addsd, 0x1F80, d2(0x3CA0000000000000, 1), d2(one, 2)},
      {"subsd 1 - 2^-54", subsd, 0x1F80, d2(one, 1), d2(0x3C90000000000000, 2)},
      {"subsd 1.5 - -(1+ulp)", subsd, 0x1F80, d2(half3, 1), d2(one_ulp | 1ull << 63, 2)},
      {"subsd x - x gives +0", subsd, 0x1F80, d2(half3, 1), d2(half3, 2)},
      {"subsd x - x rounding down gives -0", subsd, 0x3F80, d2(half3, 1), d2(half3, 2)},
      {"addps three exact lanes, one inexact", addps, 0x1F80,
       f4(fone, 0x40000000, 0x4B800000, fone), f4(fone, fone, fone, 0x33800000)},
      {"addsd quiet NaN + signalling NaN", addsd, 0x1F80, d2(qnan, 1), d2(snan, 2)},
      {"addsd signalling NaN + quiet NaN", addsd, 0x1F80, d2(snan, 1), d2(qnan, 2)},
      {"addsd 1 + quiet NaN keeps the payload", addsd, 0x1F80, d2(one, 1), d2(qnan, 2)},
      {"maxps NaNs and zeros in every lane", maxps, 0x1F80, f4(fnan, 0, 0x80000000, fone),
       f4(fone, 0x80000000, 0, fsnan)},
      {"minsd denormal under DAZ", minsd, 0x1FC0, d2(den | 1ull << 63, 1), d2(one, 2)},
      {"addsd denormals under FZ", addsd, 0x9F80, d2(den, 1), d2(1, 2)},
      {"addsd denormals under DAZ and FZ", addsd, 0x9FC0, d2(den, 1), d2(1, 2)},
      {"mulsd to the smallest normal, FZ", mulsd, 0x9FA0, d2(0x0020000000000000, 1),
       d2(0x3FE0000000000000, 2)},
      {"mulsd just below the smallest normal rounding up", mulsd, 0x1FA0, d2(0x001FFFFFFFFFFFFF, 1),
       d2(0x3FE0000000000000, 2)},
      {"mulsd to the largest finite, rounding up", mulsd, 0x5FA0, d2(0x7FDFFFFFFFFFFFFF, 1),
       d2(0x4000000000000000, 2)},
      {"mulsd overflow rounding toward zero", mulsd, 0x7FA0, d2(0x7FEFFFFFFFFFFFFF, 1),
       d2(0x4000000000000000, 2)},
      {"divsd by zero, ZE unmasked", divsd, 0x1DA0, d2(one, 1), d2(0, 2)},
      {"sqrtsd of a denormal", sqrtsd, 0x1FA0, d2(7, 1), d2(den, 2)},
      {"sqrtsd of -0", sqrtsd, 0x1FA0, d2(7, 1), d2(1ull << 63, 2)},
      {"divps 0/0 in lane 2, IM clear", divps, 0x1F20, f4(fone, fone, 0, fone),
       f4(0x40400000, 0x40000000, 0, 0x40400000)},
      {"divps 0/0 in lane 2 and an overflow in lane 0, OM clear", divps, 0x1780,
       f4(0x7F000000, fone, 0, fone), f4(0x3E800000, 0x40000000, 0, fone)},
      {"divps an inexact lane 1 and x/0 in lane 3, PM clear", divps, 0x0F80,
       f4(fone, fone, fone, fone), f4(fone, 0x40400000, fone, 0)},
      {"divps a denormal in lane 1 and 0/0 in lane 3, DM clear", divps, 0x1E80,
       f4(fone, fden, fone, 0), f4(fone, fone, fone, 0)},
      {"mulpd a tiny exact lane, UM clear", mulpd, 0x17A0, d2(0x0010000000000000, one),
       d2(0x3FE0000000000000, half3)},
      {"cvtsd2ss 1 + 2^-24 ties to even", cvtsd2ss, 0x1F80, f4(1, 2, 3, 4),
       d2(0x3FF0000010000000, 5)},
      {"cvtsd2ss 1 + 2^-23 exact", cvtsd2ss, 0x1F80, f4(1, 2, 3, 4), d2(0x3FF0000020000000, 5)},
      {"cvtpd2ps to the largest float32 and beyond", cvtpd2ps, 0x1F80, f4(1, 2, 3, 4),
       d2(0x47EFFFFFE0000000, 0x47EFFFFFF0000000)},
      {"cvtpd2ps to the smallest float32 normal and below", cvtpd2ps, 0x1F80, f4(1, 2, 3, 4),
       d2(0x3810000000000000, 0x380FFFFFF0000000)},
      {"cvttsd2si 2^30 - 0.5", cvttsd2si, 0x1F80, f4(1, 2, 3, 4), d2(0x41CFFFFFFFC00000, 5)},
      {"cvttsd2si 2^30", cvttsd2si, 0x1F80, f4(1, 2, 3, 4), d2(0x41D0000000000000, 5)},
      {"cvttsd2si 2^31 - 0.5 rounding up", cvttsd2si, 0x5F80, f4(1, 2, 3, 4),
       d2(0x41DFFFFFFFE00000, 5)},
      {"cvttsd2si -2^31", cvttsd2si, 0x1F80, f4(1, 2, 3, 4), d2(0xC1E0000000000000, 5)},
      {"cvttsd2si 0.75", cvttsd2si, 0x1F80, f4(1, 2, 3, 4), d2(0x3FE8000000000000, 5)},
      {"cvtsd2si r64 2^62 - 0.5 ulp", cvtsd2si64, 0x1F80, f4(1, 2, 3, 4),
       d2(0x43CFFFFFFFFFFFFF, 5)},
      {"cvtsd2si r64 2.5 ties to even", cvtsd2si64, 0x1F80, f4(1, 2, 3, 4),
       d2(0x4004000000000000, 5)},
      {"cvtss2si 2^29 + 64", cvtss2si, 0x1F80, f4(0, 0, 0, 0), f4(0x4E000001, 5, 6, 7)},
      {"cvtss2si 1.5 rounding down", cvtss2si, 0x3F80, f4(0, 0, 0, 0), f4(0x3FC00000, 5, 6, 7)},
      {"cvtsi2sd r64 2^53 + 1", cvtsi2sd64, 0x1F80, d2(1, 2), d2(3, 4), 0x0020000000000001},
      {"cvtsi2sd r64 2^54 + 2", cvtsi2sd64, 0x1F80, d2(1, 2), d2(3, 4), 0x0040000000000002},
      {"cvtsi2sd r64 2^53 + 2", cvtsi2sd64, 0x1F80, d2(1, 2), d2(3, 4), 0x0020000000000002},
      {"cvtsi2sd r64 -2^63", cvtsi2sd64, 0x1F80, d2(1, 2), d2(3, 4), 0x8000000000000000},
      {"cvtsi2ss 2^24 + 1", cvtsi2ss, 0x1F80, f4(1, 2, 3, 4), f4(0, 0, 0, 0), 0x01000001},
      {"cvtsi2ss -(2^24 + 2)", cvtsi2ss, 0x1F80, f4(1, 2, 3, 4), f4(0, 0, 0, 0), 0xFEFFFFFE},
      {"cvtsi2ss 2^31 - 1 rounding toward zero", cvtsi2ss, 0x7F80, f4(1, 2, 3, 4), f4(0, 0, 0, 0),
       0x7FFFFFFF},
      {"cvtdq2ps exact lanes and one inexact", cvtdq2ps, 0x1F80, f4(0, 0, 0, 0),
       f4(0x00FFFFFF, 0x80000000, 0x01000002, 0x01000003)},
      {"cvtps2dq lanes near 2^29", cvtps2dq, 0x1F80, f4(0, 0, 0, 0),
       f4(0x4DFFFFFF, 0xCE000000, 0x3F000000, 0x3F400000)},
  };
  qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
  for (const Chosen &t : table) {
    SimdCase c;
    c.name = t.what;
    c.insn = t.insn;
    c.insn.push_back(0xC1);
    c.data.assign(native::kDataSize, 0);
    c.in.gpr[native::RSP] = native::kDataBase + 0x1800;
    c.in.gpr[native::RCX] = t.rcx;
    memset(&c.simd.xmm, 0, sizeof c.simd.xmm);
    memset(&c.simd.mm, 0, sizeof c.simd.mm);
    memset(&c.simd.exp, 0, sizeof c.simd.exp);
    c.simd.xmm[0] = t.dst;
    c.simd.xmm[1] = t.src;
    c.simd.mxcsr = t.mxcsr;
    SimdOutcome soft = run_with(c, false), host = run_with(c, true);
    soft.o.fault_fxsave.assign(1, 0);
    EXPECT_EQ(diff(c, soft, host, native::kArithFlags, true), "")
        << t.what << " (\"host\" is the software path)";
  }
}

#if defined(__x86_64__)
// A guest instruction under the guest's rounding up, DAZ, FZ and raised flags leaves the host's
// MXCSR as it was, also when it faults, so the emulator's own floating point keeps rounding to
// nearest.
TEST(SseFpHost, TheHostMxcsrComesBackUnchanged) {
  struct {
    const char *what;
    u32 mxcsr;
    u64 divisor;
    int fault;
    u64 result;
  } const table[] = {
      {"1/3 rounded up", 0x1F80 | 2 << 13 | 0x8040 | 0x3F, 0x4008000000000000ull, -1,
       0x3FD5555555555556ull},
      {"1/0 with ZE unmasked", 0x1D80 | 2 << 13 | 0x8040, 0, QX_XM_EXCEPTION,
       0x3FF0000000000000ull},
  };
  for (const auto &t : table) {
    emu_begin();
    const unsigned before = _mm_getcsr();
    qx_cpu.mxcsr = t.mxcsr;
    qx_cpu.xmm[0].xmm_u64[0] = 0x3FF0000000000000ull;  // 1.0
    qx_cpu.xmm[1].xmm_u64[0] = t.divisor;
    EXPECT_EQ(emu_exec({0xF2, 0x0F, 0x5E, 0xC1}), t.fault) << t.what;  // divsd xmm0, xmm1
    EXPECT_EQ(_mm_getcsr(), before) << t.what;
    EXPECT_EQ(qx_cpu.xmm[0].xmm_u64[0], t.result) << t.what;
    volatile double one = 1.0, three = 3.0;
    double third = one / three;
    u64 bits;
    memcpy(&bits, &third, 8);
    EXPECT_EQ(bits, 0x3FD5555555555555ull) << t.what;  // the host rounds to nearest
  }
}
#endif

}  // namespace
