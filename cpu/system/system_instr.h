#pragma once
// Shared pieces of the system-instruction layer: the code-segment checks and far branches used by
// far jumps, calls, returns and IRET, the task-switch sources, the return into virtual-8086 mode,
// and small stack helpers that read and write the current stack by the width of SS.

#include "cpu/cpu.h"

// Task-switch sources.
#define QX_TASK_FROM_CALL 0
#define QX_TASK_FROM_IRET 1
#define QX_TASK_FROM_JUMP 2
#define QX_TASK_FROM_INT 3

// Code-segment checks of a far transfer; raises #GP(sel) or #NP(sel).
void qx_check_cs(qx_descriptor_t *descriptor, u16 cs_raw, u8 check_rpl, u8 check_cpl);
// The code segment a far RET or IRET returns to: not null, RPL not below CPL, a code segment
// that qx_check_cs accepts at level RPL. Logs "<who>: <null_what> selector null" and
// "<who>: <rpl_what> < CPL" before the #GP.
void qx_load_return_cs(u16 cs_raw, const char *who, const char *null_what, const char *rpl_what,
                       qx_selector_t *cs_sel, qx_descriptor_t *cs_desc);
// Limit check, then CS load and EIP.
void qx_branch_far32(qx_selector_t *selector, qx_descriptor_t *descriptor, u32 eip, u8 cpl);
// Switch through a task gate.
void qx_task_gate(qxInstruction_c *i, qx_selector_t *gate_selector, qx_descriptor_t *gate,
                  unsigned source);
// Completes a 32-bit IRET at CPL 0 whose popped EFLAGS has VM set.
void qx_stack_return_to_v86(u32 eip, u16 cs, u32 eflags);
// INT n in virtual-8086 mode: true when delivered through the real-mode vector table.
bool qx_v86_redirect_interrupt(u8 vector);

namespace qxsys {

inline bool ss32() {
  return qx_cpu.sregs[QX_SEG_REG_SS].cache.u.segment.d_b;
}

// Offset of the stack slot `off` bytes above the current stack pointer, outside 64-bit mode.
inline u32 stack_off(u32 off) {
  u32 sp = (u32)qx_cpu.RSP() + off;
  return ss32() ? sp : (u16)sp;
}

// Frame reads at RSP/ESP/SP + off through SS.
inline u16 frame_word(u32 off) {
  if (qx_cpu.long64_mode()) return qx_cpu.read_virtual_word_64(QX_SEG_REG_SS, qx_cpu.RSP() + off);
  return qx_cpu.read_virtual_word_32(QX_SEG_REG_SS, stack_off(off));
}
inline u32 frame_dword(u32 off) {
  if (qx_cpu.long64_mode()) return qx_cpu.read_virtual_dword_64(QX_SEG_REG_SS, qx_cpu.RSP() + off);
  return qx_cpu.read_virtual_dword_32(QX_SEG_REG_SS, stack_off(off));
}
inline u64 frame_qword(u32 off) {
  return qx_cpu.read_virtual_qword_64(QX_SEG_REG_SS, qx_cpu.RSP() + off);
}
// Reads an item of 2, 4 or 8 bytes.
inline u64 frame_item(unsigned size, u32 off) {
  if (size == 8) return frame_qword(off);
  if (size == 4) return frame_dword(off);
  return frame_word(off);
}

// Adds to the stack pointer by the width of SS (only SP for a 16-bit stack).
inline void stack_add(u32 n) {
  if (qx_cpu.long64_mode()) {
    qx_cpu.RSP() += n;
  } else if (ss32()) {
    qx_cpu.RSP() = (u32)(qx_cpu.RSP() + n);
  } else {
    qx_cpu.set_reg16(4, (u16)(qx_cpu.RSP() + n));
  }
}

// Pushes on the current stack outside 64-bit mode: write first, then move the stack pointer.
inline void push16(u16 v) {
  u32 off = stack_off((u32)-2);
  qx_cpu.write_virtual_word_32(QX_SEG_REG_SS, off, v);
  stack_add((u32)-2);
}
inline void push32(u32 v) {
  u32 off = stack_off((u32)-4);
  qx_cpu.write_virtual_dword_32(QX_SEG_REG_SS, off, v);
  stack_add((u32)-4);
}
inline u16 pop16() {
  u16 v = qx_cpu.read_virtual_word_32(QX_SEG_REG_SS, stack_off(0));
  stack_add(2);
  return v;
}
inline u32 pop32() {
  u32 v = qx_cpu.read_virtual_dword_32(QX_SEG_REG_SS, stack_off(0));
  stack_add(4);
  return v;
}

inline void arm_rsp() {
  qx_cpu.rsp_at_start = qx_cpu.RSP();
  qx_cpu.rsp_restore_armed = 1;
}
inline void disarm_rsp() {
  qx_cpu.rsp_restore_armed = 0;
}

inline bool canonical(u64 a) {
  return (u64)(((s64)a >> 47) + 1) <= 1;
}

// A writable data segment descriptor.
inline bool writable_data(const qx_descriptor_t &d) {
  return d.valid && d.segment && !IS_CODE_SEGMENT(d.type) && IS_DATA_SEGMENT_WRITEABLE(d.type);
}

}  // namespace qxsys
