/*
 * Checks the chipset's PCI functions through configuration mechanism #1: identification, write
 * masks, BAR decoding, the host bridge's memory-control registers and slot assignment. ChipsetTest
 * binds fake interrupt and CMOS devices, builds the two bridges and then the IDE and ACPI
 * functions, and resets all four. The tests write registers, read back what was kept and look for
 * the effect in the port tables, guest memory or the log. The slot test works on a bridge of its
 * own, with the slots configured before its init.
 */
#include "platform/pci/pci.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "machine/device_table.h"
#include "pci_test_support.h"
#include "platform/pci/acpi.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "platform/pci/pci2isa.h"
#include "platform/pci/pci_ide.h"

using pci_test::cfg_read;
using pci_test::cfg_write;

namespace {

// A PCI function that records how the bridge reaches its configuration space.
class FakeFunction : public qx_pci_device_stub_c {
 public:
  u32 pci_read_handler(u8 address, unsigned io_len) override {
    accesses.push_back({address, io_len});
    return qx_pci_conf_read(conf, address, io_len);
  }
  void pci_write_handler(u8 address, u32 value, unsigned io_len) override {
    accesses.push_back({address, io_len});
    // The span ends at the last register: a 4-byte write at 0xFF stores one byte, so the index
    // stays below 256.
    for (unsigned i = 0; i < qx_pci_conf_span(address, io_len); i++)
      conf[address + i] = (value >> (8 * i)) & 0xFF;
  }
  u8 conf[256] = {};
  std::vector<std::pair<unsigned, unsigned>> accesses;
};

// The chipset's PCI functions, built and reset as the device manager does.
class ChipsetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pci_test::start_suite();
    qx_mem.init_memory(4 << 20, 4 << 20);
  }

  void SetUp() override {
    pci_test::fresh_port_tables();
    qx_devices.pic_dev = &pic;
    qx_devices.ioapic_dev = &ioapic;
    qx_devices.cmos_dev = &cmos;
    // The bridges come first, since the functions built after them attach to the PCI bus they
    // provide.
    pci_test::init_bridges();
    libpci_ide_LTX_plugin_init(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr);
    libacpi_LTX_plugin_init(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr);
    thePciIdeController->init();
    theACPIController->init();
    pci_test::report_panics();
    thePciBridge->setonoff(LOGLEV_DEBUG, ACT_REPORT);
    thePciBridge->reset(RESET_HARDWARE);
    thePci2IsaBridge->reset(RESET_HARDWARE);
    thePciIdeController->reset(RESET_HARDWARE);
    theACPIController->reset(RESET_HARDWARE);
  }

  void TearDown() override {
    pci_test::drop_ide_timers(thePciIdeController);
    qx_unload_plugins();
    pci_test::fini_bridges();
    // Guest memory outlives the test, so SMRAM set up by one test would otherwise still be in
    // place for the next.
    qx_mem.disable_smram();
  }

  pci_test::FakePic pic;
  pci_test::FakeIoapic ioapic;
  pci_test::FakeCmos cmos;
  pci_test::LogCapture log;
};

TEST_F(ChipsetTest, EnumeratesTheChipsetFunctions) {
  // The id word holds the device id above the vendor id, and class_rev the class code above the
  // revision byte: 0x06800003 is class 0x068000, revision 3. Header bit 7 on function 0 tells a
  // scan that device 1 has further functions.
  struct {
    unsigned dev, fn;
    u32 id, class_rev;
    u8 header;
  } const expected[] = {
      {0, 0, 0x12378086, 0x06000000, 0x00},
      {1, 0, 0x70008086, 0x06010000, 0x80},
      {1, 1, 0x70108086, 0x01018000, 0x00},
      {1, 3, 0x71138086, 0x06800003, 0x00},
  };
  for (const auto &e : expected) {
    SCOPED_TRACE(testing::Message() << "device " << e.dev << " function " << e.fn);
    EXPECT_EQ(cfg_read(e.dev, e.fn, 0x00, 4), e.id);
    EXPECT_EQ(cfg_read(e.dev, e.fn, 0x08, 4), e.class_rev);
    EXPECT_EQ(cfg_read(e.dev, e.fn, 0x0E, 1), e.header);
  }
  EXPECT_EQ(cfg_read(1, 3, 0x3D, 1), 0x01u);  // the SCI uses INTA

  // Absent functions, another bus, or the enable bit clear read all ones.
  EXPECT_EQ(cfg_read(7, 0, 0x00, 4), 0xFFFFFFFFu);
  EXPECT_EQ(cfg_read(1, 2, 0x00, 2), 0xFFFFFFFFu);
  qx_devices.outp(0x0CF8, 0x80010000, 4);
  EXPECT_EQ(qx_devices.inp(0x0CFC, 4), 0xFFFFFFFFu);
  qx_devices.outp(0x0CF8, 0x00000000, 4);
  EXPECT_EQ(qx_devices.inp(0x0CFC, 4), 0xFFFFFFFFu);

  // The address register reads back; a byte read of CFEh reaches register 0Ah.
  qx_devices.outp(0x0CF8, 0x80000008, 4);
  EXPECT_EQ(qx_devices.inp(0x0CF8, 4), 0x80000008u);
  EXPECT_EQ(qx_devices.inp(0x0CFE, 1), 0x00u);
  EXPECT_EQ(qx_devices.inp(0x0CFF, 1), 0x06u);
}

