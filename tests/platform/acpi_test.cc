#include "platform/pci/acpi.h"

#include <gtest/gtest.h>

#include "machine/device_table.h"
#include "pci_test_support.h"
#include "platform/pc_system.h"
#include "platform/pci/pci.h"
#include "platform/pci/pci2isa.h"

using pci_test::cfg_read;
using pci_test::cfg_write;
using pci_test::run_usec;

namespace {

int smi_count = 0;
void count_smi() {
  smi_count++;
}

const u16 kPm = 0xB000;
const u16 kSm = 0xB100;

// The PCI-to-ISA bridge and the power-management function, with the PM and SMBus blocks placed.
class AcpiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pci_test::start_suite(); }

  void SetUp() override {
    pci_test::fresh_port_tables();
    qx_devices.pic_dev = &pic;
    qx_devices.ioapic_dev = &ioapic;
    qx_devices.cmos_dev = &cmos;
    pci_test::init_bridges();
    libacpi_LTX_plugin_init(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr);
    acpi = theACPIController;
    acpi->init();
    pci_test::report_panics();
    acpi->setonoff(LOGLEV_DEBUG, ACT_REPORT);
    thePciBridge->reset(RESET_HARDWARE);
    thePci2IsaBridge->reset(RESET_HARDWARE);
    acpi->reset(RESET_HARDWARE);
    qx_acpi_ctrl_c::deliver_smi = count_smi;
    smi_count = 0;
    cfg_write(1, 3, 0x40, kPm | 1, 4);
    cfg_write(1, 3, 0x90, kSm | 1, 4);
  }

  void TearDown() override {
    qx_unload_plugins();
    pci_test::fini_bridges();
  }

  void enable_pm() { cfg_write(1, 3, 0x80, 0x01, 1); }
  u32 pmtmr() { return qx_devices.inp(kPm + 8, 4); }

  pci_test::FakePic pic;
  pci_test::FakeIoapic ioapic;
  pci_test::FakeCmos cmos;
  qx_acpi_ctrl_c *acpi = nullptr;
  pci_test::LogCapture log;
};

TEST_F(AcpiTest, PmBlockAnswersOnlyWhenEnabled) {
  EXPECT_EQ(acpi->get_pm_base(), kPm);
  EXPECT_TRUE(log.contains("new PM base address: 0xb000"));
  EXPECT_EQ(qx_devices.inp(kPm + 4, 2), 0xFFFFFFFFu);  // disabled: all ones
  qx_devices.outp(kPm + 2, 0x0001, 2);
  EXPECT_EQ(acpi->get_pmen(), 0u);

  enable_pm();
  EXPECT_EQ(qx_devices.inp(kPm + 4, 2), 0x0000u);
  qx_devices.outp(kPm + 2, 0x0120, 2);
  EXPECT_EQ(qx_devices.inp(kPm + 2, 2), 0x0120u);
  EXPECT_EQ(qx_devices.inp(kPm + 0x0C, 4), 0xFFFFFFFFu);
  EXPECT_TRUE(log.contains("ACPI read from PM register 0x0c not implemented yet"));

  // A sizing write leaves the BAR reading the size mask and the block where it was.
  cfg_write(1, 3, 0x40, 0xFFFFFFFF, 4);
  EXPECT_EQ(cfg_read(1, 3, 0x40, 4), 0xFFFFFFC1u);
  EXPECT_EQ(acpi->get_pm_base(), kPm);
  EXPECT_EQ(qx_devices.inp(kPm + 2, 2), 0x0120u);
}

TEST_F(AcpiTest, PmTimerCountsAt3579545HzOfEmulatedTime) {
  enable_pm();
  run_usec(12345);
  u32 first = pmtmr();
  EXPECT_EQ(first, (u32)((u64)qx_pc_system.time_usec() * 3579545 / 1000000) & 0xFFFFFF);
  run_usec(1000000);
  u32 second = pmtmr();
  EXPECT_EQ((second - first) & 0xFFFFFF, 3579545u % 0x1000000);
  EXPECT_EQ(second >> 24, 0u);
  // Exact at large times too.
  u64 t = qx_pc_system.time_usec();
  EXPECT_EQ(qx_acpi_ctrl_c::pm_count(), (u64)((unsigned __int128)t * 3579545 / 1000000));
}

TEST_F(AcpiTest, OverflowStatusAndItsSci) {
  enable_pm();
  cfg_write(1, 0, 0x60, 0x09, 1);  // PIRQA -> IRQ 9
  // Move the overflow point just ahead: clear a due overflow first when the count is past it.
  while (!(qx_devices.inp(kPm, 2) & 1)) run_usec(100000);
  EXPECT_EQ(qx_devices.inp(kPm, 2) & 1, 1u);
  qx_devices.outp(kPm, 0x0001, 2);
  EXPECT_EQ(acpi->get_pmsts_raw() & 1, 0u);
  u64 expected = (qx_acpi_ctrl_c::pm_count() + 0x800000) & ~(u64)0x7FFFFF;
  EXPECT_EQ(acpi->get_tmr_overflow_time(), expected);

  // With the overflow enabled, the timer raises the SCI on PIRQA when the count gets there.
  qx_devices.outp(kPm + 2, 0x0001, 2);
  EXPECT_EQ(ioapic.level[16], 0u);
  u64 now_count = qx_acpi_ctrl_c::pm_count();
  u64 usec_left = (expected - now_count) * 1000000 / 3579545;
  run_usec(usec_left > 2 ? usec_left - 2 : 0);
  EXPECT_EQ(ioapic.level[16], 0u);
  EXPECT_FALSE(pic.level[9]);
  run_usec(5);
  EXPECT_EQ(acpi->get_pmsts_raw() & 1, 1u);
  EXPECT_EQ(ioapic.level[16], 1u);
  EXPECT_TRUE(pic.level[9]);
  qx_devices.outp(kPm, 0x0001, 2);  // acknowledge
  EXPECT_EQ(ioapic.level[16], 0u);
  EXPECT_FALSE(pic.level[9]);
}

