// binary128 operations of the float core against gcc's __float128, and the conversions between
// extended and binary128 against the compiler's long double <-> __float128 conversions.

#include <gtest/gtest.h>

#include "tests/cpu/fpu/softfloat_ops.h"

namespace {

using namespace sfo;

class Float128Diff : public ::testing::TestWithParam<size_t> {};

TEST_P(Float128Diff, MatchesHost) {
  const float_op op = f128_ops()[GetParam()];
  run_report rep;
  // The binary128 arithmetic always rounds to nearest; the narrowing to extended honours the mode.
  int modes = op.out == k_x80 ? 4 : 1;
  for (int mode = 0; mode < modes; ++mode) {
    setup s;
    s.mode = mode;
    run_edges(op, s, rep);
    run_random(op, s, 100000, 200 + mode, rep);
  }
  for (const std::string &line : rep.first) ADD_FAILURE() << line;
  EXPECT_EQ(rep.mismatches, 0u) << "of " << rep.cases << " cases";
}

INSTANTIATE_TEST_SUITE_P(Ops, Float128Diff, ::testing::Range<size_t>(0, f128_ops().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                           return std::string(f128_ops()[info.param].name);
                         });

}  // namespace
