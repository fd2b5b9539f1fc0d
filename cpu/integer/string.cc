// String instructions MOVS, CMPS, SCAS, LODS, STOS in every element width and address size, their
// repeat wrappers, and the bulk paths of REP MOVS with 16-bit addressing, of REP MOVSB, REP MOVSW
// and REP MOVSD with 32-bit addressing, of REP STOSB, REP STOSW and REP STOSD with 16- and 32-bit
// addressing (into memory and into device memory), of REP MOVS and REP STOS with 64-bit
// addressing, and of those REP MOVS from memory into device memory.
//
// An element handler performs one element and steps the index registers only after every access
// of the element succeeded; the repeat driver owns the count register and the ticks. A bulk step
// moves many elements host to host in one call but never more than the element loop would move
// before it reached a page edge, a segment limit, offset 0 (moving down) or the next timer event,
// so registers, memory, faults and simulated time end exactly as element by element.

#include <algorithm>
#include <cstring>

#include "cpu/integer/string_common.h"
#include "platform/pc_system.h"

using namespace qxint;

namespace {

template <class T, unsigned AS>
void movs(qxInstruction_c *i) {
  u64 si = index_reg<AS>(kRSI), di = index_reg<AS>(kRDI);
  T v = sread<T, AS>(i->seg_index, si);
  swrite<T, AS>(QX_SEG_REG_ES, di, v);
  step_index<AS>(kRSI, si, step<T>());
  step_index<AS>(kRDI, di, step<T>());
}
template <class T, unsigned AS>
void cmps(qxInstruction_c *i) {
  u64 si = index_reg<AS>(kRSI), di = index_reg<AS>(kRDI);
  T a = sread<T, AS>(i->seg_index, si);
  T b = sread<T, AS>(QX_SEG_REG_ES, di);
  lazy_arith<T>(a, b, (T)(a - b), kind2<T>(kKindSub));
  step_index<AS>(kRSI, si, step<T>());
  step_index<AS>(kRDI, di, step<T>());
}
template <class T, unsigned AS>
void scas(qxInstruction_c *i) {
  u64 di = index_reg<AS>(kRDI);
  T b = sread<T, AS>(QX_SEG_REG_ES, di);
  T a = getr<T>(i, 0);
  lazy_arith<T>(a, b, (T)(a - b), kind2<T>(kKindSub));
  step_index<AS>(kRDI, di, step<T>());
}
template <class T, unsigned AS>
void lods(qxInstruction_c *i) {
  u64 si = index_reg<AS>(kRSI);
  T v = sread<T, AS>(i->seg_index, si);
  setr<T>(i, 0, v);
  step_index<AS>(kRSI, si, step<T>());
}
template <class T, unsigned AS>
void stos(qxInstruction_c *i) {
  u64 di = index_reg<AS>(kRDI);
  swrite<T, AS>(QX_SEG_REG_ES, di, getr<T>(i, 0));
  step_index<AS>(kRDI, di, step<T>());
}

// ---- bulk steps ----

// One element at a time, so overlapping moves replicate exactly as the element loop does. Moving
// up to a destination below the source or past its end, the element loop copies as memmove does.
template <class T>
inline void copy_elements(const u8 *sp, u8 *dp, u32 n, bool down) {
  constexpr unsigned size = sizeof(T);
  if (!down && (dp <= sp || dp >= sp + (size_t)n * size)) {
    memmove(dp, sp, (size_t)n * size);
    return;
  }
  s64 d = down ? -(s64)size : (s64)size;
  for (u32 k = 0; k < n; k++) {
    u8 element[size];
    memcpy(element, sp, size);
    memcpy(dp, element, size);
    sp += d;
    dp += d;
  }
}

// The first element of a bulk step moving down must lie inside its page.
template <class T>
inline bool first_element_in_page(u64 laddr, bool down) {
  return sizeof(T) == 1 || !down || (laddr & 0xfff) <= 4096 - sizeof(T);
}

// The elements of a step after its first, moving up, as one write to a device that takes runs
// (the VGA window) where no timer event falls among their ticks: it cannot tell them from the
// element loop's writes. False, with nothing done, otherwise.
inline bool rest_as_run(u32 n, unsigned size, bool down, u64 first_paddr, const u8 *bytes) {
  const u32 rest = n - 1;
  if (down || rest == 0 || rest >= qx_pc_system.currCountdown || qx_cpu.async_event) return false;
  if (!qx_cpu.access_write_run(first_paddr + size, rest * size, bytes)) return false;
  qx_pc_system.count_ticks(rest);
  return true;
}

// After the first element of a move from memory with a host pointer into memory without one (a
// device's, as the VGA window: a font's load), the following elements of the step go from the
// source's host page to the physical addresses of the destination's translation, one tick apart
// as in the loop, as bulk_stos_device sends them; the step ends early where a write raised an
// event or changed either page's translation. Returns the elements done, the first included.
template <class T>
u32 move_to_device(u64 sl, u64 dl, u64 n, bool down) {
  constexpr unsigned size = sizeof(T);
  const qx_tlb_entry_t &src = qx_cpu.tlb[qx_cpu.tlb_slot(sl)];
  const qx_tlb_entry_t &dst = qx_cpu.tlb[qx_cpu.tlb_slot(dl)];
  const u64 src_tag = (sl & ~(u64)0xfff) | qx_cpu.tlb_space_tag;
  const u64 dst_tag = (dl & ~(u64)0xfff) | qx_cpu.tlb_space_tag | TLB_NO_HOST;
  if (&src == &dst || src.linear_page != src_tag || dst.linear_page != dst_tag ||
      (dst.deny_bits & (qx_cpu.user_pl | TLB_DENY_WRITE)))
    return 1;
  const u64 paddr = dst.physical_page | (dl & 0xfff);
  if (rest_as_run((u32)n, size, down, paddr, src.host(sl + size))) return (u32)n;
  const s64 d = down ? -(s64)size : (s64)size;
  u32 done = 1;
  while (done < n && !qx_cpu.async_event && src.linear_page == src_tag &&
         dst.linear_page == dst_tag) {
    qx_pc_system.count_tick();
    const s64 at = d * (s64)done;
    T v;
    memcpy(&v, src.host(sl + (u64)at), size);
    qx_cpu.access_write_physical(paddr + (u64)at, size, &v);
    done++;
  }
  return done;
}

// Moves up to `most` elements host to host from offset `si` in segment `s` to offset `di` in ES
// within their pages and before the next timer event; false when no bulk step applies. Where the
// TLB holds no host pointer for either page (the two pages may share a TLB entry, which holds one
// of them at a time), the first element goes through the accessors, which fill the entry of each
// page or fault as the element loop would, and the pointers are taken right after each of its
// accesses.
template <class T, unsigned AS = 32>
bool bulk_move(unsigned s, u64 si, u64 di, u64 most, bool down) {
  constexpr unsigned size = sizeof(T);
  // With 64-bit addressing only FS and GS add their base, and ES none.
  const u64 sl = AS == 64 ? qxfast::lin64(s, si) : linear32(s, (u32)si);
  const u64 dl = AS == 64 ? di : linear32(QX_SEG_REG_ES, (u32)di);
  if (!first_element_in_page<T>(sl, down) || !first_element_in_page<T>(dl, down)) return false;
  u64 n = std::min<u64>(
      {most, qx_pc_system.currCountdown, page_room(sl, size, down), page_room(dl, size, down)});
  if (n == 0) return false;
  const u8 *sp = qx_cpu.v2h_read_byte(sl, qx_cpu.user_pl);
  u8 *dp = sp ? qx_cpu.v2h_write_byte(dl, qx_cpu.user_pl) : nullptr;
  if (!dp) {
    if (n < 2) return false;
    T v = sread<T, AS>(s, si);
    sp = qx_cpu.v2h_read_byte(sl, qx_cpu.user_pl);
    swrite<T, AS>(QX_SEG_REG_ES, di, v);
    dp = qx_cpu.v2h_write_byte(dl, qx_cpu.user_pl);
    if (!sp || !dp) {
      // Not memory with host pointers: the element is done, as the element loop does it, and
      // more where only the destination is a device's.
      const u32 done = sp ? move_to_device<T>(sl, dl, n, down) : 1;
      if constexpr (AS == 16)
        step_bulk16(done, true, true, size, down);
      else
        step_bulk(done, true, true, size, down, AS == 64);
      return true;
    }
    s64 d = down ? -(s64)size : (s64)size;
    copy_elements<T>(sp + d, dp + d, (u32)(n - 1), down);
  } else {
    copy_elements<T>(sp, dp, (u32)n, down);
  }
  if constexpr (AS == 16)
    finish_bulk16((u32)n, true, true, size, down);
  else
    finish_bulk((u32)n, true, true, size, down, AS == 64);
  return true;
}

// 16-bit addressing: SI and DI wrap inside their low word, so a step also ends at offset FFFFh
// (moving up) as it ends at offset 0 (moving down).
template <class T>
bool bulk_movs16(qxInstruction_c *i) {
  constexpr unsigned size = sizeof(T);
  if (!i->rep_prefix() || qx_cpu.async_event) return false;
  if (size > 1 && qx_cpu.alignment_check_mask) return false;
  unsigned s = i->seg_index;
  u32 si = get16(kRSI), di = get16(kRDI);
  if (!segment_usable(s, si, SegAccessROK) || !segment_usable(QX_SEG_REG_ES, di, SegAccessWOK))
    return false;
  bool down = qx_cpu.EFLAGS & kDF;
  u32 src_end = std::min<u32>(seg_cache(s).u.segment.limit_scaled, 0xffff);
  u32 dst_end = std::min<u32>(seg_cache(QX_SEG_REG_ES).u.segment.limit_scaled, 0xffff);
  // The first element may not pass the end either (moving down it is the highest one).
  if (si + size - 1 > src_end || di + size - 1 > dst_end) return false;
  u32 most = std::min(
      {(u32)get16(1), limit_room(si, src_end, size, down), limit_room(di, dst_end, size, down)});
  return bulk_move<T, 16>(s, si, di, most, down);
}

// 32-bit addressing. The element accessors make the alignment check, so a step of wider
// elements leaves it to them.
template <class T>
bool bulk_movs(qxInstruction_c *i) {
  if (!i->rep_prefix() || qx_cpu.async_event) return false;
  if (sizeof(T) > 1 && qx_cpu.alignment_check_mask) return false;
  unsigned s = i->seg_index;
  u32 si = get32(kRSI), di = get32(kRDI);
  if (!segment_usable(s, si, SegAccessROK) || !segment_usable(QX_SEG_REG_ES, di, SegAccessWOK))
    return false;
  bool down = qx_cpu.EFLAGS & kDF;
  constexpr unsigned size = sizeof(T);
  u32 most =
      std::min({get32(1), limit_room(si, seg_cache(s).u.segment.limit_scaled, size, down),
                limit_room(di, seg_cache(QX_SEG_REG_ES).u.segment.limit_scaled, size, down)});
  return bulk_move<T>(s, si, di, most, down);
}

// 16- and 32-bit addressing into memory with a host pointer. With 16-bit addressing DI wraps
// inside its low word, so a step also ends at offset FFFFh (moving up) and never starts with an
// element that would run past it.
template <class T, unsigned AS>
bool bulk_stos(qxInstruction_c *i) {
  constexpr unsigned size = sizeof(T);
  static_assert(AS == 16 || AS == 32);
  if (!i->rep_prefix() || qx_cpu.async_event) return false;
  if (size > 1 && qx_cpu.alignment_check_mask) return false;
  u32 di = (u32)index_reg<AS>(kRDI);
  if (!segment_usable(QX_SEG_REG_ES, di, SegAccessWOK)) return false;
  u32 end = seg_cache(QX_SEG_REG_ES).u.segment.limit_scaled;
  if constexpr (AS == 16) {
    end = std::min<u32>(end, 0xffff);
    if (di + size - 1 > end) return false;
  }
  u64 dl = linear32(QX_SEG_REG_ES, di);
  bool down = qx_cpu.EFLAGS & kDF;
  if (!first_element_in_page<T>(dl, down)) return false;
  u8 *dp = qx_cpu.v2h_write_byte(dl, qx_cpu.user_pl);
  if (!dp) return false;
  u32 count = AS == 16 ? get16(1) : get32(1);
  u32 n = std::min({count, qx_pc_system.currCountdown, page_room(dl, size, down),
                    limit_room(di, end, size, down)});
  if (n == 0) return false;
  T v = getr<T>(i, 0);
  if (size == 1) {
    memset(down ? dp - (n - 1) : dp, (u8)v, n);
  } else {
    const s64 d = down ? -(s64)size : (s64)size;
    for (u32 k = 0; k < n; k++) memcpy(dp + (s64)k * d, &v, size);
  }
  if constexpr (AS == 16)
    finish_bulk16(n, false, true, size, down);
  else
    finish_bulk(n, false, true, size, down);
  return true;
}

// 64-bit addressing: no segment limits (FS and GS add their base to the source). The element
// accessors make the alignment check, so a step of wider elements leaves it to them.
template <class T>
bool bulk_movs64(qxInstruction_c *i) {
  if (!i->rep_prefix() || qx_cpu.async_event) return false;
  if (sizeof(T) > 1 && qx_cpu.alignment_check_mask) return false;
  return bulk_move<T, 64>(i->seg_index, get64(kRSI), get64(kRDI), get64(1), qx_cpu.EFLAGS & kDF);
}

template <class T>
bool bulk_stos64(qxInstruction_c *i) {
  constexpr unsigned size = sizeof(T);
  if (!i->rep_prefix() || qx_cpu.async_event) return false;
  if (size > 1 && qx_cpu.alignment_check_mask) return false;
  u64 dl = get64(kRDI);
  bool down = qx_cpu.EFLAGS & kDF;
  if (!first_element_in_page<T>(dl, down)) return false;
  u8 *dp = qx_cpu.v2h_write_byte(dl, qx_cpu.user_pl);
  if (!dp) return false;
  u64 n = std::min<u64>({get64(1), qx_pc_system.currCountdown, page_room(dl, size, down)});
  if (n == 0) return false;
  T v = getr<T>(i, 0);
  s64 d = down ? -(s64)size : (s64)size;
  for (u64 k = 0; k < n; k++) memcpy(dp + (s64)k * d, &v, size);
  finish_bulk((u32)n, false, true, size, down, true);
  return true;
}

// Memory without a host pointer (a device's, as the VGA window) takes each element as a write
// of its own. The first element of the step goes through the accessors, which check, translate
// (or fault) and write it as the element loop would; the rest of the step sends the following
// elements of that page to the physical addresses of that translation, one tick apart as in the
// loop, so a device sees every write at the same tick. The step ends early where a write raised
// an event or changed the page's translation: the loop looks at both between two elements.
template <class T, unsigned AS>
bool bulk_stos_device(qxInstruction_c *i) {
  constexpr unsigned size = sizeof(T);
  static_assert(AS == 16 || AS == 32);
  if (!i->rep_prefix() || qx_cpu.async_event || long64()) return false;
  if (size > 1 && qx_cpu.alignment_check_mask) return false;
  u32 di = (u32)index_reg<AS>(kRDI);
  u32 count = AS == 16 ? get16(1) : get32(1);
  if (!segment_usable(QX_SEG_REG_ES, di, SegAccessWOK)) return false;
  u32 end = seg_cache(QX_SEG_REG_ES).u.segment.limit_scaled;
  if constexpr (AS == 16) end = std::min<u32>(end, 0xffff);
  bool down = qx_cpu.EFLAGS & kDF;
  u64 dl = linear32(QX_SEG_REG_ES, di);
  if (!first_element_in_page<T>(dl, down)) return false;
  u64 n = std::min<u64>({count, qx_pc_system.currCountdown, page_room(dl, size, down),
                         limit_room(di, end, size, down)});
  if (n < 2) return false;
  const u64 page_tag = (dl & ~(u64)0xfff) | qx_cpu.tlb_space_tag | TLB_NO_HOST;
  const qx_tlb_entry_t &t = qx_cpu.tlb[qx_cpu.tlb_slot(dl)];
  // A page the TLB holds with its host pointer is memory: the host paths serve it.
  if (t.linear_page == (page_tag & ~(u64)TLB_NO_HOST)) return false;
  T v = getr<T>(i, 0);
  swrite<T, AS>(QX_SEG_REG_ES, di, v);
  u32 done = 1;
  if (t.linear_page == page_tag && !(t.deny_bits & (qx_cpu.user_pl | TLB_DENY_WRITE))) {
    const u64 paddr = t.physical_page | (dl & 0xfff);
    const s64 d = down ? -(s64)size : (s64)size;
    if (!down && n > 1) {
      u8 run[4096];
      const size_t bytes = (size_t)(n - 1) * size;
      memcpy(run, &v, size);
      for (size_t have = size; have < bytes; have *= 2)
        memcpy(run + have, run, std::min(have, bytes - have));
      if (rest_as_run((u32)n, size, down, paddr, run)) done = (u32)n;
    }
    for (; done < n && !qx_cpu.async_event && t.linear_page == page_tag; done++) {
      qx_pc_system.count_tick();
      qx_cpu.access_write_physical(paddr + (u64)(d * (s64)done), size, &v);
    }
  }
  // The ticks between the elements are counted already.
  if constexpr (AS == 16)
    step_bulk16(done, false, true, size, down);
  else
    step_bulk(done, false, true, size, down);
  return true;
}

inline void clear_upper(bool si, bool di) {
  if (si) regs()[kRSI] &= 0xffffffffull;
  if (di) regs()[kRDI] &= 0xffffffffull;
}

// Runs the element handler of the address size through the repeat driver.
inline void run_string(qxInstruction_c *i, QxExecutePtr_t f16, QxExecutePtr_t f32,
                       QxExecutePtr_t f64, bool zf, bool si, bool di) {
  QxExecutePtr_t f = by_address_size(i, f16, f32, f64);
  if (zf)
    qx_cpu.repeat_ZF(i, f);
  else
    qx_cpu.repeat(i, f);
  if (f == f32 && !(i->mode_bits & QX_MB_AS64)) clear_upper(si, di);
}

}  // namespace

