#pragma once
// Random programs of valid, common integer instructions for the engine comparisons: a prologue
// that fills the registers and the arithmetic flags with random values, then a loop whose body
// is a random sequence of MOV/MOVZX/MOVSX/MOVSXD/LEA, ALU, INC/DEC/NEG/NOT/TEST/CMP, shifts and
// rotates, PUSH/POP, XCHG, SETcc, CMOVcc and short forward Jcc, with 8/16/32/64-bit operands
// (AH..BH among them), register, memory and immediate forms; on request also multiplies,
// divides, double shifts and 16-byte XMM moves.
//
// Memory operands address a data area through registers the body never writes (EBP the base,
// ESI or R14 a fixed index), RIP-relative or absolute addresses, and the stack; some cross a page
// boundary, some point at the read-only page after the data area or at the page after that, which
// is not present. Loads (never stores) also go through a random register, and mostly fault.
// Every instruction of the body has an entry in a resume table: the fault handlers return past
// the faulting instruction, with every register and flag as the fault left them.
//
// Layout (physical = linear, 4 KB pages, all supervisor):
//   0x00000-0x07fff  read-only: fault stubs (kStubs), GDT, IDT, page tables
//   0x08000          loop counter, fault counts by vector
//   0x09000-0x0afff  data area (kData)         0x0b000  read-only page   0x0c000  not present
//   0x0d000          stack page (RSP = kStackTop at every round)
//   0x10000-0x17fff  code (kCode), read-only   0x18000  resume table (4 bytes per code byte)

#include <random>
#include <vector>

#include "frame/types.h"

namespace random_code {

constexpr u32 kStubs = 0x1000, kStubSize = 64;
constexpr u32 kGdt = 0x2000, kIdt = 0x3000, kTables = 0x4000;
constexpr u32 kCounter = 0x8000, kFaultCounts = 0x8100;
constexpr u32 kData = 0x9000, kDataSize = 0x2000, kReadOnly = 0xb000, kNotPresent = 0xc000;
constexpr u32 kStack = 0xd000, kStackTop = 0xd800;
constexpr u32 kCode = 0x10000, kResume = 0x18000;
constexpr u32 kUsedMemory = 0x20000;
constexpr u32 kIndexValue = 0x18;
constexpr u16 kStopPort = 0x8900;

struct program_t {
  std::vector<u8> code;     // at kCode
  std::vector<u32> resume;  // at kResume: the address after the instruction at each code offset
  std::vector<u8> data;     // the data area and the read-only page after it
};

// Emits one program. `rounds` is the loop's count.
class generator_c {
 public:
  // `wide`: the body also has MUL, IMUL, DIV and IDIV of the accumulator, SHLD and SHRD, and the
  // full-width XMM moves (which need CR4.OSFXSR: load_machine's `sse`).
  generator_c(u64 seed, bool long_mode, bool wide = false)
      : rng(seed), m64(long_mode), wide(wide) {}

  program_t generate(unsigned body_length, unsigned rounds) {
    program_t p;
    prologue(rounds);
    const u32 loop_top = here();
    mov_esp_top();
    std::vector<u32> starts;
    for (unsigned n = 0; n < body_length; n++) {
      starts.push_back(here());
      body_instruction();
      for (auto &j : pending_jumps)
        if (j.left && --j.left == 0) patch_jump(j);
    }
    const u32 tail = here();
    for (auto &j : pending_jumps)
      if (j.left) patch_jump(j);
    // dec dword [rbp + kCounter - kData]; jnz loop_top
    put({0xff, 0x8d});
    put32(kCounter - kData);
    put({0x0f, 0x85});
    put32(loop_top - (here() + 4));
    // mov dx, kStopPort; out dx, al; jmp $
    put({0x66, 0xba, (u8)kStopPort, (u8)(kStopPort >> 8), 0xee, 0xeb, 0xfe});
    p.code = code;
    p.resume.assign(code.size(), tail);
    for (size_t k = 0; k < starts.size(); k++)
      p.resume[starts[k] - kCode] = k + 1 < starts.size() ? starts[k + 1] : tail;
    p.data.resize(kDataSize + 0x1000);
    for (u8 &b : p.data) b = (u8)rng();
    return p;
  }

