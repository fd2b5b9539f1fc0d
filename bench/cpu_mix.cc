// Processor benchmark: runs the fixed guest instruction mix of guests/bench_mix.asm for a fixed
// number of ticks in benchmark mode (a timer ends the loop) and prints guest instructions per
// host second; then runs the guest-fault loop of the same ROM and prints the cost of one fault
// round trip (exception raised, delivered through the vector table, handler, IRET).
//
//   bench_cpu_mix [ticks]        default 200000000 ticks for the mix, a tenth of it for faults
//
// bench/callgrind.sh runs it under valgrind --tool=callgrind for a fixed tick count and divides
// the host instructions by the guest instructions.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cpu/cpu.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

namespace {

const u64 MB = 0x100000;

void stop_run(void *) {
  qx_pc_system.quit_requested = 1;
  qx_cpu.async_event |= 1;
}

// Runs the ROM's loop `phase` for `ticks` ticks; returns host seconds and the ticks counted.
double run_phase(unsigned phase, u64 ticks, u64 *counted) {
  qx_pc_system.initialize(1000000);
  qx_pc_system.quit_requested = 0;
  qx_cpu.reset(RESET_HARDWARE);
  qx_cpu.reg_file[3] = phase;  // BX selects the loop
  qx_pc_system.register_timer_ticks(nullptr, stop_run, ticks, 0, 1, "benchmark");
  u64 start_ticks = qx_pc_system.elapsed_ticks();
  auto t0 = std::chrono::steady_clock::now();
  qx_cpu.cpu_loop(0);
  auto t1 = std::chrono::steady_clock::now();
  *counted = qx_pc_system.elapsed_ticks() - start_ticks;
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
  u64 ticks = argc > 1 ? strtoull(argv[1], nullptr, 0) : 200000000ull;
  bool quiet = argc > 2;
  qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
  qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
  qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
  qx_mem.setonoff(LOGLEV_INFO, ACT_IGNORE);
  qx_pc_system.setonoff(LOGLEV_INFO, ACT_IGNORE);
  qx_pc_system.set_enable_a20(1);
  qx_mem.init_memory(32 * MB, 32 * MB);
  std::string rom = std::string(MIRVO_BINARY_DIR) + "/guests/bench_mix.bin";
  qx_mem.load_ROM(rom.c_str(), 0, 0);
  qx_cpu.initialize();

  u64 counted;
  double secs = run_phase(0, ticks, &counted);
  printf("instruction mix: %" PRIu64
         " guest instructions in %.3f s: %.1f million guest "
         "instructions per host second\n",
         counted, secs, counted / secs / 1e6);
  if (quiet) return 0;

  u64 fticks = ticks / 10;
  secs = run_phase(1, fticks, &counted);
  // Each round trip is three instructions: UD2 (the faulting one), then the handler's five and
  // the JMP back, so 7 ticks.
  double faults = counted / 7.0;
  printf(
      "guest faults: %.0f faults in %.3f s: %.0f ns per fault round trip (%.2f million "
      "faults per host second)\n",
      faults, secs, secs / faults * 1e9, faults / secs / 1e6);
  return 0;
}
