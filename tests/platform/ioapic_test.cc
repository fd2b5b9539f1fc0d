/*
 * Drives an I/O APIC model the way a guest does, through a select register at offset 0x00 and a
 * data register at 0x10, and raises its input pins directly. The bus is replaced by a function
 * that records each delivery and answers with a flag the test controls, so a case can check both
 * what was sent and what happens on refusal. That record and flag are file-level state which SetUp
 * must restore before each case. The log is captured too, since refused accesses show up there and
 * not in a return value.
 */
#include "platform/pci/ioapic.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/startup.h"
#include "pci_test_support.h"

namespace {

struct Delivery {
  u8 vector;
  u32 dest;
  u8 mode;
  u32 logical;
  u32 level;
  u32 trigger;
};

std::vector<Delivery> deliveries;
bool accept_deliveries = true;

// Records the attempt before answering, so refused deliveries count in the vector as well.
bool fake_bus(u8 vector, u32 dest, u8 mode, u32 logical, u32 level, u32 trigger) {
  deliveries.push_back({vector, dest, mode, logical, level, trigger});
  return accept_deliveries;
}

class IoapicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pci_test::ensure_settings();
    pci_test::report_panics();
    ioapic.setonoff(LOGLEV_DEBUG, ACT_REPORT);
    ioapic.setonoff(LOGLEV_PANIC, ACT_REPORT);
    qx_ioapic_c::deliver = fake_bus;
    deliveries.clear();
    accept_deliveries = true;
    qx_devices.pic_dev = &pic;
    ioapic.reset(RESET_HARDWARE);
  }
  // The global pointer refers to a member of this fixture, so it must be put back before the
  // fixture is destroyed.
  void TearDown() override { qx_devices.pic_dev = &qx_devices.stubs.pic; }

  // Guest accesses through the register window.
  void reg_write(u32 offset, u32 value) {
    qx_ioapic_c::ioapic_write(QX_IOAPIC_BASE_ADDR + offset, 4, &value, &ioapic);
  }
  u32 reg_read(u32 offset, unsigned len = 4) {
    // Starts at zero so that a read of one or two bytes compares cleanly against a full 32-bit
    // value.
    u32 value = 0;
    qx_ioapic_c::ioapic_read(QX_IOAPIC_BASE_ADDR + offset, len, &value, &ioapic);
    return value;
  }
  // Leaves index selected, so later accesses to the data register reach the same register.
  void write_reg(u32 index, u32 value) {
    reg_write(0x00, index);
    reg_write(0x10, value);
  }
  u32 read_reg(u32 index) {
    reg_write(0x00, index);
    return reg_read(0x10);
  }

  pci_test::FakePic pic;
  qx_ioapic_c ioapic;
  pci_test::LogCapture log;
};

TEST_F(IoapicTest, IdentificationAndVersionRegisters) {
  int saved_mask = apic_id_mask;
  // The mask is global and is restored at the end; the checks are EXPECT, not ASSERT, so a failure
  // still reaches that line.
  apic_id_mask = 0xFF;
  EXPECT_EQ(read_reg(0x01), 0x00170011u);
  EXPECT_EQ(read_reg(0x00), 0x01000000u);
  write_reg(0x00, 0x05000000);
  EXPECT_EQ(read_reg(0x00), 0x05000000u);
  EXPECT_TRUE(log.contains("IOAPIC: setting id to 0x5"));
  write_reg(0x01, 0x12345678);
  EXPECT_EQ(read_reg(0x01), 0x00170011u);
  EXPECT_TRUE(log.contains("IOAPIC: could not write, IOREGSEL=0x01"));
  EXPECT_EQ(read_reg(0x02), 0u);
  apic_id_mask = saved_mask;
}

TEST_F(IoapicTest, RedirectionWordsNeverStoreStatusBits) {
  // Entry n takes registers 0x10 + 2n (low word) and 0x11 + 2n (high word), so entry 5 is 0x1A and
  // 0x1B. Bit 14 is dropped on the way in: 0xC030 reads back as 0x8030.
  write_reg(0x10 + 2 * 5, 0x0000C030);  // level, remote IRR set, vector 30h
  EXPECT_EQ(read_reg(0x10 + 2 * 5), 0x00008030u);
  write_reg(0x11 + 2 * 5, 0xAB000000);
  EXPECT_EQ(ioapic.entry(5).destination(), 0xAB);
  EXPECT_TRUE(log.contains("IOAPIC: now entry[5] is dest=ab, masked=0, trig_mode=1"));
}

TEST_F(IoapicTest, PartialReadsAndRefusedWrites) {
  write_reg(0x10, 0x00010A34);
  reg_write(0x00, 0x10);
  EXPECT_EQ(reg_read(0x11, 1), 0x0Au);  // bits 15-8 of the selected register
  EXPECT_EQ(reg_read(0x10, 2), 0x0A34u);
  EXPECT_EQ(reg_read(0x12, 2), 0x0001u);

  // The selector holds 0x10 and both refused writes carry 0x11, so one that slipped through would
  // show in get_ioregsel.
  u16 w = 0x11;
  qx_ioapic_c::ioapic_write(QX_IOAPIC_BASE_ADDR, 2, &w, &ioapic);
  EXPECT_TRUE(log.contains("I/O apic write with len=2 (should be 4)"));
  EXPECT_EQ(ioapic.get_ioregsel(), 0x10u);
  u32 v = 0x11;
  qx_ioapic_c::ioapic_write(QX_IOAPIC_BASE_ADDR + 4, 4, &v, &ioapic);
  EXPECT_TRUE(log.contains("I/O apic write at unaligned address 0x00000000fec00004"));
  EXPECT_EQ(ioapic.get_ioregsel(), 0x10u);
  // A refused read must leave the caller's buffer as it was, which the marker value proves.
  u32 out = 0xDEADBEEF;
  qx_ioapic_c::ioapic_read(QX_IOAPIC_BASE_ADDR + 2, 4, &out, &ioapic);
  EXPECT_TRUE(log.contains("spans 32-bit boundary !"));
  EXPECT_EQ(out, 0xDEADBEEFu);
  write_reg(0x40, 1);
  EXPECT_TRUE(log.contains("IOAPIC: IOREGSEL points to undefined register 40"));
}

