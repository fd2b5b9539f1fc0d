#pragma once
// Support of the platform tests.
//
// A stand-in processor: the few processor services the system timer service and guest memory
// call, recording what they were asked. The definitions are weak so that the test programs link
// whether or not the processor is part of the build; being defined here, they keep the real
// processor out of these test programs.
//
// Log capture: panics are reported instead of asked about, and the log lines of a stretch of test
// code can be read back.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cpu/apic/apic.h"
#include "cpu/cpu.h"
#include "frame/logio.h"
#include "platform/pc_system.h"
#include "tests/support/log_capture.h"

struct fake_cpu_log_t {
  int tlb_flushes = 0;
  int resets = 0;
  unsigned last_reset = 0;
  unsigned intr = 0;
  std::vector<std::pair<u64, u32>> smc;  // handleSMC calls (address, mask)
};
inline fake_cpu_log_t fake_cpu_log;

__attribute__((weak)) qx_cpu_c::qx_cpu_c(unsigned id) {
  (void)id;
  in_smm = 0;
  async_event = 0;
}
__attribute__((weak)) qx_cpu_c::~qx_cpu_c() {}
__attribute__((weak)) void qx_cpu_c::set_INTR(unsigned level) {
  fake_cpu_log.intr = level;
}
__attribute__((weak)) void qx_cpu_c::reset(unsigned type) {
  fake_cpu_log.resets++;
  fake_cpu_log.last_reset = type;
}
__attribute__((weak)) void qx_cpu_c::TLB_flush() {
  fake_cpu_log.tlb_flushes++;
}
__attribute__((weak)) void qx_cpu_c::TLB_invlpg(u64 laddr) {
  (void)laddr;
}
__attribute__((weak)) void qx_cpu_c::initialize() {}
__attribute__((weak)) void qx_cpu_c::sanity_checks() {}
__attribute__((weak)) void qx_cpu_c::register_state() {}
__attribute__((weak)) void qx_cpu_c::after_restore_state() {}
__attribute__((weak)) void qx_cpu_c::atexit() {}
__attribute__((weak)) void qx_cpu_c::cpu_loop(unsigned count) {
  (void)count;
}
__attribute__((weak)) bool apic_bus_deliver_interrupt(u8 vector, u32 dest, u8 delivery_mode,
                                                      u32 logical, u32 level, u32 trigger_mode) {
  (void)vector, (void)dest, (void)delivery_mode, (void)logical, (void)level, (void)trigger_mode;
  return false;
}
__attribute__((weak)) void apic_bus_deliver_smi() {}
__attribute__((weak)) qx_cpu_c qx_cpu(0);
// The processor's side of the platform's port to it, which calls the stand-ins above (or the
// processor's own definitions).
extern const bool *const qx_cpu_port_filled;
[[gnu::used]] inline const void *const kFakeCpuPortLinked = &qx_cpu_port_filled;

// Whether the stand-ins are the ones linked (the processor's own definitions win when another
// part of the program pulls the processor in); checks of the recorded calls depend on it.
inline bool fake_smc_active() {
  size_t n = fake_cpu_log.smc.size();
  handleSMC(0, 0);
  if (fake_cpu_log.smc.size() == n) return false;
  fake_cpu_log.smc.pop_back();
  return true;
}
inline bool fake_reset_active() {
  int n = fake_cpu_log.resets;
  qx_cpu.reset(RESET_SOFTWARE);
  return fake_cpu_log.resets != n;
}

static u32 fake_stamps[QX_PAGE_STAMP_ENTRIES];
__attribute__((weak)) u32 *pageWriteStampTable = fake_stamps;
__attribute__((weak)) void handleSMC(u64 paddr, u32 mask) {
  fake_cpu_log.smc.push_back({paddr, mask});
}

class platform_test_env_t : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!io) io = new iofunctions();
    io->set_log_action(LOGLEV_PANIC, ACT_REPORT);
    io->set_log_action(LOGLEV_DEBUG, ACT_REPORT);
  }
};
inline ::testing::Environment *const platform_test_env =
    ::testing::AddGlobalTestEnvironment(new platform_test_env_t);

using test_support::log_capture_t;
