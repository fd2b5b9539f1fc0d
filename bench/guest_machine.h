#pragma once
// The bare machine the guest-loop benchmarks run on: one processor with 32 MB of memory and the A20
// gate open, whose routine log lines are dropped so that they cost nothing in the measured loops.

#include "cpu/cpu.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

inline void qx_bench_init_guest_machine() {
  const u64 MB = 0x100000;
  qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
  qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
  qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
  qx_mem.setonoff(LOGLEV_INFO, ACT_IGNORE);
  qx_pc_system.setonoff(LOGLEV_INFO, ACT_IGNORE);
  qx_pc_system.set_enable_a20(1);
  qx_mem.init_memory(32 * MB, 32 * MB);
  qx_cpu.initialize();
}
