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
#include "platform/virt_timer.h"
#include "tests/platform/test_support.h"

namespace mb_test {

inline u32 unclaimed_read(void *, u32, unsigned) {
  return 0xFFFFFFFF;
}
inline void unclaimed_write(void *, u32, u32, unsigned) {}

// Every port back at the default binding; interrupt-line owners forgotten.
inline void fresh_port_tables() {
  io_handler_record *heads[2] = {&qx_devices.default_read_record, &qx_devices.default_write_record};
  heads[0]->handler = (void *)unclaimed_read;
  heads[1]->handler = (void *)unclaimed_write;
  for (io_handler_record *h : heads) {
    h->next = h->prev = h;
    h->owner = nullptr;
    free(h->name);
    h->name = strdup("Default");
    h->users = 0;
    h->mask = 7;
  }
  delete[] qx_devices.read_port_table;
  delete[] qx_devices.write_port_table;
  qx_devices.read_port_table = new io_handler_record *[0x10000];
  qx_devices.write_port_table = new io_handler_record *[0x10000];
  for (unsigned i = 0; i < 0x10000; i++) {
    qx_devices.read_port_table[i] = heads[0];
    qx_devices.write_port_table[i] = heads[1];
  }
  for (char *&name : qx_devices.irq_names) {
    free(name);
    name = nullptr;
  }
}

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

// Advances emulated time by `us` microseconds, firing the timers on the way.
inline void run_usec(u64 us) {
  while (us) {
    u32 step = us > 0x40000000 ? 0x40000000 : (u32)us;
    qx_pc_system.count_ticks(step);
    us -= step;
  }
}

inline void ensure_root() {
  qx_init_siminterface();
  if (SIM->get_mirvo_root() == nullptr) SIM->init_save_restore();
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

inline void split(const std::string &path, std::string *parent, std::string *leaf) {
  size_t dot = path.rfind('.');
  *parent = path.substr(0, dot);
  *leaf = path.substr(dot + 1);
}

inline void set_num(const std::string &path, s64 v) {
  ensure_root();
  qx_param_c *p = SIM->get_param(path.c_str());
  if (p == nullptr) {
    std::string parent, leaf;
    split(path, &parent, &leaf);
    p = new qx_param_num_c(ensure_list(parent), leaf.c_str(), leaf.c_str(), "", 0, -1, 0);
  }
  static_cast<qx_param_num_c *>(p)->set(v);
}

inline void set_bool(const std::string &path, bool v) {
  ensure_root();
  qx_param_c *p = SIM->get_param(path.c_str());
  if (p == nullptr) {
    std::string parent, leaf;
    split(path, &parent, &leaf);
    p = new qx_param_bool_c(ensure_list(parent), leaf.c_str(), leaf.c_str(), "", 0);
  }
  static_cast<qx_param_num_c *>(p)->set(v ? 1 : 0);
}

inline void set_string(const std::string &path, const char *v) {
  ensure_root();
  qx_param_c *p = SIM->get_param(path.c_str());
  if (p == nullptr) {
    std::string parent, leaf;
    split(path, &parent, &leaf);
    p = new qx_param_string_c(ensure_list(parent), leaf.c_str(), leaf.c_str(), "", "", 512);
  }
  static_cast<qx_param_string_c *>(p)->set(v);
}

inline void set_enum(const std::string &path, const char **choices, const char *choice) {
  ensure_root();
  qx_param_c *p = SIM->get_param(path.c_str());
  if (p == nullptr) {
    std::string parent, leaf;
    split(path, &parent, &leaf);
    p = new qx_param_enum_c(ensure_list(parent), leaf.c_str(), leaf.c_str(), "", choices, 0, 0);
  }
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

// Saved state: the values of every number under a list, in tree order, and their restore.
inline void snapshot(qx_param_c *p, std::vector<s64> *out) {
  if (p->get_type() == QXT_LIST) {
    qx_list_c *l = static_cast<qx_list_c *>(p);
    for (int i = 0; i < l->get_size(); i++) snapshot(l->get(i), out);
    return;
  }
  out->push_back(static_cast<qx_param_num_c *>(p)->get64());
}
inline void restore(qx_param_c *p, const std::vector<s64> &values, size_t *pos) {
  if (p->get_type() == QXT_LIST) {
    qx_list_c *l = static_cast<qx_list_c *>(p);
    for (int i = 0; i < l->get_size(); i++) restore(l->get(i), values, pos);
    return;
  }
  static_cast<qx_param_num_c *>(p)->set(values[(*pos)++]);
}

// The device's saved-state list `name` under the save/restore root, built by register_state();
// removed again by drop_state().
template <class Device>
qx_list_c *state_of(Device &dev, const char *name) {
  ensure_root();
  dev.register_state();
  return static_cast<qx_list_c *>(SIM->get_mirvo_root()->get_by_name(name));
}
inline void drop_state(const char *name) {
  SIM->get_mirvo_root()->remove(name);
}

inline u8 inb(u16 port) {
  return (u8)qx_devices.inp(port, 1);
}
inline void outb(u16 port, u8 value) {
  qx_devices.outp(port, value, 1);
}

// Panics are reported and the run goes on, so that tests can look at them.
inline void report_panics() {
  logfunctions::default_onoff[LOGLEV_PANIC] = ACT_REPORT;
  io->set_log_action(LOGLEV_PANIC, ACT_REPORT);
}

}  // namespace mb_test
