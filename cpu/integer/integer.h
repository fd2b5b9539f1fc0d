#pragma once
// Shared helpers of the integer instruction handlers: register views by width, the lazy-flags
// recording convention, flag reads for condition tests, accessor selection by processor mode and
// the stack primitives. Everything here is inline so the handlers stay single loads and stores.

#include <type_traits>

#include "cpu/mmu/access_inline.h"
#include "cpu/cpu.h"
#include "cpu/instr.h"

// String and port-string element handlers: one element per call, reached through the repeat
// wrappers (REP_MOVSB_XbYb and kin) and the repeat drivers.
void MOVSB16_XbYb(qxInstruction_c *i);
void MOVSB32_XbYb(qxInstruction_c *i);
void MOVSB64_XbYb(qxInstruction_c *i);
void MOVSW16_XwYw(qxInstruction_c *i);
void MOVSW32_XwYw(qxInstruction_c *i);
void MOVSW64_XwYw(qxInstruction_c *i);
void MOVSD16_XdYd(qxInstruction_c *i);
void MOVSD32_XdYd(qxInstruction_c *i);
void MOVSD64_XdYd(qxInstruction_c *i);
void MOVSQ32_XqYq(qxInstruction_c *i);
void MOVSQ64_XqYq(qxInstruction_c *i);
void CMPSB16_XbYb(qxInstruction_c *i);
void CMPSB32_XbYb(qxInstruction_c *i);
void CMPSB64_XbYb(qxInstruction_c *i);
void CMPSW16_XwYw(qxInstruction_c *i);
void CMPSW32_XwYw(qxInstruction_c *i);
void CMPSW64_XwYw(qxInstruction_c *i);
void CMPSD16_XdYd(qxInstruction_c *i);
void CMPSD32_XdYd(qxInstruction_c *i);
void CMPSD64_XdYd(qxInstruction_c *i);
void CMPSQ64_XqYq(qxInstruction_c *i);
void SCASB16_ALXb(qxInstruction_c *i);
void SCASB32_ALXb(qxInstruction_c *i);
void SCASB64_ALXb(qxInstruction_c *i);
void SCASW16_AXXw(qxInstruction_c *i);
void SCASW32_AXXw(qxInstruction_c *i);
void SCASW64_AXXw(qxInstruction_c *i);
void SCASD16_EAXXd(qxInstruction_c *i);
void SCASD32_EAXXd(qxInstruction_c *i);
void SCASQ32_RAXXq(qxInstruction_c *i);
void SCASQ64_RAXXq(qxInstruction_c *i);
void STOSB16_YbAL(qxInstruction_c *i);
void STOSB32_YbAL(qxInstruction_c *i);
void STOSB64_YbAL(qxInstruction_c *i);
void STOSW16_YwAX(qxInstruction_c *i);
void STOSW32_YwAX(qxInstruction_c *i);
void STOSW64_YwAX(qxInstruction_c *i);
void STOSD16_YdEAX(qxInstruction_c *i);
void STOSD32_YdEAX(qxInstruction_c *i);
void STOSD64_YdEAX(qxInstruction_c *i);
void STOSQ32_YqRAX(qxInstruction_c *i);
void STOSQ64_YqRAX(qxInstruction_c *i);
void LODSB16_ALXb(qxInstruction_c *i);
void LODSB32_ALXb(qxInstruction_c *i);
void LODSB64_ALXb(qxInstruction_c *i);
void LODSW16_AXXw(qxInstruction_c *i);
void LODSW32_AXXw(qxInstruction_c *i);
void LODSW64_AXXw(qxInstruction_c *i);
void LODSD16_EAXXd(qxInstruction_c *i);
void LODSD32_EAXXd(qxInstruction_c *i);
void LODSD64_EAXXd(qxInstruction_c *i);
void LODSQ32_RAXXq(qxInstruction_c *i);
void LODSQ64_RAXXq(qxInstruction_c *i);
void INSB16_YbDX(qxInstruction_c *i);
void INSB32_YbDX(qxInstruction_c *i);
void INSB64_YbDX(qxInstruction_c *i);
void INSW16_YwDX(qxInstruction_c *i);
void INSW32_YwDX(qxInstruction_c *i);
void INSW64_YwDX(qxInstruction_c *i);
void INSD16_YdDX(qxInstruction_c *i);
void INSD32_YdDX(qxInstruction_c *i);
void INSD64_YdDX(qxInstruction_c *i);
void OUTSB16_DXXb(qxInstruction_c *i);
void OUTSB32_DXXb(qxInstruction_c *i);
void OUTSB64_DXXb(qxInstruction_c *i);
void OUTSW16_DXXw(qxInstruction_c *i);
void OUTSW32_DXXw(qxInstruction_c *i);
void OUTSW64_DXXw(qxInstruction_c *i);
void OUTSD16_DXXd(qxInstruction_c *i);
void OUTSD32_DXXd(qxInstruction_c *i);
void OUTSD64_DXXd(qxInstruction_c *i);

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
void long_div(Bit128u *quotient, u64 *remainder, const Bit128u *dividend, u64 divisor);
void long_idiv(Bit128s *quotient, s64 *remainder, Bit128s *dividend, s64 divisor);

