// Virtual-8086 mode: the return into it from a protected-mode IRET, the IRET executed inside it
// (with the virtual-interrupt rules of CR4.VME for the 16-bit form) and the redirection of INT n
// through the real-mode vector table by the TSS redirection bitmap.

#include "cpu/system/system_instr.h"

using namespace qxsys;

namespace {

void v86_segment(qx_segment_reg_t *seg, u16 selector) {
  seg->selector.value = selector;
  seg->selector.index = selector >> 3;
  seg->selector.ti = (selector >> 2) & 1;
  seg->selector.rpl = 3;
  seg->cache.valid = SegValidCache | SegAccessROK | SegAccessWOK;
  seg->cache.p = 1;
  seg->cache.dpl = 3;
  seg->cache.segment = 1;
  seg->cache.type = 3;
  seg->cache.u.segment.base = (u64)selector << 4;
  seg->cache.u.segment.limit_scaled = 0xffff;
  seg->cache.u.segment.g = 0;
  seg->cache.u.segment.d_b = 0;
  seg->cache.u.segment.l = 0;
  seg->cache.u.segment.avl = 0;
}

unsigned iopl() {
  return (qx_cpu.EFLAGS >> 12) & 3;
}

}  // namespace

void qx_stack_return_to_v86(u32 eip, u16 cs, u32 eflags) {
  qx_cpu_c &c = qx_cpu;
  u32 esp = frame_dword(12);
  u16 ss = (u16)frame_dword(16);
  u16 es = (u16)frame_dword(20);
  u16 ds = (u16)frame_dword(24);
  u16 fs = (u16)frame_dword(28);
  u16 gs = (u16)frame_dword(32);
  c.writeEFlags(eflags, 0x3f7fd5);
  v86_segment(&c.sregs[QX_SEG_REG_CS], cs);
  v86_segment(&c.sregs[QX_SEG_REG_SS], ss);
  v86_segment(&c.sregs[QX_SEG_REG_ES], es);
  v86_segment(&c.sregs[QX_SEG_REG_DS], ds);
  v86_segment(&c.sregs[QX_SEG_REG_FS], fs);
  v86_segment(&c.sregs[QX_SEG_REG_GS], gs);
  c.RIP() = eip & 0xffff;
  c.RSP() = esp;
  c.fetch_window_size = 0;
  c.handleCpuModeChange();
  c.handleAlignmentCheck();
  c.async_event |= QX_STOP_TRACE;
}

void qx_cpu_c::iret16_stack_return_from_v86(qxInstruction_c *) {
  bool vme = cr4 & 1;
  if (iopl() != 3 && !vme) {
    ldebug("IRET in vm86 with IOPL != 3, VME = 0");
    exception(QX_GP_EXCEPTION, 0);
  }
  u16 ip = pop16();
  u16 cs = pop16();
  u16 flags = pop16();
  if (vme && iopl() != 3) {
    if (((flags & QX_EFLAGS_IF) && (EFLAGS & QX_EFLAGS_VIP)) || (flags & QX_EFLAGS_TF)) {
      ldebug("iret16_stack_return_from_v86(): #GP(0) in VME mode");
      exception(QX_GP_EXCEPTION, 0);
    }
    load_seg_reg(&sregs[QX_SEG_REG_CS], cs);
    RIP() = ip;
    u32 image = (flags & ~QX_EFLAGS_IF) | ((flags & QX_EFLAGS_IF) ? QX_EFLAGS_VIF : 0);
    writeEFlags(image, 0x84dd5);
    return;
  }
  load_seg_reg(&sregs[QX_SEG_REG_CS], cs);
  RIP() = ip;
  write_flags(flags, false, true);
}

void qx_cpu_c::iret32_stack_return_from_v86(qxInstruction_c *) {
  if (iopl() != 3) {
    ldebug("IRET in vm86 with IOPL != 3, VME = 0");
    exception(QX_GP_EXCEPTION, 0);
  }
  u32 eip = pop32();
  u16 cs = (u16)pop32();
  u32 eflags = pop32();
  load_seg_reg(&sregs[QX_SEG_REG_CS], cs);
  RIP() = eip;
  writeEFlags(eflags, 0x254fd5);
}

bool qx_v86_redirect_interrupt(u8 vector) {
  qx_cpu_c &c = qx_cpu;
  if (c.cr4 & 1) {
    if (c.tr.cache.u.segment.limit_scaled < 103) {
      c.error("INT_Ib(): TR.limit < 103 in VME");
      c.exception(QX_GP_EXCEPTION, 0);
    }
    u64 base = c.tr.cache.u.segment.base;
    u32 offset = (u32)c.system_read_word(base + 102) - 32 + vector / 8;
    if (offset > c.tr.cache.u.segment.limit_scaled) {
      c.error("INT_Ib(): failed to fetch VME redirection bitmap");
      c.exception(QX_GP_EXCEPTION, 0);
    }
    u8 map = c.system_read_byte(base + offset);
    if (!(map & (1 << (vector & 7)))) {
      u16 ip = c.system_read_word((u32)vector * 4);
      u16 cs = c.system_read_word((u32)vector * 4 + 2);
      u16 flags = (u16)c.force_flags();
      if (iopl() != 3) {
        if (c.EFLAGS & QX_EFLAGS_VIF)
          flags |= QX_EFLAGS_IF | QX_EFLAGS_IOPL;
        else
          flags = (flags & ~QX_EFLAGS_IF) | QX_EFLAGS_IOPL;
      }
      push16(flags);
      push16(c.sregs[QX_SEG_REG_CS].selector.value);
      push16((u16)c.RIP());
      c.load_seg_reg(&c.sregs[QX_SEG_REG_CS], cs);
      c.RIP() = ip;
      if (iopl() == 3)
        c.EFLAGS &= ~(QX_EFLAGS_TF | QX_EFLAGS_IF | QX_EFLAGS_RF);
      else
        c.EFLAGS &= ~(QX_EFLAGS_TF | QX_EFLAGS_VIF | QX_EFLAGS_RF);
      c.async_event |= QX_STOP_TRACE;
      return true;
    }
  }
  if (iopl() == 3) return false;
  c.ldebug("INT_Ib(): Interrupt cannot be redirected, generate #GP(0)");
  c.exception(QX_GP_EXCEPTION, 0);
}

bool qx_cpu_c::v86_redirect_interrupt(u8 vector) {
  return qx_v86_redirect_interrupt(vector);
}
