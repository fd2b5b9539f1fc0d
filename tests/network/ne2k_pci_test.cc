// The NE2000 as the PCI function in slot 1, behind the real host bridge: its configuration
// space, BAR0 and the ports it maps, the RTL8029 identification bytes and its interrupt pin.
#include <gtest/gtest.h>

#include <vector>

#include "machine/device_table.h"
#include "network/ne2k.h"
#include "tests/network/net_test_support.h"
#include "tests/platform/pci_test_support.h"

using namespace net_test;
using pci_test::cfg_read;
using pci_test::cfg_write;

namespace {

// The PCI-to-ISA bridge as the card sees it: the pin levels it is given.
class PinRecorder : public qx_pci2isa_stub_c {
 public:
  void pci_set_irq(u8 devfunc, unsigned pin, unsigned level) override {
    calls.push_back({devfunc, pin, level});
  }
  // The defaulted comparison lets EXPECT_EQ match device, pin and level in one go.
  struct call_t {
    unsigned devfunc, pin, level;
    bool operator==(const call_t &) const = default;
  };
  std::vector<call_t> calls;
};

// Slot n is device n + 1 here. Shifted left by 3, with function 0, it gives the devfunc 0x10 that
// PinRecorder receives.
const unsigned kDev = 2;  // slot 1

class Ne2kPciTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    net_test::start_suite();
    pci_test::start_suite();
  }
  // The order matters: port tables, slot setting, bridge and pin recorder are in place before the
  // card is created and initialized. The resets come last, card first and then bridge.
  void SetUp() override {
    test_support::fresh_port_tables();
    pci_test::set_slot(1, "ne2k");
    SIM->get_param_bool("pci.i440fx_support")->set(1);
    libpci_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
    thePciBridge->init();
    qx_devices.pci2isa_dev = &pins;
    configure_card("null", "xl0");
    card = new qx_ne2k_c();
    theNE2kDevice = card;
    card->init();
    card->reset(RESET_HARDWARE);
    thePciBridge->reset(RESET_HARDWARE);
  }
  // The device table must not go on pointing at pins, which dies with the fixture, so the stubs
  // are put back. Emptying slot 1 keeps the setting from reaching a later test.
  void TearDown() override {
    delete card;
    libpci_LTX_plugin_fini();
    qx_devices.init_stubs();
    pci_test::set_slot(1, "");
  }

  PinRecorder pins;
  qx_ne2k_c *card = nullptr;
  // Relative names such as ne2k-tx.log land in this scratch folder, which exists before SetUp()
  // runs.
  scratch_cwd_t cwd;
};

TEST_F(Ne2kPciTest, ConfigurationSpaceAndBar0) {
  ASSERT_TRUE(card->pci_function());
  // The low half is the vendor, 10ECh, and the high half the device, 8029h.
  EXPECT_EQ(cfg_read(kDev, 0, 0x00, 4), 0x802910ECu);
  EXPECT_EQ(cfg_read(kDev, 0, 0x08, 4), 0x02000000u);
  EXPECT_EQ(cfg_read(kDev, 0, 0x3D, 1), 0x01u);
  EXPECT_EQ(card->get_io_base(), 0u) << "no ports until the guest places BAR0";

  // Writing all ones asks for the size. Without the I/O flag in bit 0 the answer is FFFFFFE0h,
  // whose lowest set bit is 20h: a range of 32 ports.
  cfg_write(kDev, 0, 0x10, 0xFFFFFFFF, 4);
  EXPECT_EQ(cfg_read(kDev, 0, 0x10, 4), 0xFFFFFFE1u);
  EXPECT_EQ(card->get_io_base(), 0u) << "the sizing answer maps nothing";
  // Offset 20h is another base address register, which this card does not have, so it stays 0
  // whatever is written.
  cfg_write(kDev, 0, 0x20, 0x12345678, 4);
  EXPECT_EQ(cfg_read(kDev, 0, 0x20, 4), 0u);
  // Of the command register only bits 0 and 1, I/O and memory space, keep what is written.
  cfg_write(kDev, 0, 0x04, 0xFFFF, 2);
  EXPECT_EQ(cfg_read(kDev, 0, 0x04, 2), 0x03u);

  // Bit 0 of C001h is the I/O flag and not part of the address, so the base is C000h.
  cfg_write(kDev, 0, 0x10, 0xC001, 4);
  EXPECT_EQ(card->get_io_base(), 0xC000u);
  EXPECT_EQ(qx_devices.inp(0xC00A, 1), 0x50u) << "RTL8029 identification 'P'";
  EXPECT_EQ(qx_devices.inp(0xC00B, 1), 0x43u) << "'C'";
  EXPECT_EQ(qx_devices.inp(0xC011, 1), 0xFFFFFFFFu) << "offsets 11h-1Eh are not mapped";

  // Moving BAR0 moves the ports.
  cfg_write(kDev, 0, 0x10, 0xD001, 4);
  EXPECT_EQ(qx_devices.inp(0xC00A, 1), 0xFFFFFFFFu);
  EXPECT_EQ(qx_devices.inp(0xD00A, 1), 0x50u);
}

TEST_F(Ne2kPciTest, DoublewordDataPortAndInterruptPin) {
  cfg_write(kDev, 0, 0x10, 0xC001, 4);
  qx_devices.outp(0xC00E, 0x49, 1);  // word mode
  qx_devices.outp(0xC00F, 0x40, 1);  // RDC enabled
  qx_devices.outp(0xC008, 0x00, 1);
  qx_devices.outp(0xC009, 0x00, 1);
  // The count of 8 takes exactly two doubleword reads. The first leaves 4 bytes and must not touch
  // the pin; the second reaches 0, sets RDC and raises it.
  qx_devices.outp(0xC00A, 8, 1);
  qx_devices.outp(0xC00B, 0, 1);
  qx_devices.outp(0xC000, 0x0A, 1);
  // Calls made during the setup above are forgotten, so the check after the first read sees that
  // read alone.
  pins.calls.clear();
  u32 first = qx_devices.inp(0xC010, 4);
  // The PROM gives each MAC byte twice, lowest address in the lowest byte: 00:0c at the start of
  // the address reads as 0C0C0000h.
  EXPECT_EQ(first, (u32)kGuestMac[1] << 24 | kGuestMac[1] << 16 | kGuestMac[0] << 8 | kGuestMac[0]);
  EXPECT_TRUE(pins.calls.empty());
  qx_devices.inp(0xC010, 4);
  ASSERT_FALSE(pins.calls.empty());
  EXPECT_EQ(pins.calls.back(), (PinRecorder::call_t{kDev << 3, 1, 1}));
  // Writing the RDC bit back to the status register clears it, and with nothing else pending the
  // pin drops.
  qx_devices.outp(0xC007, 0x40, 1);
  EXPECT_EQ(pins.calls.back(), (PinRecorder::call_t{kDev << 3, 1, 0}));
}

TEST_F(Ne2kPciTest, PciCardTransmitsWithoutStart) {
  cfg_write(kDev, 0, 0x10, 0xC001, 4);
  qx_devices.outp(0xC004, 0x40, 1);
  qx_devices.outp(0xC005, 60, 1);
  qx_devices.outp(0xC000, 0x24, 1);  // TXP, neither STP nor STA
  // No frame was put into card memory, so only the length of what was sent is checked.
  EXPECT_EQ(test_support::read_file("ne2k-tx.log").size(), 60u);
}

}  // namespace
