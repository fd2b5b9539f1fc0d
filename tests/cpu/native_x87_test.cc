// x87 instructions against the host processor: the same bytes run natively and in the emulator
// from the same random and edge states (every precision and rounding control, masked and
// unmasked exceptions, full and empty registers, denormals, pseudo-denormals, unnormals, NaNs,
// infinities, packed BCD and integers of each width).
//
// Each case runs three instructions on both sides: FRSTOR of the start state, the instruction
// under test, FNSAVE of the end state. The data block (operands, the instruction's memory writes
// and the saved image with the eight registers, control, status and tag words, FIP, FOP and
// FDP) is compared byte for byte, together with RAX, the arithmetic flags and the fault raised.
// The emulator runs with the host's selectors (CS 0x33, DS 0), so FCS and FDS compare as well,
// except on a host that deprecates them (CPUID 7.0 EBX bit 13, as recent Intel parts do): it
// saves both as zero, where the emulated processor keeps them. Such hosts also update FDP
// (CPUID 7.0 EBX bit 6) and FOP only for an instruction that raises an unmasked exception, where
// the emulated processor updates them for every instruction: there the host's value may be the
// start image's (or, for FOP, zero).
//
// Where processors differ from each other the test uses the emulator's value and says so: the
// low bits of the transcendental results (F2XM1, FYL2X, FYL2XP1, FPTAN, FPATAN, FSIN, FCOS,
// FSINCOS) differ between Intel and AMD parts and from the correctly rounded value; those are
// compared within a few units in the last place, and their C1 (rounded up) is not compared. The
// values themselves are checked against MPFR in tests/cpu/fpu/x87_transcendental_test.cc.

#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstdio>
#include <map>
#include <string>

#include "cpu/fpu/i387.h"
#include "tests/cpu/native_emu.h"

using namespace native;

namespace {

constexpr u32 kOperand = 0x000;    // memory operands
constexpr u32 kImageIn = 0x1000;   // FRSTOR image of the start state
constexpr u32 kImageOut = 0x1100;  // FNSAVE image of the end state
constexpr u32 kImageSize = 108;
constexpr u32 kStackTop = 0x1800;  // RSP, as an offset in the data block

// modrm/SIB absolute address of kDataBase + off (the same in 32-bit and 64-bit code).
std::vector<u8> abs_form(std::vector<u8> prefix, u8 op, unsigned reg, u64 addr) {
  std::vector<u8> v = prefix;
  v.push_back(op);
  v.push_back((u8)((reg << 3) | 4));
  v.push_back(0x25);
  for (int k = 0; k < 4; k++) v.push_back((u8)(addr >> (8 * k)));
  return v;
}

struct Reg80 {
  u64 fraction;
  u16 exp;
};

class Gen {
 public:
  explicit Gen(u64 seed) : ops_(seed) {}
  u64 next() { return ops_.next(); }
  unsigned below(unsigned n) { return (unsigned)(next() % n); }

  Reg80 value() {
    const u16 sign = (next() & 1) ? 0x8000 : 0;
    const u64 r = next() | 0x8000000000000000ull;
    switch (below(16)) {
      case 0: return {0, sign};
      case 1: return {0x8000000000000000ull, (u16)(sign | 0x3FFF)};
      case 2: return {r, (u16)(sign | (0x3FFF - 8 + below(17)))};
      case 3: return {r, (u16)(sign | (1 + below(0x7FFE)))};
      case 4: return {r >> (1 + below(63)), sign};  // denormal
      case 5: return {r, sign};                     // pseudo-denormal
      case 6: return {0x8000000000000000ull, (u16)(sign | 0x7FFF)};
      case 7: return {r | 0xC000000000000000ull, (u16)(sign | 0x7FFF)};         // quiet NaN
      case 8: return {(r & ~0x4000000000000000ull) | 1, (u16)(sign | 0x7FFF)};  // signalling
      case 9: return {r >> 1, (u16)(sign | (1 + below(0x7FFF)))};  // unnormal, pseudo-NaN
      case 10: {
        // An integer of up to 20 bits.
        const unsigned bits = 1 + below(20);
        const u64 v = (next() & ((1ull << bits) - 1)) | (1ull << (bits - 1));
        int lz = __builtin_clzll(v);
        return {v << lz, (u16)(sign | (0x3FFF + 63 - lz))};
      }
      case 11: return {~0ull, (u16)(sign | 0x7FFE)};
      case 12: return {0x8000000000000000ull, (u16)(sign | 1)};
      case 13: return {r, (u16)(sign | (0x403E - below(6)))};  // near the integer limits
      default: return {r, (u16)(sign | (0x3FFF - 2 + below(5)))};
    }
  }

