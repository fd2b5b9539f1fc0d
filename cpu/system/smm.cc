// System management mode: SMI entry saves the processor state into the 512-byte save area at
// SMBASE + FE00h and starts the handler at SMBASE + 8000h in a flat real-mode-like state; RSM
// reads the area back, checks it and resumes the interrupted program. One save-area layout is
// used, the one that holds the 64-bit registers (revision 00020064h).

#include <cstring>
#include <initializer_list>

#include "cpu/cpu.h"

namespace {

constexpr u32 kSmmRevisionId = 0x00020064;
// 128 dwords of 4 bytes make up the 512-byte area, so slots run from 0 to 127.
constexpr unsigned kSmramDwords = 128;

// Fields of the save area, in the order of the slot table.
enum {
  // These numbers index smram_map, not the save area. Their order matters: a low half is found as
  // its high half plus 1, and whole runs of fields are reached by adding an offset. A field
  // inserted inside a run breaks those sums.
  SMRAM_FIELD_SMBASE_OFFSET = 0,
  SMRAM_FIELD_SMM_REVISION_ID,
  SMRAM_FIELD_RAX_HI32,  // then RAX_LO32, RCX_HI32 ... R15_LO32, RIP, RFLAGS, DR6, DR7, CR0,
                         // CR3, CR4, EFER, each high then low
  SMRAM_FIELD_RIP_HI32 = SMRAM_FIELD_RAX_HI32 + 32,
  SMRAM_FIELD_RIP_LO32,
  SMRAM_FIELD_RFLAGS_HI32,
  SMRAM_FIELD_EFLAGS,
  SMRAM_FIELD_DR6_HI32,
  SMRAM_FIELD_DR6,
  SMRAM_FIELD_DR7_HI32,
  SMRAM_FIELD_DR7,
  SMRAM_FIELD_CR0_HI32,
  SMRAM_FIELD_CR0,
  SMRAM_FIELD_CR3_HI32,
  SMRAM_FIELD_CR3_LO32,
  SMRAM_FIELD_CR4_HI32,
  SMRAM_FIELD_CR4,
  SMRAM_FIELD_EFER_HI32,
  SMRAM_FIELD_EFER,
  SMRAM_FIELD_IO_INSTRUCTION_RESTART,
  SMRAM_FIELD_AUTOHALT_RESTART,
  SMRAM_FIELD_NMI_MASK,
  SMRAM_FIELD_TR_BASE_HI32,
  SMRAM_FIELD_TR_BASE_LO32,
  SMRAM_FIELD_TR_LIMIT,
  SMRAM_FIELD_TR_SELECTOR_AR,
  SMRAM_FIELD_LDTR_BASE_HI32,
  SMRAM_FIELD_LDTR_BASE_LO32,
  SMRAM_FIELD_LDTR_LIMIT,
  SMRAM_FIELD_LDTR_SELECTOR_AR,
  SMRAM_FIELD_IDTR_BASE_HI32,
  SMRAM_FIELD_IDTR_BASE_LO32,
  SMRAM_FIELD_IDTR_LIMIT,
  SMRAM_FIELD_GDTR_BASE_HI32,
  SMRAM_FIELD_GDTR_BASE_LO32,
  SMRAM_FIELD_GDTR_LIMIT,
  SMRAM_FIELD_ES_BASE_HI32,  // then ES base low, limit, selector and attributes; CS .. GS
  SMRAM_FIELD_LAST = SMRAM_FIELD_ES_BASE_HI32 + 24
};

// The count is 2 + 32 + 16 + 3 + 4 + 4 + 3 + 3 = 67 fields before ES, plus six segment registers
// of four fields.
static_assert(SMRAM_FIELD_LAST == 91, "the slot table has 91 fields");

// Translates a field number into a dword slot. Until init_SMRAM has run the array is all zeros,
// and each field would land in slot 0.
u32 smram_map[SMRAM_FIELD_LAST];
bool smram_map_ready = false;

// Field numbers of the four fields of a segment-like register.
struct seg_fields_t {
  unsigned base_hi, base_lo, limit, selector_ar;
};

// seg counts in the order of sregs, ES, CS, SS, DS, FS, GS: DS is 3 and has fields 79 to 82.
seg_fields_t segment_fields(unsigned seg) {
  unsigned f = SMRAM_FIELD_ES_BASE_HI32 + 4 * seg;
  return {f, f + 1, f + 2, f + 3};
}

u32 &field(u32 *area, unsigned f) {
  return area[smram_map[f]];
}

u32 field(const u32 *area, unsigned f) {
  return area[smram_map[f]];
}

// hi must be the number of a high half that is directly followed by its low half.
u64 field64(const u32 *area, unsigned hi) {
  return ((u64)field(area, hi) << 32) | field(area, hi + 1);
}

void set_field64(u32 *area, unsigned hi, u64 value) {
  field(area, hi) = (u32)(value >> 32);
  field(area, hi + 1) = (u32)value;
}

// Selector in bits 0-15, attribute word in bits 16-31: the access-rights byte, the cache's valid
// bits, AVL, L, D/B and G.
u32 selector_ar(qx_cpu_c *c, const qx_segment_reg_t *seg) {
  u32 dword1 = c->get_descriptor_h(&seg->cache);
  // The upper limit bits of the descriptor dword would fall on bits 8-11; they are masked out, as
  // the limit has its own field, and valid goes in from bit 8. For a 64-bit code segment with
  // dword 0x00af9b00 and valid 1, the result is 0xa19b.
  u32 ar = ((dword1 >> 8) & 0xf0ff) | (seg->cache.valid << 8);
  return (ar << 16) | seg->selector.value;
}

void save_segment(qx_cpu_c *c, u32 *area, const qx_segment_reg_t *seg, const seg_fields_t &f) {
  set_field64(area, f.base_hi, seg->cache.u.segment.base);
  field(area, f.limit) = seg->cache.u.segment.limit_scaled;
  field(area, f.selector_ar) = selector_ar(c, seg);
}

// Loads a register from its saved fields; returns the usable bit it stored.
u32 restore_segment(qx_cpu_c *c, const u32 *area, qx_segment_reg_t *seg, const seg_fields_t &f) {
  u32 d = field(area, f.selector_ar);
  u16 ar = (u16)(d >> 16);
  // Just bit 8 of the attribute word comes back as valid; further valid bits saved beside it are
  // dropped. The limit was saved in bytes, so it needs no scaling.
  return c->set_segment_ar_data(seg, (ar >> 8) & 1, (u16)d, field64(area, f.base_hi),
                                field(area, f.limit), ar);
}

// Slots count down from the top: with smbase 0x30000, slot 0 is at 0x3fffc and slot 127 at
// 0x3fe00. A high half has the smaller slot number and so the higher address, which makes each
// pair a little-endian quadword. The arithmetic is 32-bit and wraps.
u64 smram_dword_address(u32 smbase, unsigned n) {
  return (u32)(smbase + 0x10000) - 4 - 4 * n;
}

// The base is given separately and not derived from the selector, and the limit covers 4 GB,
// unlike an ordinary real-mode segment.
void set_flat_segment(qx_segment_reg_t *seg, u16 selector, u64 base) {
  parse_selector(selector, &seg->selector);
  seg->cache.valid = SegValidCache | SegAccessROK | SegAccessWOK;
  seg->cache.p = 1;
  seg->cache.dpl = 0;
  seg->cache.segment = 1;
  seg->cache.type = 3;  // read/write data, accessed
  seg->cache.u.segment.base = base;
  seg->cache.u.segment.limit_scaled = 0xffffffff;
  seg->cache.u.segment.g = 1;
  seg->cache.u.segment.d_b = 0;
  seg->cache.u.segment.l = 0;
  seg->cache.u.segment.avl = 0;
}

}  // namespace

