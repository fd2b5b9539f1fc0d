// The 8259 pair driven through its ports as a BIOS and an operating system do, with the test in
// place of the processor: the processor's INTR line is recorded and IAC() is the acknowledge
// cycle.

#include "platform/isa/pic.h"

#include <gtest/gtest.h>

#include "tests/platform/motherboard_test_support.h"

using mb_test::inb;
using mb_test::outb;

namespace {

class FakeIoapic : public qx_ioapic_stub_c {
 public:
  void set_irq_level(u8 input, unsigned level) override {
    calls++;
    last_input = input;
    last_level = level;
  }
  int calls = 0;
  unsigned last_input = 99, last_level = 99;
};

class PicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mb_test::report_panics();
    mb_test::fresh_port_tables();
    pic.init();
    qx_devices.pic_dev = &pic;
    fake_cpu_log.intr = 0;
  }
  void TearDown() override {
    qx_devices.pic_dev = &qx_devices.stubs.pic;
    qx_devices.ioapic_dev = &qx_devices.stubs.ioapic;
  }

  // The initialisation a PC BIOS performs: vectors 08h and 70h, cascade on line 2, 8086 mode,
  // then both masks cleared.
  void bios_init() {
    outb(0x20, 0x11);
    outb(0x21, 0x08);
    outb(0x21, 0x04);
    outb(0x21, 0x01);
    outb(0xa0, 0x11);
    outb(0xa1, 0x70);
    outb(0xa1, 0x02);
    outb(0xa1, 0x01);
    outb(0x21, 0x00);
    outb(0xa1, 0x00);
  }
  u8 master_isr() {
    outb(0x20, 0x0b);
    return inb(0x20);
  }
  u8 master_irr() {
    outb(0x20, 0x0a);
    return inb(0x20);
  }
  u8 slave_isr() {
    outb(0xa0, 0x0b);
    return inb(0xa0);
  }

  qx_pic_c pic;
};

TEST_F(PicTest, ResetStateMasksEverythingAndSpuriousAcknowledgeGivesOffsetPlus7) {
  EXPECT_EQ(inb(0x21), 0xff);
  EXPECT_EQ(inb(0xa1), 0xff);
  pic.raise_irq(0);
  EXPECT_EQ(master_irr(), 0x01);
  EXPECT_EQ(fake_cpu_log.intr, 0u);
  outb(0x21, 0x00);  // unmasking signals the pending request
  EXPECT_EQ(fake_cpu_log.intr, 1u);
  EXPECT_EQ(pic.IAC(), 0x08);
  EXPECT_EQ(master_isr(), 0x01);
  EXPECT_EQ(fake_cpu_log.intr, 0u);

  qx_pic_c fresh;
  EXPECT_EQ(fresh.IAC(), 0x0f) << "an empty request register is a spurious interrupt";
}

TEST_F(PicTest, BiosProgrammingDeliversTimerAsVector08AndKeyboardAs09) {
  bios_init();
  pic.raise_irq(0);
  ASSERT_EQ(fake_cpu_log.intr, 1u);
  EXPECT_EQ(pic.IAC(), 0x08);
  outb(0x20, 0x20);
  pic.lower_irq(0);
  pic.raise_irq(1);
  EXPECT_EQ(pic.IAC(), 0x09);
  outb(0x20, 0x20);
  EXPECT_EQ(master_isr(), 0x00);
}

TEST_F(PicTest, PriorityInServiceAndNonSpecificEoi) {
  bios_init();
  pic.raise_irq(0);
  EXPECT_EQ(pic.IAC(), 0x08);
  pic.raise_irq(3);
  pic.raise_irq(5);
  EXPECT_EQ(fake_cpu_log.intr, 0u) << "line 0 in service blocks lower priorities";
  outb(0x20, 0x20);
  EXPECT_EQ(fake_cpu_log.intr, 1u);
  EXPECT_EQ(pic.IAC(), 0x0b) << "line 3 before line 5";
  pic.raise_irq(1);  // higher priority than the line in service: nests
  EXPECT_EQ(pic.IAC(), 0x09);
  EXPECT_EQ(master_isr(), 0x0a);
  outb(0x20, 0x20);  // clears the highest-priority bit, line 1
  EXPECT_EQ(master_isr(), 0x08);
  outb(0x20, 0x20);
  EXPECT_EQ(pic.IAC(), 0x0d);
}

TEST_F(PicTest, SpecificEoiRotationAndLowestPriorityCommands) {
  bios_init();
  pic.raise_irq(3);
  pic.raise_irq(4);
  EXPECT_EQ(pic.IAC(), 0x0b);
  outb(0x20, 0x64);  // specific EOI of a line not in service changes nothing
  EXPECT_EQ(master_isr(), 0x08);
  outb(0x20, 0x63);
  EXPECT_EQ(pic.IAC(), 0x0c);
  outb(0x20, 0xa0);  // rotate on non-specific EOI: one step of the lowest priority
  EXPECT_EQ(pic.s.master_pic.lowest_priority, 0);
  EXPECT_EQ(master_isr(), 0x00);

  outb(0x20, 0xc4);  // line 4 lowest: line 5 now has the highest priority
  pic.lower_irq(3);
  pic.lower_irq(4);
  outb(0x21, 0xff);
  pic.raise_irq(3);
  pic.raise_irq(6);
  outb(0x21, 0x00);
  EXPECT_EQ(pic.IAC(), 0x0e);
  outb(0x20, 0xe6);  // rotate on specific EOI: line 6 lowest, 7 highest
  EXPECT_EQ(pic.s.master_pic.lowest_priority, 6);
  EXPECT_EQ(pic.IAC(), 0x0b);
}

