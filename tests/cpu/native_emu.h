#pragma once
// Emulator side of the host-CPU differential tests: runs one instruction in the emulated
// processor with the same bytes, registers, flags and data block as a native::Case, at the same
// linear addresses, and reports a native::Outcome for comparison.
//
// The processor is put straight into 64-bit mode with identity paging of the low 32 MB (the data
// block's neighbours are a read-only page and a not-present page, as in the native layout), a
// flat GDT and an IDT whose gate n leads to kHandlerBase + 16 n, so the vector of a fault is read
// back from RIP after delivery. The instruction is decoded by the processor's own 64-bit decoder
// and its handler is called directly.

#include <cstring>

#include "cpu/cpu.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "tests/cpu/native_harness.h"

namespace native {

constexpr u64 kPml4 = 0x10000, kPdpt = 0x11000, kPd = 0x12000, kPt = 0x13000;
constexpr u64 kGdt = 0x14000, kIdt = 0x15000, kHandlerBase = 0x1000;
constexpr u64 kGuestMem = 32ull << 20;
constexpr u64 kIdt32 = 0x16000, kIvt = 0x17000;
constexpr u16 kCode64 = 0x08, kData = 0x10, kCode32 = 0x18;

inline u8 *guest_ptr(u64 paddr) {
  return qx_mem.getHostMemAddr(nullptr, paddr, QX_MEM_WRITE);
}

inline void guest_write(u64 paddr, const void *src, size_t len) {
  const u8 *s = (const u8 *)src;
  while (len) {
    size_t n = std::min<size_t>(len, 0x1000 - (paddr & 0xfff));
    memcpy(guest_ptr(paddr), s, n);
    paddr += n;
    s += n;
    len -= n;
  }
}
inline void guest_read(u64 paddr, void *dst, size_t len) {
  u8 *d = (u8 *)dst;
  while (len) {
    size_t n = std::min<size_t>(len, 0x1000 - (paddr & 0xfff));
    memcpy(d, guest_ptr(paddr), n);
    paddr += n;
    d += n;
    len -= n;
  }
}
inline void guest_q(u64 paddr, u64 v) {
  guest_write(paddr, &v, 8);
}

inline void flat_segment(unsigned s, u16 sel, u8 type, bool l, bool db) {
  qx_segment_reg_t &r = qx_cpu.sregs[s];
  parse_selector(sel, &r.selector);
  r.cache.valid = SegValidCache | SegAccessROK | SegAccessWOK;
  r.cache.p = 1;
  r.cache.dpl = 0;
  r.cache.segment = 1;
  r.cache.type = type;
  r.cache.u.segment.base = 0;
  r.cache.u.segment.limit_scaled = 0xffffffff;
  r.cache.u.segment.g = 1;
  r.cache.u.segment.d_b = db;
  r.cache.u.segment.l = l;
  r.cache.u.segment.avl = 0;
}

// Builds memory, page tables, descriptor tables and the 64-bit processor state once.
inline void emu_setup() {
  static bool done = false;
  if (done) return;
  done = true;
  qx_pc_system.a20_mask = ~0ull;
  qx_mem.init_memory(kGuestMem, kGuestMem);
  // Page tables: 2 MB pages except for 0x200000-0x3FFFFF, which has 4 KB pages so the
  // read-only and not-present neighbours of the data block exist.
  guest_q(kPml4, kPdpt | 3);
  guest_q(kPdpt, kPd | 3);
  for (u64 k = 0; k < kGuestMem >> 21; k++) guest_q(kPd + 8 * k, (k << 21) | 0x83);
  guest_q(kPd + 8, kPt | 3);
  for (u64 k = 0; k < 512; k++) {
    u64 a = 0x200000 + (k << 12);
    u64 pte = a | 3;
    if (a == kRoPage) pte = a | 1;
    if (a == kNoPage) pte = 0;
    guest_q(kPt + 8 * k, pte);
  }
  guest_q(kGdt + 0x08, 0x00209a0000000000ull);
  guest_q(kGdt + 0x10, 0x00cf92000000ffffull);
  guest_q(kGdt + 0x18, 0x00cf9a000000ffffull);  // 32-bit flat code
  guest_q(kGdt + 0x28, 0x00cff2000000ffffull);  // flat data, DPL 3 (the host's user selector 0x2b)
  for (u64 v = 0; v < 32; v++) {
    u64 off = kHandlerBase + 16 * v;
    guest_q(kIdt32 + 8 * v,
            (off & 0xffff) | ((u64)kCode32 << 16) | (0x8e00ull << 32) | ((off >> 16) << 48));
  }
  for (u64 v = 0; v < 32; v++) {
    u64 off = kHandlerBase + 16 * v;
    u64 lo = (off & 0xffff) | ((u64)kCode64 << 16) | (0x8e00ull << 32) | ((off >> 16) << 48);
    guest_q(kIdt + 16 * v, lo);
    guest_q(kIdt + 16 * v + 8, off >> 32);
  }
}

// Loads the processor state for one case; call before every instruction.
inline void emu_load(const Case &c) {
  emu_setup();
  std::vector<u8> data = c.data;
  data.resize(kDataSize, 0);
  guest_write(kDataBase, data.data(), kDataSize);
  guest_write(kInsnAddress, c.insn.data(), c.insn.size());
  qx_cpu.gdtr.base = kGdt;
  qx_cpu.gdtr.limit = 0x2f;
  qx_cpu.idtr.base = kIdt;
  qx_cpu.idtr.limit = 32 * 16 - 1;
  qx_cpu.cr0 = 0x80010031;  // PG, WP, NE, ET, PE
  qx_cpu.cr4 = 0x20;        // PAE
  qx_cpu.cr3 = kPml4;
  qx_cpu.EFER = 0x500;  // LME, LMA
  flat_segment(QX_SEG_REG_CS, kCode64, 0xb, true, false);
  for (unsigned s : {QX_SEG_REG_ES, QX_SEG_REG_SS, QX_SEG_REG_DS, QX_SEG_REG_FS, QX_SEG_REG_GS})
    flat_segment(s, kData, 0x3, false, true);
  for (int r = 0; r < 16; r++) qx_cpu.reg_file[r] = c.in.gpr[r];
  qx_cpu.EFLAGS = (u32)c.in.rflags | 2;
  qx_cpu.lazy_mask = 0;
  qx_cpu.inhibit_mask = 0;
  qx_cpu.async_event = 0;
  qx_cpu.rsp_restore_armed = 0;
  qx_cpu.activity_state = 0;
  qx_cpu.handleCpuModeChange();
  qx_cpu.handleAlignmentCheck();
  qx_cpu.TLB_flush();
  qx_cpu.user_pl = 0;
  qx_cpu.async_event = 0;  // mode bookkeeping may have asked to end the trace
}

// The same case in 32-bit protected mode without paging (flat 4 GB segments); used for the bytes
// that mean the same in 32-bit and 64-bit code. `es_limit` narrows ES for limit tests.
inline void emu_load32(const Case &c, u32 es_limit = 0xffffffff) {
  emu_load(c);
  qx_cpu.cr0 = 0x00000031;  // NE, ET, PE
  qx_cpu.cr4 = 0;
  qx_cpu.EFER = 0;
  qx_cpu.idtr.base = kIdt32;
  qx_cpu.idtr.limit = 32 * 8 - 1;
  flat_segment(QX_SEG_REG_CS, kCode32, 0xb, false, true);
  qx_cpu.sregs[QX_SEG_REG_ES].cache.u.segment.limit_scaled = es_limit;
  qx_cpu.handleCpuModeChange();
  qx_cpu.handleAlignmentCheck();
  qx_cpu.TLB_flush();
  qx_cpu.async_event = 0;
}

// The same case in real mode with 4 GB data-segment limits (so 32-bit addresses reach the data
// block) and an interrupt vector table whose vector n leads to kHandlerBase + 16 n.
inline void emu_load16(const Case &c) {
  emu_load(c);
  for (u64 v = 0; v < 32; v++) {
    u32 entry = (u32)(kHandlerBase + 16 * v);  // segment 0
    guest_write(kIvt + 4 * v, &entry, 4);
  }
  qx_cpu.cr0 = 0x00000030;  // NE, ET
  qx_cpu.cr4 = 0;
  qx_cpu.EFER = 0;
  qx_cpu.idtr.base = kIvt;
  qx_cpu.idtr.limit = 0x3ff;
  for (unsigned s = 0; s < 6; s++) {
    flat_segment(s, 0, s == QX_SEG_REG_CS ? 0xb : 0x3, false, false);
    qx_cpu.sregs[s].cache.valid = SegValidCache;
  }
  qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled = 0xffff;
  qx_cpu.handleCpuModeChange();
  qx_cpu.handleAlignmentCheck();
  qx_cpu.TLB_flush();
  qx_cpu.async_event = 0;
}

// Runs a handler on a record; returns the vector of the fault it raised (255 when the delivery
// did not reach the handler table), or -1.
inline int emu_call(void (*fn)(qxInstruction_c *), qxInstruction_c *insn) {
  qx_cpu.rsp_restore_armed = 0;
  try {
    fn(insn);
  } catch (qx_guest_fault_t &) {
    u64 rip = qx_cpu.RIP();
    if (rip >= kHandlerBase && rip < kHandlerBase + 32 * 16)
      return (int)((rip - kHandlerBase) / 16);
    return 255;
  }
  return -1;
}

// Runs one decoded instruction; returns the vector of a fault, or -1.
inline int emu_step(qxInstruction_c *insn, u64 start) {
  qx_cpu.insn_start_rip = start;
  qx_cpu.RIP() = start + insn->insn_length;
  return emu_call(insn->run_fn, insn);
}

// Writes a TSS image at `base` and points TR at it as a busy 32-bit (or 64-bit) TSS whose limit
// is the image size.
inline void emu_install_tss(u64 base, const std::vector<u8> &tss) {
  guest_write(base, tss.data(), tss.size());
  qx_cpu.tr.cache.valid = 1;
  qx_cpu.tr.cache.p = 1;
  qx_cpu.tr.cache.segment = 0;
  qx_cpu.tr.cache.type = 11;
  qx_cpu.tr.cache.u.segment.base = base;
  qx_cpu.tr.cache.u.segment.limit_scaled = (u32)tss.size() - 1;
}

// Decodes `bytes` (NOPs after them) as 64-bit or as 16/32-bit code (the CS default size);
// true when the instruction is exactly those bytes.
inline bool emu_decode_as(bool mode64, const std::vector<u8> &bytes, qxInstruction_c *insn) {
  u8 buf[32];
  memset(buf, 0x90, sizeof(buf));
  memcpy(buf, bytes.data(), std::min(bytes.size(), sizeof(buf)));
  memset(insn, 0, sizeof(*insn));
  if (mode64)
    qx_cpu.fetchDecode64(buf, insn, 32);
  else
    qx_cpu.fetchDecode32(buf, insn, 32);
  return insn->insn_length == bytes.size();
}
inline bool emu_decode(const std::vector<u8> &bytes, qxInstruction_c *insn) {
  return emu_decode_as(true, bytes, insn);
}
inline bool emu_decode32(const std::vector<u8> &bytes, qxInstruction_c *insn) {
  return emu_decode_as(false, bytes, insn);
}

// Modes the emulator can run a case in.
enum class EmuMode { k64, k32, k16 };

inline Outcome emu_run(const Case &c, EmuMode mode = EmuMode::k64) {
  Outcome o;
  if (mode == EmuMode::k32)
    emu_load32(c);
  else if (mode == EmuMode::k16)
    emu_load16(c);
  else
    emu_load(c);
  qxInstruction_c insn;
  if (!(mode == EmuMode::k64 ? emu_decode(c.insn, &insn) : emu_decode32(c.insn, &insn))) {
    o.crashed = true;
    return o;
  }
  o.fault = emu_step(&insn, kInsnAddress);
  for (int r = 0; r < 16; r++) o.out.gpr[r] = qx_cpu.reg_file[r];
  o.out.rflags = qx_cpu.force_flags();
  o.rip_out = qx_cpu.RIP();
  if (o.fault == 14) o.fault_addr = qx_cpu.cr2;
  o.data.resize(kDataSize);
  guest_read(kDataBase, o.data.data(), kDataSize);
  return o;
}

}  // namespace native
