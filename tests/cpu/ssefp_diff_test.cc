// Differential tests of the SSE floating-point instructions: arithmetic, compares, conversions
// and rounding run on the host processor and in the emulated processor with the same bytes and
// state, under every rounding mode, with DAZ and FZ on and off and with no exception, each one
// alone and all of them unmasked. Result lanes, MXCSR, EFLAGS, general and MMX registers must
// agree; on an unmasked exception the fault vector and the state at the fault (the destination
// unchanged, the flags merged into MXCSR) must agree too, and with CR4.OSXMMEXCPT clear the
// emulator raises #UD where the host raises #XM. Operands mix edge values (zeros, denormals,
// quiet and signalling NaNs, infinities, integer-range limits, halfway values) with random ones.

#include <gtest/gtest.h>

#include <map>

#include "tests/cpu/simd_harness.h"

using namespace simdtest;
using native::kDataBase;
using native::kNoPage;
using native::kRoPage;

namespace {

enum : unsigned {
  IMM = 1,        // an imm8 follows
  D64 = 2,        // destination lanes are float64
  S64 = 4,        // source lanes are float64
  SI32 = 8,       // source lanes are int32
  GS = 16,        // the rm operand is a general register (register form) or memory
  GD = 32,        // the reg operand is a general register
  MS = 64,        // the rm operand is an MMX register in register forms
  MD = 128,       // the reg operand is an MMX register
  W = 256,        // REX.W (64-bit code only)
  REG = 512,      // register form only
  ROUNDI = 1024,  // the immediate is a rounding control
  F64 = D64 | S64,
};

struct Op {
  std::string name;
  std::vector<u8> bytes;  // mandatory prefix and opcode bytes from 0F
  unsigned flags = 0;
};

// Float and integer operand values: edge values of each kind mixed with random ones.
struct Values {
  native::Operands g{0xF10A7};

  u32 f32() {
    static const u32 edges[] = {
        0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x007FFFFF, 0x807FFFFF, 0x00400000,
        0x00800000, 0x80800000, 0x00800001, 0x3F800000, 0xBF800000, 0x7F7FFFFF, 0xFF7FFFFF,
        0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7FC12345, 0xFFE00001, 0x7F800001,
        0xFFA00000, 0x7FBFFFFF, 0x40200000, 0xC0200000, 0x3FC00000, 0xBFC00000, 0x3F000000,
        0xBF000000, 0x4F000000, 0xCF000000, 0x4EFFFFFF, 0xCF000001, 0x5F000000, 0xDF000000,
        0x5EFFFFFF, 0x4B800001, 0x4B000001, 0x40490FDB, 0x3EAAAAAB, 0x1F800000, 0x5F800000};
    switch (g.next() % 10) {
      case 0:
      case 1:
      case 2:
      case 3: return edges[g.next() % (sizeof edges / 4)];
      case 4: return (u32)g.next();
      case 5: return (u32)(g.next() & 0x807FFFFF);  // denormal or zero
      case 6: {                                     // near the ends of the exponent range
        u32 e = g.next() % 2 ? 1 + g.next() % 24 : 230 + g.next() % 25;
        return (u32)(g.next() & 0x807FFFFF) | (e << 23);
      }
      default: {  // moderate magnitudes, so sums and products are ordinary inexact values
        u32 e = 100 + g.next() % 60;
        return (u32)(g.next() & 0x807FFFFF) | (e << 23);
      }
    }
  }