 private:
  // A register operand: a general register 0-15 or, at 8 bits, 16+4..16+7 for AH..BH.
  static constexpr int kHigh = 16;
  struct mem_t {
    std::vector<u8> bytes;  // ModRM, SIB, displacement
    bool rex_x = false, rex_b = false;
    bool rip_relative = false;
    u32 target = 0;
  };
  struct insn_t {
    std::vector<u8> opcode;
    unsigned size = 32;    // operand size: 16 takes 66h, 64 REX.W
    unsigned rm_size = 0;  // of a register r/m, when not `size` (MOVZX, MOVSX, MOVSXD)
    int reg = -1;          // ModRM.reg as a register (see above)
    int digit = -1;        // ModRM.reg as an opcode extension
    int rm_reg = -1;       // r/m as a register
    const mem_t *mem = nullptr;
    int plus_reg = -1;  // register in the opcode's low bits
    std::vector<u8> imm;
    std::vector<u8> prefix;  // a mandatory prefix (66h, F2h, F3h), before any REX
  };
  struct pending_jump_t {
    size_t at;
    unsigned left;
  };

  u32 here() const { return kCode + (u32)code.size(); }
  void put(std::initializer_list<u8> b) { code.insert(code.end(), b); }
  void put32(u32 v) {
    for (int k = 0; k < 4; k++) code.push_back((u8)(v >> (8 * k)));
  }
  u32 below(u32 n) { return (u32)(rng() % n); }
  bool chance(u32 percent) { return below(100) < percent; }

  // Values that make flags and carries interesting more often than plain random ones.
  u64 value() {
    static const u64 edges[] = {
        0,      1,          0x7f,       0x80,       0xff,    0x7fff,     0x8000,
        0xffff, 0x7fffffff, 0x80000000, 0xffffffff, ~(u64)0, 1ull << 63, (1ull << 63) - 1};
    switch (below(4)) {
      case 0: return edges[below(sizeof(edges) / sizeof(edges[0]))];
      case 1: return below(64);
      default: return rng();
    }
  }
  std::vector<u8> imm(unsigned bytes) {
    u64 v = value();
    std::vector<u8> b;
    for (unsigned k = 0; k < bytes; k++) b.push_back((u8)(v >> (8 * k)));
    return b;
  }

  // Registers the body may write: not the stack pointer, the base or the index.
  bool writable(int r) const {
    if (r >= kHigh) return true;
    return r != 4 && r != 5 && r != (m64 ? 14 : 6);
  }
  int any_reg() { return (int)below(m64 ? 16 : 8); }
  int dest_reg() {
    for (;;) {
      int r = any_reg();
      if (writable(r)) return r;
    }
  }
  // An 8-bit register: AL..BL, AH..BH, and in 64-bit mode SPL..DIL and R8B..R15B.
  int reg8(bool write) {
    for (;;) {
      int r = chance(30) ? kHigh + 4 + (int)below(4) : any_reg();
      if (!m64 && r >= 4 && r < 8) r += kHigh;
      if (!write || writable(r)) return r;
    }
  }
  int reg_of(unsigned size, bool write) {
    if (size == 8) return reg8(write);
    return write ? dest_reg() : any_reg();
  }
  unsigned operand_size(bool with8 = true) {
    static const unsigned sizes[] = {8, 16, 32, 32, 64, 64};
    for (;;) {
      unsigned s = sizes[below(6)];
      if ((s == 8 && !with8) || (s == 64 && !m64)) continue;
      return s;
    }
  }

  // An address of `size` bytes: mostly the data area, some across a page boundary, some at the
  // read-only, the not-present and the stack page.
  u32 target(unsigned size) {
    u32 roll = below(100);
    u32 cross = size > 1 ? 1 + below(size - 1) : 0;
    if (roll < 70) return kData + below(kDataSize - size + 1);
    if (roll < 78) return kData + 0x1000 - cross;
    if (roll < 86) return kReadOnly + below(0x1000 - size + 1);
    if (roll < 90) return kData + kDataSize - cross;
    if (roll < 95) return kNotPresent + below(0x1000);
    return kStack + below(0x1000 - size + 1);
  }
  void disp32(mem_t &m, u32 v) {
    for (int k = 0; k < 4; k++) m.bytes.push_back((u8)(v >> (8 * k)));
  }
  // A memory operand (ModRM.reg left 0). Stores go only through the fixed registers.
  mem_t memory(unsigned size, bool write) {
    mem_t m;
    u32 roll = below(100);
    if (roll < 40) {  // [rbp + disp32]
      m.bytes = {0x85};
      disp32(m, target(size) - kData);
    } else if (roll < 55) {  // [rbp + disp8]
      m.bytes = {0x45, (u8)below(0x80 - size + 1)};
    } else if (roll < 67) {  // [rbp + index * scale + disp32]
      u32 scale = below(4);
      int index = m64 ? 14 : 6;
      m.bytes = {0x84, (u8)(scale << 6 | (index & 7) << 3 | 5)};
      m.rex_x = index >= 8;
      disp32(m, target(size) - kData - (kIndexValue << scale));
    } else if (roll < 77) {  // [rip + disp32] in 64-bit mode, [disp32] otherwise
      m.bytes = {0x05};
      m.target = target(size);
      m.rip_relative = m64;
      disp32(m, m.target);
    } else if (roll < 85) {  // [rsp + disp8]
      m.bytes = {0x44, 0x24, (u8)below(0x80 - size + 1)};
    } else if (roll < 93 || write) {  // [disp32] through a SIB byte
      m.bytes = {0x04, 0x25};
      disp32(m, target(size));
    } else {  // [reg]: a random register's value, mostly unmapped or not canonical
      int r = any_reg();
      m.rex_b = r >= 8;
      if ((r & 7) == 4)
        m.bytes = {0x04, 0x24};
      else if ((r & 7) == 5)
        m.bytes = {0x45, 0x00};
      else
        m.bytes = {(u8)(r & 7)};
    }
    return m;
  }