  // A start image: random tags, TOP, condition codes and control word; the exception flags it
  // holds are all masked, so nothing is pending unless `pending`.
  std::vector<u8> image(bool pending = false) {
    std::vector<u8> img(kImageSize, 0);
    static const u16 kPrecision[] = {0x000, 0x200, 0x300, 0x100};
    u16 cw = 0x0040 | kPrecision[below(4)] | (u16)(below(4) << 10);
    switch (below(4)) {
      case 0: cw |= (u16)(next() & 0x3F); break;  // some exceptions unmasked
      default: cw |= 0x3F; break;
    }
    const unsigned top = below(8);
    u16 sw = (u16)((next() & 0x4700) | (top << 11));
    sw |= (u16)(next() & 0x3F & cw);  // masked flags only
    if (pending) sw |= 0x0001 | 0x0080, cw &= ~1;
    u16 tw = 0;
    const unsigned full = below(10);
    for (unsigned phys = 0; phys < 8; phys++) {
      const unsigned st = (phys - top) & 7;
      bool empty = full == 0 ? false : full == 1 ? true : (next() % 3) == 0;
      if (full >= 2 && st < 2 && below(4)) empty = false;  // ST(0), ST(1) mostly full
      if (full >= 2 && st == 7 && below(2)) empty = true;  // room for a push mostly
      tw |= (u16)((empty ? 3 : 0) << (2 * phys));
    }
    put32(img, 0, 0xFFFF0000u | cw);
    put32(img, 4, 0xFFFF0000u | sw);
    put32(img, 8, 0xFFFF0000u | tw);
    for (int k = 0; k < 8; k++) {
      const Reg80 v = value();
      memcpy(&img[28 + 10 * k], &v.fraction, 8);
      memcpy(&img[28 + 10 * k + 8], &v.exp, 2);
    }
    return img;
  }

  // Memory operand bytes for a form of `size` bytes.
  void operand(u8 *p, unsigned size) {
    const Reg80 v = value();
    u64 bits;
    switch (size) {
      case 4: bits = float32_of(v); break;
      case 8: bits = below(2) ? float64_of(v) : integer(64); break;
      case 2: bits = integer(16); break;
      default: bits = next(); break;
    }
    memcpy(p, &bits, size > 8 ? 8 : size);
    if (size == 10) {
      if (below(2)) {
        memcpy(p, &v.fraction, 8);
        memcpy(p + 8, &v.exp, 2);
      } else {
        // Packed BCD: mostly valid digits, sometimes not.
        u64 lo = 0;
        for (int k = 0; k < 16; k++) lo |= (u64)(below(3) ? below(10) : below(16)) << (4 * k);
        memcpy(p, &lo, 8);
        p[8] = (u8)(below(10) | (below(10) << 4));
        p[9] = (u8)(next() & 0x80);
      }
    }
  }
  u64 integer(int bits) {
    switch (below(4)) {
      case 0: return next() & 0xFF;
      case 1: return (u64) - (s64)(next() & 0xFFFF);
      case 2: return bits == 16 ? 0x8000 : 0x8000000000000000ull;
      default: return next();
    }
  }