// Builds the table once; later calls return at once. It has to run before any state is saved or
// restored.
void qx_cpu_c::init_SMRAM() {
  if (smram_map_ready) return;
  smram_map_ready = true;

  // By smram_dword_address, slot 63 is at SMBASE + FF00h and slot 64 at SMBASE + FEFCh.
  smram_map[SMRAM_FIELD_SMBASE_OFFSET] = 63;
  smram_map[SMRAM_FIELD_SMM_REVISION_ID] = 64;
  // RAX .. R15, RIP, RFLAGS, DR6, DR7, CR0, CR3, CR4: consecutive pairs from slot 0.
  for (unsigned n = 0; n < 23; n++) {
    // The 23 pairs fill slots 0 to 45, with CR4 in 44 and 45. EFER is the one pair that lies
    // apart.
    smram_map[SMRAM_FIELD_RAX_HI32 + 2 * n] = 2 * n;
    smram_map[SMRAM_FIELD_RAX_HI32 + 2 * n + 1] = 2 * n + 1;
  }
  smram_map[SMRAM_FIELD_EFER_HI32] = 74;
  smram_map[SMRAM_FIELD_EFER] = 75;
  // Three fields share slot 77, so storing a whole dword through one of them replaces the other
  // two.
  smram_map[SMRAM_FIELD_IO_INSTRUCTION_RESTART] = 77;
  smram_map[SMRAM_FIELD_AUTOHALT_RESTART] = 77;
  smram_map[SMRAM_FIELD_NMI_MASK] = 77;
  // n runs over base high, base low, limit and selector with attributes, giving TR slots 88 to 91
  // and LDTR slots 96 to 99.
  for (unsigned n = 0; n < 4; n++) {
    smram_map[SMRAM_FIELD_TR_BASE_HI32 + n] = 88 + n;
    smram_map[SMRAM_FIELD_LDTR_BASE_HI32 + n] = 96 + n;
  }
  // IDTR and GDTR have no selector, so they take three slots, and the fourth of each group stays
  // unmapped.
  for (unsigned n = 0; n < 3; n++) {
    smram_map[SMRAM_FIELD_IDTR_BASE_HI32 + n] = 92 + n;
    smram_map[SMRAM_FIELD_GDTR_BASE_HI32 + n] = 100 + n;
  }
  // ES at slots 124..127 down to GS at 104..107.
  for (unsigned seg = 0; seg < 6; seg++) {
    // CS, with seg 1, gets slots 120 to 123.
    for (unsigned n = 0; n < 4; n++)
      smram_map[SMRAM_FIELD_ES_BASE_HI32 + 4 * seg + n] = 124 - 4 * seg + n;
  }

  for (unsigned n = 0; n < SMRAM_FIELD_LAST; n++) {
    // Slots index buffers of kSmramDwords entries, so a larger number would reach past their end.
    if (smram_map[n] >= kSmramDwords) panic("smram map[%d] = %d", n, smram_map[n]);
  }
}

