// Segment limits and rights of data accesses through segments reloaded while the accessors'
// state of the previous (flat) segment was warm.

#include "tests/cpu/system_harness.h"

namespace {

using system_harness::run_guest;

// The guest prints its findings as pairs of lines, first the access it tried and then the outcome,
// so the expected list holds the same flat sequence and its order must follow the guest program.
TEST(SegmentBounds, ReloadedSegmentsKeepTheirLimitAndRights) {
  // Breaking a limit or a right through DS or ES raises vector 0Dh with a zero error code.
  const char *gp = "#0d err=0000 eip=ok";
  std::vector<std::string> want = {
      "ds dword at the last byte", "no fault", "ds dword one byte past",     gp,
      "ds byte at the limit",      "no fault", "ds word at the limit",       gp,
      "ds store one byte past",    gp,         "es dword at the last byte",  "no fault",
      "es dword one byte past",    gp,         "es add one byte past",       gp,
      "ds read-only load",         "no fault", "ds read-only store",         gp,
      "ds read-only inc",          gp,         "es read-only store",         gp,
      "ds expand-down below",      gp,         "ds expand-down across",      gp,
      "ds expand-down above",      "no fault", "es expand-down store below", gp,
  };
  std::vector<std::string> got = run_guest("pm_seg_bounds");
  // Running to the longer list turns a guest that stops early, or prints extra lines, into a
  // failure.
  for (size_t n = 0; n < want.size() || n < got.size(); n++) {
    EXPECT_EQ(n < got.size() ? got[n] : "(missing)", n < want.size() ? want[n] : "(none)")
        << "line " << n + 1;
  }
}

}  // namespace