  // Assembles `i`; false when its registers cannot be encoded together (AH..BH with a REX).
  bool emit(const insn_t &i) {
    std::vector<u8> b;
    bool need_rex = i.size == 64, no_rex = false;
    u8 rex = 0x40 | (i.size == 64 ? 8 : 0);
    auto note_reg = [&](int r, u8 bit, unsigned size) {
      if (r < 0) return;
      if (r >= kHigh) {
        no_rex = true;
        return;
      }
      if (r >= 8) {
        rex |= bit;
        need_rex = true;
      }
      if (size == 8 && r >= 4 && r < 8) need_rex = true;  // SPL..DIL
    };
    note_reg(i.reg, 4, i.size);
    note_reg(i.rm_reg, 1, i.rm_size ? i.rm_size : i.size);
    note_reg(i.plus_reg, 1, i.size);
    if (i.mem && i.mem->rex_x) rex |= 2, need_rex = true;
    if (i.mem && i.mem->rex_b) rex |= 1, need_rex = true;
    if (need_rex && no_rex) return false;
    b.insert(b.end(), i.prefix.begin(), i.prefix.end());
    if (i.size == 16) b.push_back(0x66);
    if (need_rex) b.push_back(rex);
    b.insert(b.end(), i.opcode.begin(), i.opcode.end());
    if (i.plus_reg >= 0) b.back() += (u8)(i.plus_reg & 7);
    size_t disp_at = 0;
    if (i.rm_reg >= 0 || i.mem) {
      int field = i.digit >= 0 ? i.digit : i.reg >= kHigh ? i.reg - kHigh : i.reg;
      u8 modrm = (u8)((field & 7) << 3);
      if (i.mem) {
        b.push_back(modrm | i.mem->bytes[0]);
        disp_at = b.size();
        b.insert(b.end(), i.mem->bytes.begin() + 1, i.mem->bytes.end());
      } else {
        int r = i.rm_reg >= kHigh ? i.rm_reg - kHigh : i.rm_reg;
        b.push_back(modrm | 0xc0 | (r & 7));
      }
    }
    b.insert(b.end(), i.imm.begin(), i.imm.end());
    if (i.mem && i.mem->rip_relative) {
      u32 rel = i.mem->target - (here() + (u32)b.size());
      for (int k = 0; k < 4; k++) b[disp_at + k] = (u8)(rel >> (8 * k));
    }
    code.insert(code.end(), b.begin(), b.end());
    return true;
  }

  // The r/m operand of an instruction: a register or memory, as often.
  void rm_operand(insn_t &i, mem_t &m, unsigned size, bool write) {
    if (chance(50)) {
      i.rm_reg = reg_of(size, write);
      return;
    }
    m = memory(size, write);
    i.mem = &m;
  }
  static u8 sized(u8 op8, unsigned size) { return size == 8 ? op8 : (u8)(op8 + 1); }
  unsigned imm_bytes(unsigned size) const { return size == 8 ? 1 : size == 16 ? 2 : 4; }

  void mov_esp_top() {
    code.push_back(0xbc);
    put32(kStackTop);
  }

  void prologue(unsigned rounds) {
    for (int r = 0; r < (m64 ? 16 : 8); r++) {
      u64 v = r == 5 ? kData : r == (m64 ? 14 : 6) ? kIndexValue : value();
      if (r == 4) continue;
      if (m64) code.push_back(0x48 | (r >= 8 ? 1 : 0));
      code.push_back((u8)(0xb8 + (r & 7)));
      for (int k = 0; k < (m64 ? 8 : 4); k++) code.push_back((u8)(v >> (8 * k)));
    }
    // mov dword [rbp + kCounter - kData], rounds
    put({0xc7, 0x85});
    put32(kCounter - kData);
    put32(rounds);
    mov_esp_top();
    // push the arithmetic flags; popf
    code.push_back(0x68);
    put32(2 | (u32)(rng() & 0x8d5));
    code.push_back(0x9d);
  }

