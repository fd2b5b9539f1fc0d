// The mirvo program with guests/parallel_print.asm printing on LPT1: every byte lands in the
// output file as sent, with the busy, strobe and acknowledge handshake seen by the guest.
#include <gtest/gtest.h>

#include <string>

#include "tests/ports/guest_run_support.h"

namespace {

TEST(ParallelGuest, PrintsEveryByteWithTheHandshake) {
  test_support::scratch_dir_t dir;
  guest_run::result_t r =
      guest_run::run(dir, "parallel_print", "parport1: enabled=1, file=lpt1.out\n");
  std::string expected = "Hello from LPT1\r\n";
  for (int b = 0; b < 256; b++) expected += (char)b;
  EXPECT_EQ(test_support::read_file(dir.file("lpt1.out")), expected);
  EXPECT_EQ(r.out,
            "parallel guest\n"
            "status D8\ncontrol 0C\n"
            "handshake faults 00\n"
            "after init 58\nthen 98\nthen D8\n");
  EXPECT_EQ(r.status, 0);  // the guest powered off
  EXPECT_EQ(guest_run::complaints(r.log), std::vector<std::string>{});
}

}  // namespace
