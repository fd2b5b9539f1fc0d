// The device manager: port bindings with access-size masks, conflicts and shared records, the
// interrupt-line registry, port 92h, the device tick, building and stopping the machine, and input
// routing. Devices are small fakes in a table of the test's own; real devices stay out of this
// program.

#include "platform/devices.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/memory.h"
#include "platform/timers/virt_timer.h"
#include "tests/platform/test_support.h"
#include "ui/gui.h"

namespace {

// The result encodes the arguments, so a test sees which handler ran and what it was given: port
// 0x300 with length 2 gives 0xA302.
u32 rd_a(void *owner, u32 port, unsigned len) {
  (void)owner;
  return 0xA000 + port + len;
}
// A different base from rd_a tells the two apart when both compete for a port.
u32 rd_b(void *owner, u32 port, unsigned len) {
  (void)owner;
  (void)len;
  return 0xB000 + port;
}
// A write that the manager refuses never reaches wr_a, so an unchanged value here proves the
// refusal.
u32 last_write;
void wr_a(void *owner, u32 port, u32 value, unsigned len) {
  (void)owner;
  (void)port;
  (void)len;
  last_write = value;
}

// Returning 0 reports success, so the manager carries on as if the device had loaded.
int load_nothing(plugin_t *, plugintype_t, int, char *[]) {
  return 0;
}

// The devices stay out of this program: the manager is tested with the default objects and the
// fakes below. The two PCI functions that a machine without i440FX support switches off are
// listed, loading nothing.
const qx_device_entry_t fake_devices[] = {
    {"pci_ide", PLUGTYPE_OPTIONAL, load_nothing, nullptr, 0, true, true, nullptr},
    {"acpi", PLUGTYPE_OPTIONAL, load_nothing, nullptr, 0, true, true, nullptr},
};

// The order matters: the system object must be ready before init() registers the device tick with
// it, and the table must be set before init() walks it. At 1000000 ticks a second, one tick is one
// emulated microsecond.
void start_machine() {
  qx_pc_system.initialize(1000000);
  qx_devices.set_device_table(fake_devices);
  qx_devices.init(&qx_mem);
}

// The orderly stop: the system object forgets the timers and stops the devices. The tests build
// the machine again, so the device tick is registered afresh each time.
void stop_machine() {
  qx_pc_system.exit();
  qx_devices.tick_timer = TIMER_HANDLE_NONE;
}

// A full build and stop around each test drops the bindings made in it. They hold addresses of the
// test's local variables, which must not be used once the test has returned.
class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override { start_machine(); }
  void TearDown() override { stop_machine(); }
};

TEST_F(DevicesTest, UnclaimedPortsAnswerAllOnes) {
  log_capture_t log;
  // An unclaimed port gives 32 one bits whatever the length, while a claimed port read with a
  // wrong size gives ones only for the bytes asked for, as the next test shows.
  EXPECT_EQ(qx_devices.inp(0x1234, 1), 0xFFFFFFFFu);
  EXPECT_EQ(qx_devices.inp(0x1234, 4), 0xFFFFFFFFu);
  qx_devices.outp(0x1234, 5, 2);
  EXPECT_EQ(log.text(), "");
}

TEST_F(DevicesTest, AccessSizeMasks) {
  // Only the address matters: it identifies the holder of a binding, and the handlers never read
  // through it.
  int owner;
  ASSERT_TRUE(qx_devices.register_io_read_handler(&owner, rd_a, 0x300, "dev", QX_IO_WORD));
  ASSERT_TRUE(qx_devices.register_io_read_handler(&owner, rd_a, 0x10CF8, "pci", QX_IO_DWORD));
  EXPECT_EQ(qx_devices.inp(0x300, 2), 0xA000u + 0x300 + 2);
  log_capture_t log;
  // The port is bound for words only, so rd_a is not called; one byte of ones comes back and the
  // refusal is logged.
  EXPECT_EQ(qx_devices.inp(0x300, 1), 0xFFu);
  EXPECT_TRUE(log.contains("read from port 0x0300 with len 1 returns 0xff"));
  EXPECT_EQ(qx_devices.inp(0x300, 4), 0xFFFFFFFFu);
  // Port 0x10CF8 was cut to 0x0CF8 when it was bound. The word read is refused like the one above,
  // but no log line may name this port.
  EXPECT_EQ(qx_devices.inp(0x0CF8, 2), 0xFFFFu);
  EXPECT_EQ(qx_devices.inp(0x0CF8, 4), 0xA000u + 0xCF8 + 4) << "ports wrap at 64K";
  EXPECT_FALSE(log.contains("0x0cf8"));

  // Reads and writes are bound separately, so port 0x300 can take byte writes while its read side
  // stays word only, and the two do not conflict.
  ASSERT_TRUE(qx_devices.register_io_write_handler(&owner, wr_a, 0x300, "dev", QX_IO_BYTE));
  last_write = 0;
  qx_devices.outp(0x300, 0x5A, 1);
  EXPECT_EQ(last_write, 0x5Au);
  qx_devices.outp(0x300, 0x1234, 2);
  EXPECT_EQ(last_write, 0x5Au);
  EXPECT_TRUE(log.contains("write to port 0x0300 with len 2 ignored"));
}