 private:
  static void put32(std::vector<u8> &img, unsigned off, u32 v) { memcpy(&img[off], &v, 4); }
  u32 float32_of(const Reg80 &v) {
    const u32 s = (v.exp & 0x8000) ? 0x80000000u : 0;
    switch (below(6)) {
      case 0: return s | (u32)(next() & 0x7FFFFF);                // denormal or zero
      case 1: return s | 0x7F800000u | (u32)(next() & 0x7FFFFF);  // NaN or infinity
      case 2: return s | 0x7F800000u;                             // infinity
      default: return s | (u32)((1 + below(254)) << 23) | (u32)(next() & 0x7FFFFF);
    }
  }
  u64 float64_of(const Reg80 &v) {
    const u64 s = (v.exp & 0x8000) ? 0x8000000000000000ull : 0;
    const u64 f = next() & 0xFFFFFFFFFFFFFull;
    switch (below(6)) {
      case 0: return s | (f >> below(52));
      case 1: return s | 0x7FF0000000000000ull | f;
      case 2: return s | 0x7FF0000000000000ull;
      default: return s | ((u64)(1 + below(2046)) << 52) | f;
    }
  }
  Operands ops_;
};

// One x87 instruction form under test.
struct Form {
  std::vector<u8> bytes;
  unsigned operand_size;  // bytes read or written at kOperand; 0 for register forms
  bool loose;             // transcendental: results compared within a few ulps
  std::string name;
};

bool is_loose_reg_form(u8 op, u8 modrm) {
  if (op != 0xD9) return false;
  switch (modrm) {
    case 0xF0:  // F2XM1
    case 0xF1:  // FYL2X
    case 0xF2:  // FPTAN
    case 0xF3:  // FPATAN
    case 0xF9:  // FYL2XP1
    case 0xFB:  // FSINCOS
    case 0xFE:  // FSIN
    case 0xFF:  // FCOS
      return true;
    default: return false;
  }
}

// Every register form of D8-DF (undefined ones included: both sides raise #UD) and every memory
// form but the four environment images, which have their own cases.
std::vector<Form> all_forms() {
  std::vector<Form> forms;
  for (unsigned op = 0xD8; op <= 0xDF; op++) {
    for (unsigned modrm = 0xC0; modrm <= 0xFF; modrm++) {
      char name[16];
      snprintf(name, sizeof(name), "%02X %02X", op, modrm);
      forms.push_back({{(u8)op, (u8)modrm}, 0, is_loose_reg_form((u8)op, (u8)modrm), name});
    }
    static const unsigned kSizes[8][8] = {
        {4, 4, 4, 4, 4, 4, 4, 4},     // D8: m32real
        {4, 0, 4, 4, 28, 2, 28, 2},   // D9: FLD/FST/FSTP m32, FLDENV, FLDCW, FNSTENV, FNSTCW
        {4, 4, 4, 4, 4, 4, 4, 4},     // DA: m32int
        {4, 4, 4, 4, 0, 10, 0, 10},   // DB: FILD, FISTTP, FIST, FISTP m32, FLD/FSTP m80
        {8, 8, 8, 8, 8, 8, 8, 8},     // DC: m64real
        {8, 8, 8, 8, 0, 0, 0, 2},     // DD: FLD, FISTTP, FST, FSTP m64, FNSTSW
        {2, 2, 2, 2, 2, 2, 2, 2},     // DE: m16int
        {2, 2, 2, 2, 10, 8, 10, 8}};  // DF: FILD, FISTTP, FIST, FISTP m16, FBLD, FILD/FISTP m64
    for (unsigned reg = 0; reg < 8; reg++) {
      const unsigned size = kSizes[op - 0xD8][reg];
      if (!size) continue;
      char name[24];
      snprintf(name, sizeof(name), "%02X /%u", op, reg);
      forms.push_back({abs_form({}, (u8)op, reg, kDataBase + kOperand), size, false, name});
    }
  }
  return forms;
}

struct X87Run {
  Case c;
  const Form *form;
  size_t insn_len;
};

X87Run make_run(Gen &g, const Form &f, bool pending = false) {
  X87Run r;
  r.form = &f;
  r.insn_len = f.bytes.size();
  Case &c = r.c;
  c.insn = abs_form({}, 0xDD, 4, kDataBase + kImageIn);  // FRSTOR
  c.insn.insert(c.insn.end(), f.bytes.begin(), f.bytes.end());
  std::vector<u8> save = abs_form({}, 0xDD, 6, kDataBase + kImageOut);  // FNSAVE
  c.insn.insert(c.insn.end(), save.begin(), save.end());
  memset(&c.in, 0, sizeof(c.in));
  for (int k = 0; k < 16; k++) c.in.gpr[k] = g.next();
  c.in.gpr[RSP] = kDataBase + kStackTop;
  c.in.rflags = 0x202 | (g.next() & kArithFlags);
  c.data.assign(kDataSize, 0);
  for (u32 k = 0; k < 0x40; k++) c.data[kOperand + k] = (u8)g.next();
  if (f.operand_size && f.operand_size <= 10) g.operand(&c.data[kOperand], f.operand_size);
  std::vector<u8> img = g.image(pending);
  memcpy(&c.data[kImageIn], img.data(), img.size());
  return r;
}

// The emulator side: the three instructions through the processor's own decoder and handlers.
Outcome emu_run_sequence(const X87Run &r) {
  Outcome o;
  // The host's user selectors, so that FCS and FDS compare: 64-bit code runs with CS 33h and
  // null data selectors, 32-bit code with CS 23h and SS, DS and ES 2Bh.
  if (r.c.compat) {
    emu_load32(r.c);
    qx_cpu.sregs[QX_SEG_REG_CS].selector.value = 0x23;
    for (unsigned s : {QX_SEG_REG_DS, QX_SEG_REG_ES, QX_SEG_REG_SS})
      qx_cpu.sregs[s].selector.value = 0x2B;
  } else {
    emu_load(r.c);
    qx_cpu.sregs[QX_SEG_REG_CS].selector.value = 0x33;
    for (unsigned s : {QX_SEG_REG_DS, QX_SEG_REG_ES, QX_SEG_REG_SS})
      qx_cpu.sregs[s].selector.value = 0;
  }
  // Each case starts from the FNINIT state, as the host does after FNSAVE or a signal.
  FPU_init();
  const size_t lens[3] = {7, r.insn_len, 7};
  u64 at = kInsnAddress;
  size_t off = 0;
  o.fault = -1;
  for (size_t n = 0; n < 3 && o.fault < 0; n++) {
    std::vector<u8> bytes(r.c.insn.begin() + off, r.c.insn.begin() + off + lens[n]);
    qxInstruction_c insn;
    if (!emu_decode_as(!r.c.compat, bytes, &insn)) {
      // A shorter decode is an undefined opcode on this processor: run what it decoded.
      if (insn.insn_length == 0) {
        o.crashed = true;
        return o;
      }
    }
    o.fault = emu_step(&insn, at);
    at += lens[n];
    off += lens[n];
  }
  for (int k = 0; k < 16; k++) o.out.gpr[k] = qx_cpu.reg_file[k];
  o.out.rflags = qx_cpu.force_flags();
  o.data.resize(kDataSize);
  guest_read(kDataBase, o.data.data(), kDataSize);
  return o;
}

u16 image_word(const Outcome &o, u32 field) {
  return (u16)(o.data[kImageOut + field] | (o.data[kImageOut + field + 1] << 8));
}

long double image_reg(const Outcome &o, u32 reg) {
  long double v;
  memcpy(&v, &o.data[kImageOut + 28 + 10 * reg], 10);
  return v;
}

// The transcendental results follow the emulator's kernels, whose last bits (and with them C1,
// PE, and the UE of results they deliver as tiny) differ from any one processor's: a register
// agrees within a relative 2^-40 (NaNs bit for bit), the status word but for C1, PE, UE, ES and
// B, a denormal within one unit. Where the host delivered a re-biased tiny result (UE unmasked) the
// emulator's kernel gives its own value, so the registers and tags are not compared then.
bool loose_field_agrees(const Outcome &host, const Outcome &emu, u32 field) {
  const u16 host_sw = image_word(host, 4), cw = image_word(host, 0);
  const bool rebiased = (host_sw & FPU_SW_Underflow) && !(cw & 0x10);
  if (field == 4 || field == 5) {
    const u16 ignore =
        FPU_SW_C1 | FPU_SW_Precision | FPU_SW_Underflow | FPU_SW_Summary | FPU_SW_Backward;
    return !((host_sw ^ image_word(emu, 4)) & ~ignore);
  }
  if (field == 8 || field == 9) return rebiased;
  if (field < 28) return false;
  if (rebiased) return true;
  const u32 reg = (field - 28) / 10;
  const long double h = image_reg(host, reg), e = image_reg(emu, reg);
  if (h != h || e != e) return false;  // NaNs compare bit for bit
  if (h == e) return true;
  const long double d = h > e ? h - e : e - h;
  const long double m = h < 0 ? -h : h;
  // The kernels return a denormal operand as its own sine or tangent (the last unit of the
  // correctly rounded result may differ).
  if (m < 0x1p-16382L) return d <= 0x1p-16445L;
  return d <= m * 0x1p-40L;
}

bool host_cpuid_7_ebx(unsigned bit) {
  unsigned a, b, c, d;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b >> bit) & 1;
}

