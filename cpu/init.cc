// Construction, initialisation, reset and consistency checks of the processor.

#include "cpu/cpu.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cpu/apic/apic.h"
#include "cpu/decode/decode_common.h"
#include "cpu/apic/msr.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "host/osdep_hugepages.h"

// Builds the one global processor, brings it to its reset state and checks that its mode fields
// agree with each other. The constructor empties the trace cache and TLB and builds the decode
// tables; initialize() then sets up the feature mask and MSRs from the configuration. reset() uses
// that feature mask, so it belongs after initialize(). Cached state such as cpu_mode and the fetch
// window is derived from the control registers and segments, so both reset() and
// after_restore_state() refresh it once those are in place.
qx_cpu_c qx_cpu(0);

// What the platform asks of the processor (cpu/exec/cpu_port.cc) comes with the processor.
extern const bool *const qx_cpu_port_filled;
// Nothing reads this pointer; the used attribute keeps it, and its reference makes the linker
// bring in the object that defines qx_cpu_port_filled.
[[gnu::used]] static const void *const kCpuPortLinked = &qx_cpu_port_filled;

namespace {
// The processor's local APIC (its constructor registers the "lapic" timer, which takes timer
// slot 1 because the system timer service is built first).
qx_local_apic_c qx_lapic0;

// Gives the log the current instruction pointer, cut to its low 32 bits.
u32 qx_log_ip() {
  return (u32)qx_cpu.reg_file[QX_RIP_REG];
}
}  // namespace

// The default applies both when there is no simulator interface yet and when the parameter does
// not exist.
bool qx_cpu_param_bool(const char *path, bool dflt) {
  if (!SIM) return dflt;
  qx_param_bool_c *p = SIM->get_param_bool(path);
  return p ? p->get() != 0 : dflt;
}

// Returns null when the interface or the parameter is missing, so callers must be ready for it.
const char *qx_cpu_param_string(const char *path) {
  if (!SIM) return nullptr;
  qx_param_string_c *p = SIM->get_param_string(path);
  return p ? p->getptr() : nullptr;
}

qx_cpu_c::qx_cpu_c(unsigned id) : cpu_id(id) {
  // The trace cache is large and reached at random: on huge pages it takes a few host TLB entries,
  // and its pool, touched only as it fills, faults in a few pages at a time. The hint must come
  // before the first touch below.
  qx_host_prefer_huge_pages(
      icache_entry, (size_t)((char *)(icache_pool + QX_ICACHE_POOL) - (char *)icache_entry));
  char name[16];
  snprintf(name, sizeof(name), "CPU%x", id);
  put(name);
  isa_extensions_bitmask = 0;
  memset(reg_file, 0, sizeof(reg_file));
  EFLAGS = 2;
  lazy_mask = 0;
  set_alignment_check_mask(0);
  async_event = 0;
  activity_state = 0;
  mxcsr = 0x1F80;
  // Only the address is taken here: qx_lapic0 is defined after qx_cpu in this file, so its
  // constructor has not run yet.
  lapic = &qx_lapic0;
  for (auto &e : icache_entry) {
    // An all-ones address marks the entry as empty, while the trace pointer still refers to real
    // pool storage.
    e.pAddr = ~(u64)0;
    e.traceMask = 0;
    e.tlen = 0;
    e.i = icache_pool;
    e.set_end();
  }
  // Copies an already emptied entry, so this has to follow the loop above.
  for (auto &e : icache_victim) e = icache_entry[0];
  for (auto &p : page_split_index) {
    p.ppf = ~(u64)0;
    p.entry = nullptr;
  }
  trace_pool_index = 0;
  next_page_split = 0;
  fetch_mode_mask = 0;
  fetch_window_size = 0;
  fetch_host_ptr = nullptr;
  // Every slot: no slot is marked filled yet.
  for (auto &t : tlb) t.linear_page = ~(u64)0;
  for (u64 &w : tlb_filled) w = 0;
  for (auto &l : large_page) l.clear();
  for (u64 &w : tlb_spaces_used) w = 0;
  tlb_space_tag = 0;
  tlb_slot_xor = 0;
  tlb_other_places = 0;
  TLB_flush();
  icount = 0;
  qx_build_all_decode_tables();
  qx_log_ip_source = qx_log_ip;
}

