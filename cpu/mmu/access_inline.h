#pragma once
// The TLB-hit paths of the guest virtual memory accessors, inline for the instruction handlers.
//
// Each one does what the out-of-line accessor of cpu/mmu/access.cc does when everything succeeds
// (the segment's cached read-OK or write-OK bit and limit, then the TLB entry of the access's last
// byte tagged with its first byte's page and the permission bits, where a page that holds decoded
// instructions denies the inline writes) and reports false on anything else: the caller then calls
// the out-of-line accessor, which repeats the checks from the start and takes the slow path, faults
// included. Nothing is changed before a fast path succeeds, so a fallback sees the state it would
// have seen alone. A page-crossing access always misses: the entry of the last byte never holds the
// first byte's page.

#include <cstring>

#include "cpu/cpu.h"

namespace qxfast {

// The segment test against a bound of qx_seg_valid_t: read-OK (write-OK) bit and limit at once.
template <typename T>
__attribute__((always_inline)) inline bool seg_ok(const u64 *end, u64 off) {
  constexpr unsigned k = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
  return off < end[k];
}

// The TLB entry of an access of sizeof(T) bytes at `laddr` when it hits with the access's
// alignment tag, else null: as the entry's byte offset in the table, whose fields the compiler
// then addresses as the table's field plus that offset, without forming the entry's address.
struct tlb_at {
  uintptr_t at;
  bool hit;
  u8 *host(u64 laddr) const {
    return (u8 *)(*(const uintptr_t *)((const u8 *)&qx_cpu.tlb[0].host_addend + at) + laddr);
  }
};
template <typename T>
__attribute__((always_inline)) inline tlb_at tlb_hit(u64 laddr, u32 deny) {
  constexpr unsigned len = sizeof(T);
  // The entry's byte offset straight from the address: a shift, the place's XOR and a mask.
  static_assert(sizeof(qx_tlb_entry_t) == 32);
  uintptr_t at = (((laddr + len - 1) >> (12 - 5)) ^ qx_cpu.tlb_slot_xor) & ((QX_TLB_SIZE - 1) << 5);
  constexpr unsigned k = len == 1 ? 0 : len == 2 ? 1 : len == 4 ? 2 : 3;
  u64 tag = (laddr & (len == 1 ? ~(u64)0xfff : qx_cpu.ac_tag_mask[k])) | qx_cpu.tlb_space_tag;
  if (*(const u64 *)((const u8 *)&qx_cpu.tlb[0].linear_page + at) != tag) return {at, false};
  return {at, !(*(const u32 *)((const u8 *)&qx_cpu.tlb[0].deny_bits + at) & deny)};
}

template <typename T>
__attribute__((always_inline)) inline T load(const u8 *p) {
  T v;
  memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
__attribute__((always_inline)) inline void store(u8 *p, T v) {
  memcpy(p, &v, sizeof(T));
}

// The hits of a linear address: a read, a write and the read half of a read-modify-write, which
// also records the host pointer for the write-back.
template <typename T>
__attribute__((always_inline)) inline bool read_hit(u64 laddr, T *v) {
  tlb_at t = tlb_hit<T>(laddr, qx_cpu.user_pl);
  if (!t.hit) return false;
  *v = load<T>(t.host(laddr));
  return true;
}
// The deny bits of a write at each CPL: a table lookup, where testing CPL 3 takes a compare. It
// has an entry for every value of the selector's RPL byte, so the lookup needs no mask; only the
// low two bits count.
struct write_deny_t {
  u32 bits[256];
};
inline constexpr write_deny_t kWriteDeny = [] {
  write_deny_t t{};
  for (unsigned rpl = 0; rpl < 256; rpl++)
    t.bits[rpl] = ((rpl & 3) == 3 ? TLB_DENY_USER : 0) | TLB_DENY_WRITE | TLB_DENY_SMC;
  return t;
}();
template <typename T>
__attribute__((always_inline)) inline bool write_hit(u64 laddr, T v) {
  tlb_at t = tlb_hit<T>(laddr, kWriteDeny.bits[qx_cpu.sregs[QX_SEG_REG_CS].selector.rpl]);
  if (!t.hit) return false;
  store<T>(t.host(laddr), v);
  return true;
}
// The host pointer of a read-modify-write when it hits; a handler that writes through it itself
// records nothing for write_rmw.
template <typename T>
__attribute__((always_inline)) inline bool rmw_host(u64 laddr, u8 **hp) {
  tlb_at t = tlb_hit<T>(laddr, qx_cpu.user_pl | TLB_DENY_WRITE | TLB_DENY_SMC);
  if (!t.hit) return false;
  *hp = t.host(laddr);
  return true;
}
template <typename T>
__attribute__((always_inline)) inline bool rmw_hit(u64 laddr, T *v) {
  u8 *hp;
  if (!rmw_host<T>(laddr, &hp)) return false;
  qx_cpu.rmw_xlation.rmw_target = (u64)(uintptr_t)hp;
  *v = load<T>(hp);
  return true;
}

// 32-bit forms (offsets within segment `s`, below 4 GB: an offset computed in 32 bits passes
// without a new zero extension).
__attribute__((always_inline)) inline u32 lin32(const qx_segment_reg_t &seg, u64 off) {
  return (u32)seg.cache.u.segment.base + (u32)off;
}
template <typename T>
__attribute__((always_inline)) inline bool read32(unsigned s, u64 off, T *v) {
  const qx_segment_reg_t &seg = qx_cpu.sregs[s];
  return seg_ok<T>(seg.cache.valid.read_end, off) && read_hit<T>(lin32(seg, off), v);
}
template <typename T>
__attribute__((always_inline)) inline bool write32(unsigned s, u64 off, T v) {
  const qx_segment_reg_t &seg = qx_cpu.sregs[s];
  return seg_ok<T>(seg.cache.valid.write_end, off) && write_hit<T>(lin32(seg, off), v);
}
template <typename T>
__attribute__((always_inline)) inline bool rmw_host32(unsigned s, u64 off, u8 **hp) {
  const qx_segment_reg_t &seg = qx_cpu.sregs[s];
  return seg_ok<T>(seg.cache.valid.write_end, off) && rmw_host<T>(lin32(seg, off), hp);
}
template <typename T>
__attribute__((always_inline)) inline bool read_rmw32(unsigned s, u64 off, T *v) {
  const qx_segment_reg_t &seg = qx_cpu.sregs[s];
  return seg_ok<T>(seg.cache.valid.write_end, off) && rmw_hit<T>(lin32(seg, off), v);
}

// 64-bit forms (only FS and GS add a base; a non-canonical address never hits).
__attribute__((always_inline)) inline u64 lin64(unsigned s, u64 off) {
  return off + (s >= QX_SEG_REG_FS ? qx_cpu.sregs[s].cache.u.segment.base : 0);
}
template <typename T>
__attribute__((always_inline)) inline bool read64(unsigned s, u64 off, T *v) {
  return read_hit<T>(lin64(s, off), v);
}
template <typename T>
__attribute__((always_inline)) inline bool write64(unsigned s, u64 off, T v) {
  return write_hit<T>(lin64(s, off), v);
}
template <typename T>
__attribute__((always_inline)) inline bool read_rmw64(unsigned s, u64 off, T *v) {
  return rmw_hit<T>(lin64(s, off), v);
}

// The stack accesses of a 16- or 32-bit stack, at an offset zero-extended from the stack width.
template <typename T>
__attribute__((always_inline)) inline bool stack_read(u64 off, T *v) {
  const qx_segment_reg_t &ss = qx_cpu.sregs[QX_SEG_REG_SS];
  return seg_ok<T>(ss.cache.valid.read_end, off) &&
         read_hit<T>((u32)(ss.cache.u.segment.base + off), v);
}
template <typename T>
__attribute__((always_inline)) inline bool stack_write(u64 off, T v) {
  const qx_segment_reg_t &ss = qx_cpu.sregs[QX_SEG_REG_SS];
  return seg_ok<T>(ss.cache.valid.write_end, off) &&
         write_hit<T>((u32)(ss.cache.u.segment.base + off), v);
}

// Write half of a read-modify-write whose read half found a host pointer.
template <typename T>
__attribute__((always_inline)) inline bool write_rmw(T v) {
  u64 target = qx_cpu.rmw_xlation.rmw_target;
  if (target <= 2) return false;
  store<T>((u8 *)(uintptr_t)target, v);
  return true;
}

}  // namespace qxfast
