// Linear address translation: the TLB, the 32-bit, PAE and long-mode page walks with their
// accessed/dirty updates and page-fault codes, the page-split slow path of guest accesses and
// the TLB invalidations.

#include "cpu/cpu.h"

#include <cstring>

#include "cpu/apic/apic.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

bool qx_cpu_1g_pages = false;

static inline bool priv_check(unsigned wp, unsigned user, unsigned us, unsigned rw,
                              unsigned is_write) {
  if (user) return us && (!is_write || rw);
  return !is_write || rw || !wp;
}

// large_pages_cached has a bit for each 2 MB region, hashed, of a large page the TLB may hold
// entries from: an INVLPG outside them can only drop its own page's entry. Dropping entries leaves
// it a superset, so only the scan of an INVLPG that needs one makes it exact again. The hash folds
// in the higher bits, so that the kernel's fixed mappings and its direct map rarely share a bit.
static inline u64 large_region_bit(u64 laddr) {
  u64 r = laddr >> 21;
  return 1ull << ((r ^ (r >> 9) ^ (r >> 18)) & 63);
}

static inline u64 large_region_bits(u64 linear_page, u32 page_mask) {
  if (page_mask > 0x3fffff) return ~(u64)0;
  u64 bits = large_region_bit(linear_page);
  if (page_mask > 0x1fffff) bits |= large_region_bit(linear_page ^ 0x200000);  // the other half
  return bits;
}

// ---------------------------------------------------------------------------------------------
// TLB spaces (see QX_TLB_SPACE_SHIFT).