// Element handlers.
void MOVSB16_XbYb(qxInstruction_c *i) {
  if (!bulk_movs16<u8>(i)) movs<u8, 16>(i);
}
void MOVSB32_XbYb(qxInstruction_c *i) {
  if (!bulk_movs<u8>(i)) movs<u8, 32>(i);
}
void MOVSB64_XbYb(qxInstruction_c *i) {
  if (!bulk_movs64<u8>(i)) movs<u8, 64>(i);
}
void MOVSW16_XwYw(qxInstruction_c *i) {
  if (!bulk_movs16<u16>(i)) movs<u16, 16>(i);
}
void MOVSW32_XwYw(qxInstruction_c *i) {
  if (!bulk_movs<u16>(i)) movs<u16, 32>(i);
}
void MOVSW64_XwYw(qxInstruction_c *i) {
  if (!bulk_movs64<u16>(i)) movs<u16, 64>(i);
}
void MOVSD16_XdYd(qxInstruction_c *i) {
  if (!bulk_movs16<u32>(i)) movs<u32, 16>(i);
}
void MOVSD32_XdYd(qxInstruction_c *i) {
  if (!bulk_movs<u32>(i)) movs<u32, 32>(i);
}
void MOVSD64_XdYd(qxInstruction_c *i) {
  if (!bulk_movs64<u32>(i)) movs<u32, 64>(i);
}
void MOVSQ32_XqYq(qxInstruction_c *i) {
  movs<u64, 32>(i);
}
void MOVSQ64_XqYq(qxInstruction_c *i) {
  if (!bulk_movs64<u64>(i)) movs<u64, 64>(i);
}

