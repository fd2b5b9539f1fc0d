// PUSH and POP of registers, memory, immediates and segment registers; PUSHA/POPA; ENTER and
// LEAVE. Handlers that move the stack pointer before a later step that can fault arm the
// speculative stack-pointer record, so the fault path puts RSP back.

#include "cpu/integer/integer.h"

using namespace qxint;

namespace {

inline u16 selector(unsigned seg) {
  return qx_cpu.sregs[seg].selector.value;
}

// The inhibit bits are set only after the descriptor load has returned, and only for SS, so that
// the instruction after a stack switch can set the stack pointer before an interrupt or debug trap
// is taken. Raising async_event makes the execution loop look at the mask.
inline void load_seg(unsigned seg, u16 sel) {
  qx_cpu.load_seg_reg(&qx_cpu.sregs[seg], sel);
  if (seg == QX_SEG_REG_SS) {
    qx_cpu.inhibit_mask |= QX_INHIBIT_INTERRUPTS | QX_INHIBIT_DEBUG;
    qx_cpu.async_event = 1;
  }
}

// 16-bit pop of a segment register: the pointer moves before the load, so arm the record.
inline void pop16_seg(unsigned seg) {
  arm_rsp();
  u16 sel = pop_16();
  load_seg(seg, sel);
  disarm_rsp();
}
// 32-bit pop: read one word and step the pointer by 4 at the width of the stack it was read from,
// before a new SS changes that width; the record puts the pointer back when the load faults.
inline void pop32_seg(unsigned seg) {
  // This read comes before the record is armed because nothing has moved yet: a fault here leaves
  // the stack pointer as it was.
  u16 sel = qx_cpu.read_virtual_word_32(QX_SEG_REG_SS, (u32)sp_offset(0));
  arm_rsp();
  sp_move(4);
  load_seg(seg, sel);
  disarm_rsp();
}
// No record is armed here: RSP moves last, after both the stack read and the segment load, so a
// fault in either leaves it unchanged.
inline void pop64_seg(unsigned seg) {
  u16 sel = qx_cpu.read_virtual_word_64(QX_SEG_REG_SS, get64(4));
  load_seg(seg, sel);
  regs()[4] += 8;
}
// 32-bit push of a selector writes only the low word of the slot.
inline void push32_seg(unsigned seg) {
  // The store goes below the current top and the pointer follows only when it succeeded. The slot
  // is still 4 bytes wide, so its upper two bytes keep their old contents.
  qx_cpu.write_virtual_word_32(QX_SEG_REG_SS, (u32)sp_offset(-4), selector(seg));
  sp_move(-4);
}

// Stores all eight registers relative to the unmoved pointer and moves it once at the end, so a
// fault in the middle leaves SP intact, though earlier slots may already be written. Register r
// lands at -n * (r + 1): with 4-byte slots EAX goes to -4, ESP to -20 and EDI to -32. The SP slot
// holds the value from before the instruction.
template <class T>
inline void pushad() {
  constexpr s64 n = sizeof(T);
  T p = (T)get64(4);
  for (unsigned r = 0; r < 8; r++) {
    T v = r == 4 ? p : (T)regs()[r];
    write_mem32<T>(QX_SEG_REG_SS, (u32)sp_offset(-n * (s64)(r + 1)), v);
  }
  sp_move(-8 * n);
}

template <class T>
inline void popad() {
  constexpr s64 n = sizeof(T);
  T v[8];
  // All eight slots are read before any register is written, so a fault leaves the registers
  // unchanged. The SP slot is read too, although its value is dropped below.
  for (unsigned k = 0; k < 8; k++) v[k] = read_mem32<T>(QX_SEG_REG_SS, (u32)sp_offset(n * k));
  sp_move(8 * n);
  // Slots from the lowest address: DI, SI, BP, (SP), BX, DX, CX, AX.
  for (unsigned k = 0; k < 8; k++) {
    unsigned r = 7 - k;
    if (r == 4) continue;
    if constexpr (sizeof(T) == 2)
      set16(r, v[k]);
    else
      set_low32(r, v[k]);
  }
}

// Builds a frame in the operand size T, while ss32() separately selects the width of the stack
// addresses. Example with 32-bit operands and stack, EBP 1000h, ESP 2000h, level 3, size 10h: EBP
// goes to 1FFCh, which becomes the frame; the dwords at FFCh and FF8h are copied to 1FF8h and
// 1FF4h; the frame goes to 1FF0h; ESP ends at 1FE0h.
template <class T>
inline void enter(qxInstruction_c *i) {
  constexpr s64 n = sizeof(T);
  unsigned level = i->disp_or_imm2 & 0x1f;
  u16 size = (u16)i->imm_value;
  arm_rsp();
  push<T>((T)regs()[5]);
  // Taken after the push, so the frame value points at the saved BP.
  u32 frame = sizeof(T) == 2 ? get16(4) : get32(4);
  if (level > 0) {
    u32 temp = ss32() ? get32(5) : get16(5);
    for (unsigned k = 1; k < level; k++) {
      // On a 16-bit stack the walk through the old frame wraps inside 64K: BP 2 less 4 gives
      // FFFEh.
      temp = ss32() ? temp - (u32)n : (u16)(temp - (u32)n);
      T v = read_mem32<T>(QX_SEG_REG_SS, temp);
      push<T>(v);
    }
    push<T>((T)frame);
  }
  if (ss32())
    set_low32(4, get32(4) - size);
  else
    set16(4, (u16)(get16(4) - size));
  // The value is discarded; the access only makes an unwritable new stack top fault here, while
  // the record is still armed and BP still holds the old frame.
  read_rmw32<T>(QX_SEG_REG_SS, (u32)sp_offset(0));
  if constexpr (sizeof(T) == 2)
    set16(5, (u16)frame);
  else
    set_low32(5, frame);
  disarm_rsp();
}

// Reads the saved BP through the current one before changing anything, so a fault leaves both
// registers alone. SP must be derived before BP is overwritten: EBP 1000h with 4-byte operands
// gives ESP 1004h.
template <class T>
inline void leave() {
  constexpr u32 n = sizeof(T);
  T v;
  if (ss32()) {
    v = read_mem32<T>(QX_SEG_REG_SS, get32(5));
    set_low32(4, get32(5) + n);
  } else {
    v = read_mem32<T>(QX_SEG_REG_SS, get16(5));
    set16(4, (u16)(get16(5) + n));
  }
  if constexpr (sizeof(T) == 2)
    set16(5, v);
  else
    set_low32(5, v);
}

}  // namespace