namespace {

inline bool has_space(const u64 *set, u32 space) {
  return set[space / 64] >> (space % 64) & 1;
}
inline void add_space(u64 *set, u32 space) {
  set[space / 64] |= 1ull << (space % 64);
}
inline void drop_space(u64 *set, u32 space) {
  set[space / 64] &= ~(1ull << (space % 64));
}
inline u32 space_of(u64 tag) {
  return (u32)((tag & QX_TLB_SPACE_MASK) >> QX_TLB_SPACE_SHIFT);
}
inline u64 page_of(u64 tag) {
  return tag & ~(u64)(TLB_NO_HOST | QX_TLB_SPACE_MASK);
}

// Whether what was found in `space` (global or not) serves the current space.
inline bool space_serves(const qx_cpu_c *c, u32 space, bool global) {
  return ((u64)space << QX_TLB_SPACE_SHIFT) == c->tlb_space_tag ||
         (global && has_space(c->tlb_spaces_global, space));
}

// Lists global entry `t` as used now (see tlb_recent_globals), with all its moves.
inline void note_recent_global(qx_cpu_c *c, const qx_tlb_entry_t &t) {
  const u16 slot = (u16)(&t - c->tlb);
  auto &list = c->tlb_recent_globals;
  u32 &count = c->tlb_recent_global_count;
  u32 i = 0;
  while (i < count && list[i].slot != slot) i++;
  if (i == count) {
    if (count < QX_TLB_RECENT_GLOBALS)
      count++;
    else
      i = c->tlb_recent_global_next++ % QX_TLB_RECENT_GLOBALS;
  }
  list[i] = {slot, QX_TLB_RECENT_GLOBAL_MOVES};
}

// Whether entry `t`, whose page is the one looked up, serves the current space; a global entry of
// an earlier space moves into the current one, where the fast paths find it again.
inline bool claim_entry(qx_cpu_c *c, qx_tlb_entry_t &t) {
  const u64 space = t.linear_page & QX_TLB_SPACE_MASK;
  if (space == c->tlb_space_tag) return true;
  if (!space_serves(c, space_of(space), t.deny_bits & TLB_GLOBAL)) return false;
  t.linear_page ^= space ^ c->tlb_space_tag;
  note_recent_global(c, t);
  return true;
}

// Every space is used: the entries of the spaces that no longer serve are emptied (the global
// entries that still serve move into the current space, which is live while this runs, unless a
// full flush made none serve), and those spaces are free again.
void sweep_spaces(qx_cpu_c *c) {
  const u64 current = c->tlb_space_tag;
  c->for_each_filled_slot([&](u32 slot) {
    qx_tlb_entry_t &t = c->tlb[slot];
    if (t.linear_page != ~(u64)0) {
      const u32 space = space_of(t.linear_page);
      if (has_space(c->tlb_spaces_live, space)) return;
      if ((t.deny_bits & TLB_GLOBAL) && has_space(c->tlb_spaces_global, space)) {
        t.linear_page = (t.linear_page & ~QX_TLB_SPACE_MASK) | current;
        return;
      }
      t.linear_page = ~(u64)0;
    }
    c->tlb_filled[slot / 64] &= ~(1ull << (slot % 64));
  });
  for (auto &l : c->large_page) {
    if (has_space(c->tlb_spaces_live, l.space)) continue;
    if (l.tag && (l.combined & 0x100) && has_space(c->tlb_spaces_global, l.space))
      l.space = space_of(current);
    else
      l.clear();
  }
  for (u32 w = 0; w < QX_TLB_SPACES / 64; w++)
    c->tlb_spaces_used[w] = c->tlb_spaces_global[w] = c->tlb_spaces_live[w];
}

// A space with no entries, live from now on. The current space is still live while a sweep runs,
// so the global entries it keeps stay valid.
u32 take_space(qx_cpu_c *c) {
  for (;;) {
    for (u32 w = 0; w < QX_TLB_SPACES / 64; w++) {
      const u64 free = ~c->tlb_spaces_used[w];
      if (!free) continue;
      const u32 space = w * 64 + (u32)__builtin_ctzll(free);
      add_space(c->tlb_spaces_used, space);
      add_space(c->tlb_spaces_live, space);
      add_space(c->tlb_spaces_global, space);
      return space;
    }
    sweep_spaces(c);
  }
}

// The slot XOR of place n (see QX_TLB_PLACE_STEP), in bytes of the table.
inline u32 place_xor(u32 place) {
  return place * QX_TLB_PLACE_STEP * (u32)sizeof(qx_tlb_entry_t);
}

// The current space becomes `space`, in the place of tlb_pcid_current. Within one place the
// recent global entries of the space before come along while they still serve. Into another place
// none move: each place keeps copies of the global entries used there, tagged with its space,
// which serve again when the guest switches back, and a global entry used for the first time in
// a place is copied there from another place's slot (claim_global_elsewhere).
void enter_space(qx_cpu_c *c, u32 space) {
  const u64 old = c->tlb_space_tag, tag = (u64)space << QX_TLB_SPACE_SHIFT;
  const u32 place = c->tlb_pcid_current, before = c->tlb_slot_xor / place_xor(1);
  const bool same_place = place == before;
  c->tlb_pcids[place].space = space;
  c->tlb_space_tag = tag;
  if (!same_place) {
    c->tlb_slot_xor = place_xor(place);
    c->tlb_other_places = (c->tlb_other_places | 1u << before) & ~(1u << place);
  }
  if (old == tag || !same_place || !has_space(c->tlb_spaces_global, space_of(old))) return;
  // An entry no longer there (refilled, emptied, moved away) leaves the list with one whose
  // moves are used up.
  auto &list = c->tlb_recent_globals;
  for (u32 i = 0; i < c->tlb_recent_global_count;) {
    qx_tlb_entry_t &t = c->tlb[list[i].slot];
    if ((t.deny_bits & TLB_GLOBAL) && t.linear_page != ~(u64)0 &&
        (t.linear_page & QX_TLB_SPACE_MASK) == old) {
      t.linear_page ^= old ^ tag;
      if (--list[i].moves_left) {
        i++;
        continue;
      }
    }
    list[i] = list[--c->tlb_recent_global_count];
  }
}

// Whether other places may hold global entries that serve the current space. Never without
// CR4.PCIDE (one place), so that the misses of a machine without PCIDs test no more than this.
inline bool other_places_may_serve(const qx_cpu_c *c) {
  return c->tlb_other_places != 0;
}

// The slot in `place` of the page whose slot in the current place is `home`.
inline u32 slot_in_place(const qx_cpu_c *c, u32 home, u32 place) {
  return home ^ (place ^ c->tlb_pcid_current) * QX_TLB_PLACE_STEP;
}

// The slot of another place where a global entry of page `lpf` that serves the current space
// is, or -1.
int global_elsewhere(const qx_cpu_c *c, u64 lpf) {
  const u32 home = c->tlb_slot(lpf);
  for (u32 others = c->tlb_other_places; others; others &= others - 1) {
    const u32 slot = slot_in_place(c, home, (u32)__builtin_ctz(others));
    const qx_tlb_entry_t &t = c->tlb[slot];
    if (page_of(t.linear_page) == lpf && (t.deny_bits & TLB_GLOBAL) &&
        space_serves(c, space_of(t.linear_page), true))
      return (int)slot;
  }
  return -1;
}

// The global entry of page `lpf` from another place, copied into its slot of the current space
// (over what was there, as a fill would); null where there is none. The copies of one global
// page in several places are one translation: a walk fills none while one of them serves, and
// INVLPG drops them all.
[[gnu::noinline]] qx_tlb_entry_t *claim_global_elsewhere(qx_cpu_c *c, u64 lpf) {
  const int from = global_elsewhere(c, lpf);
  if (from < 0) return nullptr;
  const u32 home = c->tlb_slot(lpf);
  qx_tlb_entry_t &t = c->tlb[home];
  t = c->tlb[from];
  t.linear_page = (t.linear_page & ~QX_TLB_SPACE_MASK) | c->tlb_space_tag;
  c->tlb_frames[home] = c->tlb_frames[from];
  c->tlb_filled[home / 64] |= 1ull << (home % 64);
  note_recent_global(c, t);
  return &t;
}

// Before a walk's global entry of page `lpf` is filled: the copies of an earlier translation in
// other places go, so that every place finds the new one.
[[gnu::noinline]] void drop_global_copies(qx_cpu_c *c, u64 lpf) {
  for (int slot; (slot = global_elsewhere(c, lpf)) >= 0;) c->tlb[slot].linear_page = ~(u64)0;
}

}  // namespace