TEST_F(DevicesTest, ConflictsKeepTheFirstHolder) {
  int a, b;
  // Both locals serve as distinct owners, and the handlers have different bases, so the value read
  // later shows who kept the port.
  ASSERT_TRUE(qx_devices.register_io_read_handler(&a, rd_a, 0x1F3, "first", 7));
  log_capture_t log;
  EXPECT_FALSE(qx_devices.register_io_read_handler(&b, rd_b, 0x1F3, "second", 7));
  EXPECT_TRUE(log.contains("IO device address conflict(read) at IO address 1F3h"));
  EXPECT_TRUE(log.contains("  conflicting devices: first & second"));
  // The answer 0xA1F4 comes from rd_a, so the failed attempt left the first binding as it was.
  EXPECT_EQ(qx_devices.inp(0x1F3, 1), 0xA000u + 0x1F3 + 1);

  // A range that meets a held port binds nothing, not even the free ports before it.
  EXPECT_FALSE(qx_devices.register_io_read_handler_range(&b, rd_b, 0x1F0, 0x1F7, "second", 7));
  EXPECT_EQ(qx_devices.inp(0x1F0, 1), 0xFFFFFFFFu);
  EXPECT_FALSE(qx_devices.register_io_read_handler_range(&b, rd_b, 0x1F7, 0x1F0, "second", 7));
  EXPECT_TRUE(log.contains("!!! end_addr < begin_addr !!!"));
  EXPECT_FALSE(qx_devices.register_io_read_handler_range(&b, nullptr, 0x1F0, 0x1F7, "x", 7));
  EXPECT_TRUE(log.contains("!!! f == NULL !!!"));
  // The manager claims port 92h for itself during init(), so a device that asks for it later is
  // turned down like any other latecomer.
  EXPECT_FALSE(qx_devices.register_io_write_handler(&a, wr_a, 0x92, "late", 1));
  EXPECT_TRUE(log.contains("IO device address conflict(write) at IO address 92h"));
  EXPECT_TRUE(log.contains("  conflicting devices: Port 92h System Control & late"));
}

TEST_F(DevicesTest, RecordsAreSharedAndFreed) {
  int owner;
  ASSERT_TRUE(qx_devices.register_io_read_handler_range(&owner, rd_a, 0x1F0, 0x1F7, "ata", 7));
  // One record serves the whole range, and its user count is the number of ports that point at it,
  // here eight.
  io_handler_record *r = qx_devices.read_port_table[0x1F0];
  EXPECT_EQ(r->users, 8);
  EXPECT_EQ(qx_devices.read_port_table[0x1F7], r);
  // Releasing a port from the middle of a range is allowed: the count drops to 7 and that port
  // alone goes back to the default record.
  ASSERT_TRUE(qx_devices.unregister_io_read_handler(&owner, rd_a, 0x1F3, 7));
  EXPECT_EQ(r->users, 7);
  EXPECT_EQ(qx_devices.read_port_table[0x1F3], &qx_devices.default_read_record);
  // The call fails because of the hole at 1F3h, yet it goes on and releases the other seven ports.
  // A false result therefore does not mean that nothing changed.
  EXPECT_FALSE(qx_devices.unregister_io_read_handler_range(&owner, rd_a, 0x1F0, 0x1F7, 7))
      << "port 1F3h is no longer bound";
  for (u32 p = 0x1F0; p <= 0x1F7; p++)
    EXPECT_EQ(qx_devices.read_port_table[p], &qx_devices.default_read_record);
  // Records form a ring that starts and ends at the default record. With the "ata" record freed,
  // port 92h is the one left, so two steps lead back to the start.
  EXPECT_STREQ(qx_devices.default_read_record.next->name, "Port 92h System Control");
  EXPECT_EQ(qx_devices.default_read_record.next->next, &qx_devices.default_read_record)
      << "the emptied record was freed";

  // The same binding on two separate ports shares one record.
  ASSERT_TRUE(qx_devices.register_io_read_handler(&owner, rd_b, 0x60, "kbd", 1));
  ASSERT_TRUE(qx_devices.register_io_read_handler(&owner, rd_b, 0x64, "kbd", 1));
  EXPECT_EQ(qx_devices.read_port_table[0x60], qx_devices.read_port_table[0x64]);
  EXPECT_EQ(qx_devices.read_port_table[0x60]->users, 2);
}