// Writes the mapped fields alone and relies on a zeroed buffer: the high halves of RFLAGS, DR6,
// DR7, CR0, CR4 and EFER are not stored, nor are the gaps between groups.
void qx_cpu_c::smram_save_state(u32 *saved_state) {
  for (unsigned n = 0; n < 16; n++)
    set_field64(saved_state, SMRAM_FIELD_RAX_HI32 + 2 * n, reg_file[n]);
  set_field64(saved_state, SMRAM_FIELD_RIP_HI32, RIP());
  field(saved_state, SMRAM_FIELD_EFLAGS) = force_flags();
  field(saved_state, SMRAM_FIELD_DR6) = dr6;
  field(saved_state, SMRAM_FIELD_DR7) = dr7;
  field(saved_state, SMRAM_FIELD_CR0) = cr0;
  set_field64(saved_state, SMRAM_FIELD_CR3_HI32, cr3);
  field(saved_state, SMRAM_FIELD_CR4) = cr4;
  field(saved_state, SMRAM_FIELD_EFER) = EFER;
  field(saved_state, SMRAM_FIELD_SMBASE_OFFSET) = smbase;
  field(saved_state, SMRAM_FIELD_SMM_REVISION_ID) = kSmmRevisionId;

  save_segment(this, saved_state, &tr,
               {SMRAM_FIELD_TR_BASE_HI32, SMRAM_FIELD_TR_BASE_LO32, SMRAM_FIELD_TR_LIMIT,
                SMRAM_FIELD_TR_SELECTOR_AR});
  save_segment(this, saved_state, &ldtr,
               {SMRAM_FIELD_LDTR_BASE_HI32, SMRAM_FIELD_LDTR_BASE_LO32, SMRAM_FIELD_LDTR_LIMIT,
                SMRAM_FIELD_LDTR_SELECTOR_AR});
  set_field64(saved_state, SMRAM_FIELD_IDTR_BASE_HI32, idtr.base);
  field(saved_state, SMRAM_FIELD_IDTR_LIMIT) = idtr.limit;
  set_field64(saved_state, SMRAM_FIELD_GDTR_BASE_HI32, gdtr.base);
  field(saved_state, SMRAM_FIELD_GDTR_LIMIT) = gdtr.limit;
  for (unsigned seg = 0; seg < 6; seg++)
    save_segment(this, saved_state, &sregs[seg], segment_fields(seg));
}

