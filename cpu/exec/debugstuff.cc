// Processor diagnostics: the disassembled instruction of the trace and of undefined opcodes, the
// register dump, and the names of processor modes and activity states.

#include "cpu/cpu.h"
#include "disasm/disasm.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

const char *qx_cpu_c::cpu_mode_string(unsigned mode) {
  static const char *const names[] = {"real mode", "v8086 mode", "protected mode",
                                      "compatibility mode", "long mode"};
  return mode < 5 ? names[mode] : "unknown mode";
}

const char *qx_cpu_c::cpu_state_string(unsigned state) {
  static const char *const names[] = {"active",          "halted",
                                      "in shutdown",     "waiting for SIPI",
                                      "executing mwait", "executing mwait inhibit interrups"};
  return state < 6 ? names[state] : "unknown state";
}

void qx_cpu_c::atexit() {
  debug(qx_pc_system.running_insn_start());
}

void qx_cpu_c::debug_disasm_instruction(u64 offset) {
  // Nothing would be written: spare the work (the trace then only counts instructions).
  if (getonoff(LOGLEV_INFO) == ACT_IGNORE) return;
  // Built on first use, Intel syntax from its construction on; it cannot throw, so a guest fault
  // that passes through here has no construction guard to unwind.
  static disassembler qx_disassemble;
  const qx_descriptor_t &cs = sregs[QX_SEG_REG_CS].cache;
  const bool is_64 = cpu_mode == QX_MODE_LONG_64;
  u64 laddr = is_64 ? offset : (u32)(cs.u.segment.base + offset);
  u64 paddr;
  if (!dbg_xlate_linear2phy(laddr, &paddr)) {
    info("0x%016" PRIx64 ": (instruction unavailable) page not present", offset);
    return;
  }
  u8 bytes[16] = {};
  // Before guest memory exists (a processor on its own) there is nothing to read.
  if (qx_mem.get_vector()) qx_mem.dbg_fetch_mem(this, paddr, sizeof(bytes), bytes);
  char text[disassembler::kLineSize];
  unsigned len = qx_disassemble.disasm(cs.u.segment.d_b, is_64, is_64 ? 0 : cs.u.segment.base,
                                       offset, bytes, sizeof(bytes), text);
  if (len > 4096 - (offset & 0xfff)) {
    info("0x%016" PRIx64 ": (instruction unavailable) page split instruction", offset);
    return;
  }
  // " : " and two digits per byte fit behind the longest line of the disassembler.
  char line[disassembler::kLineSize + 3 + 2 * sizeof(bytes)];
  int n = snprintf(line, sizeof(line), "%s : ", text);
  for (unsigned k = 0; k < len && n >= 0 && (size_t)n + 2 < sizeof(line); k++)
    n += snprintf(line + n, sizeof(line) - n, "%02X", bytes[k]);
  info("0x%016" PRIx64 ">> %s", offset, line);
}

