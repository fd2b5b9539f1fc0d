// The extended state images: FXSAVE and FXRSTOR (the 512-byte x87, MMX and SSE image) and
// XSAVE, XRSTOR, XGETBV and XSETBV (the XCR0-enabled components behind a 64-byte header). Every
// field address wraps by the address size: (offset + n) & mask.

#include "cpu/simd/simd.h"

using namespace qxsimd;

namespace {

// Moves processor state between the register file and a memory image whose first 512 bytes have
// the same layout for both instruction families. Shared helpers handle the x87 header, the x87
// registers, the XMM registers and MXCSR; the handlers add the privilege, alignment and feature
// checks. On restore the order matters: the environment sets TOP, the register loads depend on
// TOP, and the tags depend on the loaded registers. XSAVE and XRSTOR act on the components set in
// both XCR0 and EAX, with the header at offset 512 recording which ones the image holds.
constexpr u32 kCR0_EM = 0x4, kCR0_TS = 0x8, kCR4_OSFXSR = 1u << 9, kCR4_OSXSAVE = 1u << 18;
constexpr u32 kEFER_FFXSR = 1u << 14;

u64 at(qxInstruction_c *i, u64 base, u64 n) {
  // Wrapping is applied per field, so an image may run past the top of the address range: with a
  // 16-bit mask, base 0xFFF8 plus 16 gives 0x0008.
  return (base + n) & qx_asize_mask[i->mode_bits & 3];
}

bool sse_reported() {
  // CPUID leaf 1, EDX bit 25 is the SSE feature flag.
  return qx_cpu.cpuid_std_function[1].edx & (1u << 25);
}

unsigned xmm_count() {
  // Outside 64-bit mode XMM8 to XMM15 are neither stored nor loaded, and their image slots are
  // left alone.
  return long64() ? 16 : 8;
}

// Bytes 0-15 of the legacy image: control, status with TOP, abridged tags, opcode and the
// instruction pointer (with FCS in the 32-bit form).
qx_xmm_reg_t header_chunk(bool form64) {
  const x87_state_t &f = fpu();
  qx_xmm_reg_t v = {};
  v.xmm_u16[0] = f.cwd;
  // TOP lives in its own field, so stale bits 11-13 of the status word are replaced: tos = 5
  // contributes 0x2800.
  v.xmm_u16[1] = (u16)((f.swd & 0xC7FF) | ((f.tos & 7) << 11));
  v.xmm_u8[4] = pack_FPU_TW(f.twd);
  v.xmm_u16[3] = f.foo;
  if (form64) {
    v.xmm_u64[1] = f.fip;
  } else {
    v.xmm_u32[2] = (u32)f.fip;
    v.xmm_u32[3] = f.fcs;
  }
  return v;
}

void write_registers(qxInstruction_c *i, u64 off) {
  for (unsigned k = 0; k < 8; k++) {
    // The image is in stack order, ST(0) first, whereas st_space is indexed by physical register.
    // With tos = 6, ST(2) is physical register 0.
    const qx_fpu_reg_t &r = fpu().st_space[(fpu().tos + k) & 7];
    // Each 80-bit value occupies a 16-byte slot, and the six bytes above it are written as zero.
    qx_xmm_reg_t v = {};
    v.xmm_u64[0] = r.fraction;
    v.xmm_u16[4] = r.exp;
    wr128(i->seg_index, at(i, off, 32 + 16 * k), &v);
  }
}

void write_xmm(qxInstruction_c *i, u64 off) {
  // The XMM area starts at 160, after the 32 header bytes and eight 16-byte x87 slots.
  for (unsigned n = 0; n < xmm_count(); n++) wr128(i->seg_index, at(i, off, 160 + 16 * n), &XMM(n));
}

void read_xmm(qxInstruction_c *i, u64 off) {
  for (unsigned n = 0; n < xmm_count(); n++) {
    qx_xmm_reg_t v;
    rd128(i->seg_index, at(i, off, 160 + 16 * n), &v);
    XMM(n) = v;
  }
}

// Loads the environment fields of bytes 0-15 (already read) and 16-31; returns the tag byte.
u8 load_environment(qxInstruction_c *i, u64 off, const qx_xmm_reg_t &h, bool form64) {
  x87_state_t &f = fpu();
  f.cwd = h.xmm_u16[0];
  f.swd = h.xmm_u16[1];
  // Must be set before load_registers(), which uses it to map stack positions to physical
  // registers.
  f.tos = (h.xmm_u16[1] >> 11) & 7;
  // The x87 opcode field has 11 bits; the upper five of the stored word are dropped.
  f.foo = h.xmm_u16[3] & 0x7FF;
  if (form64) {
    f.fip = h.xmm_u64[1];
    // The 64-bit form uses the whole quadword for the offset and has no room for a selector, so
    // the selectors become zero.
    f.fcs = 0;
    f.fdp = rd64(i->seg_index, at(i, off, 16));
    f.fds = 0;
  } else {
    f.fip = h.xmm_u32[2];
    f.fcs = h.xmm_u16[6];
    f.fdp = rd32(i->seg_index, at(i, off, 16));
    f.fds = rd16(i->seg_index, at(i, off, 20));
  }
  return h.xmm_u8[4];
}

// The eight registers in stack order, the tags rebuilt from their contents and the error
// summary recomputed from the loaded status and control words.
void load_registers(qxInstruction_c *i, u64 off, u8 tag_byte) {
  x87_state_t &f = fpu();
  for (unsigned k = 0; k < 8; k++) {
    u64 fraction = rd64(i->seg_index, at(i, off, 32 + 16 * k));
    u16 exp = rd16(i->seg_index, at(i, off, 40 + 16 * k));
    qx_fpu_reg_t &r = f.st_space[(f.tos + k) & 7];
    r.fraction = fraction;
    r.exp = exp;
  }
  // Follows the loop because unpack_FPU_TW() classifies each non-empty register by its contents in
  // st_space.
  f.twd = unpack_FPU_TW(tag_byte);
  // Bits 0-5 are exception flags in the status word and their masks in the control word. A flag
  // whose mask is clear sets the summary and busy bits, 0x8080; otherwise both are cleared,
  // whatever the image held.
  if (f.swd & ~f.cwd & 0x3F)
    f.swd |= 0x8080;
  else
    f.swd &= (u16)~0x8080;
}

void load_mxcsr(u32 v) {
  // A bit outside the supported mask raises #GP before MXCSR is changed.
  if (v & ~qx_cpu.mxcsr_mask) qx_cpu.exception(QX_GP_EXCEPTION, 0);
  qx_cpu.mxcsr = v;
}

// FXSAVE and FXRSTOR skip the XMM registers without CR4.OSFXSR or SSE, and in fast mode.
bool fx_xmm_rule() {
  // Fast mode needs all three conditions: EFER.FFXSR, privilege level 0 and 64-bit mode. MXCSR is
  // outside this rule; its transfer depends on sse_reported() alone.
  bool fast = (qx_cpu.EFER & kEFER_FFXSR) && qx_cpu.CPL() == 0 && long64();
  return (qx_cpu.cr4 & kCR4_OSFXSR) && sse_reported() && !fast;
}

void xsave_checks() {
  // The #UD test precedes the #NM test, so a clear CR4.OSXSAVE takes priority over CR0.TS.
  if (!(qx_cpu.cr4 & kCR4_OSXSAVE)) qx_cpu.exception(QX_UD_EXCEPTION, 0);
  if (qx_cpu.cr0 & kCR0_TS) qx_cpu.exception(QX_NM_EXCEPTION, 0);
}

// The 64-byte test uses the segment base, which 64-bit mode adds only for FS and GS.
bool xsave_aligned(qxInstruction_c *i, u64 off) {
  u64 base = qx_cpu.sregs[i->seg_index].cache.u.segment.base;
  if (long64() && i->seg_index != QX_SEG_REG_FS && i->seg_index != QX_SEG_REG_GS) base = 0;
  // The sum is what must be aligned, not the offset: base 0x1010 with offset 0x30 passes.
  return ((base + off) & 63) == 0;
}

}  // namespace

