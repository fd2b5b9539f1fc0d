#pragma once
// Helpers shared by the two decoders.

#include <cstring>

#include "cpu/decode/fetchdecode.h"

inline u16 qx_fetch16(const u8 *p) {
  u16 v;
  memcpy(&v, p, 2);
  return v;
}
inline u32 qx_fetch32(const u8 *p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

// Operand fields of a record before decoding: no ModRM byte, displacement, base or index.
inline void qx_decode_clear_operands(qxInstruction_c *i) {
  i->modrm_byte = 0;
  i->disp_or_imm2 = 0;
  i->base_reg = QX_NIL_REG;
  i->index_reg = QX_NIL_REG;
  i->scale_shift = 0;
}

// Fetches the third opcode byte of a three-byte group (into b3) and the ModRM byte; returns the
// ModRM byte, or -1 when they run past `end`.
inline int qx_fetch_modrm(const u8 *&p, const u8 *end, unsigned attr, unsigned &b3) {
  if ((attr & QX_GRP_MASK) == QX_GRP_3BYTE) {
    if (p >= end) return -1;
    b3 = *p++;
  }
  if (p >= end) return -1;
  return *p++;
}

// MOV to and from control and debug registers (0F 20-23) use the register form whatever the
// ModRM mod field says.
inline bool qx_modrm_register_form(unsigned b1, unsigned mod) {
  return (b1 >= 0x120 && b1 <= 0x123) || mod == 3;
}

// Default segments of 32/64-bit addressing by base register (with REX.B): SS for ESP/RSP, and for
// EBP/RBP with a displacement; DS otherwise.
inline constexpr u8 qx_sreg_mod0_base[16] = {3, 3, 3, 3, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
inline constexpr u8 qx_sreg_mod1or2_base[16] = {3, 3, 3, 3, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// Decodes the SIB byte and displacement of a memory operand with 32-bit or 64-bit addressing
// into `i` and returns its default segment, or -1 when the bytes run past `end`. `Long`: 64-bit
// mode, where REX extends the base and index and a bare disp32 (no SIB) is RIP-relative; `as64`
// selects 64-bit address arithmetic there.
template <bool Long>
inline int qx_decode_ea32(qxInstruction_c *i, const u8 *&p, const u8 *end, unsigned mod,
                          unsigned rm, unsigned rex_b, unsigned rex_x, bool as64) {
  const bool wide = Long && as64;
  i->ea_fn = wide ? &QxResolve64Base : &QxResolve32Base;
  unsigned base = rm | rex_b;
  i->base_reg = (u8)base;
  bool sib = false;
  if (rm == 4) {
    if (p >= end) return -1;
    unsigned sibb = *p++;
    sib = true;
    i->scale_shift = (u8)(sibb >> 6);
    base = (sibb & 7) | rex_b;
    i->base_reg = (u8)base;
    unsigned index = ((sibb >> 3) & 7) | rex_x;
    if (index != 4) {
      i->index_reg = (u8)index;
      i->ea_fn = wide ? &QxResolve64BaseIndex : &QxResolve32BaseIndex;
    }
  }
  if (mod == 0) {
    if ((base & 7) != 5) return qx_sreg_mod0_base[base];
    if (end - p < 4) return -1;
    i->disp_or_imm2 = qx_fetch32(p);
    p += 4;
    i->base_reg = (Long && !sib) ? QX_RIP_REG : QX_NIL_REG;
    return QX_SEG_REG_DS;
  }
  if (mod == 1) {
    if (p >= end) return -1;
    i->disp_or_imm2 = (u32)(s32)(s8)*p++;
  } else {
    if (end - p < 4) return -1;
    i->disp_or_imm2 = qx_fetch32(p);
    p += 4;
  }
  return qx_sreg_mod1or2_base[base];
}

// Reads the immediates that `attr` names into `i`; false when they run past `end`. `os`: operand
// size index (0: 16-bit), `wide_as`: 32-bit addressing outside 64-bit mode, 64-bit inside it
// (the size of a moffs operand). 64-bit mode sign-extends Jb to 32 bits at every operand size,
// has the 64-bit immediate Iq and no far pointers (a second Iw).
template <bool Long>
inline bool qx_decode_immediates(qxInstruction_c *i, const u8 *&p, const u8 *end, unsigned attr,
                                 unsigned os, bool wide_as, unsigned b1) {
  i->imm_value = 0;
  switch (attr & QX_IMM_MASK) {
    case QX_IMM_NONE: break;
    case QX_IMM_1: i->imm_value = 1; break;
    case QX_IMM_Ib:
      if (p >= end) return false;
      i->imm_value = *p++;
      break;
    case QX_IMM_IbSE:
      if (p >= end) return false;
      i->imm_value = os ? (u32)(s32)(s8)*p : (u16)(s16)(s8)*p;
      p++;
      break;
    case QX_IMM_Jb:
      if (p >= end) return false;
      i->imm_value = (Long || os) ? (u32)(s32)(s8)*p : (u16)(s16)(s8)*p;
      p++;
      break;
    case QX_IMM_Iw:
      if (end - p < 2) return false;
      i->imm_value = qx_fetch16(p);
      p += 2;
      break;
    case QX_IMM_Id:
      if (end - p < 4) return false;
      i->imm_value = qx_fetch32(p);
      p += 4;
      break;
    case QX_IMM_O:
      if (Long && wide_as) {
        if (end - p < 8) return false;
        i->imm_value = qx_fetch32(p);
        i->disp_or_imm2 = qx_fetch32(p + 4);
        p += 8;
      } else if (Long || wide_as) {
        if (end - p < 4) return false;
        i->imm_value = qx_fetch32(p);
        p += 4;
      } else {
        if (end - p < 2) return false;
        i->imm_value = qx_fetch16(p);
        p += 2;
      }
      break;
    case QX_IMM_Iq:
      if (Long) {
        if (end - p < 8) return false;
        i->imm_value = qx_fetch32(p);
        i->disp_or_imm2 = qx_fetch32(p + 4);
        p += 8;
        break;
      }
      [[fallthrough]];
    default:
      qx_cpu.info("b1 was %x", b1);
      qx_cpu.panic("fetchdecode: imm_mode = %u", attr & QX_IMM_MASK);
      break;
  }
  switch (attr & QX_IMM2_MASK) {
    case 0: break;
    case QX_IMM2_Ib:
      if (p >= end) return false;
      i->disp_or_imm2 = *p++;
      break;
    case QX_IMM2_Iw:
      if (!Long) {
        if (end - p < 2) return false;
        i->disp_or_imm2 = qx_fetch16(p);
        p += 2;
        break;
      }
      [[fallthrough]];
    default:
      qx_cpu.info("b1 was %x", b1);
      qx_cpu.panic("fetchdecode: imm_mode2 = %u", attr & QX_IMM2_MASK);
      break;
  }
  return true;
}

void qx_build_all_decode_tables();
const QxOpcodeInfo_t *qx_decode_walk(const QxOpcodeInfo_t *e, unsigned *attr, unsigned modrm,
                                     bool regform, unsigned os, unsigned sse_prefix, unsigned b3);
int qx_decode_bind(qxInstruction_c *i, unsigned id, unsigned attr, bool regform, bool long64);
