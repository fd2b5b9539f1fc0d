#pragma once
// Shared helpers of the integer instruction handlers: register views by width, the lazy-flags
// recording convention, flag reads for condition tests, accessor selection by processor mode and
// the stack primitives. Everything here is inline so the handlers stay single loads and stores.

#include <type_traits>

#include "cpu/cpu.h"
#include "cpu/instr.h"
#include "platform/pc_system.h"

// String and port-string element handlers: one element per call, reached through the repeat
// wrappers (REP_MOVSB_XbYb and kin) and the repeat drivers.
#define QX_STRING_ELEMENTS(X)                                                                      \
  X(MOVSB16_XbYb)                                                                                  \
  X(MOVSB32_XbYb)                                                                                  \
  X(MOVSB64_XbYb)                                                                                  \
  X(MOVSW16_XwYw) X(MOVSW32_XwYw) X(MOVSW64_XwYw) X(MOVSD16_XdYd) X(MOVSD32_XdYd) X(MOVSD64_XdYd)  \
      X(MOVSQ32_XqYq) X(MOVSQ64_XqYq) X(CMPSB16_XbYb) X(CMPSB32_XbYb) X(CMPSB64_XbYb)              \
          X(CMPSW16_XwYw) X(CMPSW32_XwYw) X(CMPSW64_XwYw) X(CMPSD16_XdYd) X(CMPSD32_XdYd)          \
              X(CMPSD64_XdYd) X(CMPSQ32_XqYq) X(CMPSQ64_XqYq) X(SCASB16_ALXb) X(SCASB32_ALXb)      \
                  X(SCASB64_ALXb) X(SCASW16_AXXw) X(SCASW32_AXXw) X(SCASW64_AXXw) X(SCASD16_EAXXd) \
                      X(SCASD32_EAXXd) X(SCASD64_EAXXd) X(SCASQ32_RAXXq) X(SCASQ64_RAXXq)          \
                          X(STOSB16_YbAL) X(STOSB32_YbAL) X(STOSB64_YbAL) X(STOSW16_YwAX)          \
                              X(STOSW32_YwAX) X(STOSW64_YwAX) X(STOSD16_YdEAX) X(STOSD32_YdEAX) X( \
                                  STOSD64_YdEAX) X(STOSQ32_YqRAX) X(STOSQ64_YqRAX) X(LODSB16_ALXb) \
                                  X(LODSB32_ALXb) X(LODSB64_ALXb) X(LODSW16_AXXw) X(LODSW32_AXXw)  \
                                      X(LODSW64_AXXw) X(LODSD16_EAXXd) X(LODSD32_EAXXd)            \
                                          X(LODSD64_EAXXd) X(LODSQ32_RAXXq) X(LODSQ64_RAXXq)       \
                                              X(INSB16_YbDX) X(INSB32_YbDX) X(INSB64_YbDX)         \
                                                  X(INSW16_YwDX) X(INSW32_YwDX) X(INSW64_YwDX)     \
                                                      X(INSD16_YdDX) X(INSD32_YdDX) X(INSD64_YdDX) \
                                                          X(OUTSB16_DXXb) X(OUTSB32_DXXb)          \
                                                              X(OUTSB64_DXXb) X(OUTSW16_DXXw)      \
                                                                  X(OUTSW32_DXXw) X(OUTSW64_DXXw)  \
                                                                      X(OUTSD16_DXXd)              \
                                                                          X(OUTSD32_DXXd)          \
                                                                              X(OUTSD64_DXXd)
#define QX_DECLARE_ELEMENT(name) void name(qxInstruction_c *i);
QX_STRING_ELEMENTS(QX_DECLARE_ELEMENT)
#undef QX_DECLARE_ELEMENT

// 128-bit helper arithmetic of the 64-bit multiply and divide (low word first).
struct Bit128u {
  u64 lo, hi;
};
struct Bit128s {
  u64 lo;
  s64 hi;
};
void long_mul(Bit128u *product, u64 a, u64 b);
void long_neg(Bit128s *n);
void long_imul(Bit128s *product, s64 a, s64 b);
void long_shl(Bit128u *a);
void long_shr(Bit128u *a);
unsigned long_sub(Bit128u *a, const Bit128u *b);
bool long_le(const Bit128u *a, const Bit128u *b);
void long_div(Bit128u *quotient, u64 *remainder, const Bit128u *dividend, u64 divisor);
void long_idiv(Bit128s *quotient, s64 *remainder, Bit128s *dividend, s64 divisor);

