// The decoded-instruction trace cache: traces of up to 64 instructions per physical start
// address, invalidated by 128-byte chunk through the page write stamps, with a small table of
// traces whose instruction crosses into the next page.

#include "cpu/cpu.h"

#include <cstring>

#include "cpu/exec/translator.h"
#include "platform/pc_system.h"

// The entries filled since the cache was last emptied, by index (a victim slot only ever holds
// what its entry held): emptying clears these alone. Both tables together are 6 MB, mostly never
// filled between two flushes, and a flush (a reset, WBINVD) would otherwise write all of it.
static u64 filled_entries[QX_ICACHE_ENTRIES / 64];

// Filters that spare the decoder a cache miss in the 3 MB tables where a bit of them is clear: the
// physical addresses (modulo 512 KB) at which a trace has started, and the entries whose victim
// slot has been filled, both since the cache was last emptied. A set bit only means "look".
static constexpr u32 TRACE_START_BITS = 1u << 19;
static u64 trace_starts[TRACE_START_BITS / 64];
static u64 filled_victims[QX_ICACHE_ENTRIES / 64];

static bool may_start_trace(u64 paddr) {
  u32 bit = (u32)paddr & (TRACE_START_BITS - 1);
  return trace_starts[bit / 64] >> (bit % 64) & 1;
}
static void mark_trace_start(u64 paddr) {
  u32 bit = (u32)paddr & (TRACE_START_BITS - 1);
  trace_starts[bit / 64] |= 1ull << (bit % 64);
}

static void empty_trace_cache(qx_cpu_c *c) {
  // The running trace's ticks are found through its entry.
  qx_pc_system.settle_ticks();
  for (u32 w = 0; w < QX_ICACHE_ENTRIES / 64; w++) {
    for (u64 bits = filled_entries[w]; bits; bits &= bits - 1) {
      u32 k = w * 64 + (u32)__builtin_ctzll(bits);
      for (qxICacheEntry_c *e : {&c->icache_entry[k], &c->icache_victim[k]}) {
        e->pAddr = ~(u64)0;
        e->traceMask = 0;
      }
    }
    filled_entries[w] = 0;
    filled_victims[w] = 0;
  }
  memset(trace_starts, 0, sizeof(trace_starts));
  for (auto &p : c->page_split_index) {
    p.ppf = ~(u64)0;
    p.entry = nullptr;
  }
  c->next_page_split = 0;
  c->trace_pool_index = 0;
  qx_translator_forget_all();
}

// The stamp table covers 4 GB and is mostly never touched: a flush clears only the blocks of it
// in which a page was stamped since the last flush (all of them the first time).
static constexpr u32 STAMP_BLOCK_ENTRIES = 1024;
static constexpr u32 STAMP_BLOCKS = QX_PAGE_STAMP_ENTRIES / STAMP_BLOCK_ENTRIES;
static u64 stamped_blocks[STAMP_BLOCKS / 64];
static bool stamps_tracked = false;

void qx_cpu_c::flushICaches() {
  empty_trace_cache(this);
  async_event |= QX_STOP_TRACE;
  if (pageWriteStampTable) {
    for (u32 w = 0; w < STAMP_BLOCKS / 64; w++) {
      u64 bits = stamps_tracked ? stamped_blocks[w] : ~(u64)0;
      for (; bits; bits &= bits - 1) {
        u32 block = w * 64 + (u32)__builtin_ctzll(bits);
        memset(&pageWriteStampTable[block * STAMP_BLOCK_ENTRIES], 0,
               STAMP_BLOCK_ENTRIES * sizeof(u32));
      }
      stamped_blocks[w] = 0;
    }
  }
  stamps_tracked = true;
}

void qx_cpu_c::invalidate_icache_all() {
  flushICaches();
}

