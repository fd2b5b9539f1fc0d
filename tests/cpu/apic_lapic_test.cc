// The local APIC through its register page and the APIC bus: priorities, acceptance and EOI,
// register decoding, destination matching, IPIs, the timer and the saved state.

#include <gtest/gtest.h>

#include <vector>

#include "cpu/apic/apic.h"
#include "cpu/cpu.h"
#include "frame/paramtree.h"
#include "machine/startup.h"
#include "platform/devices.h"
#include "platform/pc_system.h"

namespace {

class fake_ioapic_c : public qx_ioapic_stub_c {
 public:
  void receive_eoi(u8 vector) override { eois.push_back(vector); }
  std::vector<u8> eois;
};

const u64 kBase = 0xfee00000;

class LapicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apic = qx_cpu.lapic;
    apic->setonoff(LOGLEV_DEBUG, ACT_IGNORE);
    apic->setonoff(LOGLEV_INFO, ACT_IGNORE);
    apic->setonoff(LOGLEV_ERROR, ACT_IGNORE);
    apic->setonoff(LOGLEV_PANIC, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
    simulate_xapic = 1;
    apic_id_mask = 0xff;
    qx_pc_system.initialize(1000000);
    apic->reset(RESET_HARDWARE);
    apic->set_base(0xfee00900);
    saved_ioapic = qx_devices.ioapic_dev;
    qx_devices.ioapic_dev = &ioapic;
    qx_cpu.async_event = 0;
    qx_cpu.pending_NMI = qx_cpu.pending_SMI = qx_cpu.pending_INIT = 0;
  }
  void TearDown() override {
    apic->reset(RESET_HARDWARE);
    qx_devices.ioapic_dev = saved_ioapic;
  }

  u32 rd(u32 offset, unsigned len = 4) {
    u32 v = 0;
    apic->read(kBase + offset, &v, len);
    return v;
  }
  void wr(u32 offset, u32 value) { apic->write(kBase + offset, &value, 4); }
  void enable() { wr(0xf0, 0x1ff); }
  void fixed(u8 vector, u32 trig = 0) { apic->trigger_irq(vector, trig); }

  qx_local_apic_c *apic = nullptr;
  fake_ioapic_c ioapic;
  qx_ioapic_stub_c *saved_ioapic = nullptr;
};

TEST_F(LapicTest, InServiceVectorsHoldBackEqualAndLowerRequests) {
  enable();
  fixed(0x31);
  ASSERT_EQ(apic->INTR, 1u);
  EXPECT_EQ(qx_cpu.async_event, 1u);
  EXPECT_EQ(apic->acknowledge_int(), 0x31);
  EXPECT_EQ(rd(0x110), 1u << 17);  // ISR bit of 31h
  fixed(0x31);
  EXPECT_EQ(apic->INTR, 0u);
  fixed(0x30);
  EXPECT_EQ(apic->INTR, 0u);
  EXPECT_EQ(rd(0x210), 3u << 16);  // 30h and 31h requested
  fixed(0x41);
  EXPECT_EQ(apic->INTR, 1u);
  EXPECT_EQ(apic->acknowledge_int(), 0x41);
  EXPECT_EQ(rd(0xa0), 0x40u);  // PPR: class of the highest in-service vector
  // Each EOI ends the highest vector in service; the next request follows.
  wr(0xb0, 0);
  EXPECT_EQ(apic->INTR, 0u);  // 31h still in service
  wr(0xb0, 0);
  EXPECT_EQ(apic->INTR, 1u);
  EXPECT_EQ(apic->acknowledge_int(), 0x31);
}

TEST_F(LapicTest, TaskPriorityBlocksItsClass) {
  enable();
  wr(0x80, 0x40);
  fixed(0x45);
  EXPECT_EQ(apic->INTR, 0u);
  fixed(0x51);
  EXPECT_EQ(apic->INTR, 1u);
  EXPECT_EQ(apic->acknowledge_int(), 0x51);
  wr(0xb0, 0);
  EXPECT_EQ(apic->INTR, 0u);
  wr(0x80, 0x30);  // lowering TPR services the pending 45h at once
  EXPECT_EQ(apic->INTR, 1u);
  EXPECT_EQ(rd(0x80), 0x30u);
  // A request that loses to a raised priority before the acknowledge is spurious.
  wr(0x80, 0x50);
  EXPECT_EQ(apic->acknowledge_int(), 0xff);
  EXPECT_EQ(rd(0x220), 1u << 5);  // 45h still requested
}