void CMPSB16_XbYb(qxInstruction_c *i) {
  cmps<u8, 16>(i);
}
void CMPSB32_XbYb(qxInstruction_c *i) {
  cmps<u8, 32>(i);
}
void CMPSB64_XbYb(qxInstruction_c *i) {
  cmps<u8, 64>(i);
}
void CMPSW16_XwYw(qxInstruction_c *i) {
  cmps<u16, 16>(i);
}
void CMPSW32_XwYw(qxInstruction_c *i) {
  cmps<u16, 32>(i);
}
void CMPSW64_XwYw(qxInstruction_c *i) {
  cmps<u16, 64>(i);
}
void CMPSD16_XdYd(qxInstruction_c *i) {
  cmps<u32, 16>(i);
}
void CMPSD32_XdYd(qxInstruction_c *i) {
  cmps<u32, 32>(i);
}
void CMPSD64_XdYd(qxInstruction_c *i) {
  cmps<u32, 64>(i);
}
void CMPSQ32_XqYq(qxInstruction_c *i) {
  cmps<u64, 32>(i);
}
void CMPSQ64_XqYq(qxInstruction_c *i) {
  cmps<u64, 64>(i);
}

void SCASB16_ALXb(qxInstruction_c *i) {
  scas<u8, 16>(i);
}
void SCASB32_ALXb(qxInstruction_c *i) {
  scas<u8, 32>(i);
}
void SCASB64_ALXb(qxInstruction_c *i) {
  scas<u8, 64>(i);
}
void SCASW16_AXXw(qxInstruction_c *i) {
  scas<u16, 16>(i);
}
void SCASW32_AXXw(qxInstruction_c *i) {
  scas<u16, 32>(i);
}
void SCASW64_AXXw(qxInstruction_c *i) {
  scas<u16, 64>(i);
}
void SCASD16_EAXXd(qxInstruction_c *i) {
  scas<u32, 16>(i);
}
void SCASD32_EAXXd(qxInstruction_c *i) {
  scas<u32, 32>(i);
}
void SCASD64_EAXXd(qxInstruction_c *i) {
  scas<u32, 64>(i);
}
void SCASQ32_RAXXq(qxInstruction_c *i) {
  scas<u64, 32>(i);
}
void SCASQ64_RAXXq(qxInstruction_c *i) {
  scas<u64, 64>(i);
}

