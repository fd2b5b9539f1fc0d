// Differential tests of the integer instructions: every case runs natively on the host processor
// and in the emulated processor (64-bit mode, same bytes, same addresses), and the registers, the
// defined flags, the data block, the continuation address and any fault must agree. Operands are
// edge values of each width mixed with pseudo-random ones, in 8-, 16-, 32- and 64-bit operand
// sizes, with register and memory operands.

#include <cpuid.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/cpu/native_emu.h"

using namespace native;

namespace {

// The operand lies well inside the data block, so small displacements and bit offsets in either
// direction still reach bytes that the final memory comparison covers.
constexpr u64 kMemOperand = kDataBase + 0x800;  // [rbx] of memory forms
// Pushes write below this address while pops and returns read at and above it, so there must be
// room on both sides.
constexpr u64 kStackTop = kDataBase + 0x1800;

// One instruction encoded for 64-bit code, with the facts that the generators cannot get from its
// bytes. The name also steers code: host_has(), legacy_only() and the tweak callbacks select
// templates by parts of it, so renaming one can change what is tested. The mnemonic may be that of
// another instruction with the same flag results, as XADD uses "add" and CMPXCHG uses "cmp".
struct Template {
  std::string name;      // for messages
  std::string mnemonic;  // for the undefined-flag table
  std::vector<u8> bytes;
  int width;           // operand width in bits
  unsigned count = 1;  // shift count for the undefined-flag table (immediate forms)
  bool count_in_cl = false;
  bool string_op = false;  // implicit RSI/RDI addressing
};

// 66h selects 16-bit operands and 48h is the REX.W prefix. 8-bit operands need no prefix because
// they are chosen by the opcode's lowest bit, which the callers add as v.
std::vector<u8> prefix_for(int width) {
  if (width == 16) return {0x66};
  if (width == 64) return {0x48};
  return {};
}

std::vector<u8> cat(std::vector<u8> a, const std::vector<u8> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// For example modrm(3, 1, 2) is C0h | 08h | 02h = CAh: register form, reg 1 (CX), rm 2 (DX). No
// REX extension bits are produced, so the templates reach only the first eight registers.
u8 modrm(unsigned mod, unsigned reg, unsigned rm) {
  return (u8)(mod << 6 | (reg & 7) << 3 | (rm & 7));
}

// Little-endian, cut to the length asked for: imm(0x8091a2b3, 2) gives B3h A2h.
std::vector<u8> imm(u64 v, int bytes) {
  std::vector<u8> r;
  for (int k = 0; k < bytes; k++) r.push_back((u8)(v >> (8 * k)));
  return r;
}

// Case with random registers; RBX addresses the memory operand, RSP a stack in the data block.
Case make_case(const std::vector<u8> &bytes, Operands &g, int width) {
  Case c;
  c.insn = bytes;
  for (int r = 0; r < 16; r++) c.in.gpr[r] = g.value(width == 8 ? 8 : width);
  // RBX and RSP are replaced after the loop has drawn a value for each register, so the number of
  // draws does not depend on which registers have a fixed role.
  c.in.gpr[RBX] = kMemOperand;
  c.in.gpr[RSP] = kStackTop;
  // 202h is bit 1, which always reads as 1, and the interrupt flag. DF starts clear, so only
  // callbacks that set it make string instructions run backwards.
  c.in.rflags = 0x202 | (g.next() & kArithFlags);
  c.data.resize(kDataSize);
  // The block is filled eight bytes at a time, so its size has to be a multiple of 8.
  for (u32 k = 0; k < kDataSize; k += 8) {
    u64 v = g.value(64);
    memcpy(&c.data[k], &v, 8);
  }
  // The operand is drawn again at the instruction's own width, so that it hits the edge values of
  // that width and not those of 64 bits.
  u64 m = g.value(width);
  memcpy(&c.data[kMemOperand - kDataBase], &m, 8);
  return c;
}

std::string hex(const std::vector<u8> &b) {
  std::string s;
  char buf[4];
  for (u8 x : b) {
    snprintf(buf, sizeof buf, "%02x ", x);
    s += buf;
  }
  return s;
}

// Runs all cases both ways and compares. `undefined` gives the masked flags of each case.
// `emu_bytes` are the bytes the emulator runs (the same instruction encoded for its mode).
void compare(const std::vector<Case> &cases, const std::vector<u32> &undefined,
             const std::vector<std::string> &names, EmuMode mode,
             const std::vector<std::vector<u8>> &emu_bytes) {
  // The native runs happen in one call before the emulator starts; from here on cases, results,
  // masks, names and emulator bytes are matched by index and must have equal lengths.
  auto native_out = run(cases);
  int failures = 0;
  // A systematic error would otherwise print thousands of messages; the limit counts failing
  // cases, each of which can report several differences.
  for (size_t n = 0; n < cases.size() && failures < 20; n++) {
    const Case &c = cases[n];
    const Outcome &h = native_out[n];
    // A fatal assertion leaves only this function. The callers go on, which lets the tests that
    // changed g_mode put it back.
    ASSERT_FALSE(h.crashed) << "native harness died at " << names[n];
    Case ec = c;
    ec.insn = emu_bytes[n];
    Outcome e = emu_run(ec, mode);
    ASSERT_FALSE(e.crashed) << names[n] << ": decoder length differs for " << hex(ec.insn);
    // 01 CA has two bytes natively and becomes 67 66 01 CA in 16-bit code. The difference of -2
    // wraps in unsigned arithmetic and still gives the right sum.
    e.rip_out += c.insn.size() - ec.insn.size();  // compare the continuation, not the length
    const char *in_mode = mode == EmuMode::k32   ? " (32-bit code)"
                          : mode == EmuMode::k16 ? " (16-bit code)"
                                                 : "";
    std::string where = names[n] + in_mode + " [" + hex(ec.insn) + "]";
    bool bad = false;
    // A negative fault number means that the instruction completed. A disagreement about the fault
    // itself ends the comparison, since the other results would differ as a consequence.
    if (h.fault != e.fault) {
      ADD_FAILURE() << where << ": fault host " << h.fault << " emu " << e.fault;
      bad = true;
    } else if (h.fault < 0) {
      // Compatibility-mode code leaves only the low halves of the registers defined.
      const u64 reg_mask = c.compat ? 0xffffffffull : ~0ull;
      // Only cases with `compat` set compare eight registers. A family replayed in 32-bit or
      // 16-bit mode is still compared with native 64-bit code over sixteen full registers, so the
      // emulator must also clear the upper halves on 32-bit writes.
      for (int r = 0; r < (c.compat ? 8 : 16); r++)
        if ((h.out.gpr[r] ^ e.out.gpr[r]) & reg_mask) {
          ADD_FAILURE() << where << ": reg " << r << " host " << std::hex << h.out.gpr[r] << " emu "
                        << e.out.gpr[r] << " in " << c.in.gpr[r];
          bad = true;
        }
      // DF is compared along with the arithmetic flags because CLD, STD and POPFD change it. Flags
      // that the instruction leaves undefined may differ between processors and are masked out.
      u32 mask = (kArithFlags | DF) & ~undefined[n];
      if ((h.out.rflags & mask) != (e.out.rflags & mask)) {
        ADD_FAILURE() << where << ": flags host " << std::hex << (h.out.rflags & mask) << " emu "
                      << (e.out.rflags & mask) << " in " << c.in.rflags;
        bad = true;
      }
      if (h.rip_out != e.rip_out) {
        ADD_FAILURE() << where << ": rip host " << std::hex << h.rip_out << " emu " << e.rip_out;
        bad = true;
      }
      if (h.data != e.data) {
        // Reports the first differing byte; the blocks are known to differ here, so the search
        // finds one.
        size_t k = 0;
        while (h.data[k] == e.data[k]) k++;
        ADD_FAILURE() << where << ": memory differs at +" << std::hex << k;
        bad = true;
      }
    } else {
      // A faulting instruction changes no register (RSP aside: delivery pushed a frame) and no
      // arithmetic flag; a repeated one keeps the progress of its completed elements.
      if (h.fault == 14 && h.fault_addr != e.fault_addr) {
        ADD_FAILURE() << where << ": #PF address host " << std::hex << h.fault_addr << " emu "
                      << e.fault_addr;
        bad = true;
      }
      for (int r = 0; r < (c.compat ? 8 : 16); r++)
        if (r != RSP && ((h.out.gpr[r] ^ e.out.gpr[r]) & (c.compat ? 0xffffffffull : ~0ull))) {
          ADD_FAILURE() << where << ": reg " << r << " at the fault host " << std::hex
                        << h.out.gpr[r] << " emu " << e.out.gpr[r];
          bad = true;
        }
      u32 mask = kArithFlags & ~undefined[n];
      if ((h.out.rflags & mask) != (e.out.rflags & mask)) {
        ADD_FAILURE() << where << ": flags at the fault host " << std::hex << (h.out.rflags & mask)
                      << " emu " << (e.out.rflags & mask);
        bad = true;
      }
    }
    if (bad) failures++;
  }
}

// Builds `per_template` cases of each template and compares them.
// Set while a family runs again with the emulator in 32-bit protected mode or in real mode.
EmuMode g_mode = EmuMode::k64;

// Declared ahead because run_templates() filters with it before its definition.
std::vector<Template> legacy_only(const std::vector<Template> &ts, EmuMode mode);

// The bytes of a 64-bit-code template for 32-bit code: string instructions with 32-bit
// addresses lose their address-size prefix, everything else stays.
std::vector<u8> to_32bit_code(const std::vector<u8> &b) {
  std::vector<u8> out;
  size_t k = 0;
  // Only the leading prefixes are examined, so a 67h inside the opcode, the address bytes or an
  // immediate is kept. F3 67 AA becomes F3 AA, which uses ECX and EDI in 32-bit code just as the
  // prefixed form does in 64-bit code.
  for (; k < b.size() && (b[k] == 0x66 || b[k] == 0x67 || b[k] == 0xf2 || b[k] == 0xf3); k++)
    if (b[k] != 0x67) out.push_back(b[k]);
  out.insert(out.end(), b.begin() + (long)k, b.end());
  return out;
}

// The bytes of a 64-bit-code template for 16-bit code: the operand-size prefix toggles between
// 16 and 32 bits, and an address-size prefix keeps 32-bit addresses.
std::vector<u8> to_16bit_code(const std::vector<u8> &b, int width) {
  // 16-bit code addresses memory through BX, SI and DI forms unless 67h is present. The prefix is
  // therefore added to each instruction, so that a ModRM byte for [rbx] means [ebx].
  std::vector<u8> out = {0x67}, rest;
  bool opsize = false;
  size_t k = 0;
  for (; k < b.size() && (b[k] == 0x66 || b[k] == 0x67 || b[k] == 0xf2 || b[k] == 0xf3); k++) {
    if (b[k] == 0x66)
      opsize = true;
    else if (b[k] != 0x67)
      rest.push_back(b[k]);
  }
  // In 16-bit code 66h selects 32 bits instead of 16. Thus 01 CA becomes 67 66 01 CA, 66 01 CA
  // becomes 67 01 CA, and 8-bit forms get no 66h.
  if (!opsize && width == 32) out.push_back(0x66);
  out.insert(out.end(), rest.begin(), rest.end());
  out.insert(out.end(), b.begin() + (long)k, b.end());
  return out;
}

// Instructions the host may lack (CPUID.1:ECX): such templates are left out on that host.
bool host_has(const std::string &name) {
  unsigned a, b, c, d;
  // Without this CPUID leaf nothing can be confirmed, and each template is left out.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // rfind() with position 0 tests for a prefix, so "movbe load" and "movbe store" both match.
  if (name.rfind("movbe", 0) == 0) return c & (1u << 22);
  if (name.rfind("popcnt", 0) == 0) return c & (1u << 23);
  if (name.rfind("cmpxchg16b", 0) == 0) return c & (1u << 13);
  return true;
}

// Turns templates into cases and hands them to compare(). Templates are first filtered for the
// mode and the host; then each gives `per_template` cases from one generator. The same seed on the
// same host repeats the same values, but adding or removing a template shifts the values of those
// after it.
void run_templates(const std::vector<Template> &ts_in, int per_template, u64 seed,
                   const std::function<void(Case &, const Template &, Operands &)> &tweak = {},
                   EmuMode mode = EmuMode::k64) {
  // An explicit mode argument wins; otherwise the mode set by the test around a whole family
  // applies.
  if (mode == EmuMode::k64) mode = g_mode;
  std::vector<Template> ts;
  for (const Template &t : mode != EmuMode::k64 ? legacy_only(ts_in, mode) : ts_in)
    if (host_has(t.name)) ts.push_back(t);
  Operands g(seed);
  std::vector<Case> cases;
  std::vector<u32> undefined;
  std::vector<std::string> names;
  std::vector<std::vector<u8>> emu_bytes;
  for (const Template &t : ts) {
    for (int k = 0; k < per_template; k++) {
      Case c = make_case(t.bytes, g, t.width);
      // The callback must run before the next line, because it may change CL, and the undefined
      // flags of a shift depend on the count actually used.
      if (tweak) tweak(c, t, g);
      unsigned count = t.count_in_cl ? (u8)c.in.gpr[RCX] : t.count;
      // The native side gets the 64-bit encoding whatever the mode; only the emulator's bytes are
      // translated below.
      cases.push_back(c);
      undefined.push_back(undefined_flags(t.mnemonic, count, t.width));
      names.push_back(t.name);
      emu_bytes.push_back(mode == EmuMode::k16   ? to_16bit_code(t.bytes, t.width)
                          : mode == EmuMode::k32 ? to_32bit_code(t.bytes)
                                                 : t.bytes);
    }
  }
  compare(cases, undefined, names, mode, emu_bytes);
}

// The templates that also exist in 32-bit code (no REX prefix, no 64-bit operands) and, for
// 16-bit code, have no branch whose target would leave the 64 KB code segment.
std::vector<Template> legacy_only(const std::vector<Template> &ts, EmuMode mode) {
  std::vector<Template> out;
  for (const Template &t : ts) {
    // The bytes 40h to 4Fh are REX prefixes in 64-bit code but INC and DEC in 32-bit code, so such
    // a template would run a different instruction.
    if (t.width == 64 || (t.bytes[0] >= 0x40 && t.bytes[0] <= 0x4f)) continue;
    // These carry an eight-byte address in the instruction. The test by name is needed since the
    // form that stores AL has width 8 and passes the check above.
    if (t.name.find("moffs") != std::string::npos) continue;
    if (mode == EmuMode::k16 && t.name.find("jcc") != std::string::npos) continue;
    // String instructions with 64-bit addresses have no counterpart; those with 32-bit ones do.
    if (t.string_op && t.name.find("a32") == std::string::npos) continue;
    out.push_back(t);
  }
  return out;
}

// ALU operations in all forms and widths.
std::vector<Template> alu_templates() {
  static const char *names[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
  std::vector<Template> ts;
  // The order of the names is fixed by the encoding: op times 8 is the first opcode of the
  // operation, and op is also the reg field of the immediate group. SUB is number 5, so its forms
  // start at 28h, the 32-bit E,G form is 29h, and 81h with reg 5 subtracts an immediate.
  for (unsigned op = 0; op < 8; op++) {
    u8 base = (u8)(op * 8);
    std::string m = names[op];
    for (int w : {8, 16, 32, 64}) {
      std::vector<u8> p = prefix_for(w);
      u8 v = w == 8 ? 0 : 1;
      // With 64-bit operands the immediate still has four bytes and is sign-extended, so 8091A2B3h
      // also tests a negative value there.
      int iz = w == 16 ? 2 : (w == 8 ? 1 : 4);
      // E,G register (rm = rdx/dl or dh), E,G memory, G,E memory, accumulator, E,I.
      ts.push_back({m + " E,G reg", m, cat(p, {(u8)(base + v), modrm(3, 1, w == 8 ? 6 : 2)}), w});
      ts.push_back({m + " E,G mem", m, cat(p, {(u8)(base + v), modrm(0, 1, 3)}), w});
      ts.push_back({m + " G,E mem", m, cat(p, {(u8)(base + 2 + v), modrm(0, 2, 3)}), w});
      ts.push_back({m + " G,E reg", m, cat(p, {(u8)(base + 2 + v), modrm(3, 7, 5)}), w});
      ts.push_back({m + " A,I", m, cat(cat(p, {(u8)(base + 4 + v)}), imm(0x8091a2b3, iz)), w});
      ts.push_back({m + " E,I reg", m,
                    cat(cat(p, {(u8)(w == 8 ? 0x80 : 0x81), modrm(3, op, 6)}), imm(0x7f80c1d2, iz)),
                    w});
      ts.push_back({m + " E,I mem", m,
                    cat(cat(p, {(u8)(w == 8 ? 0x80 : 0x81), modrm(0, op, 3)}), imm(0xfedc0123, iz)),
                    w});
      // The byte 80h is sign-extended to the operand width, for example to FFFFFF80h. The 8-bit
      // operation has no such form of its own.
      if (w != 8) ts.push_back({m + " E,Ib sx", m, cat(p, {0x83, modrm(3, op, 0), 0x80}), w});
    }
  }
  return ts;
}

TEST(NativeDiff, AddSubCompareLogic) {
  // Each operation has 31 templates, seven per width and the sign-extended form for three widths.
  // Eight operations with 40 cases each make 9920 cases.
  run_templates(alu_templates(), 40, 1);
}

// The same operations, and the other families below, run by the emulator in 32-bit protected
// mode (32-bit accessors and segment checks) must still match the host.
TEST(NativeDiff, AddSubCompareLogicIn32BitCode) {
  // The mode is passed directly here, because the template list comes from a function that does
  // not run the cases itself.
  run_templates(alu_templates(), 16, 11, {}, EmuMode::k32);
}
TEST(NativeDiff, AddSubCompareLogicIn16BitCode) {
  run_templates(alu_templates(), 16, 12, {}, EmuMode::k16);
}

// The body is shared by three tests, which differ only in the value of g_mode while it runs.
void UnaryAndTest() {
  std::vector<Template> ts;
  for (int w : {8, 16, 32, 64}) {
    std::vector<u8> p = prefix_for(w);
    u8 v = w == 8 ? 0 : 1;
    ts.push_back({"inc reg", "inc", cat(p, {(u8)(0xfe + v), modrm(3, 0, 1)}), w});
    ts.push_back({"dec mem", "dec", cat(p, {(u8)(0xfe + v), modrm(0, 1, 3)}), w});
    ts.push_back({"neg reg", "neg", cat(p, {(u8)(0xf6 + v), modrm(3, 3, 5)}), w});
    ts.push_back({"neg mem", "neg", cat(p, {(u8)(0xf6 + v), modrm(0, 3, 3)}), w});
    ts.push_back({"not reg", "not", cat(p, {(u8)(0xf6 + v), modrm(3, 2, 7)}), w});
    ts.push_back({"not mem", "not", cat(p, {(u8)(0xf6 + v), modrm(0, 2, 3)}), w});
    ts.push_back({"test E,G", "test", cat(p, {(u8)(0x84 + v), modrm(3, 2, 1)}), w});
    ts.push_back({"test mem", "test", cat(p, {(u8)(0x84 + v), modrm(0, 2, 3)}), w});
    ts.push_back({"test E,I", "test",
                  cat(cat(p, {(u8)(0xf6 + v), modrm(0, 0, 3)}), imm(0x80008001, w == 8    ? 1
                                                                                : w == 16 ? 2
                                                                                          : 4)),
                  w});
    // XADD sets the flags of an addition and CMPXCHG those of a comparison, so they borrow these
    // names for the undefined-flag table.
    ts.push_back({"xadd reg", "add", cat(p, {0x0f, (u8)(0xc0 + v), modrm(3, 2, 6)}), w});
    ts.push_back({"xadd mem", "add", cat(p, {0x0f, (u8)(0xc0 + v), modrm(0, 2, 3)}), w});
    ts.push_back({"cmpxchg reg", "cmp", cat(p, {0x0f, (u8)(0xb0 + v), modrm(3, 2, 1)}), w});
    ts.push_back({"cmpxchg mem", "cmp", cat(p, {0x0f, (u8)(0xb0 + v), modrm(0, 2, 3)}), w});
  }
  ts.push_back({"cbw", "", {0x66, 0x98}, 16});
  ts.push_back({"cwde", "", {0x98}, 32});
  ts.push_back({"cdqe", "", {0x48, 0x98}, 64});
  ts.push_back({"cwd", "", {0x66, 0x99}, 16});
  ts.push_back({"cdq", "", {0x99}, 32});
  ts.push_back({"cqo", "", {0x48, 0x99}, 64});
  // The width of 64 describes the memory operand; it also keeps this template out of the 32-bit
  // and 16-bit replays.
  ts.push_back({"cmpxchg8b", "", {0x0f, 0xc7, modrm(0, 1, 3)}, 64});
  ts.push_back({"cmpxchg16b", "", {0x48, 0x0f, 0xc7, modrm(0, 1, 3)}, 64});
  // The displacement 8 puts the operand at an address that is not a multiple of 16, which
  // CMPXCHG16B answers with a general-protection fault; both sides must raise it.
  ts.push_back({"cmpxchg16b misaligned", "", {0x48, 0x0f, 0xc7, modrm(1, 1, 3), 0x08}, 64});
  // Half of the compare-exchange cases see equal operands.
  run_templates(ts, 40, 2, [](Case &c, const Template &t, Operands &g) {
    // Two random operands are rarely equal, so without this the branch that stores the new value
    // would hardly run.
    if (t.name.rfind("cmpxchg", 0) == 0 && (g.next() & 1)) {
      u64 m;
      memcpy(&m, &c.data[kMemOperand - kDataBase], 8);
      // The register form compares the accumulator with rm 1, which is RCX; the memory forms
      // compare it with the operand at [rbx].
      c.in.gpr[RAX] = t.name == "cmpxchg reg" ? c.in.gpr[RCX] : m;
      // The expected value is split over EDX:EAX: 1122334455667788h gives EDX = 11223344h and EAX
      // = 55667788h.
      if (t.name == "cmpxchg8b") c.in.gpr[RDX] = m >> 32, c.in.gpr[RAX] = (u32)m;
      if (t.name == "cmpxchg16b") {
        u64 hi;
        memcpy(&hi, &c.data[kMemOperand + 8 - kDataBase], 8);
        c.in.gpr[RAX] = m;
        c.in.gpr[RDX] = hi;
      }
    }
  });
}

TEST(NativeDiff, UnaryAndTest) {
  UnaryAndTest();
}
TEST(NativeDiff, UnaryAndTestIn32BitCode) {
  // The function takes no parameter, so the mode travels through the global. It has to be restored
  // afterwards, or later tests that rely on the default would run in the wrong mode.
  g_mode = EmuMode::k32;
  UnaryAndTest();
  g_mode = EmuMode::k64;
}
TEST(NativeDiff, UnaryAndTestIn16BitCode) {
  g_mode = EmuMode::k16;
  UnaryAndTest();
  g_mode = EmuMode::k64;
}

void MultiplyDivide() {
  std::vector<Template> ts;
  static const char *names[4] = {"mul", "imul", "div", "idiv"};
  for (int w : {8, 16, 32, 64}) {
    std::vector<u8> p = prefix_for(w);
    u8 v = w == 8 ? 0 : 1;
    for (unsigned op = 0; op < 4; op++) {
      // The names are in encoding order: reg fields 4 to 7 of this group are MUL, IMUL, DIV and
      // IDIV.
      ts.push_back({std::string(names[op]) + " reg", names[op],
                    cat(p, {(u8)(0xf6 + v), modrm(3, 4 + op, 1)}), w});
      ts.push_back({std::string(names[op]) + " mem", names[op],
                    cat(p, {(u8)(0xf6 + v), modrm(0, 4 + op, 3)}), w});
    }
    // The two- and three-operand multiplications exist only for 16 bits and more.
    if (w == 8) continue;
    ts.push_back({"imul G,E", "imul", cat(p, {0x0f, 0xaf, modrm(3, 1, 6)}), w});
    ts.push_back({"imul G,E mem", "imul", cat(p, {0x0f, 0xaf, modrm(0, 1, 3)}), w});
    // The immediate 85h is sign-extended, so this multiplies by -123.
    ts.push_back({"imul G,E,Ib", "imul", cat(p, {0x6b, modrm(3, 5, 6), 0x85}), w});
    ts.push_back({"imul G,E,Iz", "imul",
                  cat(cat(p, {0x69, modrm(0, 5, 3)}), imm(0x80001234, w == 16 ? 2 : 4)), w});
  }
  // Keep many divides in range: small high halves and small dividends.
  run_templates(ts, 60, 3, [](Case &c, const Template &t, Operands &g) {
    // The first letter selects DIV and IDIV; it also matches IMUL, for which a changed RDX does no
    // harm.
    if (t.mnemonic[0] == 'd' || t.mnemonic[0] == 'i') {
      // The dividend is RDX:RAX, and an unsigned division overflows when the high half is not
      // below the divisor. Random high halves would therefore mostly give divide errors. Those
      // that remain are compared as faults.
      if (g.next() % 3 == 0) c.in.gpr[RDX] &= 0xff;
      // This is the sign extension that CQO would make, so the dividend is simply the signed value
      // in RAX and the quotient fits except in rare cases such as the most negative value divided
      // by -1.
      if (g.next() % 4 == 0) c.in.gpr[RDX] = (s64)c.in.gpr[RAX] < 0 ? ~0ull : 0;
    }
  });
}

TEST(NativeDiff, MultiplyDivide) {
  MultiplyDivide();
}
TEST(NativeDiff, MultiplyDivideIn32BitCode) {
  g_mode = EmuMode::k32;
  MultiplyDivide();
  g_mode = EmuMode::k64;
}
TEST(NativeDiff, MultiplyDivideIn16BitCode) {
  g_mode = EmuMode::k16;
  MultiplyDivide();
  g_mode = EmuMode::k64;
}

void ShiftsAndRotates() {
  std::vector<Template> ts;
  // The index is the reg field of the shift group; number 6 is a second encoding of the left
  // shift.
  static const char *names[8] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "sal", "sar"};
  for (int w : {8, 16, 32, 64}) {
    std::vector<u8> p = prefix_for(w);
    u8 v = w == 8 ? 0 : 1;
    for (unsigned op = 0; op < 8; op++) {
      std::string m = names[op];
      ts.push_back({m + " 1", m, cat(p, {(u8)(0xd0 + v), modrm(3, op, 2)}), w, 1});
      // The zero is only a placeholder: with the last member true, run_templates() takes the count
      // from CL once the register values are final.
      ts.push_back({m + " cl", m, cat(p, {(u8)(0xd2 + v), modrm(3, op, 2)}), w, 0, true});
      ts.push_back({m + " cl mem", m, cat(p, {(u8)(0xd2 + v), modrm(0, op, 3)}), w, 0, true});
      // The counts surround each operand width and go past the processor's masking, which keeps
      // five bits, or six for 64-bit operands. A count of 33 thus shifts a 32-bit operand by 1 and
      // a 64-bit one by 33.
      for (unsigned c : {0u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u})
        ts.push_back({m + " imm " + std::to_string(c), m,
                      cat(p, {(u8)(0xc0 + v), modrm(3, op, 7), (u8)c}), w, c});
    }
    if (w == 8) continue;
    // 16-bit double shifts by more than 16 have an undefined result; the fixed value this
    // processor gives is checked in shift_test.
    for (unsigned c : {0u, 1u, 5u, 15u, 16u, 17u, 20u, 31u, 33u, 63u}) {
      // The masked count decides: 33 becomes 1 and stays, while 17, 20, 31 and 63 (masked to 31)
      // are dropped. The counts 0, 1, 5, 15, 16 and 33 remain for 16 bits.
      if (w == 16 && (c & 31) > 16) continue;
      ts.push_back({"shld imm " + std::to_string(c), "shld",
                    cat(p, {0x0f, 0xa4, modrm(3, 1, 2), (u8)c}), w, c});
      ts.push_back({"shrd imm " + std::to_string(c), "shrd",
                    cat(p, {0x0f, 0xac, modrm(0, 1, 3), (u8)c}), w, c});
    }
    // A count in CL is random and could exceed 16, so the CL forms are left out for 16-bit
    // operands.
    if (w == 16) continue;
    ts.push_back({"shld cl", "shld", cat(p, {0x0f, 0xa5, modrm(3, 6, 7)}), w, 0, true});
    ts.push_back({"shrd cl", "shrd", cat(p, {0x0f, 0xad, modrm(3, 6, 7)}), w, 0, true});
  }
  run_templates(ts, 16, 4, [](Case &c, const Template &, Operands &g) {
    // Half of the cases get a count from 0 to 69, which includes zero and values just past 63. The
    // rest of RCX stays random, since only CL may matter.
    if (g.next() & 1) c.in.gpr[RCX] = (c.in.gpr[RCX] & ~0xffull) | (g.next() % 70);
  });
}

TEST(NativeDiff, ShiftsAndRotates) {
  ShiftsAndRotates();
}
TEST(NativeDiff, ShiftsAndRotatesIn32BitCode) {
  g_mode = EmuMode::k32;
  ShiftsAndRotates();
  g_mode = EmuMode::k64;
}
TEST(NativeDiff, ShiftsAndRotatesIn16BitCode) {
  g_mode = EmuMode::k16;
  ShiftsAndRotates();
  g_mode = EmuMode::k64;
}

void BitOperations() {
  std::vector<Template> ts;
  static const char *names[4] = {"bt", "bts", "btr", "btc"};
  static const u8 reg_ops[4] = {0xa3, 0xab, 0xb3, 0xbb};
  // The bit instructions have no 8-bit form.
  for (int w : {16, 32, 64}) {
    std::vector<u8> p = prefix_for(w);
    for (unsigned op = 0; op < 4; op++) {
      ts.push_back({std::string(names[op]) + " reg", names[op],
                    cat(p, {0x0f, reg_ops[op], modrm(3, 1, 2)}), w});
      ts.push_back({std::string(names[op]) + " mem", names[op],
                    cat(p, {0x0f, reg_ops[op], modrm(0, 1, 3)}), w});
      // An immediate bit offset is taken modulo the operand width: 25h = 37 means bit 5 for 16 and
      // 32 bits and bit 37 for 64 bits. The 41h below is 65, which is bit 1 at each width, so the
      // access stays in the operand.
      ts.push_back({std::string(names[op]) + " imm", names[op],
                    cat(p, {0x0f, 0xba, modrm(3, 4 + op, 2), 0x25}), w});
      ts.push_back({std::string(names[op]) + " imm mem", names[op],
                    cat(p, {0x0f, 0xba, modrm(0, 4 + op, 3), 0x41}), w});
    }
    ts.push_back({"bsf", "bsf", cat(p, {0x0f, 0xbc, modrm(3, 1, 2)}), w});
    ts.push_back({"bsr mem", "bsr", cat(p, {0x0f, 0xbd, modrm(0, 1, 3)}), w});
    // F3h is placed in front of the width prefix because a REX prefix counts only directly before
    // the opcode: F3 48 0F B8 for 64 bits.
    ts.push_back({"popcnt", "popcnt", cat(cat({0xf3}, p), {0x0f, 0xb8, modrm(3, 1, 2)}), w});
    // BSWAP with a 16-bit operand has an undefined result, so the 16-bit pass falls back to the
    // 32-bit form.
    ts.push_back({"bswap", "", cat(p.size() && p[0] == 0x48 ? p : std::vector<u8>{}, {0x0f, 0xc9}),
                  w == 64 ? 64 : 32});
    ts.push_back({"movbe load", "", cat(p, {0x0f, 0x38, 0xf0, modrm(0, 1, 3)}), w});
    ts.push_back({"movbe store", "", cat(p, {0x0f, 0x38, 0xf1, modrm(0, 1, 3)}), w});
  }
  // Bit offsets in registers that reach a few operands before and after [rbx].
  run_templates(ts, 32, 5, [](Case &c, const Template &t, Operands &g) {
    // A bit offset in a register is signed and may select memory outside the operand. The range
    // -512 to 511 bits moves the access by at most 64 bytes below or above [rbx], inside the data
    // block.
    if (t.name.find("mem") != std::string::npos && t.name.find("imm") == std::string::npos)
      c.in.gpr[RCX] = (u64)(s64)((s32)(g.next() % 1024) - 512);
    // A zero source is the special case in which BSF finds no bit and sets ZF; random values would
    // seldom give it.
    if (t.mnemonic == "bsf" && (g.next() % 4 == 0)) c.in.gpr[RDX] = 0;
  });
}

TEST(NativeDiff, BitOperations) {
  BitOperations();
}
TEST(NativeDiff, BitOperationsIn32BitCode) {
  g_mode = EmuMode::k32;
  BitOperations();
  g_mode = EmuMode::k64;
}
TEST(NativeDiff, BitOperationsIn16BitCode) {
  g_mode = EmuMode::k16;
  BitOperations();
  g_mode = EmuMode::k64;
}

void ConditionsAndMoves() {
  std::vector<Template> ts;
  for (unsigned cc = 0; cc < 16; cc++) {
    // For byte operands without a REX prefix rm 5 is CH, so this also checks that a write to a
    // high byte leaves its neighbours alone.
    ts.push_back({"setcc reg", "", {0x0f, (u8)(0x90 + cc), modrm(3, 0, 5)}, 8});
    ts.push_back({"setcc mem", "", {0x0f, (u8)(0x90 + cc), modrm(0, 0, 3)}, 8});
    for (int w : {16, 32, 64}) {
      // Both outcomes of the condition matter: in 64-bit mode a 32-bit CMOV clears the upper half
      // of its destination even when it does not move.
      ts.push_back(
          {"cmovcc reg", "", cat(prefix_for(w), {0x0f, (u8)(0x40 + cc), modrm(3, 1, 2)}), w});
      ts.push_back(
          {"cmovcc mem", "", cat(prefix_for(w), {0x0f, (u8)(0x40 + cc), modrm(0, 1, 3)}), w});
    }
    // Branch distances count from the end of the instruction, where the landing slots begin. The
    // short form aims at slot 2 and the near form at slot 3, and the continuation address shows
    // whether the branch was taken.
    ts.push_back({"jcc short", "", {(u8)(0x70 + cc), 2 * kLandingSlotSize}, 32});
    ts.push_back({"jcc near", "", {0x0f, (u8)(0x80 + cc), 3 * kLandingSlotSize, 0, 0, 0}, 32});
  }
  for (int w : {8, 16, 32, 64}) {
    std::vector<u8> p = prefix_for(w);
    u8 v = w == 8 ? 0 : 1;
    ts.push_back({"mov E,G", "", cat(p, {(u8)(0x88 + v), modrm(3, 4, 1)}), w});
    ts.push_back({"mov E,G mem", "", cat(p, {(u8)(0x88 + v), modrm(0, 4, 3)}), w});
    // The displacement F8h is -8, so this form reads just below the usual operand.
    ts.push_back({"mov G,E mem", "", cat(p, {(u8)(0x8a + v), modrm(1, 6, 3), 0xf8}), w});
    ts.push_back({"mov E,I mem", "",
                  cat(cat(p, {(u8)(0xc6 + v), modrm(0, 0, 3)}), imm(0x80000001, w == 8    ? 1
                                                                                : w == 16 ? 2
                                                                                          : 4)),
                  w});
    ts.push_back({"xchg reg", "", cat(p, {(u8)(0x86 + v), modrm(3, 2, 7)}), w});
    ts.push_back({"xchg mem", "", cat(p, {(u8)(0x86 + v), modrm(0, 2, 3)}), w});
    if (w == 8) {
      // The same opcode B4h writes AH here and SPL on the next line, where the REX prefix 40h
      // changes the meaning of register 4.
      ts.push_back({"mov ah,ib", "", {0xb4, 0x9c}, 8});
      ts.push_back({"mov spl,ib (rex)", "", {0x40, 0xb4, 0x9c}, 8});
      continue;
    }
    // This is the one form with a full eight-byte immediate; other 64-bit instructions extend four
    // bytes.
    ts.push_back({"mov r,imm", "", cat(cat(p, {0xbb}), imm(0x8877665544332211ull, w / 8)), w});
    // Register 4 as a byte source is AH for the 16- and 32-bit forms, but SPL for the 64-bit form
    // because of its REX prefix.
    ts.push_back({"movzx b", "", cat(p, {0x0f, 0xb6, modrm(3, 1, 4)}), w});
    ts.push_back({"movsx b mem", "", cat(p, {0x0f, 0xbe, modrm(0, 1, 3)}), w});
    ts.push_back({"movsx w", "", cat(p, {0x0f, 0xbf, modrm(3, 1, 2)}), w});
    // The SIB byte 53h means rbx + rdx*2 and the displacement is 80008010h, which is negative and
    // sign-extended. LEA only computes the address, so it may point anywhere.
    ts.push_back({"lea", "", cat(p, {0x8d, modrm(2, 1, 4), 0x53, 0x10, 0x80, 0x00, 0x80}), w});
    ts.push_back({"xchg ax,r", "", cat(p, {0x93}), w});
  }
  ts.push_back({"movsxd", "", {0x48, 0x63, modrm(3, 1, 2)}, 64});
  ts.push_back({"mov rax,moffs", "", cat({0x48, 0xa1}, imm(kMemOperand, 8)), 64});
  ts.push_back({"mov moffs,al", "", cat({0xa2}, imm(kMemOperand + 3, 8)), 8});
  ts.push_back({"xlat", "", {0xd7}, 8});
  run_templates(ts, 16, 6, [](Case &c, const Template &, Operands &g) {
    c.in.rflags = 0x202 | (g.next() & kArithFlags);
    // A random AL gives XLAT an index of 0 to 255 from [rbx], which stays inside the data block.
    c.in.gpr[RAX] = (c.in.gpr[RAX] & ~0xffull) | (g.next() & 0xff);
  });
}

TEST(NativeDiff, ConditionsAndMoves) {
  ConditionsAndMoves();
}
TEST(NativeDiff, ConditionsAndMovesIn32BitCode) {
  g_mode = EmuMode::k32;
  ConditionsAndMoves();
  g_mode = EmuMode::k64;
}
TEST(NativeDiff, ConditionsAndMovesIn16BitCode) {
  g_mode = EmuMode::k16;
  ConditionsAndMoves();
  g_mode = EmuMode::k64;
}

void StackAndFlags() {
  // Pushes and pops without a prefix are 64-bit operations in 64-bit code. Their width of 64
  // removes them from the 32-bit replay, which keeps the 16-bit forms and the flag instructions.
  std::vector<Template> ts = {
      {"push r", "", {0x53}, 64},
      {"push r16", "", {0x66, 0x51}, 16},
      {"pop r", "", {0x5a}, 64},
      {"pop r16", "", {0x66, 0x5e}, 16},
      {"push rsp", "", {0x54}, 64},
      {"pop rsp", "", {0x5c}, 64},
      {"push imm8", "", {0x6a, 0x80}, 64},
      {"push imm32", "", {0x68, 0x01, 0x00, 0x00, 0x80}, 64},
      {"push imm16", "", {0x66, 0x68, 0x34, 0x82}, 16},
      {"push mem", "", {0xff, modrm(0, 6, 3)}, 64},
      {"pop mem", "", {0x8f, modrm(0, 0, 3)}, 64},
      {"pop [rsp]", "", {0x8f, 0x04, 0x24}, 64},
      {"pushf", "", {0x9c}, 64},
      {"pushf16", "", {0x66, 0x9c}, 16},
      {"leave", "", {0xc9}, 64},
      {"enter 0", "", {0xc8, 0x20, 0x00, 0x00}, 64},
      {"enter 1", "", {0xc8, 0x08, 0x00, 0x01}, 64},
      {"enter 3", "", {0xc8, 0x10, 0x00, 0x03}, 64},
      {"clc", "", {0xf8}, 32},
      {"stc", "", {0xf9}, 32},
      {"cmc", "", {0xf5}, 32},
      {"cld", "", {0xfc}, 32},
      {"std", "", {0xfd}, 32},
      {"sahf", "", {0x9e}, 32},
      {"lahf", "", {0x9f}, 32},
  };
  // RBP must point into the data block: LEAVE loads RSP from it and then pops, and ENTER with a
  // nesting level above 1 copies saved frame pointers from below it.
  run_templates(ts, 8, 7,
                [](Case &c, const Template &, Operands &) { c.in.gpr[RBP] = kStackTop + 0x40; });
}

// Compiled code and kernels use these all the time; they change no register, flag or memory.
TEST(NativeDiff, FencesAndPrefetchesChangeNothing) {
  std::vector<Template> ts = {
      {"lfence", "", {0x0f, 0xae, 0xe8}, 64},
      {"mfence", "", {0x0f, 0xae, 0xf0}, 64},
      {"sfence", "", {0x0f, 0xae, 0xf8}, 64},
      {"prefetchw", "", {0x0f, 0x0d, modrm(0, 1, 3)}, 64},
      {"prefetcht0", "", {0x0f, 0x18, modrm(0, 1, 3)}, 64},
  };
  run_templates(ts, 4, 11, [](Case &, const Template &, Operands &) {});
}

TEST(NativeDiff, StackAndFlags) {
  StackAndFlags();
}
// Word pushes and pops and the flag instructions mean the same with a 32-bit stack.
TEST(NativeDiff, StackAndFlagsIn32BitCode) {
  g_mode = EmuMode::k32;
  StackAndFlags();
  g_mode = EmuMode::k64;
}

TEST(NativeDiff, NearBranches) {
  std::vector<Template> ts = {
      {"jmp short", "", {0xeb, 2 * kLandingSlotSize}, 64},
      {"jmp near", "", {0xe9, 4 * kLandingSlotSize, 0, 0, 0}, 64},
      {"call near", "", {0xe8, 1 * kLandingSlotSize, 0, 0, 0}, 64},
      {"jmp reg", "", {0xff, modrm(3, 4, 0)}, 64},
      {"call reg", "", {0xff, modrm(3, 2, 0)}, 64},
      {"jmp mem", "", {0xff, modrm(0, 4, 3)}, 64},
      {"ret", "", {0xc3}, 64},
      {"ret imm", "", {0xc2, 0x18, 0x00}, 64},
      {"jrcxz", "", {0xe3, 2 * kLandingSlotSize}, 64},
      {"jecxz", "", {0x67, 0xe3, 2 * kLandingSlotSize}, 64},
      {"loop", "", {0xe2, 3 * kLandingSlotSize}, 64},
      {"loope", "", {0xe1, 3 * kLandingSlotSize}, 64},
      {"loopne 32", "", {0x67, 0xe0, 3 * kLandingSlotSize}, 64},
  };
  // Targets in the landing slots; counts of 0, 1 and small values.
  run_templates(ts, 10, 8, [](Case &c, const Template &t, Operands &g) {
    // The slots begin right after the instruction, so the target depends on its length. The same
    // target goes into RAX, the memory operand and the top of the stack, which serves register
    // jumps, memory jumps and RET alike.
    u64 slot = kInsnAddress + c.insn.size() + (g.next() % kLandingSlots) * kLandingSlotSize;
    c.in.gpr[RAX] = slot;
    memcpy(&c.data[kMemOperand - kDataBase], &slot, 8);
    memcpy(&c.data[kStackTop - kDataBase], &slot, 8);
    // Counts 0, 1 and 2 cover a zero count, a LOOP that ends and one that branches. The upper half
    // of RCX stays as drawn, because JECXZ and LOOPNE with 67h look only at ECX while the other
    // forms use the whole register.
    c.in.gpr[RCX] = (c.in.gpr[RCX] & ~0xffffffffull) | (g.next() % 3);
    (void)t;
  });
}

void StringInstructions() {
  std::vector<Template> ts;
  struct S {
    const char *name;
    u8 op;
  } ops[] = {{"movs", 0xa4}, {"cmps", 0xa6}, {"stos", 0xaa}, {"lods", 0xac}, {"scas", 0xae}};
  for (const S &s : ops)
    for (int w : {8, 16, 32, 64})
      for (std::vector<u8> rep : {std::vector<u8>{}, {0xf3}, {0xf2}})
        for (bool a32 : {false, true}) {
          // The order is repeat prefix, address size, operand size, opcode; a 48h prefix has to
          // stand directly before the opcode to take effect.
          std::vector<u8> b = rep;
          if (a32) b.push_back(0x67);
          b = cat(b, prefix_for(w));
          b.push_back((u8)(s.op + (w != 8)));
          // CMPS and SCAS are found by the letter c in first or second place and treated as
          // comparisons for the flag table. The "a32" in the name is what legacy_only() looks for
          // when it picks the forms for 32-bit and 16-bit code.
          ts.push_back({std::string(s.name) + (a32 ? " a32" : "") + (rep.empty() ? "" : " rep"),
                        std::string(s.name[0] == 'c' || s.name[1] == 'c' ? "cmp" : ""), b, w, 1,
                        false, true});
        }
  // Counts 0..40 with pointers anywhere in the data block, both directions; some runs cross
  // the 4 KB page boundary in the middle of the block.
  run_templates(ts, 30, 9, [](Case &c, const Template &, Operands &g) {
    // Forty elements of eight bytes move a pointer by 140h bytes. Starting at least 200h into the
    // block, a backward run therefore stays above its beginning. A count of 0 must make a repeated
    // instruction do nothing.
    c.in.gpr[RCX] = g.next() % 41;
    c.in.gpr[RSI] = kDataBase + 0x200 + g.next() % 0x1c00;
    c.in.gpr[RDI] = kDataBase + 0x200 + g.next() % 0x1c00;
    // With the destination one byte ahead, a forward byte copy reads back what it has just written
    // and spreads the first byte. An emulator that copies whole blocks must notice this overlap.
    if (g.next() % 4 == 0) c.in.gpr[RDI] = c.in.gpr[RSI] + 1;
    if (g.next() & 1) c.in.rflags |= DF;
    // Equal data at both pointers lets REPE CMPS go on past its first element, which random bytes
    // would rarely allow.
    if (g.next() % 3 == 0)
      memcpy(&c.data[c.in.gpr[RDI] - kDataBase], &c.data[c.in.gpr[RSI] - kDataBase], 16);
  });
}

TEST(NativeDiff, StringInstructions) {
  StringInstructions();
}
TEST(NativeDiff, StringInstructionsIn32BitCode) {
  g_mode = EmuMode::k32;
  StringInstructions();
  g_mode = EmuMode::k64;
}
TEST(NativeDiff, StringInstructionsIn16BitCode) {
  g_mode = EmuMode::k16;
  StringInstructions();
  g_mode = EmuMode::k64;
}

TEST(NativeDiff, FaultsAgree) {
  std::vector<Template> ts = {
      {"div by zero", "div", {0xf7, modrm(3, 6, 1)}, 32},
      {"idiv overflow", "idiv", {0x48, 0xf7, modrm(3, 7, 1)}, 64},
      {"add to read-only page", "add", {0x01, modrm(0, 1, 6)}, 32},
      {"cmp read-only page", "cmp", {0x39, modrm(0, 1, 6)}, 32},
      {"load not-present page", "", {0x8b, modrm(0, 1, 6)}, 32},
      {"bt past the page", "bt", {0x0f, 0xa3, modrm(0, 1, 6)}, 32},
      {"non-canonical load", "", {0x8b, modrm(0, 1, 7)}, 32},
      {"cmov false, bad page", "", {0x0f, 0x40, modrm(0, 1, 6)}, 32},
      {"rep stosb into read-only", "", {0xf3, 0x67, 0xaa}, 8},
      {"jmp non-canonical", "", {0xff, modrm(3, 4, 7)}, 64},
  };
  // One callback prepares the registers for the whole list and tells the templates apart by name,
  // so a new entry has to match the right conditions below.
  run_templates(ts, 4, 10, [](Case &c, const Template &t, Operands &) {
    // The value 40 is the repeat count of the REP STOSB case.
    c.in.gpr[RCX] = t.name == "div by zero" ? 0 : (t.name == "idiv overflow" ? ~0ull : 40);
    // The dividend is -2^127 and the divisor -1; the quotient 2^127 does not fit in 64 bits, which
    // raises a divide error.
    if (t.name == "idiv overflow") c.in.gpr[RAX] = 0, c.in.gpr[RDX] = 0x8000000000000000ull;
    // RSI addresses the read-only page unless the name says "not-present" or "bad". CMP only reads
    // its operand and must succeed on the page where ADD faults.
    c.in.gpr[RSI] =
        t.name.find("not-present") != std::string::npos || t.name.find("bad") != std::string::npos
            ? kNoPage + 8
            : kRoPage + 8;
    // The offset 8000h counts bits, which is 1000h bytes, so BT reads the dword at kRoPage + FFCh
    // and not the one that RSI points to.
    if (t.name == "bt past the page") c.in.gpr[RSI] = kRoPage - 4, c.in.gpr[RCX] = 0x8000;
    // STOSB starts 20 bytes below the read-only page: it stores 20 of its 40 bytes and then
    // faults, and RCX = 20 and RDI = kRoPage must show that progress. The other cases get the
    // first non-canonical address.
    c.in.gpr[RDI] = t.name.find("stos") != std::string::npos ? kRoPage - 20 : 0x0000800000000000ull;
    // With OF clear, CMOVO does not move, yet it still reads its memory operand and so must fault.
    c.in.rflags &= ~(u64)OF;
  });
}

// Instructions that exist only in 32-bit code run natively in the compatibility-mode code
// segment and in the emulator in 32-bit protected mode.
TEST(NativeDiff, ThirtyTwoBitOnlyInstructions) {
  // The bytes are already 32-bit code, so both sides run them unchanged. "aam 0" divides by its
  // immediate and must raise a divide error on both.
  std::vector<Template> ts = {
      {"daa", "daa", {0x27}, 8},
      {"das", "das", {0x2f}, 8},
      {"aaa", "aaa", {0x37}, 8},
      {"aas", "aas", {0x3f}, 8},
      {"aam 10", "aam", {0xd4, 0x0a}, 8},
      {"aam 16", "aam", {0xd4, 0x10}, 8},
      {"aam 0", "aam", {0xd4, 0x00}, 8},
      {"aad 10", "aad", {0xd5, 0x0a}, 8},
      {"aad 7", "aad", {0xd5, 0x07}, 8},
      {"inc r32", "inc", {0x41}, 32},
      {"dec r32", "dec", {0x4e}, 32},
      {"inc r16", "inc", {0x66, 0x43}, 16},
      {"dec r16", "dec", {0x66, 0x4f}, 16},
      {"push r32", "", {0x51}, 32},
      {"push esp", "", {0x54}, 32},
      {"pop r32", "", {0x5a}, 32},
      {"pop esp", "", {0x5c}, 32},
      {"pushad", "", {0x60}, 32},
      {"popad", "", {0x61}, 32},
      {"pusha", "", {0x66, 0x60}, 16},
      {"popa", "", {0x66, 0x61}, 16},
      {"push imm32", "", {0x68, 0x78, 0x56, 0x34, 0x92}, 32},
      {"push imm8", "", {0x6a, 0x90}, 32},
      {"pushfd", "", {0x9c}, 32},
      {"popfd", "", {0x9d}, 32},
      {"enter 0", "", {0xc8, 0x10, 0x00, 0x00}, 32},
      {"enter 2", "", {0xc8, 0x08, 0x00, 0x02}, 32},
      {"leave", "", {0xc9}, 32},
      {"leave16", "", {0x66, 0xc9}, 16},
      {"call rel32", "", {0xe8, 2 * kLandingSlotSize, 0, 0, 0}, 32},
      {"call r32", "", {0xff, modrm(3, 2, 0)}, 32},
      {"call [mem]", "", {0xff, modrm(0, 2, 3)}, 32},
      {"jmp r32", "", {0xff, modrm(3, 4, 0)}, 32},
      {"ret", "", {0xc3}, 32},
      {"ret imm", "", {0xc2, 0x0c, 0x00}, 32},
      {"loop", "", {0xe2, 3 * kLandingSlotSize}, 32},
      {"jecxz", "", {0xe3, 3 * kLandingSlotSize}, 32},
      {"xlat", "", {0xd7}, 8},
      {"les", "", {0xc4, modrm(0, 1, 3)}, 32},
      {"lds 16", "", {0x66, 0xc5, modrm(0, 2, 3)}, 16},
  };
  // The cases are built here and not by run_templates(), which would translate the bytes and leave
  // `compat` unset.
  Operands g(20);
  std::vector<Case> cases;
  std::vector<u32> undefined;
  std::vector<std::string> names;
  std::vector<std::vector<u8>> emu_bytes;
  for (const Template &t : ts)
    for (int k = 0; k < 24; k++) {
      Case c = make_case(t.bytes, g, t.width);
      // This selects the 32-bit code segment for the native run and makes compare() look at the
      // low halves of the first eight registers only.
      c.compat = true;
      u32 slot =
          (u32)(kInsnAddress + t.bytes.size() + (g.next() % kLandingSlots) * kLandingSlotSize);
      // Branch targets through EAX land in a slot (a wild target would fault at the next fetch).
      bool branch = t.name == "call r32" || t.name == "jmp r32";
      // The indirect branches always get a slot address; other instructions get it in odd cases
      // and keep their random EAX in even ones.
      c.in.gpr[RAX] =
          (c.in.gpr[RAX] & ~0xffffffffull) | (branch || (k & 1) ? slot : (u32)c.in.gpr[RAX]);
      c.in.gpr[RBP] = kStackTop + 0x40;
      c.in.gpr[RCX] = (c.in.gpr[RCX] & ~0xffffffffull) | (g.next() % 3);
      // Stack contents: a return address into a landing slot, then a harmless flags image.
      memcpy(&c.data[kStackTop - kDataBase], &slot, 4);
      // POPFD takes its image from the stack top, where it replaces the return address. Only
      // arithmetic flags and DF vary, so the trap flag and other system flags stay out of the
      // test.
      if (t.name == "popfd") {
        u32 image = 0x202 | (u32)(g.next() & (kArithFlags | DF));
        memcpy(&c.data[kStackTop - kDataBase], &image, 4);
      }
      // A far pointer at [ebx] with the user data selector.
      u16 sel = 0x2b;
      // In memory the selector follows the offset, which has two bytes for LDS with 16-bit
      // operands and four for LES.
      memcpy(&c.data[kMemOperand - kDataBase + (t.width == 16 ? 2 : 4)], &sel, 2);
      // The near call reads only the four offset bytes, so the selector behind them does not
      // matter to it.
      if (t.name == "call [mem]") memcpy(&c.data[kMemOperand - kDataBase], &slot, 4);
      cases.push_back(c);
      undefined.push_back(undefined_flags(t.mnemonic, 1, t.width));
      names.push_back(t.name);
      emu_bytes.push_back(t.bytes);
    }
  compare(cases, undefined, names, EmuMode::k32, emu_bytes);
}

// Memory operands through the base and the base-plus-scaled-index address forms, half of them
// across the 4 KB page in the middle of the data block, where the inline access paths give way
// to the full accessors: loads, stores, read-modify-writes and load-then-operate forms.
void MemoryFormsAcrossAPage() {
  std::vector<Template> ts;
  for (int w : {8, 16, 32, 64}) {
    std::vector<u8> p = prefix_for(w);
    u8 v = w == 8 ? 0 : 1;
    for (bool sib : {false, true}) {
      // [rbx], or [rbx + rsi*2 + 8]
      auto op = [&](std::vector<u8> opcode, unsigned reg) {
        // An rm field of 4 announces a SIB byte; 73h in it means rbx + rsi*2, and mod 1 adds the
        // displacement byte 08h.
        std::vector<u8> m =
            sib ? std::vector<u8>{modrm(1, reg, 4), 0x73, 0x08} : std::vector<u8>{modrm(0, reg, 3)};
        return cat(cat(p, opcode), m);
      };
      std::string f = sib ? " [b+i*2+d]" : " [b]";
      ts.push_back({"mov load" + f, "", op({(u8)(0x8a + v)}, 1), w});
      ts.push_back({"mov store" + f, "", op({(u8)(0x88 + v)}, 1), w});
      ts.push_back({"add G,E" + f, "add", op({(u8)(0x02 + v)}, 2), w});
      ts.push_back({"sub E,G" + f, "sub", op({(u8)(0x28 + v)}, 2), w});
      ts.push_back({"cmp E,Ib" + f, "cmp", cat(op({(u8)(w == 8 ? 0x80 : 0x83)}, 7), {0x41}), w});
      ts.push_back({"inc mem" + f, "inc", op({(u8)(0xfe + v)}, 0), w});
      if (w != 8) ts.push_back({"movzx byte" + f, "", op({0x0f, 0xb6}, 1), w});
    }
  }
  run_templates(ts, 8, 12, [](Case &c, const Template &t, Operands &g) {
    // The first choice puts a dword with three bytes below the page boundary and one byte above
    // it; a qword has five above.
    u64 at = (g.next() & 1) ? kDataBase + 0x1000 - 3 : kMemOperand;
    c.in.gpr[RSI] = g.next() & 7;
    bool sib = t.name.find("[b+i") != std::string::npos;
    // RBX makes up for the index and the displacement, so both address forms reach the same place.
    // With RSI = 5 it becomes at - 18, and at - 18 + 10 + 8 is `at` again.
    c.in.gpr[RBX] = sib ? at - c.in.gpr[RSI] * 2 - 8 : at;
  });
}

TEST(NativeDiff, MemoryFormsAcrossAPage) {
  MemoryFormsAcrossAPage();
}
TEST(NativeDiff, MemoryFormsAcrossAPageIn32BitCode) {
  g_mode = EmuMode::k32;
  MemoryFormsAcrossAPage();
  g_mode = EmuMode::k64;
}
TEST(NativeDiff, MemoryFormsAcrossAPageIn16BitCode) {
  g_mode = EmuMode::k16;
  MemoryFormsAcrossAPage();
  g_mode = EmuMode::k64;
}

}  // namespace
