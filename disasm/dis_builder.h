// How the opcode maps are written down: every table entry is built once, at first use, from a
// mnemonic and a list of operand codes. The five mode tables share one description of the map;
// the operand-size context picks the word, doubleword or quadword forms.

#pragma once

#include <initializer_list>
#include <string>

#include "disasm/disasm.h"

namespace qx_disasm {

typedef QxDisasmOpcodeTable_t E;

// The operand-size context one mode table is built for.
struct Ctx {
  unsigned os;  // 16, 32 or 64
  bool m64;     // 64-bit mode
  char v() const { return os == 16 ? 'w' : os == 32 ? 'd' : 'q'; }
  // Index 0, 1, 2 by operand size.
  unsigned k() const { return os == 16 ? 0 : os == 32 ? 1 : 2; }
};

// An opcode record: Intel mnemonic, comma-separated operand codes, AT&T mnemonic (the Intel one
// when null). Identical records are shared.
E R(const char *intel, const char *ops = "", const char *att = nullptr);
// A record whose operands use the size templates of the context: in the operand list "v"
// after a letter becomes w, d or q ("Ev" -> "Ed"), "Iz" the immediate of that size (Iw, Id or the
// sign-extended sIdq), "sIbv" sIbw/sIbd/sIbq, "Rv" RX/ERX/RRX, "eAX" AX_Reg/EAX_Reg/RAX_Reg;
// the mnemonic may name the three sizes as "a|b|c". The AT&T mnemonic gains the
// size suffix.
E RV(const Ctx &c, const char *intel, const char *ops = "");

extern const E X;                            // "(invalid)"
E Grp(std::initializer_list<E> by_reg);      // by ModRM reg
E Mod(E reg_form, E mem_form);               // by mod
E Rm(std::initializer_list<E> by_rm);        // by ModRM rm
E Sse(E none, E p66, E pf3, E pf2);          // by SSE prefix
E Only66(E rec);                             // exists only with 66
E OnlyF2(E rec);                             // only with F2
E OnlyF3(E rec);                             // only with F3
E Os(E w, E d, E q);                         // by operand size
E Fpu(std::initializer_list<E> mem_by_reg);  // x87 escape: memory forms by reg
E Three(const E *table256);                  // three-byte escape
E Now3D();                                   // 3DNow! suffix

// A persistent table of n entries filled from the list.
const E *table(std::initializer_list<E> entries);
E *table(unsigned n);

// The parts of the map (disasm/dis_groups.cc).
E two_byte(unsigned op, const Ctx &c);
const E *fpu_register_forms();
const E *three_dnow_table();

}  // namespace qx_disasm
