// The 16/32-bit instruction decoder, the handler binding shared with the 64-bit decoder, and the
// handler of undefined instructions.

#include "cpu/decode/fetchdecode.h"

#include "cpu/decode/decode_common.h"

#include <initializer_list>

// Turns the bytes of one 16/32-bit instruction into a filled qxInstruction_c and picks the handler
// to run for it. fetchDecode32 collects prefixes, looks up the opcode, reads ModRM and
// displacement, lets qx_decode_walk resolve groups, reads immediates and ends in qx_decode_bind,
// which the 64-bit decoder uses too. init_FetchDecodeTables has to run before the first decode,
// because it builds the tables and swaps the handlers of unsupported instructions for QxError. An
// id of 0 stands for an undefined instruction.
u8 QxOpcodeHasModrm32[512];
u8 QxOpcodeHasModrm64[512];

namespace {

// Indexed by ModRM rm and holding x86 register numbers: rm 2 gives 5 and 6, which is BP+SI. Rows
// 4-7 have no index register and carry 18.
const u8 Resolve16BaseReg[8] = {3, 3, 5, 5, 6, 7, 5, 3};
const u8 Resolve16IndexReg[8] = {6, 7, 6, 7, 18, 18, 18, 18};
// The two segment tables differ only at rm 6: with mod 0 it is a bare 16-bit address in DS (3),
// otherwise it is BP-based and so in SS (2).
const u8 sreg_mod00_rm16[8] = {3, 3, 2, 2, 3, 3, 3, 3};
const u8 sreg_mod01or10_rm16[8] = {3, 3, 2, 2, 3, 3, 2, 3};

void build_modrm_tables() {
  static const unsigned ranges32[][2] = {
      {0x000, 0x003}, {0x008, 0x00B}, {0x010, 0x013}, {0x018, 0x01B}, {0x020, 0x023},
      {0x028, 0x02B}, {0x030, 0x033}, {0x038, 0x03B}, {0x062, 0x063}, {0x069, 0x069},
      {0x06B, 0x06B}, {0x080, 0x08F}, {0x0C0, 0x0C1}, {0x0C4, 0x0C7}, {0x0D0, 0x0D3},
      {0x0D8, 0x0DF}, {0x0F6, 0x0F7}, {0x0FE, 0x103}, {0x10D, 0x10D}, {0x10F, 0x124},
      {0x126, 0x126}, {0x128, 0x12F}, {0x138, 0x138}, {0x13A, 0x13A}, {0x140, 0x176},
      {0x178, 0x179}, {0x17C, 0x17F}, {0x190, 0x19F}, {0x1A3, 0x1A5}, {0x1AB, 0x1C7},
      {0x1D0, 0x1FE}};
  for (auto &r : ranges32)
    for (unsigned op = r[0]; op <= r[1]; op++) QxOpcodeHasModrm32[op] = 1;
  // The 64-bit table starts as a copy, so the ranges must be marked first. The six opcodes cleared
  // next have no entry in the 64-bit opcode tables, so no ModRM byte may be read for them.
  for (unsigned op = 0; op < 512; op++) QxOpcodeHasModrm64[op] = QxOpcodeHasModrm32[op];
  for (unsigned op : {0x062u, 0x082u, 0x0C4u, 0x0C5u, 0x124u, 0x126u}) QxOpcodeHasModrm64[op] = 0;
}

}  // namespace

void qx_build_all_decode_tables() {
  static bool built = false;
  if (built) return;
  built = true;
  build_modrm_tables();
  qx_build_decode_tables();
}

const u64 qx_asize_mask[4] = {0xFFFF, 0xFFFFFFFF, ~(u64)0, ~(u64)0};