void handleSMC(u64 paddr, u32 mask) {
  qx_cpu_c &c = qx_cpu;
  c.async_event |= QX_STOP_TRACE;
  // The running trace's ticks are found through its entry, which may be dropped here.
  qx_pc_system.settle_ticks();
  u64 page = paddr & ~(u64)0xfff;
  if (mask & 1) {
    for (auto &p : c.page_split_index) {
      if (p.ppf == page) {
        p.ppf = ~(u64)0;
        if (p.entry) p.entry->pAddr = ~(u64)0;
        p.entry = nullptr;
      }
    }
  }
  // Entries whose index shares the page's index bits hold every trace of this page; the 128
  // entries of chunk n hold the traces that start in that chunk. A trace sets the stamp bit of
  // the chunk it starts in, and that bit is only cleared together with the trace: chunks whose
  // bit is clear hold no trace of this page. Within a chunk, a trace that starts at offset s is
  // in the entry s ^ mode, in the group of eight entries around s: only the groups with a start
  // bit are looked at.
  u32 started = pageWriteStampTable ? pageWriteStampTable[(u32)paddr >> 12] : ~0u;
  const u32 first = qx_icache_index(page, 0);
  const u32 first_start = (u32)page & (TRACE_START_BITS - 1);
  for (unsigned n = 0; n < 32; n++) {
    if ((u64)(1ull << n) > mask) break;
    if (!(started & (1u << n))) continue;
    for (unsigned half = 0; half < 2; half++) {
      const u32 at = n * 128 + half * 64;
      for (u64 starts = trace_starts[(first_start + at) / 64]; starts;) {
        const unsigned group = (unsigned)__builtin_ctzll(starts) / 8 * 8;
        starts &= ~(0xffull << group);
        for (qxICacheEntry_c *table : {c.icache_entry, c.icache_victim}) {
          qxICacheEntry_c *e = &table[first + at + group];
          for (unsigned k = 0; k < 8; k++) {
            // Compare pages by the bits the stamps use (the low 32 bits), so that a write to a
            // page 4 GB away from a cached one drops the cached traces as well.
            if (((e[k].pAddr ^ paddr) & 0xfffff000u) == 0 && (e[k].traceMask & mask)) {
              e[k].pAddr = ~(u64)0;
            }
          }
        }
      }
    }
  }
}

// Adds chunk bits to the write stamp of a page; its first bits also take the inline write paths
// away from the TLB entries that reach the page.
static void stamp_page(qx_cpu_c *c, u64 paddr, u32 bits) {
  u32 page = (u32)paddr >> 12;
  u32 &stamp = pageWriteStampTable[page];
  if (!stamp && bits) {
    u32 block = page / STAMP_BLOCK_ENTRIES;
    stamped_blocks[block / 64] |= 1ull << (block % 64);
    // Only filled slots can map the page: the others are empty.
    c->for_each_filled_slot([&](u32 slot) {
      if (c->tlb_frames[slot] == page) c->tlb[slot].deny_bits |= TLB_DENY_SMC;
    });
  }
  stamp |= bits;
}

// Conditional jumps taken in most of their watched runs, by their physical address (modulo
// 64 KB: a jump that shares a bit with another is only predicted differently).
static u64 taken_jumps[65536 / 64];
static bool predicted_taken(u64 paddr) {
  return taken_jumps[(paddr & 0xffff) / 64] >> (paddr % 64) & 1;
}

void qx_jcc_unwatch(qxInstruction_c *i) {
  i->run_fn = QxOpcodesTable[i->insn_id].reg_fn;
}

// A watched conditional jump has made its runs: it goes back to the id's own handler. Taken in
// most of them, it is marked; when it runs in its charged trace and not as the last instruction,
// that trace ends with it and is dropped, to be decoded again with the jump predicted taken.
void qx_jcc_watched(qxInstruction_c *i) {
  qx_jcc_unwatch(i);
  if (i->jcc_taken < QX_JCC_TAKEN_TO_LINK) return;
  qxICacheEntry_c *e = (qxICacheEntry_c *)qx_pc_system.charged_trace;
  if (!e || i < e->i || i + 1 >= e->i + e->tlen) return;
  // The jump's page offset: the trace's start, walked along its runs.
  u64 start = qx_trace_first_rip(e), rip = start;
  for (const qxInstruction_c *k = e->i; k < i; k++)
    rip = qx_trace_next_rip(k, rip + k->insn_length);
  u64 paddr = e->pAddr + (rip - start);
  taken_jumps[(paddr & 0xffff) / 64] |= 1ull << (paddr % 64);
  // Nothing looks at the entry between the end of this jump and the next trace.
  qx_cpu.async_event |= QX_STOP_TRACE;
  e->pAddr = ~(u64)0;
}

