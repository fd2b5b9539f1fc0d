#pragma once
// Pieces of a machine for the device tests, without building a whole one: fresh port tables, the
// settings root, emulated time driven in microseconds, panics that report and go on, and the
// saved state of a device read and written back as a restore does; a CMOS that is plain RAM.

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame/logio.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/devmodel.h"
#include "platform/pc_system.h"

namespace test_support {

inline u32 unclaimed_read(void *, u32, unsigned) {
  return 0xFFFFFFFF;
}
inline void unclaimed_write(void *, u32, u32, unsigned) {}

// Every port back at the default binding (reads all ones, writes ignored); interrupt-line owners
// forgotten.
inline void fresh_port_tables() {
  io_handler_record *heads[2] = {&qx_devices.default_read_record, &qx_devices.default_write_record};
  heads[0]->handler = (void *)unclaimed_read;
  heads[1]->handler = (void *)unclaimed_write;
  for (io_handler_record *h : heads) {
    // The records of the bindings hang in a ring behind the default record.
    for (io_handler_record *r = h->next; r != nullptr && r != h;) {
      io_handler_record *next = r->next;
      free(r->name);
      delete r;
      r = next;
    }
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

// The configuration interface and its settings and saved-state roots.
inline void ensure_root() {
  qx_init_siminterface();
  if (SIM->get_mirvo_root() == nullptr) SIM->init_save_restore();
}

// Panics are reported and the run goes on, so that tests can look at them.
inline void report_panics() {
  logfunctions::default_onoff[LOGLEV_PANIC] = ACT_REPORT;
  io->set_log_action(LOGLEV_PANIC, ACT_REPORT);
}

// Advances emulated time by `us` microseconds at one tick per microsecond, firing the timers on
// the way.
inline void run_usec(u64 us) {
  while (us) {
    u32 step = us > 0x40000000 ? 0x40000000 : (u32)us;
    qx_pc_system.count_ticks(step);
    us -= step;
  }
}

// The CMOS as other devices see it: 128 bytes of RAM, without clock or checksum.
class fake_cmos_t : public qx_cmos_stub_c {
 public:
  u32 get_reg(unsigned reg) override { return ram[reg & 127]; }
  void set_reg(unsigned reg, u32 val) override { ram[reg & 127] = (u8)val; }
  void checksum_cmos() override {}
  u8 ram[128] = {};
};

// Saved state as (path, value) pairs in tree order: numbers as decimal text, raw blocks as their
// bytes.
using state_snapshot_t = std::vector<std::pair<std::string, std::string>>;

inline void snapshot(qx_param_c *p, const std::string &path, state_snapshot_t &out) {
  std::string here = path.empty() ? p->get_name() : path + "." + p->get_name();
  switch (p->get_type() & 0xFF) {
    case QXT_LIST: {
      qx_list_c *l = static_cast<qx_list_c *>(p);
      for (int i = 0; i < l->get_size(); i++) snapshot(l->get(i), here, out);
      break;
    }
    case QXT_PARAM_DATA: {
      qx_shadow_data_c *d = static_cast<qx_shadow_data_c *>(p);
      out.push_back({here, std::string((const char *)d->getptr(), d->get_size())});
      break;
    }
    case QXT_PARAM_NUM:
    case QXT_PARAM_BOOL:
    case QXT_PARAM_ENUM:
      out.push_back({here, std::to_string(static_cast<qx_param_num_c *>(p)->get64())});
      break;
  }
}
inline state_snapshot_t snapshot(qx_list_c *list) {
  state_snapshot_t out;
  snapshot(list, "", out);
  return out;
}

// Writes every value of a snapshot back through its parameter, as a restore does.
inline void restore(qx_param_c *p, state_snapshot_t::const_iterator &it) {
  switch (p->get_type() & 0xFF) {
    case QXT_LIST: {
      qx_list_c *l = static_cast<qx_list_c *>(p);
      for (int i = 0; i < l->get_size(); i++) restore(l->get(i), it);
      return;
    }
    case QXT_PARAM_DATA: {
      qx_shadow_data_c *d = static_cast<qx_shadow_data_c *>(p);
      memcpy(d->getptr(), it->second.data(), d->get_size());
      break;
    }
    case QXT_PARAM_NUM:
    case QXT_PARAM_BOOL:
    case QXT_PARAM_ENUM: static_cast<qx_param_num_c *>(p)->set(std::stoll(it->second)); break;
    default: return;
  }
  ++it;
}
inline void restore(qx_list_c *list, const state_snapshot_t &snap) {
  auto it = snap.cbegin();
  restore(list, it);
}

// The device's saved-state list `name` under the save/restore root, built by register_state();
// removed again by drop_state(). A list left from an earlier call goes first: a second list of the
// same name would hide the new one behind the old, whose parameters may point into a device that
// no longer exists.
template <class Device>
qx_list_c *state_of(Device &dev, const char *name) {
  ensure_root();
  while (SIM->get_mirvo_root()->get_by_name(name)) SIM->get_mirvo_root()->remove(name);
  dev.register_state();
  return static_cast<qx_list_c *>(SIM->get_mirvo_root()->get_by_name(name));
}
inline void drop_state(const char *name) {
  SIM->get_mirvo_root()->remove(name);
}

}  // namespace test_support
