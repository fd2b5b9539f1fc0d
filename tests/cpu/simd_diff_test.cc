// Differential tests of the MMX and SSE integer instructions, CRC32, the string compares, AES
// and PCLMULQDQ: every case runs on the host processor and in the emulated processor (64-bit and
// 32-bit code) with the same bytes, general registers, XMM, MMX and MXCSR state and data block,
// and everything must agree: XMM0-XMM15, the MMX registers with their exponents, the abridged
// tag byte and TOP, MXCSR, the general registers, the arithmetic flags, the memory written and
// the fault raised. Memory operands are aligned, misaligned, at the end of the writable page
// (the next page is read-only) and across into a page that is not present.

#include <gtest/gtest.h>

#include "tests/cpu/simd_harness.h"

using namespace simdtest;
using native::kDataBase;
using native::kNoPage;
using native::kRoPage;

namespace {

// The bits of Template::flags. REG, MEM, RDI, NOMODRM, W and ONLY64 decide in run_templates which
// forms and modes a template gets; others tell make() how to limit register numbers, prepare the
// state or encode the bytes.
enum : unsigned {
  IMM = 1,         // an imm8 follows
  REG = 2,         // register form only
  MEM = 4,         // memory form only
  MMR = 8,         // the reg field names an MMX register
  MMM = 16,        // the rm field names an MMX register
  GR = 32,         // the reg field names a general register
  GM = 64,         // the rm field names a general register (register form)
  W = 128,         // REX.W (64-bit code only)
  NOMODRM = 256,   // no ModRM byte
  COUNT = 512,     // the source register holds a small shift count
  LEN = 1024,      // RAX and RDX hold explicit string lengths
  RDI = 2048,      // RDI addresses the implicit memory operand
  ONLY64 = 4096,   // 64-bit code only
  IMAGE = 16384,   // [rbx] holds an FXSAVE/XSAVE image to restore
  XS = 32768,      // EAX selects x87 and SSE components, EDX is 0
  SAVE = 65536,    // stores a state image at [rbx]
  ZMASK = 131072,  // the rm register (a byte mask) is all zero
  MMX = MMR | MMM,
};

// The prefix is kept apart from the opcode because a REX byte has to stand between them, directly
// before 0F; make() puts it there. With ext at -1 the ModRM reg field is a random register,
// otherwise it is part of the opcode.
struct Template {
  const char *name;
  std::vector<u8> pfx;  // mandatory prefix
  std::vector<u8> op;   // opcode bytes from 0F
  unsigned flags = 0;
  int ext = -1;  // fixed ModRM reg field (opcode extension)
};

// For instructions with MMX registers in both operand fields. Those that pair an MMX register with
// a general or XMM one are written as plain initializers, since this helper would set both MMR and
// MMM.
Template mmx(const char *n, std::vector<u8> op, unsigned f = 0, int ext = -1) {
  return {n, {}, op, f | MMX, ext};
}
Template x66(const char *n, std::vector<u8> op, unsigned f = 0, int ext = -1) {
  return {n, {0x66}, op, f, ext};
}
Template xnp(const char *n, std::vector<u8> op, unsigned f = 0, int ext = -1) {
  return {n, {}, op, f, ext};
}
Template xf3(const char *n, std::vector<u8> op, unsigned f = 0) {
  return {n, {0xF3}, op, f, -1};
}
Template xf2(const char *n, std::vector<u8> op, unsigned f = 0) {
  return {n, {0xF2}, op, f, -1};
}

// Memory operand addresses ([rbx]): aligned, 8 and 3 modulo 16, at the page end, read-only and
// not-present neighbours.
const u64 kAddresses[] = {kDataBase + 0x800, kDataBase + 0x808, kDataBase + 0x803, kRoPage - 16,
                          kRoPage - 8,       kRoPage - 2,       kRoPage + 0x10,    kNoPage - 8};

// Every random choice of a run comes from this one generator with a fixed seed, so a failure
// repeats on the next run. Adding a draw or a template shifts the values of all cases built after
// it.
struct Gen {
  native::Operands g{0x5EED};
  // Half of the values are plain random. The others lean on lane limits, on bytes of 0 to 15, and
  // on an edge value with only some low bits changed, so that saturation, sign handling and equal
  // lanes turn up far more often than by chance.
  u64 lane_value() {
    static const u64 edges[] = {0,
                                ~0ull,
                                0x8000800080008000ull,
                                0x7FFF7FFF7FFF7FFFull,
                                0x8080808080808080ull,
                                0x7F7F7F7F7F7F7F7Full,
                                0x0000000080000000ull,
                                0x00000000FFFFFFFFull,
                                0x00FF00FF00FF00FFull,
                                0x0001000100010001ull};
    switch (g.next() % 6) {
      case 0: return edges[g.next() % 10];
      case 1: return g.next() & 0x0F0F0F0F0F0F0F0Full;
      // The mask leaves bits 32 to 63 and 8 to 15 of the edge value alone, so some lanes keep an
      // edge value while their neighbours differ.
      case 2: return edges[g.next() % 10] ^ (g.next() & 0x00000000FFFF00FFull);
      default: return g.next();
    }
  }
  // A quarter of the immediates lie in 0 to 19 and a quarter in 0 to 69, around the lane widths
  // where shifts and byte alignments run out; the rest use the whole byte.
  u8 imm() {
    switch (g.next() % 4) {
      case 0: return (u8)(g.next() % 20);
      case 1: return (u8)(g.next() % 70);
      default: return (u8)g.next();
    }
  }
  // The edges sit on both sides of the 16, 32 and 64-bit lane widths. 0x100000000 has a zero low
  // half, so a handler that looks at only 32 bits of the count would shift by 0 and not clear the
  // lanes.
  u64 count() {
    static const u64 edges[] = {0, 1, 7, 8, 15, 16, 31, 32, 63, 64, 200, 0x100000000ull};
    return g.next() % 2 ? edges[g.next() % 12] : g.next() % 70;
  }
  // String lengths count by absolute value and saturate at the number of elements, hence the
  // values around 8 and 16 with both signs. 0x80000000 is negative as a 32-bit length but a large
  // positive one with REX.W, and 0x100000000 is 0 or large in the same way.
  s64 length() {
    static const s64 edges[] = {0, 16, 8, -5, -16, 17, -17, 0x80000000ll, 0x100000000ll, -1};
    return g.next() % 2 ? edges[g.next() % 10] : (s64)(g.next() % 41) - 20;
  }
};

struct TestCase : SimdCase {
  s64 image_at = -1;  // data offset of a stored state image
};

// Builds one case in a fixed order: random state first, then the values the flags ask for, then
// the address register, then the instruction bytes. The later steps overwrite the earlier ones, so
// moving the random fill down would destroy the prepared operands.
TestCase make(const Template &t, Gen &gen, bool compat, bool memform, u64 address) {
  TestCase c;
  // The offset is recorded only when the first 32 bytes of the image lie inside the data block,
  // because run_templates later patches bytes 30 and 31 there. An address below kDataBase wraps to
  // a huge unsigned value and fails the test too.
  if ((t.flags & SAVE) && address - kDataBase + 32 <= native::kDataSize)
    c.image_at = (s64)(address - kDataBase);
  c.compat = compat;
  c.name = t.name;
  for (int r = 0; r < 16; r++) c.in.gpr[r] = gen.g.value(64);
  // Replaces the random RSP with an address counted from the data block, as a random one would
  // point nowhere useful.
  c.in.gpr[native::RSP] = kDataBase + 0x1800;
  // 0x202 is the always-set bit 1 plus IF; only the arithmetic flags vary.
  c.in.rflags = 0x202 | (gen.g.next() & native::kArithFlags);
  c.data.resize(native::kDataSize);
  for (u32 k = 0; k < native::kDataSize; k += 8) {
    u64 v = gen.lane_value();
    memcpy(&c.data[k], &v, 8);
  }
  SimdState &s = c.simd;
  for (auto &x : s.xmm) x.xmm_u64[0] = gen.lane_value(), x.xmm_u64[1] = gen.lane_value();
  // Exponents, tags and TOP start out random because MMX instructions change them as well as the
  // registers; fixed starting values could hide a handler that forgets to.
  for (unsigned p = 0; p < 8; p++) {
    s.mm[p] = gen.lane_value();
    s.exp[p] = (u16)gen.g.next();
  }
  s.tags = (u8)gen.g.next();
  s.top = (u8)(gen.g.next() & 7);
  // 0x1F80 masks all six SSE exceptions. The random part, 0x603F, covers the rounding mode in bits
  // 13 and 14 and the sticky flags in bits 0 to 5, so no reserved bit is set.
  s.mxcsr = 0x1F80 | (u32)(gen.g.next() & 0x603F);
  // 32-bit code has no REX prefix and reaches only registers 0 to 7.
  unsigned reg = gen.g.next() % (compat ? 8 : 16), rm = gen.g.next() % (compat ? 8 : 16);
  // There are eight MMX registers, so their numbers must not ask for a REX extension bit.
  if (t.flags & MMR) reg &= 7;
  if (t.flags & MMM) rm &= 7;
  // An opcode extension replaces the random register number, and the memory form fixes rm to 3.
  // Both must be settled before the operand values below are stored by register number.
  if (t.ext >= 0) reg = (unsigned)t.ext;
  if (memform) rm = 3;  // [rbx]
  // A random 64-bit count would nearly always exceed the lane width and merely clear the result.
  // The chosen count goes into the rm register; the memory form takes its count from the data
  // block instead.
  if (t.flags & COUNT) {
    u64 n = gen.count();
    if (t.flags & MMM)
      s.mm[rm & 7] = n;
    else
      s.xmm[rm].xmm_u64[0] = n;
  }
  // With an all-zero mask a masked store writes no byte, which random masks would hardly ever
  // produce.
  if (t.flags & ZMASK) {
    if (t.flags & MMM)
      s.mm[rm & 7] = 0;
    else
      s.xmm[rm] = qx_xmm_reg_t{};
  }
  if (t.flags & LEN) {
    c.in.gpr[native::RAX] = (u64)gen.length();
    c.in.gpr[native::RDX] = (u64)gen.length();
  }
  if (t.flags & RDI) c.in.gpr[native::RDI] = address;
  // Bit 0 requests the x87 component and bit 1 the SSE component, so all four combinations occur,
  // including none.
  if (t.flags & XS) {
    c.in.gpr[native::RAX] = gen.g.next() & 3;
    c.in.gpr[native::RDX] = 0;
  }
  if (t.flags & IMAGE) {
    // Random registers and environment with every exception masked, a valid MXCSR and an
    // XSAVE header naming only the x87 and SSE components.
    std::vector<u8> im(576);
    for (auto &b : im) b = (u8)gen.g.next();
    // With all x87 exceptions masked in the control word, the sticky flags in the status word may
    // be random without leaving an exception pending. Bits 11 to 13, the TOP field, vary too.
    u16 fcw = 0x037F, fsw = (u16)(gen.g.next() & 0x387F & ~0x80);
    // A reserved bit set in the image's MXCSR would make the restore raise #GP and hide the
    // comparison of the loaded state.
    u32 mx = 0x1F80 | (u32)(gen.g.next() & 0x603F);
    memcpy(&im[0], &fcw, 2);
    memcpy(&im[2], &fsw, 2);
    memcpy(&im[24], &mx, 4);
    // The 64 bytes after the 512-byte legacy area are the XSAVE header. XRSTOR faults on bad
    // reserved fields, so the header is zeroed before its first byte names the components; a
    // component left out there is set to its initial state if requested.
    memset(&im[512], 0, 64);
    im[512] = (u8)(gen.g.next() & 3);
    // The copy stops at the end of the data block, so an image placed near it is cut short and the
    // buffer is not overrun.
    for (size_t k = 0; k < im.size() && address - kDataBase + k < native::kDataSize; k++)
      c.data[address - kDataBase + k] = im[k];
  }
  // In the register form RBX keeps its random value, since nothing is addressed through it.
  if (memform) c.in.gpr[native::RBX] = address;
  std::vector<u8> &b = c.insn;
  b = t.pfx;
  if (!compat) {
    // REX carries W in bit 3, the high bit of reg in bit 2 and the high bit of rm in bit 0. With
    // reg 10, rm 9 and no W it is 0x45, and the ModRM byte below becomes 0xC0 | 2 << 3 | 1 = 0xD1.
    u8 rex = 0x40 | ((t.flags & W) ? 8 : 0) | ((reg & 8) ? 4 : 0) | ((rm & 8) ? 1 : 0);
    // A REX byte of plain 0x40 changes nothing for these operands, so it is added to about a
    // quarter of such cases to check that the decoder accepts it.
    if (rex != 0x40 || gen.g.next() % 4 == 0) b.push_back(rex);
  }
  b.insert(b.end(), t.op.begin(), t.op.end());
  // Mode 0 with rm 3 means [rbx] with no SIB byte and no displacement, so the instruction length
  // does not depend on the address.
  if (!(t.flags & NOMODRM)) b.push_back((u8)((memform ? 0 : 0xC0) | (reg & 7) << 3 | (rm & 7)));
  if (t.flags & IMM) b.push_back(gen.imm());
  return c;
}

// Runs every template in register and memory forms on the host and in the emulator.
// `pending_x87`: the x87 status word holds an unmasked-exception summary (ES), which every MMX
// instruction reports as #MF before it changes anything.
void run_templates(const std::vector<Template> &ts, bool compat, int reg_cases = 24,
                   bool pending_x87 = false) {
  // Misaligned operands are expected here; their error lines would only bury real failures.
  qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
  // Each call starts again from the same seed, so its cases do not depend on which tests ran
  // before.
  Gen gen;
  std::vector<TestCase> cases;
  for (const Template &t : ts) {
    // REX.W does not exist in 32-bit code, where those byte values are other instructions.
    if (compat && (t.flags & (W | ONLY64))) continue;
    // Forms that need memory are left out here because this loop passes no usable address. A plain
    // 64-bit template gets 24 register cases by default plus 2 for each of the 8 addresses, 40 in
    // total.
    if (!(t.flags & (MEM | RDI)))
      for (int k = 0; k < reg_cases; k++) cases.push_back(make(t, gen, compat, false, 0));
    // These are register forms by encoding but still write through RDI, so they run once for each
    // address rather than reg_cases times.
    if (t.flags & RDI)
      for (u64 a : kAddresses)
        if (!compat || a < kRoPage - 16) cases.push_back(make(t, gen, compat, false, a));
    // State images get 12 cases at the first, aligned address, where the whole state can be
    // compared, and 2 at the others. In 32-bit code the address filter drops kRoPage - 16 and
    // everything above it.
    if (!(t.flags & (REG | NOMODRM)))
      for (u64 a : kAddresses)
        for (int k = 0; k < ((t.flags & (IMAGE | SAVE)) && a == kAddresses[0] ? 12 : 2); k++)
          if (!compat || a < kRoPage - 16) cases.push_back(make(t, gen, compat, true, a));
  }
  // Only the control and status words change, after the cases are built; the random registers and
  // operands stay as make() left them.
  if (pending_x87)
    for (TestCase &c : cases) {
      c.simd.fcw = 0x037E;  // invalid operation unmasked
      c.simd.fsw = 0x0081;  // and raised
    }
  // The host runs all cases as one batch. The copy to the base type drops image_at but keeps the
  // order, so want[n] still belongs to cases[n].
  std::vector<SimdOutcome> want = run_native(std::vector<SimdCase>(cases.begin(), cases.end()));
  int failures = 0;
  for (size_t n = 0; n < cases.size(); n++) {
    // A failed ASSERT leaves this function at once, since without a host result there is nothing
    // to compare the remaining steps against.
    ASSERT_FALSE(want[n].o.crashed) << cases[n].name << ": host run failed";
    SimdOutcome got = run_emu(cases[n]);
    // MXCSR_MASK bits 16-31 are model-specific extensions of the host (zero here).
    if (cases[n].image_at >= 0 && !want[n].o.data.empty() && !got.o.data.empty())
      for (int k = 30; k < 32; k++)
        got.o.data[cases[n].image_at + k] = want[n].o.data[cases[n].image_at + k];
    ASSERT_FALSE(got.o.crashed) << cases[n].name << ": emulator did not decode the bytes";
    std::string d = diff(cases[n], want[n], got);
    // Every mismatch is counted but only the first 12 are printed, so one broken handler does not
    // flood the log; the check after the loop still shows the total.
    if (!d.empty() && failures++ < 12)
      ADD_FAILURE() << cases[n].name << (compat ? " (32-bit)" : "") << " bytes "
                    << bytes_text(cases[n].insn) << "\n"
                    << d;
  }
  EXPECT_EQ(failures, 0);
}

bool host_has_all() {
  // SSSE3 (ecx 9), SSE4.1 (19), SSE4.2 (20), AES (25), PCLMULQDQ (1).
  return host_has(9) && host_has(19) && host_has(20) && host_has(25) && host_has(1);
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave only the helper and the test would go on.
#define SKIP_WITHOUT_HOST_SIMD() \
  if (!host_has_all()) GTEST_SKIP() << "host lacks SSSE3, SSE4.1, SSE4.2, AES or PCLMULQDQ"

// The immediate shifts share the opcodes 0F 71 to 0F 73 and are told apart by the reg field: 2
// shifts right, 4 shifts right with the sign and 6 shifts left. They have no memory form, hence
// REG.
std::vector<Template> mmx_templates() {
  return {
      mmx("punpcklbw", {0x0F, 0x60}),
      mmx("punpcklwd", {0x0F, 0x61}),
      mmx("punpckldq", {0x0F, 0x62}),
      mmx("packsswb", {0x0F, 0x63}),
      mmx("pcmpgtb", {0x0F, 0x64}),
      mmx("pcmpgtw", {0x0F, 0x65}),
      mmx("pcmpgtd", {0x0F, 0x66}),
      mmx("packuswb", {0x0F, 0x67}),
      mmx("punpckhbw", {0x0F, 0x68}),
      mmx("punpckhwd", {0x0F, 0x69}),
      mmx("punpckhdq", {0x0F, 0x6A}),
      mmx("packssdw", {0x0F, 0x6B}),
      {"movd mm,r/m32", {}, {0x0F, 0x6E}, MMR | GM},
      {"movq mm,r/m64", {}, {0x0F, 0x6E}, MMR | GM | W},
      mmx("movq mm,mm/m64", {0x0F, 0x6F}),
      mmx("pshufw", {0x0F, 0x70}, IMM),
      mmx("psrlw imm", {0x0F, 0x71}, IMM | REG, 2),
      mmx("psraw imm", {0x0F, 0x71}, IMM | REG, 4),
      mmx("psllw imm", {0x0F, 0x71}, IMM | REG, 6),
      mmx("psrld imm", {0x0F, 0x72}, IMM | REG, 2),
      mmx("psrad imm", {0x0F, 0x72}, IMM | REG, 4),
      mmx("pslld imm", {0x0F, 0x72}, IMM | REG, 6),
      mmx("psrlq imm", {0x0F, 0x73}, IMM | REG, 2),
      mmx("psllq imm", {0x0F, 0x73}, IMM | REG, 6),
      mmx("pcmpeqb", {0x0F, 0x74}),
      mmx("pcmpeqw", {0x0F, 0x75}),
      mmx("pcmpeqd", {0x0F, 0x76}),
      mmx("emms", {0x0F, 0x77}, NOMODRM),
      {"movd r/m32,mm", {}, {0x0F, 0x7E}, MMR | GM},
      {"movq r/m64,mm", {}, {0x0F, 0x7E}, MMR | GM | W},
      mmx("movq mm/m64,mm", {0x0F, 0x7F}),
      {"pinsrw mm", {}, {0x0F, 0xC4}, MMR | GM | IMM},
      {"pextrw mm", {}, {0x0F, 0xC5}, MMM | GR | IMM | REG},
      mmx("psrlw", {0x0F, 0xD1}, COUNT),
      mmx("psrld", {0x0F, 0xD2}, COUNT),
      mmx("psrlq", {0x0F, 0xD3}, COUNT),
      mmx("paddq", {0x0F, 0xD4}),
      mmx("pmullw", {0x0F, 0xD5}),
      {"pmovmskb mm", {}, {0x0F, 0xD7}, MMM | GR | REG},
      mmx("psubusb", {0x0F, 0xD8}),
      mmx("psubusw", {0x0F, 0xD9}),
      mmx("pminub", {0x0F, 0xDA}),
      mmx("pand", {0x0F, 0xDB}),
      mmx("paddusb", {0x0F, 0xDC}),
      mmx("paddusw", {0x0F, 0xDD}),
      mmx("pmaxub", {0x0F, 0xDE}),
      mmx("pandn", {0x0F, 0xDF}),
      mmx("pavgb", {0x0F, 0xE0}),
      mmx("psraw", {0x0F, 0xE1}, COUNT),
      mmx("psrad", {0x0F, 0xE2}, COUNT),
      mmx("pavgw", {0x0F, 0xE3}),
      mmx("pmulhuw", {0x0F, 0xE4}),
      mmx("pmulhw", {0x0F, 0xE5}),
      mmx("movntq", {0x0F, 0xE7}, MEM),
      mmx("psubsb", {0x0F, 0xE8}),
      mmx("psubsw", {0x0F, 0xE9}),
      mmx("pminsw", {0x0F, 0xEA}),
      mmx("por", {0x0F, 0xEB}),
      mmx("paddsb", {0x0F, 0xEC}),
      mmx("paddsw", {0x0F, 0xED}),
      mmx("pmaxsw", {0x0F, 0xEE}),
      mmx("pxor", {0x0F, 0xEF}),
      mmx("psllw", {0x0F, 0xF1}, COUNT),
      mmx("pslld", {0x0F, 0xF2}, COUNT),
      mmx("psllq", {0x0F, 0xF3}, COUNT),
      mmx("pmuludq", {0x0F, 0xF4}),
      mmx("pmaddwd", {0x0F, 0xF5}),
      mmx("psadbw", {0x0F, 0xF6}),
      mmx("maskmovq", {0x0F, 0xF7}, REG | RDI),
      mmx("maskmovq zero mask", {0x0F, 0xF7}, REG | RDI | ZMASK),
      mmx("psubb", {0x0F, 0xF8}),
      mmx("psubw", {0x0F, 0xF9}),
      mmx("psubd", {0x0F, 0xFA}),
      mmx("psubq", {0x0F, 0xFB}),
      mmx("paddb", {0x0F, 0xFC}),
      mmx("paddw", {0x0F, 0xFD}),
      mmx("paddd", {0x0F, 0xFE}),
      mmx("pshufb mm", {0x0F, 0x38, 0x00}),
      mmx("phaddw mm", {0x0F, 0x38, 0x01}),
      mmx("phaddd mm", {0x0F, 0x38, 0x02}),
      mmx("phaddsw mm", {0x0F, 0x38, 0x03}),
      mmx("pmaddubsw mm", {0x0F, 0x38, 0x04}),
      mmx("phsubw mm", {0x0F, 0x38, 0x05}),
      mmx("phsubd mm", {0x0F, 0x38, 0x06}),
      mmx("phsubsw mm", {0x0F, 0x38, 0x07}),
      mmx("psignb mm", {0x0F, 0x38, 0x08}),
      mmx("psignw mm", {0x0F, 0x38, 0x09}),
      mmx("psignd mm", {0x0F, 0x38, 0x0A}),
      mmx("pmulhrsw mm", {0x0F, 0x38, 0x0B}),
      mmx("pabsb mm", {0x0F, 0x38, 0x1C}),
      mmx("pabsw mm", {0x0F, 0x38, 0x1D}),
      mmx("pabsd mm", {0x0F, 0x38, 0x1E}),
      mmx("palignr mm", {0x0F, 0x3A, 0x0F}, IMM),
  };
}

// The mandatory prefix picks the instruction behind one opcode: 0F 10 is movups, with 66 movupd,
// with F3 movss and with F2 movsd. Loads and stores are separate entries because they have
// separate opcodes. ldmxcsr reads random data, so values with reserved bits must fault as on the
// host.
std::vector<Template> sse_move_templates() {
  return {
      xnp("movups", {0x0F, 0x10}),
      xnp("movups st", {0x0F, 0x11}),
      x66("movupd", {0x0F, 0x10}),
      x66("movupd st", {0x0F, 0x11}),
      xf3("movss", {0x0F, 0x10}),
      xf3("movss st", {0x0F, 0x11}),
      xf2("movsd", {0x0F, 0x10}),
      xf2("movsd st", {0x0F, 0x11}),
      xnp("movlps/movhlps", {0x0F, 0x12}),
      xnp("movlps st", {0x0F, 0x13}, MEM),
      x66("movlpd", {0x0F, 0x12}, MEM),
      x66("movlpd st", {0x0F, 0x13}, MEM),
      xnp("movhps/movlhps", {0x0F, 0x16}),
      xnp("movhps st", {0x0F, 0x17}, MEM),
      x66("movhpd", {0x0F, 0x16}, MEM),
      x66("movhpd st", {0x0F, 0x17}, MEM),
      xf3("movsldup", {0x0F, 0x12}),
      xf3("movshdup", {0x0F, 0x16}),
      xf2("movddup", {0x0F, 0x12}),
      xnp("movaps", {0x0F, 0x28}),
      xnp("movaps st", {0x0F, 0x29}),
      x66("movapd", {0x0F, 0x28}),
      x66("movapd st", {0x0F, 0x29}),
      xnp("movntps", {0x0F, 0x2B}, MEM),
      x66("movntpd", {0x0F, 0x2B}, MEM),
      {"movmskps", {}, {0x0F, 0x50}, GR | REG},
      {"movmskpd", {0x66}, {0x0F, 0x50}, GR | REG},
      {"movd xmm,r/m32", {0x66}, {0x0F, 0x6E}, GM},
      {"movq xmm,r/m64", {0x66}, {0x0F, 0x6E}, GM | W},
      x66("movdqa", {0x0F, 0x6F}),
      xf3("movdqu", {0x0F, 0x6F}),
      {"movd r/m32,xmm", {0x66}, {0x0F, 0x7E}, GM},
      {"movq r/m64,xmm", {0x66}, {0x0F, 0x7E}, GM | W},
      xf3("movq xmm,xmm/m64", {0x0F, 0x7E}),
      x66("movdqa st", {0x0F, 0x7F}),
      xf3("movdqu st", {0x0F, 0x7F}),
      {"movnti", {}, {0x0F, 0xC3}, GR | MEM},
      {"movnti64", {}, {0x0F, 0xC3}, GR | MEM | W},
      x66("movq xmm/m64,xmm", {0x0F, 0xD6}),
      {"movq2dq", {0xF3}, {0x0F, 0xD6}, MMM | REG},
      {"movdq2q", {0xF2}, {0x0F, 0xD6}, MMR | REG},
      {"pmovmskb xmm", {0x66}, {0x0F, 0xD7}, GR | REG},
      x66("movntdq", {0x0F, 0xE7}, MEM),
      xf2("lddqu", {0x0F, 0xF0}, MEM),
      x66("maskmovdqu", {0x0F, 0xF7}, REG | RDI),
      x66("pmovsxbw", {0x0F, 0x38, 0x20}),
      x66("pmovsxbd", {0x0F, 0x38, 0x21}),
      x66("pmovsxbq", {0x0F, 0x38, 0x22}),
      x66("pmovsxwd", {0x0F, 0x38, 0x23}),
      x66("pmovsxwq", {0x0F, 0x38, 0x24}),
      x66("pmovsxdq", {0x0F, 0x38, 0x25}),
      x66("movntdqa", {0x0F, 0x38, 0x2A}, MEM),
      x66("pmovzxbw", {0x0F, 0x38, 0x30}),
      x66("pmovzxbd", {0x0F, 0x38, 0x31}),
      x66("pmovzxbq", {0x0F, 0x38, 0x32}),
      x66("pmovzxwd", {0x0F, 0x38, 0x33}),
      x66("pmovzxwq", {0x0F, 0x38, 0x34}),
      x66("pmovzxdq", {0x0F, 0x38, 0x35}),
      x66("palignr", {0x0F, 0x3A, 0x0F}, IMM),
      xnp("ldmxcsr", {0x0F, 0xAE}, MEM, 2),
      xnp("stmxcsr", {0x0F, 0xAE}, MEM, 3),
  };
}

// All of these share 0F AE and differ in the reg field. SAVE makes run_templates level the
// model-specific mask bytes, and IMAGE makes make() lay out something valid to restore. XSAVE and
// XRSTOR need 64-byte alignment, so addresses such as kDataBase + 0x808 exercise the fault path.
std::vector<Template> state_image_templates() {
  return {
      xnp("fxsave", {0x0F, 0xAE}, MEM | SAVE, 0),
      xnp("fxsave64", {0x0F, 0xAE}, MEM | W | SAVE, 0),
      xnp("fxrstor", {0x0F, 0xAE}, MEM | IMAGE, 1),
      xnp("fxrstor64", {0x0F, 0xAE}, MEM | IMAGE | W, 1),
      xnp("xsave", {0x0F, 0xAE}, MEM | XS | SAVE, 4),
      xnp("xsave64", {0x0F, 0xAE}, MEM | XS | W | SAVE, 4),
      xnp("xrstor", {0x0F, 0xAE}, MEM | XS | IMAGE, 5),
      xnp("xrstor64", {0x0F, 0xAE}, MEM | XS | IMAGE | W, 5),
  };
}

// Most of these have no special operands, so tables of name and opcode byte are enough and loops
// add the prefix. Groups that need other flags or an opcode extension have their own loop; an
// entry moved to the wrong one would still run, but as a different or poorly tested instruction.
std::vector<Template> sse_int_templates() {
  std::vector<Template> t;
  const std::pair<const char *, u8> ops[] = {
      {"punpcklbw", 0x60},  {"punpcklwd", 0x61},  {"punpckldq", 0x62}, {"packsswb", 0x63},
      {"pcmpgtb", 0x64},    {"pcmpgtw", 0x65},    {"pcmpgtd", 0x66},   {"packuswb", 0x67},
      {"punpckhbw", 0x68},  {"punpckhwd", 0x69},  {"punpckhdq", 0x6A}, {"packssdw", 0x6B},
      {"punpcklqdq", 0x6C}, {"punpckhqdq", 0x6D}, {"pcmpeqb", 0x74},   {"pcmpeqw", 0x75},
      {"pcmpeqd", 0x76},    {"paddq", 0xD4},      {"pmullw", 0xD5},    {"psubusb", 0xD8},
      {"psubusw", 0xD9},    {"pminub", 0xDA},     {"pand", 0xDB},      {"paddusb", 0xDC},
      {"paddusw", 0xDD},    {"pmaxub", 0xDE},     {"pandn", 0xDF},     {"pavgb", 0xE0},
      {"pavgw", 0xE3},      {"pmulhuw", 0xE4},    {"pmulhw", 0xE5},    {"psubsb", 0xE8},
      {"psubsw", 0xE9},     {"pminsw", 0xEA},     {"por", 0xEB},       {"paddsb", 0xEC},
      {"paddsw", 0xED},     {"pmaxsw", 0xEE},     {"pxor", 0xEF},      {"pmuludq", 0xF4},
      {"pmaddwd", 0xF5},    {"psadbw", 0xF6},     {"psubb", 0xF8},     {"psubw", 0xF9},
      {"psubd", 0xFA},      {"psubq", 0xFB},      {"paddb", 0xFC},     {"paddw", 0xFD},
      {"paddd", 0xFE},      {"unpcklpd", 0x14},   {"unpckhpd", 0x15},  {"andpd", 0x54},
      {"andnpd", 0x55},     {"orpd", 0x56},       {"xorpd", 0x57}};
  for (auto &o : ops) t.push_back(x66(o.first, {0x0F, o.second}));
  for (auto &o : std::vector<std::pair<const char *, u8>>{{"unpcklps", 0x14},
                                                          {"unpckhps", 0x15},
                                                          {"andps", 0x54},
                                                          {"andnps", 0x55},
                                                          {"orps", 0x56},
                                                          {"xorps", 0x57}})
    t.push_back(xnp(o.first, {0x0F, o.second}));
  // Kept out of the first table because the source operand is one count for all lanes and needs
  // the COUNT values.
  for (auto &o : std::vector<std::pair<const char *, u8>>{{"psrlw", 0xD1},
                                                          {"psrld", 0xD2},
                                                          {"psrlq", 0xD3},
                                                          {"psraw", 0xE1},
                                                          {"psrad", 0xE2},
                                                          {"psllw", 0xF1},
                                                          {"pslld", 0xF2},
                                                          {"psllq", 0xF3}})
    t.push_back(x66(o.first, {0x0F, o.second}, COUNT));
  // Extensions 3 and 7 of opcode 0x73 shift the whole register by bytes, not bits, and exist only
  // for XMM registers; that is why they are missing from the MMX list.
  const struct {
    const char *n;
    u8 op;
    int ext;
  } imm_shifts[] = {{"psrlw imm", 0x71, 2}, {"psraw imm", 0x71, 4}, {"psllw imm", 0x71, 6},
                    {"psrld imm", 0x72, 2}, {"psrad imm", 0x72, 4}, {"pslld imm", 0x72, 6},
                    {"psrlq imm", 0x73, 2}, {"psrldq", 0x73, 3},    {"psllq imm", 0x73, 6},
                    {"pslldq", 0x73, 7}};
  for (auto &s : imm_shifts) t.push_back(x66(s.n, {0x0F, s.op}, IMM | REG, s.ext));
  // The second byte 0x38 selects another opcode map, so numbers such as 0x14 mean something else
  // here than above. pblendvb, blendvps and blendvpd take their mask from XMM0 without naming it,
  // and make() fills that register like the others. ptest writes nothing but flags.
  const std::pair<const char *, u8> ops38[] = {
      {"pshufb", 0x00},     {"phaddw", 0x01},    {"phaddd", 0x02},   {"phaddsw", 0x03},
      {"pmaddubsw", 0x04},  {"phsubw", 0x05},    {"phsubd", 0x06},   {"phsubsw", 0x07},
      {"psignb", 0x08},     {"psignw", 0x09},    {"psignd", 0x0A},   {"pmulhrsw", 0x0B},
      {"pblendvb", 0x10},   {"blendvps", 0x14},  {"blendvpd", 0x15}, {"ptest", 0x17},
      {"pabsb", 0x1C},      {"pabsw", 0x1D},     {"pabsd", 0x1E},    {"pmuldq", 0x28},
      {"pcmpeqq", 0x29},    {"packusdw", 0x2B},  {"pcmpgtq", 0x37},  {"pminsb", 0x38},
      {"pminsd", 0x39},     {"pminuw", 0x3A},    {"pminud", 0x3B},   {"pmaxsb", 0x3C},
      {"pmaxsd", 0x3D},     {"pmaxuw", 0x3E},    {"pmaxud", 0x3F},   {"pmulld", 0x40},
      {"phminposuw", 0x41}, {"aesimc", 0xDB},    {"aesenc", 0xDC},   {"aesenclast", 0xDD},
      {"aesdec", 0xDE},     {"aesdeclast", 0xDF}};
  for (auto &o : ops38) t.push_back(x66(o.first, {0x0F, 0x38, o.second}));
  return t;
}

// pcmpestrm and pcmpestri appear with and without REX.W, since W decides whether the lengths are
// read from 64-bit or 32-bit registers. The pcmpistr forms find the length from a zero element and
// need no LEN. The 16-bit crc32 carries two prefixes, 66 for the operand size and F2 as part of
// the opcode.
std::vector<Template> shuffle_templates() {
  return {
      x66("pshufd", {0x0F, 0x70}, IMM),
      xf3("pshufhw", {0x0F, 0x70}, IMM),
      xf2("pshuflw", {0x0F, 0x70}, IMM),
      xnp("shufps", {0x0F, 0xC6}, IMM),
      x66("shufpd", {0x0F, 0xC6}, IMM),
      {"pinsrw xmm", {0x66}, {0x0F, 0xC4}, GM | IMM},
      {"pextrw xmm", {0x66}, {0x0F, 0xC5}, GR | IMM | REG},
      x66("blendps", {0x0F, 0x3A, 0x0C}, IMM),
      x66("blendpd", {0x0F, 0x3A, 0x0D}, IMM),
      x66("pblendw", {0x0F, 0x3A, 0x0E}, IMM),
      {"pextrb", {0x66}, {0x0F, 0x3A, 0x14}, GM | IMM},
      {"pextrw m16", {0x66}, {0x0F, 0x3A, 0x15}, GM | IMM},
      {"pextrd", {0x66}, {0x0F, 0x3A, 0x16}, GM | IMM},
      {"pextrq", {0x66}, {0x0F, 0x3A, 0x16}, GM | IMM | W},
      {"extractps", {0x66}, {0x0F, 0x3A, 0x17}, GM | IMM},
      {"pinsrb", {0x66}, {0x0F, 0x3A, 0x20}, GM | IMM},
      x66("insertps", {0x0F, 0x3A, 0x21}, IMM),
      {"pinsrd", {0x66}, {0x0F, 0x3A, 0x22}, GM | IMM},
      {"pinsrq", {0x66}, {0x0F, 0x3A, 0x22}, GM | IMM | W},
      x66("mpsadbw", {0x0F, 0x3A, 0x42}, IMM),
      x66("pclmulqdq", {0x0F, 0x3A, 0x44}, IMM),
      x66("aeskeygenassist", {0x0F, 0x3A, 0xDF}, IMM),
      x66("pcmpestrm", {0x0F, 0x3A, 0x60}, IMM | LEN),
      x66("pcmpestri", {0x0F, 0x3A, 0x61}, IMM | LEN),
      {"pcmpestrm64", {0x66}, {0x0F, 0x3A, 0x60}, IMM | LEN | W},
      {"pcmpestri64", {0x66}, {0x0F, 0x3A, 0x61}, IMM | LEN | W},
      x66("pcmpistrm", {0x0F, 0x3A, 0x62}, IMM),
      x66("pcmpistri", {0x0F, 0x3A, 0x63}, IMM),
      {"crc32 r32,r/m8", {0xF2}, {0x0F, 0x38, 0xF0}, GR | GM},
      {"crc32 r32,r/m16", {0x66, 0xF2}, {0x0F, 0x38, 0xF1}, GR | GM},
      {"crc32 r32,r/m32", {0xF2}, {0x0F, 0x38, 0xF1}, GR | GM},
      {"crc32 r64,r/m64", {0xF2}, {0x0F, 0x38, 0xF1}, GR | GM | W},
  };
}

// The second call repeats the list as 32-bit code; run_templates leaves out the REX.W entries
// there.
TEST(SimdDiff, MmxAndSsse3OnMmxRegisters) {
  SKIP_WITHOUT_HOST_SIMD();
  run_templates(mmx_templates(), false);
  run_templates(mmx_templates(), true);
}

// Two register cases are enough, as the pending exception stops an instruction before its operand
// values matter. The memory forms still visit every address, so the emulator must also agree on
// which fault wins when the operand is bad too.
TEST(SimdDiff, MmxReportsAPendingX87Exception) {
  SKIP_WITHOUT_HOST_SIMD();
  run_templates(mmx_templates(), false, 2, true);
}

TEST(SimdDiff, DataMoves) {
  SKIP_WITHOUT_HOST_SIMD();
  run_templates(sse_move_templates(), false);
  run_templates(sse_move_templates(), true);
}

TEST(SimdDiff, PackedIntegerArithmeticLogicAndAes) {
  SKIP_WITHOUT_HOST_SIMD();
  run_templates(sse_int_templates(), false);
  run_templates(sse_int_templates(), true);
}

// The images match the host's bytes for every field both define (the environment, MXCSR and its
// mask, the registers and the XSAVE header's XSTATE_BV), and a restore loads the same state.
TEST(SimdDiff, StateImages) {
  SKIP_WITHOUT_HOST_SIMD();
  // Bit 26 says the processor has XSAVE and bit 27 that the operating system has enabled it.
  // Without the second one the host would raise #UD in place of saving or restoring.
  if (!host_has(26) || !host_has(27)) GTEST_SKIP() << "host lacks XSAVE or OSXSAVE";
  run_templates(state_image_templates(), false);
  run_templates(state_image_templates(), true);
}

TEST(SimdDiff, ShufflesInsertsExtractsStringsCrcAndCarrylessMultiply) {
  SKIP_WITHOUT_HOST_SIMD();
  // The immediate selects lanes, element types or string compare modes here, so 64 register cases
  // are run in place of 24 to reach more of its 256 values.
  run_templates(shuffle_templates(), false, 64);
  run_templates(shuffle_templates(), true, 64);
}

}  // namespace