TEST_F(ChipsetTest, HostBridgeResetValuesAndWriteRules) {
  struct {
    u8 reg, value;
  } const reset_values[] = {{0x04, 0x06}, {0x06, 0x80}, {0x07, 0x02}, {0x51, 0x01},
                            {0x53, 0x80}, {0x57, 0x01}, {0x58, 0x10}, {0x72, 0x02}};
  for (const auto &r : reset_values) EXPECT_EQ(cfg_read(0, 0, r.reg, 1), r.value) << r.reg;

  cfg_write(0, 0, 0x00, 0xFFFF, 2);
  cfg_write(0, 0, 0x08, 0xFF, 1);
  cfg_write(0, 0, 0x0E, 0xFF, 1);
  EXPECT_EQ(cfg_read(0, 0, 0x00, 4), 0x12378086u);
  EXPECT_EQ(cfg_read(0, 0, 0x08, 4), 0x06000000u);
  EXPECT_EQ(log.count("read only register, write ignored"), 3u);

  cfg_write(0, 0, 0x04, 0x12FF, 2);
  // In the low byte only bit 6 follows the write, and bits 1 and 2 stay set: 0xFF gives 0x46 and
  // 0x00 gives 0x06. The high byte keeps 0x12 as written.
  EXPECT_EQ(cfg_read(0, 0, 0x04, 2), 0x1246u);
  cfg_write(0, 0, 0x04, 0x0000, 2);
  EXPECT_EQ(cfg_read(0, 0, 0x04, 2), 0x0006u);
  cfg_write(0, 0, 0x10, 0xFFFFFFFF, 4);  // no BARs
  EXPECT_EQ(cfg_read(0, 0, 0x10, 4), 0u);
}

TEST_F(ChipsetTest, IoBarSizesAndMovesThePortHandlers) {
  // A port counts as claimed when its read entry is no longer the shared default record.
  auto claimed = [](u32 port) {
    return qx_devices.read_port_table[port] != &qx_devices.default_read_record;
  };
  EXPECT_FALSE(thePciIdeController->bmdma_present());
  cfg_write(1, 1, 0x20, 0xFFFFFFFF, 4);
  // Sizing: the low four bits read 0001, meaning 16 ports plus the I/O flag, and no handler moves
  // to the probed address.
  EXPECT_EQ(cfg_read(1, 1, 0x20, 4), 0xFFFFFFF1u);
  EXPECT_FALSE(claimed(0xFFF0));
  EXPECT_FALSE(thePciIdeController->bmdma_present());

  cfg_write(1, 1, 0x20, 0xC001, 4);
  EXPECT_EQ(cfg_read(1, 1, 0x20, 4), 0x0000C001u);
  EXPECT_TRUE(log.contains("new BM-DMA address: 0xc000"));
  for (u32 port : {0xC000, 0xC002, 0xC004, 0xC008, 0xC00A, 0xC00C}) EXPECT_TRUE(claimed(port));
  // Handlers sit on the first port of a register; 0xC006 lies inside the 4-byte table pointer but
  // has none of its own.
  for (u32 port : {0xC001, 0xC003, 0xC006, 0xC00E}) EXPECT_FALSE(claimed(port));
  EXPECT_TRUE(thePciIdeController->bmdma_present());

  cfg_write(1, 1, 0x20, 0xD041, 4);
  EXPECT_FALSE(claimed(0xC000));
  EXPECT_TRUE(claimed(0xD040));
  EXPECT_TRUE(claimed(0xD04C));
  qx_devices.outp(0xD044, 0x12345677, 4);
  EXPECT_EQ(qx_devices.inp(0xD044, 4), 0x12345674u);
}

bool fake_mem_served = false;
bool fake_mem_read(u64, unsigned len, void *data, void *) {
  memset(data, 0x5A, len);
  fake_mem_served = true;
  return true;
}
bool fake_mem_write(u64, unsigned, void *, void *) {
  return true;
}

