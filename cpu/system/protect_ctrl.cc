// Descriptor-table and protection instructions: ARPL, LAR, LSL, SLDT, STR, LLDT, LTR, VERR,
// VERW and the GDTR/IDTR loads and stores. The inspecting instructions (LAR, LSL, VERR, VERW)
// never fault on a bad selector: they report through ZF alone.

#include "cpu/system/system_instr.h"

using namespace qxsys;

namespace {

bool real_or_v86() {
  return qx_cpu.cpu_mode <= QX_MODE_IA32_V8086;
}

void set_ZF(bool v) {
  qx_cpu.set_flag_exact(QX_EFLAGS_ZF, v);
}

u16 read_selector_operand(qxInstruction_c *i) {
  // The memory form reads a word whatever the operand size, and that read can itself fault, even
  // for the inspecting instructions.
  if (i->is_reg_form()) return (u16)qx_cpu.reg_file[i->rm_field];
  return qx_cpu.read_virtual_word(i->seg_index, i->resolve());
}

// Writes a LAR/LSL result: the whole register with a 32- or 64-bit operand, else bits 15..0.
void write_result(qxInstruction_c *i, u32 value) {
  if (i->os32())
    qx_cpu.reg_file[i->reg_field] = value;
  else
    qx_cpu.set_reg16(i->reg_field, (u16)value);
}

void store_selector(qxInstruction_c *i, u16 value) {
  // A 32- or 64-bit register receives the selector zero-extended, while a 16-bit one keeps its
  // upper bits. In memory only a word is written.
  if (i->is_reg_form()) {
    if (i->os32())
      qx_cpu.reg_file[i->rm_field] = value;
    else
      qx_cpu.set_reg16(i->rm_field, value);
    return;
  }
  qx_cpu.write_virtual_word(i->seg_index, i->resolve(), value);
}

bool privilege_ok(unsigned dpl, const qx_selector_t &sel) {
  // Neither CPL nor RPL may be greater than DPL. With CPL 0, RPL 3 and DPL 0 the answer is false,
  // so a kernel acting on a caller's selector is held to the caller's rights.
  return dpl >= qx_cpu.CPL() && dpl >= sel.rpl;
}

// Loads the 64-bit base of a long-mode system descriptor; raises #GP(sel) when not canonical.
void long_system_base(qx_descriptor_t *d, u32 dword3, u16 raw, const char *what, const char *who) {
  qx_cpu_c &c = qx_cpu;
  // The parsed descriptor holds the low 32 bits: dword3 0xffff8000 and a low part of 0x1000 make
  // 0xffff800000001000.
  d->u.segment.base |= (u64)dword3 << 32;
  c.ldebug("64 bit %s base = 0x%08x%08x", what, (u32)(d->u.segment.base >> 32),
           (u32)d->u.segment.base);
  if (!canonical(d->u.segment.base)) {
    c.error("%s: non-canonical %s descriptor base!", who, what);
    c.exception(QX_GP_EXCEPTION, raw & 0xfffc);
  }
}

// #UD for the descriptor instructions outside protected mode.
void reject_real_or_v86(const char *who) {
  if (!real_or_v86()) return;
  qx_cpu.error("%s: not recognized in real or virtual-8086 mode", who);
  qx_cpu.exception(QX_UD_EXCEPTION, 0);
}

// LAR and LSL: reads the selector operand and its raw descriptor. False (ZF cleared) for a
// null selector or one outside its table.
bool fetch_inspected(qxInstruction_c *i, const char *who, qx_selector_t *sel, u32 *d1, u32 *d2) {
  reject_real_or_v86(who);
  u16 raw = read_selector_operand(i);
  if ((raw & 0xfffc) == 0) {
    set_ZF(false);
    return false;
  }
  parse_selector(raw, sel);
  if (!qx_cpu.fetch_raw_descriptor2(sel, d1, d2)) {
    qx_cpu.ldebug("%s: failed to fetch descriptor", who);
    set_ZF(false);
    return false;
  }
  return true;
}

// LAR and LSL in 64-bit mode: a system descriptor takes 16 bytes, whose upper half must lie
// within the table too.
bool fetch_upper_half(const qx_selector_t &sel, u32 *d1, u32 *d2, const char *who) {
  u32 d3;
  if (qx_cpu.fetch_raw_descriptor2_64(&sel, d1, d2, &d3)) return true;
  qx_cpu.error("%s: failed to fetch 64-bit descriptor", who);
  set_ZF(false);
  return false;
}

// VERR and VERW: reads the selector operand and its descriptor. False (ZF cleared, reason
// logged) for a null selector or one outside its table.
bool fetch_verified(qxInstruction_c *i, const char *who, qx_selector_t *sel, qx_descriptor_t *d) {
  reject_real_or_v86(who);
  u16 raw = read_selector_operand(i);
  const char *why = "null selector";
  if ((raw & 0xfffc) != 0) {
    parse_selector(raw, sel);
    u32 d1, d2;
    if (qx_cpu.fetch_raw_descriptor2(sel, &d1, &d2)) {
      parse_descriptor(d1, d2, d);
      return true;
    }
    why = "not within descriptor table";
  }
  qx_cpu.ldebug("%s: %s", who, why);
  set_ZF(false);
  return false;
}

// LLDT and LTR: CPL 0 only; the selector must name the GDT. Fetches the descriptor (16 bytes
// in 64-bit mode, the upper dword into d3), faulting #GP(sel) outside the table.
void fetch_system_descriptor(const qx_selector_t &sel, u16 raw, const char *who, u32 *d1, u32 *d2,
                             u32 *d3, qx_descriptor_t *d) {
  qx_cpu_c &c = qx_cpu;
  if (sel.ti) {
    c.error("%s: selector.ti != 0", who);
    c.exception(QX_GP_EXCEPTION, raw & 0xfffc);
  }
  // Outside 64-bit mode d3 is not written, so the callers start it at 0 and use it only in 64-bit
  // mode.
  if (c.long64_mode())
    c.fetch_raw_descriptor_64(&sel, d1, d2, d3, QX_GP_EXCEPTION);
  else
    c.fetch_raw_descriptor(&sel, d1, d2, QX_GP_EXCEPTION);
  parse_descriptor(*d1, *d2, d);
}

void require_cpl0(const char *who) {
  if (qx_cpu.CPL() == 0) return;
  qx_cpu.error("%s: The current priveledge level is not 0", who);
  qx_cpu.exception(QX_GP_EXCEPTION, 0);
}

}  // namespace