void qx_cpu_c::enter_system_management_mode() {
  fetch_window_size = 0;  // the next instruction is fetched afresh
  info_limited("Enter to System Management Mode");
  // Set before the area is written, while RSM clears it after reading, so both transfers run with
  // in_smm set.
  in_smm = 1;
  disable_NMI = 1;

  u32 saved_state[kSmramDwords];
  memset(saved_state, 0, sizeof(saved_state));
  // The snapshot has to precede the resets below, which overwrite flags, RIP, control registers
  // and segments.
  smram_save_state(saved_state);
  for (unsigned n = 0; n < kSmramDwords; n++)
    access_write_physical(smram_dword_address(smbase, n), 4, &saved_state[n]);

  // Bit 1 of EFLAGS is fixed at one. With the rest clear, IF is 0 and the handler starts with
  // maskable interrupts off.
  setEFlags(0x00000002);
  // Relative to the CS base, set to smbase below: with 0x30000 the first instruction is at
  // 0x38000.
  RIP() = 0x8000;
  insn_start_rip = 0x8000;
  dr7 = 0x00000400;

  cr0 &= 0x7ffffff2;  // PE, EM, TS and PG cleared
  cr4 = 0;
  // Translations cached under the interrupted program's paging no longer hold once PG is clear.
  TLB_flush();
  EFER = 0;

  // The selector has room for bits 4-19 of SMBASE, while the cached base keeps the full value:
  // 0x30000 gives 0x3000, and 0x7ffa0000 gives 0xa000.
  set_flat_segment(&sregs[QX_SEG_REG_CS], (u16)((smbase >> 4) & 0xffff), smbase);
  // Called once CR0, CR4, EFER and CS have their new values, from which the processor mode
  // follows.
  handleCpuModeChange();
  handleAlignmentCheck();
  handleSseModeChange();

  set_flat_segment(&sregs[QX_SEG_REG_DS], 0, 0);
  for (unsigned s : {QX_SEG_REG_ES, QX_SEG_REG_SS, QX_SEG_REG_FS, QX_SEG_REG_GS})
    sregs[s] = sregs[QX_SEG_REG_DS];
}