// Walks the group sub-tables from `e` until a final entry; returns it and the combined
// attributes.
const QxOpcodeInfo_t *qx_decode_walk(const QxOpcodeInfo_t *e, unsigned *attr, unsigned modrm,
                                     bool regform, unsigned os, unsigned sse_prefix, unsigned b3) {
  static const QxOpcodeInfo_t sse_err = {0, 0, nullptr};
  unsigned a = *attr;
  unsigned reg = (modrm >> 3) & 7;
  while (a & QX_GRP_MASK) {
    const QxOpcodeInfo_t *sub;
    switch (a & QX_GRP_MASK) {
      case QX_GRP_SSE66:
      case QX_GRP_SSEF3:
      case QX_GRP_SSEF2:
        // Group kinds 0x10, 0x20 and 0x30 shift down to 1, 2 and 3, the codes the decoders use for
        // 66, F3 and F2.
        if (((a & QX_GRP_MASK) >> 4) == sse_prefix) {
          *attr = a & ~QX_GRP_MASK;
          return e;
        }
        *attr = a & ~QX_GRP_MASK;
        return &sse_err;
      case QX_GRP_PREFIX:
        if (!sse_prefix) {
          *attr = a & ~QX_GRP_MASK;
          return e;
        }
        sub = &e->sub[sse_prefix - 1];
        break;
      case QX_GRP_REG: sub = &e->sub[reg]; break;
      case QX_GRP_FORMREG: sub = &e->sub[(regform ? 0 : 8) + reg]; break;
      // Memory forms come first here, the reverse of FORMREG: D9 E8 takes entry 8 + 0x28 = 48.
      case QX_GRP_X87: sub = regform ? &e->sub[8 + (modrm & 0x3f)] : &e->sub[reg]; break;
      case QX_GRP_3BYTE: sub = &e->sub[b3]; break;
      case QX_GRP_OSIZE: sub = &e->sub[os]; break;
      default:
        qx_cpu.panic("fetchdecode: Unknown opcode group");
        *attr = 0;
        return &sse_err;
    }
    // The outer entry's immediate kind and flags are kept and the inner ones ORed in: 80 /0 yields
    // 0x0002 | 0x0400 = 0x0402. Only one level may name an immediate kind, since two would merge
    // into a different one.
    a = (a & ~QX_GRP_MASK) | sub->attr;
    e = sub;
  }
  *attr = a;
  return e;
}

// Binds the handlers of the decoded id; returns the decoder's result (1: the trace ends).
int qx_decode_bind(qxInstruction_c *i, unsigned id, unsigned attr, bool regform, bool long64) {
  const qx_opcode_entry_t &op = QxOpcodesTable[id];
  if (regform) {
    i->run_fn = op.reg_fn;
    i->reg_form_fn = nullptr;
    // Puts the destination of a store encoding into reg_field: 88 D8 arrives with reg 3 and rm 0
    // and leaves with 0 and 3. Memory forms are not swapped, as their rm_field holds QX_TMP_REG.
    if (attr & QX_ATTR_SWAP) {
      u8 t = i->reg_field;
      i->reg_field = i->rm_field;
      i->rm_field = t;
    }
  } else {
    i->run_fn = op.mem_fn ? op.mem_fn : &QxError;
    i->reg_form_fn = op.reg_fn;
    qx_bind_addr_form(i, long64);
  }
  if (!qx_cpu.sse_ok && (op.flags & QX_OPF_SSE)) {
    // QxError is kept, as its #UD does not depend on the control registers.
    if (i->run_fn != &QxError) i->run_fn = &QxNoSSE;
    return 1;
  }
  return (id == 0 || (attr & QX_ATTR_TRACE_END)) ? 1 : 0;
}