void FXSAVE(qxInstruction_c *i) {
  qx_cpu.ldebug("FXSAVE: save FPU/MMX/SSE state");
  if (qx_cpu.cr0 & (kCR0_EM | kCR0_TS)) qx_cpu.exception(QX_NM_EXCEPTION, 0);
  bool form64 = i->os64();
  qx_xmm_reg_t h = header_chunk(form64);
  u64 off = ea(i);
  // The aligned store comes first, so its alignment check covers the image before any other field
  // is written.
  wr128_aligned(i->seg_index, off, &h);
  const x87_state_t &f = fpu();
  qx_xmm_reg_t v = {};
  if (form64) {
    v.xmm_u64[0] = f.fdp;
  } else {
    v.xmm_u32[0] = (u32)f.fdp;
    v.xmm_u32[1] = f.fds;
  }
  // Without SSE the MXCSR and mask fields are stored as zero, since v starts cleared and all 16
  // bytes are written.
  if (sse_reported()) {
    v.xmm_u32[2] = qx_cpu.mxcsr;
    v.xmm_u32[3] = qx_cpu.mxcsr_mask;
  }
  wr128(i->seg_index, at(i, off, 16), &v);
  write_registers(i, off);
  if (fx_xmm_rule()) write_xmm(i, off);
}