  u64 f64() {
    static const u64 edges[] = {
        0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x800FFFFFFFFFFFFF,
        0x0010000000000000, 0x8010000000000000, 0x3FF0000000000000, 0xBFF0000000000000,
        0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000,
        0x7FF8000000000000, 0xFFF8000000000000, 0x7FF8000000012345, 0x7FF0000000000001,
        0xFFF4000000000000, 0x4004000000000000, 0xC004000000000000, 0x3FF8000000000000,
        0xBFE0000000000000, 0x41DFFFFFFFC00000, 0x41DFFFFFFFE00000, 0xC1E0000000000000,
        0xC1E0000000100000, 0xC1E0000000200000, 0x41E0000000000000, 0x41E65A0BC0000000,
        0x43E0000000000000, 0xC3E0000000000000, 0x43DFFFFFFFFFFFFF, 0x47EFFFFFE0000000,
        0x47EFFFFFF0000000, 0x36A0000000000000, 0x3810000000000000, 0x380FFFFFF0000000,
        0x400921FB54442D18, 0x3FD5555555555555};
    switch (g.next() % 10) {
      case 0:
      case 1:
      case 2:
      case 3: return edges[g.next() % (sizeof edges / 8)];
      case 4: return g.next();
      case 5: return g.next() & 0x800FFFFFFFFFFFFFull;
      case 6: {
        u64 e = g.next() % 2 ? 1 + g.next() % 60 : 1990 + g.next() % 57;
        if (g.next() % 2) e = 870 + g.next() % 40;  // around the float32 limits
        if (g.next() % 3 == 0) e = 1120 + g.next() % 20;
        return (g.next() & 0x800FFFFFFFFFFFFFull) | (e << 52);
      }
      default: {
        u64 e = 960 + g.next() % 120;
        return (g.next() & 0x800FFFFFFFFFFFFFull) | (e << 52);
      }
    }
  }

  u32 i32() {
    static const u32 edges[] = {0,          1,          0xFFFFFFFF, 0x7FFFFFFF, 0x80000000,
                                0x01000001, 0xFEFFFFFF, 0x7FFFFFC0, 0x00FFFFFF, 0x80000001};
    return g.next() % 2 ? edges[g.next() % 10] : (u32)g.next() >> (g.next() % 32);
  }
  u64 i64() {
    static const u64 edges[] = {0,
                                1,
                                ~0ull,
                                0x7FFFFFFFFFFFFFFF,
                                0x8000000000000000,
                                0x0020000000000001,
                                0xFFDFFFFFFFFFFFFF,
                                0x0000000001000001,
                                0x7FFFFFFFFFFFFE00,
                                0x00000000FFFFFFFF};
    return g.next() % 2 ? edges[g.next() % 10] : g.next() >> (g.next() % 64);
  }

  // A register or memory value whose lanes are of one kind.
  qx_xmm_reg_t xmm(unsigned kind) {
    qx_xmm_reg_t x;
    for (unsigned k = 0; k < 4; k++) x.xmm_u32[k] = kind == SI32 ? i32() : f32();
    if (kind == S64 || kind == D64) x.xmm_u64[0] = f64(), x.xmm_u64[1] = f64();
    return x;
  }

