// Decimal adjust: AAA, AAS, AAM, AAD, DAA, DAS (16- and 32-bit code only).
//
// AAM and AAD record AL as a logic result (CF = OF = AF = 0). The other four compute all six
// arithmetic flags exactly, including the ones the architecture leaves undefined.

#include "cpu/integer/integer.h"

using namespace qxint;

namespace {

inline u8 al() {
  return (u8)regs()[0];
}
inline void set_al(u8 v) {
  set8(nullptr, 0, v);
}

// Exact flags for AAA/AAS/DAA/DAS: SF, ZF, PF from AL; the given CF and AF; OF as given.
inline void bcd_flags(u8 v, bool cf, bool af, bool sf, bool of) {
  u32 f = (cf ? kCF : 0) | (af ? kAF : 0) | (v == 0 ? kZF : 0) | (sf ? kSF : 0) |
          (qx_parity_lookup[v] ? kPF : 0) | (of ? kOF : 0);
  set_exact(kAllArith, f);
}

}  // namespace

void AAA(qxInstruction_c *) {
  bool adjust = (al() & 0x0f) > 9 || get_AF();
  if (adjust) set16(0, (u16)(get16(0) + 0x106));
  set_al(al() & 0x0f);
  bcd_flags(al(), adjust, adjust, false, false);
}

void AAS(qxInstruction_c *) {
  bool adjust = (al() & 0x0f) > 9 || get_AF();
  if (adjust) set16(0, (u16)(get16(0) - 0x106));
  set_al(al() & 0x0f);
  bcd_flags(al(), adjust, adjust, false, false);
}

void AAM(qxInstruction_c *i) {
  u8 base = (u8)i->imm_value;
  if (base == 0) qx_cpu.exception(QX_DE_EXCEPTION, 0);
  u8 v = al();
  set16(0, (u16)((v / base) << 8 | (v % base)));
  lazy_logic<u8>(al());
}

void AAD(qxInstruction_c *i) {
  u8 base = (u8)i->imm_value;
  u8 v = (u8)(al() + (u8)(get16(0) >> 8) * base);
  set16(0, v);
  lazy_logic<u8>(v);
}

void DAA(qxInstruction_c *) {
  u8 old = al();
  bool old_cf = get_CF();
  bool af = false, cf = false;
  u8 v = old;
  if ((v & 0x0f) > 9 || get_AF()) {
    v = (u8)(v + 6);
    af = true;
  }
  if (old > 0x99 || old_cf) {
    v = (u8)(v + 0x60);
    cf = true;
  }
  set_al(v);
  bcd_flags(v, cf, af, v & 0x80, false);
}

void DAS(qxInstruction_c *) {
  u8 old = al();
  bool old_cf = get_CF();
  bool af = false, cf = false;
  u8 v = old;
  if ((v & 0x0f) > 9 || get_AF()) {
    cf = v < 6 ? true : old_cf;
    v = (u8)(v - 6);
    af = true;
  }
  if (old > 0x99 || old_cf) {
    v = (u8)(v - 0x60);
    cf = true;
  }
  set_al(v);
  bcd_flags(v, cf, af, v & 0x80, false);
}