TEST_F(LapicTest, EndOfInterrupt) {
  enable();
  // The spurious vector as the highest in service: EOI changes nothing.
  apic->isr[0xff] = 1;
  apic->isr[0x50] = 1;
  wr(0xb0, 0);
  EXPECT_EQ(apic->isr[0xff], 1);
  EXPECT_EQ(apic->isr[0x50], 1);
  apic->isr[0xff] = 0;
  apic->isr[0x50] = 0;
  // A level-triggered vector tells the I/O APIC; an edge-triggered one does not.
  fixed(0x60, 1);
  EXPECT_EQ(rd(0x1b0), 1u);  // TMR bit of 60h
  EXPECT_EQ(apic->acknowledge_int(), 0x60);
  fixed(0x70, 0);
  EXPECT_EQ(apic->acknowledge_int(), 0x70);
  wr(0xb0, 0);
  wr(0xb0, 0);
  ASSERT_EQ(ioapic.eois.size(), 1u);
  EXPECT_EQ(ioapic.eois[0], 0x60);
  EXPECT_EQ(rd(0x1b0), 0u);
  EXPECT_EQ(rd(0x160) | rd(0x170), 0u);
}

TEST_F(LapicTest, RegisterDecoding) {
  EXPECT_EQ(rd(0x30), 0x50014u);
  EXPECT_EQ(rd(0x34), 0x50014u);    // any offset in the slot reads the slot's register
  EXPECT_EQ(rd(0x32, 2), 0x0005u);  // bits 16-31
  EXPECT_EQ(rd(0x30, 1), 0x14u);
  EXPECT_EQ(rd(0x20), 0u);           // ID 0
  EXPECT_EQ(rd(0xe0), 0xffffffffu);  // DFR after reset: flat
  EXPECT_EQ(rd(0xf0), 0xffu);        // SVR after reset
  for (u32 lvt = 0x320; lvt <= 0x370; lvt += 0x10) EXPECT_EQ(rd(lvt), 0x10000u) << lvt;

  wr(0xd0, 0x12345678);
  EXPECT_EQ(rd(0xd0), 0x12000000u);
  apic_id_mask = 0x0f;
  wr(0xd0, 0xff000000);
  EXPECT_EQ(rd(0xd0), 0x0f000000u);
  apic_id_mask = 0xff;

  // Writable LVT bits, and masking while the APIC is software-disabled.
  wr(0x320, 0xffffffff);
  EXPECT_EQ(rd(0x320), 0x310ffu);
  enable();
  wr(0x350, 0xffffffff);
  EXPECT_EQ(rd(0x350), 0x1f7ffu);
  wr(0x320, 0x20040);
  EXPECT_EQ(rd(0x320), 0x20040u);
  wr(0xf0, 0x0f0);  // software disable masks all six entries
  for (u32 lvt = 0x320; lvt <= 0x370; lvt += 0x10) EXPECT_NE(rd(lvt) & 0x10000, 0u) << lvt;
  EXPECT_EQ(rd(0xf0), 0xf0u);

  // Read-only registers keep their value; an unknown register sets the illegal-address error.
  wr(0x30, 0);
  EXPECT_EQ(rd(0x30), 0x50014u);
  wr(0x3f0, 1);
  wr(0x280, 0);
  EXPECT_EQ(rd(0x280), 0x80u);
  wr(0x280, 0);
  EXPECT_EQ(rd(0x280), 0u);

  // ICR: the delivery status bit always reads idle; the high half keeps only the destination.
  wr(0x310, 0x01ffffff);
  EXPECT_EQ(rd(0x310), 0x01000000u);
}

TEST_F(LapicTest, SpuriousVectorWithoutXapic) {
  simulate_xapic = 0;
  apic->reset(RESET_HARDWARE);
  EXPECT_EQ(rd(0x30), 0x30010u);
  wr(0xf0, 0x1f0);
  EXPECT_EQ(rd(0xf0), 0x1ffu);  // low four bits read as ones
  EXPECT_EQ(apic->software_enabled, 1u);
  simulate_xapic = 1;
  apic->reset(RESET_HARDWARE);
  wr(0xf0, 0x1f0);
  EXPECT_EQ(rd(0xf0), 0x1f0u);
}