TEST_F(DevicesTest, UnbindingChecks) {
  int owner, other;
  ASSERT_TRUE(qx_devices.register_io_read_handler(&owner, rd_a, 0x70, "cmos", 1));
  ASSERT_TRUE(qx_devices.register_io_write_handler(&owner, wr_a, 0x70, "cmos", 1));
  // The true binding is owner, rd_a, port 0x70, mask 1, and each case differs from it in exactly
  // one argument. All four must match before a port is released.
  struct {
    void *owner;
    io_read_handler_fn f;
    u32 port;
    u8 mask;
    const char *message;
  } cases[] = {
      {&owner, rd_a, 0x71, 1, ">>> CANNOT UNREGISTER THE DEFAULT IO_READ_HANDLER <<<"},
      {&owner, rd_b, 0x70, 1, ">>> NOT THE SAME IO_READ_HANDLER FUNC <<<"},
      {&other, rd_a, 0x70, 1, ">>> NOT THE SAME IO_READ_HANDLER THIS_PTR <<<"},
      {&owner, rd_a, 0x70, 3, ">>> NOT THE SAME IO_READ_HANDLER MASK <<<"},
  };
  // The cases share one binding. Had an earlier refusal removed it, the later cases would get the
  // message about the default handler instead of their own.
  for (const auto &c : cases) {
    // A capture made afresh for each case keeps the text of one case from satisfying the next.
    log_capture_t log;
    EXPECT_FALSE(qx_devices.unregister_io_read_handler(c.owner, c.f, c.port, c.mask));
    EXPECT_TRUE(log.contains(c.message)) << c.message;
  }
  log_capture_t log;
  EXPECT_FALSE(qx_devices.unregister_io_write_handler(&other, wr_a, 0x70, 1));
  EXPECT_EQ(log.text(), "") << "the write twin fails silently";
  EXPECT_TRUE(qx_devices.unregister_io_write_handler(&owner, wr_a, 0x70, 1));
  // Unbinding a reversed range succeeds with nothing to do, whereas binding one is refused with a
  // message.
  EXPECT_TRUE(qx_devices.unregister_io_read_handler_range(&owner, rd_a, 0x71, 0x70, 1))
      << "a reversed range does nothing";
}

TEST_F(DevicesTest, DefaultHandlerReplacement) {
  int owner;
  qx_devices.register_default_io_read_handler(&owner, rd_b, "Unmapped", 7);
  // Nothing is bound to port 0x2E8 itself; the answer 0xB2E8 comes through the default handler
  // that was just replaced.
  EXPECT_EQ(qx_devices.inp(0x2E8, 1), 0xB000u + 0x2E8);
  EXPECT_STREQ(qx_devices.read_port_table[0x2E8]->name, "Unmapped");
}

TEST_F(DevicesTest, InterruptLines) {
  log_capture_t log;
  EXPECT_TRUE(qx_devices.register_irq(14, "ATA"));
  // The conflict is logged as a panic, but the call still returns, with false, and the first name
  // stays registered.
  EXPECT_FALSE(qx_devices.register_irq(14, "Floppy"));
  EXPECT_TRUE(log.contains(">>PANIC<< IRQ 14 conflict, ATA with Floppy"));
  EXPECT_STREQ(qx_devices.irq_owner(14), "ATA");
  EXPECT_FALSE(qx_devices.register_irq(16, "X"));
  EXPECT_TRUE(log.contains(">>PANIC<< IO device X registered with IRQ=16 above 15"));
  // The name acts as the key: a line can be released only under the name that holds it.
  EXPECT_FALSE(qx_devices.unregister_irq(14, "Floppy"));
  EXPECT_TRUE(log.contains("IRQ 14 not registered to Floppy but to ATA"));
  EXPECT_TRUE(qx_devices.unregister_irq(14, "ATA"));
  // The line became free one step earlier, so a second release fails and is logged instead of
  // passing unnoticed.
  EXPECT_FALSE(qx_devices.unregister_irq(14, "ATA"));
  EXPECT_TRUE(log.contains("IO device ATA tried to unregister IRQ 14, not registered"));
  EXPECT_FALSE(qx_devices.unregister_irq(20, "ATA"));
  EXPECT_TRUE(log.contains("IO device ATA tried to unregister IRQ 20 above 15"));
}