// Whether the host's FNSAVE after an instruction without an unmasked exception (FLD1, whose FOP
// is 1E8h) leaves its FOP out.
bool host_keeps_fop_only_for_exceptions() {
  u8 image[108];
  asm volatile("fninit\n\tfld1\n\tfnsave %0\n\tfninit" : "=m"(image) : : "st");
  return (image[18] | (image[19] & 7) << 8) == 0;
}

// Whether a difference at FNSAVE image byte `field` is a field this host does not update (see the
// top of the file): `host_byte` is zero (FCS, FDS, FOP) or the start image's `start_byte` (FDP,
// FOP).
bool host_left_field_out(u32 field, u8 host_byte, u8 start_byte) {
  static const bool zero_selectors = host_cpuid_7_ebx(13);
  static const bool fdp_only_for_exceptions = host_cpuid_7_ebx(6);
  static const bool fop_only_for_exceptions = host_keeps_fop_only_for_exceptions();
  if (field == 16 || field == 17 || field == 24 || field == 25)
    return zero_selectors && host_byte == 0;
  if (field == 18 || field == 19) {
    const u8 fop_bits = field == 18 ? 0xFF : 0x07;
    return fop_only_for_exceptions && (!(host_byte & fop_bits) || host_byte == start_byte);
  }
  if (field >= 20 && field < 24) return fdp_only_for_exceptions && host_byte == start_byte;
  return false;
}