  u8 imm(unsigned flags) {
    if (flags & ROUNDI) return (u8)((g.next() % 16) | (g.next() % 4 == 0 ? g.next() & 0xF0 : 0));
    return (u8)g.next();
  }
};

// MXCSR settings: rounding control x DAZ/FZ x exception masks (all masked, one unmasked, all
// unmasked), with random sticky flags already set.
struct Mode {
  unsigned rc, dazfz, unmask;  // unmask: 0 none, 1..6 flag (unmask - 1) alone, 7 all
};
u32 mxcsr_for(const Mode &m, u64 noise) {
  u32 masks = 0x1F80;
  if (m.unmask == 7) masks = 0;
  if (m.unmask >= 1 && m.unmask <= 6) masks &= ~(0x80u << (m.unmask - 1));
  u32 flags = noise % 3 == 0 ? (u32)(noise >> 8) & 0x3F : 0;
  return masks | flags | m.rc << 13 | ((m.dazfz & 1) ? 0x40 : 0) | ((m.dazfz & 2) ? 0x8000 : 0);
}
std::vector<Mode> all_modes() {
  std::vector<Mode> v;
  for (unsigned rc = 0; rc < 4; rc++)
    for (unsigned df = 0; df < 4; df++)
      for (unsigned u = 0; u < 8; u++) v.push_back({rc, df, u});
  return v;
}

// Memory operand addresses ([rbx]): aligned, 8 and 4 modulo 16, at the end of the writable page
// (the next page is read-only), and reaching into a page that is not present.
const u64 kAddresses[] = {kDataBase + 0x800, kDataBase + 0x808, kDataBase + 0x804,
                          kRoPage - 8,       kRoPage + 0x10,    kNoPage - 4};

// A case and the operands it names, for the failure report.
struct FpCase : SimdCase {
  unsigned reg = 0, rm = 0;
  u64 address = 0;        // memory operand, 0 in register forms
  bool mmx_form = false;  // reads or writes an MMX register
};

FpCase make(const Op &op, Values &v, const Mode &m, bool compat, bool memform, u64 address) {
  FpCase c;
  c.compat = compat;
  c.name = op.name;
  for (int r = 0; r < 16; r++) c.in.gpr[r] = op.flags & W ? v.i64() : v.i32() | (v.g.next() << 32);
  c.in.gpr[native::RSP] = kDataBase + 0x1800;
  c.in.rflags = 0x202 | (v.g.next() & native::kArithFlags);
  unsigned skind = op.flags & (S64 | SI32), dkind = op.flags & D64;
  c.data.resize(native::kDataSize);
  for (u32 k = 0x400; k < native::kDataSize; k += 16) {
    qx_xmm_reg_t x = op.flags & GS ? qx_xmm_reg_t{{0}} : v.xmm(skind);
    if (op.flags & GS) x.xmm_u64[0] = op.flags & W ? v.i64() : v.i32(), x.xmm_u64[1] = v.i64();
    memcpy(&c.data[k], &x, 16);
  }
  SimdState &s = c.simd;
  for (auto &x : s.xmm) x = v.xmm(dkind);
  for (unsigned p = 0; p < 8; p++) {
    s.mm[p] = (u64)v.i32() << 32 | v.i32();
    s.exp[p] = (u16)v.g.next();
  }
  s.tags = (u8)v.g.next();
  s.top = (u8)(v.g.next() & 7);
  s.mxcsr = mxcsr_for(m, v.g.next());
  unsigned n = compat ? 8 : 16;
  unsigned reg = v.g.next() % n, rm = v.g.next() % 8 == 0 ? reg : v.g.next() % n;
  if (op.flags & MD) reg &= 7;
  if (op.flags & MS) rm &= 7;
  if (!(op.flags & (GS | MS))) s.xmm[rm] = v.xmm(skind);
  if (memform) {
    rm = 3;  // [rbx]
    c.in.gpr[native::RBX] = address;
    c.address = address;
  }
  c.reg = reg;
  c.rm = rm;
  c.mmx_form = (op.flags & MD) || ((op.flags & MS) && !memform);
  std::vector<u8> &b = c.insn;
  size_t opcode_at = op.bytes[0] == 0x0F ? 0 : 1;
  b.assign(op.bytes.begin(), op.bytes.begin() + opcode_at);
  if (!compat) {
    u8 rex = 0x40 | ((op.flags & W) ? 8 : 0) | ((reg & 8) ? 4 : 0) | ((rm & 8) ? 1 : 0);
    if (rex != 0x40 || v.g.next() % 4 == 0) b.push_back(rex);
  }
  b.insert(b.end(), op.bytes.begin() + opcode_at, op.bytes.end());
  b.push_back((u8)((memform ? 0 : 0xC0) | (reg & 7) << 3 | (rm & 7)));
  if (op.flags & IMM) b.push_back(v.imm(op.flags));
  return c;
}

std::string state_text(const FpCase &c) {
  std::string t = " mxcsr " + hex(&c.simd.mxcsr, 4) + "\n  in: reg " + hex(&c.simd.xmm[c.reg], 16);
  if (c.address >= kDataBase && c.address + 16 <= kDataBase + native::kDataSize)
    t += " mem " + hex(&c.data[c.address - kDataBase], 16);
  else if (!c.address)
    t += " rm " + hex(&c.simd.xmm[c.rm], 16) + " gpr " + hex(&c.in.gpr[c.rm], 8) + " mm " +
         hex(&c.simd.mm[c.rm & 7], 8);
  return t;
}

// DPPS with two or more NaN products: which of them the sum returns follows the order of the
// processor's adder tree, and processors differ there (Intel's Ice Lake returns another than
// older parts and the emulator). Both sides must still deliver NaNs in the same lanes and agree
// on everything else.
bool dpps_nan_choice_differs(const FpCase &c, const SimdOutcome &host, const SimdOutcome &emu) {
  if (c.name != "dpps" || host.o.fault >= 0 || emu.o.fault >= 0) return false;
  const u8 imm = c.insn.back();
  const bool daz = c.simd.mxcsr & 0x40;
  qx_xmm_reg_t a = c.simd.xmm[c.reg], b = c.simd.xmm[c.rm];
  if (c.address) {
    if (c.address < kDataBase || c.address + 16 > kDataBase + native::kDataSize) return false;
    memcpy(&b, &c.data[c.address - kDataBase], 16);
  }
  auto nan = [](u32 v) { return (v & 0x7F800000) == 0x7F800000 && (v & 0x7FFFFF); };
  auto inf = [](u32 v) { return (v & 0x7FFFFFFF) == 0x7F800000; };
  auto zero = [daz](u32 v) { return !(v & (daz ? 0x7F800000 : 0x7FFFFFFF)); };
  int nan_products = 0;
  for (int k = 0; k < 4; k++) {
    const u32 x = a.xmm_u32[k], y = b.xmm_u32[k];
    if ((imm >> (4 + k)) & 1)
      nan_products += nan(x) || nan(y) || (inf(x) && zero(y)) || (zero(x) && inf(y));
  }
  if (nan_products < 2) return false;
  SimdOutcome same = emu;
  for (int k = 0; k < 4; k++) {
    const u32 h = host.simd.xmm[c.reg].xmm_u32[k], e = emu.simd.xmm[c.reg].xmm_u32[k];
    if (nan(h) != nan(e)) return false;
    same.simd.xmm[c.reg].xmm_u32[k] = h;
  }
  return diff(c, host, same, native::kArithFlags, true).empty();
}

// Runs the cases on the host and in the emulator, with CR4.OSXMMEXCPT set and (for the cases
// that fault with #XM on the host) clear.
void check(const std::vector<FpCase> &cases) {
  qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);  // misaligned operands are expected
  int failures = 0;
  std::map<std::string, int> failures_of;  // a few reports per instruction
  const size_t batch = 2000;
  for (size_t from = 0; from < cases.size(); from += batch) {
    std::vector<FpCase> part(cases.begin() + from,
                             cases.begin() + std::min(cases.size(), from + batch));
    std::vector<SimdOutcome> want = run_native(std::vector<SimdCase>(part.begin(), part.end()));
    for (size_t n = 0; n < part.size(); n++) {
      const FpCase &c = part[n];
      ASSERT_FALSE(want[n].o.crashed) << c.name << ": host run failed";
      SimdOutcome got = run_emu(c);
      ASSERT_FALSE(got.o.crashed) << c.name << ": emulator did not decode the bytes";
      // Deliberately unlike the host, whose conversions switch the x87 unit to MMX state before
      // they fault with #XM: here a faulting conversion leaves the x87 state as it was.
      if (c.mmx_form && want[n].o.fault == QX_XM_EXCEPTION) {
        want[n].simd.tags = c.simd.tags;
        want[n].simd.top = c.simd.top;
      }
      std::string d = diff(c, want[n], got, native::kArithFlags, true);
      if (want[n].o.fault == QX_XM_EXCEPTION) {
        SimdOutcome ud_want = want[n];
        ud_want.o.fault = QX_UD_EXCEPTION;
        SimdOutcome ud = run_emu(c, [] { qx_cpu.cr4 &= ~0x400u; });
        std::string du = diff(c, ud_want, ud, native::kArithFlags, true);
        if (!du.empty()) d += "  with CR4.OSXMMEXCPT clear:\n" + du;
      }
      if (d.empty() || dpps_nan_choice_differs(c, want[n], got)) continue;
      failures++;
      if (failures_of[c.name]++ < 3)
        ADD_FAILURE() << c.name << (c.compat ? " (32-bit)" : "") << " bytes " << bytes_text(c.insn)
                      << state_text(c) << "\n"
                      << d;
    }
  }
  EXPECT_EQ(failures, 0) << "of " << cases.size() << " cases";
}