TEST_F(DevicesTest, Port92) {
  // Bit 1 mirrors the A20 gate, which is open after start-up; bit 0 requests a reset.
  EXPECT_EQ(qx_devices.inp(0x92, 1), 0x02u);
  // Resets are counted in the fake CPU log, so the checks on that count apply only while the fake
  // is in effect.
  const bool fake = fake_reset_active();
  int resets = fake_cpu_log.resets;
  qx_devices.outp(0x92, 0x00, 1);
  EXPECT_EQ(qx_pc_system.enable_a20, 0u);
  EXPECT_EQ(qx_devices.inp(0x92, 1), 0x00u);
  qx_devices.outp(0x92, 0x02, 1);
  EXPECT_EQ(qx_pc_system.enable_a20, 1u);
  if (fake) {
    EXPECT_EQ(fake_cpu_log.resets, resets) << "bit 0 clear: no reset";
  }
  log_capture_t log;
  // The value 0x01 has bit 1 clear and bit 0 set, so it closes A20 and asks for a reset in a
  // single write.
  qx_devices.outp(0x92, 0x01, 1);
  EXPECT_TRUE(log.contains("iowrite to port0x92 : reset resquested"));
  EXPECT_TRUE(log.contains("qx_pc_system_c::Reset(SOFTWARE) called"));
  if (fake) {
    EXPECT_EQ(fake_cpu_log.resets, resets + 1);
    EXPECT_EQ(fake_cpu_log.last_reset, (unsigned)RESET_SOFTWARE);
  }
  EXPECT_EQ(qx_pc_system.enable_a20, 1u) << "the reset enables A20 again";
  // The final state hides that A20 was closed on the way; the log line is the evidence that bit 1
  // was acted on before the reset opened the gate again.
  EXPECT_TRUE(log.contains("A20: set() = 0"));
}

// ---- Device tick ----

class counting_sim_t : public qx_simulator_interface_c {
 public:
  int periodic_calls = 0;
  void periodic() override { periodic_calls++; }
};

// Only handle_events() matters to the tick test; the other overrides do nothing, so that no
// display is needed.
class counting_gui_t : public qx_gui_c {
 public:
  int events = 0;
  void specific_init(int, char **, unsigned, unsigned, unsigned) override {}
  void text_update(u8 *, u8 *, unsigned long, unsigned long, qx_vga_tminfo_t) override {}
  void graphics_tile_update(u8 *, unsigned, unsigned) override {}
  void handle_events() override { events++; }
  void flush() override {}
  void clear_screen() override {}
  bool palette_change(unsigned, unsigned, unsigned, unsigned) override { return false; }
  void dimension_update(unsigned, unsigned, unsigned, unsigned, unsigned) override {}
  unsigned create_bitmap(const unsigned char *, unsigned, unsigned) override { return 0; }
  unsigned headerbar_bitmap(unsigned, unsigned, void (*)()) override { return 0; }
  void replace_bitmap(unsigned, unsigned) override {}
  void show_headerbar() override {}
  int get_clipboard_text(u8 **, s32 *) override { return 0; }
  int set_clipboard_text(char *, u32) override { return 0; }
  void mouse_enabled_changed_specific(bool) override {}
  void exit() override {}
};

