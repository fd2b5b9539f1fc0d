#pragma once
// Index-register stepping and the bulk-step arithmetic shared by the string instructions
// (cpu/integer/string.cc) and the port-string instructions (cpu/system/io.cc).

#include "cpu/integer/integer.h"
#include "platform/pc_system.h"

namespace qxint {

constexpr unsigned kRSI = 6, kRDI = 7;

// SI/ESI/RSI or DI/EDI/RDI at address size AS.
template <unsigned AS>
inline u64 index_reg(unsigned r) {
  if constexpr (AS == 16)
    return get16(r);
  else if constexpr (AS == 32)
    return get32(r);
  else
    return get64(r);
}
// Writes v + delta back at address size AS: 16-bit indexes wrap inside the low word, 32-bit
// ones are written zero-extended.
template <unsigned AS>
inline void step_index(unsigned r, u64 v, s64 delta) {
  if constexpr (AS == 16)
    set16(r, (u16)(v + (u64)delta));
  else if constexpr (AS == 32)
    set32(r, (u32)(v + (u64)delta));
  else
    set64(r, v + (u64)delta);
}
// The index step of one element: down when EFLAGS.DF is set.
template <class T>
inline s64 step() {
  return (qx_cpu.EFLAGS & kDF) ? -(s64)sizeof(T) : (s64)sizeof(T);
}
// 16-bit forms use the 32-bit accessor family, 64-bit and quadword forms the 64-bit family, and
// 32-bit forms the family of the processor mode.
template <class T, unsigned AS>
inline bool use64() {
  if constexpr (AS == 64 || sizeof(T) == 8)
    return true;
  else if constexpr (AS == 16)
    return false;
  else
    return long64();
}
template <class T, unsigned AS>
inline T sread(unsigned s, u64 off) {
  if (use64<T, AS>()) return read_mem64<T>(s, off);
  return read_mem32<T>(s, (u32)off);
}
template <class T, unsigned AS>
inline void swrite(unsigned s, u64 off, T v) {
  if (use64<T, AS>())
    write_mem64<T>(s, off, v);
  else
    write_mem32<T>(s, (u32)off, v);
}

// ---- bulk steps (32-bit addressing) ----
// A bulk step moves many elements host to host in one call, but never more than the element
// loop would move before it reached a page edge, a segment limit or offset 0 (moving down).

inline const qx_descriptor_t &seg_cache(unsigned s) {
  return qx_cpu.sregs[s].cache;
}

// Linear address of a 32-bit offset: in 64-bit mode only FS and GS add their base.
inline u64 linear32(unsigned s, u32 off) {
  if (long64())
    return (s == QX_SEG_REG_FS || s == QX_SEG_REG_GS) ? off + seg_cache(s).u.segment.base : off;
  return (u32)(off + seg_cache(s).u.segment.base);
}

// Elements of size `size` that fit between `off` and the segment limit (moving up) or offset 0
// (moving down); the element loop would fault or wrap beyond that.
inline u32 limit_room(u32 off, u32 limit, unsigned size, bool down) {
  if (down) return off / size + 1;
  if (off > limit || limit - off < size - 1) return 0;
  return (u32)(((u64)limit - off + 1) / size);
}
// Elements up to the page edge in the direction of travel.
inline u32 page_room(u64 laddr, unsigned size, bool down) {
  u32 po = (u32)(laddr & 0xfff);
  if (down) return po / size + 1;
  return (4096 - po) / size;
}

// The segment allows the access (ok_bit) and its limit covers the whole page of `off`.
inline bool segment_usable(unsigned s, u32 off, u32 ok_bit) {
  const qx_descriptor_t &c = seg_cache(s);
  return (c.valid & ok_bit) && (off | 0xfff) <= c.u.segment.limit_scaled;
}

// The registers after a bulk step of n elements: the count drops by n - 1 (the repeat driver
// counts the last element) and the index registers named move by n elements (RCX, RSI and RDI
// with 64-bit addressing, else ECX, ESI and EDI).
inline void step_bulk(u32 n, bool src, bool dst, unsigned size, bool down, bool as64 = false) {
  s64 delta = (down ? -(s64)size : (s64)size) * n;
  if (as64) {
    set64(1, get64(1) - n + 1);
    if (src) set64(kRSI, get64(kRSI) + (u64)delta);
    if (dst) set64(kRDI, get64(kRDI) + (u64)delta);
    return;
  }
  set32(1, get32(1) - n + 1);
  if (src) set32(kRSI, (u32)(get32(kRSI) + (u64)delta));
  if (dst) set32(kRDI, (u32)(get32(kRDI) + (u64)delta));
}

// The same with 16-bit addressing: CX, SI and DI step inside their low words (a bulk step never
// wraps them), the bits above stay.
inline void step_bulk16(u32 n, bool src, bool dst, unsigned size, bool down) {
  s64 delta = (down ? -(s64)size : (s64)size) * n;
  set16(1, (u16)(get16(1) - n + 1));
  if (src) set16(kRSI, (u16)(get16(kRSI) + (u64)delta));
  if (dst) set16(kRDI, (u16)(get16(kRDI) + (u64)delta));
}

// Ends a bulk step of n elements: the n - 1 ticks between them pass here, then the registers step.
inline void finish_bulk(u32 n, bool src, bool dst, unsigned size, bool down, bool as64 = false) {
  qx_pc_system.count_ticks(n - 1);
  step_bulk(n, src, dst, size, down, as64);
}
inline void finish_bulk16(u32 n, bool src, bool dst, unsigned size, bool down) {
  qx_pc_system.count_ticks(n - 1);
  step_bulk16(n, src, dst, size, down);
}

// The element handler of the instruction's address size.
inline QxExecutePtr_t by_address_size(const qxInstruction_c *i, QxExecutePtr_t f16,
                                      QxExecutePtr_t f32, QxExecutePtr_t f64) {
  if (i->mode_bits & QX_MB_AS64) return f64;
  return (i->mode_bits & QX_MB_AS32) ? f32 : f16;
}

}  // namespace qxint
