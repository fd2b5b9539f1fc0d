// Extended operations of the float core against the host's x87, at every precision control and in
// every rounding mode, on random and edge operands; results and flags (with C1 as rounded-up).

#include <gtest/gtest.h>

#include "tests/cpu/fpu/softfloat_ops.h"

namespace {

using namespace sfo;

class X87Diff : public ::testing::TestWithParam<size_t> {};

TEST_P(X87Diff, MatchesHost) {
  const float_op op = x87_ops()[GetParam()];
  run_report rep;
  u64 seed = 100;
  for (const setup &s : x87_setups()) {
    run_edges(op, s, rep);
    run_random(op, s, 20000, seed++, rep);
  }
  for (const std::string &line : rep.first) ADD_FAILURE() << line;
  EXPECT_EQ(rep.mismatches, 0u) << "of " << rep.cases << " cases";
}

INSTANTIATE_TEST_SUITE_P(Ops, X87Diff, ::testing::Range<size_t>(0, x87_ops().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                           return std::string(x87_ops()[info.param].name);
                         });

}  // namespace

namespace {

using namespace sfo;

class X87UnmaskedDiff : public ::testing::TestWithParam<size_t> {};

// The x87 re-rounding of roundAndPackFloatx80: with overflow or underflow unmasked the result is
// delivered with its exponent moved by 0x6000, and the flags of the first rounding are dropped.
TEST_P(X87UnmaskedDiff, MatchesHost) {
  const float_op op = x87_unmasked_ops()[GetParam()];
  run_report rep;
  u64 seed = 300;
  for (const setup &s : x87_unmasked_setups()) {
    run_edges(op, s, rep);
    run_random(op, s, 8000, seed++, rep);
  }
  for (const std::string &line : rep.first) ADD_FAILURE() << line;
  EXPECT_EQ(rep.mismatches, 0u) << "of " << rep.cases << " cases";
}

INSTANTIATE_TEST_SUITE_P(Ops, X87UnmaskedDiff,
                         ::testing::Range<size_t>(0, x87_unmasked_ops().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                           return std::string(x87_unmasked_ops()[info.param].name);
                         });

}  // namespace