  void patch_jump(pending_jump_t &j) {
    code[j.at] = (u8)(code.size() - (j.at + 1));
    j.left = 0;
  }

  // One of the wide forms (see the constructor); false when it cannot be encoded.
  bool wide_instruction() {
    insn_t i;
    mem_t m;
    const u32 roll = below(3);
    if (roll == 0) {  // MUL, IMUL, DIV, IDIV r/m: divides fault (#DE) often
      i.size = operand_size();
      rm_operand(i, m, i.size, false);
      i.digit = 4 + (int)below(4);
      i.opcode = {sized(0xf6, i.size)};
      return emit(i);
    }
    if (roll == 1) {  // SHLD, SHRD r/m, r by an immediate or by CL
      i.size = operand_size(false);
      rm_operand(i, m, i.size, true);
      i.reg = reg_of(i.size, false);
      const bool left = chance(50), by_cl = chance(40);
      i.opcode = {0x0f, (u8)((left ? 0xa4 : 0xac) + (by_cl ? 1 : 0))};
      if (!by_cl) i.imm = {(u8)(chance(80) ? below(i.size + 1) : below(256))};
      return emit(i);
    }
    // Full-width XMM moves: loads, stores and register copies, aligned ones at any address.
    static const struct {
      u8 prefix, opcode;
      bool store, memory_only;
    } moves[] = {
        {0, 0x10, false, false},    {0, 0x11, true, false},     // MOVUPS
        {0, 0x28, false, false},    {0, 0x29, true, false},     // MOVAPS
        {0x66, 0x10, false, false}, {0x66, 0x11, true, false},  // MOVUPD
        {0x66, 0x28, false, false}, {0x66, 0x29, true, false},  // MOVAPD
        {0x66, 0x6f, false, false}, {0x66, 0x7f, true, false},  // MOVDQA
        {0xf3, 0x6f, false, false}, {0xf3, 0x7f, true, false},  // MOVDQU
        {0, 0x2b, true, true},      {0x66, 0xe7, true, true},   // MOVNTPS, MOVNTDQ
        {0xf2, 0xf0, false, true},                              // LDDQU
    };
    const auto &mv = moves[below(sizeof(moves) / sizeof(moves[0]))];
    if (mv.prefix) i.prefix = {mv.prefix};
    i.opcode = {0x0f, mv.opcode};
    i.reg = (int)below(m64 ? 16 : 8);
    if (mv.memory_only || chance(75)) {
      m = memory(16, mv.store);
      i.mem = &m;
    } else {
      i.rm_reg = (int)below(m64 ? 16 : 8);
    }
    return emit(i);
  }

