#pragma once
// What the system timer, guest memory and the chipset need of the processor: the running
// instruction of a trace whose ticks were charged ahead, the interrupt line, the loop's event
// flag, the TLB flushes, the reset and the SMM state. The processor (cpu/) fills `qx_cpu_port`
// when it is linked in; in a program without one the entries stay null and the callers skip them.
// None of these runs per tick: the tick's own work stays inline in qx_pc_system_c.

#include "frame/types.h"

class qx_cpu_c;

// The running instruction of a charged trace.
struct qx_trace_position_t {
  u32 ahead;  // ticks charged for it and the rest of the trace
  u64 start;
};

struct qx_cpu_port_t {
  // Of the charged trace `trace` (an instruction cache entry): the running instruction is
  // `running` when that lies in the trace, else the one that ends at RIP.
  qx_trace_position_t (*locate_in_trace)(const void *trace, const void *running);
  // The running instruction's start as the processor keeps it outside a charged trace.
  u64 *insn_start_rip;
  // Ends the running trace after its instruction and has the loop take the settled tick debt.
  void (*end_trace_for_debt)();
  // Has the loop look at its pending events (a DMA request was raised).
  void (*raise_event)();
  void (*set_INTR)(u32 level);
  void (*tlb_flush)();
  void (*tlb_invlpg)(u64 laddr);
  void (*tlb_invalidate_physical)(u64 first, u64 last);
  void (*reset)(u32 kind);
  bool (*in_smm)(const qx_cpu_c *cpu);
  // Drops the decoded traces of the page of `paddr` whose chunks meet `mask` (a write met code).
  void (*drop_code)(u64 paddr, u32 mask);
};

extern qx_cpu_port_t qx_cpu_port;
