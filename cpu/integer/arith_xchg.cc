// XADD, CMPXCHG, CMPXCHG8B, CMPXCHG16B and the early 0F A6 / 0F A7 compare-exchange encodings,
// which this processor rejects with #UD. LOCK needs no host atomics: nothing else touches guest
// memory during an instruction.

#include "cpu/integer/integer.h"

using namespace qxint;

namespace {

template <class T>
inline void xadd_M(qxInstruction_c *i) {
  u64 a = ea(i);
  T d = read_rmw<T>(i->seg_index, a);
  T s = getr<T>(i, i->reg_field);
  T sum = (T)(d + s);
  // write_rmw gets no address: it completes the access begun by read_rmw, so no other
  // read-modify-write may come between them. The source register changes only after the memory
  // write.
  write_rmw<T>(sum);
  setr<T>(i, i->reg_field, d);
  lazy_arith_fast<T>(d, s, sum, kind2<T>(kKindAdd));
}
template <class T>
inline void xadd_R(qxInstruction_c *i) {
  T d = getr<T>(i, i->rm_field);
  T s = getr<T>(i, i->reg_field);
  T sum = (T)(d + s);
  // The order matters when both operands are the same register: the sum must be written last. XADD
  // of a register holding 3 with itself has to leave 6, not 3.
  setr<T>(i, i->reg_field, d);
  setr<T>(i, i->rm_field, sum);
  lazy_arith_fast<T>(d, s, sum, kind2<T>(kKindAdd));
}

template <class T>
inline void cmpxchg_M(qxInstruction_c *i) {
  u64 a = ea(i);
  T d = read_rmw<T>(i->seg_index, a);
  T acc = getr<T>(i, 0);
  T diff = (T)(acc - d);
  // Flags as for CMP of the accumulator with the destination. With acc = 5 and d = 7 as u8, diff
  // is 0xfe: ZF is clear, CF is set, and the accumulator becomes 7.
  lazy_arith_fast<T>(acc, d, diff, kind2<T>(kKindSub));
  if (diff == 0) {
    write_rmw<T>(getr<T>(i, i->reg_field));
    return;
  }
  setr<T>(i, 0, d);
}
template <class T>
inline void cmpxchg_R(qxInstruction_c *i) {
  T d = getr<T>(i, i->rm_field);
  T acc = getr<T>(i, 0);
  T diff = (T)(acc - d);
  lazy_arith_fast<T>(acc, d, diff, kind2<T>(kKindSub));
  // The difference wraps, yet is 0 exactly when both values are equal. One register is then
  // replaced, otherwise the accumulator.
  if (diff == 0) {
    setr<T>(i, i->rm_field, getr<T>(i, i->reg_field));
    return;
  }
  setr<T>(i, 0, d);
}

}  // namespace

void XADD_EbGbM(qxInstruction_c *i) {
  xadd_M<u8>(i);
}
void XADD_EwGwM(qxInstruction_c *i) {
  xadd_M<u16>(i);
}
void XADD_EdGdM(qxInstruction_c *i) {
  xadd_M<u32>(i);
}
void XADD_EqGqM(qxInstruction_c *i) {
  xadd_M<u64>(i);
}
void XADD_EbGbR(qxInstruction_c *i) {
  xadd_R<u8>(i);
}
void XADD_EwGwR(qxInstruction_c *i) {
  xadd_R<u16>(i);
}
void XADD_EdGdR(qxInstruction_c *i) {
  xadd_R<u32>(i);
}
void XADD_EqGqR(qxInstruction_c *i) {
  xadd_R<u64>(i);
}
void CMPXCHG_EbGbM(qxInstruction_c *i) {
  cmpxchg_M<u8>(i);
}
void CMPXCHG_EwGwM(qxInstruction_c *i) {
  cmpxchg_M<u16>(i);
}
void CMPXCHG_EdGdM(qxInstruction_c *i) {
  cmpxchg_M<u32>(i);
}
void CMPXCHG_EqGqM(qxInstruction_c *i) {
  cmpxchg_M<u64>(i);
}
void CMPXCHG_EbGbR(qxInstruction_c *i) {
  cmpxchg_R<u8>(i);
}
void CMPXCHG_EwGwR(qxInstruction_c *i) {
  cmpxchg_R<u16>(i);
}
void CMPXCHG_EdGdR(qxInstruction_c *i) {
  cmpxchg_R<u32>(i);
}
void CMPXCHG_EqGqR(qxInstruction_c *i) {
  cmpxchg_R<u64>(i);
}

void CMPXCHG8B(qxInstruction_c *i) {
  u64 a = ea(i);
  u64 v = long64() ? qx_cpu.read_RMW_virtual_qword_64(i->seg_index, a)
                   : qx_cpu.read_RMW_virtual_qword_32(i->seg_index, (u32)a);
  // EDX:EAX is the expected value; ECX:EBX replaces it on a match.
  u64 expect = (u64)get32(2) << 32 | get32(0);
  if (v == expect) {
    qx_cpu.write_RMW_virtual_qword((u64)get32(1) << 32 | get32(3));
    // Only ZF changes; the other flags keep their values.
    set_exact(kZF, kZF);
    return;
  }
  set_exact(kZF, 0);
  set32(0, (u32)v);
  set32(2, (u32)(v >> 32));
}

void CMPXCHG16B(qxInstruction_c *i) {
  u64 a = ea(i);
  u64 laddr = a;
  // Alignment is judged on the linear address. In 64-bit mode only FS and GS have a base that
  // counts.
  if (i->seg_index == QX_SEG_REG_FS || i->seg_index == QX_SEG_REG_GS)
    laddr += qx_cpu.sregs[i->seg_index].cache.u.segment.base;
  if (laddr & 0xf) {
    qx_cpu.error("CMPXCHG16B: not aligned memory location (#GP)");
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
  u64 lo = qx_cpu.read_RMW_virtual_qword_64(i->seg_index, a);
  // Read last on purpose: write_RMW_virtual_qword below applies to the latest RMW read, so it
  // stores RCX in the high half. The low half needs its own addressed write.
  u64 hi = qx_cpu.read_RMW_virtual_qword_64(i->seg_index, (a + 8) & asize_mask(i));
  if (lo == get64(0) && hi == get64(2)) {
    qx_cpu.write_RMW_virtual_qword(get64(1));
    qx_cpu.write_virtual_qword_64(i->seg_index, a, get64(3));
    set_exact(kZF, kZF);
    return;
  }
  set64(0, lo);
  set64(2, hi);
  set_exact(kZF, 0);
}

void CMPXCHG_XBTS(qxInstruction_c *) {
  qx_cpu.info("CMPXCHG_XBTS: Generate #UD exception");
  qx_cpu.exception(QX_UD_EXCEPTION, 0);
}

void CMPXCHG_IBTS(qxInstruction_c *) {
  qx_cpu.info("CMPXCHG_IBTS: Generate #UD exception");
  qx_cpu.exception(QX_UD_EXCEPTION, 0);
}
