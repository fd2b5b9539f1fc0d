// The processor's side of what the system timer, guest memory and the chipset ask of it (see
// platform/cpu_port.h), filled in when the processor is linked in.

#include "platform/cpu_port.h"

#include "cpu/apic/apic.h"
#include "cpu/cpu.h"
#include "platform/pci/acpi.h"
#include "platform/pci/ioapic.h"

// Here rather than with the decoder: this file is linked into every program with the platform,
// the decoder only with the processor.
u64 qx_trace_decodes = 0;

namespace {

// The running instruction of the charged trace. Its steps advance RIP and keep no instruction
// start, so the running instruction is the one that ends at RIP: an instruction that moves RIP
// does so as its last act, after every check that can fault, and a task switch settles before it
// moves RIP. A RIP that ends none is taken for the trace's last instruction. A direct JMP or CALL
// inside a trace is followed by its target, and no two instructions of a trace share an end. The
// trace's first RIP follows from its physical address through the fetch window, which only the
// start of a trace moves (a trace whose instruction crosses into the next page moves it when it is
// decoded, but has one instruction).
qx_trace_position_t locate_in_trace(const void *trace, const void *running_insn) {
  const qxICacheEntry_c *e = (const qxICacheEntry_c *)trace;
  const qxInstruction_c *i = e->i;
  // The trace's decoded instructions lie in one array, the running one among them (unless the
  // caller runs a copy).
  const qxInstruction_c *running = (const qxInstruction_c *)running_insn;
  if (running && running >= e->i && running < e->i + e->tlen)
    return {(u32)(e->i + e->tlen - running), qx_cpu.reg_file[QX_RIP_REG] - running->insn_length};
  u64 rip = qx_trace_first_rip(e);
  u64 end = qx_cpu.reg_file[QX_RIP_REG];
  // A loop that reads the time (RDTSC, a timer's port) asks again and again of the same few
  // traces at the same RIPs: an answer stands while its trace was not decoded again.
  struct answer_t {
    const qxICacheEntry_c *e = nullptr;
    u64 decodes, first, end;
    qx_trace_position_t at;
  };
  static answer_t answers[16];
  answer_t &known = answers[((uintptr_t)e / sizeof(qxICacheEntry_c) ^ end) & 15];
  if (known.e == e && known.decodes == qx_trace_decodes && known.first == rip && known.end == end)
    return known.at;
  const u64 first = rip;
  qx_trace_position_t at{1, 0};
  for (u32 n = e->tlen; n > 1; n--, i++) {
    u64 next = rip + i->insn_length;
    if (next == end) {
      at = {n, rip};
      break;
    }
    rip = qx_trace_next_rip(i, next);
  }
  if (at.ahead == 1) at.start = rip;
  known = {e, qx_trace_decodes, first, end, at};
  return at;
}

const bool kCpuPortFilled = [] {
  qx_cpu_port.locate_in_trace = locate_in_trace;
  qx_cpu_port.insn_start_rip = &qx_cpu.insn_start_rip;
  qx_cpu_port.end_trace_for_debt = [] { qx_cpu.async_event |= QX_STOP_TRACE | QX_TICK_DEBT; };
  qx_cpu_port.raise_event = [] { qx_cpu.async_event = 1; };
  qx_cpu_port.set_INTR = [](u32 level) { qx_cpu.set_INTR(level); };
  qx_cpu_port.tlb_flush = [] { qx_cpu.TLB_flush(); };
  qx_cpu_port.tlb_invlpg = [](u64 laddr) { qx_cpu.TLB_invlpg(laddr); };
  qx_cpu_port.tlb_invalidate_physical = [](u64 first, u64 last) {
    qx_cpu.TLB_invalidate_physical(first, last);
  };
  qx_cpu_port.reset = [](u32 kind) { qx_cpu.reset(kind); };
  qx_cpu_port.in_smm = [](const qx_cpu_c *cpu) { return cpu->in_smm != 0; };
  qx_cpu_port.drop_code = handleSMC;
  qx_ioapic_c::deliver = apic_bus_deliver_interrupt;
  qx_acpi_ctrl_c::deliver_smi = apic_bus_deliver_smi;
  return true;
}();

}  // namespace

// Linked with the processor object itself (cpu/init.cc), so that every program with a processor
// has its side of the port.
extern const bool *const qx_cpu_port_filled;
const bool *const qx_cpu_port_filled = &kCpuPortFilled;
