/*
 * Drives the PCI-to-ISA bridge through its configuration registers, its I/O ports and pci_set_irq,
 * then checks what reaches fake interrupt controllers, a fake power-management function and the
 * captured log. The fixture installs the fakes in the global device table before it creates and
 * resets the bridges, and takes the bridges down after each test. Most tests route a PIRQ to an
 * ISA interrupt first and then raise or lower device pins, since an unrouted pin reaches only the
 * I/O APIC. The last two cover saved state, where after_restore_state must follow the writing of
 * the saved values.
 */
#include "platform/pci/pci2isa.h"

#include <gtest/gtest.h>

#include "pci_test_support.h"
#include "platform/pc_system.h"
#include "platform/pci/pci.h"

using pci_test::cfg_read;
using pci_test::cfg_write;

namespace {

// The power-management function as the B2h port sees it: it must be told before APM control
// changes.
class FakeAcpi : public qx_acpi_ctrl_stub_c {
 public:
  void generate_smi(u8 value) override {
    smi_values.push_back(value);
    // Reads the port back during the call, which shows whether the bridge has stored the new value
    // yet. After writes of 0x12 and 0xF1 the second call must still see 0x12.
    apmc_seen = qx_devices.inp(0x00B2, 1);
  }
  std::vector<u8> smi_values;
  u32 apmc_seen = 0;
};

class Pci2IsaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pci_test::start_suite(); }

  void SetUp() override {
    pci_test::fresh_port_tables();
    qx_devices.pic_dev = &pic;
    qx_devices.ioapic_dev = &ioapic;
    qx_devices.acpi_ctrl_dev = &acpi;
    pci_test::init_bridges();
    pci_test::report_panics();
    thePci2IsaBridge->setonoff(LOGLEV_DEBUG, ACT_REPORT);
    thePciBridge->reset(RESET_HARDWARE);
    thePci2IsaBridge->reset(RESET_HARDWARE);
    // Setup itself may already have reached the fake, so its records are emptied here. Tests can
    // then expect exact numbers of edges and mode changes.
    pic.clear();
  }

  void TearDown() override { pci_test::fini_bridges(); }

  // Registers 0x60 to 0x63 of device 1, function 0 hold the routes of PIRQA to PIRQD. A value with
  // bit 7 set, such as 0x80, turns the route off.
  void route(unsigned pirq, u8 irq) { cfg_write(1, 0, 0x60 + pirq, irq, 1); }
  // devfunc holds the device number in its upper five bits and the function in the lower three, so
  // 0x0B is device 1, function 3. Pins count from 1 for INTA.
  void set_irq(u8 devfunc, unsigned pin, unsigned level) {
    thePci2IsaBridge->pci_set_irq(devfunc, pin, level);
  }

  pci_test::FakePic pic;
  pci_test::FakeIoapic ioapic;
  FakeAcpi acpi;
  pci_test::LogCapture log;
};

TEST_F(Pci2IsaTest, UnroutedPinsOnlyDriveTheIoapic) {
  EXPECT_EQ(cfg_read(1, 0, 0x60, 4), 0x80808080u);
  set_irq(0x10, 1, 1);  // device 2, INTA: PIRQB
  // The I/O APIC input is 16 plus the PIRQ index, and it follows the pin whether or not the PIRQ
  // is routed to an ISA interrupt.
  EXPECT_EQ(ioapic.level[17], 1u);
  for (int irq = 0; irq < 16; irq++) EXPECT_EQ(pic.raises[irq], 0);
  set_irq(0x10, 1, 0);
  EXPECT_EQ(ioapic.level[17], 0u);
  // Pin to PIRQ: INTB of device 1 is PIRQB, INTA of device 5 is PIRQA.
  set_irq(0x08, 2, 1);
  EXPECT_EQ(ioapic.level[17], 1u);
  set_irq(0x28, 1, 1);
  EXPECT_EQ(ioapic.level[16], 1u);
}

TEST_F(Pci2IsaTest, DevicesSharingAnIrqKeepItRaisedUntilAllDeassert) {
  route(0, 0x0B);
  EXPECT_STREQ(qx_devices.irq_owner(11), "PIIX3 IRQ routing");
  EXPECT_TRUE(log.contains("PCI IRQ routing: PIRQA# set to 0x0b"));
  set_irq(0x08, 1, 1);  // device 1, INTA
  set_irq(0x28, 1, 1);  // device 5, INTA: also PIRQA
  // The second device joins a line that is already high, so the controller sees one rising edge,
  // not two.
  EXPECT_EQ(pic.raises[11], 1);
  EXPECT_TRUE(log.contains("PIRQA -> IRQ 11 = 1"));
  // The level word has one bit per device number: devices 1 and 5 give 0x22. The line drops only
  // when the word reaches 0.
  EXPECT_EQ(thePci2IsaBridge->get_irq_level(11), (1u << 1) | (1u << 5));
  set_irq(0x08, 1, 0);
  EXPECT_TRUE(pic.level[11]);
  set_irq(0x28, 1, 0);
  EXPECT_FALSE(pic.level[11]);
  EXPECT_EQ(pic.lowers[11], 1);
  EXPECT_EQ(thePci2IsaBridge->get_irq_level(11), 0u);
}