TEST_F(LapicTest, BusDestinations) {
  enable();
  EXPECT_TRUE(apic_bus_deliver_interrupt(0x40, 0xff, APIC_DM_FIXED, 0, 1, 0));  // broadcast
  EXPECT_EQ(apic->irr[0x40], 1);
  EXPECT_TRUE(apic_bus_deliver_interrupt(0x41, 0, APIC_DM_FIXED, 0, 1, 0));  // own id
  EXPECT_FALSE(apic_bus_deliver_interrupt(0x42, 1, APIC_DM_FIXED, 0, 1, 0));
  EXPECT_EQ(apic->irr[0x42], 0);
  // Lowest priority needs a logical destination.
  EXPECT_FALSE(apic_bus_deliver_interrupt(0x43, 0, APIC_DM_LOWPRI, 0, 1, 0));
  EXPECT_EQ(apic->irr[0x43], 0);

  struct {
    u32 dfr, ldr;
    u8 mda;
    bool match;
  } const logical[] = {
      {0xffffffff, 0x01000000, 0x01, true},  {0xffffffff, 0x03000000, 0x01, true},
      {0xffffffff, 0x02000000, 0x01, false}, {0x0fffffff, 0x23000000, 0x21, true},
      {0x0fffffff, 0x13000000, 0x21, false}, {0x0fffffff, 0x13000000, 0xff, true},
  };
  for (const auto &c : logical) {
    wr(0xe0, c.dfr);
    wr(0xd0, c.ldr);
    apic->irr[0x50] = 0;
    EXPECT_EQ(apic_bus_deliver_interrupt(0x50, c.mda, APIC_DM_FIXED, 1, 1, 0), c.match)
        << std::hex << c.dfr << " " << c.ldr << " " << (int)c.mda;
    EXPECT_EQ(apic->irr[0x50], c.match ? 1 : 0);
  }
  EXPECT_FALSE(apic_bus_deliver_interrupt(0x50, 0, APIC_DM_FIXED, 1, 1, 0));
  wr(0xe0, 0xffffffff);
  wr(0xd0, 0x01000000);
  apic->irr[0x44] = 0;
  EXPECT_TRUE(apic_bus_deliver_interrupt(0x44, 0x01, APIC_DM_LOWPRI, 1, 1, 0));
  EXPECT_EQ(apic->irr[0x44], 1);
}

TEST_F(LapicTest, DeliveryModes) {
  enable();
  // An illegal vector counts as delivered but only sets the receive error.
  EXPECT_TRUE(apic_bus_deliver_interrupt(0x0e, 0, APIC_DM_FIXED, 0, 1, 0));
  EXPECT_EQ(apic->irr[0x0e], 0);
  wr(0x280, 0);
  EXPECT_EQ(rd(0x280), 0x40u);
  // A second message for a still requested vector is dropped; ExtINT sets it again.
  apic->deliver(0x60, APIC_DM_FIXED, 0);
  apic->deliver(0x60, APIC_DM_FIXED, 1);
  EXPECT_EQ(apic->tmr[0x60], 0);
  EXPECT_TRUE(apic->deliver(0x60, APIC_DM_EXTINT, 1));
  EXPECT_EQ(apic->tmr[0x60], 1);
  // NMI, SMI and INIT reach the processor's inputs; the reserved mode is refused.
  EXPECT_TRUE(apic->deliver(0, APIC_DM_NMI, 0));
  EXPECT_EQ(qx_cpu.pending_NMI, 1u);
  EXPECT_TRUE(apic->deliver(0, APIC_DM_SMI, 0));
  EXPECT_EQ(qx_cpu.pending_SMI, 1u);
  EXPECT_FALSE(apic->deliver(0x70, APIC_DM_RESERVED, 0));
  qx_cpu.pending_NMI = qx_cpu.pending_SMI = 0;
}

TEST_F(LapicTest, InterProcessorInterrupts) {
  enable();
  wr(0x300, 0x00040040);  // self, fixed, vector 40h
  EXPECT_EQ(apic->INTR, 1u);
  EXPECT_EQ(apic->acknowledge_int(), 0x40);
  wr(0xb0, 0);
  // All excluding self: no other processor, no error.
  wr(0x300, 0x000c0041);
  EXPECT_EQ(apic->irr[0x41], 0);
  wr(0x280, 0);
  EXPECT_EQ(rd(0x280), 0u);
  // All including self.
  wr(0x300, 0x00080042);
  EXPECT_EQ(apic->irr[0x42], 1);
  // A physical destination nobody has: send-accept error.
  wr(0x310, 0x05000000);
  wr(0x300, 0x00000043);
  EXPECT_EQ(apic->irr[0x43], 0);
  wr(0x280, 0);
  EXPECT_EQ(rd(0x280), 0x04u);
  EXPECT_EQ(rd(0x300), 0x00000043u);
  // INIT de-assert is no message.
  wr(0x310, 0);
  wr(0x300, 0x00008500);
  EXPECT_EQ(qx_cpu.pending_INIT, 0u);
}