// The register pushes and pops try the inline path first and keep no frame; the slow forms are
// the whole instruction again.
namespace {
template <class T>
__attribute__((noinline)) void push_slow(T v) {
  push<T>(v);
}
template <class T>
__attribute__((noinline)) void pop_slow(qxInstruction_c *i) {
  // The pop has moved the stack pointer before setr runs, so popping into the stack pointer itself
  // leaves the popped value there.
  setr<T>(i, i->rm_field, pop<T>());
}
__attribute__((noinline)) void push64_slow(u64 v) {
  push_64(v);
}
__attribute__((noinline)) void pop64_slow(qxInstruction_c *i) {
  set64(i->rm_field, pop_64());
}
}  // namespace

template <class T, bool Legacy>
void push_r(qxInstruction_c *i) {
  // Captured before the pointer moves, so pushing SP or ESP stores its old value.
  T v = (T)get64(i->rm_field);
  if (!try_push<T, Legacy>(v)) push_slow<T>(v);
}
template <class T, bool Legacy>
void pop_r(qxInstruction_c *i) {
  T v;
  if (!try_pop<T, Legacy>(&v))
    pop_slow<T>(i);
  else if constexpr (sizeof(T) == 2)
    set16(i->rm_field, v);
  else
    set32(i->rm_field, v);
}
void PUSH_RX(qxInstruction_c *i) {
  push_r<u16, false>(i);
}
void PUSH_ERX(qxInstruction_c *i) {
  push_r<u32, false>(i);
}
// RSP is committed only after the inline write succeeds; on failure it is still the old value,
// which push64_slow needs to start over.
void PUSH_RRX(qxInstruction_c *i) {
  u64 v = get64(i->rm_field);
  u64 rsp = get64(4) - 8;
  if (qxfast::write64<u64>(QX_SEG_REG_SS, rsp, v))
    set64(4, rsp);
  else
    push64_slow(v);
}
void POP_RX(qxInstruction_c *i) {
  pop_r<u16, false>(i);
}
void POP_ERX(qxInstruction_c *i) {
  pop_r<u32, false>(i);
}