void qx_cpu_c::TLB_flush() {
  walk_upper.region = ~(u64)0;
  table_page_epoch += 1ull << 40;
  if (!table_page_epoch) {
    for (auto &held : table_page) held.key = 0;
    table_page_epoch = 1ull << 40;
  }
  for (u32 w = 0; w < QX_TLB_SPACES / 64; w++) tlb_spaces_live[w] = tlb_spaces_global[w] = 0;
  for (auto &p : tlb_pcids) p.pcid = ~0u;
  tlb_pcid_current = 0;
  tlb_pcids[0].pcid = (cr4 & (1u << 17)) ? (u32)(cr3 & 0xfff) : 0;
  tlb_pcids[0].last_use = ++tlb_pcid_clock;
  // No entry of an earlier space serves any more, wherever it is.
  tlb_other_places = 0;
  tlb_slot_xor = 0;
  enter_space(this, take_space(this));
  large_pages_cached = 0;
  fetch_window_size = 0;
}

void qx_cpu_c::TLB_flushNonGlobal() {
  walk_upper.region = ~(u64)0;
  fetch_window_size = 0;
  const u32 old = space_of(tlb_space_tag);
  const u32 space = take_space(this);
  drop_space(tlb_spaces_live, old);
  enter_space(this, space);
}

void qx_cpu_c::TLB_cr3_loaded(bool keep) {
  if (!(cr4 & (1u << 17))) {
    if (cr4 & 0x80)
      TLB_flushNonGlobal();
    else
      TLB_flush();
    return;
  }
  // The cached upper levels are the old CR3's, whatever PCID is kept.
  walk_upper.region = ~(u64)0;
  fetch_window_size = 0;
  const u32 pcid = (u32)(cr3 & 0xfff);
  for (u32 n = 0; n < QX_TLB_PCIDS; n++) {
    if (tlb_pcids[n].pcid != pcid) continue;
    tlb_pcid_current = n;
    tlb_pcids[n].last_use = ++tlb_pcid_clock;
    enter_space(this, tlb_pcids[n].space);
    if (!keep) TLB_flushNonGlobal();
    return;
  }
  u32 at = 0;
  for (u32 n = 0; n < QX_TLB_PCIDS; n++) {
    if (tlb_pcids[n].pcid > 0xfff) {
      at = n;
      break;
    }
    if (tlb_pcids[n].last_use < tlb_pcids[at].last_use) at = n;
  }
  // A PCID without a space takes the place of an unused one or of the least recently used.
  const u32 space = take_space(this);
  if (tlb_pcids[at].pcid <= 0xfff) drop_space(tlb_spaces_live, tlb_pcids[at].space);
  tlb_pcids[at].pcid = pcid;
  tlb_pcids[at].last_use = ++tlb_pcid_clock;
  tlb_pcid_current = at;
  enter_space(this, space);
}

bool qx_cpu_c::TLB_claim_global(qx_tlb_entry_t *t) {
  return (t->deny_bits & TLB_GLOBAL) && t->linear_page != ~(u64)0 && claim_entry(this, *t);
}

qx_tlb_entry_t *qx_cpu_c::TLB_entry_of(u64 laddr) {
  const u64 lpf = laddr & ~(u64)0xfff;
  qx_tlb_entry_t &t = tlb[tlb_slot(laddr)];
  if (page_of(t.linear_page) == lpf && claim_entry(this, t)) return &t;
  return claim_global_elsewhere(this, lpf);
}

void qx_cpu_c::TLB_invlpg(u64 laddr) {
  walk_upper.region = ~(u64)0;
  fetch_window_size = 0;
  ldebug("TLB_invlpg(0x%016" PRIx64 "): invalidate TLB entry", laddr);
  // A 4 MB or 1 GB page is remembered in every slot its walks went through.
  for (auto &l : large_page) {
    if (l.holds(laddr)) l.clear();
  }
  if (large_pages_cached & large_region_bit(laddr)) {
    u64 large = 0;
    for (auto &t : tlb) {
      if (t.linear_page == ~(u64)0) continue;
      if (((laddr ^ t.linear_page) & ~(u64)t.page_mask & ~(u64)TLB_NO_HOST) == 0) {
        t.linear_page = ~(u64)0;
        continue;
      }
      if (t.page_mask > 0xfff) large |= large_region_bits(t.linear_page, t.page_mask);
    }
    large_pages_cached = large;
    return;
  }
  // An entry of the page goes whatever space it is in: its slot in every place used.
  const u32 home = tlb_slot(laddr);
  for (u32 places = tlb_other_places | 1u << tlb_pcid_current; places; places &= places - 1) {
    qx_tlb_entry_t &t = tlb[slot_in_place(this, home, (u32)__builtin_ctz(places))];
    if (page_of(t.linear_page) == (laddr & ~(u64)0xfff)) t.linear_page = ~(u64)0;
  }
}