// Every op in every mode, register and memory forms; a sample of them as 32-bit code.
// `pending_x87`: the x87 status word holds an unmasked-exception summary, which the conversions
// that use MMX registers report as #MF before anything else.
void run_ops(const std::vector<Op> &ops, int per_mode = 2, bool pending_x87 = false) {
  Values v;
  std::vector<FpCase> cases;
  std::vector<Mode> modes = all_modes();
  for (const Op &op : ops) {
    for (const Mode &m : modes) {
      for (int k = 0; k < per_mode; k++) cases.push_back(make(op, v, m, false, false, 0));
      if (!(op.flags & REG))
        cases.push_back(make(op, v, m, false, true, kAddresses[v.g.next() % 6]));
      if (v.g.next() % 8 == 0 && !(op.flags & W))
        cases.push_back(
            make(op, v, m, true, v.g.next() % 2 && !(op.flags & REG), kAddresses[v.g.next() % 3]));
    }
  }
  if (pending_x87)
    for (FpCase &c : cases) {
      c.simd.fcw = 0x037E;  // invalid operation unmasked
      c.simd.fsw = 0x0081;  // and raised
    }
  check(cases);
}

bool host_has_fp() {
  return host_has(0) && host_has(19);  // SSE3, SSE4.1
}
#define SKIP_WITHOUT_HOST_FP() \
  if (!host_has_fp()) GTEST_SKIP() << "host lacks SSE3 or SSE4.1"