void ARPL_EwGw(qxInstruction_c *i) {
  qx_cpu_c &c = qx_cpu;
  if (real_or_v86()) {
    c.ldebug("ARPL: not recognized in real or virtual-8086 mode");
    c.exception(QX_UD_EXCEPTION, 0);
  }
  u16 src = (u16)c.reg_file[i->reg_field];
  if (i->is_reg_form()) {
    u16 dst = (u16)c.reg_file[i->rm_field];
    // Raises the destination's RPL to that of the source: 0x10 against 0x1b becomes 0x13 with ZF
    // set, while 0x13 against 0x08 stays as it is with ZF clear.
    if ((dst & 3) < (src & 3)) {
      c.set_reg16(i->rm_field, (dst & ~3) | (src & 3));
      set_ZF(true);
    } else {
      set_ZF(false);
    }
    return;
  }
  // A memory destination is written only when its RPL must rise, so a read-only segment or page
  // faults only then.
  u32 ea = (u32)i->resolve();
  u16 dst = c.read_virtual_word_32(i->seg_index, ea);
  if ((dst & 3) < (src & 3)) {
    // Written before ZF is set, so a faulting write leaves the flag unchanged.
    c.write_virtual_word_32(i->seg_index, ea, (dst & ~3) | (src & 3));
    set_ZF(true);
  } else {
    set_ZF(false);
  }
}