namespace qxint {

// Arithmetic flag bits, identical in EFLAGS and lazy_mask.
constexpr u32 kCF = 0x001, kPF = 0x004, kAF = 0x010, kZF = 0x040, kSF = 0x080, kOF = 0x800;
constexpr u32 kDF = 0x400, kIF = 0x200, kTF = 0x100;
constexpr u32 kAllArith = 0x8d5;

// Lazy kinds, indexed by width (0 = 8 bits .. 3 = 64 bits).
constexpr u32 kKindAdd = 1, kKindAdc = 2, kKindSub = 9, kKindSbb = 10, kKindInc = 17, kKindDec = 21,
              kKindNeg = 25, kKindLogic = 29, kKindShl = 33, kKindShr = 37;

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
// A register by number, addressed as the register file's address plus the scaled number: the
// compiler keeps that as one addressing mode for a load and a store of the same register, where
// indexing the array folds the file's offset into the number and adds it first.
inline u64 &reg(unsigned r) {
  return *(u64 *)((uintptr_t)qx_cpu.reg_file + (uintptr_t)r * 8);
}

// 8-bit register numbers 4..7 name AH..BH unless a REX prefix was decoded.
inline bool is_high_byte(const qxInstruction_c *i, unsigned r) {
  return (r & 4) && r < 8 && !(i->mode_bits & 0x20);
}
inline u8 get8(const qxInstruction_c *i, unsigned r) {
  if (is_high_byte(i, r)) return (u8)(reg(r - 4) >> 8);
  return (u8)reg(r);
}
inline void set8(const qxInstruction_c *i, unsigned r, u8 v) {
  if (is_high_byte(i, r)) {
    u64 &s = reg(r - 4);
    s = (s & ~0xff00ull) | ((u64)v << 8);
    return;
  }
  u64 &s = reg(r);
  s = (s & ~0xffull) | v;
}
inline u16 get16(unsigned r) {
  return (u16)reg(r);
}
inline void set16(unsigned r, u16 v) {
  u64 &s = reg(r);
  s = (s & ~0xffffull) | v;
}
// The same for a register whose whole value `old` was read before, as one 64-bit store: a later
// 64-bit load of the register then takes its value from the store at once, where the 16-bit store
// the compiler would make of it stalls that load.
inline void set16_over(unsigned r, u64 old, u16 v) {
  u64 merged = (old & ~0xffffull) | v;
  asm("" : "+r"(merged));
  reg(r) = merged;
}
inline u32 get32(unsigned r) {
  return (u32)reg(r);
}
inline void set32(unsigned r, u32 v) {
  reg(r) = v;
}
inline u64 get64(unsigned r) {
  return reg(r);
}
inline void set64(unsigned r, u64 v) {
  reg(r) = v;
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

// CF of an ADD, ADC, SUB or SBB record at the operation's width (what get_CFLazy computes from
// the record), folded at compile time for a constant kind.
template <class T>
inline bool arith_cf(T op1, T op2, T res, u32 kind) {
  switch (kind) {
    case kind2<T>(kKindAdd): return res < op1;
    case kind2<T>(kKindAdc): return res <= op1;
    case kind2<T>(kKindSub): return op1 < op2;
    case kind2<T>(kKindSbb): return op1 < res || op2 == (T) ~(T)0;
    default: return qx_cpu.get_CFLazy();
  }
}
template <class T>
inline void lazy_arith(T op1, T op2, T res, u32 kind) {
  qx_cpu.lazy_op1 = sext(op1);
  qx_cpu.lazy_op2 = sext(op2);
  qx_cpu.lazy_result = sext(res);
  qx_cpu.lazy_kind = kind;
  qx_cpu.lazy_mask = kAllArith;
  qx_cpu.lazy_cf = arith_cf<T>(op1, op2, res, kind);
}
// The same record without op2, which the getters rebuild from op1 and the result; op1 is kept at
// its own width (only those bits are read). The string compares keep the full record above.
// `op1_bits` may be wider than T (a whole register): only its low T bits are read. `cf` is the
// operation's carry, where the handler took it from the host's own operation.
template <class T>
inline void lazy_arith_carry(u64 op1_bits, T res, u32 kind, bool cf) {
  qx_cpu.lazy_op1 = op1_bits;
  qx_cpu.lazy_result = res;
  qx_cpu.lazy_kind = kind;
  qx_cpu.lazy_mask = kAllArith;
  qx_cpu.lazy_cf = cf;
}
template <class T>
inline void lazy_arith_fast(u64 op1_bits, T op2, T res, u32 kind) {
  lazy_arith_carry<T>(op1_bits, res, kind, arith_cf<T>((T)op1_bits, op2, res, kind));
}
template <class T>
inline void lazy_logic(T res) {
  qx_cpu.lazy_result = res;
  qx_cpu.lazy_kind = kind1<T>(kKindLogic);
  qx_cpu.lazy_mask = kAllArith;
  qx_cpu.lazy_cf = 0;
}

inline bool get_CF() {
  if (qx_cpu.lazy_mask & kCF) return qx_cpu.lazy_cf;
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
  if (qx_cpu.lazy_mask & kSF) return qx_cpu.lazy_sign();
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

// SF != OF, the signed "less" of the conditions L, NL, LE, NLE. After an ADD, ADC, SUB or SBB
// (a compare, mostly) with both flags pending it is the sign of res ^ overflow, computed here
// without the out-of-line getters.
inline bool sf_of_from_arith_record() {
  return (qx_cpu.lazy_mask & (kSF | kOF)) == (kSF | kOF) && qx_cpu.lazy_kind - QX_LF_ADD8 < 16;
}
inline bool arith_record_sf_ne_of() {
  const u64 of_bits = qx_cpu.lazy_arith_sum().overflow_bits();
  return ((qx_cpu.lazy_result ^ of_bits) >> qx_lazy_sign_shift[qx_cpu.lazy_kind]) & 1;
}
inline bool get_SF_ne_OF() {
  if (sf_of_from_arith_record()) return arith_record_sf_ne_of();
  return get_SF() != get_OF();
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
    case 6: r = get_SF_ne_OF(); break;
    default: r = get_ZF() || get_SF_ne_OF(); break;
  }
  return (cc & 1) ? !r : r;
}

// ---- memory accessors chosen by processor mode ----

inline bool long64() {
  return qx_cpu.cpu_mode == QX_MODE_LONG_64;
}

// Each accessor tries the inline TLB-hit path first and calls the processor's out-of-line
// accessor of the same width when it does not apply.

// 32-bit accessor family regardless of mode (16-bit string forms, LES/LDS, MOV32_).
template <class T>
inline T read_mem32(unsigned s, u32 off) {
  T v;
  if (qxfast::read32<T>(s, off, &v)) return v;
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
  if (qxfast::write32<T>(s, off, v)) return;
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
  T v;
  if (qxfast::read64<T>(s, off, &v)) return v;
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
  if (qxfast::write64<T>(s, off, v)) return;
  if constexpr (sizeof(T) == 1)
    qx_cpu.write_virtual_byte_64(s, off, v);
  else if constexpr (sizeof(T) == 2)
    qx_cpu.write_virtual_word_64(s, off, v);
  else if constexpr (sizeof(T) == 4)
    qx_cpu.write_virtual_dword_64(s, off, v);
  else
    qx_cpu.write_virtual_qword_64(s, off, v);
}
// The mode's family; 8-byte accesses always take the 64-bit one.
template <class T>
inline T read_mem(unsigned s, u64 off) {
  if (sizeof(T) == 8 || long64()) return read_mem64<T>(s, off);
  return read_mem32<T>(s, (u32)off);
}
template <class T>
inline void write_mem(unsigned s, u64 off, T v) {
  if (sizeof(T) == 8 || long64())
    write_mem64<T>(s, off, v);
  else
    write_mem32<T>(s, (u32)off, v);
}
template <class T>
inline T read_rmw32(unsigned s, u32 off) {
  T v;
  if (qxfast::read_rmw32<T>(s, off, &v)) return v;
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
  T v;
  if (qxfast::read_rmw64<T>(s, off, &v)) return v;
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
  if (sizeof(T) == 8 || long64()) return read_rmw64<T>(s, off);
  return read_rmw32<T>(s, (u32)off);
}
template <class T>
inline void write_rmw(T v) {
  if (qxfast::write_rmw<T>(v)) return;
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
// push and pop decide the stack width once (a store could alias the mode for the compiler).
template <class T>
inline void push(T v) {
  constexpr u64 n = sizeof(T);
  u64 rsp = qx_cpu.reg_file[4];
  if (long64()) {
    write_mem64<T>(QX_SEG_REG_SS, rsp - n, v);
    qx_cpu.reg_file[4] = rsp - n;
  } else if (ss32()) {
    u32 off = (u32)(rsp - n);
    write_mem32<T>(QX_SEG_REG_SS, off, v);
    set_low32(4, off);
  } else {
    u16 off = (u16)(rsp - n);
    write_mem32<T>(QX_SEG_REG_SS, off, v);
    set16(4, off);
  }
}
template <class T>
inline T pop() {
  constexpr u64 n = sizeof(T);
  u64 rsp = qx_cpu.reg_file[4];
  T v;
  if (long64()) {
    v = read_mem64<T>(QX_SEG_REG_SS, rsp);
    qx_cpu.reg_file[4] = rsp + n;
  } else if (ss32()) {
    v = read_mem32<T>(QX_SEG_REG_SS, (u32)rsp);
    set_low32(4, (u32)(rsp + n));
  } else {
    v = read_mem32<T>(QX_SEG_REG_SS, (u16)rsp);
    set16(4, (u16)(rsp + n));
  }
  return v;
}
// The stack pointer of a 16- or 32-bit stack, as an offset zero-extended in 64 bits (`W` is the
// stack width). SP is read and written as the low two bytes of RSP alone, so that a push after a
// pop loads what the pop stored at the store's own width (16-bit code cannot address through SP);
// ESP is written back as the whole of RSP, bits above kept, for the [esp+n] operands that load
// all of it. The 16-bit load is written out because the compiler would zero-extend a narrow
// value again at each use.
template <class W>
__attribute__((always_inline)) inline u64 sp_get() {
  u64 v;
  if constexpr (sizeof(W) == 2)
    asm("movzwl %1, %k0" : "=r"(v) : "m"(qx_cpu.reg_file[4]));
  else
    v = (u32)qx_cpu.reg_file[4];
  return v;
}
template <class W>
__attribute__((always_inline)) inline void sp_set(u64 v) {
  if constexpr (sizeof(W) == 2) {
    u16 w = (u16)v;
    memcpy(&qx_cpu.reg_file[4], &w, 2);
  } else {
    u64 &rsp = qx_cpu.reg_file[4];
    rsp = (rsp & ~0xffffffffull) | (u32)v;
  }
}
template <class W>
__attribute__((always_inline)) inline u64 sp_wrap(u64 v) {
  return v & (sizeof(W) == 2 ? 0xffffull : 0xffffffffull);
}
// The inline paths of push and pop alone, for handlers that keep no frame: false, with nothing
// changed, where the accessor's slow path would be needed. They serve 16- and 32-bit stacks:
// 64-bit mode (where only a rare operand-size prefix reaches a 2- or 4-byte push) always takes
// the full form.
template <class W, class T>
__attribute__((always_inline)) inline bool try_push_at(T v) {
  u64 off = sp_wrap<W>(sp_get<W>() - sizeof(T));
  if (!qxfast::stack_write<T>(off, v)) return false;
  sp_set<W>(off);
  return true;
}
// Legacy: the handler is bound outside 64-bit mode only (a trace runs in the mode it was decoded
// in), so the mode needs no test.
template <class T, bool Legacy = false>
__attribute__((always_inline)) inline bool try_push(T v) {
  if (!Legacy && long64()) return false;
  return ss32() ? try_push_at<u32>(v) : try_push_at<u16>(v);
}
// `accept(v)` may refuse the popped value (a return address past the CS limit), which also
// leaves everything as it was; `extra` bytes more are released after the value (RET imm16).
template <class W, class T, class Accept>
__attribute__((always_inline)) inline bool try_pop_at(T *v, Accept accept, u64 extra) {
  u64 off = sp_get<W>();
  if (!qxfast::stack_read<T>(off, v) || !accept(*v)) return false;
  sp_set<W>(off + sizeof(T) + extra);
  return true;
}
template <class T, bool Legacy = false, class Accept>
__attribute__((always_inline)) inline bool try_pop(T *v, Accept accept, u64 extra = 0) {
  if (!Legacy && long64()) return false;
  return ss32() ? try_pop_at<u32>(v, accept, extra) : try_pop_at<u16>(v, accept, extra);
}
template <class T, bool Legacy = false>
__attribute__((always_inline)) inline bool try_pop(T *v) {
  return try_pop<T, Legacy>(v, [](T) { return true; });
}
inline void push_16(u16 v) {
  push<u16>(v);
}
inline void push_32(u32 v) {
  push<u32>(v);
}
inline void push_64(u64 v) {
  u64 rsp = qx_cpu.reg_file[4] - 8;
  write_mem64<u64>(QX_SEG_REG_SS, rsp, v);
  qx_cpu.reg_file[4] = rsp;
}
inline u16 pop_16() {
  return pop<u16>();
}
inline u32 pop_32() {
  return pop<u32>();
}
inline u64 pop_64() {
  u64 v = read_mem64<u64>(QX_SEG_REG_SS, qx_cpu.reg_file[4]);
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

}  // namespace qxint