namespace qxint {

// Arithmetic flag bits, identical in EFLAGS and lazy_mask.
constexpr u32 kCF = 0x001, kPF = 0x004, kAF = 0x010, kZF = 0x040, kSF = 0x080, kOF = 0x800;
constexpr u32 kDF = 0x400, kIF = 0x200, kTF = 0x100;
constexpr u32 kAllArith = 0x8d5;

// Lazy kinds, indexed by width (0 = 8 bits .. 3 = 64 bits).
constexpr u32 kKindAdd = 1, kKindAdc = 2, kKindSub = 9, kKindSbb = 10, kKindInc = 17, kKindDec = 21,
              kKindNeg = 25, kKindLogic = 29;

constexpr u32 kStopTrace = QX_STOP_TRACE;

template <class T>
constexpr unsigned width_index() {
  return sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
}
template <class T>
constexpr unsigned bits() {
  return sizeof(T) * 8;
}
template <class T>
constexpr u64 sext(T v) {
  return (u64)(s64)(std::make_signed_t<T>)v;
}
// Kinds with a two-step numbering (ADD 1,3,5,7) and a one-step numbering (INC 17..20).
template <class T>
constexpr u32 kind2(u32 base) {
  return base + 2 * width_index<T>();
}
template <class T>
constexpr u32 kind1(u32 base) {
  return base + width_index<T>();
}

inline u64 *regs() {
  return qx_cpu.reg_file;
}

// 8-bit register numbers 4..7 name AH..BH unless a REX prefix was decoded.
inline bool is_high_byte(const qxInstruction_c *i, unsigned r) {
  return (r & 4) && r < 8 && !(i->mode_bits & 0x20);
}
inline u8 get8(const qxInstruction_c *i, unsigned r) {
  if (is_high_byte(i, r)) return (u8)(qx_cpu.reg_file[r - 4] >> 8);
  return (u8)qx_cpu.reg_file[r];
}
inline void set8(const qxInstruction_c *i, unsigned r, u8 v) {
  if (is_high_byte(i, r)) {
    u64 &s = qx_cpu.reg_file[r - 4];
    s = (s & ~0xff00ull) | ((u64)v << 8);
    return;
  }
  u64 &s = qx_cpu.reg_file[r];
  s = (s & ~0xffull) | v;
}
inline u16 get16(unsigned r) {
  return (u16)qx_cpu.reg_file[r];
}
inline void set16(unsigned r, u16 v) {
  u64 &s = qx_cpu.reg_file[r];
  s = (s & ~0xffffull) | v;
}
inline u32 get32(unsigned r) {
  return (u32)qx_cpu.reg_file[r];
}
inline void set32(unsigned r, u32 v) {
  qx_cpu.reg_file[r] = v;
}
inline u64 get64(unsigned r) {
  return qx_cpu.reg_file[r];
}
inline void set64(unsigned r, u64 v) {
  qx_cpu.reg_file[r] = v;
}

template <class T>
inline T getr(const qxInstruction_c *i, unsigned r) {
  if constexpr (sizeof(T) == 1)
    return get8(i, r);
  else if constexpr (sizeof(T) == 2)
    return get16(r);
  else if constexpr (sizeof(T) == 4)
    return get32(r);
  else
    return get64(r);
}
template <class T>
inline void setr(const qxInstruction_c *i, unsigned r, T v) {
  if constexpr (sizeof(T) == 1)
    set8(i, r, v);
  else if constexpr (sizeof(T) == 2)
    set16(r, v);
  else if constexpr (sizeof(T) == 4)
    set32(r, v);
  else
    set64(r, v);
}

// ---- lazy flags ----

template <class T>
inline void lazy_arith(T op1, T op2, T res, u32 kind) {
  qx_cpu.lazy_op1 = sext(op1);
  qx_cpu.lazy_op2 = sext(op2);
  qx_cpu.lazy_result = sext(res);
  qx_cpu.lazy_kind = kind;
  qx_cpu.lazy_mask = kAllArith;
}
template <class T>
inline void lazy_logic(T res) {
  qx_cpu.lazy_result = sext(res);
  qx_cpu.lazy_kind = kind1<T>(kKindLogic);
  qx_cpu.lazy_mask = kAllArith;
}

inline bool get_CF() {
  if (qx_cpu.lazy_mask & kCF) return qx_cpu.get_CFLazy() != 0;
  return qx_cpu.EFLAGS & kCF;
}
inline bool get_AF() {
  if (qx_cpu.lazy_mask & kAF) return qx_cpu.get_AFLazy() != 0;
  return qx_cpu.EFLAGS & kAF;
}
inline bool get_OF() {
  if (qx_cpu.lazy_mask & kOF) return qx_cpu.get_OFLazy() != 0;
  return qx_cpu.EFLAGS & kOF;
}
inline bool get_ZF() {
  if (qx_cpu.lazy_mask & kZF) return qx_cpu.lazy_result == 0;
  return qx_cpu.EFLAGS & kZF;
}
inline bool get_SF() {
  if (qx_cpu.lazy_mask & kSF) return (s64)qx_cpu.lazy_result < 0;
  return qx_cpu.EFLAGS & kSF;
}
inline bool get_PF() {
  if (qx_cpu.lazy_mask & kPF) return qx_parity_lookup[qx_cpu.lazy_result & 0xff] != 0;
  return qx_cpu.EFLAGS & kPF;
}
// Writes exact flag values into EFLAGS and removes them from the lazy set.
inline void set_exact(u32 which, u32 values) {
  qx_cpu.EFLAGS = (qx_cpu.EFLAGS & ~which) | (values & which);
  qx_cpu.lazy_mask &= ~which;
}

// The sixteen conditions by the low nibble of the opcode.
inline bool condition(unsigned cc) {
  bool r;
  switch (cc >> 1) {
    case 0: r = get_OF(); break;
    case 1: r = get_CF(); break;
    case 2: r = get_ZF(); break;
    case 3: r = get_CF() || get_ZF(); break;
    case 4: r = get_SF(); break;
    case 5: r = get_PF(); break;
    case 6: r = get_SF() != get_OF(); break;
    default: r = get_ZF() || (get_SF() != get_OF()); break;
  }
  return (cc & 1) ? !r : r;
}

// ---- memory accessors chosen by processor mode ----

inline bool long64() {
  return qx_cpu.cpu_mode == QX_MODE_LONG_64;
}

template <class T>
inline T read_mem(unsigned s, u64 off) {
  if constexpr (sizeof(T) == 8)
    return qx_cpu.read_virtual_qword_64(s, off);
  else if (long64()) {
    if constexpr (sizeof(T) == 1)
      return qx_cpu.read_virtual_byte_64(s, off);
    else if constexpr (sizeof(T) == 2)
      return qx_cpu.read_virtual_word_64(s, off);
    else
      return qx_cpu.read_virtual_dword_64(s, off);
  } else {
    if constexpr (sizeof(T) == 1)
      return qx_cpu.read_virtual_byte_32(s, (u32)off);
    else if constexpr (sizeof(T) == 2)
      return qx_cpu.read_virtual_word_32(s, (u32)off);
    else
      return qx_cpu.read_virtual_dword_32(s, (u32)off);
  }
}
template <class T>
inline void write_mem(unsigned s, u64 off, T v) {
  if constexpr (sizeof(T) == 8)
    qx_cpu.write_virtual_qword_64(s, off, v);
  else if (long64()) {
    if constexpr (sizeof(T) == 1)
      qx_cpu.write_virtual_byte_64(s, off, v);
    else if constexpr (sizeof(T) == 2)
      qx_cpu.write_virtual_word_64(s, off, v);
    else
      qx_cpu.write_virtual_dword_64(s, off, v);
  } else {
    if constexpr (sizeof(T) == 1)
      qx_cpu.write_virtual_byte_32(s, (u32)off, v);
    else if constexpr (sizeof(T) == 2)
      qx_cpu.write_virtual_word_32(s, (u32)off, v);
    else
      qx_cpu.write_virtual_dword_32(s, (u32)off, v);
  }
}
// 32-bit accessor family regardless of mode (16-bit string forms, LES/LDS, MOV32_).
template <class T>
inline T read_mem32(unsigned s, u32 off) {
  if constexpr (sizeof(T) == 1)
    return qx_cpu.read_virtual_byte_32(s, off);
  else if constexpr (sizeof(T) == 2)
    return qx_cpu.read_virtual_word_32(s, off);
  else if constexpr (sizeof(T) == 4)
    return qx_cpu.read_virtual_dword_32(s, off);
  else
    return qx_cpu.read_virtual_qword_32(s, off);
}
template <class T>
inline void write_mem32(unsigned s, u32 off, T v) {
  if constexpr (sizeof(T) == 1)
    qx_cpu.write_virtual_byte_32(s, off, v);
  else if constexpr (sizeof(T) == 2)
    qx_cpu.write_virtual_word_32(s, off, v);
  else if constexpr (sizeof(T) == 4)
    qx_cpu.write_virtual_dword_32(s, off, v);
  else
    qx_cpu.write_virtual_qword_32(s, off, v);
}
template <class T>
inline T read_mem64(unsigned s, u64 off) {
  if constexpr (sizeof(T) == 1)
    return qx_cpu.read_virtual_byte_64(s, off);
  else if constexpr (sizeof(T) == 2)
    return qx_cpu.read_virtual_word_64(s, off);
  else if constexpr (sizeof(T) == 4)
    return qx_cpu.read_virtual_dword_64(s, off);
  else
    return qx_cpu.read_virtual_qword_64(s, off);
}
template <class T>
inline void write_mem64(unsigned s, u64 off, T v) {
  if constexpr (sizeof(T) == 1)
    qx_cpu.write_virtual_byte_64(s, off, v);
  else if constexpr (sizeof(T) == 2)
    qx_cpu.write_virtual_word_64(s, off, v);
  else if constexpr (sizeof(T) == 4)
    qx_cpu.write_virtual_dword_64(s, off, v);
  else
    qx_cpu.write_virtual_qword_64(s, off, v);
}
template <class T>
inline T read_rmw32(unsigned s, u32 off) {
  if constexpr (sizeof(T) == 1)
    return qx_cpu.read_RMW_virtual_byte_32(s, off);
  else if constexpr (sizeof(T) == 2)
    return qx_cpu.read_RMW_virtual_word_32(s, off);
  else if constexpr (sizeof(T) == 4)
    return qx_cpu.read_RMW_virtual_dword_32(s, off);
  else
    return qx_cpu.read_RMW_virtual_qword_32(s, off);
}
template <class T>
inline T read_rmw64(unsigned s, u64 off) {
  if constexpr (sizeof(T) == 1)
    return qx_cpu.read_RMW_virtual_byte_64(s, off);
  else if constexpr (sizeof(T) == 2)
    return qx_cpu.read_RMW_virtual_word_64(s, off);
  else if constexpr (sizeof(T) == 4)
    return qx_cpu.read_RMW_virtual_dword_64(s, off);
  else
    return qx_cpu.read_RMW_virtual_qword_64(s, off);
}
template <class T>
inline T read_rmw(unsigned s, u64 off) {
  if constexpr (sizeof(T) == 8)
    return qx_cpu.read_RMW_virtual_qword_64(s, off);
  else if (long64())
    return read_rmw64<T>(s, off);
  else
    return read_rmw32<T>(s, (u32)off);
}
template <class T>
inline void write_rmw(T v) {
  if constexpr (sizeof(T) == 1)
    qx_cpu.write_RMW_virtual_byte(v);
  else if constexpr (sizeof(T) == 2)
    qx_cpu.write_RMW_virtual_word(v);
  else if constexpr (sizeof(T) == 4)
    qx_cpu.write_RMW_virtual_dword(v);
  else
    qx_cpu.write_RMW_virtual_qword(v);
}

inline u64 ea(qxInstruction_c *i) {
  return i->ea_fn(i);
}

inline u64 asize_mask(const qxInstruction_c *i) {
  return qx_asize_mask[i->mode_bits & 3];
}

// ---- stack ----
// Stack width: 64-bit RSP in 64-bit mode, else ESP when SS is a 32-bit segment, else SP. A 32- or
// 16-bit step changes only the low bits of RSP. Every push writes before it moves the pointer.

inline bool ss32() {
  return qx_cpu.sregs[QX_SEG_REG_SS].cache.u.segment.d_b;
}
inline void set_low32(unsigned r, u32 v) {
  u64 &s = qx_cpu.reg_file[r];
  s = (s & ~0xffffffffull) | v;
}
// Current stack offset at the stack width, and the offset `delta` bytes away (wrapped).
inline u64 sp_offset(s64 delta) {
  u64 rsp = qx_cpu.reg_file[4];
  if (long64()) return rsp + (u64)delta;
  if (ss32()) return (u32)(rsp + (u64)delta);
  return (u16)(rsp + (u64)delta);
}
// Moves the stack pointer by `delta` at the stack width.
inline void sp_move(s64 delta) {
  u64 rsp = qx_cpu.reg_file[4];
  if (long64())
    qx_cpu.reg_file[4] = rsp + (u64)delta;
  else if (ss32())
    set_low32(4, (u32)(rsp + (u64)delta));
  else
    set16(4, (u16)(rsp + (u64)delta));
}
template <class T>
inline void stack_write(u64 off, T v) {
  if (long64())
    write_mem64<T>(QX_SEG_REG_SS, off, v);
  else
    write_mem32<T>(QX_SEG_REG_SS, (u32)off, v);
}
template <class T>
inline T stack_read(u64 off) {
  if (long64()) return read_mem64<T>(QX_SEG_REG_SS, off);
  return read_mem32<T>(QX_SEG_REG_SS, (u32)off);
}
template <class T>
inline void push(T v) {
  u64 off = sp_offset(-(s64)sizeof(T));
  stack_write<T>(off, v);
  sp_move(-(s64)sizeof(T));
}
template <class T>
inline T pop() {
  T v = stack_read<T>(sp_offset(0));
  sp_move(sizeof(T));
  return v;
}
inline void push_16(u16 v) {
  push<u16>(v);
}
inline void push_32(u32 v) {
  push<u32>(v);
}
inline void push_64(u64 v) {
  u64 rsp = qx_cpu.reg_file[4] - 8;
  qx_cpu.write_virtual_qword_64(QX_SEG_REG_SS, rsp, v);
  qx_cpu.reg_file[4] = rsp;
}
inline u16 pop_16() {
  return pop<u16>();
}
inline u32 pop_32() {
  return pop<u32>();
}
inline u64 pop_64() {
  u64 v = qx_cpu.read_virtual_qword_64(QX_SEG_REG_SS, qx_cpu.reg_file[4]);
  qx_cpu.reg_file[4] += 8;
  return v;
}
// Speculative stack-pointer record: a fault while armed puts RSP back.
inline void arm_rsp() {
  qx_cpu.rsp_at_start = qx_cpu.reg_file[4];
  qx_cpu.rsp_restore_armed = 1;
}
inline void disarm_rsp() {
  qx_cpu.rsp_restore_armed = 0;
}

// ---- repeat driver of the string and port-string instructions ----
// Without a prefix the element runs once. With one, it runs while the count register of the
// address size is non-zero; the count is re-read after each call, because the bulk paths move
// many elements per call and leave the count one above the remainder. One tick passes between
// elements (the loop counts the last); a pending event makes the instruction yield and restart.
// Zf: 0 no ZF condition, else stop when ZF disagrees with the prefix (F3 on ZF clear, F2 on set).
template <bool Zf>
inline void repeat_elements(qxInstruction_c *i, QxExecutePtr_t element) {
  unsigned rep = i->rep_prefix();
  if (!rep) {
    element(i);
    return;
  }
  u64 &rcx = qx_cpu.reg_file[1];
  u64 mask = (i->mode_bits & QX_MB_AS64)   ? ~0ull
             : (i->mode_bits & QX_MB_AS32) ? 0xffffffffull
                                           : 0xffff;
  for (;;) {
    if ((rcx & mask) == 0) return;
    element(i);
    u64 count = ((rcx & mask) - 1) & mask;
    rcx = mask == 0xffff ? ((rcx & ~0xffffull) | count) : count;
    if constexpr (Zf) {
      bool zf = get_ZF();
      if (rep == 3 && !zf) return;
      if (rep == 2 && zf) return;
    }
    if (count == 0) return;
    if (qx_cpu.async_event) {
      qx_cpu.RIP() = qx_cpu.insn_start_rip;
      qx_cpu.async_event = qx_cpu.async_event | kStopTrace;
      return;
    }
    if (--qx_pc_system.currCountdown == 0) {
      qx_pc_system.countdownEvent();
      if (qx_pc_system.quit_requested) qx_cpu.async_event = qx_cpu.async_event | 1;
    }
  }
}

}  // namespace qxint
