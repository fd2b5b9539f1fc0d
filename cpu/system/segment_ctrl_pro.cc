// Segment registers and descriptors: decoding guest descriptors into the cache, fetching them
// from the GDT or LDT, and loading data and stack segment registers with the protection checks.

#include "cpu/cpu.h"

// Splits a selector into table index, table bit and RPL: 0x23 gives index 4, ti 0 (GDT) and rpl 3,
// while 0x2c gives index 5, ti 1 (LDT) and rpl 0.
void parse_selector(u16 raw, qx_selector_t *selector) {
  selector->value = raw;
  selector->index = raw >> 3;
  selector->ti = (raw >> 2) & 1;
  selector->rpl = raw & 3;
}

// Packs the cache fields the way byte 5 of a descriptor holds them; set_ar_byte is the inverse.
// Present writable accessed data with DPL 3 gives 0x80 | 0x60 | 0x10 | 3 = 0xf3.
u8 get_ar_byte(const qx_descriptor_t *d) {
  return (u8)(d->type | (d->segment << 4) | (d->dpl << 5) | (d->p << 7));
}

void set_ar_byte(qx_descriptor_t *d, u8 ar_byte) {
  d->p = (ar_byte >> 7) & 1;
  d->dpl = (ar_byte >> 5) & 3;
  d->segment = (ar_byte >> 4) & 1;
  d->type = ar_byte & 0xf;
}

static void parse_segment_form(u32 dword1, u32 dword2, qx_descriptor_t *d, bool with_l) {
  // The base is scattered: bits 0-15 in the top of dword1, 16-23 in the low byte of dword2, 24-31
  // in its high byte. Bits 32-63 of a 16-byte system descriptor are not set here; they arrive in
  // dword3 of the 64-bit fetches.
  d->u.segment.base = (dword1 >> 16) | ((dword2 & 0xff) << 16) | (dword2 & 0xff000000);
  u32 limit = (dword1 & 0xffff) | (dword2 & 0x000f0000);
  d->u.segment.g = (dword2 >> 23) & 1;
  d->u.segment.d_b = (dword2 >> 22) & 1;
  if (with_l) d->u.segment.l = (dword2 >> 21) & 1;
  d->u.segment.avl = (dword2 >> 20) & 1;
  // The cached limit is in bytes whatever the granularity. With g set, 0xfffff becomes 0xffffffff
  // and 0 becomes 0xfff, because the limit counts 4 KB pages and the last one belongs to the
  // segment.
  d->u.segment.limit_scaled = d->u.segment.g ? ((limit << 12) | 0xfff) : limit;
  d->valid = SegValidCache;
}

// valid is cleared first and set again just for code, data and the system types named in the
// switch. It says nothing about presence: p has to be tested separately, as the loaders do after
// their type and privilege checks.
void parse_descriptor(u32 dword1, u32 dword2, qx_descriptor_t *d) {
  d->valid = 0;
  d->p = (dword2 >> 15) & 1;
  d->dpl = (dword2 >> 13) & 3;
  d->segment = (dword2 >> 12) & 1;
  d->type = (dword2 >> 8) & 0xf;
  if (d->segment) {
    parse_segment_form(dword1, dword2, d, true);
    return;
  }
  switch (d->type) {
    case 1:
    case 2:
    case 3:
    case 9:
    case 11: parse_segment_form(dword1, dword2, d, false); break;
    case 4:
    case 6:
    case 7:
      d->u.gate.param_count = dword2 & 0x1f;
      d->u.gate.dest_selector = dword1 >> 16;
      // These 16-bit gates have no upper offset half; the 32-bit gates below take theirs from
      // dword2.
      d->u.gate.dest_offset = dword1 & 0xffff;
      d->valid = SegValidCache;
      break;
    case 12:
    case 14:
    case 15:
      d->u.gate.param_count = dword2 & 0x1f;
      d->u.gate.dest_selector = dword1 >> 16;
      d->u.gate.dest_offset = (dword2 & 0xffff0000) | (dword1 & 0xffff);
      d->valid = SegValidCache;
      break;
    case 5:
      d->u.taskgate.tss_selector = dword1 >> 16;
      d->valid = SegValidCache;
      break;
    default: break;  // reserved types stay invalid
  }
}

