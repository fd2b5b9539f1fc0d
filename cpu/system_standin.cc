// Processor services that the core calls but that belong to the system-instruction layer
// (feature configuration, MSR file, SMM, far transfers, task switch, virtual-8086 support,
// diagnostics). Until that layer is built these are small stand-ins: configuration takes a fixed
// feature set, and the transfers that need descriptor-table work log a panic and raise #UD.

#include "cpu/cpu.h"

#include <cstring>

#include "platform/pc_system.h"

extern bool qx_cpu_1g_pages;
bool qx_cpu_param_bool(const char *path, bool dflt);

void qx_cpu_c::init_isa_features_bitmask() {
  isa_extensions_bitmask = QX_ISA_X87 | QX_ISA_486 | QX_ISA_PENTIUM | QX_ISA_P6 | QX_ISA_MMX |
                           QX_ISA_FXSAVE_FXRSTOR | QX_ISA_SYSENTER_SYSEXIT | QX_ISA_CLFLUSH |
                           QX_ISA_SSE | QX_ISA_SSE2 | QX_ISA_X86_64;
}

u32 qx_cpu_c::get_cpu_version_information() {
  // Family 6, model 2, stepping 3.
  return (6 << 8) | (2 << 4) | 3;
}

void qx_cpu_c::set_cpuid_defaults() {
  qx_cpu_1g_pages = qx_cpu_param_bool("cpuid.1g_pages", false);
}

void qx_cpu_c::set_TSC(u64 value) {
  tsc_last_reset = qx_pc_system.elapsed_ticks() - value;
}

bool qx_cpu_c::load_MSRs(const char *path) {
  if (path && *path) info("MSR definition file %s not loaded: MSR file not supported yet", path);
  return true;
}

void qx_cpu_c::init_SMRAM() {}

void qx_cpu_c::enter_system_management_mode() {
  panic("enter_system_management_mode: system management mode not supported yet");
}

void qx_cpu_c::register_state() {}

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

static void not_built(qx_cpu_c *c, const char *what) {
  c->panic("%s: not supported yet", what);
  c->exception(QX_UD_EXCEPTION, 0);
}

void qx_cpu_c::jump_protected(qxInstruction_c *, u16, u64) {
  not_built(this, "jump_protected");
}
void qx_cpu_c::call_protected(qxInstruction_c *, u16, u64) {
  not_built(this, "call_protected");
}
void qx_cpu_c::return_protected(qxInstruction_c *, u16) {
  not_built(this, "return_protected");
}
void qx_cpu_c::iret_protected(qxInstruction_c *) {
  not_built(this, "iret_protected");
}
void qx_cpu_c::long_iret(qxInstruction_c *) {
  not_built(this, "long_iret");
}
void qx_cpu_c::iret16_stack_return_from_v86(qxInstruction_c *) {
  not_built(this, "iret16_stack_return_from_v86");
}
void qx_cpu_c::iret32_stack_return_from_v86(qxInstruction_c *) {
  not_built(this, "iret32_stack_return_from_v86");
}
void qx_cpu_c::v86_redirect_interrupt(u8) {
  not_built(this, "v86_redirect_interrupt");
}
void qx_cpu_c::task_switch(qxInstruction_c *, qx_selector_t *, qx_descriptor_t *, unsigned, u32,
                           u32) {
  not_built(this, "task_switch");
}

void qx_cpu_c::branch_far64(qx_selector_t *selector, qx_descriptor_t *descriptor, u64 rip, u8 cpl) {
  load_cs(selector, descriptor, cpl);
  RIP() = rip;
}

void qx_cpu_c::get_SS_ESP_from_TSS(unsigned pl, u16 *ss, u32 *esp) {
  if (!tr.cache.valid) panic("get_SS_ESP_from_TSS: TR.cache invalid");
  if (tr.cache.type == 9 || tr.cache.type == 11) {
    u32 off = 8 * pl + 4;
    if (off + 7 > tr.cache.u.segment.limit_scaled) {
      error("get_SS_ESP_from_TSS(386): TSSstackaddr > TSS.LIMIT");
      exception(QX_TS_EXCEPTION, tr.selector.value & 0xfffc);
    }
    *ss = system_read_word(tr.cache.u.segment.base + off + 4);
    *esp = system_read_dword(tr.cache.u.segment.base + off);
    return;
  }
  u32 off = 4 * pl + 2;
  if (off + 3 > tr.cache.u.segment.limit_scaled) {
    error("get_SS_ESP_from_TSS(286): TSSstackaddr > TSS.LIMIT");
    exception(QX_TS_EXCEPTION, tr.selector.value & 0xfffc);
  }
  *ss = system_read_word(tr.cache.u.segment.base + off + 2);
  *esp = system_read_word(tr.cache.u.segment.base + off);
}

u64 qx_cpu_c::get_RSP_from_TSS(unsigned pl) {
  u32 off = 8 * pl + 4;
  if (off + 7 > tr.cache.u.segment.limit_scaled) {
    error("get_RSP_from_TSS(): TSSstackaddr > TSS.LIMIT");
    exception(QX_TS_EXCEPTION, tr.selector.value & 0xfffc);
  }
  return system_read_qword(tr.cache.u.segment.base + off);
}
