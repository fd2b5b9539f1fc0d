#pragma once
// What every benchmark program says about the engine that ran it: the translator, or the
// interpreter alone when MIRVO_INTERPRETER_ONLY=1 is in the environment (bench/run.sh runs each
// program both ways). Figures carry the engine's name, so that one table can hold both; a program
// that never runs guest code through the processor loop measures the same either way.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "cpu/exec/translator.h"

inline const char *qx_bench_engine() {
  return qx_translator_built() && qx_translator_enabled() ? "translator" : "interpreter";
}

// `translated`: the traces translated by the runs measured (in this process or its children).
inline void qx_bench_print_engine(u64 translated) {
  std::printf("engine: %s, %" PRIu64 " traces translated\n", qx_bench_engine(), translated);
}

// The median of the runs' figures: one slow run on a loaded machine does not move it.
inline double qx_bench_median(std::vector<double> runs) {
  if (runs.empty()) return 0;
  std::sort(runs.begin(), runs.end());
  size_t mid = runs.size() / 2;
  return runs.size() % 2 ? runs[mid] : (runs[mid - 1] + runs[mid]) / 2;
}