bool qx_cpu_c::mergeTraces(qxICacheEntry_c *entry, qxInstruction_c *i, u64 pAddr) {
  // A trace sets the stamp bit of the chunk it starts in until it is dropped: without that bit no
  // trace starts here, and the entry (a cache miss, as a rule) need not be read.
  if (pageWriteStampTable &&
      !(pageWriteStampTable[(u32)pAddr >> 12] & (1u << ((pAddr & 0xfff) >> 7))))
    return false;
  if (!may_start_trace(pAddr)) return false;
  qxICacheEntry_c *e = &icache_entry[qx_icache_index(pAddr, fetch_mode_mask)];
  if (e->pAddr != pAddr) return false;
  u32 count = e->tlen;
  if (entry->tlen + count > QX_MAX_TRACE_LENGTH) count = QX_MAX_TRACE_LENGTH - entry->tlen;
  if (!count) return false;
  // A trace that goes on through a branch may hold code from anywhere in the page: the two could
  // share an instruction, and every instruction of a trace must end at its own address.
  // Nor is a trace merged whose conditional jump would now be predicted taken: decoded afresh, the
  // jump is linked.
  u64 at = pAddr;
  for (u32 k = 0; k < e->tlen; at += e->i[k].insn_length, k++) {
    if ((k + 1 < e->tlen && (qx_is_direct_branch(&e->i[k]) || qx_is_linked_jcc(&e->i[k]))) ||
        qx_is_linked_ret(&e->i[k]))
      return false;
    if (qx_jcc_width(&e->i[k]) && predicted_taken(at)) return false;
  }
  memcpy((void *)i, e->i, count * sizeof(qxInstruction_c));
  entry->tlen += count;
  entry->traceMask |= e->traceMask;
  return true;
}

void qx_linked_ret(qxInstruction_c *i) {
  i->reg_form_fn(i);
  if (qx_cpu.RIP() != i->imm64()) qx_cpu.async_event |= QX_STOP_TRACE;
}

namespace {

// The byte ranges (page offsets) of the straight runs of code of a linked trace.
struct trace_runs_t {
  static constexpr unsigned kMax = 8;
  unsigned start[kMax], end[kMax];
  unsigned count = 1;      // the run being decoded is the last
  int return_offset = -1;  // behind the last linked CALL, until a RET is linked there
  bool overlaps(unsigned from, unsigned to) const {
    for (unsigned k = 0; k + 1 < count; k++)
      if (from < end[k] && to > start[k]) return true;
    return false;
  }
};

// Where a trace goes on after a direct near JMP or CALL: the page offset of its target when that
// lies in the fetch window (the page and the CS limit), not before the trace's start (the write
// check finds a page's traces by the chunks they start in and after) and outside the code the
// trace holds already (every instruction of a trace must end at its own address); else -1.
int link_offset(const qx_cpu_c *c, const qxInstruction_c *i, unsigned next_offset,
                unsigned first_offset, trace_runs_t &runs) {
  if (runs.count == trace_runs_t::kMax) return -1;
  switch (i->insn_id) {
    case QX_IA_RETnear16:
    case QX_IA_RETnear32:
    case QX_IA_RETnear64: {
      // Behind the CALL lies code the trace does not hold yet (its run ended with the CALL),
      // unless the code since then reached it.
      int to = runs.return_offset;
      runs.return_offset = -1;
      if (to < 0 || runs.overlaps((unsigned)to, (unsigned)to + 1)) return -1;
      if ((unsigned)to >= runs.start[runs.count - 1] && (unsigned)to < next_offset) return -1;
      return to;
    }
    default: break;
  }
  const bool jcc = qx_jcc_width(i) != 0;
  if (!qx_is_direct_branch(i) && !jcc) return -1;
  u64 target = qx_branch_target(i, next_offset - c->fetch_page_bias) + c->fetch_page_bias;
  if (target >= c->fetch_window_size || target < first_offset) return -1;
  unsigned to = (unsigned)target;
  unsigned run_start = runs.start[runs.count - 1];
  if ((to >= run_start && to < next_offset) || runs.overlaps(to, to + 1)) return -1;
  // A conditional jump leaves a CALL's return where it was.
  if (jcc) return (int)to;
  bool call =
      i->insn_id == QX_IA_CALL_Jw || i->insn_id == QX_IA_CALL_Jd || i->insn_id == QX_IA_CALL_Jq;
  runs.return_offset = call ? (int)next_offset : -1;
  return (int)to;
}

}  // namespace