TEST_F(IoapicTest, MaskedInputStaysPendingUntilUnmasked) {
  ioapic.set_irq_level(4, 1);
  EXPECT_EQ(ioapic.get_irr(), 1u << 4);
  EXPECT_TRUE(log.contains("service_ioapic(): INTIN4 is masked"));
  EXPECT_TRUE(deliveries.empty());
  // The destination goes in first because the low-word write unmasks the entry and delivers at
  // once; in the other order the message would leave with the old destination.
  write_reg(0x11 + 2 * 4, 0x03000000);
  write_reg(0x10 + 2 * 4, 0x00000834);  // unmask: vector 34h, logical destination
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].vector, 0x34);
  EXPECT_EQ(deliveries[0].dest, 0x03u);
  EXPECT_EQ(deliveries[0].logical, 1u);
  EXPECT_EQ(deliveries[0].trigger, 0u);
  EXPECT_EQ(ioapic.get_irr(), 0u);  // edge: delivered once
}

TEST_F(IoapicTest, EdgeAndLevelRequestsWhileMasked) {
  // Edge: high, low, high while masked gives one delivery after unmasking.
  ioapic.set_irq_level(3, 1);
  ioapic.set_irq_level(3, 0);
  ioapic.set_irq_level(3, 1);
  ioapic.set_irq_level(3, 0);
  write_reg(0x10 + 2 * 3, 0x00000041);
  EXPECT_EQ(deliveries.size(), 1u);

  // Level: a level input that goes low while masked leaves nothing pending.
  write_reg(0x10 + 2 * 9, 0x00018051);
  ioapic.set_irq_level(9, 1);
  ioapic.set_irq_level(9, 0);
  // Drops the edge delivery recorded above, so the last check sees only what unmasking input 9
  // causes.
  deliveries.clear();
  write_reg(0x10 + 2 * 9, 0x00008051);
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(IoapicTest, LevelRequestHeldHighIsDeliveredAtEveryServiceRun) {
  write_reg(0x10 + 2 * 16, 0x00008061);
  ioapic.set_irq_level(16, 1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].trigger, 1u);
  // Entry 2 stays masked, so the write does nothing but start another service run, which finds
  // input 16 still high.
  write_reg(0x10 + 2 * 2, 0x00010000);  // any redirection write services again
  EXPECT_EQ(deliveries.size(), 2u);
  ioapic.set_irq_level(16, 0);
  write_reg(0x10 + 2 * 2, 0x00010000);
  EXPECT_EQ(deliveries.size(), 2u);
  ioapic.receive_eoi(0x61);
  EXPECT_TRUE(log.contains("IOAPIC: received EOI for vector 97"));
}

TEST_F(IoapicTest, ExtIntTakesTheVectorFromThe8259) {
  pic.iac_vector = 0x70;
  // The entry's own vector field is zero, so the 0x70 seen below can only come from the interrupt
  // controller's acknowledge.
  write_reg(0x10, 0x00000700);  // ExtINT
  ioapic.set_irq_level(0, 1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(pic.iac_count, 1);
  EXPECT_EQ(deliveries[0].vector, 0x70);
  EXPECT_EQ(deliveries[0].mode, 7);
}

TEST_F(IoapicTest, RefusedDeliveriesSetDeliveryStatusAndReportStuck) {
  accept_deliveries = false;
  write_reg(0x10 + 2 * 1, 0x00000031);
  // The entry is edge triggered, so each pass needs the low phase to make a new rising edge and
  // with it one more refused attempt.
  for (int i = 0; i < 5; i++) {
    ioapic.set_irq_level(1, 1);
    ioapic.set_irq_level(1, 0);
  }
  EXPECT_EQ(read_reg(0x10 + 2 * 1) & (1u << 12), 1u << 12);
  EXPECT_FALSE(log.contains("stuck?"));
  ioapic.set_irq_level(1, 1);  // the sixth refusal in a row
  EXPECT_EQ(log.count("vector 0x31 stuck?"), 1u);
  ioapic.set_irq_level(1, 0);
  accept_deliveries = true;
  // The accepted delivery clears both the status bit and the pending request.
  ioapic.set_irq_level(1, 1);
  EXPECT_EQ(read_reg(0x10 + 2 * 1) & (1u << 12), 0u);
  EXPECT_EQ(ioapic.get_irr(), 0u);
}

TEST_F(IoapicTest, ResetMasksEveryEntryAndKeepsId) {
  write_reg(0x00, 0x02000000);
  write_reg(0x10 + 2 * 7, 0x00000022);
  // The input is still high when the reset comes, so get_intin shows that reset forgets pin levels
  // as well as entries.
  ioapic.set_irq_level(7, 1);
  ioapic.reset(RESET_HARDWARE);
  EXPECT_EQ(ioapic.get_intin(), 0u);
  EXPECT_EQ(ioapic.get_irr(), 0u);
  for (unsigned n = 0; n < 24; n++) EXPECT_EQ(ioapic.entry(n).lo, 0x00010000u);
  EXPECT_EQ(read_reg(0x00) >> 24, 2u);
}

}  // namespace