// Returns -1 when the bytes run out, be it at the page end or at the 15-byte limit of x86; the
// fields of i are then only partly written. Otherwise the result is that of qx_decode_bind.
int qx_cpu_c::fetchDecode32(const u8 *iptr, qxInstruction_c *i, unsigned remainingInPage) {
  const unsigned limit = remainingInPage < 15 ? remainingInPage : 15;
  const u8 *p = iptr, *end = iptr + limit;
  const unsigned d_b = sregs[QX_SEG_REG_CS].cache.u.segment.d_b & 1;
  unsigned os32 = d_b, as32 = d_b;
  unsigned seg_override = QX_SEG_REG_NULL, sse_prefix = 0, lock = 0, rep = 0;
  unsigned b1;

  i->ea_fn = nullptr;
  for (;;) {
    if (p >= end) return -1;
    b1 = *p++;
    switch (b1) {
      case 0x26: seg_override = QX_SEG_REG_ES; continue;
      case 0x2E: seg_override = QX_SEG_REG_CS; continue;
      case 0x36: seg_override = QX_SEG_REG_SS; continue;
      case 0x3E: seg_override = QX_SEG_REG_DS; continue;
      case 0x64: seg_override = QX_SEG_REG_FS; continue;
      case 0x65: seg_override = QX_SEG_REG_GS; continue;
      case 0x66:
        // Set from d_b rather than toggled, so a repeated 66 changes nothing. As an SSE prefix, 66
        // yields to F2 or F3 in either order.
        os32 = !d_b;
        if (!sse_prefix) sse_prefix = 1;
        continue;
      case 0x67: as32 = !d_b; continue;
      case 0xF0: lock = 1; continue;
      case 0xF2:
        rep = 2;
        sse_prefix = 3;
        continue;
      case 0xF3:
        rep = 3;
        sse_prefix = 2;
        continue;
      case 0x0F:
        if (p >= end) return -1;
        b1 = 0x100 | *p++;
        break;
      default: break;
    }
    break;
  }
  i->mode_bits = (u8)(as32 | (os32 << 2) | (rep << QX_MB_REP_SHIFT));
  i->opcode_byte = (u8)b1;
  const QxOpcodeInfo_t *e = &QxOpcodeInfo32[os32 * 512 + b1];
  unsigned attr = e->attr;
  unsigned seg = QX_SEG_REG_DS;
  bool regform = true;
  unsigned modrm = 0;
  qx_decode_clear_operands(i);

  if (QxOpcodeHasModrm32[b1]) {
    unsigned b3 = 0;
    int m = qx_fetch_modrm(p, end, attr, b3);
    if (m < 0) return -1;
    modrm = (unsigned)m;
    i->modrm_byte = (u8)modrm;
    unsigned mod = modrm >> 6, rm = modrm & 7;
    i->reg_field = (modrm >> 3) & 7;
    if (qx_modrm_register_form(b1, mod)) {
      i->mode_bits |= QX_MB_REG;
      i->rm_field = (u8)rm;
    } else {
      regform = false;
      i->rm_field = QX_TMP_REG;
      if (as32) {
        int ea_seg = qx_decode_ea32<false>(i, p, end, mod, rm, 0, 0, false);
        if (ea_seg < 0) return -1;
        seg = (unsigned)ea_seg;
      } else {
        i->ea_fn = &QxResolve16BaseIndex;
        i->base_reg = Resolve16BaseReg[rm];
        i->index_reg = Resolve16IndexReg[rm];
        if (mod == 0) {
          seg = sreg_mod00_rm16[rm];
          if (rm == 6) {
            i->base_reg = QX_NIL_REG;
            if (end - p < 2) return -1;
            i->disp_or_imm2 = qx_fetch16(p);
            p += 2;
          }
        } else {
          seg = sreg_mod01or10_rm16[rm];
          if (mod == 1) {
            if (p >= end) return -1;
            // Sign-extended to 16 bits: FE becomes 0xFFFE, which acts as -2 in 16-bit address
            // arithmetic.
            i->disp_or_imm2 = (u16)(s16)(s8)*p++;
          } else {
            if (end - p < 2) return -1;
            i->disp_or_imm2 = qx_fetch16(p);
            p += 2;
          }
        }
      }
    }
    e = qx_decode_walk(e, &attr, modrm, regform, os32, sse_prefix, b3);
  } else {
    // Without a ModRM byte only a prefix group can be resolved, as for F3 90, which takes
    // sub-entry 1, PAUSE.
    if (sse_prefix && (attr & QX_GRP_MASK) == QX_GRP_PREFIX) e = &e->sub[sse_prefix - 1];
    attr &= ~QX_GRP_MASK;
    i->rm_field = b1 & 7;
  }
  unsigned id = e->id;

  if (lock && (regform || !(attr & QX_ATTR_LOCK))) {
    info("LOCK prefix unallowed (op1=0x%x, modrm=0x%02x)", b1, modrm);
    // The instruction becomes undefined, but its immediates are still read below, so insn_length
    // covers them.
    id = 0;
  }

  if (!qx_decode_immediates<false>(i, p, end, attr, os32, as32, b1)) return -1;

  i->insn_id = (u16)id;
  i->seg_index = (u8)(seg_override != QX_SEG_REG_NULL ? seg_override : seg);
  i->insn_length = (u8)(p - iptr);
  return qx_decode_bind(i, id, attr, regform, false);
}