// Whether `e` holds a trace whose first instruction crosses into the next page: the split table
// names every such trace (it drops the one it forgets), and no other trace leaves its page.
static bool crosses_page(const qx_cpu_c *c, const qxICacheEntry_c *e) {
  for (const auto &p : c->page_split_index)
    if (p.entry == e && p.ppf != ~(u64)0) return true;
  return false;
}

void qx_cpu_c::serveICacheMiss(qxICacheEntry_c *entry, u32 eipBiased, u64 pAddr) {
  // The trace the entry held before comes back as it was: its instructions are still in the
  // pool (which is only emptied with every entry), and a write to its code has dropped it
  // as it drops the entries.
  qxICacheEntry_c &victim = icache_victim[entry - icache_entry];
  // A trace that crosses into the next page is never kept there: the split slot that drops it
  // at a write to that page names the entry.
  const bool keep = entry->pAddr != ~(u64)0 && !crosses_page(this, entry);
  const u32 index = (u32)(entry - icache_entry);
  const u64 index_bit = 1ull << (index % 64);
  if ((filled_victims[index / 64] & index_bit) && victim.pAddr == pAddr) {
    qxICacheEntry_c present = *entry;
    *entry = victim;
    if (keep)
      victim = present;
    else
      victim.pAddr = ~(u64)0;
    return;
  }
  qx_trace_decodes++;
  if (trace_pool_index + QX_MAX_TRACE_LENGTH > QX_ICACHE_POOL) {
    empty_trace_cache(this);
  } else if (keep) {
    victim = *entry;
    filled_victims[index / 64] |= index_bit;
  }
  filled_entries[index / 64] |= index_bit;
  mark_trace_start(pAddr);

  entry->pAddr = pAddr;
  entry->traceMask = 0;
  entry->tlen = 0;
  entry->host_fn = nullptr;
  entry->heat = qx_translate_after_runs;
  entry->i = &icache_pool[trace_pool_index];
  qxInstruction_c *i = entry->i;

  unsigned remaining = fetch_window_size - eipBiased;
  const u8 *fetchPtr = fetch_host_ptr + eipBiased;
  unsigned pageOffset = (unsigned)(pAddr & 0xfff);
  u32 mask = 0;
  const bool is64 = cpu_mode == QX_MODE_LONG_64;
  trace_runs_t runs;
  runs.start[0] = pageOffset;

  for (;;) {
    int ret = is64 ? fetchDecode64(fetchPtr, i, remaining) : fetchDecode32(fetchPtr, i, remaining);
    if (ret < 0) {
      if (entry->tlen == 0) {
        // The trace's first instruction crosses into the next page.
        entry->pAddr = ~pAddr;
        entry->tlen = 1;
        boundaryFetch(fetchPtr, remaining, i);
        entry->traceMask = 0x80000000;
        entry->pAddr = pAddr;
        stamp_page(this, pAddr, 0x80000000);
        stamp_page(this, fetch_phys_page, 1);
        trace_pool_index += 1;
        qx_page_split_t &slot = page_split_index[next_page_split];
        if (slot.ppf != ~(u64)0 && slot.entry) slot.entry->pAddr = ~(u64)0;
        slot.ppf = fetch_phys_page;
        slot.entry = entry;
        next_page_split = (next_page_split + 1) & (QX_PAGE_SPLIT_ENTRIES - 1);
        entry->set_end();
        return;
      }
      break;
    }
    if (!is64) {
      if (QxExecutePtr_t legacy = qx_legacy_stack_handler(i)) i->run_fn = legacy;
    }
    unsigned len = i->insn_length;
    // After a link the code must not meet the code before it.
    if (runs.count > 1 && runs.overlaps(pageOffset, pageOffset + len)) break;
    mask |= (1u << (pageOffset >> 7)) | (1u << ((pageOffset + len - 1) >> 7));
    pageOffset += len;
    entry->tlen++;
    remaining -= len;
    // A conditional jump goes on in the trace behind it unless it has been seen taken; then at
    // its target, if the trace can go on there.
    const bool jcc = ret == 0 && qx_jcc_width(i) != 0;
    int to = -1;
    if (ret > 0 || jcc) {
      // The branch handler leaves the trace to run on (the trace of an unlinked one ends with it).
      if (entry->tlen < QX_MAX_TRACE_LENGTH)
        to = link_offset(this, i, pageOffset, (unsigned)(entry->pAddr & 0xfff), runs);
      if (jcc) {
        if (to >= 0 && predicted_taken(pAddr)) {
          i->reg_form_fn = i->run_fn;
          i->run_fn = qx_linked_jcc_handler(i);
        } else {
          if (to >= 0) {
            i->run_fn = qx_watching_jcc_handler(i);
            i->jcc_runs = i->jcc_taken = 0;
          }
          to = -1;
        }
      } else if (to < 0) {
        break;
      }
    }
    if (to >= 0) {
      if (!qx_is_direct_branch(i) && !jcc) {
        // A RET: predicted to return to the offset behind its CALL.
        u64 predicted = (u64)to - fetch_page_bias;
        i->imm_value = (u32)predicted;
        i->disp_or_imm2 = (u32)(predicted >> 32);
        i->reg_form_fn = i->run_fn;
        i->run_fn = &qx_linked_ret;
      }
      runs.end[runs.count - 1] = pageOffset;
      runs.start[runs.count++] = (unsigned)to;
      pageOffset = (unsigned)to;
      pAddr = fetch_phys_page + (unsigned)to;
      fetchPtr = fetch_host_ptr + (unsigned)to;
      remaining = fetch_window_size - (unsigned)to;
      i++;
      continue;
    }
    if (remaining == 0) break;
    pAddr += len;
    i++;
    if (remaining > 14 && runs.count == 1) {
      entry->traceMask = mask;
      if (mergeTraces(entry, i, pAddr)) {
        mask = entry->traceMask;
        break;
      }
    }
    if (entry->tlen >= QX_MAX_TRACE_LENGTH) break;
    fetchPtr += len;
  }
  entry->traceMask = mask;
  stamp_page(this, entry->pAddr, mask);
  trace_pool_index += entry->tlen;
  entry->set_end();
}

void qx_cpu_c::boundaryFetch(const u8 *fetchPtr, unsigned remainingInPage, qxInstruction_c *i) {
  if (remainingInPage > 14) {
    error("boundaryFetch #GP(0): too many instruction prefixes");
    exception(QX_GP_EXCEPTION, 0);
  }
  u8 buf[32];
  memcpy(buf, fetchPtr, remainingInPage);
  RIP() += remainingInPage;
  prefetch();
  unsigned take = 15;
  if (fetch_window_size < 15) {
    ldebug("boundaryFetch: small window size after prefetch=%d bytes, remainingInPage=%d bytes",
           fetch_window_size, remainingInPage);
    take = fetch_window_size;
  }
  memcpy(buf + remainingInPage, fetch_host_ptr, take);
  int ret = cpu_mode == QX_MODE_LONG_64 ? fetchDecode64(buf, i, remainingInPage + take)
                                        : fetchDecode32(buf, i, remainingInPage + take);
  if (ret < 0) {
    info("boundaryFetch #GP(0): failed to complete instruction decoding");
    exception(QX_GP_EXCEPTION, 0);
  }
  RIP() = insn_start_rip;
}
