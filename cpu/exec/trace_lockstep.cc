#include "cpu/exec/trace_lockstep.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "disasm/disasm.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

[[noreturn]] void qx_cpu_leave_instruction();

bool qx_lockstep_on = false;

namespace {

constexpr u32 kPage = 0x1000;
constexpr size_t kReportsKept = 3;

u64 watched_bytes = 0;
qx_lockstep_counts_t counts;
std::string reports;

// What a trace's run leaves behind, compared between the two runs. Built on zeroed bytes, so
// that the padding compares too and one memcmp compares everything.
struct outcome_t {
  u64 gpr[16];
  u64 rip;
  u64 seg_base[6];
  u64 cr2, cr3;
  u64 insn_start;  // the faulting instruction's start, when the trace left by a fault
  const void *charged_trace;
  u32 unrun;
  u32 eflags;
  u32 seg_limit[6];
  u32 seg_valid[6];
  u16 selector[6];
  u32 cr0, cr4, efer;
  u32 async_event;
  u32 countdown, tick_debt;
  u32 mxcsr;
  u8 left;  // the trace left an instruction by a fault
  u8 x87[sizeof(x87_state_t)];
  u8 xmm[16 * sizeof(qx_xmm_reg_t)];
};

// EFLAGS with the lazy flags folded in, the lazy record itself left as it was.
u32 materialised_eflags() {
  qx_cpu_c &c = qx_cpu;
  u32 eflags = c.EFLAGS, mask = c.lazy_mask, kind = c.lazy_kind;
  u64 op1 = c.lazy_op1, op2 = c.lazy_op2, result = c.lazy_result;
  u8 cf = c.lazy_cf;
  u32 value = c.force_flags();
  c.EFLAGS = eflags;
  c.lazy_mask = mask;
  c.lazy_kind = kind;
  c.lazy_op1 = op1;
  c.lazy_op2 = op2;
  c.lazy_result = result;
  c.lazy_cf = cf;
  return value;
}

void capture(outcome_t *o, bool left, u32 unrun) {
  const qx_cpu_c &c = qx_cpu;
  memset((void *)o, 0, sizeof(*o));
  for (int r = 0; r < 16; r++) o->gpr[r] = c.reg_file[r];
  o->rip = c.reg_file[QX_RIP_REG];
  o->eflags = materialised_eflags();
  for (int s = 0; s < 6; s++) {
    o->selector[s] = c.sregs[s].selector.value;
    o->seg_base[s] = c.sregs[s].cache.u.segment.base;
    o->seg_limit[s] = c.sregs[s].cache.u.segment.limit_scaled;
    o->seg_valid[s] = c.sregs[s].cache.valid;
  }
  o->cr0 = c.cr0;
  o->cr2 = c.cr2;
  o->cr3 = c.cr3;
  o->cr4 = c.cr4;
  o->efer = c.EFER;
  o->async_event = c.async_event;
  o->countdown = qx_pc_system.currCountdown;
  o->tick_debt = qx_pc_system.tick_debt;
  o->charged_trace = qx_pc_system.charged_trace;
  o->mxcsr = c.mxcsr;
  memcpy(o->x87, &c.the_i387, sizeof(o->x87));
  memcpy(o->xmm, c.xmm, sizeof(o->xmm));
  o->left = left;
  o->unrun = unrun;
  if (left) o->insn_start = c.insn_start_rip;
}

// The processor's state apart from the trace cache, byte for byte: registers, the lazy flags,
// descriptor caches, the TLB, the fetch window and every other bookkeeping field, so that both
// runs start alike. The decoded traces stay: the running one lives there.
struct cpu_ranges_t {
  u8 *head = (u8 *)&qx_cpu.cpu_id;
  size_t head_size = (size_t)((u8 *)&qx_cpu.icache_entry[0] - head);
  u8 *tail = (u8 *)&qx_cpu.fetch_mode_mask;
  size_t tail_size = (size_t)((u8 *)(&qx_cpu.icount + 1) - tail);
};

struct tick_state_t {
  const void *charged_trace;
  u32 tick_debt, countdown, period;
  u64 total;
};

// Everything a run changes that the other run must not see.
struct saved_t {
  std::vector<u8> cpu;
  tick_state_t ticks;
  qxInstruction_c insns[QX_MAX_TRACE_LENGTH];
  u64 trace_paddr;
  u32 trace_mask;
  // Watched RAM: host pages, and their bytes before the trace.
  std::vector<u8 *> pages;
  std::vector<u64> page_addr;
  std::vector<u8> shadow;
};
saved_t saved;

// The host page of every watched guest page that is plain RAM.
void find_watched_pages() {
  saved.pages.clear();
  saved.page_addr.clear();
  u64 end = std::min<u64>(watched_bytes, qx_mem.get_memory_len());
  for (u64 a = 0; a + kPage <= end; a += kPage) {
    if (a >= 0xA0000 && a < 0x100000) continue;
    u8 *host = qx_mem.getHostMemAddr(nullptr, a, QX_MEM_WRITE);
    if (!host) continue;
    saved.pages.push_back(host);
    saved.page_addr.push_back(a);
  }
  saved.shadow.resize(saved.pages.size() * kPage);
}

void save_state(const qxICacheEntry_c *e) {
  cpu_ranges_t r;
  saved.cpu.resize(r.head_size + r.tail_size);
  memcpy(saved.cpu.data(), r.head, r.head_size);
  memcpy(saved.cpu.data() + r.head_size, r.tail, r.tail_size);
  qx_pc_system_c &s = qx_pc_system;
  saved.ticks = {s.charged_trace, s.tick_debt, s.currCountdown, s.currCountdownPeriod,
                 s.ticksTotal};
  memcpy((void *)saved.insns, e->i, e->tlen * sizeof(qxInstruction_c));
  saved.trace_paddr = e->pAddr;
  saved.trace_mask = e->traceMask;
  find_watched_pages();
  for (size_t k = 0; k < saved.pages.size(); k++)
    memcpy(&saved.shadow[k * kPage], saved.pages[k], kPage);
}

// Back to the saved state, RAM apart (the caller restores the pages that changed).
void restore_state(qxICacheEntry_c *e) {
  cpu_ranges_t r;
  memcpy(r.head, saved.cpu.data(), r.head_size);
  memcpy(r.tail, saved.cpu.data() + r.head_size, r.tail_size);
  qx_pc_system_c &s = qx_pc_system;
  s.charged_trace = saved.ticks.charged_trace;
  s.tick_debt = saved.ticks.tick_debt;
  s.currCountdown = saved.ticks.countdown;
  s.currCountdownPeriod = saved.ticks.period;
  s.ticksTotal = saved.ticks.total;
  memcpy((void *)e->i, saved.insns, e->tlen * sizeof(qxInstruction_c));
  e->pAddr = saved.trace_paddr;
  e->traceMask = saved.trace_mask;
}

// The watched pages a run changed, with their bytes after it.
struct ram_changes_t {
  std::vector<size_t> pages;
  std::vector<u8> bytes;
};

void collect_changes(ram_changes_t *out, bool undo) {
  out->pages.clear();
  out->bytes.clear();
  for (size_t k = 0; k < saved.pages.size(); k++) {
    u8 *before = &saved.shadow[k * kPage];
    if (memcmp(saved.pages[k], before, kPage) == 0) continue;
    out->pages.push_back(k);
    out->bytes.insert(out->bytes.end(), saved.pages[k], saved.pages[k] + kPage);
    if (undo) memcpy(saved.pages[k], before, kPage);
  }
}

// The bytes page `k` holds after the run of `c`.
const u8 *page_after(const ram_changes_t &c, size_t k) {
  for (size_t n = 0; n < c.pages.size(); n++)
    if (c.pages[n] == k) return &c.bytes[n * kPage];
  return &saved.shadow[k * kPage];
}

// The first differing bytes of the watched RAM, as report lines; empty when the two agree.
std::string ram_differences(const ram_changes_t &translated, const ram_changes_t &interpreted) {
  std::string out;
  unsigned shown = 0;
  std::vector<size_t> pages = translated.pages;
  pages.insert(pages.end(), interpreted.pages.begin(), interpreted.pages.end());
  std::vector<bool> seen(saved.pages.size(), false);
  for (size_t k : pages) {
    if (seen[k]) continue;
    seen[k] = true;
    const u8 *t = page_after(translated, k), *i = page_after(interpreted, k);
    for (u32 b = 0; b < kPage && shown < 16; b++) {
      if (t[b] == i[b]) continue;
      char line[96];
      snprintf(
          line, sizeof(line), "  memory %#llx: translated %02x, interpreter %02x (before %02x)\n",
          (unsigned long long)(saved.page_addr[k] + b), t[b], i[b], saved.shadow[k * kPage + b]);
      out += line;
      shown++;
    }
  }
  return out;
}

// The outcome as named 64-bit values, for the report.
struct named_value_t {
  std::string name;
  u64 value;
};
std::vector<named_value_t> named_values(const outcome_t &o) {
  static const char *const gpr[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                      "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
  static const char *const seg[6] = {"es", "cs", "ss", "ds", "fs", "gs"};
  std::vector<named_value_t> v;
  for (int r = 0; r < 16; r++) v.push_back({gpr[r], o.gpr[r]});
  v.push_back({"rip", o.rip});
  v.push_back({"eflags", o.eflags});
  for (int s = 0; s < 6; s++) {
    v.push_back({std::string(seg[s]), o.selector[s]});
    v.push_back({std::string(seg[s]) + ".base", o.seg_base[s]});
    v.push_back({std::string(seg[s]) + ".limit", o.seg_limit[s]});
    v.push_back({std::string(seg[s]) + ".valid", o.seg_valid[s]});
  }
  v.push_back({"cr0", o.cr0});
  v.push_back({"cr2", o.cr2});
  v.push_back({"cr3", o.cr3});
  v.push_back({"cr4", o.cr4});
  v.push_back({"efer", o.efer});
  v.push_back({"faulted", o.left});
  v.push_back({"fault_insn_start", o.insn_start});
  v.push_back({"unrun_ticks", o.unrun});
  v.push_back({"async_event", o.async_event});
  v.push_back({"countdown", o.countdown});
  v.push_back({"tick_debt", o.tick_debt});
  v.push_back({"charged_trace", (u64)(uintptr_t)o.charged_trace});
  v.push_back({"mxcsr", o.mxcsr});
  for (size_t b = 0; b + 8 <= sizeof(o.x87); b += 8) {
    u64 q;
    memcpy(&q, o.x87 + b, 8);
    v.push_back({"x87+" + std::to_string(b), q});
  }
  for (size_t b = 0; b < sizeof(o.xmm); b += 8) {
    u64 q;
    memcpy(&q, o.xmm + b, 8);
    v.push_back({"xmm" + std::to_string(b / 16) + (b % 16 ? ".hi" : ".lo"), q});
  }
  return v;
}

std::string hex(u64 v) {
  char b[24];
  snprintf(b, sizeof(b), "%#llx", (unsigned long long)v);
  return b;
}

// The trace's instructions, from the guest bytes at their physical addresses.
std::string trace_listing(const qxICacheEntry_c *e, u64 start) {
  static disassembler dis;
  const qx_segment_reg_t &cs = qx_cpu.sregs[QX_SEG_REG_CS];
  bool is_64 = qx_cpu.long_mode() && cs.cache.u.segment.l;
  std::string out;
  u64 rip = start;
  for (u32 k = 0; k < e->tlen; k++) {
    const qxInstruction_c *i = &saved.insns[k];
    u8 bytes[16] = {};
    qx_mem.dbg_fetch_mem(&qx_cpu, e->pAddr + (rip - start), i->insn_length, bytes);
    char text[disassembler::kLineSize];
    dis.disasm(cs.cache.u.segment.d_b, is_64, 0, rip, bytes, i->insn_length, text);
    out += "  " + hex(rip) + ": " + text + "\n";
    rip = qx_trace_next_rip(i, rip + i->insn_length);
  }
  return out;
}

void report(const qxICacheEntry_c *e, const outcome_t &before, const outcome_t &translated,
            const outcome_t &interpreted, const std::string &ram) {
  counts.mismatches++;
  if (counts.mismatches > kReportsKept) return;
  std::string r = "translated trace at " + hex(before.rip) + " (physical " + hex(e->pAddr) +
                  ") differs from the interpreter; its " + std::to_string(e->tlen) +
                  " instructions:\n" + trace_listing(e, before.rip);
  std::vector<named_value_t> b = named_values(before), t = named_values(translated),
                             i = named_values(interpreted);
  // The general registers, RIP and EFLAGS come first: they are shown whole, the rest where the
  // two runs differ.
  const size_t shown_whole = 18;
  r += "state before:\n ";
  for (size_t n = 0; n < shown_whole; n++) r += " " + b[n].name + "=" + hex(b[n].value);
  r += "\nafter (translated / interpreter):\n";
  for (size_t n = 0; n < t.size(); n++) {
    if (t[n].value == i[n].value && n >= shown_whole) continue;
    r += "  " + t[n].name + " " + hex(t[n].value) + " / " + hex(i[n].value) +
         (t[n].value != i[n].value ? "   <- differs\n" : "\n");
  }
  r += ram;
  reports += r + "\n";
}

struct run_result_t {
  bool left;
  u32 unrun;
};

// The interpreter's charged steps of the trace, as the loop runs them.
u32 interpret(qxICacheEntry_c *e) {
  qxInstruction_c *i = e->i;
  const u32 n = e->tlen;
  for (u32 k = 0; k < n; k++) {
    qx_cpu.reg_file[QX_RIP_REG] += i[k].insn_length;
    i[k].run_fn(&i[k]);
    if (k + 1 < n && qx_cpu.async_event) return n - 1 - k;
  }
  return 0;
}

// One run, with a fault caught rather than taken back to the loop.
template <class F>
run_result_t run_catching(F run, bool *fault_return_armed) {
  run_result_t r = {false, 0};
  const bool armed = *fault_return_armed;
  *fault_return_armed = false;
  try {
    r.unrun = run();
  } catch (const qx_guest_fault_t &) {
    r.left = true;
  } catch (...) {
    *fault_return_armed = armed;
    throw;
  }
  *fault_return_armed = armed;
  return r;
}

run_result_t check_trace(qxICacheEntry_c *e, qx_host_trace_fn fn, bool *fault_return_armed) {
  save_state(e);
  outcome_t before, translated, interpreted;
  capture(&before, false, 0);
  run_result_t t = run_catching([fn] { return fn(); }, fault_return_armed);
  capture(&translated, t.left, t.unrun);
  ram_changes_t t_ram, i_ram;
  collect_changes(&t_ram, true);
  restore_state(e);
  run_result_t i = run_catching([e] { return interpret(e); }, fault_return_armed);
  capture(&interpreted, i.left, i.unrun);
  collect_changes(&i_ram, false);
  counts.traces++;
  if (i.left) counts.faulted++;
  bool ram_same = t_ram.pages == i_ram.pages && t_ram.bytes == i_ram.bytes;
  if (memcmp(&translated, &interpreted, sizeof(outcome_t)) != 0 || !ram_same)
    report(e, before, translated, interpreted, ram_differences(t_ram, i_ram));
  return i;
}

}  // namespace

void qx_lockstep_set(bool on, u64 watched_ram) {
  qx_lockstep_on = on;
  watched_bytes = watched_ram;
  counts = {};
  reports.clear();
}

u32 qx_lockstep_run_trace(qxICacheEntry_c *e, qx_host_trace_fn fn, bool *fault_return_armed) {
  run_result_t r = check_trace(e, fn, fault_return_armed);
  // The interpreter's fault goes back to the loop as it would have without the check.
  if (r.left) qx_cpu_leave_instruction();
  return r.unrun;
}

qx_lockstep_counts_t qx_lockstep_counts() {
  return counts;
}

const char *qx_lockstep_reports() {
  return reports.c_str();
}