static bool descriptor_system_type_ok(unsigned type) {
  return type == 1 || type == 2 || type == 3 || type == 9 || type == 11;
}

// Rebuilds the high descriptor dword from the cache, the reverse of parse_segment_form. Gates and
// reserved types give 0 and an error message, since the union does not hold a segment for them.
u32 qx_cpu_c::get_descriptor_h(const qx_descriptor_t *d) {
  if (!d->segment && !descriptor_system_type_ok(d->type)) {
    error("#get_descriptor_h(): type %d not finished", d->type);
    return 0;
  }
  // Undoes the scaling: with g set, 0xffffffff goes back to 0xfffff. The top four of these twenty
  // bits go into this dword, the other sixteen into the low one.
  u32 limit = d->u.segment.g ? d->u.segment.limit_scaled >> 12 : d->u.segment.limit_scaled;
  u64 base = d->u.segment.base;
  u32 v = ((base >> 16) & 0xff) | (d->type << 8) | (d->segment << 12) | (d->dpl << 13) |
          (d->p << 15) | (limit & 0xf0000) | (d->u.segment.avl << 20) | (d->u.segment.d_b << 22) |
          (d->u.segment.g << 23) | (base & 0xff000000);
  if (d->segment) v |= d->u.segment.l << 21;
  return v;
}

u32 qx_cpu_c::get_descriptor_l(const qx_descriptor_t *d) {
  if (!d->segment && !descriptor_system_type_ok(d->type)) {
    error("#get_descriptor_l(): type %d not finished", d->type);
    return 0;
  }
  u32 limit = d->u.segment.g ? d->u.segment.limit_scaled >> 12 : d->u.segment.limit_scaled;
  return ((d->u.segment.base & 0xffff) << 16) | (limit & 0xffff);
}

// Fills a register from saved parts without protection checks. ar_data holds the access byte in
// bits 0-7 and AVL, L, D/B and G in bits 12-15: 0xc093 is present writable accessed data with DPL
// 0, D/B and G set. limit_scaled must already be in bytes. The result is the valid argument passed
// in, not a verdict on the type.
u32 qx_cpu_c::set_segment_ar_data(qx_segment_reg_t *seg, u32 valid, u16 raw_selector, u64 base,
                                  u32 limit_scaled, u16 ar_data) {
  parse_selector(raw_selector, &seg->selector);
  qx_descriptor_t *d = &seg->cache;
  d->valid = valid;
  set_ar_byte(d, (u8)ar_data);
  if (d->segment || descriptor_system_type_ok(d->type)) {
    d->u.segment.base = base;
    d->u.segment.limit_scaled = limit_scaled;
    d->u.segment.g = (ar_data >> 15) & 1;
    d->u.segment.d_b = (ar_data >> 14) & 1;
    if (d->segment) d->u.segment.l = (ar_data >> 13) & 1;
    d->u.segment.avl = (ar_data >> 12) & 1;
  } else {
    error("set_segment_ar_data(): case %u unsupported, valid=%d", d->type, valid);
  }
  return valid;
}

