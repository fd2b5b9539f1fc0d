// Processor services that the core calls but that belong to the system-instruction layer
// (feature configuration, MSR file, SMM, far transfers, task switch, virtual-8086 support,
// diagnostics). Until that layer is built these are small stand-ins: configuration takes a fixed
// feature set, and the transfers that need descriptor-table work log a panic and raise #UD.

#include "cpu/cpu.h"

#include <cstring>

#include "platform/pc_system.h"

extern bool qx_cpu_1g_pages;
bool qx_cpu_param_bool(const char *path, bool dflt);

void qx_cpu_c::atexit() {
  debug(RIP());
}

void qx_cpu_c::debug(u64 rip) {
  info("CPU is in mode %u, RIP=%016" PRIx64, cpu_mode, rip);
  info("RAX=%016" PRIx64 " RBX=%016" PRIx64 " RCX=%016" PRIx64 " RDX=%016" PRIx64, reg_file[0],
       reg_file[3], reg_file[1], reg_file[2]);
  info("RSP=%016" PRIx64 " RBP=%016" PRIx64 " RSI=%016" PRIx64 " RDI=%016" PRIx64, reg_file[4],
       reg_file[5], reg_file[6], reg_file[7]);
  info("EFLAGS=%08x CS=%04x SS=%04x DS=%04x ES=%04x CR0=%08x CR3=%016" PRIx64 " CR4=%08x",
       force_flags(), sregs[QX_SEG_REG_CS].selector.value, sregs[QX_SEG_REG_SS].selector.value,
       sregs[QX_SEG_REG_DS].selector.value, sregs[QX_SEG_REG_ES].selector.value, cr0, cr3, cr4);
}

void qx_cpu_c::debug_disasm_instruction(u64 rip) {
  u64 lin = long64_mode() ? rip : (u32)(sregs[QX_SEG_REG_CS].cache.u.segment.base + rip);
  u64 phy;
  u8 bytes[16] = {0};
  if (dbg_xlate_linear2phy(lin, &phy, false)) {
    for (unsigned n = 0; n < 16; n++) access_read_physical(phy + n, 1, &bytes[n]);
  }
  info("%04x:%016" PRIx64 ": %02x %02x %02x %02x %02x %02x %02x %02x",
       sregs[QX_SEG_REG_CS].selector.value, rip, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
       bytes[5], bytes[6], bytes[7]);
}