TEST_F(Pci2IsaTest, FunctionsOfOneDeviceNeverDropEachOthersLevel) {
  route(0, 0x09);
  set_irq(0x09, 1, 1);  // 01.1 INTA
  set_irq(0x0B, 1, 1);  // 01.3 INTA, same device, same PIRQ
  EXPECT_EQ(pic.raises[9], 1);
  set_irq(0x09, 1, 0);
  EXPECT_TRUE(pic.level[9]);
  EXPECT_EQ(ioapic.level[16], 1u);
  // Both functions share device 1's bit, so it has to stay set while function 3 still asserts.
  EXPECT_EQ(thePci2IsaBridge->get_irq_level(9), 1u << 1);
  set_irq(0x0B, 1, 0);
  EXPECT_FALSE(pic.level[9]);
  EXPECT_EQ(ioapic.level[16], 0u);
}

TEST_F(Pci2IsaTest, RoutingClaimsAndReleasesIsaLines) {
  route(0, 0x0B);
  route(1, 0x0B);
  EXPECT_STREQ(qx_devices.irq_owner(11), "PIIX3 IRQ routing");
  // One bit per PIRQ routed to this interrupt: PIRQA is bit 0 and PIRQB is bit 1. The ISA line is
  // given up only when the last bit clears.
  EXPECT_EQ(thePci2IsaBridge->get_irq_registry(11), 0x03);
  route(0, 0x80);
  EXPECT_STREQ(qx_devices.irq_owner(11), "PIIX3 IRQ routing");
  route(1, 0x80);
  EXPECT_EQ(qx_devices.irq_owner(11), nullptr);

  // Values that name no routable IRQ leave the register as it was, and are still logged.
  route(2, 0x0A);
  for (u8 v : {0x02, 0x08, 0x0D, 0x20}) {
    route(2, v);
    EXPECT_EQ(cfg_read(1, 0, 0x62, 1), 0x0Au) << (int)v;
  }
  EXPECT_TRUE(log.contains("PCI IRQ routing: PIRQC# set to 0x0d"));
  route(3, 0x8B);
  // With bit 7 set the low bits are not kept, so 0x8B reads back as 0x80.
  EXPECT_EQ(cfg_read(1, 0, 0x63, 1), 0x80u);
  route(2, 0x8B);
  EXPECT_EQ(cfg_read(1, 0, 0x62, 1), 0x80u);
  EXPECT_EQ(qx_devices.irq_owner(10), nullptr);

  cfg_write(1, 0, 0x60, 0x0A0B0C0D, 4);
  // A 4-byte write is judged byte by byte. The low byte 0x0D goes to PIRQA and is refused, leaving
  // 0x80 there, while 0x0C, 0x0B and 0x0A are accepted for the other three.
  EXPECT_EQ(cfg_read(1, 0, 0x60, 4), 0x0A0B0C80u);
}

TEST_F(Pci2IsaTest, RerouteMovesAnAssertedSource) {
  route(0, 0x0A);
  set_irq(0x28, 1, 1);  // device 5, INTA: PIRQA
  EXPECT_TRUE(pic.level[10]);
  route(0, 0x0B);
  EXPECT_TRUE(pic.level[10]);  // routing does not carry the level over
  EXPECT_FALSE(pic.level[11]);
  set_irq(0x28, 1, 1);  // the next assertion reaches the new IRQ and leaves the old one
  EXPECT_FALSE(pic.level[10]);
  EXPECT_TRUE(pic.level[11]);
  set_irq(0x28, 1, 0);
  EXPECT_FALSE(pic.level[11]);
}

TEST_F(Pci2IsaTest, ElcrMasksAndTellsTheInterruptController) {
  qx_devices.outp(0x04D0, 0xFF, 1);
  qx_devices.outp(0x04D1, 0xFF, 1);
  // The bits that read back as 0 belong to interrupts fixed to edge mode: 0 to 2 in the first
  // register, 8 and 13 in the second.
  EXPECT_EQ(qx_devices.inp(0x04D0, 1), 0xF8u);
  EXPECT_EQ(qx_devices.inp(0x04D1, 1), 0xDEu);
  ASSERT_EQ(pic.modes.size(), 2u);
  EXPECT_EQ(pic.modes[0], std::make_pair(1u, (u8)0xF8));
  EXPECT_EQ(pic.modes[1], std::make_pair(0u, (u8)0xDE));
  qx_devices.outp(0x04D0, 0xF8, 1);
  // Writing the value already held neither calls the controller again nor logs a second line.
  EXPECT_EQ(pic.modes.size(), 2u);
  EXPECT_EQ(log.count("write: ELCR1 = 0xf8"), 1u);

  // A reset returns both the ELCR and the interrupt controllers to edge mode.
  thePci2IsaBridge->reset(RESET_HARDWARE);
  EXPECT_EQ(qx_devices.inp(0x04D0, 1), 0u);
  EXPECT_EQ(qx_devices.inp(0x04D1, 1), 0u);
  ASSERT_EQ(pic.modes.size(), 4u);
  EXPECT_EQ(pic.modes[2], std::make_pair(1u, (u8)0));
  EXPECT_EQ(pic.modes[3], std::make_pair(0u, (u8)0));
}

