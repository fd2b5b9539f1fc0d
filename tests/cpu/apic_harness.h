#pragma once
// Runs a guest test kernel from the reset vector: a 64 KB ROM image (guests/<name>.bin) at the
// top of the first megabyte and of the 4 GB space, 16 MB of RAM, the system timer, the
// processor with its local APIC and a report port at 8900h; the byte FFh written there ends the
// run. A watchdog on the emulated tick count stops a kernel that never ends. The device plugins
// stay out of the program: the interrupt controller and the CMOS are small fakes.
//
// Include this header in one test file per program only (it defines the plugin entries). With
// APIC_HARNESS_REAL_CHIPSET defined first, the PCI host bridge, the PCI-to-ISA bridge, its IDE
// function and the power-management function are the real ones.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/apic/apic.h"
#include "cpu/cpu.h"
#include "platform/plugin.h"
#include "machine/startup.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

#ifdef APIC_HARNESS_REAL_CHIPSET
#define SYSTEM_FAKE_PLUGINS_REAL_CHIPSET
#endif
#include "tests/cpu/system_fake_plugins.h"

namespace apic_harness {

const u64 MB = 0x100000;

// The legacy interrupt controller never requests anything.
class fake_pic_c : public qx_pic_stub_c {
 public:
  void raise_irq(unsigned) override {}
  void lower_irq(unsigned) override {}
  void set_mode(unsigned, u8) override {}
  u8 IAC() override { return 0xff; }
};

inline fake_pic_c &pic() {
  static fake_pic_c p;
  return p;
}

inline system_quiet_cmos_c &cmos() {
  static system_quiet_cmos_c c;
  return c;
}

struct run_t {
  std::vector<u8> report;
  bool ended = false;
  bool watchdog_fired = false;
};

inline run_t &run_state() {
  static run_t r;
  return r;
}

inline void stop_cpu() {
  qx_pc_system.quit_requested = 1;
  qx_cpu.async_event |= 1;
}

inline void report_port(void *, u32, u32 value, unsigned) {
  run_t &r = run_state();
  r.report.push_back((u8)value);
  if ((u8)value == 0xff) {
    r.ended = true;
    stop_cpu();
  }
}

inline void watchdog(void *) {
  run_state().watchdog_fired = true;
  stop_cpu();
}

inline u32 phys_dword(u64 addr) {
  u32 v = 0;
  qx_mem.readPhysicalPage(&qx_cpu, addr, 4, &v);
  return v;
}

inline u16 phys_word(u64 addr) {
  u16 v = 0;
  qx_mem.readPhysicalPage(&qx_cpu, addr, 2, &v);
  return v;
}

}  // namespace apic_harness

SYSTEM_FAKE_CMOS_AND_PIC(apic_harness::cmos(), apic_harness::pic())

namespace apic_harness {

// Fixture: builds the machine around the ROM `rom_name` (without ".bin") for every test.
class GuestRomTest : public ::testing::Test {
 protected:
  virtual const char *rom_name() const = 0;
  // Called after the devices are built and before the processor is reset.
  virtual void devices_ready() {}

  void SetUp() override {
    qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_cpu.lapic->setonoff(LOGLEV_DEBUG, ACT_IGNORE);
    qx_cpu.lapic->setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_mem.setonoff(LOGLEV_INFO, ACT_IGNORE);
    simulate_xapic = 1;
    apic_id_mask = 0xff;
    qx_pc_system.initialize(1000000);
    qx_pc_system.set_enable_a20(1);
    qx_mem.init_memory(16 * MB, 16 * MB);
    std::string rom = std::string(MIRVO_BINARY_DIR) + "/guests/" + rom_name() + ".bin";
    qx_mem.load_ROM(rom.c_str(), 0, 0);
    system_fake_install_devices();
    qx_devices.init(&qx_mem);
    ASSERT_TRUE(qx_devices.register_io_write_handler(nullptr, report_port, 0x8900, "report", 1));
    devices_ready();
    qx_cpu.initialize();
    qx_cpu.reset(RESET_HARDWARE);
    run_state() = run_t();
  }

  void TearDown() override {
    qx_devices.unregister_io_write_handler(nullptr, report_port, 0x8900, 1);
    qx_devices.pic_dev = &qx_devices.stubs.pic;
    qx_devices.cmos_dev = &qx_devices.stubs.cmos;
    qx_pc_system.exit();
    qx_devices.tick_timer = TIMER_HANDLE_NONE;
    qx_mem.cleanup_memory();
  }

  // Runs the kernel until it writes FFh to the report port or `max_ticks` pass.
  const run_t &run(u64 max_ticks) {
    qx_pc_system.register_timer_ticks(nullptr, watchdog, max_ticks, 0, 1, "watchdog");
    qx_cpu.cpu_loop(0);
    return run_state();
  }
};

}  // namespace apic_harness