void STOSB16_YbAL(qxInstruction_c *i) {
  if (!bulk_stos<u8, 16>(i) && !bulk_stos_device<u8, 16>(i)) stos<u8, 16>(i);
}
void STOSB32_YbAL(qxInstruction_c *i) {
  if (!bulk_stos<u8, 32>(i) && !bulk_stos_device<u8, 32>(i)) stos<u8, 32>(i);
}
void STOSB64_YbAL(qxInstruction_c *i) {
  if (!bulk_stos64<u8>(i)) stos<u8, 64>(i);
}
void STOSW16_YwAX(qxInstruction_c *i) {
  if (!bulk_stos<u16, 16>(i) && !bulk_stos_device<u16, 16>(i)) stos<u16, 16>(i);
}
void STOSW32_YwAX(qxInstruction_c *i) {
  if (!bulk_stos<u16, 32>(i) && !bulk_stos_device<u16, 32>(i)) stos<u16, 32>(i);
}
void STOSW64_YwAX(qxInstruction_c *i) {
  if (!bulk_stos64<u16>(i)) stos<u16, 64>(i);
}
void STOSD16_YdEAX(qxInstruction_c *i) {
  if (!bulk_stos<u32, 16>(i) && !bulk_stos_device<u32, 16>(i)) stos<u32, 16>(i);
}
void STOSD32_YdEAX(qxInstruction_c *i) {
  if (!bulk_stos<u32, 32>(i) && !bulk_stos_device<u32, 32>(i)) stos<u32, 32>(i);
}
void STOSD64_YdEAX(qxInstruction_c *i) {
  if (!bulk_stos64<u32>(i)) stos<u32, 64>(i);
}
void STOSQ32_YqRAX(qxInstruction_c *i) {
  stos<u64, 32>(i);
}
void STOSQ64_YqRAX(qxInstruction_c *i) {
  if (!bulk_stos64<u64>(i)) stos<u64, 64>(i);
}