// Identifies the register by address, so seg has to point into sregs; a pointer to a copy ends in
// the panic.
const char *qx_cpu_c::strseg(const qx_segment_reg_t *seg) {
  static const char *names[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
  for (int n = 0; n < 6; n++)
    if (seg == &sregs[n]) return names[n];
  panic("undefined segment passed to strseg()!");
  return "??";
}

// There is no test for a null selector here: 0 to 3 would read GDT entry 0, so the segment loaders
// check value & 0xfffc first. The code relies on exception() not returning, as nothing else stops
// the read after a failed check.
void qx_cpu_c::fetch_raw_descriptor(const qx_selector_t *selector, u32 *dword1, u32 *dword2,
                                    unsigned exception_no) {
  u32 index = selector->index;
  u64 base;
  u32 limit;
  if (selector->ti) {
    if (!ldtr.cache.valid) {
      error("fetch_raw_descriptor: LDTR.valid=0");
      // The mask removes the RPL from the error code but keeps the table bit: 0x2f is reported as
      // 0x2c.
      exception(exception_no, selector->value & 0xfffc);
    }
    base = ldtr.cache.u.segment.base;
    limit = ldtr.cache.u.segment.limit_scaled;
    // The whole descriptor must lie inside the table. Index 4 covers bytes 32 to 39, so a limit of
    // 38 is refused and 39 accepted.
    if (index * 8 + 7 > limit) {
      error("fetch_raw_descriptor: LDT: index (%x) %x > limit (%x)", index * 8 + 7, index, limit);
      exception(exception_no, selector->value & 0xfffc);
    }
  } else {
    base = gdtr.base;
    limit = gdtr.limit;
    if (index * 8 + 7 > limit) {
      error("fetch_raw_descriptor: GDT: index (%x) %x > limit (%x)", index * 8 + 7, index, limit);
      exception(exception_no, selector->value & 0xfffc);
    }
  }
  u64 raw = system_read_qword(base + index * 8);
  *dword1 = (u32)raw;
  *dword2 = (u32)(raw >> 32);
}

// Variant that reports a bad selector instead of faulting: an unusable LDT or an index past the
// limit gives false, and the outputs are then left unwritten.
bool qx_cpu_c::fetch_raw_descriptor2(const qx_selector_t *selector, u32 *dword1, u32 *dword2) {
  u32 index = selector->index;
  u64 base;
  u32 limit;
  if (selector->ti) {
    if (!ldtr.cache.valid) {
      error("fetch_raw_descriptor2: LDTR.valid=0");
      return false;
    }
    base = ldtr.cache.u.segment.base;
    limit = ldtr.cache.u.segment.limit_scaled;
  } else {
    base = gdtr.base;
    limit = gdtr.limit;
  }
  if (index * 8 + 7 > limit) return false;
  u64 raw = system_read_qword(base + index * 8);
  *dword1 = (u32)raw;
  *dword2 = (u32)(raw >> 32);
  return true;
}

// Fetches a 16-byte system descriptor, which fills two table slots, hence the bound of index * 8 +
// 15: index 4 needs bytes 32 to 47. dword3 receives the upper half of the address.
void qx_cpu_c::fetch_raw_descriptor_64(const qx_selector_t *selector, u32 *dword1, u32 *dword2,
                                       u32 *dword3, unsigned exception_no) {
  u32 index = selector->index;
  u64 base;
  u32 limit;
  if (selector->ti) {
    if (!ldtr.cache.valid) {
      error("fetch_raw_descriptor64: LDTR.valid=0");
      exception(exception_no, selector->value & 0xfffc);
    }
    base = ldtr.cache.u.segment.base;
    limit = ldtr.cache.u.segment.limit_scaled;
    if (index * 8 + 15 > limit) {
      error("fetch_raw_descriptor64: LDT: index (%x) %x > limit (%x)", index * 8 + 15, index,
            limit);
      exception(exception_no, selector->value & 0xfffc);
    }
  } else {
    base = gdtr.base;
    limit = gdtr.limit;
    if (index * 8 + 15 > limit) {
      error("fetch_raw_descriptor64: GDT: index (%x) %x > limit (%x)", index * 8 + 15, index,
            limit);
      exception(exception_no, selector->value & 0xfffc);
    }
  }
  u64 lo = system_read_qword(base + index * 8);
  u64 hi = system_read_qword(base + index * 8 + 8);
  // Bits 40-44 of the second quadword sit where an ordinary descriptor has its type and segment
  // bit, and they must be zero. This failure raises a general-protection fault whatever
  // exception_no says.
  if (hi & 0x00001F0000000000ull) {
    error("fetch_raw_descriptor64: extended attributes DWORD4 TYPE != 0");
    exception(QX_GP_EXCEPTION, selector->value & 0xfffc);
  }
  *dword1 = (u32)lo;
  *dword2 = (u32)(lo >> 32);
  *dword3 = (u32)hi;
}

// Applies the same bounds and type rules as fetch_raw_descriptor_64, but a failed check returns
// false and writes no output.
bool qx_cpu_c::fetch_raw_descriptor2_64(const qx_selector_t *selector, u32 *dword1, u32 *dword2,
                                        u32 *dword3) {
  u32 index = selector->index;
  u64 base;
  u32 limit;
  if (selector->ti) {
    if (!ldtr.cache.valid) {
      error("fetch_raw_descriptor2_64: LDTR.valid=0");
      return false;
    }
    base = ldtr.cache.u.segment.base;
    limit = ldtr.cache.u.segment.limit_scaled;
    if (index * 8 + 15 > limit) {
      error("fetch_raw_descriptor2_64: LDT: index (%x) %x > limit (%x)", index * 8 + 15, index,
            limit);
      return false;
    }
  } else {
    base = gdtr.base;
    limit = gdtr.limit;
    if (index * 8 + 15 > limit) {
      error("fetch_raw_descriptor2_64: GDT: index (%x) %x > limit (%x)", index * 8 + 15, index,
            limit);
      return false;
    }
  }
  u64 lo = system_read_qword(base + index * 8);
  u64 hi = system_read_qword(base + index * 8 + 8);
  if (hi & 0x00001F0000000000ull) {
    error("fetch_raw_descriptor2_64: extended attributes DWORD4 TYPE != 0");
    return false;
  }
  *dword1 = (u32)lo;
  *dword2 = (u32)(lo >> 32);
  *dword3 = (u32)hi;
  return true;
}

// Sets the accessed bit both in the cached copy and in the guest's table. It expects a code or
// data descriptor, where type bit 0 has that meaning. A segment already marked costs no memory
// write.
void qx_cpu_c::touch_segment(qx_selector_t *selector, qx_descriptor_t *descriptor) {
  if (descriptor->type & 1) return;
  descriptor->type |= 1;
  u8 ar = get_ar_byte(descriptor);
  u64 base = selector->ti ? ldtr.cache.u.segment.base : gdtr.base;
  // The access byte is byte 5 of the descriptor: selector 0x23 writes at GDT base + 37, for
  // instance turning 0xf2 into 0xf3.
  access_write_linear(base + selector->index * 8 + 5, 1, 0, &ar);
}

// The raw value and RPL are kept, and valid 0 marks the register unusable. Because dpl becomes 0,
// validate_seg_reg later clears the value as well on a return to an outer level.
void qx_cpu_c::load_null_selector(qx_segment_reg_t *seg, unsigned value) {
  seg->selector.value = (u16)value;
  seg->selector.index = 0;
  seg->selector.ti = 0;
  seg->selector.rpl = value & 3;
  seg->cache.valid = 0;
  seg->cache.p = 0;
  seg->cache.dpl = 0;
  seg->cache.segment = 1;
  seg->cache.type = 0;
  seg->cache.u.segment.base = 0;
  seg->cache.u.segment.limit_scaled = 0;
  seg->cache.u.segment.g = 0;
  seg->cache.u.segment.d_b = 0;
  seg->cache.u.segment.l = 0;
  seg->cache.u.segment.avl = 0;
}

void qx_cpu_c::load_seg_reg(qx_segment_reg_t *seg, u16 new_value) {
  // Depends on the numeric order of the modes: those above virtual-8086 load through descriptors.
  if (cpu_mode > QX_MODE_IA32_V8086) {
    load_protected_seg_reg(seg, new_value);
    return;
  }
  seg->selector.value = new_value;
  // The base is the selector times 16: 0x1234 gives 0x12340.
  seg->cache.u.segment.base = (u64)new_value << 4;
  seg->cache.valid = SegValidCache;
  seg->cache.p = 1;
  seg->cache.segment = 1;
  // Virtual-8086 mode resets limit and attributes at each load. Real mode keeps the cached limit,
  // type and size bits, so a limit set up in protected mode survives (big real mode).
  if (cpu_mode == QX_MODE_IA32_V8086) {
    seg->selector.rpl = 3;
    seg->cache.dpl = 3;
    seg->cache.type = 3;
    seg->cache.u.segment.limit_scaled = 0xffff;
    seg->cache.u.segment.g = 0;
    seg->cache.u.segment.d_b = 0;
    seg->cache.u.segment.l = 0;
    seg->cache.u.segment.avl = 0;
  } else {
    seg->selector.rpl = 0;
  }
  // A new CS base makes the fetch window stale. CPL() is read here, after the rpl has been stored
  // above.
  if (seg == &sregs[QX_SEG_REG_CS]) {
    fetch_window_size = 0;
    updateFetchModeMask();
    user_pl = (CPL() == 3);
    handleAlignmentCheck();
  }
}

// Protected and long mode, apart from the real-mode loads above, which then need no stack frame
// (real-mode code loads segment registers often).
void qx_cpu_c::load_protected_seg_reg(qx_segment_reg_t *seg, u16 new_value) {
  qx_selector_t selector;
  qx_descriptor_t descriptor;
  u32 dword1, dword2;

  // SS is stricter than the data registers: RPL, DPL and CPL must be equal and the segment
  // writable. The order of the checks decides which fault the guest sees.
  if (seg == &sregs[QX_SEG_REG_SS]) {
    parse_selector(new_value, &selector);
    if ((new_value & 0xfffc) == 0) {
      // A null SS is legal just in 64-bit mode at levels 0 to 2, with an RPL equal to CPL.
      if (cpu_mode == QX_MODE_LONG_64 && CPL() != 3 && selector.rpl == CPL()) {
        load_null_selector(seg, new_value);
        return;
      }
      error("load_seg_reg(SS): loading null selector");
      exception(QX_GP_EXCEPTION, 0);
    }
    fetch_raw_descriptor(&selector, &dword1, &dword2, QX_GP_EXCEPTION);
    if (selector.rpl != CPL()) {
      error("load_seg_reg(SS): rpl != CPL");
      exception(QX_GP_EXCEPTION, new_value & 0xfffc);
    }
    parse_descriptor(dword1, dword2, &descriptor);
    if (!descriptor.valid) {
      error("load_seg_reg(SS): valid bit cleared");
      exception(QX_GP_EXCEPTION, new_value & 0xfffc);
    }
    // Bit 3 marks code and bit 1 writable data, so types 2, 3, 6 and 7 pass. Read-only data (type
    // 0) and readable code (type 0xa) fail.
    if (!descriptor.segment || (descriptor.type & 0xa) != 2) {
      error("load_seg_reg(SS): not writable data segment");
      exception(QX_GP_EXCEPTION, new_value & 0xfffc);
    }
    if (descriptor.dpl != CPL()) {
      error("load_seg_reg(SS): dpl != CPL");
      exception(QX_GP_EXCEPTION, new_value & 0xfffc);
    }
    // A stack segment that is acceptable but absent raises the stack fault, not general
    // protection.
    if (!descriptor.p) {
      error("load_seg_reg(SS): not present");
      exception(QX_SS_EXCEPTION, new_value & 0xfffc);
    }
    // The guest's table is written before the register, so a fault in that write leaves the old SS
    // in place.
    touch_segment(&selector, &descriptor);
    seg->selector = selector;
    seg->cache = descriptor;
    seg->cache.valid = SegValidCache;
    return;
  }

  if (seg != &sregs[QX_SEG_REG_DS] && seg != &sregs[QX_SEG_REG_ES] &&
      seg != &sregs[QX_SEG_REG_FS] && seg != &sregs[QX_SEG_REG_GS]) {
    panic("load_seg_reg(): invalid segment register passed!");
    return;
  }
  // Data registers accept a null selector at any level; the load itself raises no fault.
  if ((new_value & 0xfffc) == 0) {
    load_null_selector(seg, new_value);
    return;
  }
  parse_selector(new_value, &selector);
  fetch_raw_descriptor(&selector, &dword1, &dword2, QX_GP_EXCEPTION);
  parse_descriptor(dword1, dword2, &descriptor);
  if (!descriptor.valid) {
    error("load_seg_reg(%s, 0x%04x): invalid segment", strseg(seg), new_value);
    exception(QX_GP_EXCEPTION, new_value & 0xfffc);
  }
  // Refuses system descriptors and execute-only code: types 8, 9, 0xc and 0xd have bit 3 without
  // bit 1.
  if (!descriptor.segment || (descriptor.type & 0xa) == 8) {
    error("load_seg_reg(%s, 0x%04x): not data or readable code", strseg(seg), new_value);
    exception(QX_GP_EXCEPTION, new_value & 0xfffc);
  }
  // Conforming code, with bits 3 and 2 set, is exempt from the privilege test. Otherwise both RPL
  // and CPL must pass: at CPL 0, a selector with RPL 3 cannot load a DPL 0 segment.
  if ((descriptor.type & 0xc) != 0xc) {
    if (selector.rpl > descriptor.dpl || CPL() > descriptor.dpl) {
      error("load_seg_reg(%s, 0x%04x): RPL & CPL must be <= DPL", strseg(seg), new_value);
      exception(QX_GP_EXCEPTION, new_value & 0xfffc);
    }
  }
  if (!descriptor.p) {
    error("load_seg_reg(%s, 0x%04x): segment not present", strseg(seg), new_value);
    exception(QX_NP_EXCEPTION, new_value & 0xfffc);
  }
  touch_segment(&selector, &descriptor);
  seg->selector = selector;
  seg->cache = descriptor;
  seg->cache.valid = SegValidCache;
}

// Installs an SS that the caller has already checked. Both arguments are changed in place: the
// selector takes cpl as its RPL, and the descriptor may gain the accessed bit.
void qx_cpu_c::load_ss(qx_selector_t *selector, qx_descriptor_t *descriptor, u8 cpl) {
  selector->value = (selector->value & ~3) | cpl;
  // A null selector names no table entry, so there is no accessed bit to write.
  if ((selector->value & 0xfffc) != 0) touch_segment(selector, descriptor);
  sregs[QX_SEG_REG_SS].selector = *selector;
  sregs[QX_SEG_REG_SS].cache = *descriptor;
  sregs[QX_SEG_REG_SS].selector.rpl = cpl;
  sregs[QX_SEG_REG_SS].cache.valid = SegValidCache;
}

// Checks are the caller's task here too. Unlike load_ss there is no null test, so the selector
// must name a real table entry.
void qx_cpu_c::load_cs(qx_selector_t *selector, qx_descriptor_t *descriptor, u8 cpl) {
  selector->value = (selector->value & ~3) | cpl;
  touch_segment(selector, descriptor);
  sregs[QX_SEG_REG_CS].selector = *selector;
  sregs[QX_SEG_REG_CS].cache = *descriptor;
  sregs[QX_SEG_REG_CS].selector.rpl = cpl;
  sregs[QX_SEG_REG_CS].cache.valid = SegValidCache;
  // With L set in long mode D/B is dropped, so that 64-bit code is not taken for 32-bit code as
  // well.
  if (long_mode() && descriptor->u.segment.l) sregs[QX_SEG_REG_CS].cache.u.segment.d_b = 0;
  fetch_window_size = 0;
  // In long mode the choice between 64-bit and compatibility mode hangs on CS.L, so the new cache
  // has to be stored before this call.
  handleCpuModeChange();
  handleAlignmentCheck();
  async_event |= QX_STOP_TRACE;
}

// Keeps outer-level code from using data segments left over from an inner level. After a return to
// level 3, a DPL 0 data segment becomes null, a DPL 3 one stays, and conforming code stays
// whatever its DPL. Base and limit remain in the cache; valid 0 is what disables the register.
void qx_cpu_c::validate_seg_reg(unsigned s) {
  qx_segment_reg_t *seg = &sregs[s];
  if (seg->cache.dpl >= CPL()) return;
  if (seg->cache.valid && seg->cache.segment && IS_CODE_SEGMENT(seg->cache.type) &&
      IS_CODE_SEGMENT_CONFORMING(seg->cache.type))
    return;
  seg->selector.value = 0;
  seg->cache.valid = 0;
}

// CS and SS are absent because return_protected loads them itself. CPL() must already give the new
// level.
void qx_cpu_c::validate_seg_regs() {
  validate_seg_reg(QX_SEG_REG_ES);
  validate_seg_reg(QX_SEG_REG_DS);
  validate_seg_reg(QX_SEG_REG_FS);
  validate_seg_reg(QX_SEG_REG_GS);
}
