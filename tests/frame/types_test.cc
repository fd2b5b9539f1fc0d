#include "frame/types.h"

#include <gtest/gtest.h>

TEST(Types, Widths) {
  EXPECT_EQ(sizeof(u8), 1u);
  EXPECT_EQ(sizeof(u16), 2u);
  EXPECT_EQ(sizeof(u32), 4u);
  EXPECT_EQ(sizeof(u64), 8u);
}