TEST_F(ChipsetTest, MemoryBarSizesAndMovesTheMemoryHandlers) {
  u8 conf[256] = {};
  u32 base = 0;
  u8 *bar = &conf[0x10];
  // Stores the value low byte first, then lets the bridge decode it; the result says whether the
  // mapping changed.
  auto program = [&](u32 v) {
    for (int i = 0; i < 4; i++) bar[i] = (v >> (8 * i)) & 0xFF;
    return thePciBridge->pci_set_base_mem(&conf, fake_mem_read, fake_mem_write, &base, bar, 0x1000);
  };
  auto read_at = [](u64 addr) {
    u32 v = 0;
    fake_mem_served = false;
    qx_mem.readPhysicalPage(nullptr, addr, 4, &v);
    return fake_mem_served;
  };
  EXPECT_FALSE(program(0xFFFFFFF0));  // sizing
  // The address bits below the 4 KB size read as zero, which is how a guest learns the size.
  EXPECT_EQ(bar[0] | bar[1] << 8 | bar[2] << 16 | (u32)bar[3] << 24, 0xFFFFF000u);
  EXPECT_TRUE(program(0xE1000008));  // prefetchable flag kept
  EXPECT_EQ(base, 0xE1000000u);
  EXPECT_EQ(bar[0], 0x08);
  EXPECT_TRUE(read_at(0xE1000010));
  EXPECT_TRUE(program(0xE2000000));
  EXPECT_FALSE(read_at(0xE1000010));
  EXPECT_TRUE(read_at(0xE2000FFC));
  EXPECT_FALSE(program(0xE3000004));  // 64-bit BARs are not supported
  EXPECT_TRUE(log.contains("PCI base memory flag 0x04 not supported"));
  EXPECT_EQ(base, 0xE2000000u);
  EXPECT_TRUE(program(0));
  EXPECT_FALSE(read_at(0xE2000000));
}

TEST_F(ChipsetTest, PamRegistersChooseRamOrRomPerBlock) {
  auto write_byte = [](u64 addr, u8 v) { qx_mem.writePhysicalPage(nullptr, addr, 1, &v); };
  auto read_byte = [](u64 addr) {
    u8 v = 0;
    qx_mem.readPhysicalPage(nullptr, addr, 1, &v);
    return v;
  };
  write_byte(0xC4000, 0x11);
  EXPECT_EQ(read_byte(0xC4000), 0xFF);  // ROM: the write was dropped

  // A register holds two blocks, one per nibble: the high nibble of 5Ah rules C4000h-C7FFFh, the
  // low one C0000h-C3FFFh. 0x30 opens reading and writing for the upper block only, so the write
  // to C0000h is still dropped.
  cfg_write(0, 0, 0x5A, 0x30, 1);
  EXPECT_TRUE(log.contains("440FX PMC write to PAM register 5a (TLB Flush)"));
  write_byte(0xC4000, 0x11);
  write_byte(0xC0000, 0x22);
  EXPECT_EQ(read_byte(0xC4000), 0x11);
  EXPECT_EQ(read_byte(0xC0000), 0xFF);
  EXPECT_EQ(thePciBridge->rd_memType(0xC7FFF), 1);
  EXPECT_EQ(thePciBridge->wr_memType(0xC3FFF), 0);

  // F0000h-FFFFFh follows register 59h, bits 4 (read) and 5 (write).
  EXPECT_EQ(thePciBridge->rd_memType(0xF8000), 0);
  cfg_write(0, 0, 0x59, 0x10, 1);
  EXPECT_EQ(thePciBridge->rd_memType(0xF8000), 1);
  EXPECT_EQ(thePciBridge->wr_memType(0xF8000), 0);
  // Reading and writing are chosen separately: bit 1 sends writes at E8000h to RAM while reads
  // still come from ROM.
  cfg_write(0, 0, 0x5F, 0x02, 1);
  EXPECT_EQ(thePciBridge->wr_memType(0xE8000), 1);
  EXPECT_EQ(thePciBridge->rd_memType(0xE8000), 0);
  EXPECT_EQ(thePciBridge->wr_memType(0xEC000), 0);
  cfg_write(0, 0, 0x5A, 0x00, 1);
  EXPECT_EQ(read_byte(0xC4000), 0xFF);
}