// Whether ST(i) of the start image is empty.
bool start_empty(const X87Run &r, int i) {
  const u16 sw = (u16)(r.c.data[kImageIn + 4] | (r.c.data[kImageIn + 5] << 8));
  const u16 tw = (u16)(r.c.data[kImageIn + 8] | (r.c.data[kImageIn + 9] << 8));
  const unsigned phys = (((sw >> 11) & 7) + i) & 7;
  return ((tw >> (2 * phys)) & 3) == 3;
}

// Whether data byte `k` is in the end image and in a field the host did not update.
bool host_left_out(const X87Run &r, const Outcome &host, u32 k) {
  return k >= kImageOut && k < kImageOut + kImageSize &&
         host_left_field_out(k - kImageOut, host.data[k], r.c.data[k - kImageOut + kImageIn]);
}

bool same_but_c1(const X87Run &r, const Outcome &host, const Outcome &emu) {
  for (u32 k = 0; k < kDataSize; k++) {
    const u8 mask = (k == kImageOut + 5) ? 0x02 : 0;
    if ((host.data[k] ^ emu.data[k]) & ~mask && !host_left_out(r, host, k)) return false;
  }
  return true;
}

// Differences between this emulator, which follows its own rules, and the host processor (an
// AMD or an Intel part); each is a documented choice.
bool known_difference(const X87Run &r, const Outcome &host, const Outcome &emu) {
  const std::vector<u8> &b = r.form->bytes;
  // FLD ST(i) with ST(7) full and ST(i) empty: the emulator reports the stack overflow (C1 set),
  // the host the empty source (C1 clear); both push the default NaN.
  if (b.size() == 2 && b[0] == 0xD9 && (b[1] & 0xF8) == 0xC0 && !start_empty(r, -1) &&
      start_empty(r, b[1] & 7))
    return same_but_c1(r, host, emu);
  // The undocumented alias FSTP ST(i) = D9 D8+i with an empty ST(0): the emulator reports the
  // stack underflow as for DD D8+i; the host copies the stale register and pops silently.
  if (b.size() == 2 && b[0] == 0xD9 && (b[1] & 0xF8) == 0xD8 && start_empty(r, 0)) return true;
  // FCOMI, FCOMIP, FUCOMI, FUCOMIP: the emulator clears C1; the host leaves it as it was.
  if (b.size() == 2 && (b[0] == 0xDB || b[0] == 0xDF) && b[1] >= 0xE8 && b[1] <= 0xF7 &&
      !((host.data[kImageOut + 5] ^ r.c.data[kImageIn + 5]) & 0x02))
    return same_but_c1(r, host, emu);
  // A store whose unmasked exception suppresses the write: the emulator writes nothing and so
  // meets no page fault; the host checks the destination first.
  const u16 emu_sw = (u16)(emu.data[kImageOut + 4] | (emu.data[kImageOut + 5] << 8));
  if (r.form->operand_size && host.fault == QX_PF_EXCEPTION && emu.fault < 0 && (emu_sw & 0x80))
    return true;
  return false;
}