TEST_F(AcpiTest, SuspendTypesOfPmControl) {
  enable_pm();
  qx_devices.outp(kPm + 4, 0x2800, 2);  // a type that does nothing
  EXPECT_EQ(acpi->get_pmcntrl(), 0x0800u);
  qx_devices.outp(kPm + 4, 0x2401, 2);  // suspend to RAM
  EXPECT_TRUE(log.contains("ACPI control: suspend to ram"));
  EXPECT_EQ(cmos.ram[0x0F], 0xFE);
  EXPECT_TRUE(log.contains("qx_pc_system_c::Reset(HARDWARE) called"));
}

TEST_F(AcpiTest, SoftPowerOffEndsTheRunAsTheUsersQuit) {
  enable_pm();
  EXPECT_EXIT(
      {
        qx_devices.outp(kPm + 4, 0x2000, 2);
        std::exit(qx_user_quit ? 77 : 78);  // not reached
      },
      ::testing::ExitedWithCode(0), "ACPI control: soft power off");
}

TEST_F(AcpiTest, ApmControlSwitchesSciEnAndRaisesSmi) {
  enable_pm();
  qx_devices.outp(0x00B2, 0xF1, 1);
  EXPECT_EQ(acpi->get_pmcntrl() & 1, 1u);
  EXPECT_EQ(smi_count, 0);
  cfg_write(1, 3, 0x5B, 0x02, 1);
  qx_devices.outp(0x00B2, 0x42, 1);
  qx_devices.outp(0x00B2, 0xF0, 1);
  EXPECT_EQ(smi_count, 2);
  EXPECT_EQ(acpi->get_pmcntrl() & 1, 0u);
}

TEST_F(AcpiTest, IdleSmbusHost) {
  EXPECT_EQ(qx_devices.inp(kSm + 3, 1), 0xFFFFFFFFu);  // disabled: all ones
  cfg_write(1, 3, 0x04, 0x01, 1);
  qx_devices.outp(kSm + 3, 0x5A, 1);
  EXPECT_EQ(qx_devices.inp(kSm + 3, 1), 0x00u);
  for (u8 i = 0; i < 7; i++) qx_devices.outp(kSm + 7, 0x10 + i, 1);
  qx_devices.inp(kSm + 2, 1);  // resets the block index
  for (u8 i = 0; i < 7; i++) EXPECT_EQ(qx_devices.inp(kSm + 7, 1), 0x10u + i);
  qx_devices.inp(kSm + 2, 1);
  for (unsigned i = 0; i < 33; i++) qx_devices.outp(kSm + 7, i, 1);
  qx_devices.inp(kSm + 2, 1);
  EXPECT_EQ(qx_devices.inp(kSm + 7, 1), 32u);  // the 33rd write landed at position 0
}

// The general-purpose event block at AFE0h, where the firmware's FADT puts it: no event is ever
// pending, whatever the access size or what the guest writes, and the enable bits keep what was
// written until a reset.
TEST_F(AcpiTest, Gpe0BlockShowsNoPendingEvent) {
  const u16 kGpe = 0xAFE0;
  EXPECT_EQ(qx_devices.inp(kGpe, 1), 0x00u);
  EXPECT_EQ(qx_devices.inp(kGpe + 1, 1), 0x00u);
  EXPECT_EQ(qx_devices.inp(kGpe, 4), 0x00000000u);
  qx_devices.outp(kGpe, 0xFFFF, 2);  // writing ones to the status acknowledges nothing
  qx_devices.outp(kGpe + 2, 0x06, 1);
  qx_devices.outp(kGpe + 3, 0x80, 1);
  EXPECT_EQ(acpi->get_gpe_en(), 0x8006u);
  EXPECT_EQ(qx_devices.inp(kGpe, 2), 0x0000u);
  EXPECT_EQ(qx_devices.inp(kGpe + 2, 2), 0x8006u);
  EXPECT_EQ(qx_devices.inp(kGpe, 4), 0x80060000u);
  EXPECT_EQ(qx_devices.inp(kGpe + 3, 4), 0xFFFFFF80u);  // past the block: nothing there
  qx_devices.outp(kGpe, 0x00120000, 4);
  EXPECT_EQ(acpi->get_gpe_en(), 0x0012u);
  acpi->reset(RESET_HARDWARE);
  EXPECT_EQ(qx_devices.inp(kGpe + 2, 2), 0x0000u);
}

TEST_F(AcpiTest, DebugPortAndConfigurationSpace) {
  qx_devices.outp(0xB044, 0x12345678, 4);
  EXPECT_TRUE(log.contains("DBG: 0x12345678"));
  EXPECT_EQ(cfg_read(1, 3, 0x5F, 1), 0x90u);
  EXPECT_EQ(cfg_read(1, 3, 0x67, 1), 0x98u);
  cfg_write(1, 3, 0x3C, 0x09, 1);
  EXPECT_TRUE(log.contains("new irq line = 9"));
  cfg_write(1, 3, 0x10, 0xFFFFFFFF, 4);
  EXPECT_EQ(cfg_read(1, 3, 0x10, 4), 0u);
}

}  // namespace
