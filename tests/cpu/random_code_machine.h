#pragma once
// The machine the random programs of tests/cpu/random_code.h run on: their memory layout filled
// in (fault stubs, descriptor tables, page tables, code, resume table, data) and the processor
// put straight into 32-bit protected mode with paging or into 64-bit mode at the program's start.

#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "machine/device_table.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "tests/cpu/native_emu.h"
#include "tests/cpu/random_code.h"

namespace random_code {

inline void put_bytes(u32 at, const std::vector<u8> &b) {
  native::guest_write(at, b.data(), b.size());
}
inline void put_u32(std::vector<u8> &b, u32 v) {
  for (int k = 0; k < 4; k++) b.push_back((u8)(v >> (8 * k)));
}

// Vector v's stub: drops an error code, counts the fault and returns to the instruction after
// the faulting one (looked up in the resume table) with every register and flag as they were.
inline std::vector<u8> fault_stub(unsigned v, bool m64) {
  const bool error_code = v == 8 || (v >= 10 && v <= 14) || v == 17;
  const u8 slot = m64 ? 8 : 4;
  std::vector<u8> s;
  auto wide = [&] {
    if (m64) s.push_back(0x48);
  };
  if (error_code) {
    wide();
    s.insert(s.end(), {0x83, 0xc4, slot});  // add rsp, slot
  }
  if (m64)
    s.insert(s.end(), {0xff, 0x04, 0x25});  // inc dword [abs]
  else
    s.insert(s.end(), {0xff, 0x05});
  put_u32(s, kFaultCounts + 4 * v);
  s.push_back(0x50);  // push rax
  wide();
  s.insert(s.end(), {0x8b, 0x44, 0x24, slot});  // mov rax, [rsp + slot]: the faulting RIP
  s.insert(s.end(), {0x8b, 0x04, 0x85});        // mov eax, [rax * 4 + kResume - 4 * kCode]
  put_u32(s, kResume - 4 * kCode);
  wide();
  s.insert(s.end(), {0x89, 0x44, 0x24, slot});  // mov [rsp + slot], rax
  s.push_back(0x58);                            // pop rax
  wide();
  s.push_back(0xcf);  // iret
  return s;
}

// Page tables that map the used memory one to one, with its read-only and missing pages.
inline void build_page_tables(bool m64) {
  const unsigned entry = m64 ? 8 : 4;
  const u32 pt = kTables + 0x3000;
  if (m64) {
    native::guest_q(kTables, (kTables + 0x1000) | 3);
    native::guest_q(kTables + 0x1000, (kTables + 0x2000) | 3);
    native::guest_q(kTables + 0x2000, pt | 3);
  } else {
    u32 pde = pt | 3;
    native::guest_write(kTables, &pde, 4);
  }
  for (u32 page = 0; page < kUsedMemory; page += 0x1000) {
    u64 pte = page | 3;
    if (page < kCounter || (page >= kCode && page < kResume) || page == kReadOnly) pte = page | 1;
    if (page == kNotPresent) pte = 0;
    native::guest_write(pt + page / 0x1000 * entry, &pte, entry);
  }
}

// `sse`: CR4.OSFXSR set, for the XMM moves of wide programs.
inline void load_machine(const program_t &p, bool m64, bool sse = false) {
  std::vector<u8> zero(kUsedMemory, 0);
  put_bytes(0, zero);
  for (unsigned v = 0; v < 32; v++) put_bytes(kStubs + kStubSize * v, fault_stub(v, m64));
  // Flat code (64-bit at 08h, 32-bit at 18h) and data (10h), already accessed.
  native::guest_q(kGdt + 0x08, 0x00209b0000000000ull);
  native::guest_q(kGdt + 0x10, 0x00cf93000000ffffull);
  native::guest_q(kGdt + 0x18, 0x00cf9b000000ffffull);
  const u16 code_sel = m64 ? 0x08 : 0x18;
  for (u64 v = 0; v < 32; v++) {
    u64 off = kStubs + kStubSize * v;
    u64 gate = (off & 0xffff) | ((u64)code_sel << 16) | (0x8e00ull << 32) | ((off >> 16) << 48);
    if (m64) {
      native::guest_q(kIdt + 16 * v, gate);
      native::guest_q(kIdt + 16 * v + 8, 0);
    } else {
      native::guest_q(kIdt + 8 * v, gate);
    }
  }
  build_page_tables(m64);
  put_bytes(kCode, p.code);
  native::guest_write(kResume, p.resume.data(), p.resume.size() * 4);
  put_bytes(kData, p.data);

  qx_cpu.reset(RESET_HARDWARE);
  qx_cpu.gdtr.base = kGdt;
  qx_cpu.gdtr.limit = 0x1f;
  qx_cpu.idtr.base = kIdt;
  qx_cpu.idtr.limit = m64 ? 32 * 16 - 1 : 32 * 8 - 1;
  qx_cpu.cr0 = 0x80010031;                            // PG, WP, NE, ET, PE
  qx_cpu.cr4 = (m64 ? 0x20 : 0) | (sse ? 0x600 : 0);  // PAE; OSFXSR, OSXMMEXCPT
  qx_cpu.cr3 = kTables;
  qx_cpu.EFER = m64 ? 0x500 : 0;  // LME, LMA
  native::flat_segment(QX_SEG_REG_CS, code_sel, 0xb, m64, !m64);
  for (unsigned s : {QX_SEG_REG_ES, QX_SEG_REG_SS, QX_SEG_REG_DS, QX_SEG_REG_FS, QX_SEG_REG_GS})
    native::flat_segment(s, 0x10, 0x3, false, true);
  qx_cpu.EFLAGS = 2;
  qx_cpu.lazy_mask = 0;
  qx_cpu.handleCpuModeChange();
  qx_cpu.handleAlignmentCheck();
  qx_cpu.handleSseModeChange();
  qx_cpu.TLB_flush();
  // The memory was written behind the processor's back: no decoded trace of the last program
  // may stay.
  qx_cpu.invalidate_icache_all();
  qx_cpu.RIP() = kCode;
  qx_cpu.async_event = 0;
}

// Memory, the timers and the device set of the machine, once for a test program.
inline void start_machine() {
  logfunctions::default_onoff[LOGLEV_INFO] = ACT_IGNORE;
  qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
  qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
  qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
  qx_mem.setonoff(LOGLEV_INFO, ACT_IGNORE);
  qx_pc_system.initialize(1000000);
  qx_pc_system.set_enable_a20(1);
  qx_mem.init_memory(4 << 20, 4 << 20);
  qx_devices.set_device_table(qx_machine_devices());
  qx_devices.init(&qx_mem);
  qx_cpu.isa_extensions_bitmask = ~0u;
  qx_cpu.init_FetchDecodeTables();
}

}  // namespace random_code