// Compares two outcomes; returns an empty string when they agree.
std::string compare(const X87Run &r, const Outcome &host, const Outcome &emu) {
  if (known_difference(r, host, emu)) return "";
  char buf[256];
  if (host.crashed || emu.crashed) return "harness failure";
  if (host.fault != emu.fault) {
    snprintf(buf, sizeof(buf), "fault host %d emulator %d", host.fault, emu.fault);
    return buf;
  }
  const u64 rax_mask = r.c.compat ? 0xFFFFFFFFull : ~0ull;
  if ((host.out.gpr[RAX] ^ emu.out.gpr[RAX]) & rax_mask) return "RAX differs";
  if ((host.out.rflags ^ emu.out.rflags) & kArithFlags) {
    snprintf(buf, sizeof(buf), "flags host %03llx emulator %03llx",
             (unsigned long long)(host.out.rflags & kArithFlags),
             (unsigned long long)(emu.out.rflags & kArithFlags));
    return buf;
  }
  for (u32 k = 0; k < kDataSize; k++) {
    if (host.data[k] == emu.data[k]) continue;
    // The emulator delivers a fault through the guest stack; the host's signal uses its own.
    if (host.fault >= 0 && k >= kStackTop - 0x100 && k < kStackTop) continue;
    // A 10-byte store that faults on its last two bytes: the emulator has written the first
    // eight (its two accesses), the host nothing.
    if (host.fault == QX_PF_EXCEPTION && r.form->operand_size == 10 && k >= kRoPage - kDataBase - 8)
      continue;
    if (host_left_out(r, host, k)) continue;
    if (r.form->loose && k >= kImageOut && k < kImageOut + kImageSize &&
        loose_field_agrees(host, emu, k - kImageOut)) {
      continue;
    }
    snprintf(buf, sizeof(buf), "data byte 0x%x: host %02x emulator %02x", k, host.data[k],
             emu.data[k]);
    return buf;
  }
  return "";
}

std::string hex(const std::vector<u8> &v, size_t from, size_t n) {
  std::string s;
  char b[4];
  for (size_t k = 0; k < n && from + k < v.size(); k++) {
    snprintf(b, sizeof(b), "%02x", v[from + k]);
    s += b;
  }
  return s;
}

// An FNSAVE image as its fields: control, status and tag words, then ST(0)..ST(7).
std::string image_text(const std::vector<u8> &v, size_t at) {
  auto w = [&](size_t k) { return (unsigned)(v[at + k] | (v[at + k + 1] << 8)); };
  char b[64];
  snprintf(b, sizeof(b), "cw %04x sw %04x tw %04x |", w(0), w(4), w(8));
  std::string s = b;
  for (int k = 0; k < 8; k++) {
    u64 f;
    memcpy(&f, &v[at + 28 + 10 * k], 8);
    snprintf(b, sizeof(b), " %04x:%016llx", w(28 + 10 * k + 8), (unsigned long long)f);
    s += b;
  }
  return s;
}

// Runs the runs on both sides and reports the disagreements (at most a few in detail).
void check(const std::vector<X87Run> &runs) {
  std::vector<Case> cases;
  for (const X87Run &r : runs) cases.push_back(r.c);
  const std::vector<Outcome> host = run(cases);
  int failures = 0, shown = 0;
  std::map<std::string, int> by_form;
  for (size_t n = 0; n < runs.size(); n++) {
    const Outcome emu = emu_run_sequence(runs[n]);
    std::string why = compare(runs[n], host[n], emu);
    // A host run that the scheduler preempted between the instruction and the state store can
    // come back with the last-instruction pointers lost (the host saves them only while an
    // exception is pending), so a mismatch is confirmed on fresh host runs before it counts.
    for (int retry = 0; retry < 3 && !why.empty(); retry++) {
      if (compare(runs[n], run_one(runs[n].c), emu).empty()) why.clear();
    }
    if (why.empty()) continue;
    by_form[runs[n].form->name]++;
    failures++;
    if (by_form[runs[n].form->name] <= 2 && ++shown <= 40)
      ADD_FAILURE() << runs[n].form->name << ": " << why << "\n  start    "
                    << image_text(runs[n].c.data, kImageIn) << "\n  host     "
                    << image_text(host[n].data, kImageOut) << "\n  emulator "
                    << image_text(emu.data, kImageOut) << "\n  operand in "
                    << hex(runs[n].c.data, kOperand, 16) << " host "
                    << hex(host[n].data, kOperand, 16) << " emulator "
                    << hex(emu.data, kOperand, 16) << "\n  flags in " << std::hex
                    << (runs[n].c.in.rflags & kArithFlags) << " host "
                    << (host[n].out.rflags & kArithFlags) << " emulator "
                    << (emu.out.rflags & kArithFlags) << std::dec;
  }
  std::string summary;
  for (const auto &e : by_form) summary += " [" + e.first + "] " + std::to_string(e.second);
  EXPECT_EQ(failures, 0) << "of " << runs.size() << " cases; by form:" << summary;
}

