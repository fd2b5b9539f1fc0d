// x87 environment and state images in the layouts the host cannot show from user mode: real
// mode, 16-bit protected and 64-bit forms, the wrap of a 16-bit image, and the tag and error
// summary rules of the loads and stores. (The 28-byte and 14-byte protected forms are also
// compared with the host in tests/cpu/native_x87_test.cc.)

#include <gtest/gtest.h>

#include "tests/cpu/fpu/x87_fixture.h"

using namespace x87test;

namespace {

TEST(X87Env, RealModeLinearPointers) {
  start16();
  x87_state_t &f = qx_cpu.the_i387;
  f.fcs = 0x1234;
  f.fip = 0x0010;
  f.foo = 0x1D0;
  f.fds = 0x2000;
  f.fdp = 0x0100;
  ASSERT_EQ(exec(mem16({}, 0xD9, 6, 0x40)), -1);  // FNSTENV m14
  EXPECT_EQ(data_word(0x46), 0x2350);
  EXPECT_EQ(data_word(0x48), 0x11D0);
  EXPECT_EQ(data_word(0x4A), 0x0100);
  EXPECT_EQ(data_word(0x4C), 0x2000);
  ASSERT_EQ(exec(mem16({}, 0xD9, 4, 0x40)), -1);  // FLDENV m14
  EXPECT_EQ(f.fip, 0x12350u);
  EXPECT_EQ(f.fcs, 0);
  EXPECT_EQ(f.fdp, 0x20100u);
  EXPECT_EQ(f.fds, 0);
  EXPECT_EQ(f.foo, 0x1D0);

  // The 32-bit real-mode form: 32-bit linear pointers in bits 27-12 and 15-0.
  f.fcs = 0xF000;
  f.fip = 0xFFF0;
  f.foo = 0x7FF;
  ASSERT_EQ(exec(mem16({0x66}, 0xD9, 6, 0x80)), -1);
  EXPECT_EQ(data_dword(0x8C), 0xFFFF0000u | 0xFFF0);
  EXPECT_EQ(data_dword(0x90), (0x000Fu << 12) | 0x7FF);
  ASSERT_EQ(exec(mem16({0x66}, 0xD9, 4, 0x80)), -1);
  EXPECT_EQ(f.fip, 0xFFFF0u);
}

TEST(X87Env, SixteenBitImageWrapsAtTheAddressSize) {
  start16();
  qx_cpu.the_i387.fds = 0xABCD;
  ASSERT_EQ(exec(mem16({}, 0xD9, 6, 0xFFF8)), -1);  // FNSTENV m14 at 0xFFF8
  // Offset 12, the high bits of the linear data pointer, lands at 0x0004.
  EXPECT_EQ(data_word(0xFFF8), 0x037F);
  EXPECT_EQ(data_word(0x0004), 0xA000);  // linear 0xABCD0, bits 19-16
  EXPECT_EQ(data_word(0xFFFC), qx_cpu.the_i387.twd);
}

TEST(X87Env, ProtectedFormsFillAndOpcode) {
  start();
  x87_state_t &f = qx_cpu.the_i387;
  f.foo = 0x5AB;
  f.fcs = 0x1B;
  f.fds = 0x23;
  f.fip = 0x12345678;
  ASSERT_EQ(exec(mem(0xD9, 6, 0x100)), -1);  // FNSTENV m28
  for (u32 off : {0u, 4u, 8u, 24u}) EXPECT_EQ(data_dword(0x100 + off) >> 16, 0xFFFFu) << off;
  EXPECT_EQ(data_dword(0x110), 0x05AB001Bu);
  EXPECT_EQ(data_dword(0x10C), 0x12345678u);
  // The 16-bit protected form holds no opcode: loading it clears foo.
  ASSERT_EQ(exec({0x66, 0xD9, 0x34, 0x25, 0x00, 0x02, 0x20, 0x00}), -1);  // FNSTENV m14 @0x200
  f.foo = 0x123;
  ASSERT_EQ(exec({0x66, 0xD9, 0x24, 0x25, 0x00, 0x02, 0x20, 0x00}), -1);  // FLDENV m14 @0x200
  EXPECT_EQ(f.foo, 0);
  EXPECT_EQ(f.fcs, 0x1B);
}

TEST(X87Env, SixtyFourBitPointersAreTruncated) {
  start(true);
  qx_cpu.the_i387.fip = 0x123456789ull;
  ASSERT_EQ(exec(mem(0xD9, 6, 0x100), true), -1);  // FNSTENV: 28 bytes without REX.W
  EXPECT_EQ(data_dword(0x10C), 0x23456789u);
  ASSERT_EQ(exec(mem(0xD9, 4, 0x100), true), -1);
  EXPECT_EQ(qx_cpu.the_i387.fip, 0x23456789u);
}

TEST(X87Env, LoadedUnmaskedFlagIsPending) {
  start();
  const u16 img[14] = {0x0000, 0, 0x0001, 0, 0xFFFF, 0};
  set_data(0x100, img, sizeof(img));
  ASSERT_EQ(exec(mem(0xD9, 4, 0x100)), -1);  // FLDENV
  EXPECT_EQ(qx_cpu.the_i387.cwd, 0x0040);
  EXPECT_EQ(qx_cpu.the_i387.swd & 0x8080, 0x8080);
  EXPECT_EQ(exec({0x9B}), QX_MF_EXCEPTION);
}

TEST(X87Env, StoreTagsFromValuesAndMaskEverything) {
  start();
  push(reg(0, 0));  // +0 tagged valid by the push
  EXPECT_EQ(qx_cpu.the_i387.twd, 0x3FFF);
  qx_cpu.the_i387.cwd = 0x0360;
  qx_cpu.the_i387.swd = 0x8081;
  ASSERT_EQ(exec(mem(0xD9, 6, 0x100)), -1);  // FNSTENV
  EXPECT_EQ(data_word(0x108), 0x7FFF);       // tag 1 (zero) for physical register 7
  EXPECT_EQ(qx_cpu.the_i387.twd, 0x7FFF);    // and in twd itself
  EXPECT_EQ(qx_cpu.the_i387.cwd, 0x037F);
  EXPECT_EQ(qx_cpu.the_i387.swd & 0x8080, 0);
}

TEST(X87Env, SaveRestoreRoundTrip) {
  start();
  push(kOne);
  push(reg(0x7FFF, 0xC000000000000001ull));  // NaN: tag 2 once retagged
  push(reg(0x3FFF, 0x4000000000000000ull));  // unnormal: tag 2
  qx_cpu.the_i387.cwd = 0x0B7F;
  qx_cpu.the_i387.swd = 0x4500;
  qx_cpu.the_i387.foo = 0x1E8;
  qx_cpu.the_i387.fip = 0x00401000;
  qx_cpu.the_i387.fdp = 0x00200040;
  const x87_state_t before = qx_cpu.the_i387;
  ASSERT_EQ(exec(mem(0xDD, 6, 0x200)), -1);  // FNSAVE
  EXPECT_EQ(qx_cpu.the_i387.twd, 0xFFFF);    // the FNINIT state
  EXPECT_EQ(qx_cpu.the_i387.cwd, 0x037F);
  ASSERT_EQ(exec(mem(0xDD, 4, 0x200)), -1);  // FRSTOR
  const x87_state_t &f = qx_cpu.the_i387;
  EXPECT_EQ(f.cwd, before.cwd);
  EXPECT_EQ(FPU_read_status_word(), (u16)(0x4500 | (5 << 11)));
  EXPECT_EQ(f.tos, 5);
  EXPECT_EQ(f.foo, before.foo);
  EXPECT_EQ(f.fip, before.fip);
  EXPECT_EQ(f.fdp, before.fdp);
  EXPECT_EQ(f.twd, 0x2BFF);  // 1.0 valid, NaN and unnormal special, the rest empty
  for (int k = 0; k < 3; k++) EXPECT_TRUE(same(st(k), before.st_space[(5 + k) & 7])) << k;
  // An image whose tags are all empty loads the values but leaves every register empty.
  u16 tw = 0xFFFF;
  set_data(0x208, &tw, 2);
  ASSERT_EQ(exec(mem(0xDD, 4, 0x200)), -1);
  EXPECT_EQ(f.twd, 0xFFFF);
  EXPECT_TRUE(same(st(0), before.st_space[5]));
}

}  // namespace