// Only selects a handler, without running it: the four register push and pop ids get their Legacy
// instantiation, and any other id is passed on to the branch selector.
QxExecutePtr_t qx_legacy_stack_handler(const qxInstruction_c *i) {
  switch (i->insn_id) {
    case QX_IA_PUSH_RX: return &push_r<u16, true>;
    case QX_IA_PUSH_ERX: return &push_r<u32, true>;
    case QX_IA_POP_RX: return &pop_r<u16, true>;
    case QX_IA_POP_ERX: return &pop_r<u32, true>;
    default: return qx_legacy_branch_handler(i);
  }
}
void POP_RRX(qxInstruction_c *i) {
  u64 v;
  if (qxfast::read64<u64>(QX_SEG_REG_SS, get64(4), &v)) {
    // The pointer steps before the destination is written. For POP RSP with RSP 1000h and 5000h on
    // the stack, RSP becomes 1008h and then 5000h; the reverse order would lose the popped value.
    set64(4, get64(4) + 8);
    set64(i->rm_field, v);
  } else {
    pop64_slow(i);
  }
}

// The operand is read before the push, so an address based on the stack pointer uses its old value
// and a faulting read leaves the stack untouched.
void PUSH_EwM(qxInstruction_c *i) {
  u64 a = ea(i);
  push_16(read_mem<u16>(i->seg_index, a));
}
void PUSH_EdM(qxInstruction_c *i) {
  u64 a = ea(i);
  push_32(qx_cpu.read_virtual_dword_32(i->seg_index, (u32)a));
}
void PUSH_EqM(qxInstruction_c *i) {
  u64 a = ea(i);
  push_64(qx_cpu.read_virtual_qword_64(i->seg_index, a));
}
// The address is computed after the pop, so one based on the stack pointer sees the stepped value:
// a 16-bit pop to [ESP] with ESP 1000h writes at 1002h. The store can still fault after that step,
// hence the record.
void POP_EwM(qxInstruction_c *i) {
  arm_rsp();
  u16 v = pop_16();
  u64 a = ea(i);
  write_mem<u16>(i->seg_index, a, v);
  disarm_rsp();
}
void POP_EdM(qxInstruction_c *i) {
  arm_rsp();
  u32 v = pop_32();
  u64 a = ea(i);
  qx_cpu.write_virtual_dword_32(i->seg_index, (u32)a, v);
  disarm_rsp();
}
void POP_EqM(qxInstruction_c *i) {
  arm_rsp();
  u64 v = pop_64();
  u64 a = ea(i);
  qx_cpu.write_virtual_qword_64(i->seg_index, a, v);
  disarm_rsp();
}

void PUSH_Iw(qxInstruction_c *i) {
  push_16((u16)i->imm_value);
}
void PUSH_Id(qxInstruction_c *i) {
  push_32(i->imm_value);
}
void PUSH64_Id(qxInstruction_c *i) {
  // The immediate is sign-extended from 32 bits: 80000000h is pushed as FFFFFFFF80000000h.
  push_64((u64)(s64)(s32)i->imm_value);
}

void PUSH16_CS(qxInstruction_c *) {
  push_16(selector(QX_SEG_REG_CS));
}
void PUSH16_DS(qxInstruction_c *) {
  push_16(selector(QX_SEG_REG_DS));
}
void PUSH16_ES(qxInstruction_c *) {
  push_16(selector(QX_SEG_REG_ES));
}
void PUSH16_FS(qxInstruction_c *) {
  push_16(selector(QX_SEG_REG_FS));
}
void PUSH16_GS(qxInstruction_c *) {
  push_16(selector(QX_SEG_REG_GS));
}
void PUSH16_SS(qxInstruction_c *) {
  push_16(selector(QX_SEG_REG_SS));
}
void PUSH32_CS(qxInstruction_c *) {
  push32_seg(QX_SEG_REG_CS);
}
void PUSH32_DS(qxInstruction_c *) {
  push32_seg(QX_SEG_REG_DS);
}
void PUSH32_ES(qxInstruction_c *) {
  push32_seg(QX_SEG_REG_ES);
}
void PUSH32_FS(qxInstruction_c *) {
  push32_seg(QX_SEG_REG_FS);
}
void PUSH32_GS(qxInstruction_c *) {
  push32_seg(QX_SEG_REG_GS);
}
void PUSH32_SS(qxInstruction_c *) {
  push32_seg(QX_SEG_REG_SS);
}
void PUSH64_FS(qxInstruction_c *) {
  // The selector is zero-extended and fills the whole 8-byte slot, unlike the 32-bit form.
  push_64(selector(QX_SEG_REG_FS));
}
void PUSH64_GS(qxInstruction_c *) {
  push_64(selector(QX_SEG_REG_GS));
}