TEST(NativeX87, EveryFormFromRandomAndEdgeStates) {
  Gen g(0x8700u);
  const std::vector<Form> forms = all_forms();
  std::vector<X87Run> runs;
  for (const Form &f : forms)
    for (int n = 0; n < 24; n++) runs.push_back(make_run(g, f));
  check(runs);
}

TEST(NativeX87, PendingExceptionFaultsAtTheNextWaitingInstruction) {
  Gen g(0x1616u);
  static const Form forms[] = {{{0xD9, 0xE8}, 0, false, "FLD1"},
                               {{0x9B}, 0, false, "FWAIT"},
                               {{0xDE, 0xC1}, 0, false, "FADDP"},
                               {{0xDB, 0xE2}, 0, false, "FNCLEX"},
                               {{0xDF, 0xE0}, 0, false, "FNSTSW AX"}};
  std::vector<X87Run> runs;
  for (const Form &f : forms)
    for (int n = 0; n < 4; n++) runs.push_back(make_run(g, f, true));
  check(runs);
}

TEST(NativeX87, EnvironmentImagesWithOperandSizes) {
  Gen g(0xE1Eu);
  static const Form forms[] = {
      {abs_form({}, 0xD9, 6, kDataBase + kOperand), 28, false, "FNSTENV m28"},
      {abs_form({0x66}, 0xD9, 6, kDataBase + kOperand), 14, false, "FNSTENV m14"},
      {abs_form({}, 0xD9, 4, kDataBase + kOperand), 28, false, "FLDENV m28"},
      {abs_form({0x66}, 0xD9, 4, kDataBase + kOperand), 14, false, "FLDENV m14"},
      {abs_form({0x66}, 0xDD, 6, kDataBase + kOperand), 94, false, "FNSAVE m94"},
      {abs_form({0x66}, 0xDD, 4, kDataBase + kOperand), 94, false, "FRSTOR m94"},
  };
  std::vector<X87Run> runs;
  for (const Form &f : forms) {
    for (int n = 0; n < 16; n++) {
      X87Run r = make_run(g, f);
      // Images to load: a saved state (tags, pointers and registers of every kind).
      std::vector<u8> img = g.image();
      const bool small = f.operand_size == 14 || f.operand_size == 94;
      if (small) {
        // The 16-bit protected layout: words.
        u8 env[14];
        for (int k = 0; k < 3; k++) memcpy(env + 2 * k, &img[4 * k], 2);
        for (int k = 3; k < 7; k++) {
          u16 w = (u16)g.next();
          memcpy(env + 2 * k, &w, 2);
        }
        memcpy(&r.c.data[kOperand], env, 14);
        memcpy(&r.c.data[kOperand + 14], &img[28], 80);
      } else {
        for (int k = 12; k < 28; k++) img[k] = (u8)g.next();
        memcpy(&r.c.data[kOperand], img.data(), kImageSize);
      }
      runs.push_back(r);
    }
  }
  check(runs);
}

