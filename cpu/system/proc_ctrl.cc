// Mode bookkeeping: the processor mode, the user-level flag, alignment checking, SSE usability
// and the fetch-mode mask of the trace cache follow CR0, CR4, EFER, EFLAGS and CS.

#include "cpu/cpu.h"

void qx_cpu_c::updateFetchModeMask() {
  fetch_mode_mask = (sse_ok << 2) | ((cpu_mode == QX_MODE_LONG_64) << 1) |
                    (sregs[QX_SEG_REG_CS].cache.u.segment.d_b & 1);
}

static const char *const qx_mode_names[5] = {"real mode", "v8086 mode", "protected mode",
                                             "compatibility mode", "long mode"};

void qx_cpu_c::handleCpuModeChange() {
  unsigned mode;
  if (EFER & 0x400) {
    if (!(cr0 & 1)) panic("change_cpu_mode: EFER.LMA is set when CR0.PE=0 !");
    if (sregs[QX_SEG_REG_CS].cache.u.segment.l) {
      mode = QX_MODE_LONG_64;
    } else {
      // Compatibility mode runs with 32-bit instruction and stack pointers.
      mode = QX_MODE_LONG_COMPAT;
      RIP() = (u32)RIP();
      RSP() = (u32)RSP();
    }
  } else if (cr0 & 1) {
    mode = (EFLAGS & QX_EFLAGS_VM) ? QX_MODE_IA32_V8086 : QX_MODE_IA32_PROTECTED;
  } else {
    mode = QX_MODE_IA32_REAL;
    // A real-mode CS is always usable code.
    sregs[QX_SEG_REG_CS].cache.p = 1;
    sregs[QX_SEG_REG_CS].cache.segment = 1;
    sregs[QX_SEG_REG_CS].cache.type = 3;
  }
  if (mode != cpu_mode) {
    ldebug("%s activated", qx_mode_names[mode]);
    cpu_mode = mode;
    fetch_window_size = 0;
    async_event |= QX_STOP_TRACE;
  }
  user_pl = (sregs[QX_SEG_REG_CS].selector.rpl == 3);
  updateFetchModeMask();
}

void qx_cpu_c::handleAlignmentCheck() {
  u32 mask = ((cr0 & (1u << 18)) && (EFLAGS & QX_EFLAGS_AC) && CPL() == 3) ? 0xf : 0;
  if (mask == alignment_check_mask) return;
  set_alignment_check_mask(mask);
  info(mask ? "Enable alignment check (#AC exception)" : "Disable alignment check (#AC exception)");
}

void qx_cpu_c::handleSseModeChange() {
  u32 ok = !(cr0 & 0xC) && (cr4 & (1u << 9)) ? 1 : 0;  // TS and EM clear, OSFXSR set
  if (ok != sse_ok) {
    sse_ok = ok;
    async_event |= QX_STOP_TRACE;
  }
  updateFetchModeMask();
}
