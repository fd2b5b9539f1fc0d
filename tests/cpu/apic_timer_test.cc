// The local APIC on real guest code: a kernel run from the reset vector enables the APIC, takes
// periodic and one-shot timer interrupts, sends itself an IPI and reads the priority and
// in-service registers (guests/apic_timer.asm).

#include "apic_harness.h"

namespace {

using apic_harness::phys_dword;
using apic_harness::phys_word;

class ApicTimerKernel : public apic_harness::GuestRomTest {
 protected:
  const char *rom_name() const override { return "apic_timer"; }
};

TEST_F(ApicTimerKernel, TimerIpiAndPriorities) {
  const apic_harness::run_t &r = run(2000000);
  ASSERT_TRUE(r.ended) << "stopped at " << std::hex << qx_cpu.sregs[QX_SEG_REG_CS].selector.value
                       << ":" << qx_cpu.RIP();
  EXPECT_FALSE(r.watchdog_fired);
  EXPECT_EQ(phys_word(0x570), 0x600D);

  // Version of an xAPIC, SVR as written.
  EXPECT_EQ(phys_dword(0x500), 0x50014u);
  EXPECT_EQ(phys_dword(0x504), 0x1FFu);

  // Periodic: five interrupts, 100 counts x divide 16 = 1600 ticks apart in emulated time.
  ASSERT_EQ(phys_word(0x508), 5);
  for (unsigned n = 1; n < 5; n++) {
    u32 delta = phys_dword(0x510 + 4 * n) - phys_dword(0x510 + 4 * (n - 1));
    EXPECT_EQ(delta, 1600u) << "interval " << n;
  }

  // One-shot: a single interrupt 500 ticks (divide by 1) after the count was written; the
  // current count reads 0 afterwards.
  EXPECT_EQ(phys_word(0x548), 1);
  u32 delay = phys_dword(0x544) - phys_dword(0x540);
  EXPECT_GE(delay, 500u);
  EXPECT_LE(delay, 510u);
  EXPECT_EQ(phys_dword(0x54C), 0u);

  // Self IPI: vector 50h in service during its handler (bit 16 of ISR register 2), PPR = 50h;
  // the EOI clears it.
  EXPECT_EQ(phys_dword(0x550), 1u << 16);
  EXPECT_EQ(phys_dword(0x554), 0x50u);
  EXPECT_EQ(phys_dword(0x558), 0u);

  // TPR 60h holds vector 50h in the IRR; PPR follows TPR; lowering TPR delivers it.
  EXPECT_EQ(phys_word(0x568), 1);
  EXPECT_EQ(phys_dword(0x560), 1u << 16);
  EXPECT_EQ(phys_dword(0x564), 0x60u);
  EXPECT_EQ(phys_word(0x56C), 2);
  EXPECT_EQ(phys_word(0x55C), 2);
}

}  // namespace