TEST_F(DevicesTest, TickEveryMillisecond) {
  counting_sim_t sim;
  counting_gui_t gui;
  // The global is kept so that it can be put back: it is about to point at an object on this
  // test's stack.
  qx_simulator_interface_c *old_sim = SIM;
  SIM = &sim;
  qx_gui = &gui;
  ASSERT_NE(qx_devices.tick_timer, TIMER_HANDLE_NONE);
  EXPECT_EQ(qx_pc_system.timer[qx_devices.tick_timer].period, 1000u);
  // Line up on an expiry, then count 100 us steps.
  for (int i = 0; i < 10 && sim.periodic_calls == 0; i++) qx_pc_system.count_ticks(100);
  // Ten steps of 100 us span a whole 1000 us period, so the loop above had to meet an expiry.
  // Counting from there, nine steps make 900 us and must stay silent, and the tenth reaches the
  // next tick.
  sim.periodic_calls = 0;
  gui.events = 0;
  for (int i = 0; i < 9; i++) qx_pc_system.count_ticks(100);
  EXPECT_EQ(sim.periodic_calls, 0);
  qx_pc_system.count_ticks(100);
  EXPECT_EQ(sim.periodic_calls, 1);
  EXPECT_EQ(gui.events, 1);
  qx_pc_system.quit_requested = 1;
  // Calling the tick directly avoids advancing time with a quit pending. The simulator's periodic
  // work still runs, while the display is left alone.
  qx_devices.timer();
  EXPECT_EQ(sim.periodic_calls, 2);
  EXPECT_EQ(gui.events, 1) << "no display events while a quit is requested";
  qx_pc_system.quit_requested = 0;
  qx_gui = nullptr;
  SIM = old_sim;
}

// ---- Building and stopping the machine ----

class recording_cmos_t : public qx_cmos_stub_c {
 public:
  // A register that was never written reads as 0, because looking up a missing key in the map
  // creates it with that value.
  std::map<unsigned, u32> regs;
  int inits = 0, checksums = 0, resets = 0;
  void init() override { inits++; }
  void reset(unsigned type) override {
    (void)type;
    resets++;
  }
  void set_reg(unsigned reg, u32 val) override { regs[reg] = val; }
  u32 get_reg(unsigned reg) override { return regs[reg]; }
  void checksum_cmos() override { checksums++; }
};

TEST(DevicesMachine, MemorySizeInCmosAndPluginSwitches) {
  qx_init_siminterface();
  // The constructors link each setting into its parent list, which is how the manager finds it by
  // a path such as "pci.i440fx_support"; most of the pointers need not be kept here.
  qx_list_c *pci = new qx_list_c(root_param, "pci", 4);
  new qx_param_bool_c(pci, "i440fx_support", "", "", 0);
  qx_list_c *misc = new qx_list_c(root_param, "misc", 4);
  qx_list_c *ctrl = new qx_list_c(misc, "plugin_ctrl", 10);
  qx_param_bool_c *pci_ide = new qx_param_bool_c(ctrl, "pci_ide", "", "", 1);
  qx_param_bool_c *acpi = new qx_param_bool_c(ctrl, "acpi", "", "", 1);
  qx_list_c *km = new qx_list_c(root_param, "keyboard_mouse", 2);
  new qx_param_bool_c(new qx_list_c(km, "mouse", 2), "enabled", "", "", 1);

  // Registers 17h and 18h hold the memory above 1 MB in KB, low byte first, capped at FC00h: 16 MB
  // leaves 15360 KB, or 3C00h. Registers 34h and 35h hold the memory above 16 MB in 64 KB units:
  // 512 MB leaves 496 MB, which is 7936 units, or 1F00h. For 8192 MB the count would be 130816, so
  // it stops at FFFFh.
  struct {
    u64 mb;
    u8 r17, r18, r34, r35;
  } cases[] = {{512, 0x00, 0xFC, 0x00, 0x1F},
               {16, 0x00, 0x3C, 0, 0},
               {1, 0, 0, 0, 0},
               // 4 GB and more: the size is not cut to 32 bits; the 64 KB count saturates.
               {4096, 0x00, 0xFC, 0x00, 0xFF},
               {8192, 0x00, 0xFC, 0xFF, 0xFF}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mb);
    recording_cmos_t cmos;
    // Size and CMOS object must be in place before start_machine(), since init() works out the
    // register values from the one and stores them in the other.
    qx_mem.len = c.mb << 20;
    qx_devices.cmos_dev = &cmos;
    start_machine();
    EXPECT_EQ(cmos.inits, 1);
    EXPECT_EQ(cmos.checksums, 1);
    // Registers 15h and 16h give the base memory, 0280h or 640 KB, which is the same for all the
    // sizes tried.
    EXPECT_EQ(cmos.regs[0x15], 0x80u);
    EXPECT_EQ(cmos.regs[0x16], 0x02u);
    EXPECT_EQ(cmos.regs[0x17], c.r17);
    EXPECT_EQ(cmos.regs[0x18], c.r18);
    // Registers 30h and 31h repeat the extended memory count of 17h and 18h.
    EXPECT_EQ(cmos.regs[0x30], c.r17);
    EXPECT_EQ(cmos.regs[0x31], c.r18);
    EXPECT_EQ(cmos.regs[0x34], c.r34);
    EXPECT_EQ(cmos.regs[0x35], c.r35);
    EXPECT_EQ(pci_ide->get64(), 0) << "without i440FX the PCI functions are switched off";
    EXPECT_EQ(acpi->get64(), 0);
    EXPECT_EQ(qx_devices.pci_bridge_dev, &qx_devices.stubs.pci_bridge);
    EXPECT_FALSE(qx_devices.pci_bridge_dev->is_pci_device("pcivga"));
    // The value follows the mouse setting "enabled", created above as 1.
    EXPECT_EQ(qx_devices.mouse_capture, 1u);
    qx_devices.reset(RESET_HARDWARE);
    EXPECT_EQ(cmos.resets, 1);
    // Stopping here, before the local CMOS object goes out of scope, takes the manager's pointer
    // off it.
    stop_machine();
    EXPECT_EQ(qx_devices.cmos_dev, &qx_devices.stubs.cmos) << "back at the default object";
    // init() has just cleared both switches; they are set again so that the next case can show
    // them being switched off anew.
    pci_ide->set(1);
    acpi->set(1);
  }
  // The memory object is shared by the whole program, so its length goes back to 0 for the tests
  // that follow.
  qx_mem.len = 0;
}

