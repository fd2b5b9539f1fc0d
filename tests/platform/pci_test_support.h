#pragma once
// Small fakes and fixtures shared by the chipset tests: the interrupt controller, the I/O APIC
// inputs, the ATA drives and the CMOS seen through their device interfaces, a log capture, and the
// few configuration settings the chipset reads.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/logio.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/devmodel.h"
#include "tests/support/log_capture.h"

namespace pci_test {

using LogCapture = test_support::log_capture_t;

class FakePic : public qx_pic_stub_c {
 public:
  void raise_irq(unsigned irq) override {
    raises[irq & 15]++;
    level[irq & 15] = true;
  }
  void lower_irq(unsigned irq) override {
    lowers[irq & 15]++;
    level[irq & 15] = false;
  }
  void set_mode(unsigned master, u8 mode) override { modes.push_back({master, mode}); }
  u8 IAC() override {
    iac_count++;
    return iac_vector;
  }
  void clear() {
    for (int i = 0; i < 16; i++) raises[i] = lowers[i] = 0, level[i] = false;
    modes.clear();
    iac_count = 0;
  }
  int raises[16] = {};
  int lowers[16] = {};
  bool level[16] = {};
  std::vector<std::pair<unsigned, u8>> modes;
  int iac_count = 0;
  u8 iac_vector = 0x08;
};

class FakeIoapic : public qx_ioapic_stub_c {
 public:
  void set_irq_level(u8 int_in, unsigned lvl) override {
    if (int_in < 24) level[int_in] = lvl;
    calls++;
  }
  unsigned level[24] = {};
  int calls = 0;
};

class FakeCmos : public qx_cmos_stub_c {
 public:
  u32 get_reg(unsigned reg) override { return ram[reg & 127]; }
  void set_reg(unsigned reg, u32 val) override { ram[reg & 127] = (u8)val; }
  void checksum_cmos() override {}
  u8 ram[128] = {};
};

// Builds (once) the settings the chipset reads, with defaults: no PCI slot used, ATA channel 0
// enabled, channel 1 disabled.
inline void ensure_settings() {
  qx_init_siminterface();
  if (SIM->get_mirvo_root() == nullptr) SIM->init_save_restore();
  if (SIM->get_param("pci.slot.1") != nullptr) return;
  qx_list_c *pci = static_cast<qx_list_c *>(SIM->get_param("pci"));
  if (pci == nullptr) pci = new qx_list_c(root_param, "pci", 8);
  if (SIM->get_param("pci.i440fx_support") == nullptr)
    new qx_param_bool_c(pci, "i440fx_support", "i440FX", "", 1);
  qx_list_c *slot = new qx_list_c(pci, "slot", 5);
  for (int n = 1; n <= 5; n++) {
    char name[4];
    std::snprintf(name, sizeof(name), "%d", n);
    new qx_param_string_c(slot, name, name, "", "", 20);
  }
  if (SIM->get_param("ata.0.resources.enabled") == nullptr) {
    qx_list_c *ata = static_cast<qx_list_c *>(SIM->get_param("ata"));
    if (ata == nullptr) ata = new qx_list_c(root_param, "ata", 4);
    for (int ch = 0; ch < 2; ch++) {
      char name[4];
      std::snprintf(name, sizeof(name), "%d", ch);
      qx_list_c *chan = new qx_list_c(ata, name, 4);
      qx_list_c *res = new qx_list_c(chan, "resources", 4);
      new qx_param_bool_c(res, "enabled", "enabled", "", ch == 0 ? 1 : 0);
    }
  }
}

// The device manager's port tables without building a whole machine: every port starts at the
// default binding (reads all ones, writes ignored).
inline u32 unclaimed_read(void *, u32, unsigned) {
  return 0xFFFFFFFF;
}
inline void unclaimed_write(void *, u32, u32, unsigned) {}
inline void fresh_port_tables() {
  io_handler_record *heads[2] = {&qx_devices.default_read_record, &qx_devices.default_write_record};
  heads[0]->handler = (void *)unclaimed_read;
  heads[1]->handler = (void *)unclaimed_write;
  for (io_handler_record *h : heads) {
    h->next = h->prev = h;
    h->owner = nullptr;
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
}

// Panics are reported and the run goes on, so that tests can look at them.
inline void report_panics() {
  logfunctions::default_onoff[LOGLEV_PANIC] = ACT_REPORT;
  io->set_log_action(LOGLEV_PANIC, ACT_REPORT);
}

// The saved state of a list as (path, value) pairs, numbers and raw blocks alike.
inline void snapshot(qx_param_c *p, const std::string &path,
                     std::vector<std::pair<std::string, std::string>> &out) {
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
inline std::vector<std::pair<std::string, std::string>> snapshot(qx_list_c *list) {
  std::vector<std::pair<std::string, std::string>> out;
  snapshot(list, "", out);
  return out;
}
// Writes every number of a snapshot back through its parameter, as a restore does.
inline void restore(qx_param_c *p, std::vector<std::pair<std::string, std::string>>::iterator &it) {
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
inline void restore(qx_list_c *list, std::vector<std::pair<std::string, std::string>> snap) {
  auto it = snap.begin();
  restore(list, it);
}

inline void set_slot(int n, const char *plugin) {
  char name[16];
  std::snprintf(name, sizeof(name), "pci.slot.%d", n);
  SIM->get_param_string(name)->set(plugin);
}

// Configuration mechanism #1 through the processor's port path.
inline u32 conf_addr(unsigned bus, unsigned dev, unsigned fn, unsigned reg) {
  return 0x80000000u | bus << 16 | dev << 11 | fn << 8 | (reg & 0xFC);
}
inline u32 cfg_read(unsigned dev, unsigned fn, unsigned reg, unsigned len) {
  qx_devices.outp(0x0CF8, conf_addr(0, dev, fn, reg), 4);
  return qx_devices.inp((u16)(0x0CFC + (reg & 3)), len);
}
inline void cfg_write(unsigned dev, unsigned fn, unsigned reg, u32 value, unsigned len) {
  qx_devices.outp(0x0CF8, conf_addr(0, dev, fn, reg), 4);
  qx_devices.outp((u16)(0x0CFC + (reg & 3)), value, len);
}

}  // namespace pci_test