  void body_instruction() {
    for (;;) {
      if (wide && chance(30)) {
        if (wide_instruction()) return;
        continue;
      }
      insn_t i;
      mem_t m;
      unsigned size = operand_size();
      u32 roll = below(100);
      if (roll < 12) {  // MOV r/m, r and MOV r, r/m
        bool to_rm = chance(50);
        rm_operand(i, m, size, to_rm);
        i.reg = reg_of(size, !to_rm);
        i.opcode = {sized(to_rm ? 0x88 : 0x8a, size)};
      } else if (roll < 17) {  // MOV r, imm and MOV r/m, imm
        if (chance(50)) {
          i.plus_reg = reg_of(size, true);
          i.opcode = {(u8)(size == 8 ? 0xb0 : 0xb8)};
          i.imm = imm(size == 64 ? 8 : imm_bytes(size));
        } else {
          rm_operand(i, m, size, true);
          i.digit = 0;
          i.opcode = {sized(0xc6, size)};
          i.imm = imm(imm_bytes(size));
        }
      } else if (roll < 24) {  // MOVZX, MOVSX, MOVSXD
        size = operand_size(false);
        unsigned from = chance(50) ? 8 : 16;
        if (m64 && size == 64 && chance(30)) {
          from = 32;
          i.opcode = {0x63};
        } else {
          if (from == 16 && size == 16) from = 8;
          i.opcode = {0x0f, (u8)((chance(50) ? 0xb6 : 0xbe) + (from == 16 ? 1 : 0))};
        }
        rm_operand(i, m, from, false);
        i.rm_size = from;
        i.reg = dest_reg();
      } else if (roll < 29) {  // LEA
        size = operand_size(false);
        m = memory(size, false);
        i.mem = &m;
        i.reg = dest_reg();
        i.opcode = {0x8d};
      } else if (roll < 47) {  // ALU r/m, r; r, r/m; r/m, imm; accumulator, imm
        u8 op = (u8)below(8);
        u32 form = below(4);
        bool writes = op != 7;
        if (form == 0) {
          rm_operand(i, m, size, writes);
          i.reg = reg_of(size, false);
          i.opcode = {sized((u8)(op * 8), size)};
        } else if (form == 1) {
          rm_operand(i, m, size, false);
          i.reg = reg_of(size, writes);
          i.opcode = {sized((u8)(op * 8 + 2), size)};
        } else if (form == 2) {
          rm_operand(i, m, size, writes);
          i.digit = op;
          bool short_imm = size != 8 && chance(50);
          i.opcode = {(u8)(size == 8 ? 0x80 : short_imm ? 0x83 : 0x81)};
          i.imm = imm(short_imm ? 1 : imm_bytes(size));
        } else {
          i.opcode = {sized((u8)(op * 8 + 4), size)};
          i.imm = imm(imm_bytes(size));
        }
      } else if (roll < 54) {  // INC, DEC, NEG, NOT
        static const u8 digits[] = {0, 1, 3, 2};
        rm_operand(i, m, size, true);
        u8 d = digits[below(4)];
        i.digit = d;
        i.opcode = {sized(d < 2 ? 0xfe : 0xf6, size)};
      } else if (roll < 59) {  // TEST r/m, r; TEST r/m, imm
        rm_operand(i, m, size, false);
        if (chance(50)) {
          i.reg = reg_of(size, false);
          i.opcode = {sized(0x84, size)};
        } else {
          i.digit = 0;
          i.opcode = {sized(0xf6, size)};
          i.imm = imm(imm_bytes(size));
        }
      } else if (roll < 68) {  // shifts and rotates by an immediate, by 1, by CL
        static const u8 ops[] = {0, 1, 2, 3, 4, 5, 7};
        rm_operand(i, m, size, true);
        i.digit = ops[below(7)];
        u32 by = below(4);
        if (by < 2) {
          i.opcode = {sized(0xc0, size)};
          i.imm = {(u8)(chance(80) ? below(size + 1) : below(256))};
        } else {
          i.opcode = {sized(by == 2 ? 0xd0 : 0xd2, size)};
        }
      } else if (roll < 78) {  // PUSH, POP
        size = m64 ? (chance(15) ? 16 : 64) : (chance(15) ? 16 : 32);
        u32 form = below(5);
        if (form == 0) {
          i.plus_reg = any_reg();
          i.opcode = {0x50};
        } else if (form == 1) {
          i.plus_reg = dest_reg();
          i.opcode = {0x58};
        } else if (form == 2) {
          bool short_imm = chance(50);
          i.opcode = {(u8)(short_imm ? 0x6a : 0x68)};
          i.imm = imm(short_imm ? 1 : size == 16 ? 2 : 4);
        } else if (form == 3) {
          rm_operand(i, m, size, false);
          i.digit = 6;
          i.opcode = {0xff};
        } else {
          rm_operand(i, m, size, true);
          if (i.mem && i.mem->bytes[0] == 0x44) continue;  // POP [rsp + d]: not this table's
          i.digit = 0;
          i.opcode = {0x8f};
        }
        // 64-bit mode pushes and pops 64 bits without REX.W.
        if (m64 && size == 64) {
          i.size = 32;
          if (!emit(i)) continue;
          return;
        }
      } else if (roll < 82) {  // XCHG r/m, r
        rm_operand(i, m, size, true);
        i.reg = reg_of(size, true);
        i.opcode = {sized(0x86, size)};
      } else if (roll < 87) {  // SETcc
        rm_operand(i, m, 8, true);
        i.digit = 0;
        i.opcode = {0x0f, (u8)(0x90 + below(16))};
        size = 8;
      } else if (roll < 93) {  // CMOVcc
        size = operand_size(false);
        rm_operand(i, m, size, false);
        i.reg = dest_reg();
        i.opcode = {0x0f, (u8)(0x40 + below(16))};
      } else {  // Jcc over the next one to three instructions
        put({(u8)(0x70 + below(16)), 0});
        pending_jumps.push_back({code.size() - 1, 1 + below(3)});
        return;
      }
      i.size = size;
      if (emit(i)) return;
    }
  }

  std::mt19937_64 rng;
  bool m64;
  bool wide;
  std::vector<u8> code;
  std::vector<pending_jump_t> pending_jumps;
};

}  // namespace random_code