TEST_F(LapicTest, TimerCountsInTicks) {
  // The timer service keeps slot 1 for this timer across machine restarts.
  EXPECT_EQ(apic->timer_handle, 1);
  EXPECT_STREQ(qx_pc_system.timer[1].name, "lapic");
  enable();
  struct {
    u32 divconf, factor;
  } const divides[] = {{0x0, 2},  {0x1, 4},  {0x2, 8},   {0x3, 16},
                       {0x8, 32}, {0x9, 64}, {0xa, 128}, {0xb, 1}};
  for (const auto &d : divides) {
    wr(0x3e0, d.divconf | 0xf0);
    EXPECT_EQ(apic->timer_divide_factor, d.factor) << d.divconf;
    EXPECT_EQ(rd(0x3e0), d.divconf) << d.divconf;
  }

  wr(0x3e0, 0);
  wr(0x320, 0x10040);  // one-shot, masked
  wr(0x380, 100);
  EXPECT_EQ(qx_pc_system.timer[apic->timer_handle].period, 200u);
  EXPECT_TRUE(qx_pc_system.timer_is_active(apic->timer_handle));
  qx_pc_system.count_ticks(50);
  EXPECT_EQ(rd(0x390), 75u);
  qx_pc_system.count_ticks(150);
  EXPECT_EQ(apic->timer_active, 0u);
  EXPECT_FALSE(qx_pc_system.timer_is_active(apic->timer_handle));
  EXPECT_EQ(rd(0x390), 0u);
  EXPECT_EQ(apic->irr[0x40], 0);  // masked: no interrupt

  // Periodic: every 64 ticks, the count restarts at the initial value.
  wr(0x3e0, 0x1);
  wr(0x320, 0x20050);
  wr(0x380, 16);
  for (unsigned n = 0; n < 3; n++) {
    qx_pc_system.count_ticks(63);
    EXPECT_EQ(apic->irr[0x50], 0) << n;
    qx_pc_system.count_ticks(1);
    EXPECT_EQ(apic->irr[0x50], 1) << n;
    EXPECT_EQ(rd(0x390), 16u) << n;
    apic->irr[0x50] = 0;
    apic->INTR = 0;
  }
  // A count of 0 stops it.
  wr(0x380, 0);
  EXPECT_FALSE(qx_pc_system.timer_is_active(apic->timer_handle));
  EXPECT_EQ(rd(0x390), 0u);
  qx_pc_system.count_ticks(200);
  EXPECT_EQ(apic->irr[0x50], 0);
}

TEST_F(LapicTest, SavedStateRoundTripsAndBoundsTheTimer) {
  qx_list_c root(nullptr, "root", 4);
  apic->register_state(&root);
  qx_list_c *list = static_cast<qx_list_c *>(root.get(0));
  ASSERT_EQ(list->get_size(), 25);

  enable();
  wr(0x80, 0x20);
  fixed(0x77, 1);
  wr(0x3e0, 0x9);
  s32 handle = apic->timer_handle;

  auto snapshot = [&](qx_list_c *l, auto &self, std::vector<s64> &out) -> void {
    for (int i = 0; i < l->get_size(); i++) {
      qx_param_c *p = l->get(i);
      if (p->get_type() == QXT_LIST)
        self(static_cast<qx_list_c *>(p), self, out);
      else
        out.push_back(static_cast<qx_param_num_c *>(p)->get64());
    }
  };
  auto restore = [&](qx_list_c *l, auto &self, const std::vector<s64> &in, size_t &k) -> void {
    for (int i = 0; i < l->get_size(); i++) {
      qx_param_c *p = l->get(i);
      if (p->get_type() == QXT_LIST)
        self(static_cast<qx_list_c *>(p), self, in, k);
      else
        static_cast<qx_param_num_c *>(p)->set(in[k++]);
    }
  };
  std::vector<s64> first, second;
  snapshot(list, snapshot, first);
  apic->reset(RESET_HARDWARE);
  size_t k = 0;
  restore(list, restore, first, k);
  snapshot(list, snapshot, second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(apic->irr[0x77], 1);
  EXPECT_EQ(apic->task_priority, 0x20u);

  // Restored timer fields are bounded: the factor follows the divide configuration, the handle
  // stays the one the timer service gave.
  static_cast<qx_param_num_c *>(list->get_by_name("timer_divide_factor"))->set(7);
  EXPECT_EQ(apic->timer_divide_factor, 64u);
  static_cast<qx_param_num_c *>(list->get_by_name("timer_handle"))->set(55);
  EXPECT_EQ(apic->timer_handle, handle);
}

}  // namespace
