// Far JMP, far CALL, far RET and IRET. The real-mode and virtual-8086 forms are done here; in
// protected and long mode the handlers decode the far pointer and hand over to the processor's
// far-transfer routines.

#include "cpu/system/system_instr.h"

using namespace qxsys;

namespace {

inline u32 cs_limit() {
  return qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled;
}

inline bool real_path() {
  return qx_cpu.cpu_mode <= QX_MODE_IA32_V8086;
}

inline void start_far(qxInstruction_c *) {
  qx_cpu.fetch_window_size = 0;
  qx_cpu.async_event |= QX_STOP_TRACE;
}

void check_limit(u32 off, const char *who) {
  if (off > cs_limit()) {
    qx_cpu.error("%s: instruction pointer not within code segment limits", who);
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
}

void real_jump(u16 cs, u32 off, const char *who) {
  check_limit(off, who);
  qx_cpu.load_seg_reg(&qx_cpu.sregs[QX_SEG_REG_CS], cs);
  qx_cpu.RIP() = off;
}

// Reads a far pointer with an offset of `size` bytes at seg:EA.
void read_far_pointer(qxInstruction_c *i, unsigned size, u16 *cs, u64 *off) {
  u64 ea = i->resolve();
  u64 sel_ea = (ea + size) & qx_asize_mask[i->asize_index()];
  qx_cpu_c &c = qx_cpu;
  if (c.long64_mode()) {
    *off = size == 8   ? c.read_virtual_qword_64(i->seg_index, ea)
           : size == 4 ? c.read_virtual_dword_64(i->seg_index, ea)
                       : c.read_virtual_word_64(i->seg_index, ea);
    *cs = c.read_virtual_word_64(i->seg_index, sel_ea);
    return;
  }
  *off = size == 4 ? c.read_virtual_dword_32(i->seg_index, (u32)ea)
                   : c.read_virtual_word_32(i->seg_index, (u32)ea);
  *cs = c.read_virtual_word_32(i->seg_index, (u32)sel_ea);
}

void jump_far(qxInstruction_c *i, u16 cs, u64 off, const char *who) {
  if (real_path()) {
    real_jump(cs, (u32)off, who);
    return;
  }
  qx_cpu.jump_protected(i, cs, off);
}

void call_far16(qxInstruction_c *i, u16 cs, u16 ip, const char *who) {
  arm_rsp();
  if (real_path()) {
    push16(qx_cpu.sregs[QX_SEG_REG_CS].selector.value);
    push16((u16)qx_cpu.RIP());
    real_jump(cs, ip, who);
  } else {
    qx_cpu.call_protected(i, cs, ip);
  }
  disarm_rsp();
}

void call_far32(qxInstruction_c *i, u16 cs, u32 eip, const char *who) {
  arm_rsp();
  if (real_path()) {
    check_limit(eip, who);
    push32(qx_cpu.sregs[QX_SEG_REG_CS].selector.value);
    push32((u32)qx_cpu.RIP());
    qx_cpu.load_seg_reg(&qx_cpu.sregs[QX_SEG_REG_CS], cs);
    qx_cpu.RIP() = eip;
  } else {
    qx_cpu.call_protected(i, cs, eip);
  }
  disarm_rsp();
}

void ret_far16(qxInstruction_c *i, u16 extra, const char *who) {
  if (!real_path()) {
    qx_cpu.return_protected(i, extra);
    return;
  }
  arm_rsp();
  u16 ip = pop16();
  u16 cs = pop16();
  real_jump(cs, ip, who);
  stack_add(extra);
  disarm_rsp();
}

void ret_far32(qxInstruction_c *i, u16 extra, const char *who) {
  if (!real_path()) {
    qx_cpu.return_protected(i, extra);
    return;
  }
  arm_rsp();
  u32 eip = pop32();
  u16 cs = (u16)pop32();
  real_jump(cs, eip, who);
  stack_add(extra);
  disarm_rsp();
}

}  // namespace

void JMP_Ap(qxInstruction_c *i) {
  start_far(i);
  u32 off = i->os32() ? i->imm_value : (u16)i->imm_value;
  jump_far(i, (u16)i->disp_or_imm2, off, "JMP_Ap");
}

// Indirect far JMP through a memory pointer whose offset has `width` bytes.
static void jump_far_indirect(qxInstruction_c *i, unsigned width, const char *name) {
  start_far(i);
  u16 cs;
  u64 off;
  read_far_pointer(i, width, &cs, &off);
  jump_far(i, cs, off, name);
}

void JMP16_Ep(qxInstruction_c *i) {
  jump_far_indirect(i, 2, "JMP16_Ep");
}

void JMP32_Ep(qxInstruction_c *i) {
  jump_far_indirect(i, 4, "JMP32_Ep");
}

void JMP64_Ep(qxInstruction_c *i) {
  start_far(i);
  u16 cs;
  u64 off;
  read_far_pointer(i, i->os64() ? 8 : 4, &cs, &off);
  qx_cpu.jump_protected(i, cs, off);
}

void CALL16_Ap(qxInstruction_c *i) {
  start_far(i);
  call_far16(i, (u16)i->disp_or_imm2, (u16)i->imm_value, "CALL16_Ap");
}

void CALL32_Ap(qxInstruction_c *i) {
  start_far(i);
  call_far32(i, (u16)i->disp_or_imm2, i->imm_value, "CALL32_Ap");
}

void CALL16_Ep(qxInstruction_c *i) {
  start_far(i);
  u16 cs;
  u64 off;
  read_far_pointer(i, 2, &cs, &off);
  call_far16(i, cs, (u16)off, "CALL16_Ep");
}

void CALL32_Ep(qxInstruction_c *i) {
  start_far(i);
  u16 cs;
  u64 off;
  read_far_pointer(i, 4, &cs, &off);
  call_far32(i, cs, (u32)off, "CALL32_Ep");
}

void CALL64_Ep(qxInstruction_c *i) {
  start_far(i);
  u16 cs;
  u64 off;
  read_far_pointer(i, i->os64() ? 8 : 4, &cs, &off);
  qx_cpu.call_protected(i, cs, off);
}

void RETfar16(qxInstruction_c *i) {
  start_far(i);
  ret_far16(i, 0, "RETfar16");
}

void RETfar16_Iw(qxInstruction_c *i) {
  start_far(i);
  ret_far16(i, i->iw(), "RETfar16_Iw");
}

void RETfar32(qxInstruction_c *i) {
  start_far(i);
  ret_far32(i, 0, "RETfar32");
}

void RETfar32_Iw(qxInstruction_c *i) {
  start_far(i);
  ret_far32(i, i->iw(), "RETfar32_Iw");
}

void RETfar64_Iw(qxInstruction_c *i) {
  start_far(i);
  qx_cpu.return_protected(i, i->iw());
}

void RETfar64(qxInstruction_c *i) {
  start_far(i);
  qx_cpu.return_protected(i, 0);
}

// IRET ends the NMI block. An NMI (or SMI, INIT) that arrived while it was blocked is taken at
// the next instruction boundary, so the loop must look at the events again.
static void unblock_nmi() {
  qx_cpu.disable_NMI = 0;
  if (qx_cpu.pending_NMI || qx_cpu.pending_SMI || qx_cpu.pending_INIT) qx_cpu.async_event |= 1;
}

// The start both IRET widths share: the NMI block ends, then a return from virtual-8086 mode
// (through the handler of the operand size) or in protected mode. False in real mode, whose
// frame the caller pops.
static bool iret_outside_real_mode(qxInstruction_c *i,
                                   void (qx_cpu_c::*from_v86)(qxInstruction_c *)) {
  start_far(i);
  unblock_nmi();
  if (qx_cpu.v8086_mode()) {
    arm_rsp();
    (qx_cpu.*from_v86)(i);
    disarm_rsp();
    return true;
  }
  if (qx_cpu.real_mode()) return false;
  qx_cpu.iret_protected(i);
  return true;
}

void IRET16(qxInstruction_c *i) {
  if (iret_outside_real_mode(i, &qx_cpu_c::iret16_stack_return_from_v86)) return;
  arm_rsp();
  u16 ip = pop16();
  u16 cs = pop16();
  u16 flags = pop16();
  real_jump(cs, ip, "IRET16");
  qx_cpu.write_flags(flags, true, true);
  disarm_rsp();
}

void IRET32(qxInstruction_c *i) {
  if (iret_outside_real_mode(i, &qx_cpu_c::iret32_stack_return_from_v86)) return;
  arm_rsp();
  u32 eip = pop32();
  u16 cs = (u16)pop32();
  u32 flags = pop32();
  real_jump(cs, eip, "IRET32");
  qx_cpu.writeEFlags(flags, 0x257fd5);
  disarm_rsp();
}

void IRET64(qxInstruction_c *i) {
  start_far(i);
  unblock_nmi();
  qx_cpu.long_iret(i);
}