void qx_cpu_c::debug(u64 offset) {
  info("CPU is in %s (%s)", cpu_mode_string(cpu_mode), cpu_state_string(activity_state));
  info("CS.d_b = %u bit", sregs[QX_SEG_REG_CS].cache.u.segment.d_b ? 32 : 16);
  info("SS.d_b = %u bit", sregs[QX_SEG_REG_SS].cache.u.segment.d_b ? 32 : 16);
  info("EFER   = 0x%08x", EFER);
  static const char *const pairs[8][2] = {{"RAX", "RBX"}, {"RCX", "RDX"}, {"RSP", "RBP"},
                                          {"RSI", "RDI"}, {" R8", " R9"}, {"R10", "R11"},
                                          {"R12", "R13"}, {"R14", "R15"}};
  static const unsigned regs[8][2] = {{0, 3}, {1, 2},   {4, 5},   {6, 7},
                                      {8, 9}, {10, 11}, {12, 13}, {14, 15}};
  for (unsigned n = 0; n < 8; n++) {
    u64 a = reg_file[regs[n][0]], b = reg_file[regs[n][1]];
    info("| %s=%08x%08x  %s=%08x%08x", pairs[n][0], (u32)(a >> 32), (u32)a, pairs[n][1],
         (u32)(b >> 32), (u32)b);
  }
  // The arithmetic flags as the lazy record has them, without settling them into EFLAGS.
  u32 flags = EFLAGS & ~QX_EFLAGS_OSZAPC;
  if (get_CF()) flags |= QX_EFLAGS_CF;
  if (get_PF()) flags |= QX_EFLAGS_PF;
  if (get_AF()) flags |= QX_EFLAGS_AF;
  if (get_ZF()) flags |= QX_EFLAGS_ZF;
  if (get_SF()) flags |= QX_EFLAGS_SF;
  if (get_OF()) flags |= QX_EFLAGS_OF;
  auto f = [flags](u32 bit, const char *set, const char *clear) {
    return (flags & bit) ? set : clear;
  };
  info("| IOPL=%1u %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s", (flags >> 12) & 3,
       f(QX_EFLAGS_ID, "ID", "id"), f(QX_EFLAGS_VIP, "VIP", "vip"), f(QX_EFLAGS_VIF, "VIF", "vif"),
       f(QX_EFLAGS_AC, "AC", "ac"), f(QX_EFLAGS_VM, "VM", "vm"), f(QX_EFLAGS_RF, "RF", "rf"),
       f(QX_EFLAGS_NT, "NT", "nt"), f(QX_EFLAGS_OF, "OF", "of"), f(QX_EFLAGS_DF, "DF", "df"),
       f(QX_EFLAGS_IF, "IF", "if"), f(QX_EFLAGS_TF, "TF", "tf"), f(QX_EFLAGS_SF, "SF", "sf"),
       f(QX_EFLAGS_ZF, "ZF", "zf"), f(QX_EFLAGS_AF, "AF", "af"), f(QX_EFLAGS_PF, "PF", "pf"),
       f(QX_EFLAGS_CF, "CF", "cf"));
  info("| SEG selector     base    limit G D");
  info("| SEG sltr(index|ti|rpl)     base    limit G D");
  static const struct {
    const char *name;
    unsigned seg;
  } segs[] = {{"CS", QX_SEG_REG_CS}, {"DS", QX_SEG_REG_DS}, {"SS", QX_SEG_REG_SS},
              {"ES", QX_SEG_REG_ES}, {"FS", QX_SEG_REG_FS}, {"GS", QX_SEG_REG_GS}};
  for (const auto &s : segs) {
    const qx_segment_reg_t &r = sregs[s.seg];
    info("|  %s:%04x( %04x| %01u|  %1u) %08x %08x %1u %1u", s.name, r.selector.value,
         r.selector.index, r.selector.ti, r.selector.rpl, (u32)r.cache.u.segment.base,
         r.cache.u.segment.limit_scaled, r.cache.u.segment.g, r.cache.u.segment.d_b);
  }
  u64 fs = sregs[QX_SEG_REG_FS].cache.u.segment.base,
      gs = sregs[QX_SEG_REG_GS].cache.u.segment.base;
  info("|  MSR_FS_BASE:%08x%08x", (u32)(fs >> 32), (u32)fs);
  info("|  MSR_GS_BASE:%08x%08x", (u32)(gs >> 32), (u32)gs);
  u64 rip = reg_file[QX_RIP_REG], start = qx_pc_system.running_insn_start();
  info("| RIP=%08x%08x (%08x%08x)", (u32)(rip >> 32), (u32)rip, (u32)(start >> 32), (u32)start);
  info("| CR0=0x%08x CR2=0x%08x%08x", cr0, (u32)(cr2 >> 32), (u32)cr2);
  info("| CR3=0x%08x CR4=0x%08x", (u32)cr3, cr4);
  debug_disasm_instruction(offset);
}