void LODSB16_ALXb(qxInstruction_c *i) {
  lods<u8, 16>(i);
}
void LODSB32_ALXb(qxInstruction_c *i) {
  lods<u8, 32>(i);
}
void LODSB64_ALXb(qxInstruction_c *i) {
  lods<u8, 64>(i);
}
void LODSW16_AXXw(qxInstruction_c *i) {
  lods<u16, 16>(i);
}
void LODSW32_AXXw(qxInstruction_c *i) {
  lods<u16, 32>(i);
}
void LODSW64_AXXw(qxInstruction_c *i) {
  lods<u16, 64>(i);
}
void LODSD16_EAXXd(qxInstruction_c *i) {
  lods<u32, 16>(i);
}
void LODSD32_EAXXd(qxInstruction_c *i) {
  lods<u32, 32>(i);
}
void LODSD64_EAXXd(qxInstruction_c *i) {
  lods<u32, 64>(i);
}
void LODSQ32_RAXXq(qxInstruction_c *i) {
  lods<u64, 32>(i);
}
void LODSQ64_RAXXq(qxInstruction_c *i) {
  lods<u64, 64>(i);
}

// Repeat wrappers.
#define QX_STRING_WRAPPER(NAME, E16, E32, E64, ZF, SI, DI) \
  void NAME(qxInstruction_c *i) {                          \
    run_string(i, E16, E32, E64, ZF, SI, DI);              \
  }

