// Guest virtual memory accessors: segmentation (or the canonical rule in 64-bit mode), the
// alignment check and the TLB fast path through the entry's host pointer; everything else goes to
// the slow path of the address translation.

#include "cpu/cpu.h"

#include "cpu/mmu/access_inline.h"

#include <cstring>

namespace {

// Guest reads and writes are turned into host memory accesses here, in 32-bit, 64-bit, 16-byte,
// new-stack and system forms. An access is checked against its segment or the canonical rule,
// looked up in the TLB by the slot of its last byte, and then either served through the entry's
// host pointer or passed to access_read_linear or access_write_linear. Failed checks leave through
// exception(). Segment checks cache their outcome in the segment's valid bits and bounds, which
// later accesses reuse. A read-modify-write read leaves its target in rmw_xlation, and the
// matching write-back must follow before another such read replaces it.
inline bool is_canonical(u64 a) {
  // The shifts copy bit 47 over the top 16 bits, so only an address already in that form compares
  // equal: 0x0000800000000000 becomes 0xffff800000000000 and is rejected.
  return (u64)(((s64)a << 16) >> 16) == a;
}

// Tells the trace cache about a write of `len` bytes at `laddr` through the host pointer of TLB
// entry `t`. A page that no longer holds decoded instructions gives the entry its inline write
// paths back, which a trace decoded there later takes away again (stamp_page): an entry filled
// while the page held code would otherwise send every write to it here until it is refilled.
inline void smc_check(qx_tlb_entry_t *t, u64 laddr, unsigned len) {
  u64 pa = t->physical_page | (laddr & 0xfff);
  u32 *stamp = &pageWriteStampTable[(u32)pa >> 12];
  if (*stamp) {
    // One stamp bit stands for 128 bytes of the page. Accesses here are at most 16 bytes long, so
    // the first and last byte name every block touched: 4 bytes at page offset 0x7e reach 0x81 and
    // give bits 0 and 1, mask 3.
    u32 mask = (1u << ((pa & 0xfff) >> 7)) | (1u << (((pa + len - 1) & 0xfff) >> 7));
    // The page holds decoded code, but not in the blocks written. The deny bit stays, so later
    // writes through this entry are still checked.
    if (!(*stamp & mask)) return;
    // Runs before the callers store their data, while the stamp still shows the blocks as
    // occupied.
    handleSMC(pa, mask);
    *stamp &= ~mask;
    // Other blocks of the page still hold code, so the entry must keep its deny bit.
    if (*stamp) return;
  }
  // Reached only with a stamp of zero, either found that way or just emptied.
  t->deny_bits &= ~TLB_DENY_SMC;
}

// Fast limit test of a segment whose read-OK or write-OK bit is set: offset + len - 1 <= limit
// (the limit is at least 15 then, so the subtraction cannot wrap). Those bits are only set for
// expand-up segments, where a limit of 4 GB - 1 lets every access through: one that runs past
// 4 GB wraps around to linear address 0, as on the processor.
inline bool fast_limit_ok(const qx_segment_reg_t *seg, u32 off, unsigned len) {
  const u32 limit = seg->cache.u.segment.limit_scaled;
  // With limit 0xffff and len 4 the last offset accepted is 0xfffc. The 4 GB - 1 case needs its
  // own test, since the subtraction would turn down offset 0xfffffffe, which has to wrap.
  return limit == 0xffffffff || off <= limit - (len - 1);
}

// The accessors' TLB test of entry `t` against an access's tag: a hit, or a global entry of an
// earlier space that moves into the current one and then hits.
inline bool tag_hit(qx_cpu_c *c, qx_tlb_entry_t *t, u64 tag) {
  // Adding the current space's tag keeps entries filled under another address space from matching.
  // Callers may leave low address bits in the tag on purpose, to make a misaligned access miss.
  tag |= c->tlb_space_tag;
  // The tag is compared again after a successful claim, because the claim alone does not settle
  // that the entry maps this page.
  return t->linear_page == tag || (c->TLB_claim_global(t) && t->linear_page == tag);
}

// Guest addresses may be misaligned for T, so the bytes are copied with memcpy rather than read
// through a cast pointer, which would be undefined behaviour.
template <typename T>
inline T load_host(const u8 *p) {
  T v;
  memcpy(&v, p, sizeof(T));
  return v;
}

// The storing counterpart, using memcpy for the same reason. It checks nothing: the permission
// test and smc_check must come first.
template <typename T>
inline void store_host(u8 *p, T v) {
  memcpy(p, &v, sizeof(T));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Segment checks.

// An expand-up segment of 4 GB - 1 has no offset beyond its limit: an access that runs past 4 GB
// wraps (see fast_limit_ok).
static bool limit_normal(const qx_segment_reg_t *seg, u32 off, unsigned len) {
  u32 limit = seg->cache.u.segment.limit_scaled;
  // Must come first: limit + 1 would wrap to 0 in the test below.
  if (limit == 0xffffffff) return true;
  // The second test covers a segment shorter than the access. With limit 1 and len 4, limit + 1 -
  // len wraps to 0xfffffffe and the first test would let nearly every offset through.
  return !(off > limit + 1 - len || limit < len - 1);
}

// The valid offsets of an expand-down segment lie above the limit, up to 0xffff or 4 GB - 1
// depending on d_b.
static bool limit_expand_down(const qx_segment_reg_t *seg, u32 off, unsigned len) {
  u32 upper = seg->cache.u.segment.d_b ? 0xffffffff : 0xffff;
  u32 limit = seg->cache.u.segment.limit_scaled;
  // The 0xffff test comes before upper - off, which would otherwise wrap. With a 16-bit segment
  // and limit 0x0fff, offset 0x1000 passes, while 4 bytes at 0xfffe fail because only one byte
  // follows the first.
  return !((!seg->cache.u.segment.d_b && off > 0xffff) || off <= limit || upper - off < len - 1);
}

// The inline accessors' bounds of a segment whose read-OK (write-OK) bit is set, one for each
// access width: the offsets below it leave the access's last byte within the limit. Bounds once
// made stay until the bits are stored again, which clears them (the first, the limit + 1, is
// never 0). With a limit of 4 GB - 1 every offset passes at every width (an access past 4 GB
// wraps; its TLB test fails inline, as for any page crossing, and the accessor splits it).
static void set_ends(u64 *end, const qx_segment_reg_t *seg) {
  if (end[0]) return;
  // Held in 64 bits so that a limit of 4 GB - 1 gives 2^32 and not 0.
  const u64 past_limit = (u64)seg->cache.u.segment.limit_scaled + 1;
  for (unsigned k = 0; k < 4; k++) {
    // Index k stands for a width of 1 << k bytes. For limit 0xffff and k = 2 the bound is 0x10000
    // - 3 = 0xfffd, so offset 0xfffc is the last that passes.
    const u64 tail = past_limit == (1ull << 32) ? 0 : (1u << k) - 1;
    end[k] = past_limit > tail ? past_limit - tail : 0;
  }
}
static void set_read_end(qx_segment_reg_t *seg) {
  set_ends(seg->cache.valid.read_end, seg);
}
static void set_write_end(qx_segment_reg_t *seg) {
  set_ends(seg->cache.valid.write_end, seg);
}

// Both callers pass the read-OK bit, so the read bounds are made without a test.
static void set_ok_bits(qx_segment_reg_t *seg, u32 bits) {
  // A limit under 15 is never cached: fast_limit_ok subtracts up to 15 for a 16-byte access and
  // would wrap. Such segments take the full checks on each access.
  if (seg->cache.u.segment.limit_scaled < 15) return;
  seg->cache.valid.bits |= bits;
  set_read_end(seg);
  if (bits & SegAccessWOK) set_write_end(seg);
}

// Reports failure by returning false and raises nothing, because the fault differs by caller: a
// new stack needs #SS with a selector, an ordinary access the fault of its segment.
bool qx_cpu_c::write_virtual_checks(qx_segment_reg_t *seg, u32 off, unsigned len) {
  if (!(seg->cache.valid & SegValidCache)) {
    ldebug("write_virtual_checks(): segment descriptor not valid");
    return false;
  }
  if (!seg->cache.p) {
    error("write_virtual_checks(): segment not present");
    return false;
  }
  switch (seg->cache.type) {
    case 0:
    case 1:
    case 4:
    case 5:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    // These are the read-only data types (0, 1, 4, 5) and all code types (8 to 15), none of which
    // can be written.
    case 15: error("write_virtual_checks(): no write access to seg"); return false;
    case 2:
    case 3:
      if (!limit_normal(seg, off, len)) {
        error("write_virtual_checks(): write beyond limit, r/w");
        return false;
      }
      // A writable data segment is readable as well, so one passed write check also spares later
      // reads the full check.
      set_ok_bits(seg, SegAccessROK | SegAccessWOK);
      return true;
    case 6:
    case 7:
      if (!limit_expand_down(seg, off, len)) {
        error("write_virtual_checks(): write beyond limit, r/w ED");
        return false;
      }
      // No OK bit is set for expand-down segments. fast_limit_ok accepts offsets below the limit,
      // which are exactly the ones that are invalid here.
      return true;
    default:
      panic("write_virtual_checks(): unknown descriptor type=%d", seg->cache.type);
      return true;
  }
}

// Shared by data reads and instruction fetches. The exec argument changes the name in the messages
// and whether execute-only code segments are acceptable.
static bool read_like_checks(qx_cpu_c *c, qx_segment_reg_t *seg, u32 off, unsigned len, bool exec) {
  const char *name = exec ? "execute_virtual_checks" : "read_virtual_checks";
  if (!(seg->cache.valid & SegValidCache)) {
    c->ldebug("%s(): segment descriptor not valid", name);
    return false;
  }
  if (!seg->cache.p) {
    c->error("%s(): segment not present", name);
    return false;
  }
  switch (seg->cache.type) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 10:
    case 11:
    case 14:
    case 15:
      if (!limit_normal(seg, off, len)) {
        c->error("%s(): read beyond limit", name);
        return false;
      }
      // Reached for expand-up data and readable code. Write permission is not recorded, even for
      // the writable types 2 and 3, so the first write still runs its own checks.
      set_ok_bits(seg, SegAccessROK);
      return true;
    case 4:
    case 5:
    case 6:
    case 7:
      if (!limit_expand_down(seg, off, len)) {
        c->error("%s(): read beyond limit ED", name);
        return false;
      }
      return true;
    case 8:
    case 9:
    case 12:
    case 13:
      if (!exec) {
        c->error("read_virtual_checks(): execute only");
        return false;
      }
      if (!limit_normal(seg, off, len)) {
        c->error("execute_virtual_checks(): read beyond limit execute only");
        return false;
      }
      // The read-OK bit stays clear on purpose: setting it after a fetch would let data reads of
      // an execute-only segment pass the fast test.
      return true;
    default: c->panic("%s(): unknown descriptor type=%d", name, seg->cache.type); return true;
  }
}

bool qx_cpu_c::read_virtual_checks(qx_segment_reg_t *seg, u32 off, unsigned len) {
  return read_like_checks(this, seg, off, len, false);
}

bool qx_cpu_c::execute_virtual_checks(qx_segment_reg_t *seg, u32 off, unsigned len) {
  return read_like_checks(this, seg, off, len, true);
}

// Bit s of each mask names segment register s. The result is true when offsets in all the named
// segments equal linear addresses and no limit can be hit; with both masks empty it is true as
// well.
bool qx_segments_flat(u32 reads, u32 writes) {
  for (unsigned s = 0; s <= QX_SEG_REG_GS; s++) {
    if (!((reads | writes) >> s & 1)) continue;
    const qx_descriptor_t &d = qx_cpu.sregs[s].cache;
    // A segment named in both masks is tested as a write. That is enough, since the writable types
    // 2 and 3 are also among the readable ones.
    const bool write = writes >> s & 1;
    // The expand-up data (and, for reads, readable code) types of the checks above.
    const u32 types = write ? 0x000c : 0xcc0f;
    // The type number picks a bit of the mask: type 2 passes 0x000c, while type 10, readable code,
    // passes only the read mask 0xcc0f.
    if (!(d.valid & SegValidCache) || !d.p || !(types >> d.type & 1) ||
        d.u.segment.limit_scaled != 0xffffffff || (u32)d.u.segment.base != 0)
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// 32-bit forms.

namespace {

// Segment part of a 32-bit access of `len` bytes: the fast limit test while the segment's
// read-OK (or write-OK) bit is cached, else the full checks, which may set that bit.
__attribute__((always_inline)) inline bool seg_write_ok(qx_cpu_c *c, qx_segment_reg_t *seg, u32 off,
                                                        unsigned len, const char *name) {
  // The caller raises the fault when this returns false, as the vector and error code depend on
  // whether a new stack is being written.
  if (!(seg->cache.valid & SegAccessWOK)) return c->write_virtual_checks(seg, off, len);
  if (fast_limit_ok(seg, off, len)) {
    // Refills the inline bounds if they are still zero, so that the next write can be settled
    // without coming here.
    set_write_end(seg);
    return true;
  }
  c->error("%s(): segment limit violation", name);
  return false;
}
// The same checks raising the segment's fault (#SS for SS, else #GP) when they fail.
__attribute__((always_inline)) inline void check_read32(qx_cpu_c *c, qx_segment_reg_t *seg,
                                                        unsigned s, u32 off, unsigned len,
                                                        const char *name) {
  if (seg->cache.valid & SegAccessROK) {
    if (!fast_limit_ok(seg, off, len)) {
      c->error("%s(): segment limit violation", name);
      // exception() does not return, so code after these checks may rely on the segment test
      // having passed.
      c->exception(c->int_number(s), 0);
    }
    set_read_end(seg);
  } else if (!c->read_virtual_checks(seg, off, len)) {
    c->exception(c->int_number(s), 0);
  }
}
__attribute__((always_inline)) inline void check_write32(qx_cpu_c *c, qx_segment_reg_t *seg,
                                                         unsigned s, u32 off, unsigned len,
                                                         const char *name) {
  // Also used by read-modify-write reads, which must prove write permission before they read.
  if (seg->cache.valid & SegAccessWOK) {
    if (!fast_limit_ok(seg, off, len)) {
      c->error("%s(): segment limit violation", name);
      c->exception(c->int_number(s), 0);
    }
    set_write_end(seg);
  } else if (!c->write_virtual_checks(seg, off, len)) {
    c->exception(c->int_number(s), 0);
  }
}

template <typename T>
__attribute__((always_inline)) inline T read32(qx_cpu_c *c, unsigned s, u32 off, const char *name) {
  constexpr unsigned len = sizeof(T);
  qx_segment_reg_t *seg = &c->sregs[s];
  check_read32(c, seg, s, off, len, name);
  // The sum is cut to 32 bits, so base plus offset wraps at 4 GB.
  u32 laddr = (u32)(seg->cache.u.segment.base + off);
  // The slot is that of the last byte while the tag is that of the first, so an access across a
  // page edge misses. Four bytes at 0x1ffe look in the slot of page 0x2000 with tag 0x1000.
  qx_tlb_entry_t *t = &c->tlb[c->tlb_slot(laddr + len - 1)];
  // While the alignment mask is on, the low address bits stay in the tag. A dword at 0x1002 then
  // looks for 0x1002, cannot match page 0x1000, and reaches the #AC test without costing aligned
  // hits anything.
  u64 tag = laddr & (0xfffff000u | (len > 1 ? (c->alignment_check_mask & (len - 1)) : 0));
  if (tag_hit(c, t, tag) && !(t->deny_bits & c->user_pl)) return load_host<T>(t->host(laddr));
  // A misaligned access raises #AC before any translation is attempted, so it cannot take a page
  // fault first.
  if (len > 1 && c->alignment_check_mask && (laddr & (len - 1))) {
    c->error("%s(): #AC misaligned access", name);
    c->exception(QX_AC_EXCEPTION, 0);
  }
  T data;
  c->access_read_linear(laddr, len, c->CPL(), ACCESS_READ, &data);
  return data;
}

template <typename T>
__attribute__((always_inline)) inline void write32_seg(qx_cpu_c *c, qx_segment_reg_t *seg,
                                                       unsigned s, u32 off, T data, unsigned pl,
                                                       const char *name, bool new_stack) {
  constexpr unsigned len = sizeof(T);
  if (!seg_write_ok(c, seg, off, len, name)) {
    if (new_stack) {
      u16 sel = seg->selector.value;
      // The error code carries the selector with its RPL bits cleared when that RPL differs from
      // CPL: selector 0x0011 at CPL 3 gives 0x0010. Otherwise it is 0.
      c->exception(QX_SS_EXCEPTION, (seg->selector.rpl != c->CPL()) ? (sel & 0xfffc) : 0);
    }
    c->exception(c->int_number(s), 0);
  }
  u32 laddr = (u32)(seg->cache.u.segment.base + off);
  // The level comes from pl and not from the current mode, because a new stack may belong to a
  // different privilege level than the running code.
  u32 user = (pl == 3);
  // Writes to a new stack below level 3 skip the alignment check; all others follow the current
  // mask.
  u32 acm = (!new_stack || pl == 3) ? c->alignment_check_mask : 0;
  qx_tlb_entry_t *t = &c->tlb[c->tlb_slot(laddr + len - 1)];
  u64 tag = laddr & (0xfffff000u | (len > 1 ? (acm & (len - 1)) : 0));
  if (tag_hit(c, t, tag) && !(t->deny_bits & (user | TLB_DENY_WRITE))) {
    // Decoded instructions covering these bytes have to be dropped before the bytes change.
    smc_check(t, laddr, len);
    store_host<T>(t->host(laddr), data);
    return;
  }
  if (len > 1 && acm && (laddr & (len - 1))) {
    c->error("%s(): #AC misaligned access", name);
    c->exception(QX_AC_EXCEPTION, 0);
  }
  c->access_write_linear(laddr, len, pl, &data);
}

template <typename T>
__attribute__((always_inline)) inline T read_rmw32(qx_cpu_c *c, unsigned s, u32 off,
                                                   const char *name) {
  constexpr unsigned len = sizeof(T);
  qx_segment_reg_t *seg = &c->sregs[s];
  // Write rights are checked before the read, so an instruction that cannot store its result
  // faults before it has changed anything.
  check_write32(c, seg, s, off, len, name);
  u32 laddr = (u32)(seg->cache.u.segment.base + off);
  qx_tlb_entry_t *t = &c->tlb[c->tlb_slot(laddr + len - 1)];
  u64 tag = laddr & (0xfffff000u | (len > 1 ? (c->alignment_check_mask & (len - 1)) : 0));
  if (tag_hit(c, t, tag) && !(t->deny_bits & (c->user_pl | TLB_DENY_WRITE))) {
    // Done in the read half because write_rmw stores through the saved pointer without looking at
    // the stamp.
    smc_check(t, laddr, len);
    u8 *hp = t->host(laddr);
    // Hands the host address to write_rmw, which then needs no second lookup or permission test.
    c->rmw_xlation.rmw_target = (u64)(uintptr_t)hp;
    return load_host<T>(hp);
  }
  if (len > 1 && c->alignment_check_mask && (laddr & (len - 1))) {
    c->error("%s(): #AC misaligned access", name);
    c->exception(QX_AC_EXCEPTION, 0);
  }
  T data;
  c->access_read_linear(laddr, len, c->CPL(), ACCESS_RMW, &data);
  return data;
}

// 64-bit forms.
template <typename T>
__attribute__((always_inline)) inline T read64(qx_cpu_c *c, unsigned s, u64 off, const char *name,
                                               unsigned rw) {
  constexpr unsigned len = sizeof(T);
  // In 64-bit mode the bases of ES, CS, SS and DS are ignored; only FS and GS contribute.
  u64 laddr = off + (s >= QX_SEG_REG_FS ? c->sregs[s].cache.u.segment.base : 0);
  qx_tlb_entry_t *t = &c->tlb[c->tlb_slot(laddr + len - 1)];
  u64 tag = laddr & (~(u64)0xfff | (len > 1 ? (c->alignment_check_mask & (len - 1)) : 0));
  // A read-modify-write has to hit a writable entry, otherwise the slow path must sort out write
  // permission before the data is returned.
  u32 deny = rw == ACCESS_RMW ? (c->user_pl | TLB_DENY_WRITE) : c->user_pl;
  if (tag_hit(c, t, tag) && !(t->deny_bits & deny)) {
    u8 *hp = t->host(laddr);
    if (rw == ACCESS_RMW) {
      smc_check(t, laddr, len);
      c->rmw_xlation.rmw_target = (u64)(uintptr_t)hp;
    }
    return load_host<T>(hp);
  }
  // The canonical tests run only after a miss, so hits do not pay for them, and they come before
  // the slow path is given the address.
  if (!is_canonical(laddr)) {
    c->error("%s(): canonical failure", name);
    c->exception(c->int_number(s), 0);
  }
  if (len > 1 && c->alignment_check_mask && (laddr & (len - 1))) {
    c->error("%s(): #AC misaligned access", name);
    c->exception(QX_AC_EXCEPTION, 0);
  }
  // The first byte can be canonical while the last is not: 4 bytes at 0x00007ffffffffffe end at
  // 0x0000800000000001.
  if (len > 1 && !is_canonical(laddr + len - 1)) {
    c->error("%s(): canonical failure", name);
    c->exception(c->int_number(s), 0);
  }
  T data;
  c->access_read_linear(laddr, len, c->CPL(), rw, &data);
  return data;
}

// Takes a finished linear address, so the caller supplies what the segment would have told it: the
// fault vector, the privilege level and whether alignment counts.
template <typename T>
__attribute__((always_inline)) inline void write64_lin(qx_cpu_c *c, u64 laddr, T data, unsigned pl,
                                                       unsigned fault_vec, bool acheck,
                                                       const char *name) {
  constexpr unsigned len = sizeof(T);
  u32 acm = acheck ? c->alignment_check_mask : 0;
  qx_tlb_entry_t *t = &c->tlb[c->tlb_slot(laddr + len - 1)];
  u64 tag = laddr & (~(u64)0xfff | (len > 1 ? (acm & (len - 1)) : 0));
  if (tag_hit(c, t, tag) && !(t->deny_bits & ((pl == 3) | TLB_DENY_WRITE))) {
    smc_check(t, laddr, len);
    store_host<T>(t->host(laddr), data);
    return;
  }
  if (!is_canonical(laddr)) {
    c->error("%s(): canonical failure", name);
    c->exception(fault_vec, 0);
  }
  if (len > 1 && acm && (laddr & (len - 1))) {
    c->error("%s(): #AC misaligned access", name);
    c->exception(QX_AC_EXCEPTION, 0);
  }
  if (len > 1 && !is_canonical(laddr + len - 1)) {
    c->error("%s(): canonical failure", name);
    c->exception(fault_vec, 0);
  }
  c->access_write_linear(laddr, len, pl, &data);
}

inline u64 lin64(qx_cpu_c *c, unsigned s, u64 off) {
  return off + (s >= QX_SEG_REG_FS ? c->sregs[s].cache.u.segment.base : 0);
}

}  // namespace

// Each accessor tries the inline TLB-hit path first (no frame); the checks and the slow path are
// out of line behind it.
namespace {
// Repeats the whole access from the segment check on, since the inline attempt only reports that
// it failed and not why. Keeping it out of line leaves the hit path small.
template <typename T>
__attribute__((noinline)) T read32_slow(qx_cpu_c *c, unsigned s, u32 off, const char *name) {
  return read32<T>(c, s, off, name);
}
template <typename T>
__attribute__((noinline)) void write32_slow(qx_cpu_c *c, unsigned s, u32 off, T data,
                                            const char *name) {
  // An ordinary write passes CPL as its level and false for new_stack, so a failed check raises
  // the segment's own fault.
  write32_seg<T>(c, &c->sregs[s], s, off, data, c->CPL(), name, false);
}
template <typename T>
__attribute__((noinline)) T rmw32_slow(qx_cpu_c *c, unsigned s, u32 off, const char *name) {
  return read_rmw32<T>(c, s, off, name);
}
template <typename T>
__attribute__((noinline)) T read64_slow(qx_cpu_c *c, unsigned s, u64 off, const char *name,
                                        unsigned rw) {
  return read64<T>(c, s, off, name, rw);
}
template <typename T>
__attribute__((noinline)) void write64_slow(qx_cpu_c *c, unsigned s, u64 off, T data,
                                            const char *name) {
  write64_lin<T>(c, lin64(c, s, off), data, c->CPL(), c->int_number(s), true, name);
}
}  // namespace

// The inline attempt fills v only when it returns true; on false nothing is taken from it. #name
// turns the accessor's name into the text used in error messages.
#define QX_R32(name, T)                          \
  T qx_cpu_c::name(unsigned s, u32 off) {        \
    T v;                                         \
    if (qxfast::read32<T>(s, off, &v)) return v; \
    return read32_slow<T>(this, s, off, #name);  \
  }
#define QX_W32(name, T)                              \
  void qx_cpu_c::name(unsigned s, u32 off, T data) { \
    if (qxfast::write32<T>(s, off, data)) return;    \
    write32_slow<T>(this, s, off, data, #name);      \
  }
#define QX_RMW32(name, T)                            \
  T qx_cpu_c::name(unsigned s, u32 off) {            \
    T v;                                             \
    if (qxfast::read_rmw32<T>(s, off, &v)) return v; \
    return rmw32_slow<T>(this, s, off, #name);       \
  }
#define QX_R64(name, T)                                      \
  T qx_cpu_c::name(unsigned s, u64 off) {                    \
    T v;                                                     \
    if (qxfast::read64<T>(s, off, &v)) return v;             \
    return read64_slow<T>(this, s, off, #name, ACCESS_READ); \
  }
// Differs from the plain read in passing ACCESS_RMW, which makes read64_slow demand a writable
// entry and save the write-back target.
#define QX_RMW64(name, T)                                   \
  T qx_cpu_c::name(unsigned s, u64 off) {                   \
    T v;                                                    \
    if (qxfast::read_rmw64<T>(s, off, &v)) return v;        \
    return read64_slow<T>(this, s, off, #name, ACCESS_RMW); \
  }
#define QX_W64(name, T)                              \
  void qx_cpu_c::name(unsigned s, u64 off, T data) { \
    if (qxfast::write64<T>(s, off, data)) return;    \
    write64_slow<T>(this, s, off, data, #name);      \
  }

QX_R32(read_virtual_byte_32, u8)
QX_R32(read_virtual_word_32, u16)
QX_R32(read_virtual_dword_32, u32)
QX_R32(read_virtual_qword_32, u64)
QX_W32(write_virtual_byte_32, u8)
QX_W32(write_virtual_word_32, u16)
QX_W32(write_virtual_dword_32, u32)
QX_W32(write_virtual_qword_32, u64)
QX_RMW32(read_RMW_virtual_byte_32, u8)
QX_RMW32(read_RMW_virtual_word_32, u16)
QX_RMW32(read_RMW_virtual_dword_32, u32)
QX_RMW32(read_RMW_virtual_qword_32, u64)
QX_R64(read_virtual_byte_64, u8)
QX_R64(read_virtual_word_64, u16)
QX_R64(read_virtual_dword_64, u32)
QX_R64(read_virtual_qword_64, u64)
QX_RMW64(read_RMW_virtual_byte_64, u8)
QX_RMW64(read_RMW_virtual_word_64, u16)
QX_RMW64(read_RMW_virtual_dword_64, u32)
QX_RMW64(read_RMW_virtual_qword_64, u64)
QX_W64(write_virtual_byte_64, u8)
QX_W64(write_virtual_word_64, u16)
QX_W64(write_virtual_dword_64, u32)
QX_W64(write_virtual_qword_64, u64)

void qx_cpu_c::write_new_stack_word_32(qx_segment_reg_t *seg, u32 off, unsigned pl, u16 data) {
  // The segment is passed separately from the SS index because the new stack's descriptor need not
  // be the one loaded in sregs.
  write32_seg<u16>(this, seg, QX_SEG_REG_SS, off, data, pl, "write_new_stack_word_32", true);
}
void qx_cpu_c::write_new_stack_dword_32(qx_segment_reg_t *seg, u32 off, unsigned pl, u32 data) {
  write32_seg<u32>(this, seg, QX_SEG_REG_SS, off, data, pl, "write_new_stack_dword_32", true);
}
void qx_cpu_c::write_new_stack_qword_32(qx_segment_reg_t *seg, u32 off, unsigned pl, u64 data) {
  write32_seg<u64>(this, seg, QX_SEG_REG_SS, off, data, pl, "write_new_stack_qword_32", true);
}
void qx_cpu_c::write_new_stack_word_64(u64 laddr, unsigned pl, u16 data) {
  // The caller has already formed the linear address. Failures raise #SS, and alignment counts
  // only for a level 3 stack.
  write64_lin<u16>(this, laddr, data, pl, QX_SS_EXCEPTION, pl == 3, "write_new_stack_word_64");
}
void qx_cpu_c::write_new_stack_dword_64(u64 laddr, unsigned pl, u32 data) {
  write64_lin<u32>(this, laddr, data, pl, QX_SS_EXCEPTION, pl == 3, "write_new_stack_dword_64");
}
void qx_cpu_c::write_new_stack_qword_64(u64 laddr, unsigned pl, u64 data) {
  write64_lin<u64>(this, laddr, data, pl, QX_SS_EXCEPTION, pl == 3, "write_new_stack_qword_64");
}

// 16-byte forms: no alignment check; the aligned forms fault with #GP on an address that is not
// a multiple of 16. The TLB entry is that of the last byte (aligned forms: of the first, which is
// the same page). In 64-bit mode the aligned forms' TLB tag keeps the low four address bits, so a
// misaligned address misses and takes the checks.

namespace {

[[noreturn]] __attribute__((noinline)) void dq_misaligned(qx_cpu_c *c, const char *name) {
  c->error("%s(): #GP misaligned access", name);
  c->exception(QX_GP_EXCEPTION, 0);
}

// Both ends are tested because the 16 bytes may straddle the edge of the canonical range.
void dq64_checks(qx_cpu_c *c, unsigned s, u64 laddr, const char *name) {
  if (!is_canonical(laddr) || !is_canonical(laddr + 15)) {
    c->error("%s(): canonical failure", name);
    c->exception(c->int_number(s), 0);
  }
}

template <bool Aligned>
inline void read_dq32(qx_cpu_c *c, unsigned s, u32 off, qx_xmm_reg_t *data, const char *name) {
  qx_segment_reg_t *seg = &c->sregs[s];
  u32 laddr = (u32)(seg->cache.u.segment.base + off);
  // Comes before the segment check, so a misaligned address raises #GP even when it is also beyond
  // the limit of SS, which would raise #SS.
  if (Aligned && (laddr & 15)) dq_misaligned(c, name);
  check_read32(c, seg, s, off, 16, name);
  qx_tlb_entry_t *t = &c->tlb[c->tlb_slot(Aligned ? laddr : laddr + 15)];
  // The page bits alone suffice as the tag, because the aligned form has already turned away
  // misaligned addresses.
  if (tag_hit(c, t, laddr & 0xfffff000u) && !(t->deny_bits & c->user_pl)) {
    memcpy(data, t->host(laddr), 16);
    return;
  }
  c->access_read_linear(laddr, 16, c->CPL(), ACCESS_READ, data);
}

template <bool Aligned>
inline void write_dq32(qx_cpu_c *c, unsigned s, u32 off, const qx_xmm_reg_t *data,
                       const char *name) {
  qx_segment_reg_t *seg = &c->sregs[s];
  u32 laddr = (u32)(seg->cache.u.segment.base + off);
  if (Aligned && (laddr & 15)) dq_misaligned(c, name);
  check_write32(c, seg, s, off, 16, name);
  qx_tlb_entry_t *t = &c->tlb[c->tlb_slot(Aligned ? laddr : laddr + 15)];
  if (tag_hit(c, t, laddr & 0xfffff000u) && !(t->deny_bits & (c->user_pl | TLB_DENY_WRITE))) {
    // Passes the full 16 bytes, as an unaligned store can touch two 128-byte blocks.
    smc_check(t, laddr, 16);
    memcpy(t->host(laddr), data, 16);
    return;
  }
  // The slow path gets a local copy, so the caller's const operand is not handed out as a writable
  // buffer.
  qx_xmm_reg_t tmp = *data;
  c->access_write_linear(laddr, 16, c->CPL(), &tmp);
}

template <bool Aligned>
inline void read_dq64(qx_cpu_c *c, unsigned s, u64 off, qx_xmm_reg_t *data, const char *name) {
  u64 laddr = lin64(c, s, off);
  qx_tlb_entry_t *t = &c->tlb[c->tlb_slot(Aligned ? laddr : laddr + 15)];
  // The aligned mask keeps bits 0 to 3: address 0x1008 gives tag 0x1008, which does not match page
  // 0x1000 and so reaches the #GP test below.
  u64 tag_mask = Aligned ? 0xfffffffffffff00full : ~(u64)0xfff;
  if (tag_hit(c, t, laddr & tag_mask) && !(t->deny_bits & c->user_pl)) {
    memcpy(data, t->host(laddr), 16);
    return;
  }
  if (Aligned && (laddr & 15)) dq_misaligned(c, name);
  dq64_checks(c, s, laddr, name);
  c->access_read_linear(laddr, 16, c->CPL(), ACCESS_READ, data);
}

template <bool Aligned>
inline void write_dq64(qx_cpu_c *c, unsigned s, u64 off, const qx_xmm_reg_t *data,
                       const char *name) {
  u64 laddr = lin64(c, s, off);
  qx_tlb_entry_t *t = &c->tlb[c->tlb_slot(Aligned ? laddr : laddr + 15)];
  u64 tag_mask = Aligned ? 0xfffffffffffff00full : ~(u64)0xfff;
  if (tag_hit(c, t, laddr & tag_mask) && !(t->deny_bits & (c->user_pl | TLB_DENY_WRITE))) {
    smc_check(t, laddr, 16);
    memcpy(t->host(laddr), data, 16);
    return;
  }
  // After a miss the misalignment test precedes the canonical one, so an address that fails both
  // raises #GP even through SS.
  if (Aligned && (laddr & 15)) dq_misaligned(c, name);
  dq64_checks(c, s, laddr, name);
  qx_xmm_reg_t tmp = *data;
  c->access_write_linear(laddr, 16, c->CPL(), &tmp);
}

}  // namespace

void qx_cpu_c::read_virtual_dqword_32(unsigned s, u32 off, qx_xmm_reg_t *data) {
  read_dq32<false>(this, s, off, data, "read_virtual_dqword_32");
}
void qx_cpu_c::read_virtual_dqword_aligned_32(unsigned s, u32 off, qx_xmm_reg_t *data) {
  read_dq32<true>(this, s, off, data, "read_virtual_dqword_aligned_32");
}
void qx_cpu_c::write_virtual_dqword_32(unsigned s, u32 off, const qx_xmm_reg_t *data) {
  write_dq32<false>(this, s, off, data, "write_virtual_dqword_32");
}
void qx_cpu_c::write_virtual_dqword_aligned_32(unsigned s, u32 off, const qx_xmm_reg_t *data) {
  write_dq32<true>(this, s, off, data, "write_virtual_dqword_aligned_32");
}
void qx_cpu_c::read_virtual_dqword_64(unsigned s, u64 off, qx_xmm_reg_t *data) {
  read_dq64<false>(this, s, off, data, "read_virtual_dqword_64");
}
void qx_cpu_c::read_virtual_dqword_aligned_64(unsigned s, u64 off, qx_xmm_reg_t *data) {
  read_dq64<true>(this, s, off, data, "read_virtual_dqword_aligned_64");
}
void qx_cpu_c::write_virtual_dqword_64(unsigned s, u64 off, const qx_xmm_reg_t *data) {
  write_dq64<false>(this, s, off, data, "write_virtual_dqword_64");
}
void qx_cpu_c::write_virtual_dqword_aligned_64(unsigned s, u64 off, const qx_xmm_reg_t *data) {
  write_dq64<true>(this, s, off, data, "write_virtual_dqword_aligned_64");
}

// ---------------------------------------------------------------------------------------------
// Write-back halves of read-modify-write accesses.

namespace {
// Finishes the read-modify-write begun by the last read_RMW accessor, and must use the same width.
// No rights are checked again, and rmw_xlation holds one target only, so two such accesses cannot
// be interleaved.
template <typename T>
__attribute__((always_inline)) inline void write_rmw(qx_cpu_c *c, T val) {
  qx_rmw_xlation_t &x = c->rmw_xlation;
  // Values above 2 are host pointers, 1 means one physical range, and anything else is a write
  // split in two.
  if (x.rmw_target > 2) {
    store_host<T>((u8 *)(uintptr_t)x.rmw_target, val);
    return;
  }
  if (x.rmw_target == 1) {
    c->access_write_physical(x.first_phys, sizeof(T), &val);
    return;
  }
  c->access_write_physical(x.first_phys, x.first_len, &val);
  // The second piece continues where the first stopped. On a little-endian host, 0x11223344 with
  // first_len 1 puts 0x44 at first_phys and 0x33, 0x22, 0x11 at second_phys.
  c->access_write_physical(x.second_phys, x.second_len, (u8 *)&val + x.first_len);
}
}  // namespace

void qx_cpu_c::write_RMW_virtual_byte(u8 val) {
  write_rmw<u8>(this, val);
}
void qx_cpu_c::write_RMW_virtual_word(u16 val) {
  write_rmw<u16>(this, val);
}
void qx_cpu_c::write_RMW_virtual_dword(u32 val) {
  write_rmw<u32>(this, val);
}
void qx_cpu_c::write_RMW_virtual_qword(u64 val) {
  write_rmw<u64>(this, val);
}

// ---------------------------------------------------------------------------------------------
// System accessors.

namespace {
// Reads as supervisor whatever the current CPL: there is no segment, no alignment check and no
// test of the user deny bit, and the slow path is given level 0.
template <typename T>
__attribute__((always_inline)) inline T sys_read(qx_cpu_c *c, u64 laddr, const char *name) {
  constexpr unsigned len = sizeof(T);
  qx_tlb_entry_t *t = &c->tlb[c->tlb_slot(laddr + len - 1)];
  if (tag_hit(c, t, laddr & ~(u64)0xfff)) return load_host<T>(t->host(laddr));
  if (!is_canonical(laddr) || !is_canonical(laddr + len - 1)) {
    c->error("%s(): canonical failure", name);
    c->exception(QX_GP_EXCEPTION, 0);
  }
  T data;
  c->access_read_linear(laddr, len, 0, ACCESS_READ, &data);
  return data;
}

template <typename T>
__attribute__((always_inline)) inline void sys_write(qx_cpu_c *c, u64 laddr, T data,
                                                     const char *name) {
  constexpr unsigned len = sizeof(T);
  qx_tlb_entry_t *t = &c->tlb[c->tlb_slot(laddr + len - 1)];
  // Only the write-deny bit counts. A page closed to user code is still open to these accesses.
  if (tag_hit(c, t, laddr & ~(u64)0xfff) && !(t->deny_bits & TLB_DENY_WRITE)) {
    smc_check(t, laddr, len);
    store_host<T>(t->host(laddr), data);
    return;
  }
  if (!is_canonical(laddr) || !is_canonical(laddr + len - 1)) {
    c->error("%s(): canonical failure", name);
    // With no segment involved, the fault is #GP in every case.
    c->exception(QX_GP_EXCEPTION, 0);
  }
  c->access_write_linear(laddr, len, 0, &data);
}
}  // namespace

u8 qx_cpu_c::system_read_byte(u64 laddr) {
  return sys_read<u8>(this, laddr, "system_read_byte");
}
u16 qx_cpu_c::system_read_word(u64 laddr) {
  return sys_read<u16>(this, laddr, "system_read_word");
}
u32 qx_cpu_c::system_read_dword(u64 laddr) {
  return sys_read<u32>(this, laddr, "system_read_dword");
}
u64 qx_cpu_c::system_read_qword(u64 laddr) {
  return sys_read<u64>(this, laddr, "system_read_qword");
}
void qx_cpu_c::system_write_byte(u64 laddr, u8 data) {
  sys_write<u8>(this, laddr, data, "system_write_byte");
}
void qx_cpu_c::system_write_word(u64 laddr, u16 data) {
  sys_write<u16>(this, laddr, data, "system_write_word");
}
void qx_cpu_c::system_write_dword(u64 laddr, u32 data) {
  sys_write<u32>(this, laddr, data, "system_write_dword");
}

// Only looks in the TLB: a miss or a denied page gives nullptr with no fault raised and no entry
// filled, so callers need another way to do the access.
u8 *qx_cpu_c::v2h_read_byte(u64 laddr, unsigned user) {
  qx_tlb_entry_t *t = &tlb[tlb_slot(laddr)];
  if (!tag_hit(this, t, laddr & ~(u64)0xfff) || (t->deny_bits & user)) return nullptr;
  return t->host(laddr);
}

// The write counterpart also refuses pages marked write-denied, and the caller stores through the
// returned pointer itself.
u8 *qx_cpu_c::v2h_write_byte(u64 laddr, unsigned user) {
  qx_tlb_entry_t *t = &tlb[tlb_slot(laddr)];
  if (!tag_hit(this, t, laddr & ~(u64)0xfff) || (t->deny_bits & (user | TLB_DENY_WRITE)))
    return nullptr;
  u32 *stamp = &pageWriteStampTable[(u32)t->physical_page >> 12];
  if (*stamp) {
    // All 32 blocks are dropped, not just the one addressed, since writes through the returned
    // pointer do not pass through smc_check.
    handleSMC(t->physical_page, 0xffffffff);
    *stamp = 0;
  }
  return t->host(laddr);
}
