// Differential benchmark of the software float core: millions of random operands per operation
// against the host (SSE for binary32/binary64, x87 for extended, __float128 for binary128),
// printing the mismatch count (expected 0) and the core's own operations per second.
//
// Usage: bench_softfloat_diff [millions of cases per operation, default 2] [name filter]

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bench/engine.h"
#include "tests/cpu/fpu/softfloat_ops.h"

namespace {

using namespace sfo;

// Operations per second of the core alone, over pre-generated operands in round-to-nearest.
double core_rate(const float_op &op, const setup &s) {
  constexpr size_t n = 1 << 16;
  std::vector<value> a(n), b(n);
  rng r(7);
  for (size_t i = 0; i < n; ++i) {
    a[i] = gen(r, op.in_a);
    b[i] = op.arity == 2 ? gen_near(r, op.in_b, a[i]) : value{};
  }
  u64 sink = 0, done = 0;
  auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  while (seconds < 0.2) {
    for (size_t i = 0; i < n; ++i) {
      float_status_t st = status_for(s);
      sink += op.ours(a[i], b[i], st).lo + st.exception_flags;
    }
    done += n;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (sink == 42) printf(" ");  // keeps the results alive
  return done / seconds;
}

// Spreads count cases of one operation over the setups of its family.
u64 run_family(const float_op &op, const std::vector<setup> &setups, u64 count, u64 seed,
               run_report &rep) {
  for (const setup &s : setups) {
    run_edges(op, s, rep);
    run_random(op, s, count / setups.size(), seed++, rep);
  }
  return seed;
}

}  // namespace

int main(int argc, char **argv) {
  double millions = argc > 1 ? atof(argv[1]) : 2.0;
  const char *filter = argc > 2 ? argv[2] : "";
  u64 count = (u64)(millions * 1e6);
  std::vector<setup> sse;
  for (const weighted_setup &w : sse_setups()) sse.push_back(w.s);
  struct family {
    const char *host;
    std::vector<float_op> ops;
    std::vector<setup> setups;
  } families[] = {
      {"SSE", sse_ops(), sse},
      {"x87", x87_ops(), x87_setups()},
      {"x87 unmasked", x87_unmasked_ops(), x87_unmasked_setups()},
      {"__float128", f128_ops(), nearest_only()},
  };
  u64 total_cases = 0, total_mismatches = 0, seed = 1000;
  printf("%-36s %-12s %12s %10s %14s\n", "operation", "oracle", "cases", "mismatch", "core ops/s");
  for (family &f : families) {
    for (const float_op &op : f.ops) {
      if (!strstr(op.name, filter)) continue;
      std::vector<setup> setups = f.setups;
      // binary128 results narrowed to extended honour every rounding mode.
      if (op.out == k_x80 && op.in_a == k_f128) setups = x87_setups();
      run_report rep;
      seed = run_family(op, setups, count, seed, rep);
      double rate = core_rate(op, setup{});
      printf("%-36s %-12s %12llu %10llu %14.0f\n", op.name, f.host, (unsigned long long)rep.cases,
             (unsigned long long)rep.mismatches, rate);
      for (const std::string &line : rep.first) printf("  %s\n", line.c_str());
      total_cases += rep.cases;
      total_mismatches += rep.mismatches;
    }
  }
  printf("total: %llu cases, %llu mismatches\n", (unsigned long long)total_cases,
         (unsigned long long)total_mismatches);
  // No guest code runs: both engines are alike.
  qx_bench_print_engine(qx_translated_traces());
  return total_mismatches ? 1 : 0;
}