qx_cpu_c::~qx_cpu_c() {
  ldebug("Exit.");
  // Detaches the log from this object before it goes away, but leaves a source that someone else
  // has installed since.
  if (qx_log_ip_source == qx_log_ip) qx_log_ip_source = nullptr;
}

void qx_cpu_c::initialize() {
  set_INTR(0);
  init_isa_features_bitmask();
  init_FetchDecodeTables();
  // Cleared before load_MSRs, so that the clearing cannot wipe out anything loaded.
  memset(msrs, 0, sizeof(msrs));
  load_MSRs(qx_cpu_param_string("cpu.msrs"));
  init_SMRAM();
}

// The base is a separate argument because it need not be selector * 16: at reset CS holds selector
// 0xF000 with base 0xFFFF0000. Type 3 is a writable, accessed data segment.
static void set_real_segment(qx_segment_reg_t *seg, u16 selector, u64 base) {
  parse_selector(selector, &seg->selector);
  seg->cache.valid = SegValidCache;
  seg->cache.p = 1;
  seg->cache.dpl = 0;
  seg->cache.segment = 1;
  seg->cache.type = 3;
  seg->cache.u.segment.base = base;
  seg->cache.u.segment.limit_scaled = 0xFFFF;
  seg->cache.u.segment.g = 0;
  seg->cache.u.segment.d_b = 0;
  seg->cache.u.segment.l = 0;
  seg->cache.u.segment.avl = 0;
}

// With segment = 0 the type is read as a system descriptor type; reset() passes 2 for an LDT and
// 11 for a busy TSS, both of which assert_checks() accepts.
static void set_system_segment(qx_segment_reg_t *seg, u8 type) {
  parse_selector(0, &seg->selector);
  seg->cache.valid = SegValidCache;
  seg->cache.p = 1;
  seg->cache.dpl = 0;
  seg->cache.segment = 0;
  seg->cache.type = type;
  seg->cache.u.segment.base = 0;
  seg->cache.u.segment.limit_scaled = 0xFFFF;
  seg->cache.u.segment.g = 0;
  seg->cache.u.segment.d_b = 0;
  seg->cache.u.segment.l = 0;
  seg->cache.u.segment.avl = 0;
}