// Mandatory prefix (or none) and opcode.
Op nps(const char *n, u8 op, unsigned f = 0) {
  return {n, {0x0F, op}, f};
}
Op x66(const char *n, u8 op, unsigned f = 0) {
  return {n, {0x66, 0x0F, op}, f};
}
Op xf3(const char *n, u8 op, unsigned f = 0) {
  return {n, {0xF3, 0x0F, op}, f};
}
Op xf2(const char *n, u8 op, unsigned f = 0) {
  return {n, {0xF2, 0x0F, op}, f};
}

TEST(SseFpDiff, Arithmetic) {
  SKIP_WITHOUT_HOST_FP();
  std::vector<Op> ops;
  const std::pair<const char *, u8> arith[] = {{"sqrt", 0x51}, {"add", 0x58}, {"mul", 0x59},
                                               {"sub", 0x5C},  {"min", 0x5D}, {"div", 0x5E},
                                               {"max", 0x5F}};
  for (auto &a : arith) {
    std::string n = a.first;
    ops.push_back(nps((n + "ps").c_str(), a.second));
    ops.push_back(x66((n + "pd").c_str(), a.second, F64));
    ops.push_back(xf3((n + "ss").c_str(), a.second));
    ops.push_back(xf2((n + "sd").c_str(), a.second, F64));
  }
  ops.push_back(x66("haddpd", 0x7C, F64));
  ops.push_back(xf2("haddps", 0x7C));
  ops.push_back(x66("hsubpd", 0x7D, F64));
  ops.push_back(xf2("hsubps", 0x7D));
  ops.push_back(x66("addsubpd", 0xD0, F64));
  ops.push_back(xf2("addsubps", 0xD0));
  ops.push_back({"dpps", {0x66, 0x0F, 0x3A, 0x40}, IMM});
  ops.push_back({"dppd", {0x66, 0x0F, 0x3A, 0x41}, IMM | F64});
  run_ops(ops);
}

TEST(SseFpDiff, Compares) {
  SKIP_WITHOUT_HOST_FP();
  run_ops({
      nps("cmpps", 0xC2, IMM),
      x66("cmppd", 0xC2, IMM | F64),
      xf3("cmpss", 0xC2, IMM),
      xf2("cmpsd", 0xC2, IMM | F64),
      nps("ucomiss", 0x2E),
      x66("ucomisd", 0x2E, F64),
      nps("comiss", 0x2F),
      x66("comisd", 0x2F, F64),
  });
}

TEST(SseFpDiff, Conversions) {
  SKIP_WITHOUT_HOST_FP();
  run_ops({
      nps("cvtpi2ps", 0x2A, SI32 | MS),
      x66("cvtpi2pd", 0x2A, SI32 | MS | D64),
      xf3("cvtsi2ss r32", 0x2A, GS),
      xf3("cvtsi2ss r64", 0x2A, GS | W),
      xf2("cvtsi2sd r32", 0x2A, GS | D64),
      xf2("cvtsi2sd r64", 0x2A, GS | W | D64),
      nps("cvttps2pi", 0x2C, MD),
      x66("cvttpd2pi", 0x2C, MD | S64),
      xf3("cvttss2si r32", 0x2C, GD),
      xf3("cvttss2si r64", 0x2C, GD | W),
      xf2("cvttsd2si r32", 0x2C, GD | S64),
      xf2("cvttsd2si r64", 0x2C, GD | W | S64),
      nps("cvtps2pi", 0x2D, MD),
      x66("cvtpd2pi", 0x2D, MD | S64),
      xf3("cvtss2si r32", 0x2D, GD),
      xf3("cvtss2si r64", 0x2D, GD | W),
      xf2("cvtsd2si r32", 0x2D, GD | S64),
      xf2("cvtsd2si r64", 0x2D, GD | W | S64),
      nps("cvtps2pd", 0x5A),
      x66("cvtpd2ps", 0x5A, S64),
      xf3("cvtss2sd", 0x5A, D64),
      xf2("cvtsd2ss", 0x5A, S64),
      nps("cvtdq2ps", 0x5B, SI32),
      x66("cvtps2dq", 0x5B),
      xf3("cvttps2dq", 0x5B),
      x66("cvttpd2dq", 0xE6, S64),
      xf2("cvtpd2dq", 0xE6, S64),
      xf3("cvtdq2pd", 0xE6, SI32 | D64),
  });
}