void POP16_DS(qxInstruction_c *) {
  pop16_seg(QX_SEG_REG_DS);
}
void POP16_ES(qxInstruction_c *) {
  pop16_seg(QX_SEG_REG_ES);
}
void POP16_FS(qxInstruction_c *) {
  pop16_seg(QX_SEG_REG_FS);
}
void POP16_GS(qxInstruction_c *) {
  pop16_seg(QX_SEG_REG_GS);
}
void POP16_SS(qxInstruction_c *) {
  pop16_seg(QX_SEG_REG_SS);
}
void POP32_DS(qxInstruction_c *) {
  pop32_seg(QX_SEG_REG_DS);
}
void POP32_ES(qxInstruction_c *) {
  pop32_seg(QX_SEG_REG_ES);
}
void POP32_FS(qxInstruction_c *) {
  pop32_seg(QX_SEG_REG_FS);
}
void POP32_GS(qxInstruction_c *) {
  pop32_seg(QX_SEG_REG_GS);
}
void POP32_SS(qxInstruction_c *) {
  pop32_seg(QX_SEG_REG_SS);
}
void POP64_FS(qxInstruction_c *) {
  pop64_seg(QX_SEG_REG_FS);
}
void POP64_GS(qxInstruction_c *) {
  pop64_seg(QX_SEG_REG_GS);
}

void PUSHAD16(qxInstruction_c *) {
  pushad<u16>();
}
void PUSHAD32(qxInstruction_c *) {
  pushad<u32>();
}
void POPAD16(qxInstruction_c *) {
  popad<u16>();
}
void POPAD32(qxInstruction_c *) {
  popad<u32>();
}

void ENTER16_IwIb(qxInstruction_c *i) {
  enter<u16>(i);
}
void ENTER32_IwIb(qxInstruction_c *i) {
  enter<u32>(i);
}

// Works on a local pointer t and writes RBP and RSP only after the last access, so it needs no
// stack-pointer record. With RSP 2000h, RBP 1000h, level 2 and size 20h, RBP goes to 1FF8h (the
// frame), the qword at FF8h to 1FF0h, the frame to 1FE8h, and RSP ends at 1FC8h.
void ENTER64_IwIb(qxInstruction_c *i) {
  unsigned level = i->disp_or_imm2 & 0x1f;
  u16 size = (u16)i->imm_value;
  u64 t = get64(4) - 8;
  qx_cpu.write_virtual_qword_64(QX_SEG_REG_SS, t, get64(5));
  u64 frame = t;
  if (level > 0) {
    u64 temp = get64(5);
    for (unsigned k = 1; k < level; k++) {
      temp -= 8;
      t -= 8;
      qx_cpu.write_virtual_qword_64(QX_SEG_REG_SS, t,
                                    qx_cpu.read_virtual_qword_64(QX_SEG_REG_SS, temp));
    }
    t -= 8;
    qx_cpu.write_virtual_qword_64(QX_SEG_REG_SS, t, frame);
  }
  t -= size;
  // Probes the final stack top before either register changes.
  qx_cpu.read_RMW_virtual_qword_64(QX_SEG_REG_SS, t);
  set64(5, frame);
  set64(4, t);
}

void LEAVE16(qxInstruction_c *) {
  leave<u16>();
}
void LEAVE32(qxInstruction_c *) {
  leave<u32>();
}
void LEAVE64(qxInstruction_c *) {
  u64 v = qx_cpu.read_virtual_qword_64(QX_SEG_REG_SS, get64(5));
  // Uses the old RBP, so it must precede the write of the restored one.
  set64(4, get64(5) + 8);
  set64(5, v);
}