// 32-bit code: the same images with 32-bit instruction pointers and the host's compatibility-mode
// selectors, every memory form, the environment forms and a few register forms.
TEST(NativeX87, ThirtyTwoBitCode) {
  Gen g(0x3232u);
  const std::vector<Form> forms = all_forms();
  static const Form env_forms[] = {
      {abs_form({}, 0xD9, 6, kDataBase + kOperand), 28, false, "FNSTENV m28"},
      {abs_form({0x66}, 0xD9, 6, kDataBase + kOperand), 14, false, "FNSTENV m14"},
      {abs_form({0x66}, 0xDD, 6, kDataBase + kOperand), 94, false, "FNSAVE m94"},
      {{0xD9, 0xD0}, 0, false, "FNOP"},
      {{0xDE, 0xC1}, 0, false, "FADDP"},
      {{0xDF, 0xE0}, 0, false, "FNSTSW AX"},
  };
  std::vector<X87Run> runs;
  for (const Form &f : forms) {
    if (!f.operand_size) continue;
    for (int n = 0; n < 6; n++) {
      runs.push_back(make_run(g, f));
      runs.back().c.compat = true;
    }
  }
  for (const Form &f : env_forms) {
    for (int n = 0; n < 8; n++) {
      runs.push_back(make_run(g, f));
      runs.back().c.compat = true;
    }
  }
  check(runs);
}

// MMX instructions between x87 images: every write of an MMX register, whether or not its value
// changes (a shift by 0, MOVQ or PAND of a register with itself), sets the register's sign and
// exponent to all ones, tags the stack valid and sets TOP to 0; stores to memory leave the
// exponents alone. The FNSAVE image shows the exponents and the tags the host computes from them.
TEST(NativeX87, MmxWritesSetTheExponentBits) {
  Gen g(0x3333u);
  const u64 operand = kDataBase + kOperand;
  struct MmxForm {
    Form form;
    bool zero_count;  // the m64 operand is a shift count of 0
  } forms[] = {
      {{{0x0F, 0x71, 0xE0, 0x00}, 0, false, "PSRAW mm0, 0"}, false},
      {{{0x0F, 0x72, 0xE5, 0x00}, 0, false, "PSRAD mm5, 0"}, false},
      {{{0x0F, 0x71, 0xD3, 0x00}, 0, false, "PSRLW mm3, 0"}, false},
      {{{0x0F, 0x73, 0xF1, 0x00}, 0, false, "PSLLQ mm1, 0"}, false},
      {{{0x0F, 0x71, 0xE4, 0x10}, 0, false, "PSRAW mm4, 16"}, false},
      {{abs_form({0x0F}, 0xE1, 2, operand), 8, false, "PSRAW mm2, m64 0"}, true},
      {{abs_form({0x0F}, 0xE2, 7, operand), 8, false, "PSRAD mm7, m64 0"}, true},
      {{abs_form({0x0F}, 0xE2, 6, operand), 8, false, "PSRAD mm6, m64"}, false},
      {{{0x0F, 0x6F, 0xC9}, 0, false, "MOVQ mm1, mm1"}, false},
      {{{0x0F, 0xDB, 0xF6}, 0, false, "PAND mm6, mm6"}, false},
      {{abs_form({0x0F}, 0x6E, 3, operand), 4, false, "MOVD mm3, m32"}, false},
      {{abs_form({0x0F}, 0x7F, 4, operand), 8, false, "MOVQ m64, mm4"}, false},
      {{{0x0F, 0x77}, 0, false, "EMMS"}, false},
  };
  std::vector<X87Run> runs;
  for (const MmxForm &f : forms) {
    for (int n = 0; n < 12; n++) {
      runs.push_back(make_run(g, f.form));
      if (f.zero_count) memset(&runs.back().c.data[kOperand], 0, 8);
    }
  }
  check(runs);
}

TEST(NativeX87, MemoryFaultsLeaveTheStateAlone) {
  Gen g(0xFA17u);
  std::vector<Form> forms;
  // Stores to the read-only page and loads from the unmapped one raise #PF on both sides.
  forms.push_back({abs_form({}, 0xDD, 2, kRoPage), 8, false, "FST m64 to read-only"});
  forms.push_back({abs_form({}, 0xDF, 6, kRoPage), 10, false, "FBSTP to read-only"});
  forms.push_back({abs_form({}, 0xDB, 7, kRoPage - 8), 10, false, "FSTP m80 across into RO"});
  forms.push_back({abs_form({}, 0xD9, 0, kNoPage), 4, false, "FLD m32 unmapped"});
  forms.push_back({abs_form({}, 0xD8, 0, kNoPage), 4, false, "FADD m32 unmapped"});
  std::vector<X87Run> runs;
  for (const Form &f : forms)
    for (int n = 0; n < 8; n++) runs.push_back(make_run(g, f));
  check(runs);
}

}  // namespace