void INVLPG(qxInstruction_c *i) {
  qx_cpu_c &c = qx_cpu;
  if (c.cpu_mode != QX_MODE_IA32_REAL && c.CPL() != 0) {
    c.error("INVLPG: priveledge check failed, generate #GP(0)");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  u64 ea = i->resolve();
  u64 laddr;
  if (c.cpu_mode == QX_MODE_LONG_64) {
    laddr = ea;
    if (i->seg_index == QX_SEG_REG_FS || i->seg_index == QX_SEG_REG_GS)
      laddr += c.sregs[i->seg_index].cache.u.segment.base;
    if ((u64)(((s64)laddr << 16) >> 16) != laddr) return;
  } else {
    laddr = (u32)(c.sregs[i->seg_index].cache.u.segment.base + ea);
  }
  c.TLB_invlpg(laddr);
}

void qx_cpu_c::page_fault(unsigned fault, u64 laddr, unsigned user, unsigned rw) {
  unsigned code = fault | (user << 2) | ((rw & 1) << 1);
  if ((cr4 & 0x20) && (EFER & 0x800) && rw == ACCESS_EXECUTE) code |= 0x10;
  cr2 = laddr;
  ldebug("page fault for address %08x%08x @ %08x%08x", (u32)(laddr >> 32), (u32)laddr,
         (u32)(RIP() >> 32), (u32)RIP());
  exception(QX_PF_EXCEPTION, code);
}

int qx_cpu_c::check_entry_PAE(const char *s, u64 entry, u64 reserved, unsigned rw, bool *nx_fault) {
  if (!(entry & 1)) {
    ldebug("%s: entry not present", s);
    return 0;
  }
  if ((entry & reserved) || (!(EFER & 0x400) && (entry & 0x7ff0000000000000ull))) {
    ldebug("%s: reserved bit is set %08x:%08x", s, (u32)(entry >> 32), (u32)entry);
    return 9;
  }
  if (entry >> 63) {
    if (!(EFER & 0x800)) {
      ldebug("%s: NX bit set when EFER.NXE is disabled", s);
      return 9;
    }
    if (rw == ACCESS_EXECUTE) {
      ldebug("%s: non-executable page fault occured", s);
      *nx_fault = true;
    }
  }
  return -1;
}

// Plain RAM, what nearly every read reaches (the page walks' above all), is read inline; the rest
// takes the memory system's full path.
static inline void read_physical(qx_cpu_c *c, u64 paddr, unsigned len, void *data) {
  if (c->lapic->is_selected(paddr)) {
    c->lapic->read(paddr, data, len);
    return;
  }
  if (qx_mem.read_plain_ram(paddr & qx_pc_system.a20_mask, len, data)) return;
  qx_mem.readPhysicalPage(c, paddr, len, data);
}

// The usual widths of an access copied inline, the others by the library.
static inline void copy_access(void *to, const void *from, unsigned len) {
  switch (len) {
    case 1: memcpy(to, from, 1); return;
    case 2: memcpy(to, from, 2); return;
    case 4: memcpy(to, from, 4); return;
    case 8: memcpy(to, from, 8); return;
    default: memcpy(to, from, len); return;
  }
}

// An entry of a held page of paging structures (see table_page).
static inline u64 held_entry(const u8 *page, u64 paddr, unsigned len) {
  u64 v = 0;
  copy_access(&v, page + (paddr & 0xfff), len);
  return v;
}

// A walk's read of an entry whose page is not held: a page of plain RAM is held from now on.
[[gnu::noinline]] static u64 read_pte_and_hold(qx_cpu_c *c, u64 paddr, unsigned len, u64 key) {
  if (!c->lapic->is_selected(paddr)) {
    if (u8 *host = qx_mem.plain_ram_byte(paddr & qx_pc_system.a20_mask & ~(u64)0xfff)) {
      c->table_page[(paddr >> 12) % QX_TABLE_PAGES] = {key, host};
      return held_entry(host, paddr, len);
    }
  }
  u64 v = 0;
  read_physical(c, paddr, len, &v);
  return v;
}

[[gnu::always_inline]] static inline u64 read_pte(qx_cpu_c *c, u64 paddr, unsigned len) {
  const u64 page = paddr >> 12, key = c->table_page_epoch | (page + 1);
  const auto &held = c->table_page[page % QX_TABLE_PAGES];
  if (held.key != key) [[unlikely]]
    return read_pte_and_hold(c, paddr, len, key);
  return held_entry(held.host, paddr, len);
}

static void write_pte(qx_cpu_c *c, u64 paddr, unsigned len, u64 v) {
  c->access_write_physical(paddr, len, &v);
}

bool qx_cpu_c::CheckPDPTR(u64 cr3_val) {
  u64 e[4];
  u64 base = cr3_val & 0xffffffe0;
  for (int n = 0; n < 4; n++) {
    e[n] = read_pte(this, base + n * 8, 8);
    if ((e[n] & 1) && (e[n] & 0xffffff00000001e6ull)) return false;
  }
  for (int n = 0; n < 4; n++) PDPTR_CACHE.entry[n] = e[n];
  PDPTR_CACHE.valid = 1;
  return true;
}

// The slot of a large page's address. The kernel's image and its direct map of the same memory
// share the low bits of their addresses: bits 27 and up are folded in to keep them apart.
static inline unsigned large_page_slot(u64 laddr) {
  return ((laddr >> 21) ^ (laddr >> 27)) & (QX_LARGE_PAGES - 1);
}

void qx_cpu_c::remember_large_page(u64 laddr, u32 page_mask, u64 ppf, u32 combined, bool nx,
                                   bool dirty) {
  qx_large_page_t &l = large_page[large_page_slot(laddr)];
  l.tag = laddr | page_mask;
  l.physical_base = ppf & ~(u64)page_mask;
  l.mask = page_mask;
  l.combined = combined;
  l.nx = nx;
  l.dirty = dirty;
  l.space = (u8)space_of(tlb_space_tag);
}

// Whether the walk would find what `l` holds and change nothing: otherwise it walks again, to
// fault or to set the leaf's D as it does the first time.
static inline bool large_page_serves(const qx_cpu_c *c, const qx_large_page_t &l, unsigned user,
                                     unsigned is_write, unsigned is_exec) {
  if (!priv_check((c->cr0 >> 16) & 1, user, (l.combined >> 2) & 1, (l.combined >> 1) & 1, is_write))
    return false;
  // XD is a reserved bit once EFER.NXE is clear.
  if (l.nx && (is_exec || !(c->EFER & 0x800))) return false;
  return !is_write || l.dirty;
}

static const u64 PAE_RESERVED = 0x000fff0000000000ull;

u64 qx_cpu_c::translate_linear_long_mode(u64 laddr, u32 &page_mask, u32 &combined, unsigned pl,
                                         unsigned rw) {
  unsigned user = (pl == 3), is_write = rw & 1;
  bool nx = false;
  u64 addr[4], entry[4], any_xd = 0;
  int leaf;
  u64 frame;
  static const char *names[4] = {"PML4", "PDPE", "PDE", "PTE"};
  combined = 0x6;
  int lvl = 0;
  if ((laddr >> 21) == walk_upper.region) {
    // The upper levels passed every test when they were cached, and their A bits are set.
    addr[3] = walk_upper.table + ((laddr >> 9) & 0xff8);
    combined = walk_upper.combined;
    lvl = 3;
  } else {
    addr[0] = (cr3 & 0x000ffffffffff000ull) + ((laddr >> 36) & 0xff8);
  }
  const int first = lvl;
  for (;; lvl++) {
    entry[lvl] = read_pte(this, addr[lvl], 8);
    any_xd |= entry[lvl];
    // Most entries are present with no reserved bit and XD clear: nothing more to check.
    if ((entry[lvl] & (PAE_RESERVED | 1ull << 63 | 1)) != 1) {
      int f = check_entry_PAE(names[lvl], entry[lvl], PAE_RESERVED, rw, &nx);
      if (f >= 0) page_fault(f, laddr, user, rw);
    }
    combined &= entry[lvl] & 0x6;
    u64 next = entry[lvl] & 0x000ffffffffff000ull;
    if (lvl == 0 && (entry[0] & 0x80)) {
      ldebug("%s: PS bit set !", names[0]);
      page_fault(9, laddr, user, rw);
    }
    if (lvl == 1 && (entry[1] & 0x80)) {
      if (!qx_cpu_1g_pages) {
        ldebug("%s: PS bit set !", names[1]);
        page_fault(9, laddr, user, rw);
      }
      if (entry[1] & 0x000fff003fffe000ull) {
        ldebug("PAE PDPE1G: reserved bit is set: PDPE=%08x:%08x", (u32)(entry[1] >> 32),
               (u32)entry[1]);
        page_fault(9, laddr, user, rw);
      }
      frame = (entry[1] & 0x000fffffc0000000ull) | (laddr & 0x3ffff000);
      page_mask = 0x3fffffff;
      leaf = 1;
      break;
    }
    if (lvl == 2 && (entry[2] & 0x80)) {
      if (entry[2] & 0x000fff00001fe000ull) {
        ldebug("PAE PDE2M: reserved bit is set PDE=%08x:%08x", (u32)(entry[2] >> 32),
               (u32)entry[2]);
        page_fault(9, laddr, user, rw);
      }
      frame = (entry[2] & 0x000fffffffe00000ull) | (laddr & 0x1ff000);
      page_mask = 0x1fffff;
      leaf = 2;
      break;
    }
    if (lvl == 3) {
      frame = next;
      page_mask = 0xfff;
      leaf = 3;
      break;
    }
    addr[lvl + 1] = next + ((laddr >> (27 - 9 * lvl)) & 0xff8);
  }
  if (!priv_check((cr0 >> 16) & 1, user, (combined >> 2) & 1, (combined >> 1) & 1, is_write) || nx)
    page_fault(1, laddr, user, rw);
  if ((cr4 & 0x80) && (entry[leaf] & 0x100)) combined |= 0x100;
  for (int lvl = first; lvl < leaf; lvl++) {
    if (!(entry[lvl] & 0x20)) {
      entry[lvl] |= 0x20;
      write_pte(this, addr[lvl], 8, entry[lvl]);
    }
  }
  if (!(entry[leaf] & 0x20) || (is_write && !(entry[leaf] & 0x40))) {
    entry[leaf] |= 0x20 | (is_write ? 0x40 : 0);
    write_pte(this, addr[leaf], 8, entry[leaf]);
  }
  // Upper levels with XD clear are cached: their tests do not depend on EFER.NXE or the access.
  if (leaf == 3 && first == 0 && !((entry[0] | entry[1] | entry[2]) >> 63)) {
    walk_upper.region = laddr >> 21;
    walk_upper.table = entry[2] & 0x000ffffffffff000ull;
    walk_upper.combined = (u32)(entry[0] & entry[1] & entry[2] & 0x6);
  }
  if (leaf < 3)
    remember_large_page(laddr, page_mask, frame, combined, any_xd >> 63, entry[leaf] & 0x40);
  return frame;
}

u64 qx_cpu_c::translate_linear_PAE(u64 laddr, u32 &page_mask, u32 &combined, unsigned pl,
                                   unsigned rw) {
  if (EFER & 0x400) return translate_linear_long_mode(laddr, page_mask, combined, pl, rw);
  unsigned user = (pl == 3), is_write = rw & 1;
  bool nx = false;
  if (!PDPTR_CACHE.valid) {
    panic("PDPTR_CACHE not valid !");
    if (!CheckPDPTR(cr3)) {
      error("translate_linear_PAE(): PDPTR check failed !");
      exception(QX_GP_EXCEPTION, 0);
    }
  }
  u64 pdpte = PDPTR_CACHE.entry[(laddr >> 30) & 3];
  if (!(pdpte & 1)) {
    ldebug("%s: entry not present", "PDPE");
    page_fault(0, laddr, user, rw);
  }
  if (pdpte & 0xffffff00000001e6ull) {
    ldebug("%s: reserved bit is set %08x:%08x", "PDPE", (u32)(pdpte >> 32), (u32)pdpte);
    page_fault(9, laddr, user, rw);
  }
  u64 pde_addr = (pdpte & 0x000ffffffffff000ull) | ((laddr & 0x3fe00000) >> 18);
  u64 pde = read_pte(this, pde_addr, 8);
  int f = check_entry_PAE("PDE", pde, PAE_RESERVED, rw, &nx);
  if (f >= 0) page_fault(f, laddr, user, rw);
  combined = pde & 0x6;
  u64 frame;
  u64 pte = 0, pte_addr = 0;
  bool leaf_is_pde = (pde & 0x80) != 0;
  if (leaf_is_pde) {
    if (pde & 0x000fff00001fe000ull) {
      ldebug("PAE PDE2M: reserved bit is set PDE=%08x:%08x", (u32)(pde >> 32), (u32)pde);
      page_fault(9, laddr, user, rw);
    }
    frame = (pde & 0x000fffffffe00000ull) | (laddr & 0x1ff000);
    page_mask = 0x1fffff;
  } else {
    pte_addr = (pde & 0x000ffffffffff000ull) | ((laddr & 0x1ff000) >> 9);
    pte = read_pte(this, pte_addr, 8);
    f = check_entry_PAE("PTE", pte, PAE_RESERVED, rw, &nx);
    if (f >= 0) page_fault(f, laddr, user, rw);
    combined &= pte & 0x6;
    frame = pte & 0x000ffffffffff000ull;
    page_mask = 0xfff;
  }
  if (!priv_check((cr0 >> 16) & 1, user, (combined >> 2) & 1, (combined >> 1) & 1, is_write) || nx)
    page_fault(1, laddr, user, rw);
  u64 leaf = leaf_is_pde ? pde : pte;
  if ((cr4 & 0x80) && (leaf & 0x100)) combined |= 0x100;
  if (!leaf_is_pde && !(pde & 0x20)) {
    pde |= 0x20;
    write_pte(this, pde_addr, 8, pde);
  }
  if (!(leaf & 0x20) || (is_write && !(leaf & 0x40))) {
    leaf |= 0x20 | (is_write ? 0x40 : 0);
    write_pte(this, leaf_is_pde ? pde_addr : pte_addr, 8, leaf);
  }
  if (leaf_is_pde) remember_large_page(laddr, page_mask, frame, combined, leaf >> 63, leaf & 0x40);
  return frame;
}

// The 32-bit two-level walk, with 4 MB pages where CR4.PSE allows them.
u64 qx_cpu_c::translate_linear_legacy(u64 laddr, u32 &page_mask, u32 &combined, unsigned pl,
                                      unsigned rw) {
  unsigned user = (pl == 3), is_write = rw & 1;
  u64 ppf;
  u64 pde_addr = (cr3 & 0xfffff000) | ((laddr & 0xffc00000) >> 20);
  u32 pde = (u32)read_pte(this, pde_addr, 4);
  if (!(pde & 1)) {
    ldebug("PDE: entry not present");
    page_fault(0, laddr, user, rw);
  }
  if ((pde & 0x80) && (cr4 & 0x10)) {
    if (pde & 0x200000) {
      ldebug("PSE PDE4M: reserved bit is set: PDE=0x%08x", pde);
      page_fault(9, laddr, user, rw);
    }
    combined = pde & 0x6;
    if (!priv_check((cr0 >> 16) & 1, user, (combined >> 2) & 1, (combined >> 1) & 1, is_write))
      page_fault(1, laddr, user, rw);
    if ((cr4 & 0x80) && (pde & 0x100)) combined |= 0x100;
    if (!(pde & 0x20) || (is_write && !(pde & 0x40))) {
      pde |= 0x20 | (is_write ? 0x40 : 0);
      write_pte(this, pde_addr, 4, pde);
    }
    ppf = (pde & 0xffc00000) | (laddr & 0x3ff000) | ((u64)(pde & 0x3fe000) << 19);
    page_mask = 0x3fffff;
    remember_large_page(laddr, page_mask, ppf, combined, false, pde & 0x40);
  } else {
    u64 pte_addr = (pde & 0xfffff000) | ((laddr & 0x3ff000) >> 10);
    u32 pte = (u32)read_pte(this, pte_addr, 4);
    if (!(pte & 1)) {
      ldebug("PTE: entry not present");
      page_fault(0, laddr, user, rw);
    }
    combined = pde & pte & 0x6;
    if (!priv_check((cr0 >> 16) & 1, user, (combined >> 2) & 1, (combined >> 1) & 1, is_write))
      page_fault(1, laddr, user, rw);
    if ((cr4 & 0x80) && (pte & 0x100)) combined |= 0x100;
    if (!(pde & 0x20)) {
      pde |= 0x20;
      write_pte(this, pde_addr, 4, pde);
    }
    if (!(pte & 0x20) || (is_write && !(pte & 0x40))) {
      pte |= 0x20 | (is_write ? 0x40 : 0);
      write_pte(this, pte_addr, 4, pte);
    }
    ppf = pte & 0xfffff000;
  }
  return ppf;
}

u64 qx_cpu_c::translate_linear(u64 laddr, unsigned pl, unsigned rw) {
  unsigned user = (pl == 3), is_write = rw & 1, is_exec = (rw == ACCESS_EXECUTE);
  u64 lpf = laddr & ~(u64)0xfff;
  const u32 slot = tlb_slot(laddr);
  qx_tlb_entry_t &t = tlb[slot];
  if (page_of(t.linear_page) == lpf && claim_entry(this, t) &&
      !(t.deny_bits & ((is_exec << 2) | (is_write << 1) | user)))
    return t.physical_page | (laddr & 0xfff);
  // The slot does not serve the page: another place's may, with a global entry.
  if (other_places_may_serve(this)) [[unlikely]] {
    if (page_of(t.linear_page) != lpf || (t.linear_page & QX_TLB_SPACE_MASK) != tlb_space_tag) {
      const qx_tlb_entry_t *g = claim_global_elsewhere(this, lpf);
      if (g && !(g->deny_bits & ((is_exec << 2) | (is_write << 1) | user)))
        return g->physical_page | (laddr & 0xfff);
    }
  }

  u64 ppf;
  u32 page_mask = 0xfff;
  u32 combined;
  if (!(cr0 & 0x80000000)) {
    ppf = lpf;
    combined = 0x6;
  } else {
    qx_large_page_t &l = large_page[large_page_slot(laddr)];
    if (l.holds(laddr) && space_serves(this, l.space, l.combined & 0x100) &&
        large_page_serves(this, l, user, is_write, is_exec)) {
      ppf = l.physical_base | (laddr & l.mask & ~(u64)0xfff);
      page_mask = l.mask;
      combined = l.combined;
    } else {
      QX_CPU_LDEBUG(*this, "page walk for address 0x%016" PRIx64, laddr);
      if (cr4 & 0x20) {
        ppf = translate_linear_PAE(laddr, page_mask, combined, pl, rw);
      } else {
        ppf = translate_linear_legacy(laddr, page_mask, combined, pl, rw);
      }
      // A walk that no longer finds the large page there ends its remembered translation.
      if (page_mask == 0xfff && l.holds(laddr)) l.clear();
    }
    if (page_mask > 0xfff) large_pages_cached |= large_region_bits(lpf, page_mask);
  }

  u32 deny = 0;
  if (combined & 0x4) {
    if (!(is_write && (combined & 0x2))) deny |= TLB_DENY_WRITE;
  } else {
    deny |= TLB_DENY_USER;
    if (!is_write) deny |= TLB_DENY_WRITE;
  }
  if (combined & 0x100) deny |= TLB_GLOBAL;
  if ((cr4 & 0x20) && !is_exec) deny |= TLB_DENY_EXEC;
  if (pageWriteStampTable && pageWriteStampTable[(u32)ppf >> 12]) deny |= TLB_DENY_SMC;
  t.linear_page = lpf | tlb_space_tag | TLB_NO_HOST;
  t.physical_page = ppf;
  tlb_frames[slot] = (u32)ppf >> 12;
  tlb_filled[slot / 64] |= 1ull << (slot % 64);
  t.page_mask = page_mask;
  t.deny_bits = deny;
  t.host_addend = 0;
  if (deny & TLB_GLOBAL) {
    if (other_places_may_serve(this)) drop_global_copies(this, lpf);
    note_recent_global(this, t);
  }
  if (!lapic->is_selected(ppf)) {
    u8 *host_page = qx_mem.getHostMemAddr(this, ppf, rw == ACCESS_RMW ? ACCESS_WRITE : rw);
    if (host_page) {
      t.linear_page = lpf | tlb_space_tag;
      t.host_addend = (uintptr_t)host_page - (uintptr_t)lpf;
    }
  }
  return ppf | (laddr & 0xfff);
}

void qx_cpu_c::access_read_physical(u64 paddr, unsigned len, void *data) {
  read_physical(this, paddr, len, data);
}

void qx_cpu_c::access_write_physical(u64 paddr, unsigned len, void *data) {
  if (lapic->is_selected(paddr)) {
    lapic->write(paddr, data, len);
    return;
  }
  qx_mem.writePhysicalPage(this, paddr, len, data);
}

bool qx_cpu_c::access_write_run(u64 paddr, unsigned len, const void *data) {
  return !lapic->is_selected(paddr) && qx_mem.write_run(this, paddr, len, data);
}

u8 *qx_cpu_c::getHostMemAddr(u64 paddr, unsigned rw) {
  if (lapic->is_selected(paddr)) return nullptr;
  return qx_mem.getHostMemAddr(this, paddr, rw);
}

// A linear access of `len` bytes: translated (and checked) page by page, the first page first.
// The translations stay in rmw_xlation: rmw_target 1 for one page, 2 for an access split at the
// page edge, so the write-back half of a read-modify-write reuses them.
template <bool Write>
static void access_linear(qx_cpu_c *c, u64 laddr, unsigned len, unsigned pl, unsigned rw,
                          void *data) {
  auto phys = [c](u64 paddr, unsigned n, void *p) {
    if (Write)
      c->access_write_physical(paddr, n, p);
    else
      c->access_read_physical(paddr, n, p);
  };
  qx_rmw_xlation_t &x = c->rmw_xlation;
  unsigned off = laddr & 0xfff;
  x.first_phys = c->translate_linear(laddr, pl, rw);
  if (off + len <= 4096) {
    x.first_len = len;
    x.rmw_target = 1;
    // The entry just filled serves the access as a TLB hit would, through its host page, where
    // it lets this kind of access through; a page of decoded instructions is written physically.
    if (rw != ACCESS_EXECUTE) {
      const qx_tlb_entry_t &t = c->tlb[c->tlb_slot(laddr)];
      const u32 deny =
          (pl == 3 ? TLB_DENY_USER : 0) | (rw == ACCESS_READ ? 0 : TLB_DENY_WRITE | TLB_DENY_SMC);
      if (t.linear_page == ((laddr & ~(u64)0xfff) | c->tlb_space_tag) && !(t.deny_bits & deny)) {
        u8 *hp = t.host(laddr);
        if (Write) {
          copy_access(hp, data, len);
        } else {
          copy_access(data, hp, len);
          if (rw == ACCESS_RMW) x.rmw_target = (u64)(uintptr_t)hp;
        }
        return;
      }
    }
    phys(x.first_phys, len, data);
    return;
  }
  x.rmw_target = 2;
  x.first_len = 4096 - off;
  x.second_len = len - x.first_len;
  // Outside 64-bit mode linear addresses have 32 bits: the second page of an access that runs
  // past 4 GB is page 0.
  u64 second = laddr + x.first_len;
  if (c->cpu_mode != QX_MODE_LONG_64 && laddr <= 0xffffffffu) second = (u32)second;
  x.second_phys = c->translate_linear(second, pl, rw);
  phys(x.first_phys, x.first_len, data);
  phys(x.second_phys, x.second_len, (u8 *)data + x.first_len);
}

void qx_cpu_c::access_read_linear(u64 laddr, unsigned len, unsigned pl, unsigned rw, void *data) {
  access_linear<false>(this, laddr, len, pl, rw, data);
}

void qx_cpu_c::access_write_linear(u64 laddr, unsigned len, unsigned pl, void *data) {
  access_linear<true>(this, laddr, len, pl, ACCESS_WRITE, data);
}

bool qx_cpu_c::dbg_xlate_linear2phy(u64 laddr, u64 *phy, bool skip_tlb) {
  if (!(cr0 & 0x80000000)) {
    *phy = laddr;
    return true;
  }
  if (!skip_tlb) {
    const u64 lpf = laddr & ~(u64)0xfff;
    const qx_tlb_entry_t *t = &tlb[tlb_slot(laddr)];
    if (page_of(t->linear_page) != lpf ||
        !space_serves(this, space_of(t->linear_page), t->deny_bits & TLB_GLOBAL)) {
      const int g = global_elsewhere(this, lpf);
      t = g < 0 ? nullptr : &tlb[g];
    }
    if (t) {
      *phy = t->physical_page | (laddr & 0xfff);
      return true;
    }
  }
  auto rd = [&](u64 a, unsigned len) {
    u64 v = 0;
    qx_mem.dbg_fetch_mem(this, a, len, (u8 *)&v);
    return v;
  };
  *phy = 0;
  u64 mask = 0xfff, frame;
  if (cr4 & 0x20) {
    int levels;
    u64 pt;
    if (EFER & 0x400) {
      levels = 4;
      pt = cr3 & 0x000ffffffffff000ull;
    } else {
      if (!PDPTR_CACHE.valid) return false;
      levels = 2;
      pt = PDPTR_CACHE.entry[(laddr >> 30) & 3] & 0x000ffffffffff000ull;
    }
    for (int lvl = levels; lvl >= 1; lvl--) {
      unsigned shift = 12 + 9 * (lvl - 1);
      u64 e = rd(pt + ((laddr >> shift) & 0x1ff) * 8, 8);
      if (!(e & 1) || (e & 0x000fff0000000000ull)) return false;
      if (e & 0x80) {
        if (lvl == 2 || (lvl == 3 && qx_cpu_1g_pages)) {
          mask = (1ull << shift) - 1;
          if (e & mask & ~(u64)0x1fff) return false;
          frame = e & 0x000ffffffffff000ull & ~mask;
          *phy = frame + (laddr & mask);
          return true;
        }
        if (lvl != 1) return false;
      }
      pt = e & 0x000ffffffffff000ull;
    }
    *phy = pt + (laddr & 0xfff);
    return true;
  }
  u32 pde = (u32)rd((cr3 & 0xfffff000) | ((laddr >> 20) & 0xffc), 4);
  if (!(pde & 1)) return false;
  if ((pde & 0x80) && (cr4 & 0x10)) {
    *phy = (pde & 0xffc00000) + (laddr & 0x3fffff);
    return true;
  }
  u32 pte = (u32)rd((pde & 0xfffff000) | ((laddr >> 10) & 0xffc), 4);
  if (!(pte & 1)) return false;
  *phy = (pte & 0xfffff000) + (laddr & 0xfff);
  return true;
}