void qx_cpu_c::init_FetchDecodeTables() {
  qx_build_all_decode_tables();
  if (!isa_extensions_bitmask) panic("init_FetchDecodeTables: CPU features bitmask is empty !");
  for (unsigned n = 0; n < QX_IA_LAST; n++) {
    // One feature bit in common is enough to keep an instruction. The replaced handlers are not
    // saved, so widening the bitmask later does not bring them back.
    if (QxOpcodeFeatures[n] && !(QxOpcodeFeatures[n] & isa_extensions_bitmask))
      QxOpcodesTable[n] = {&QxError, &QxError, 0};
  }
}

void QxError(qxInstruction_c *i) {
  qx_cpu_c &c = qx_cpu;
  if (i->insn_id) {
    c.ldebug("%s: instruction not supported - signalling #UD (features bitmask: 0x%08x)",
             get_qx_opcode_name(i->insn_id), c.isa_extensions_bitmask);
  } else {
    c.ldebug("QxError: Encountered an unknown instruction b1=0x%02x (signalling #UD)",
             i->opcode_byte);
    c.ldebug("modrm was 0x%02x, nnn was %u, rm was %u", i->modrm_byte, i->reg_field, i->rm_field);
    if (c.getonoff(LOGLEV_DEBUG) != ACT_IGNORE) c.debug_disasm_instruction(c.insn_start_rip);
  }
  c.exception(QX_UD_EXCEPTION, 0);
}

void QxNoSSE(qxInstruction_c *i) {
  qx_cpu_c &c = qx_cpu;
  // EM and a clear OSFXSR are tested before TS, so #UD wins over #NM when both apply. The last
  // line covers the case where none of the three tests fires.
  if (c.cr0 & 0x4) c.exception(QX_UD_EXCEPTION, 0);           // CR0.EM
  if (!(c.cr4 & (1u << 9))) c.exception(QX_UD_EXCEPTION, 0);  // CR4.OSFXSR
  if (c.cr0 & 0x8) c.exception(QX_NM_EXCEPTION, 0);           // CR0.TS
  (void)i;
  c.exception(QX_UD_EXCEPTION, 0);
}

u64 QxResolve16BaseIndex(qxInstruction_c *i) {
  return qx_ea16(qx_cpu.reg_file, i);
}

u64 QxResolve32Base(qxInstruction_c *i) {
  return qx_ea32b(qx_cpu.reg_file, i);
}

u64 QxResolve32BaseIndex(qxInstruction_c *i) {
  return qx_ea32bi(qx_cpu.reg_file, i);
}

u64 QxResolve64Base(qxInstruction_c *i) {
  return qx_ea64b(qx_cpu.reg_file, i);
}

u64 QxResolve64BaseIndex(qxInstruction_c *i) {
  return qx_ea64bi(qx_cpu.reg_file, i);
}