void LAR_GvEw(qxInstruction_c *i) {
  qx_cpu_c &c = qx_cpu;
  qx_selector_t sel;
  u32 d1, d2;
  // ZF is already cleared when this fails, and the destination register keeps its value; the
  // refusals further down act alike.
  if (!fetch_inspected(i, "LAR", &sel, &d1, &d2)) return;
  qx_descriptor_t d;
  parse_descriptor(d1, d2, &d);
  if (!d.valid) {
    c.ldebug("LAR: descriptor not valid");
    set_ZF(false);
    return;
  }
  if (d.segment) {
    // Conforming code can be reached from less privileged levels, so CPL and RPL do not count
    // against its DPL.
    bool conforming = IS_CODE_SEGMENT(d.type) && IS_CODE_SEGMENT_CONFORMING(d.type);
    if (!conforming && !privilege_ok(d.dpl, sel)) {
      set_ZF(false);
      return;
    }
  } else {
    if (d.type > 12) {
      c.ldebug("LAR: not accepted descriptor type");
      set_ZF(false);
      return;
    }
    // Accepted in every mode are 2 (LDT), 9 and 11 (TSS) and 12 (call gate). The 16-bit TSS types
    // 1 and 3, the 16-bit call gate 4 and the task gate 5 do not exist in long mode. Interrupt and
    // trap gates are refused.
    switch (d.type) {
      case 2:
      case 9:
      case 11:
      case 12: break;
      case 1:
      case 3:
      case 4:
      case 5:
        if (c.long_mode()) {
          c.ldebug("LAR: descriptor type in not accepted in long mode");
          set_ZF(false);
          return;
        }
        break;
      default:
        c.ldebug("LAR: not accepted descriptor type");
        set_ZF(false);
        return;
    }
    // In compatibility mode only the call gate is read as 16 bytes; in 64-bit mode each accepted
    // system type is.
    if (c.long64_mode() || (d.type == 12 && c.long_mode())) {
      if (!fetch_upper_half(sel, &d1, &d2, "LAR")) return;
    }
    if (!privilege_ok(d.dpl, sel)) {
      set_ZF(false);
      return;
    }
  }
  set_ZF(true);
  // Keeps bits 23..8, which hold the access byte, the attributes and limit bits 19..16, and drops
  // the base bytes at both ends: 0x12cf9b34 gives 0x00cf9b00, or 0x9b00 with a 16-bit operand.
  write_result(i, i->os32() ? (d2 & 0x00ffff00) : (d2 & 0xff00));
}

void LSL_GvEw(qxInstruction_c *i) {
  qx_cpu_c &c = qx_cpu;
  qx_selector_t sel;
  u32 d1, d2;
  if (!fetch_inspected(i, "LSL", &sel, &d1, &d2)) return;
  // LSL works on the raw dwords. In d2 the DPL is bits 14..13, the type bits 11..8, and bit 12
  // (0x1000) tells code and data from system descriptors.
  unsigned dpl = (d2 >> 13) & 3;
  unsigned type = (d2 >> 8) & 0xf;
  if (d2 & 0x1000) {
    // Bits 11 and 10 together mean conforming code, which is exempt from the privilege check.
    bool conforming = (d2 & 0xc00) == 0xc00;
    if (!conforming && !privilege_ok(dpl, sel)) {
      set_ZF(false);
      return;
    }
  } else {
    if (type > 11) {
      set_ZF(false);
      return;
    }
    // Only an LDT or a TSS has a limit. Gates have none, so LSL refuses types that LAR reports,
    // such as the call gate 12.
    switch (type) {
      case 2:
      case 9:
      case 11: break;
      case 1:
      case 3:
        if (c.long_mode()) {
          set_ZF(false);
          return;
        }
        break;
      default: set_ZF(false); return;
    }
    if (c.long64_mode() && !fetch_upper_half(sel, &d1, &d2, "LSL")) return;
    if (!privilege_ok(dpl, sel)) {
      set_ZF(false);
      return;
    }
  }
  // Bits 19..16 come from d2 and 15..0 from d1. With G set (bit 23) the limit counts 4 KB units
  // and the low 12 bits are filled with ones: 0xfffff becomes 0xffffffff, and 0 becomes 0xfff.
  u32 limit = (d2 & 0xf0000) | (d1 & 0xffff);
  if (d2 & 0x800000) limit = (limit << 12) | 0xfff;
  set_ZF(true);
  write_result(i, limit);
}

void SLDT_Ew(qxInstruction_c *i) {
  // There is no CPL check, here or in STR, so user code may read the selector.
  reject_real_or_v86("SLDT");
  store_selector(i, qx_cpu.ldtr.selector.value);
}

void STR_Ew(qxInstruction_c *i) {
  reject_real_or_v86("STR");
  store_selector(i, qx_cpu.tr.selector.value);
}

void LLDT_Ew(qxInstruction_c *i) {
  qx_cpu_c &c = qx_cpu;
  reject_real_or_v86("LLDT");
  require_cpl0("LLDT");
  u16 raw = read_selector_operand(i);
  qx_selector_t sel;
  parse_selector(raw, &sel);
  // A null selector is allowed and marks LDTR as not valid, where LTR raises #GP(0).
  if ((raw & 0xfffc) == 0) {
    c.ldtr.selector = sel;
    c.ldtr.cache.valid = 0;
    return;
  }
  u32 d1, d2, d3 = 0;
  qx_descriptor_t d;
  fetch_system_descriptor(sel, raw, "LLDT", &d1, &d2, &d3, &d);
  if (!d.valid || d.segment || d.type != 2) {
    c.error("LLDT: doesn't point to an LDT descriptor!");
    c.exception(QX_GP_EXCEPTION, raw & 0xfffc);
  }
  if (!d.p) {
    c.error("LLDT: LDT descriptor not present!");
    c.exception(QX_NP_EXCEPTION, raw & 0xfffc);
  }
  if (c.long64_mode()) long_system_base(&d, d3, raw, "LDT", "LLDT");
  // LDTR is written only after the last check, so a refused load keeps the old table.
  c.ldtr.selector = sel;
  c.ldtr.cache = d;
  c.ldtr.cache.valid = SegValidCache;
}

