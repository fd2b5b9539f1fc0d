// The external FPU interrupt: any write to port F0h, and a machine reset, lower line 13.

#include "platform/isa/extfpuirq.h"

#include <gtest/gtest.h>

#include "tests/platform/motherboard_test_support.h"

namespace {

TEST(ExtFpuIrqTest, PortF0hAndResetLowerLine13) {
  mb_test::fresh_port_tables();
  mb_test::RecordingPic pic;
  qx_devices.pic_dev = &pic;
  qx_extfpuirq_c dev;
  dev.init();
  EXPECT_STREQ(qx_devices.irq_owner(13), "External FPU IRQ");

  pic.raise_irq(13);
  mb_test::outb(0xf0, 0x00);
  EXPECT_FALSE(pic.level[13]);
  mb_test::outb(0xf0, 0x5a);  // also when the line is already low
  EXPECT_FALSE(pic.level[13]);
  pic.raise_irq(13);
  dev.reset(RESET_HARDWARE);
  EXPECT_FALSE(pic.level[13]);
  EXPECT_EQ(mb_test::inb(0xf0), 0xff) << "reads are not claimed";
  qx_devices.pic_dev = &qx_devices.stubs.pic;
}

}  // namespace