QX_STRING_WRAPPER(REP_MOVSB_XbYb, MOVSB16_XbYb, MOVSB32_XbYb, MOVSB64_XbYb, false, true, true)
QX_STRING_WRAPPER(REP_MOVSW_XwYw, MOVSW16_XwYw, MOVSW32_XwYw, MOVSW64_XwYw, false, true, true)
QX_STRING_WRAPPER(REP_MOVSD_XdYd, MOVSD16_XdYd, MOVSD32_XdYd, MOVSD64_XdYd, false, true, true)
QX_STRING_WRAPPER(REP_MOVSQ_XqYq, MOVSQ32_XqYq, MOVSQ32_XqYq, MOVSQ64_XqYq, false, true, true)
QX_STRING_WRAPPER(REP_CMPSB_XbYb, CMPSB16_XbYb, CMPSB32_XbYb, CMPSB64_XbYb, true, true, true)
QX_STRING_WRAPPER(REP_CMPSW_XwYw, CMPSW16_XwYw, CMPSW32_XwYw, CMPSW64_XwYw, true, true, true)
QX_STRING_WRAPPER(REP_CMPSD_XdYd, CMPSD16_XdYd, CMPSD32_XdYd, CMPSD64_XdYd, true, true, true)
QX_STRING_WRAPPER(REP_CMPSQ_XqYq, CMPSQ32_XqYq, CMPSQ32_XqYq, CMPSQ64_XqYq, true, true, true)
QX_STRING_WRAPPER(REP_SCASB_ALXb, SCASB16_ALXb, SCASB32_ALXb, SCASB64_ALXb, true, false, true)
QX_STRING_WRAPPER(REP_SCASW_AXXw, SCASW16_AXXw, SCASW32_AXXw, SCASW64_AXXw, true, false, true)
QX_STRING_WRAPPER(REP_SCASD_EAXXd, SCASD16_EAXXd, SCASD32_EAXXd, SCASD64_EAXXd, true, false, true)
QX_STRING_WRAPPER(REP_SCASQ_RAXXq, SCASQ32_RAXXq, SCASQ32_RAXXq, SCASQ64_RAXXq, true, false, true)
QX_STRING_WRAPPER(REP_STOSB_YbAL, STOSB16_YbAL, STOSB32_YbAL, STOSB64_YbAL, false, false, true)
QX_STRING_WRAPPER(REP_STOSW_YwAX, STOSW16_YwAX, STOSW32_YwAX, STOSW64_YwAX, false, false, true)
QX_STRING_WRAPPER(REP_STOSD_YdEAX, STOSD16_YdEAX, STOSD32_YdEAX, STOSD64_YdEAX, false, false, true)
QX_STRING_WRAPPER(REP_STOSQ_YqRAX, STOSQ32_YqRAX, STOSQ32_YqRAX, STOSQ64_YqRAX, false, false, true)
QX_STRING_WRAPPER(REP_LODSB_ALXb, LODSB16_ALXb, LODSB32_ALXb, LODSB64_ALXb, false, true, false)
QX_STRING_WRAPPER(REP_LODSW_AXXw, LODSW16_AXXw, LODSW32_AXXw, LODSW64_AXXw, false, true, false)
QX_STRING_WRAPPER(REP_LODSD_EAXXd, LODSD16_EAXXd, LODSD32_EAXXd, LODSD64_EAXXd, false, true, false)
QX_STRING_WRAPPER(REP_LODSQ_RAXXq, LODSQ32_RAXXq, LODSQ32_RAXXq, LODSQ64_RAXXq, false, true, false)