void LTR_Ew(qxInstruction_c *i) {
  qx_cpu_c &c = qx_cpu;
  reject_real_or_v86("LTR");
  require_cpl0("LTR");
  u16 raw = read_selector_operand(i);
  if ((raw & 0xfffc) == 0) {
    c.error("LTR: loading with NULL selector!");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  qx_selector_t sel;
  parse_selector(raw, &sel);
  u32 d1, d2, d3 = 0;
  qx_descriptor_t d;
  fetch_system_descriptor(sel, raw, "LTR", &d1, &d2, &d3, &d);
  // Only an available TSS is accepted, type 9 or the 16-bit type 1. Loading marks it busy, so a
  // second LTR with the same selector faults.
  if (!d.valid || d.segment || (d.type != 9 && d.type != 1)) {
    c.error("LTR: doesn't point to an available TSS descriptor!");
    c.exception(QX_GP_EXCEPTION, raw & 0xfffc);
  }
  if (c.long_mode() && d.type == 1) {
    c.error("LTR: doesn't point to an available TSS386 descriptor in long mode!");
    c.exception(QX_GP_EXCEPTION, raw & 0xfffc);
  }
  if (!d.p) {
    c.error("LTR: TSS descriptor not present!");
    c.exception(QX_NP_EXCEPTION, raw & 0xfffc);
  }
  if (c.long64_mode()) long_system_base(&d, d3, raw, "TSS", "LTR");
  c.tr.selector = sel;
  c.tr.cache = d;
  c.tr.cache.valid = SegValidCache;
  // Type bit 1 is the busy bit: 9 becomes 11 and 1 becomes 3 in the cached copy. A nested-task
  // IRET accepts a back link only to a busy TSS.
  c.tr.cache.type |= 2;
  // The copy in the GDT must agree. The busy bit is bit 9 of the upper dword, which lies 4 bytes
  // into the entry: selector 0x28 has index 5, so the write goes to the GDT base plus 0x2c.
  if (!(d2 & 0x200)) {
    d2 |= 0x200;
    c.access_write_linear(c.gdtr.base + sel.index * 8 + 4, 4, 0, &d2);
  }
}

void VERR_Ew(qxInstruction_c *i) {
  qx_cpu_c &c = qx_cpu;
  qx_selector_t sel;
  qx_descriptor_t d;
  if (!fetch_verified(i, "VERR", &sel, &d)) return;
  auto fail = [&](const char *why) {
    c.ldebug("VERR: %s", why);
    set_ZF(false);
  };
  if (!d.segment) return fail("system descriptor");
  if (!d.valid) return fail("valid bit cleared");
  if (IS_CODE_SEGMENT(d.type)) {
    // Readable conforming code may be read from any level, so CPL and RPL do not matter.
    if (IS_CODE_SEGMENT_CONFORMING(d.type) && IS_CODE_SEGMENT_READABLE(d.type)) {
      c.ldebug("VERR: conforming code, OK");
      set_ZF(true);
      return;
    }
    if (!IS_CODE_SEGMENT_READABLE(d.type)) return fail("code not readable");
    if (!privilege_ok(d.dpl, sel)) return fail("non-conforming code not withing priv level");
    set_ZF(true);
    return;
  }
  // Data segments are always readable, which leaves privilege as the only question.
  if (!privilege_ok(d.dpl, sel)) return fail("data seg not withing priv level");
  set_ZF(true);
}

void VERW_Ew(qxInstruction_c *i) {
  qx_cpu_c &c = qx_cpu;
  qx_selector_t sel;
  qx_descriptor_t d;
  if (!fetch_verified(i, "VERW", &sel, &d)) return;
  auto fail = [&](const char *why) {
    c.ldebug("VERW: %s", why);
    set_ZF(false);
  };
  // Code segments are never writable, so VERW needs no conforming case.
  if (!d.segment || IS_CODE_SEGMENT(d.type)) return fail("system seg or code");
  if (!d.valid) return fail("valid bit cleared");
  if (!IS_DATA_SEGMENT_WRITEABLE(d.type)) return fail("data seg not writable");
  if (!privilege_ok(d.dpl, sel)) return fail("writable data seg not within priv level");
  set_ZF(true);
}

namespace {

void store_table_register(qxInstruction_c *i, const qx_global_segment_reg_t &r) {
  qx_cpu_c &c = qx_cpu;
  u64 ea = i->resolve();
  // The image is 2 bytes of limit followed by the base. The second address wraps with the address
  // size: 0xfffe + 2 gives 0 under 16-bit addressing.
  u32 ea2 = (u32)((ea + 2) & qx_asize_mask[i->asize_index()]);
  c.write_virtual_word_32(i->seg_index, (u32)ea, r.limit);
  // All 32 bits of the base are stored whatever the operand size, though a 16-bit load takes only
  // 24.
  c.write_virtual_dword_32(i->seg_index, ea2, (u32)r.base);
}

void store_table_register64(qxInstruction_c *i, const qx_global_segment_reg_t &r) {
  qx_cpu_c &c = qx_cpu;
  u64 ea = i->resolve();
  u64 ea2 = (ea + 2) & qx_asize_mask[i->asize_index()];
  c.write_virtual_word_64(i->seg_index, ea, r.limit);
  c.write_virtual_qword_64(i->seg_index, ea2, r.base);
}

void load_table_register(qxInstruction_c *i, qx_global_segment_reg_t *r, const char *who) {
  qx_cpu_c &c = qx_cpu;
  if (c.v8086_mode()) {
    c.error("%s: not recognized in virtual-8086 mode", who);
    c.exception(QX_GP_EXCEPTION, 0);
  }
  // Real mode passes both tests, since the tables have to be set up before protected mode is
  // entered.
  if (c.protected_mode() && c.CPL() != 0) {
    c.error("%s: CPL!=0 in protected mode", who);
    c.exception(QX_GP_EXCEPTION, 0);
  }
  u64 ea = i->resolve();
  u32 ea2 = (u32)((ea + 2) & qx_asize_mask[i->asize_index()]);
  u16 limit = c.read_virtual_word_32(i->seg_index, (u32)ea);
  u32 base = c.read_virtual_dword_32(i->seg_index, ea2);
  // A 16-bit operand loads a 24-bit base: 0x12345678 becomes 0x345678.
  if (!i->os32()) base &= 0x00ffffff;
  // Both reads are complete before the register changes, so a fault on the operand leaves the old
  // table in force.
  r->base = base;
  r->limit = limit;
}

void load_table_register64(qxInstruction_c *i, qx_global_segment_reg_t *r, const char *who) {
  qx_cpu_c &c = qx_cpu;
  if (c.CPL() != 0) {
    c.error("%s: CPL != 0 in long mode", who);
    c.exception(QX_GP_EXCEPTION, 0);
  }
  u64 ea = i->resolve();
  u64 ea2 = (ea + 2) & qx_asize_mask[i->asize_index()];
  // The base is read and checked ahead of the limit, and the register changes only once both are
  // in hand.
  u64 base = c.read_virtual_qword_64(i->seg_index, ea2);
  if (!canonical(base)) {
    c.error("%s: loaded base64 address is not in canonical form!", who);
    c.exception(QX_GP_EXCEPTION, 0);
  }
  u16 limit = c.read_virtual_word_64(i->seg_index, ea);
  r->base = base;
  r->limit = limit;
}

}  // namespace

void SGDT_Ms(qxInstruction_c *i) {
  // Like SLDT, the four table-register stores make no CPL check.
  store_table_register(i, qx_cpu.gdtr);
}

void SIDT_Ms(qxInstruction_c *i) {
  store_table_register(i, qx_cpu.idtr);
}

void SGDT64_Ms(qxInstruction_c *i) {
  store_table_register64(i, qx_cpu.gdtr);
}

void SIDT64_Ms(qxInstruction_c *i) {
  store_table_register64(i, qx_cpu.idtr);
}

void LGDT_Ms(qxInstruction_c *i) {
  load_table_register(i, &qx_cpu.gdtr, "LGDT");
}

void LIDT_Ms(qxInstruction_c *i) {
  load_table_register(i, &qx_cpu.idtr, "LIDT");
}

void LGDT64_Ms(qxInstruction_c *i) {
  load_table_register64(i, &qx_cpu.gdtr, "LGDT64_Ms");
}

void LIDT64_Ms(qxInstruction_c *i) {
  load_table_register64(i, &qx_cpu.idtr, "LIDT64_Ms");
}