TEST_F(ChipsetTest, SmramControlLocksTheOpenBit) {
  // The rows run in order on one register, each starting from the state the last one left. Bit 6
  // opens, bit 4 locks, bit 3 enables, and bit 1 reads as set in all rows. Once locked, writing
  // 0x48 keeps the lock and drops bit 6: 0x08 | 0x10 | 0x02 = 0x1A.
  struct {
    u8 written, stored;
    u32 available, open;
  } const steps[] = {
      {0x48, 0x4A, 1, 1},  // enabled and open
      {0x18, 0x1A, 1, 0},  // locked, enabled
      {0x48, 0x1A, 1, 0},  // open refused while locked
      {0x00, 0x12, 0, 0},  // disabled even when locked
  };
  for (const auto &s : steps) {
    cfg_write(0, 0, 0x72, s.written, 1);
    EXPECT_EQ(cfg_read(0, 0, 0x72, 1), s.stored) << std::hex << (int)s.written;
    EXPECT_EQ(qx_mem.smram_available, s.available);
    EXPECT_EQ(qx_mem.smram_open, s.open);
  }
}

TEST_F(ChipsetTest, ConfigurationAccessesStayInsideTheFunction) {
  FakeFunction fn;
  u8 devfunc = 0x38;  // device 7
  ASSERT_TRUE(thePciBridge->register_pci_handlers(&fn, &devfunc, "fake", "fake function"));
  fn.conf[0xFD] = 0x11;
  fn.conf[0xFE] = 0x22;
  fn.conf[0xFF] = 0x33;
  qx_devices.outp(0x0CF8, 0x800038FC, 4);  // device 7, register FCh
  // Of the four bytes from FDh only three exist, so the top byte reads as zero.
  EXPECT_EQ(qx_devices.inp(0x0CFD, 4), 0x00332211u);
  for (const auto &a : fn.accesses) EXPECT_LE(a.first + a.second, 256u);
  fn.accesses.clear();
  qx_devices.outp(0x0CFF, 0xAABBCCDD, 4);
  ASSERT_EQ(fn.accesses.size(), 1u);
  EXPECT_EQ(fn.accesses[0].first, 0xFFu);
  EXPECT_EQ(fn.conf[0xFF], 0xDD);

  // The chipset's own functions bound themselves too.
  EXPECT_EQ(thePciBridge->pci_read_handler(0xFE, 4), 0u);
  EXPECT_EQ(thePci2IsaBridge->pci_read_handler(0xFF, 4), 0u);
  thePciIdeController->pci_write_handler(0xFE, 0xFFFFFFFF, 4);
  EXPECT_EQ(thePciIdeController->get_pci_conf()[0xFF], 0xFF);
}

TEST(PciSlots, SlotsGiveDeviceNumbersAndAreCheckedAtTheFirstReset) {
  pci_test::ensure_settings();
  pci_test::report_panics();
  pci_test::fresh_port_tables();
  pci_test::LogCapture log;
  pci_test::set_slot(3, "ne2k");
  pci_test::set_slot(5, "usb_ohci");
  qx_pci_bridge_c bridge;
  bridge.setonoff(LOGLEV_PANIC, ACT_REPORT);
  bridge.init();
  EXPECT_TRUE(bridge.is_pci_device("ne2k"));
  EXPECT_FALSE(bridge.is_pci_device("NE2K"));
  EXPECT_FALSE(bridge.is_pci_device("pcivga"));

  FakeFunction card, stray, twin;
  // Zero makes the bridge take the number from the slot settings; a nonzero value requests that
  // number.
  u8 devfunc = 0;
  EXPECT_TRUE(bridge.register_pci_handlers(&card, &devfunc, "ne2k", "NE2000 PCI"));
  // Slot n becomes device n + 1, and devfunc keeps the device number above three function bits:
  // slot 3 gives 4 << 3 = 0x20.
  EXPECT_EQ(devfunc, 0x20);
  EXPECT_TRUE(log.contains("PCI slot #3 used by plugin 'ne2k'"));
  EXPECT_TRUE(log.contains("NE2000 PCI present at device 4, function 0"));

  devfunc = 0;
  EXPECT_FALSE(bridge.register_pci_handlers(&stray, &devfunc, "pcivga", "VGA"));
  EXPECT_TRUE(log.contains("Plugin 'pcivga' not connected to a PCI slot"));
  devfunc = 0x20;
  EXPECT_FALSE(bridge.register_pci_handlers(&twin, &devfunc, "twin", "taken number"));

  bridge.reset(RESET_HARDWARE);
  bridge.reset(RESET_HARDWARE);
  // Two resets but one message: the check for unclaimed slots runs at the first only.
  EXPECT_EQ(log.count("Unknown plugin 'usb_ohci' at PCI slot #5"), 1u);
  EXPECT_FALSE(log.contains("Unknown plugin 'ne2k'"));
  // The settings are shared by the whole test program, so the slots are freed again.
  pci_test::set_slot(3, "");
  pci_test::set_slot(5, "");
}

}  // namespace