TEST(SseFpDiff, MmxConversionsReportAPendingX87Exception) {
  SKIP_WITHOUT_HOST_FP();
  run_ops(
      {
          nps("cvtpi2ps", 0x2A, SI32 | MS),
          x66("cvtpi2pd", 0x2A, SI32 | MS | D64),
          nps("cvttps2pi", 0x2C, MD),
          x66("cvttpd2pi", 0x2C, MD | S64),
          nps("cvtps2pi", 0x2D, MD),
          x66("cvtpd2pi", 0x2D, MD | S64),
      },
      1, true);
}

TEST(SseFpDiff, Rounding) {
  SKIP_WITHOUT_HOST_FP();
  run_ops({
      {"roundps", {0x66, 0x0F, 0x3A, 0x08}, IMM | ROUNDI},
      {"roundpd", {0x66, 0x0F, 0x3A, 0x09}, IMM | ROUNDI | F64},
      {"roundss", {0x66, 0x0F, 0x3A, 0x0A}, IMM | ROUNDI},
      {"roundsd", {0x66, 0x0F, 0x3A, 0x0B}, IMM | ROUNDI | F64},
  });
}

// Chosen operands, each a case the host decides: the instruction works on XMM0 (or EAX/RAX, MM0)
// and XMM1 (or MM1); memory forms address [rbx] (aligned, holding the source lanes).
struct Directed {
  const char *what;
  std::vector<u8> insn;
  u32 mxcsr;
  std::array<u32, 4> dst, src;
};