// A table whose entries record their calls: creation follows the table, the switched devices come
// where the first of them stands in the order of "misc.plugin_ctrl", and the exits follow their
// numbers.
const char *const walk_names[] = {"core_a", "core_pci", "sw_x",   "sw_y",
                                  "sw_pci", "opt_no",   "opt_yes"};
// One shared trace of creations and exits in call order; comparing it whole also catches missing
// and surplus calls.
std::vector<std::string> walk;
// The table holds plain function pointers, which cannot carry data, so the index is a template
// argument and each entry gets a function of its own. The device type is recorded too, to show
// that the manager passes on the one in the table.
template <int N>
int record_init(plugin_t *, plugintype_t type, int, char *[]) {
  walk.push_back(std::string(walk_names[N]) + (type == PLUGTYPE_CORE ? " core" : " optional"));
  return 0;
}
template <int N>
void record_fini() {
  walk.push_back(std::string("exit ") + walk_names[N]);
}

TEST(DevicesMachine, BuildsAndStopsTheDevicesOfItsTable) {
  // The number after the two functions orders the exits: core_pci with 1 goes before core_a with
  // 2, and entries with 0 get no exit call. The first flag marks PCI functions, the second the
  // devices switched through "misc.plugin_ctrl", and the last field decides whether an entry
  // loads.
  static const qx_device_entry_t table[] = {
      {walk_names[0], PLUGTYPE_CORE, record_init<0>, record_fini<0>, 2, false, false, nullptr},
      {walk_names[1], PLUGTYPE_CORE, record_init<1>, record_fini<1>, 1, true, false, nullptr},
      {walk_names[2], PLUGTYPE_OPTIONAL, record_init<2>, record_fini<2>, 0, false, true, nullptr},
      {walk_names[3], PLUGTYPE_OPTIONAL, record_init<3>, record_fini<3>, 0, false, true, nullptr},
      {walk_names[4], PLUGTYPE_OPTIONAL, record_init<4>, record_fini<4>, 0, true, true, nullptr},
      {walk_names[5], PLUGTYPE_OPTIONAL, record_init<5>, record_fini<5>, 0, false, false,
       [] { return false; }},
      {walk_names[6], PLUGTYPE_OPTIONAL, record_init<6>, record_fini<6>, 0, false, false,
       [] { return true; }},
  };
  // The settings are made once per program; another test may have made them already.
  qx_init_siminterface();
  if (!SIM->get_param("pci.i440fx_support"))
    new qx_param_bool_c(new qx_list_c(root_param, "pci", 4), "i440fx_support", "", "", 1);
  if (!SIM->get_param("misc.plugin_ctrl"))
    new qx_list_c(new qx_list_c(root_param, "misc", 4), "plugin_ctrl", 10);
  qx_param_bool_c *i440fx = SIM->get_param_bool("pci.i440fx_support");
  qx_list_c *ctrl = (qx_list_c *)SIM->get_param("misc.plugin_ctrl");
  // The order is the reverse of the table's, so the trace shows which of the two counts. "unknown"
  // matches no entry and must be passed over.
  for (const char *name : {"sw_y", "unknown", "sw_x"}) new qx_param_bool_c(ctrl, name, "", "", 1);
  qx_param_bool_c *sw_pci = new qx_param_bool_c(ctrl, "sw_pci", "", "", 1);
  // Without i440FX neither core_pci nor sw_pci is created, yet the exit of core_pci still runs, so
  // an exit function has to cope with a device that was never built. The case with support comes
  // first because the other one leaves sw_pci switched off, and nothing here turns it on again.
  struct {
    bool i440fx;
    std::vector<std::string> want;
  } cases[] = {
      {true,
       {"core_a core", "core_pci core", "sw_y optional", "sw_x optional", "sw_pci optional",
        "opt_yes optional", "exit core_pci", "exit core_a"}},
      {false,
       {"core_a core", "sw_y optional", "sw_x optional", "opt_yes optional", "exit core_pci",
        "exit core_a"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.i440fx);
    i440fx->set(c.i440fx);
    walk.clear();
    recording_cmos_t cmos;
    qx_devices.cmos_dev = &cmos;
    // The start-up steps are spelled out because start_machine() would install the table of fakes
    // instead of this one.
    qx_pc_system.initialize(1000000);
    qx_devices.set_device_table(table);
    qx_devices.init(&qx_mem);
    // The machine is stopped before the comparison, as the exit calls belong to the expected
    // trace.
    stop_machine();
    EXPECT_EQ(walk, c.want);
    EXPECT_EQ(sw_pci->get64(), c.i440fx ? 1 : 0) << "a PCI function is switched off without i440FX";
  }
  i440fx->set(0);
  // Later tests share the manager, so it must not keep entries that write to the trace.
  qx_devices.set_device_table({});
}

TEST(DevicesMachine, ExitPointsEveryPortAtTheDefaults) {
  start_machine();
  int owner;
  ASSERT_TRUE(qx_devices.register_io_read_handler_range(&owner, rd_a, 0x3F0, 0x3F7, "fdc", 7));
  // Both kinds of change are made, a bound range and a replaced default handler, because the stop
  // has to undo both.
  qx_devices.register_default_io_read_handler(&owner, rd_b, "Unmapped", 7);
  stop_machine();
  for (u32 p = 0; p < 0x10000; p++) {
    // A fatal check ends the test at the first wrong port instead of printing up to 65536
    // failures.
    ASSERT_EQ(qx_devices.read_port_table[p], &qx_devices.default_read_record);
    ASSERT_EQ(qx_devices.write_port_table[p], &qx_devices.default_write_record);
  }
  // A default record that points at itself means an empty ring: even the manager's own port 92h
  // record is gone.
  EXPECT_EQ(qx_devices.default_read_record.next, &qx_devices.default_read_record);
  EXPECT_EQ(qx_devices.inp(0x3F0, 1), 0xFFFFFFFFu) << "not even the unclaimed-port device's";
  EXPECT_STREQ(qx_devices.default_read_record.name, "Default");
  EXPECT_EQ(qx_devices.pic_dev, &qx_devices.stubs.pic);
  EXPECT_EQ(qx_pc_system.timer_count, 2u) << "the null and local APIC timers stay";
}

TEST(DevicesMachine, DefaultObjectsReportMissingDevices) {
  log_capture_t log;
  // No machine is started here, so the pointers lead to the default objects. Their panics are
  // logged and the call returns.
  qx_devices.pic_dev->raise_irq(3);
  EXPECT_TRUE(
      log.contains(">>PANIC<< raise_irq called in pic stub. you must not have loaded the "
                   "pic plugin"));
  qx_devices.cmos_dev->checksum_cmos();
  EXPECT_TRUE(log.contains("checksum called in cmos stub"));
  qx_devices.hard_drive_dev->init();
  EXPECT_TRUE(log.contains("init called in HD stub. you must not have loaded the HD plugin"));
  qx_devices.dma_dev->raise_HLDA();
  EXPECT_TRUE(log.contains("raise_HLDA called in dma stub. you must not have loaded the dma"));
  EXPECT_EQ(qx_devices.cmos_dev->get_timeval(), 0u);
  EXPECT_EQ(qx_devices.pci_bridge_dev->rd_memType(0xF0000), 0);
  EXPECT_FALSE(qx_devices.pci_ide_dev->bmdma_present());
  // Comparing the whole text before and after shows that the calls below add no line at all, which
  // a search for one message could not.
  std::string before = log.text();
  qx_devices.ioapic_dev->set_irq_level(3, 1);
  qx_devices.usb_devctl->usb_send_msg(nullptr, 1);
  qx_devices.ne2k_dev->print_info(stdout, 0, 0, 0);
  qx_devices.acpi_ctrl_dev->generate_smi(0);
  EXPECT_EQ(log.text(), before) << "optional devices are absent silently";
  // These two have no default object, so the pointer is null until a device sets it, and a caller
  // has to check it first.
  EXPECT_EQ(qx_devices.hdimage_ctl, nullptr);
  EXPECT_EQ(qx_devices.pit_dev, nullptr);
}

TEST(DevicesMachine, PciStateHas256Bytes) {
  qx_init_siminterface();
  qx_list_c *list = new qx_list_c(root_param, "fakepci", 2);
  u8 conf[256] = {};
  // A single non-zero byte at offset 0x10 shows that element n of the list stands for
  // configuration byte n; the names are two-digit lower-case hex.
  conf[0x10] = 0xAB;
  qx_devices.stubs.pci_ide.register_pci_state(list, conf);
  qx_list_c *pc = (qx_list_c *)list->get_by_name("pci_conf");
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(pc->get_size(), 256);
  EXPECT_STREQ(pc->get(0)->get_name(), "0x00");
  EXPECT_STREQ(pc->get(255)->get_name(), "0xff");
  EXPECT_EQ(((qx_param_num_c *)pc->get(0x10))->get64(), 0xAB);
}

// ---- Input routing ----

struct mouse_t {
  int moves = 0, enables = 0;
};
// The pointer given at registration comes back as the first argument, so one function can serve
// all three mice and count for the right one.
void on_motion(void *dev, int, int, int, unsigned) {
  ((mouse_t *)dev)->moves++;
}
void on_enable(void *dev, unsigned) {
  ((mouse_t *)dev)->enables++;
}
// The result is 1 only if the registered pointer arrives, so a 1 from the manager proves both the
// call and its argument.
unsigned on_key(void *dev, u8 *) {
  return dev ? 1 : 0;
}

TEST_F(DevicesTest, InputRouting) {
  mouse_t ps2, usb1, usb2;
  // Motion is passed on only while the mouse is captured, so capture is set by hand before the
  // first movement.
  qx_devices.mouse_capture = 1;
  qx_devices.register_default_mouse(&ps2, on_motion, on_enable);
  qx_devices.mouse_motion(1, 1, 0, 0);
  EXPECT_EQ(ps2.moves, 1);
  qx_devices.register_removable_mouse(&usb1, on_motion, on_enable);
  qx_devices.register_removable_mouse(&usb2, on_motion, on_enable);  // ignored
  qx_devices.mouse_motion(1, 1, 0, 0);
  // The change goes to the removable mouse, which takes precedence over the default one while it
  // is registered.
  qx_devices.mouse_enabled_changed(1);
  EXPECT_EQ(usb1.moves, 1);
  EXPECT_EQ(usb1.enables, 1);
  EXPECT_EQ(usb2.moves, 0);
  EXPECT_EQ(ps2.enables, 0) << "only one mouse is told";
  qx_devices.unregister_removable_mouse(&usb2);  // not the registered one
  qx_devices.unregister_removable_mouse(&usb1);
  qx_devices.mouse_motion(1, 1, 0, 0);
  // With the removable mouse gone, motion falls back to the default one: one movement at the start
  // and this one make 2.
  EXPECT_EQ(ps2.moves, 2);
  // Besides telling the mouse, the call with 0 ends the capture, so the movement after it is
  // dropped and the count stays at 2.
  qx_devices.mouse_enabled_changed(0);
  qx_devices.mouse_motion(1, 1, 0, 0);
  EXPECT_EQ(ps2.moves, 2) << "motion is ignored without capture";

  u8 scan[4] = {};
  // With no removable keyboard the result is 0, meaning that nobody took the key; the same must
  // hold again after unregistering.
  EXPECT_EQ(qx_devices.optional_key_enq(scan), 0u);
  int keypad;
  qx_devices.register_removable_keyboard(&keypad, on_key);
  EXPECT_EQ(qx_devices.optional_key_enq(scan), 1u);
  qx_devices.unregister_removable_keyboard(&keypad);
  EXPECT_EQ(qx_devices.optional_key_enq(scan), 0u);
}

}  // namespace
