// binary32 / binary64 operations of the float core against the host's SSE instructions, in every
// rounding mode, with and without FZ and DAZ, on random and edge operands.

#include <gtest/gtest.h>

#include "tests/cpu/fpu/softfloat_ops.h"

namespace {

using namespace sfo;

class SseDiff : public ::testing::TestWithParam<size_t> {};

TEST_P(SseDiff, MatchesHost) {
  const float_op op = sse_ops()[GetParam()];
  run_report rep;
  u64 seed = 1;
  for (const weighted_setup &w : sse_setups()) {
    run_edges(op, w.s, rep);
    run_random(op, w.s, 20000 * w.share_num / 4, seed++, rep);
  }
  for (const std::string &line : rep.first) ADD_FAILURE() << line;
  EXPECT_EQ(rep.mismatches, 0u) << "of " << rep.cases << " cases";
}

INSTANTIATE_TEST_SUITE_P(Ops, SseDiff, ::testing::Range<size_t>(0, sse_ops().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                           return std::string(sse_ops()[info.param].name);
                         });

}  // namespace
