#pragma once
// Harness of the motherboard device tests: fresh port tables and clock for every test, settings
// created on demand under the root list, a recording interrupt controller, and helpers that drive
// the ports the way guest code does.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/pc_system.h"
#include "platform/timers/virt_timer.h"
#include "tests/platform/test_support.h"
#include "tests/support/machine_fixture.h"

namespace mb_test {

using test_support::drop_state;
using test_support::ensure_root;
using test_support::fresh_port_tables;
using test_support::report_panics;
using test_support::restore;
using test_support::run_usec;
using test_support::snapshot;
using test_support::state_of;

// Emulated time restarts at 0 with 1 tick per microsecond; every timer but the null timer is
// forgotten, then the virtual timer service starts again.
inline void fresh_clock() {
  static u32 base_count = qx_pc_system.timer_count;
  for (u32 i = base_count; i < QX_MAX_TIMERS; i++) {
    qx_pc_system.timer[i].inUse = 0;
    qx_pc_system.timer[i].active = 0;
  }
  qx_pc_system.timer_count = base_count;
  qx_pc_system.initialize(1000000);
  qx_virt_timer.setup();
  qx_virt_timer.init();
}

// A board with nothing on it yet: panics report and go on, debug lines are dropped, every port
// is unclaimed and the clock starts again.
inline void fresh_board() {
  report_panics();
  io->set_log_action(LOGLEV_DEBUG, ACT_IGNORE);
  fresh_port_tables();
  fresh_clock();
}

// The list at a dotted path, created (with its parents) when missing.
inline qx_list_c *ensure_list(const std::string &path) {
  ensure_root();
  qx_list_c *list = root_param;
  size_t start = 0;
  while (start < path.size()) {
    size_t dot = path.find('.', start);
    std::string part =
        path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    qx_param_c *child = list->get_by_name(part.c_str());
    if (child == nullptr) child = new qx_list_c(list, part.c_str(), 32);
    list = static_cast<qx_list_c *>(child);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return list;
}

// The setting at the dotted `path`; when missing, `make(parent list, leaf name)` creates it (the
// parent lists are created as needed).
template <class Make>
qx_param_c *find_or_make(const std::string &path, Make make) {
  ensure_root();
  qx_param_c *p = SIM->get_param(path.c_str());
  if (p != nullptr) return p;
  size_t dot = path.rfind('.');
  std::string leaf = path.substr(dot + 1);
  return make(ensure_list(path.substr(0, dot)), leaf.c_str());
}

inline void set_num(const std::string &path, s64 v) {
  qx_param_c *p = find_or_make(path, [](qx_list_c *list, const char *leaf) -> qx_param_c * {
    return new qx_param_num_c(list, leaf, leaf, "", 0, -1, 0);
  });
  static_cast<qx_param_num_c *>(p)->set(v);
}

inline void set_bool(const std::string &path, bool v) {
  qx_param_c *p = find_or_make(path, [](qx_list_c *list, const char *leaf) -> qx_param_c * {
    return new qx_param_bool_c(list, leaf, leaf, "", 0);
  });
  static_cast<qx_param_num_c *>(p)->set(v ? 1 : 0);
}

inline void set_string(const std::string &path, const char *v) {
  qx_param_c *p = find_or_make(path, [](qx_list_c *list, const char *leaf) -> qx_param_c * {
    return new qx_param_string_c(list, leaf, leaf, "", "", 512);
  });
  static_cast<qx_param_string_c *>(p)->set(v);
}

inline void set_enum(const std::string &path, const char **choices, const char *choice) {
  qx_param_c *p = find_or_make(path, [choices](qx_list_c *list, const char *leaf) -> qx_param_c * {
    return new qx_param_enum_c(list, leaf, leaf, "", choices, 0, 0);
  });
  static_cast<qx_param_enum_c *>(p)->set_by_name(choice);
}

// An interrupt controller that records the lines; `raises` and `lowers` count edges, as an
// edge-triggered controller sees them.
class RecordingPic : public qx_pic_stub_c {
 public:
  void raise_irq(unsigned irq) override {
    if (!level[irq & 15]) raises[irq & 15]++;
    level[irq & 15] = true;
  }
  void lower_irq(unsigned irq) override {
    if (level[irq & 15]) lowers[irq & 15]++;
    level[irq & 15] = false;
  }
  void set_mode(unsigned, u8) override {}
  u8 IAC() override { return 0; }
  void clear() {
    for (int i = 0; i < 16; i++) raises[i] = lowers[i] = 0, level[i] = false;
  }
  int raises[16] = {};
  int lowers[16] = {};
  bool level[16] = {};
};

inline u8 inb(u16 port) {
  return (u8)qx_devices.inp(port, 1);
}
inline void outb(u16 port, u8 value) {
  qx_devices.outp(port, value, 1);
}

}  // namespace mb_test