void FXRSTOR(qxInstruction_c *i) {
  qx_cpu.ldebug("FXRSTOR: restore FPU/MMX/SSE state");
  if (qx_cpu.cr0 & (kCR0_EM | kCR0_TS)) qx_cpu.exception(QX_NM_EXCEPTION, 0);
  u64 off = ea(i);
  qx_xmm_reg_t h;
  rd128_aligned(i->seg_index, off, &h);
  // The tag byte is held back until the registers are loaded, because the full tags need their
  // contents.
  u8 tags = load_environment(i, off, h, i->os64());
  if (sse_reported()) load_mxcsr(rd32(i->seg_index, at(i, off, 24)));
  load_registers(i, off, tags);
  if (fx_xmm_rule()) read_xmm(i, off);
}

void XSAVE(qxInstruction_c *i) {
  xsave_checks();
  qx_cpu.ldebug("XSAVE: save processor state XCR0=0x%08x", qx_cpu.XCR0);
  u64 off = ea(i);
  if (!xsave_aligned(i, off)) {
    qx_cpu.error("XSAVE: access not aligned to 64-byte");
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
  // The request comes from EAX; components not enabled in XCR0 drop out silently. EAX = 0xFFFFFFFF
  // with XCR0 = 1 saves x87 alone.
  u64 rfbm = qx_cpu.XCR0 & (u32)qx_cpu.reg_file[0];
  // The old header bits are read so that components not saved this time keep theirs: 2 in memory
  // and an x87-only save give 3.
  u64 bv = rd64(i->seg_index, at(i, off, 512));
  if (rfbm & 1) {
    bool form64 = i->os64();
    qx_xmm_reg_t h = header_chunk(form64);
    wr128(i->seg_index, off, &h);
    const x87_state_t &f = fpu();
    if (form64) {
      // The data pointer is written by itself, not as a 16-byte chunk, because bytes 24-31 belong
      // to the SSE component and must survive an x87-only save.
      wr64(i->seg_index, at(i, off, 16), f.fdp);
    } else {
      wr32(i->seg_index, at(i, off, 16), (u32)f.fdp);
      wr32(i->seg_index, at(i, off, 20), f.fds);
    }
    write_registers(i, off);
    bv |= 1;
  }
  if (rfbm & 2) {
    wr32(i->seg_index, at(i, off, 24), qx_cpu.mxcsr);
    wr32(i->seg_index, at(i, off, 28), qx_cpu.mxcsr_mask);
    write_xmm(i, off);
    bv |= 2;
  }
  // The header is updated after the component data has been written.
  wr64(i->seg_index, at(i, off, 512), bv);
}

void XRSTOR(qxInstruction_c *i) {
  xsave_checks();
  qx_cpu.ldebug("XRSTOR: restore processor state XCR0=0x%08x", qx_cpu.XCR0);
  u64 off = ea(i);
  if (!xsave_aligned(i, off)) {
    qx_cpu.error("XRSTOR: access not aligned to 64-byte");
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
  u64 bv = rd64(i->seg_index, at(i, off, 512));
  u64 r1 = rd64(i->seg_index, at(i, off, 520)), r2 = rd64(i->seg_index, at(i, off, 528));
  // Checked against XCR0, not the request, so an image holding a component that is not enabled
  // faults even if EAX leaves it out.
  if (bv & ~(u64)qx_cpu.XCR0) {
    qx_cpu.error("XRSTOR: Broken header state");
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
  if (r1 | r2) {
    qx_cpu.error("XRSTOR: Reserved header state is not '0");
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
  u64 rfbm = qx_cpu.XCR0 & (u32)qx_cpu.reg_file[0];
  // A requested component has two outcomes: loaded if its header bit is set, otherwise put in its
  // initial state. Components not requested are left unchanged.
  if (rfbm & 1) {
    if (bv & 1) {
      qx_xmm_reg_t h;
      rd128(i->seg_index, off, &h);
      // load_environment() runs first, as an argument, so TOP is already in place when
      // load_registers() starts.
      load_registers(i, off, load_environment(i, off, h, i->os64()));
    } else {
      x87_state_t &f = fpu();
      // Initial x87 state: all exceptions masked, extended precision, round to nearest, and every
      // register tagged empty (0xFFFF is eight tags of 3).
      f.cwd = 0x037F;
      f.swd = 0;
      f.tos = 0;
      f.twd = 0xFFFF;
      f.foo = 0;
      f.fip = f.fdp = 0;
      f.fcs = f.fds = 0;
      for (qx_fpu_reg_t &r : f.st_space) r.fraction = 0, r.exp = 0;
    }
  }
  if (rfbm & 2) {
    // MXCSR is loaded whenever SSE is requested, even if header bit 1 is clear and the XMM
    // registers are about to be zeroed. Its image field must therefore be valid in both cases.
    load_mxcsr(rd32(i->seg_index, at(i, off, 24)));
    if (bv & 2) {
      read_xmm(i, off);
    } else {
      for (unsigned n = 0; n < xmm_count(); n++) XMM(n) = qx_xmm_reg_t{};
    }
  }
}

void XGETBV(qxInstruction_c *) {
  if (!(qx_cpu.cr4 & kCR4_OSXSAVE)) {
    qx_cpu.error("XGETBV: OSXSAVE feature is not enabled in CR4!");
    qx_cpu.exception(QX_UD_EXCEPTION, 0);
  }
  u32 ecx = (u32)qx_cpu.reg_file[1];
  if (ecx != 0) {
    qx_cpu.error("XGETBV: Invalid XCR register %d", ecx);
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
  // The value is returned in EDX:EAX; XCR0 has nothing in the upper half, so EDX is zero.
  qx_cpu.reg_file[0] = qx_cpu.XCR0;
  qx_cpu.reg_file[2] = 0;
}

void XSETBV(qxInstruction_c *) {
  if (!(qx_cpu.cr4 & kCR4_OSXSAVE)) {
    qx_cpu.error("XSETBV: OSXSAVE feature is not enabled in CR4!");
    qx_cpu.exception(QX_UD_EXCEPTION, 0);
  }
  // Virtual-8086 mode is refused along with every privilege level other than 0.
  if (qx_cpu.v8086_mode() || qx_cpu.CPL() != 0) {
    qx_cpu.error("XSETBV: The current priveledge level is not 0");
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
  u32 ecx = (u32)qx_cpu.reg_file[1], edx = (u32)qx_cpu.reg_file[2], eax = (u32)qx_cpu.reg_file[0];
  if (ecx != 0) {
    qx_cpu.error("XSETBV: Invalid XCR register %d", ecx);
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
  // x87 (bit 0) must stay enabled and SSE (bit 1) is optional, which leaves 1 and 3; 0, 2 and
  // anything higher raise #GP.
  if (edx != 0 || (eax != 1 && eax != 3)) {
    qx_cpu.error("XSETBV: Attempting to change reserved bits!");
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
  qx_cpu.XCR0 = eax;
}