// Type 11 is the full hardware reset. Any other type keeps SMBASE, the TSC, the MTRRs, PAT, and
// the x87 and XMM contents, and resets the rest of the state handled here.
void qx_cpu_c::reset(unsigned type) {
  if (type == 11)
    info("cpu hardware reset");
  else if (type == 10)
    info("cpu software reset");
  else
    info("cpu reset");

  for (int n = 0; n < 16; n++) reg_file[n] = 0;
  // Register 2 is EDX, where x86 processors leave their signature after a reset.
  reg_file[2] = get_cpu_version_information();
  reg_file[QX_NIL_REG] = 0;

  // Long mode ends first, so that no mode recomputation below sees EFER.LMA with the reset
  // CR0 (PE clear).
  EFER = 0;
  setEFlags(0x00000002);
  inhibit_mask = 0;
  activity_state = 0;
  debug_trap = 0;

  RIP() = 0xFFF0;
  insn_start_rip = 0xFFF0;

  // Together with RIP = 0xFFF0 this puts the first fetch at 0xFFFF0000 + 0xFFF0 = 0xFFFFFFF0, 16
  // bytes below 4 GB.
  set_real_segment(&sregs[QX_SEG_REG_CS], 0xF000, 0xFFFF0000);
  flushICaches();
  for (unsigned s : {QX_SEG_REG_DS, QX_SEG_REG_SS, QX_SEG_REG_ES, QX_SEG_REG_FS, QX_SEG_REG_GS})
    set_real_segment(&sregs[s], 0, 0);

  gdtr.base = 0;
  gdtr.limit = 0xFFFF;
  idtr.base = 0;
  idtr.limit = 0xFFFF;
  set_system_segment(&ldtr, 2);
  set_system_segment(&tr, 11);

  pending_SMI = pending_NMI = in_smm = disable_SMI = disable_NMI = disable_INIT = pending_INIT = 0;
  set_alignment_check_mask(0);

  dr[0] = dr[1] = dr[2] = dr[3] = 0;
  // The set bit is a reserved one that reads as 1; no breakpoint is enabled.
  dr7 = 0x00000400;
  dr6 = 0xFFFF0FF0;

  if (type == 11) smbase = 0x30000;

  apicbase = 0xFEE00000;
  // Sets CD, NW and ET with PE and PG clear: real mode, no paging, caching disabled.
  cr0 = 0x60000010;
  cr2 = 0;
  cr3 = 0;
  cr4 = 0;
  // Bit 0 stands for x87 state and must be set in any valid XCR0.
  XCR0 = 1;

  lapic->reset(type);
  // Adds the global enable (bit 11) and the bootstrap processor flag (bit 8), giving 0xFEE00900,
  // which is then passed to the APIC as its base.
  apicbase |= 0x900;
  lapic->set_base(apicbase);

  star = lstar = cstar = 0;
  fmask = 0x00020200;
  kernelgsbase = 0;
  tsc_aux = 0;
  if (type == 11) set_TSC(0);
  sysenter_cs_msr = 0;
  sysenter_esp_msr = 0;
  sysenter_eip_msr = 0;

  if (type == 11) {
    memset(mtrrphys, 0, sizeof(mtrrphys));
    mtrrfix64k_00000 = 0;
    memset(mtrrfix16k, 0, sizeof(mtrrfix16k));
    memset(mtrrfix4k, 0, sizeof(mtrrfix4k));
    // Each byte is one PAT entry; from the lowest up they read write-back, write-through, UC-,
    // uncacheable, and then repeat.
    pat = 0x0007040600070406ull;
    mtrr_deftype = 0x0806;
    qx_reset_user_msrs();
  }

  ext_event = 0;
  fault_nesting = 0;
  TLB_flush();
  PDPTR_CACHE.valid = 0;
  fetch_page_bias = 0;
  fetch_window_size = 0;
  fetch_host_ptr = nullptr;

  // Has to come after CR0, EFER, EFLAGS and the segments are set, as the mode follows from them;
  // fetch_mode_mask below reads the resulting cpu_mode.
  handleCpuModeChange();
  trace = 0;

  if (type == 11) {
    the_i387.cwd = 0x0040;
    the_i387.swd = 0;
    the_i387.tos = 0;
    // Every two-bit tag is 01, meaning zero, which matches the registers cleared below.
    the_i387.twd = 0x5555;
    the_i387.foo = 0;
    the_i387.fip = 0;
    the_i387.fcs = 0;
    the_i387.fds = 0;
    the_i387.fdp = 0;
    for (auto &r : the_i387.st_space) r.fraction = 0, r.exp = 0;
    sse_ok = 0;
    mxcsr = 0x1F80;
    // Without SSE2 bit 6, denormals-are-zero, is left out of the writable bits.
    mxcsr_mask = (isa_extensions_bitmask & QX_ISA_SSE2) ? 0xFFFF : 0xFFBF;
    memset(xmm, 0, sizeof(qx_xmm_reg_t) * 16);
  } else {
    sse_ok = 0;
  }

  set_cpuid_defaults();
  ignore_bad_msrs = qx_cpu_param_bool("cpu.ignore_bad_msrs", true);

  // Bit 2 is SSE availability, bit 1 is 64-bit mode and bit 0 is the default operand size of CS.
  fetch_mode_mask = (sse_ok << 2) | ((cpu_mode == QX_MODE_LONG_64) << 1) |
                    sregs[QX_SEG_REG_CS].cache.u.segment.d_b;
  // The CS selector 0xF000 has RPL 0, so the processor leaves reset in supervisor mode.
  user_pl = (sregs[QX_SEG_REG_CS].selector.rpl == 3);
}

// Overwrites the eight low general registers and does not restore them, so it must not run while
// their contents matter.
void qx_cpu_c::sanity_checks() {
  static const u32 patterns[8] = {0xFFEEDDCC, 0xBBAA9988, 0x77665544, 0x332211FF,
                                  0xEEDDCCBB, 0xAA998877, 0x66554433, 0x2211FFEE};
  for (int n = 0; n < 8; n++) set_reg32(n, patterns[n]);
  bool ok8 = true, ok16 = true;
  for (int n = 0; n < 4; n++) {
    if (get_reg8(n, 0) != (u8)patterns[n]) ok8 = false;
    // Byte registers 4 to 7 without REX are the high bytes of registers 0 to 3: with 0xFFEEDDCC in
    // register 0, register 4 must read 0xDD.
    if (get_reg8(n + 4, 0) != (u8)(patterns[n] >> 8)) ok8 = false;
  }
  if (!ok8) panic("problems using QX_READ_8BIT_REGx()!");
  for (int n = 0; n < 8; n++)
    if (get_reg16(n) != (u16)patterns[n]) ok16 = false;
  if (!ok16) panic("problems using QX_READ_16BIT_REG()!");
  ldebug("#(%u)all sanity checks passed!", 0u);
}

