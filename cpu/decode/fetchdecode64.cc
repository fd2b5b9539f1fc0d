// The 64-bit instruction decoder: REX prefixes, three operand sizes, 64-bit addressing with
// RIP-relative forms, 64-bit immediates and the segment overrides that 64-bit mode ignores.

#include "cpu/decode/fetchdecode.h"

#include "cpu/decode/decode_common.h"

// Decodes one 64-bit mode instruction in the same steps as the 16/32-bit decoder: prefixes, main
// table entry, ModRM and address, group walk, immediates, handler binding. It needs the tables
// built beforehand and shares the walk and the binding with that decoder. REX bits are turned into
// values of 0 or 8 that are ORed onto the three-bit register numbers. The result is -1 when the
// bytes end at the page or at 15 bytes, with i only partly filled; otherwise it is the result of
// qx_decode_bind.
int qx_cpu_c::fetchDecode64(const u8 *iptr, qxInstruction_c *i, unsigned remainingInPage) {
  const unsigned limit = remainingInPage < 15 ? remainingInPage : 15;
  const u8 *p = iptr, *end = iptr + limit;
  unsigned os = 1, as64 = 1;  // operand size index 0/1/2, 64-bit addressing
  unsigned rex = 0, seg_override = QX_SEG_REG_NULL, sse_prefix = 0, lock = 0, rep = 0;
  unsigned b1;

  i->ea_fn = nullptr;
  for (;;) {
    if (p >= end) return -1;
    b1 = *p++;
    switch (b1) {
      case 0x40:
      case 0x41:
      case 0x42:
      case 0x43:
      case 0x44:
      case 0x45:
      case 0x46:
      case 0x47:
      case 0x48:
      case 0x49:
      case 0x4A:
      case 0x4B:
      case 0x4C:
      case 0x4D:
      case 0x4E:
      // REX counts only directly before the opcode, so each legacy prefix clears it: 48 66 89 is a
      // 16-bit move, 66 48 89 a 64-bit one.
      case 0x4F: rex = b1; continue;
      case 0x26:
      case 0x2E:
      case 0x36:
      // These overrides do nothing except cancel REX; an FS or GS override seen earlier stays in
      // force.
      case 0x3E: rex = 0; continue;
      case 0x64:
        seg_override = QX_SEG_REG_FS;
        rex = 0;
        continue;
      case 0x65:
        seg_override = QX_SEG_REG_GS;
        rex = 0;
        continue;
      case 0x66:
        os = 0;
        if (!sse_prefix) sse_prefix = 1;
        rex = 0;
        continue;
      case 0x67:
        as64 = 0;
        rex = 0;
        continue;
      case 0xF0:
        lock = 1;
        rex = 0;
        continue;
      case 0xF2:
        rep = 2;
        sse_prefix = 3;
        rex = 0;
        continue;
      case 0xF3:
        rep = 3;
        sse_prefix = 2;
        rex = 0;
        continue;
      case 0x0F:
        if (p >= end) return -1;
        b1 = 0x100 | *p++;
        break;
      default: break;
    }
    break;
  }
  unsigned rex_w = (rex >> 3) & 1, rex_r = ((rex >> 2) & 1) << 3, rex_x = ((rex >> 1) & 1) << 3,
           rex_b = (rex & 1) << 3;
  // Applied after the prefix loop so that REX.W beats 66 for the operand size, while 66 still
  // counts in sse_prefix.
  if (rex_w) os = 2;
  i->mode_bits = (u8)((as64 ? 3 : 1) | (os ? QX_MB_OS32 : 0) | (os == 2 ? QX_MB_OS64 : 0) |
                      (rex ? QX_MB_REX : 0) | (rep << QX_MB_REP_SHIFT));
  i->opcode_byte = (u8)b1;
  const QxOpcodeInfo_t *e = &QxOpcodeInfo64[os * 512 + b1];
  unsigned attr = e->attr;
  unsigned seg = QX_SEG_REG_DS;
  bool regform = true;
  unsigned modrm = 0;
  qx_decode_clear_operands(i);

  if (QxOpcodeHasModrm64[b1]) {
    unsigned b3 = 0;
    int m = qx_fetch_modrm(p, end, attr, b3);
    if (m < 0) return -1;
    modrm = (unsigned)m;
    i->modrm_byte = (u8)modrm;
    unsigned mod = modrm >> 6, rm = modrm & 7;
    // REX.R reaches reg_field only. The group walk selects by the three ModRM bits, so REX.R never
    // changes which sub-entry is taken.
    i->reg_field = (u8)(((modrm >> 3) & 7) | rex_r);
    if (qx_modrm_register_form(b1, mod)) {
      i->mode_bits |= QX_MB_REG;
      i->rm_field = (u8)(rm | rex_b);
    } else {
      regform = false;
      i->rm_field = QX_TMP_REG;
      int ea_seg = qx_decode_ea32<true>(i, p, end, mod, rm, rex_b, rex_x, as64);
      if (ea_seg < 0) return -1;
      seg = (unsigned)ea_seg;
    }
    e = qx_decode_walk(e, &attr, modrm, regform, os, sse_prefix, b3);
  } else {
    if (b1 == 0x90 && !rex_b) {
      // NOP (and PAUSE with F3) whatever REX.W says; only REX.B makes 90 an exchange.
      static const QxOpcodeInfo_t nop = {0, QX_IA_NOP, nullptr}, pause = {0, QX_IA_PAUSE, nullptr};
      e = sse_prefix == 2 ? &pause : &nop;
    } else if (sse_prefix && (attr & QX_GRP_MASK) == QX_GRP_PREFIX) {
      e = &e->sub[sse_prefix - 1];
    }
    attr &= ~QX_GRP_MASK;
    // The register number sits in the opcode itself: 41 50 gives 0 | 8, which is R8.
    i->rm_field = (u8)((b1 & 7) | rex_b);
  }
  unsigned id = e->id;

  if (lock && (regform || !(attr & QX_ATTR_LOCK))) {
    info("LOCK prefix unallowed (op1=0x%x, modrm=0x%02x)", b1, modrm);
    id = 0;
  }

  if (!qx_decode_immediates<true>(i, p, end, attr, os, as64, b1)) return -1;

  i->insn_id = (u16)id;
  i->seg_index = (u8)(seg_override != QX_SEG_REG_NULL ? seg_override : seg);
  i->insn_length = (u8)(p - iptr);
  return qx_decode_bind(i, id, attr, regform, true);
}