TEST(SseFpDiff, ChosenEdgeCases) {
  SKIP_WITHOUT_HOST_FP();
  const u32 one = 0x3F800000, snan = 0x7FA00001, qnan = 0x7FC00001, den = 0x00012345;
  const u32 z = 0, nz = 0x80000000, half3 = 0x3FC00000 /* 1.5 */, t5 = 0x40200000 /* 2.5 */;
  const Directed table[] = {
      {"addss 1.0 + sNaN", {0xF3, 0x0F, 0x58, 0xC1}, 0x1F80, {one, 1, 2, 3}, {snan, 4, 5, 6}},
      {"divps 0/0 in lane 2, IM clear",
       {0x0F, 0x5E, 0xC1},
       0x1F00,
       {one, one, z, one},
       {one, 0x40000000, z, 0x40400000}},
      {"addsd inexact, PM clear",
       {0xF2, 0x0F, 0x58, 0xC1},
       0x0F80,
       {0x55555555, 0x3FD55555, 0, 0},
       {0, 0x3FF00000, 0, 0}},
      {"addss inexact with a denormal, DM clear",
       {0xF3, 0x0F, 0x58, 0xC1},
       0x1E80,
       {0x3EAAAAAB, 0, 0, 0},
       {den, 0, 0, 0}},
      {"minss +0, -0", {0xF3, 0x0F, 0x5D, 0xC1}, 0x1F80, {z, 9, 9, 9}, {nz, 8, 8, 8}},
      {"minss -0, +0", {0xF3, 0x0F, 0x5D, 0xC1}, 0x1F80, {nz, 9, 9, 9}, {z, 8, 8, 8}},
      {"maxss +0, -0", {0xF3, 0x0F, 0x5F, 0xC1}, 0x1F80, {z, 9, 9, 9}, {nz, 8, 8, 8}},
      {"minps quiet NaN either side",
       {0x0F, 0x5D, 0xC1},
       0x1F80,
       {qnan, one, qnan, one},
       {one, qnan, 0xFFC00002, 0x40000000}},
      {"addss denormal + 1.0 under DAZ",
       {0xF3, 0x0F, 0x58, 0xC1},
       0x1FC0,
       {den, 0, 0, 0},
       {one, 0, 0, 0}},
      {"minss denormal, 1.0 under DAZ",
       {0xF3, 0x0F, 0x5D, 0xC1},
       0x1FC0,
       {0x80012345, 0, 0, 0},
       {one, 0, 0, 0}},
      {"mulss tiny inexact, FZ with UM clear",
       {0xF3, 0x0F, 0x59, 0xC1},
       0x9780,
       {0x00800001, 0, 0, 0},
       {0x3EAAAAAB, 0, 0, 0}},
      {"mulss tiny exact under FZ",
       {0xF3, 0x0F, 0x59, 0xC1},
       0x9F80,
       {0x00800000, 0, 0, 0},
       {0x3F000000, 0, 0, 0}},
      {"addss two denormals, UM clear",
       {0xF3, 0x0F, 0x58, 0xC1},
       0x1780,
       {1, 0, 0, 0},
       {1, 0, 0, 0}},
      {"mulss exact underflow, UM clear (no PE)",
       {0xF3, 0x0F, 0x59, 0xC1},
       0x1780,
       {0x00800000, 0, 0, 0},
       {0x80800000, 0, 0, 0}},
      {"dpps 0xf1",
       {0x66, 0x0F, 0x3A, 0x40, 0xC1, 0xF1},
       0x1F80,
       {one, 0x40000000, 0x40400000, one},
       {one, one, one, 0x40800000}},
      {"dpps 0x0f",
       {0x66, 0x0F, 0x3A, 0x40, 0xC1, 0x0F},
       0x1F80,
       {one, one, one, one},
       {one, one, one, one}},
      {"dpps denormal product under DAZ",
       {0x66, 0x0F, 0x3A, 0x40, 0xC1, 0x31},
       0x3FC0,
       {0x00800000, one, 0, 0},
       {0x80800000, one, 0, 0}},
      {"dpps stage flags before a denormal sum, DM clear",
       {0x66, 0x0F, 0x3A, 0x40, 0xC1, 0x31},
       0x1E80,
       {0x00800001, 0x4B000000, 0, 0},
       {0xBF000000, one, 0, 0}},
      {"haddps same register",
       {0xF2, 0x0F, 0x7C, 0xC0},
       0x1F80,
       {one, 0x40000000, 0x40400000, one},
       {0, 0, 0, 0}},
      {"sqrtss -1.0", {0xF3, 0x0F, 0x51, 0xC1}, 0x1F80, {7, 7, 7, 7}, {0xBF800000, 0, 0, 0}},
      {"sqrtss -0.0", {0xF3, 0x0F, 0x51, 0xC1}, 0x1F80, {7, 7, 7, 7}, {nz, 0, 0, 0}},
      {"cmpps imm 0x08", {0x0F, 0xC2, 0xC1, 0x08}, 0x1F80, {one, qnan, z, one}, {one, qnan, nz, 0}},
      {"cmpss lt quiet NaN",
       {0xF3, 0x0F, 0xC2, 0xC1, 0x01},
       0x1F80,
       {qnan, 0, 0, 0},
       {one, 0, 0, 0}},
      {"cmpss eq quiet NaN",
       {0xF3, 0x0F, 0xC2, 0xC1, 0x00},
       0x1F80,
       {qnan, 0, 0, 0},
       {one, 0, 0, 0}},
      {"cmpss unord quiet NaN",
       {0xF3, 0x0F, 0xC2, 0xC1, 0x03},
       0x1F80,
       {one, 0, 0, 0},
       {qnan, 0, 0, 0}},
      {"cmpss unord sNaN", {0xF3, 0x0F, 0xC2, 0xC1, 0x03}, 0x1F80, {one, 0, 0, 0}, {snan, 0, 0, 0}},
      {"cmppd eq +0, -0", {0x66, 0x0F, 0xC2, 0xC1, 0x00}, 0x1F80, {0, 0, 0, 0}, {0, nz, 0, 0}},
      {"ucomiss quiet NaN", {0x0F, 0x2E, 0xC1}, 0x1F80, {qnan, 0, 0, 0}, {one, 0, 0, 0}},
      {"comiss quiet NaN, IM clear", {0x0F, 0x2F, 0xC1}, 0x1F00, {qnan, 0, 0, 0}, {one, 0, 0, 0}},
      {"ucomisd 1.0, 2.0",
       {0x66, 0x0F, 0x2E, 0xC1},
       0x1F80,
       {0, 0x3FF00000, 0, 0},
       {0, 0x40000000, 0, 0}},
      {"cvtss2si 2.5 nearest", {0xF3, 0x0F, 0x2D, 0xC1}, 0x1F80, {0}, {t5, 0, 0, 0}},
      {"cvtss2si 2.5 up", {0xF3, 0x0F, 0x2D, 0xC1}, 0x5F80, {0}, {t5, 0, 0, 0}},
      {"cvttss2si -2.5", {0xF3, 0x0F, 0x2C, 0xC1}, 0x1F80, {0}, {0xC0200000, 0, 0, 0}},
      {"cvttsd2si r32 3e9", {0xF2, 0x0F, 0x2C, 0xC1}, 0x1F80, {0}, {0, 0x41E65A0B, 0, 0}},
      {"cvttss2si r32 -2^31", {0xF3, 0x0F, 0x2C, 0xC1}, 0x1F80, {0}, {0xCF000000, 0, 0, 0}},
      {"cvtsd2si r64 NaN", {0xF2, 0x48, 0x0F, 0x2D, 0xC1}, 0x1F80, {0}, {0, 0x7FF80000, 0, 0}},
      {"cvtpd2ps clears lanes 2 and 3",
       {0x66, 0x0F, 0x5A, 0xC1},
       0x1F80,
       {5, 6, 7, 8},
       {0, 0x3FF00000, 0, 0x40000000}},
      {"cvtsd2ss keeps lanes 1-3",
       {0xF2, 0x0F, 0x5A, 0xC1},
       0x1F80,
       {5, 6, 7, 8},
       {0, 0x3FF00000, 0, 0}},
      {"cvtpi2pd mm1", {0x66, 0x0F, 0x2A, 0xC1}, 0x1F80, {5, 6, 7, 8}, {0}},
      {"cvtpi2pd [rbx]", {0x66, 0x0F, 0x2A, 0x03}, 0x1F80, {5, 6, 7, 8}, {0xFFFFFFFF, 7, 0, 0}},
      {"cvtps2pd denormal", {0x0F, 0x5A, 0xC1}, 0x1F80, {0}, {0x80012345, one, 0, 0}},
      {"cvtps2pd denormal under DAZ", {0x0F, 0x5A, 0xC1}, 0x1FC0, {0}, {0x80012345, one, 0, 0}},
      {"roundss 0x09 on 1.5", {0x66, 0x0F, 0x3A, 0x0A, 0xC1, 0x09}, 0x1F80, {0}, {half3, 0, 0, 0}},
      {"roundss 0x01 on 1.5", {0x66, 0x0F, 0x3A, 0x0A, 0xC1, 0x01}, 0x1F80, {0}, {half3, 0, 0, 0}},
      {"roundss 0x04 on 2.5 by RC up",
       {0x66, 0x0F, 0x3A, 0x0A, 0xC1, 0x04},
       0x5F80,
       {0},
       {t5, 0, 0, 0}},
      {"roundps denormal up", {0x66, 0x0F, 0x3A, 0x08, 0xC1, 0x02}, 0x1F80, {0}, {den, 0, 0, 0}},
      {"roundps denormal up under DAZ",
       {0x66, 0x0F, 0x3A, 0x08, 0xC1, 0x02},
       0x1FC0,
       {0},
       {den, 0, 0, 0}},
  };
  std::vector<FpCase> cases;
  for (const Directed &d : table) {
    FpCase c;
    c.name = d.what;
    c.insn = d.insn;
    c.data.assign(native::kDataSize, 0);
    c.in.gpr[native::RSP] = kDataBase + 0x1800;
    c.in.gpr[native::RAX] = 0x1122334455667788ull;
    c.in.gpr[native::RBX] = c.address = kDataBase + 0x800;
    c.in.gpr[native::RCX] = (u64)d.src[1] << 32 | d.src[0];  // cvtsi2s* sources
    memcpy(&c.data[0x800], d.src.data(), 16);
    c.simd.mxcsr = d.mxcsr;
    c.simd.top = 3;
    c.simd.tags = 0x0F;
    for (unsigned p = 0; p < 8; p++) c.simd.mm[p] = (u64)d.src[1] << 32 | d.src[0];
    memcpy(&c.simd.xmm[0], d.dst.data(), 16);
    memcpy(&c.simd.xmm[1], d.src.data(), 16);
    c.rm = 1;
    cases.push_back(c);
  }
  check(cases);
}

}  // namespace
