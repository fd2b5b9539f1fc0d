// System management mode with the real chipset: the kernel sets the power-management function's
// APMC enable bit through PCI configuration space, and its writes to the APM control port B2h
// reach the processor as SMIs (guests/smm_relocate.asm).

#define APIC_HARNESS_REAL_CHIPSET
#include "apic_harness.h"
#include "frame/config.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"

namespace {

using apic_harness::phys_dword;
using apic_harness::phys_word;

class SmmChipset : public apic_harness::GuestRomTest {
 protected:
  static void SetUpTestSuite() {
    qx_init_siminterface();
    if (SIM->get_mirvo_root() == nullptr) SIM->init_save_restore();
    // Options are registered only if the PCI parameter is not there yet, so a suite that runs
    // after another in the same program does not register them twice.
    if (!SIM->get_param("pci.i440fx_support")) qx_init_options();
    SIM->get_param_bool("pci.i440fx_support")->set(1);
    if (qx_param_bool_c *acpi = SIM->get_param_bool("misc.plugin_ctrl.acpi")) acpi->set(1);
  }
  const char *rom_name() const override { return "smm_relocate"; }
  void devices_ready() override { qx_devices.reset(RESET_HARDWARE); }
};

TEST_F(SmmChipset, ApmPortRaisesSmisOnceEnabled) {
  // While the pointer still refers to the built-in stub, no device turns writes to port B2h into
  // SMIs, so the test skips instead of failing.
  if (qx_devices.acpi_ctrl_dev == &qx_devices.stubs.acpi_ctrl)
    GTEST_SKIP() << "no power-management function in this configuration";
  const apic_harness::run_t &r = run(1000000);
  ASSERT_TRUE(r.ended) << "stopped at " << std::hex << qx_cpu.sregs[QX_SEG_REG_CS].selector.value
                       << ":" << qx_cpu.RIP();
  EXPECT_EQ(phys_word(0x514), 0x600D);
  // The guest's SMI count must be exactly 2 before the per-SMI slots at 0x520 + 4 * n mean
  // anything: SMI 0 records the reset SMBASE 0x30000, SMI 1 the relocated 0x50000.
  ASSERT_EQ(phys_word(0x500), 2);
  EXPECT_EQ(phys_dword(0x520), 0x30000u);
  EXPECT_EQ(phys_dword(0x524), 0x50000u);
  EXPECT_EQ(phys_dword(0x504), 0x12345678u);
  EXPECT_EQ(phys_dword(0x50C), 0x0BADCAFEu);
  EXPECT_EQ(qx_cpu.in_smm, 0u);
}

TEST_F(SmmChipset, WithoutTheEnableBitTheApmPortRaisesNothing) {
  if (qx_devices.acpi_ctrl_dev == &qx_devices.stubs.acpi_ctrl)
    GTEST_SKIP() << "no power-management function in this configuration";
  // A nonzero byte at 0x600 tells the guest to leave the enable bit clear; it must be in memory
  // before run() starts the guest.
  u8 skip = 1;
  qx_mem.writePhysicalPage(&qx_cpu, 0x600, 1, &skip);
  const apic_harness::run_t &r = run(1000000);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(phys_word(0x500), 0);
  // With no SMI taken, no handler ran to relocate SMBASE, so it keeps its reset value.
  EXPECT_EQ(qx_cpu.smbase, 0x30000u);
}

}  // namespace
