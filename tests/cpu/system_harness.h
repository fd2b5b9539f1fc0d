#pragma once
// Runs a guest test kernel from the reset vector: a 64 KB ROM image mapped at the top of the
// first megabyte and of the 4 GB space, 32 MB of RAM, the system timer, the port-E9h console
// (one report line per check) and the port-8900h shutdown port ("Shutdown" ends the run).
// A watchdog on the emulated tick count stops a kernel that never ends.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "machine/device_table.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

namespace system_harness {

const u64 MB = 0x100000;

struct guest_run_t {
  std::vector<std::string> lines;
  std::string partial;
  std::string shutdown_port;
  bool shut_down = false;
  bool watchdog_fired = false;
};

inline guest_run_t &run_state() {
  static guest_run_t r;
  return r;
}

inline void stop_cpu() {
  qx_pc_system.quit_requested = 1;
  qx_cpu.async_event |= 1;
}

inline void console_port(void *, u32, u32 value, unsigned) {
  guest_run_t &r = run_state();
  char ch = (char)value;
  if (ch == '\n') {
    r.lines.push_back(r.partial);
    r.partial.clear();
  } else if (ch != '\r') {
    r.partial.push_back(ch);
  }
}

inline void shutdown_port(void *, u32, u32 value, unsigned) {
  guest_run_t &r = run_state();
  r.shutdown_port.push_back((char)value);
  if (r.shutdown_port.find("Shutdown") != std::string::npos) {
    r.shut_down = true;
    stop_cpu();
  }
}

inline void watchdog(void *) {
  run_state().watchdog_fired = true;
  stop_cpu();
}

// Runs guests/<name>.bin until it shuts down (or `max_ticks` pass) and returns its report lines.
// `at_start` runs when the machine is ready, before the first instruction; `at_end` when it has
// stopped, with its memory still there.
inline std::vector<std::string> run_guest(const char *name, u64 max_ticks = 20000000,
                                          const std::function<void()> &at_start = {},
                                          const std::function<void()> &at_end = {}) {
  guest_run_t &r = run_state();
  r = guest_run_t();
  // Device models created by the device manager stay quiet; panics are still reported.
  logfunctions::default_onoff[LOGLEV_INFO] = ACT_IGNORE;
  logfunctions::default_onoff[LOGLEV_ERROR] = ACT_IGNORE;
  for (logfunctions *l : {(logfunctions *)&qx_devices, genlog, pluginlog}) {
    if (!l) continue;
    l->setonoff(LOGLEV_INFO, ACT_IGNORE);
    l->setonoff(LOGLEV_ERROR, ACT_IGNORE);
  }
  qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
  qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
  qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
  qx_cpu.setonoff(LOGLEV_PANIC, ACT_REPORT);
  qx_mem.setonoff(LOGLEV_INFO, ACT_IGNORE);
  qx_pc_system.initialize(1000000);
  qx_pc_system.set_enable_a20(1);
  qx_mem.init_memory(32 * MB, 32 * MB);
  std::string rom = std::string(MIRVO_BINARY_DIR) + "/guests/" + name + ".bin";
  qx_mem.load_ROM(rom.c_str(), 0, 0);
  // A program that brings its own device table installs it first.
  if (qx_devices.device_table.empty()) qx_devices.set_device_table(qx_machine_devices());
  qx_devices.init(&qx_mem);
  // The firmware message port device may hold port E9h; the test console replaces it.
  if (!qx_devices.register_io_write_handler(nullptr, console_port, 0xE9, "guest console", 1)) {
    ADD_FAILURE() << "port E9h is taken";
    return {};
  }
  if (!qx_devices.register_io_write_handler(nullptr, shutdown_port, 0x8900, "guest shutdown", 1)) {
    ADD_FAILURE() << "port 8900h is taken";
    return {};
  }
  qx_cpu.initialize();
  qx_cpu.reset(RESET_HARDWARE);
  int wd = qx_pc_system.register_timer_ticks(nullptr, watchdog, max_ticks, 0, 1, "watchdog");
  qx_pc_system.quit_requested = 0;
  if (at_start) at_start();
  qx_cpu.cpu_loop(0);
  if (at_end) at_end();
  qx_pc_system.deactivate_timer(wd);
  qx_pc_system.unregisterTimer(wd);
  qx_pc_system.quit_requested = 0;
  qx_devices.unregister_io_write_handler(nullptr, console_port, 0xE9, 1);
  qx_devices.unregister_io_write_handler(nullptr, shutdown_port, 0x8900, 1);
  qx_pc_system.exit();
  qx_mem.cleanup_memory();
  if (!r.partial.empty()) r.lines.push_back(r.partial + " (unterminated)");
  if (r.watchdog_fired) r.lines.push_back("(watchdog: the guest did not shut down)");
  return r.lines;
}

}  // namespace system_harness
