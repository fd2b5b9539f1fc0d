// Processor benchmark: runs the fixed guest instruction mixes for a fixed number of ticks in
// benchmark mode (a timer ends the loop) and prints guest instructions per host second for each;
// then runs the guest-fault loop of the 16-bit ROM and prints the cost of one fault round trip
// (exception raised, delivered through the vector table, handler, IRET).
//
// The mixes: "16" real-mode code (guests/bench_mix.asm), "32" protected mode with paging
// (guests/bench_mix32.asm), "64" long mode (guests/bench_mix64.asm); and single kernels of 32-bit
// paged code (guests/bench_kernels32.asm): "copy16" a 16-byte SSE copy loop, "arith32" 64-bit
// arithmetic in 32-bit code (SHLD, SHRD, MUL, DIV), "stosd" REP STOSD to RAM.
//
//   bench_cpu_mix [ticks [mix [runs]]]   default 200000000 ticks for each mix, a tenth of it for
//                                 faults; a mix named runs that mix alone ("quiet" is the 16-bit
//                                 one), "faults" the fault loop alone for the ticks given, "all"
//                                 every one; each figure is the median of `runs` runs (default 3),
//                                 each from freshly decoded traces
//
// MIRVO_INTERPRETER_ONLY=1 in the environment measures the interpreter alone.
//
// bench/callgrind.sh runs one mix under valgrind --tool=callgrind for a fixed tick count and
// divides the host instructions by the guest instructions.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/engine.h"
#include "bench/guest_machine.h"
#include "cpu/cpu.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

namespace {

struct mix_t {
  const char *name;   // as given on the command line
  const char *image;  // ROM in the build's guests folder
  const char *label;  // in the figures
  unsigned mode;      // the processor mode the mix runs in
  u64 checksum_at;    // physical address of the mix's byte checksum (0: none)
  u32 kernel = 0;     // EBX at reset: the kernel of a ROM with several
};

// The byte checksum of bench_body.inc: the sum of the bytes 0 .. 255.
const u32 kChecksum = 255 * 256 / 2;

const mix_t kMixes[] = {
    {"16", "bench_mix.bin", "16-bit real-mode mix", QX_MODE_IA32_REAL, 0},
    {"32", "bench_mix32.bin", "32-bit paged protected-mode mix", QX_MODE_IA32_PROTECTED, 0x11008},
    {"64", "bench_mix64.bin", "64-bit long-mode mix", QX_MODE_LONG_64, 0x11008},
    {"copy16", "bench_kernels32.bin", "32-bit 16-byte copy loop", QX_MODE_IA32_PROTECTED, 0, 1},
    {"arith32", "bench_kernels32.bin", "32-bit 64-bit arithmetic mix", QX_MODE_IA32_PROTECTED, 0,
     2},
    {"stosd", "bench_kernels32.bin", "32-bit rep stosd to RAM", QX_MODE_IA32_PROTECTED, 0, 3},
};

void stop_run(void *) {
  qx_pc_system.quit_requested = 1;
  qx_cpu.async_event |= 1;
}

void load_rom(const char *image) {
  std::string rom = std::string(MIRVO_BINARY_DIR) + "/guests/" + image;
  qx_mem.load_ROM(rom.c_str(), 0, 0);
  // Traces decoded from the ROM run before are stale now.
  qx_cpu.flushICaches();
}

// Runs the ROM's loop `phase` for `ticks` ticks; returns host seconds and the ticks counted.
double run_phase(unsigned phase, u64 ticks, u64 *counted) {
  qx_pc_system.initialize(1000000);
  qx_pc_system.quit_requested = 0;
  qx_cpu.reset(RESET_HARDWARE);
  qx_cpu.reg_file[3] = phase;  // BX selects the loop of the 16-bit ROM, EBX the kernel
  qx_pc_system.register_timer_ticks(nullptr, stop_run, ticks, 0, 1, "benchmark");
  u64 start_ticks = qx_pc_system.elapsed_ticks();
  auto t0 = std::chrono::steady_clock::now();
  qx_cpu.cpu_loop(0);
  auto t1 = std::chrono::steady_clock::now();
  *counted = qx_pc_system.elapsed_ticks() - start_ticks;
  return std::chrono::duration<double>(t1 - t0).count();
}

void run_mix(const mix_t &m, u64 ticks, int runs) {
  std::vector<double> times;
  u64 counted = 0;
  for (int n = 0; n < runs; n++) {
    load_rom(m.image);
    times.push_back(run_phase(m.kernel, ticks, &counted));
    // A mix that faulted its way out of its mode would measure something else.
    u32 sum = kChecksum;
    if (m.checksum_at) memcpy(&sum, qx_mem.get_vector() + m.checksum_at, 4);
    if (qx_cpu.activity_state || qx_cpu.cpu_mode != m.mode || sum != kChecksum) {
      fprintf(stderr, "%s: the guest left its loop (mode %u, checksum %u)\n", m.label,
              qx_cpu.cpu_mode, sum);
      exit(1);
    }
  }
  double secs = qx_bench_median(times);
  printf("%s: %" PRIu64 " guest instructions, median %.3f s of %d runs\n", m.label, counted, secs,
         runs);
  printf("figure: %s: %.1f million guest instructions per host second (%s)\n", m.label,
         counted / secs / 1e6, qx_bench_engine());
}

}  // namespace

int main(int argc, char **argv) {
  u64 ticks = argc > 1 ? strtoull(argv[1], nullptr, 0) : 200000000ull;
  const char *only = argc > 2 ? argv[2] : nullptr;
  int runs = argc > 3 ? atoi(argv[3]) : 3;
  if (only && !strcmp(only, "all")) only = nullptr;
  if (only && !strcmp(only, "quiet")) only = "16";
  bool faults_only = only && !strcmp(only, "faults");
  const mix_t *chosen = nullptr;
  for (const mix_t &m : kMixes)
    if (only && !strcmp(only, m.name)) chosen = &m;
  if (ticks == 0 || runs <= 0 || (only && !chosen && !faults_only)) {
    fprintf(stderr, "usage: %s [ticks [16|32|64|copy16|arith32|stosd|faults|all [runs]]]\n",
            argv[0]);
    return 2;
  }
  qx_bench_init_guest_machine();

  u64 translated_before = qx_translated_traces();
  if (chosen) {
    run_mix(*chosen, ticks, runs);
    qx_bench_print_engine(qx_translated_traces() - translated_before);
    return 0;
  }
  if (!faults_only) {
    for (const mix_t &m : kMixes) run_mix(m, ticks, runs);
    ticks /= 10;
  }

  std::vector<double> times;
  u64 counted = 0;
  for (int n = 0; n < runs; n++) {
    load_rom(kMixes[0].image);
    times.push_back(run_phase(1, ticks, &counted));
  }
  double secs = qx_bench_median(times);
  // Each round trip is seven instructions: UD2 (the faulting one), the handler's five and the
  // JMP back.
  double faults = counted / 7.0;
  printf("guest faults: %.0f faults in %.3f s (%.2f million faults per host second)\n", faults,
         secs, faults / secs / 1e6);
  printf("figure: guest fault round trip: %.0f ns (%s)\n", secs / faults * 1e9, qx_bench_engine());
  qx_bench_print_engine(qx_translated_traces() - translated_before);
  return 0;
}
