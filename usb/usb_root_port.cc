/*
 * Finds a port's settings and saved-state list by paths built from the controller's name and a
 * one-based port number, while callers count ports from zero. The controllers and the templates in
 * the header use these lookups when they plug, unplug or reset a port. A device is started through
 * its init() and later deleted through the slot that holds it, together with its state entries.
 * The activity light keeps its countdown in the caller's variable, which the access and the timer
 * function share.
 */
#include "usb/usb_root_port.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/pc_system.h"
#include "platform/display_port.h"

qx_param_string_c *usb_root_port_device_param(const char *hc, int p) {
  char path[40];
  snprintf(path, sizeof(path), "ports.usb.%s.port%d.device", hc, p + 1);
  return SIM ? SIM->get_param_string(path) : nullptr;
}

qx_list_c *usb_root_port_config(const char *hc, int p) {
  char path[32];
  snprintf(path, sizeof(path), "ports.usb.%s.port%d", hc, p + 1);
  return SIM ? static_cast<qx_list_c *>(SIM->get_param(path)) : nullptr;
}

// Searches the saved-state tree instead of the configuration, so it gives null until that tree has
// a root.
qx_list_c *usb_root_port_state_list(const char *hc, int p) {
  if (SIM == nullptr || SIM->get_mirvo_root() == nullptr) return nullptr;
  char path[40];
  snprintf(path, sizeof(path), "usb_%s.hub.port%d.device", hc, p + 1);
  return static_cast<qx_list_c *>(SIM->get_param(path, SIM->get_mirvo_root()));
}

void usb_root_ports_runtime_params(const char *hc, int ports, param_string_event_handler handler) {
  char path[32];
  snprintf(path, sizeof(path), "ports.usb.%s", hc);
  qx_list_c *list = SIM ? static_cast<qx_list_c *>(SIM->get_param(path)) : nullptr;
  qx_list_c *usb_rt = SIM ? static_cast<qx_list_c *>(SIM->get_param("menu.runtime.usb")) : nullptr;
  if (list == nullptr) return;
  list->set_options(qx_list_c::SHOW_PARENT);
  list->set_runtime_param(1);
  // The name check keeps a second call from adding the same list to the menu twice.
  if (usb_rt != nullptr && usb_rt->get_by_name(list->get_name()) == nullptr) usb_rt->add(list);
  for (int p = 0; p < ports; p++) {
    qx_list_c *conf = usb_root_port_config(hc, p);
    // A port missing from the configuration is skipped, and the others are still set up.
    if (conf == nullptr) continue;
    conf->set_runtime_param(1);
    qx_param_string_c *device = static_cast<qx_param_string_c *>(conf->get_by_name("device"));
    qx_param_c *options = conf->get_by_name("options");
    if (device != nullptr) {
      device->set_runtime_param(1);
      device->set_handler(handler);
    }
    if (options != nullptr) options->set_runtime_param(1);
  }
}

void usb_root_port_remove_device(const char *hc, int p, usb_device_c **slot) {
  if (*slot == nullptr) return;
  // The device goes first and its slot is nulled, so a second call does nothing. The state list
  // must then be emptied, because its entries point at fields inside the deleted device.
  delete *slot;
  *slot = nullptr;
  qx_list_c *sr = usb_root_port_state_list(hc, p);
  if (sr != nullptr) sr->clear();
}

bool usb_root_port_start_device(logfunctions *hc, const char *hc_name, usb_device_c *dev, int p) {
  if (!dev->init()) {
    // Devices plugged from the menu at run time only report; the caller logs that.
    if (SIM != nullptr && SIM->get_init_done() <= 0) {
      hc->panic("usb_%s: port%d: %s", hc_name, p + 1,
                dev->init_problem.empty() ? "the device could not be started"
                                          : dev->init_problem.c_str());
    }
    return false;
  }
  // get_info() may return null, which must not reach a %s format.
  hc->info("port #%d: connect: %s", p + 1, dev->get_info() ? dev->get_info() : "");
  return true;
}

int usb_root_port_of_param(logfunctions *hc, qx_param_string_c *param, int ports) {
  qx_param_c *portlist = param->get_parent();
  const char *name = portlist ? portlist->get_name() : "";
  // For a parent named "port2", atoi reads 2 and the function returns 1. A missing parent or
  // another name gives 0, which the range check rejects.
  int portnum = strncmp(name, "port", 4) == 0 ? atoi(name + 4) : 0;
  if (portnum < 1 || portnum > ports) {
    hc->panic("usb_param_handler called with unexpected parameter '%s'", param->get_name());
    return -1;
  }
  hc->info("USB port #%d experimental device change", portnum);
  return portnum - 1;
}

u32 usb_hc_pci_read(logfunctions *hc, const u8 *pci_conf, u8 address, unsigned io_len) {
  u32 value = 0;
  // Bytes are joined lowest address first: 0x34 followed by 0x12 reads as 0x1234. The u8 cast
  // wraps the index inside the 256-byte space, and the limit of four keeps the shift below 32.
  for (unsigned i = 0; i < io_len && i < 4; i++)
    value |= (u32)pci_conf[(u8)(address + i)] << (8 * i);
  if (io_len == 1) hc->ldebug("read  PCI register 0x%02x value 0x%02x", address, value);
  if (io_len == 2) hc->ldebug("read  PCI register 0x%02x value 0x%04x", address, value);
  if (io_len == 4) hc->ldebug("read  PCI register 0x%02x value 0x%08x", address, value);
  return value;
}

void usb_hc_pci_log_write(logfunctions *hc, u8 address, u32 value, unsigned io_len) {
  if (io_len == 1) hc->ldebug("write PCI register 0x%02x value 0x%02x", address, value);
  if (io_len == 2) hc->ldebug("write PCI register 0x%02x value 0x%04x", address, value);
  if (io_len == 4) hc->ldebug("write PCI register 0x%02x value 0x%08x", address, value);
}

void usb_activity_light_on(int status_item, int *countdown, int timer, bool write) {
  // The display is touched just when the light was out, so during steady traffic an access costs
  // only the new countdown and the timer restart.
  if (*countdown == 0 && status_item >= 0 && qx_display != nullptr)
    qx_display->statusbar_setitem(status_item, true, write);
  *countdown = 5;
  if (timer != TIMER_HANDLE_NONE) DEV_activate_timer(timer, 5000, 0);
}

void usb_activity_light_tick(int status_item, int *countdown, int timer) {
  // A tick with the light already out does nothing and does not start the timer again. From 5,
  // four ticks restart it and the fifth puts the light out.
  if (*countdown <= 0) return;
  (*countdown)--;
  if (*countdown > 0) {
    DEV_activate_timer(timer, 5000, 0);
  } else if (status_item >= 0 && qx_display != nullptr) {
    qx_display->statusbar_setitem(status_item, false, false);
  }
}