TEST_F(Pci2IsaTest, ResetDropsRoutesAndTheChipsetShare) {
  route(0, 0x0B);
  set_irq(0x0B, 1, 1);
  EXPECT_TRUE(pic.level[11]);
  thePci2IsaBridge->reset(RESET_HARDWARE);
  // Nothing deasserted the pin: the reset itself lowers the ISA line, and the I/O APIC input with
  // it.
  EXPECT_FALSE(pic.level[11]);
  EXPECT_EQ(cfg_read(1, 0, 0x60, 1), 0x80u);
  EXPECT_EQ(qx_devices.irq_owner(11), nullptr);
  EXPECT_EQ(ioapic.level[16], 0u);
  EXPECT_EQ(cfg_read(1, 0, 0x4C, 1), 0x4Du);
  EXPECT_EQ(cfg_read(1, 0, 0xA8, 1), 0x0Fu);
}

TEST_F(Pci2IsaTest, ApmPortsReachThePowerManagementFunctionFirst) {
  qx_devices.outp(0x00B2, 0x12, 1);
  qx_devices.outp(0x00B2, 0xF1, 1);
  ASSERT_EQ(acpi.smi_values.size(), 2u);
  EXPECT_EQ(acpi.smi_values[1], 0xF1);
  EXPECT_EQ(acpi.apmc_seen, 0x12u);
  EXPECT_EQ(qx_devices.inp(0x00B2, 1), 0xF1u);
  qx_devices.outp(0x00B3, 0x5A, 1);
  EXPECT_EQ(qx_devices.inp(0x00B3, 1), 0x5Au);
}

TEST_F(Pci2IsaTest, ResetControlRegister) {
  // Bit 2 triggers a reset and bit 1 selects its kind, so 0x02 is only stored, 0x04 resets in
  // software and 0x06 in hardware.
  qx_devices.outp(0x0CF9, 0x02, 1);
  EXPECT_EQ(qx_devices.inp(0x0CF9, 1), 0x02u);
  EXPECT_FALSE(log.contains("Reset("));
  qx_devices.outp(0x0CF9, 0x04, 1);
  EXPECT_TRUE(log.contains("qx_pc_system_c::Reset(SOFTWARE) called"));
  EXPECT_EQ(qx_devices.inp(0x0CF9, 1), 0x00u);
  // Leaves a nonzero value in the bridge, so that the hardware reset has something visible to
  // clear.
  qx_devices.outp(0x04D0, 0x20, 1);
  qx_devices.outp(0x0CF9, 0x06, 1);
  EXPECT_TRUE(log.contains("qx_pc_system_c::Reset(HARDWARE) called"));
  EXPECT_EQ(qx_devices.inp(0x04D0, 1), 0u);  // the device manager reset the bridge too
}

TEST_F(Pci2IsaTest, RestoredLevelsStandInUntilTheDeviceDeasserts) {
  route(0, 0x0B);
  set_irq(0x08, 1, 1);
  set_irq(0x28, 1, 1);
  // A restore writes the saved words back; the per-function map is rebuilt from them.
  thePci2IsaBridge->after_restore_state();
  EXPECT_EQ(thePci2IsaBridge->get_irq_level(11), (1u << 1) | (1u << 5));
  // Function 0 raised the level, yet function 3 can drop it: the saved word knows devices, not
  // functions.
  set_irq(0x0B, 1, 0);  // another function of device 1 deasserts: device 1's share goes
  EXPECT_EQ(thePci2IsaBridge->get_irq_level(11), 1u << 5);
  EXPECT_TRUE(pic.level[11]);
  set_irq(0x28, 1, 0);
  EXPECT_FALSE(pic.level[11]);
}

TEST_F(Pci2IsaTest, SavedStateRoundTrips) {
  route(0, 0x0B);
  qx_devices.outp(0x04D0, 0x08, 1);
  set_irq(0x28, 1, 1);
  qx_list_c *list = pci_test::state_of(*thePci2IsaBridge, "pci2isa");
  ASSERT_NE(list, nullptr);
  auto saved = pci_test::snapshot(list);
  EXPECT_EQ(SIM->get_param_num("irq_level.11", list)->get64(), 1 << 5);

  // Wipes the live state, so the comparison below can only succeed through the restore.
  thePci2IsaBridge->reset(RESET_HARDWARE);
  EXPECT_EQ(qx_devices.irq_owner(11), nullptr);
  pci_test::restore(list, saved);
  thePci2IsaBridge->after_restore_state();
  EXPECT_EQ(pci_test::snapshot(list), saved);
  // The reset gave up interrupt 11, so this shows that the restored route has claimed it again.
  EXPECT_STREQ(qx_devices.irq_owner(11), "PIIX3 IRQ routing");
  EXPECT_EQ(qx_devices.inp(0x04D0, 1), 0x08u);
}

}  // namespace
