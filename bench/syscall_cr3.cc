// System-call benchmark: the 64-bit guest of guests/bench_syscall64.asm makes system calls in a
// loop, each writing CR3 twice as a kernel that isolates its page tables from user space does,
// for a fixed number of ticks in benchmark mode, and the program prints the system calls made per
// host second. The modes: "plain" (global pages, every CR3 write drops the other TLB entries),
// "pcid" (CR4.PCIDE, the kernel and the user in PCIDs of their own, each write keeping the
// entries) and "pcid-flush" (the same PCIDs, each write dropping the PCID's entries: what a
// processor without the keep bit of CR3 can run).
//
//   bench_syscall_cr3 [ticks [plain|pcid|pcid-flush|all [runs]]]   default 100000000 ticks, the
//                                 modes plain and pcid, each figure the median of `runs` runs
//                                 (default 3)
//
// MIRVO_INTERPRETER_ONLY=1 in the environment measures the interpreter alone.

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/engine.h"
#include "bench/guest_machine.h"
#include "cpu/cpu.h"
#include "frame/config.h"
#include "frame/siminterface.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

namespace {

const u64 kCallCounter = 0x46000;  // K_COUNT of the guest

struct loop_mode_t {
  const char *name;
  const char *label;
  unsigned bx;  // what the guest reads at its start
};

const loop_mode_t kModes[] = {
    {"plain", "system-call loop, two CR3 writes, no PCID", 0},
    {"pcid", "system-call loop, two CR3 writes, PCIDs kept", 1},
    {"pcid-flush", "system-call loop, two CR3 writes, PCIDs dropped", 2},
};

void stop_run(void *) {
  qx_pc_system.quit_requested = 1;
  qx_cpu.async_event |= 1;
}

// Runs the guest in `mode` for `ticks` ticks; returns host seconds and the system calls made.
double run_mode(const loop_mode_t &m, u64 ticks, u64 *calls) {
  std::string rom = std::string(MIRVO_BINARY_DIR) + "/guests/bench_syscall64.bin";
  qx_mem.load_ROM(rom.c_str(), 0, 0);
  qx_cpu.flushICaches();
  memset(qx_mem.get_vector() + kCallCounter, 0, 8);
  qx_pc_system.initialize(1000000);
  qx_pc_system.quit_requested = 0;
  qx_cpu.reset(RESET_HARDWARE);
  qx_cpu.reg_file[3] = m.bx;
  qx_pc_system.register_timer_ticks(nullptr, stop_run, ticks, 0, 1, "benchmark");
  auto t0 = std::chrono::steady_clock::now();
  qx_cpu.cpu_loop(0);
  auto t1 = std::chrono::steady_clock::now();
  memcpy(calls, qx_mem.get_vector() + kCallCounter, 8);
  return std::chrono::duration<double>(t1 - t0).count();
}

void measure(const loop_mode_t &m, u64 ticks, int runs) {
  std::vector<double> rates;
  u64 calls = 0;
  for (int n = 0; n < runs; n++) {
    double secs = run_mode(m, ticks, &calls);
    // A guest that faulted its way out of its loop would measure something else.
    if (qx_cpu.activity_state || qx_cpu.cpu_mode != QX_MODE_LONG_64 || calls < ticks / 100) {
      fprintf(stderr, "%s: the guest left its loop (mode %u, %" PRIu64 " calls)\n", m.label,
              qx_cpu.cpu_mode, calls);
      exit(1);
    }
    rates.push_back(calls / secs);
  }
  double rate = qx_bench_median(rates);
  printf("%s: %" PRIu64 " system calls in %" PRIu64 " ticks, median of %d runs\n", m.label, calls,
         ticks, runs);
  printf("figure: %s: %.3f million system calls per host second (%s)\n", m.label, rate / 1e6,
         qx_bench_engine());
}

}  // namespace

int main(int argc, char **argv) {
  u64 ticks = argc > 1 ? strtoull(argv[1], nullptr, 0) : 100000000ull;
  const char *only = argc > 2 ? argv[2] : nullptr;
  int runs = argc > 3 ? atoi(argv[3]) : 3;
  std::vector<const loop_mode_t *> chosen;
  for (const loop_mode_t &m : kModes) {
    if (only ? (!strcmp(only, "all") || !strcmp(only, m.name)) : m.bx < 2) chosen.push_back(&m);
  }
  if (ticks == 0 || runs <= 0 || chosen.empty()) {
    fprintf(stderr, "usage: %s [ticks [plain|pcid|pcid-flush|all [runs]]]\n", argv[0]);
    return 2;
  }
  // The guest's PCIDs need the processor to report them.
  qx_init_siminterface();
  qx_init_options();
  SIM->get_param_bool("cpuid.pcid")->set(1);
  qx_bench_init_guest_machine();

  u64 translated_before = qx_translated_traces();
  for (const loop_mode_t *m : chosen) measure(*m, ticks, runs);
  qx_bench_print_engine(qx_translated_traces() - translated_before);
  return 0;
}