// The handler may have edited the area, so control values are checked before use. False means the
// state is inconsistent; what was restored up to that point stays changed, so the caller cannot
// simply go on.
bool qx_cpu_c::smram_restore_state(const u32 *saved_state) {
  u32 temp_cr0 = field(saved_state, SMRAM_FIELD_CR0);
  u32 temp_eflags = field(saved_state, SMRAM_FIELD_EFLAGS);
  u32 temp_efer = field(saved_state, SMRAM_FIELD_EFER);
  u32 temp_cr4 = field(saved_state, SMRAM_FIELD_CR4);

  if (!check_CR0(temp_cr0)) {
    panic("SMM restore: CR0 consistency check failed !");
    return false;
  }
  if (!check_CR4(temp_cr4)) {
    panic("SMM restore: CR4 consistency check failed !");
    return false;
  }
  // CR4 precedes CR0 because long mode needs PAE in place when paging is switched on.
  if (!SetCR4(temp_cr4)) {
    panic("SMM restore: incorrect CR4 state !");
    return false;
  }
  // The two masks are complements: bits 0, 8, 10, 11 and 14 are accepted. A value of 0x500 passes,
  // 0x1000 is refused.
  if (temp_efer & 0xffffb2fe) {
    panic("SMM restore: Attemp to set EFER reserved bits: 0x%08x !", temp_efer);
    return false;
  }
  EFER = temp_efer & 0x4d01;

  const u32 CR0_PE = 0x1, CR0_PG = 0x80000000, CR4_PAE = 0x20, CR4_PCIDE = 0x20000;
  const u32 EFER_LME = 0x100, EFER_LMA = 0x400;
  // Combines the cr4 and EFER already restored with the CR0 value still to be written. LMA has to
  // agree with the result in both directions, as the two branches below enforce.
  bool paging64 =
      (cr4 & CR4_PAE) && (temp_cr0 & CR0_PE) && (temp_cr0 & CR0_PG) && (EFER & EFER_LME);
  if (EFER & EFER_LMA) {
    if (temp_eflags & QX_EFLAGS_VM) {
      panic("SMM restore: If EFER.LMA = 1 => RFLAGS.VM=0 !");
      return false;
    }
    if (!paging64) {
      panic("SMM restore: If EFER.LMA = 1 <=> CR4.PAE, CR0.PG, CR0.PE, EFER.LME=1 !");
      return false;
    }
  } else {
    if (cr4 & CR4_PCIDE) {
      panic("SMM restore: CR4.PCIDE must be clear when not in long mode !");
      return false;
    }
    if (paging64) {
      panic("SMM restore: If EFER.LMA = 1 <=> CR4.PAE, CR0.PG, CR0.PE, EFER.LME=1 !");
      return false;
    }
  }

  // Protection and paging go off first, so the CR0 write switches them on in a known order.
  cr0 &= ~(CR0_PE | CR0_PG);
  if (!SetCR0(temp_cr0)) {
    panic("SMM restore: failed to restore CR0 !");
    return false;
  }
  setEFlags(temp_eflags);

  u64 temp_cr3 = field64(saved_state, SMRAM_FIELD_CR3_HI32);
  if (!SetCR3(temp_cr3)) {
    panic("SMM restore: failed to restore CR3 !");
    return false;
  }
  // Legacy PAE paging takes its page-directory pointers from the table CR3 points to, so their
  // entries are checked; long mode has no such table and skips this.
  if ((cr0 & CR0_PG) && (cr4 & CR4_PAE) && !(EFER & EFER_LMA)) {
    if (!CheckPDPTR(temp_cr3)) {
      error_limited("SMM restore: PDPTR check failed !");
      return false;
    }
  }

  for (unsigned n = 0; n < 16; n++)
    reg_file[n] = field64(saved_state, SMRAM_FIELD_RAX_HI32 + 2 * n);
  RIP() = field64(saved_state, SMRAM_FIELD_RIP_HI32);
  dr6 = field(saved_state, SMRAM_FIELD_DR6);
  dr7 = field(saved_state, SMRAM_FIELD_DR7);
  gdtr.base = field64(saved_state, SMRAM_FIELD_GDTR_BASE_HI32);
  gdtr.limit = (u16)field(saved_state, SMRAM_FIELD_GDTR_LIMIT);
  idtr.base = field64(saved_state, SMRAM_FIELD_IDTR_BASE_HI32);
  idtr.limit = (u16)field(saved_state, SMRAM_FIELD_IDTR_LIMIT);

  for (unsigned seg = 0; seg < 6; seg++) {
    // A register saved with valid 0, such as a null one, is accepted unchecked. A usable one must
    // hold a code or data descriptor.
    if (restore_segment(this, saved_state, &sregs[seg], segment_fields(seg)) &&
        sregs[seg].cache.segment == 0) {
      panic("SMM restore: restored valid non segment %d !", seg);
      return false;
    }
  }
  // Waits for the segment loop, since the mode depends on CS as well as on CR0, EFER and the VM
  // flag.
  handleCpuModeChange();
  handleSseModeChange();

  // An unusable LDTR is allowed; a usable one must have type 2, the LDT descriptor.
  if (restore_segment(this, saved_state, &ldtr,
                      {SMRAM_FIELD_LDTR_BASE_HI32, SMRAM_FIELD_LDTR_BASE_LO32,
                       SMRAM_FIELD_LDTR_LIMIT, SMRAM_FIELD_LDTR_SELECTOR_AR}) &&
      ldtr.cache.type != 2) {
    panic("SMM restore: LDTR is not LDT descriptor type !");
    return false;
  }
  if (restore_segment(this, saved_state, &tr,
                      {SMRAM_FIELD_TR_BASE_HI32, SMRAM_FIELD_TR_BASE_LO32, SMRAM_FIELD_TR_LIMIT,
                       SMRAM_FIELD_TR_SELECTOR_AR})) {
    unsigned t = tr.cache.type;
    // Types 1 and 3 are the 16-bit TSS, available and busy; 9 and 11 are the 32-bit or 64-bit one.
    if (t != 1 && t != 3 && t != 9 && t != 11) {
      panic("SMM restore: TR is not TSS descriptor type !");
      return false;
    }
  }

  // Read from the area, so a handler that edits this field moves the save area and entry point of
  // the next SMI.
  smbase = field(saved_state, SMRAM_FIELD_SMBASE_OFFSET);
  return true;
}

// Undoes enter_system_management_mode. Outside SMM it raises an invalid-opcode fault and relies on
// exception() not returning.
void RSM(qxInstruction_c *) {
  qx_cpu_c &c = qx_cpu;
  if (!c.in_smm) {
    c.info_limited("RSM not in System Management Mode !");
    c.exception(QX_UD_EXCEPTION, 0);
  }
  c.fetch_window_size = 0;
  c.info_limited("RSM: Resuming from System Management Mode");
  c.disable_NMI = 0;
  // An NMI or SMI held back while the handler ran is taken at the next boundary.
  if (c.pending_NMI || c.pending_SMI || c.pending_INIT) c.async_event |= 1;

  // The area is copied in full while smbase still has its old value; smram_restore_state replaces
  // it at its end.
  u32 saved_state[kSmramDwords];
  memset(saved_state, 0, sizeof(saved_state));
  for (unsigned n = 0; n < kSmramDwords; n++)
    c.access_read_physical(smram_dword_address(c.smbase, n), 4, &saved_state[n]);
  c.in_smm = 0;

  // A failed restore leaves a mix of handler and program state, so the processor shuts down
  // instead of resuming.
  if (!c.smram_restore_state(saved_state)) {
    c.panic("RSM: Incorrect state when restoring CPU state - shutdown !");
    c.shutdown();
  }
}
