#include "frame/types.h"

#include <gtest/gtest.h>

// The widths are facts of the compiler: a wrong one stops the build of this test.
TEST(Types, Widths) {
  static_assert(sizeof(u8) == 1);
  static_assert(sizeof(u16) == 2);
  static_assert(sizeof(u32) == 4);
  static_assert(sizeof(u64) == 8);
}