// Works out the expected cpu_mode from EFER.LMA (0x400), CR0.PE, CS.L and EFLAGS.VM and panics if
// the stored one differs. It changes nothing, but cpu_mode must be up to date when it is called.
void qx_cpu_c::assert_checks() {
  const qx_descriptor_t &cs = sregs[QX_SEG_REG_CS].cache;
  if (EFER & 0x400) {
    if (!(cr0 & 1)) panic("assert_checks: EFER.LMA is set when CR0.PE=0 !");
    if (cs.u.segment.l) {
      if (cpu_mode != QX_MODE_LONG_64)
        panic("assert_checks: unconsistent cpu_mode QX_MODE_LONG_64 !");
    } else if (cpu_mode != QX_MODE_LONG_COMPAT) {
      panic("assert_checks: unconsistent cpu_mode QX_MODE_LONG_COMPAT !");
    }
  } else if (cr0 & 1) {
    if (EFLAGS & QX_EFLAGS_VM) {
      if (cpu_mode != QX_MODE_IA32_V8086)
        panic("assert_checks: unconsistent cpu_mode QX_MODE_IA32_V8086 !");
    } else if (cpu_mode != QX_MODE_IA32_PROTECTED) {
      panic("assert_checks: unconsistent cpu_mode QX_MODE_IA32_PROTECTED !");
    }
  } else if (cpu_mode != QX_MODE_IA32_REAL) {
    panic("assert_checks: unconsistent cpu_mode QX_MODE_IA32_REAL !");
  }
  if (!check_CR0(cr0)) panic("assert_checks: CR0 consistency checks failed !");
  if (!check_CR4(cr4)) panic("assert_checks: CR4 consistency checks failed !");
  if ((EFER & 0x400) && (EFLAGS & QX_EFLAGS_VM)) panic("assert_checks: VM is set in long mode !");
  if (cs.u.segment.l && cs.u.segment.d_b) panic("assert_checks: CS.l and CS.d_b set together !");
  if (ldtr.cache.valid && ldtr.cache.type != 2) panic("assert_checks: LDTR is not LDT type !");
  if (tr.cache.valid) {
    switch (tr.cache.type) {
      // Types 1 and 3 are the available and busy 16-bit TSS, which must have g and avl clear; 9
      // and 11 are the later TSS forms and carry no such limit.
      case 1:
      case 3:
        if (tr.cache.u.segment.g) panic("assert_checks: tss286.g != 0 !");
        if (tr.cache.u.segment.avl) panic("assert_checks: tss286.avl != 0 !");
        break;
      case 9:
      case 11: break;
      default: panic("assert_checks: TR is not TSS type !");
    }
  }
}

void qx_cpu_c::after_restore_state() {
  // The re-derivations below end the current trace, of which a restored processor has none: the
  // pending events stay as saved.
  u32 restored_events = async_event;
  TLB_flush();
  handleAlignmentCheck();
  handleCpuModeChange();
  handleSseModeChange();
  // In real and virtual-8086 mode the low selector bits are just part of the segment address, so a
  // saved 0x1003 says nothing about privilege. The level is forced to 0 or 3 instead.
  if (cpu_mode == QX_MODE_IA32_REAL) sregs[QX_SEG_REG_CS].selector.rpl = 0;
  if (cpu_mode == QX_MODE_IA32_V8086) sregs[QX_SEG_REG_CS].selector.rpl = 3;
  if (cpu_mode == QX_MODE_IA32_REAL || cpu_mode == QX_MODE_IA32_V8086) {
    // A null selector is an ordinary segment at base 0 here; the restore marked it invalid.
    for (qx_segment_reg_t &seg : sregs) seg.cache.valid = SegValidCache;
  }
  // Runs only after the mode has been recomputed, since a stale cpu_mode would panic here.
  assert_checks();
  fetch_window_size = 0;
  async_event = restored_events;
  debug(RIP());
}
