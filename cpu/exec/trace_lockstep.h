#pragma once
// The lockstep check of the translator (tests only): every translated trace the loop runs is run
// twice from one saved state, first as host code, then in the interpreter's charged steps, and
// the two outcomes are compared: the general registers, RIP, EFLAGS, the segment and control
// registers, the x87 and SSE registers, the event word, the ticks handed back and the countdown,
// and the watched guest RAM. A trace that leaves an instruction by a fault is caught in both runs
// and compared at the point the fault has been delivered. The interpreter's outcome goes on, so
// one mismatch does not spread into the rest of the run.
//
// Device side effects (port and MMIO accesses, timers that fall due inside an instruction) are
// not undone between the runs: such a trace acts on its devices twice.

#include "cpu/exec/translator.h"
#include "frame/types.h"

// Read by the loop before it calls a trace's host function.
extern bool qx_lockstep_on;

// Switches the check on or off and clears its counts and reports. `watched_ram` bytes of guest
// RAM from address 0 are saved and compared around every trace (all of RAM by default; the video
// window and the upper memory area are left out). Call it after the memory is set up.
void qx_lockstep_set(bool on, u64 watched_ram = ~(u64)0);

// Runs the charged trace `e` both ways in place of its host function `fn` and returns the ticks of
// the steps the interpreter did not run. `fault_return_armed` is the loop's switch between the
// long jump out of a faulting instruction and a C++ throw: the check catches the throw.
u32 qx_lockstep_run_trace(qxICacheEntry_c *e, qx_host_trace_fn fn, bool *fault_return_armed);

struct qx_lockstep_counts_t {
  u64 traces;      // traces checked
  u64 faulted;     // of them, left by a fault in the interpreter
  u64 mismatches;  // traces whose two outcomes differed
};
qx_lockstep_counts_t qx_lockstep_counts();
// The reports of the first mismatches (the trace's instructions, the state before, both
// outcomes), empty when there was none.
const char *qx_lockstep_reports();
