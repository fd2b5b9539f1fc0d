// SSE floating-point benchmark, in two parts.
//
// The handlers alone: decodes a set of SSE arithmetic, compare and conversion instructions
// (register forms, every exception masked) once, runs each decoded instruction's handler in a
// loop as the processor loop would, and prints host instructions per second for each and for the
// whole set. The destination register is reset before every run so the operands stay ordinary
// normal values.
//
// The guest loops: guests/bench_sse2.asm runs SSE2 double arithmetic (add, subtract, multiply,
// divide, square root) in 64-bit mode through the processor loop for a fixed number of ticks,
// once in the scalar and once in the packed forms, and prints guest instructions per host second
// for each (the median of three runs). These figures depend on the engine: MIRVO_INTERPRETER_ONLY=1
// in the environment measures the interpreter alone.
//
//   bench_sse_fp [runs [ticks]]   default 2000000 runs of each instruction, 50000000 ticks for
//                                 each guest loop

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/engine.h"
#include "bench/guest_machine.h"
#include "cpu/cpu.h"
#include "cpu/instr.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

namespace {

struct Bench {
  const char *name;
  std::vector<u8> bytes;  // operating on xmm0 (destination) and xmm1
};

const Bench kBenches[] = {
    {"addps", {0x0F, 0x58, 0xC1}},          {"addpd", {0x66, 0x0F, 0x58, 0xC1}},
    {"addss", {0xF3, 0x0F, 0x58, 0xC1}},    {"addsd", {0xF2, 0x0F, 0x58, 0xC1}},
    {"mulps", {0x0F, 0x59, 0xC1}},          {"mulpd", {0x66, 0x0F, 0x59, 0xC1}},
    {"divps", {0x0F, 0x5E, 0xC1}},          {"divsd", {0xF2, 0x0F, 0x5E, 0xC1}},
    {"sqrtps", {0x0F, 0x51, 0xC1}},         {"sqrtsd", {0xF2, 0x0F, 0x51, 0xC1}},
    {"minps", {0x0F, 0x5D, 0xC1}},          {"maxpd", {0x66, 0x0F, 0x5F, 0xC1}},
    {"haddps", {0xF2, 0x0F, 0x7C, 0xC1}},   {"dpps", {0x66, 0x0F, 0x3A, 0x40, 0xC1, 0xFF}},
    {"cmpltps", {0x0F, 0xC2, 0xC1, 0x01}},  {"comisd", {0x66, 0x0F, 0x2F, 0xC1}},
    {"cvtps2dq", {0x66, 0x0F, 0x5B, 0xC1}}, {"cvtdq2ps", {0x0F, 0x5B, 0xC1}},
    {"cvtpd2ps", {0x66, 0x0F, 0x5A, 0xC1}}, {"roundps", {0x66, 0x0F, 0x3A, 0x08, 0xC1, 0x04}},
    {"rcpps", {0x0F, 0x53, 0xC1}},
};

// Ordinary operands: single lanes 1.5 / 1.25 ..., double lanes 1.5 / 1.25.
qx_xmm_reg_t operand(u32 single, u64 dbl, bool is_double) {
  qx_xmm_reg_t x;
  for (unsigned k = 0; k < 4; k++) x.xmm_u32[k] = single + k * 0x1000;
  if (is_double) x.xmm_u64[0] = dbl, x.xmm_u64[1] = dbl + 0x10000000;
  return x;
}

void stop_run(void *) {
  qx_pc_system.quit_requested = 1;
  qx_cpu.async_event |= 1;
}

// Runs loop `phase` of the SSE2 guest for `ticks` ticks; returns host seconds and the ticks
// counted.
double run_guest_loop(unsigned phase, u64 ticks, u64 *counted) {
  std::string rom = std::string(MIRVO_BINARY_DIR) + "/guests/bench_sse2.bin";
  qx_mem.load_ROM(rom.c_str(), 0, 0);
  qx_cpu.flushICaches();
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
  if (qx_cpu.activity_state || qx_cpu.cpu_mode != QX_MODE_LONG_64) {
    fprintf(stderr, "bench_sse2: the guest left its loop (mode %u)\n", qx_cpu.cpu_mode);
    exit(1);
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

void guest_loops(u64 ticks) {
  qx_bench_init_guest_machine();
  const char *labels[] = {"SSE2 scalar double arithmetic", "SSE2 packed double arithmetic"};
  for (unsigned phase = 0; phase < 2; phase++) {
    std::vector<double> times;
    u64 counted = 0;
    for (int n = 0; n < 3; n++) times.push_back(run_guest_loop(phase, ticks, &counted));
    double secs = qx_bench_median(times);
    printf("figure: %s: %.1f million guest instructions per host second (%s)\n", labels[phase],
           counted / secs / 1e6, qx_bench_engine());
  }
}

}  // namespace

int main(int argc, char **argv) {
  u64 runs = argc > 1 ? strtoull(argv[1], nullptr, 0) : 2000000ull;
  u64 ticks = argc > 2 ? strtoull(argv[2], nullptr, 0) : 50000000ull;
  qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
  qx_cpu.cr4 |= 0x600;  // OSFXSR, OSXMMEXCPT
  qx_cpu.handleSseModeChange();
  qx_cpu.mxcsr = 0x1F80;

  double total_seconds = 0;
  u64 total_runs = 0;
  for (const Bench &b : kBenches) {
    u8 buf[32];
    memset(buf, 0x90, sizeof buf);
    memcpy(buf, b.bytes.data(), b.bytes.size());
    qxInstruction_c insn;
    memset(&insn, 0, sizeof insn);
    qx_cpu.fetchDecode64(buf, &insn, sizeof buf);
    if (insn.insn_length != b.bytes.size()) {
      fprintf(stderr, "%s: not decoded\n", b.name);
      return 1;
    }
    bool is_double = b.bytes[0] == 0x66 || b.bytes[0] == 0xF2;
    const qx_xmm_reg_t dst = operand(0x3FC00000, 0x3FF8000000000000ull, is_double);
    qx_cpu.xmm[1] = operand(0x3FA00000, 0x3FF4000000000000ull, is_double);
    auto t0 = std::chrono::steady_clock::now();
    for (u64 n = 0; n < runs; n++) {
      qx_cpu.xmm[0] = dst;
      insn.run_fn(&insn);
    }
    auto t1 = std::chrono::steady_clock::now();
    double s = std::chrono::duration<double>(t1 - t0).count();
    total_seconds += s;
    total_runs += runs;
    printf("%-10s %8.1f million instructions per second\n", b.name, runs / s / 1e6);
  }
  printf("SSE arithmetic instructions per second: %.1f million (all %zu instructions together)\n",
         total_runs / total_seconds / 1e6, sizeof kBenches / sizeof kBenches[0]);
  // The handlers above are called directly, never through the processor loop: both engines are
  // alike there. The guest loops run through it.
  u64 translated_before = qx_translated_traces();
  guest_loops(ticks);
  qx_bench_print_engine(qx_translated_traces() - translated_before);
  return 0;
}