TEST_F(PicTest, SpecialMaskModeLetsLowerPrioritiesThrough) {
  bios_init();
  pic.raise_irq(0);
  EXPECT_EQ(pic.IAC(), 0x08);
  outb(0x20, 0x68);  // OCW3: set special mask
  pic.raise_irq(3);
  EXPECT_EQ(fake_cpu_log.intr, 1u);
  EXPECT_EQ(pic.IAC(), 0x0b);
  EXPECT_EQ(master_isr(), 0x09);
  outb(0x20, 0x48);  // reset special mask
  EXPECT_EQ(pic.s.master_pic.special_mask, 0u);
}

TEST_F(PicTest, MaskedLinesWaitInIrr) {
  bios_init();
  outb(0x21, 0x08);
  pic.raise_irq(3);
  EXPECT_EQ(fake_cpu_log.intr, 0u);
  EXPECT_EQ(master_irr(), 0x08);
  outb(0x21, 0x00);
  EXPECT_EQ(pic.IAC(), 0x0b);
}

TEST_F(PicTest, PollCommandReturnsSignalledLineAndEndsIt) {
  bios_init();
  pic.raise_irq(0);
  EXPECT_EQ(pic.IAC(), 0x08);
  pic.raise_irq(1);  // signalled (nests above line 0)
  outb(0x20, 0x0c);
  EXPECT_EQ(inb(0x20), 0x01);
  EXPECT_EQ(master_isr(), 0x00) << "the poll read clears the highest in-service bit";
}

TEST_F(PicTest, SlaveLineCascadesThroughMasterLine2) {
  bios_init();
  pic.raise_irq(12);
  EXPECT_EQ(pic.s.master_pic.IRQ_in & 0x04, 0x04);
  EXPECT_EQ(fake_cpu_log.intr, 1u);
  EXPECT_EQ(pic.IAC(), 0x74);
  EXPECT_EQ(slave_isr(), 0x10);
  EXPECT_EQ(master_isr(), 0x04);
  EXPECT_EQ(pic.s.master_pic.IRQ_in & 0x04, 0);

  pic.lower_irq(12);
  pic.raise_irq(8);
  EXPECT_EQ(fake_cpu_log.intr, 0u) << "master line 2 still in service";
  outb(0xa0, 0x20);
  outb(0x20, 0x20);
  EXPECT_EQ(fake_cpu_log.intr, 1u);
  EXPECT_EQ(pic.IAC(), 0x70);
}

TEST_F(PicTest, EdgeAndLevelTriggeredLines) {
  bios_init();
  // Edge: a line already high changes nothing; lowering drops the request.
  outb(0x21, 0x10);
  pic.raise_irq(4);
  pic.raise_irq(4);
  EXPECT_EQ(master_irr(), 0x10);
  pic.lower_irq(4);
  EXPECT_EQ(master_irr(), 0x00);
  outb(0x21, 0x00);

  pic.set_mode(1, 0x20);  // line 5 level-triggered
  pic.raise_irq(5);
  EXPECT_EQ(pic.IAC(), 0x0d);
  EXPECT_EQ(master_irr(), 0x20) << "a level request stays through the acknowledge";
  outb(0x20, 0x20);
  EXPECT_EQ(fake_cpu_log.intr, 1u) << "signalled again while the device holds it high";
  EXPECT_EQ(pic.IAC(), 0x0d);
  outb(0x20, 0x20);
  pic.lower_irq(5);
  EXPECT_EQ(master_irr(), 0x00);
}

TEST_F(PicTest, AutoEoiWithRotation) {
  outb(0x20, 0x11);
  outb(0x21, 0x08);
  outb(0x21, 0x04);
  outb(0x21, 0x03);  // ICW4: auto EOI, 8086 mode
  outb(0x21, 0x00);
  outb(0x20, 0x80);  // rotate in auto-EOI mode
  pic.raise_irq(5);
  EXPECT_EQ(pic.IAC(), 0x0d);
  EXPECT_EQ(master_isr(), 0x00);
  EXPECT_EQ(pic.s.master_pic.lowest_priority, 5);
  outb(0x21, 0xff);
  pic.raise_irq(4);
  pic.raise_irq(6);
  outb(0x21, 0x00);
  EXPECT_EQ(pic.IAC(), 0x0e) << "line 6 has the highest priority after the rotation";
}

TEST_F(PicTest, LinesReachTheIoApicExceptTheCascade) {
  FakeIoapic ioapic;
  qx_devices.ioapic_dev = &ioapic;
  pic.raise_irq(2);
  EXPECT_EQ(ioapic.calls, 0);
  pic.raise_irq(0);
  EXPECT_EQ(ioapic.last_input, 0u);
  EXPECT_EQ(ioapic.last_level, 1u);
  pic.lower_irq(9);
  EXPECT_EQ(ioapic.last_input, 9u);
  EXPECT_EQ(ioapic.last_level, 0u);
}

TEST_F(PicTest, SavedStateRoundTrips) {
  bios_init();
  pic.raise_irq(12);
  EXPECT_EQ(pic.IAC(), 0x74);
  qx_list_c *list = mb_test::state_of(pic, "pic");
  ASSERT_NE(list, nullptr);
  auto saved = mb_test::snapshot(list);
  pic.init();
  mb_test::restore(list, saved);
  auto again = mb_test::snapshot(list);
  EXPECT_EQ(saved, again);
  EXPECT_EQ(master_isr(), 0x04);
  EXPECT_EQ(slave_isr(), 0x10);
  mb_test::drop_state("pic");
}

}  // namespace
