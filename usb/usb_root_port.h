#pragma once
// What the OHCI and UHCI controllers do alike around their two root ports: finding a port's
// configuration and saved-state lists by the controller's name ("ohci", "uhci"), plugging and
// unplugging the port's device, taking the runtime "device" parameter of a port, the PCI
// configuration reads and the status-bar activity light. Each controller keeps its own port
// register bits and decides when to call these.

#include "frame/logio.h"
#include "frame/paramtree.h"
#include "frame/types.h"
#include "usb/usb_common.h"

// ports.usb.<hc>.port<p+1>.device, or null before the parameter tree exists.
qx_param_string_c *usb_root_port_device_param(const char *hc, int p);
// ports.usb.<hc>.port<p+1>, or null.
qx_list_c *usb_root_port_config(const char *hc, int p);
// The saved-state list usb_<hc>.hub.port<p+1>.device the port's device fills, or null.
qx_list_c *usb_root_port_state_list(const char *hc, int p);

// Makes ports.usb.<hc> and its ports' device and options changeable at run time (listed in the
// runtime USB menu) and sends a port's device changes to handler.
void usb_root_ports_runtime_params(const char *hc, int ports, param_string_event_handler handler);

// Deletes the device in *slot, if any, and empties its saved-state list.
void usb_root_port_remove_device(const char *hc, int p, usb_device_c **slot);

// Starts a freshly attached device of controller `hc_name` ("uhci", "ohci"). False when it failed
// to start: the caller then detaches it and reports the failure. A device named in the
// configuration that fails while the machine is being built stops the start-up (a panic naming
// the setting and the device's reason), as an unusable ATA disk does.
bool usb_root_port_start_device(logfunctions *hc, const char *hc_name, usb_device_c *dev, int p);

// The zero-based port a runtime device parameter belongs to, from its parent's name "port<n>";
// -1, after a panic, for any other parameter.
int usb_root_port_of_param(logfunctions *hc, qx_param_string_c *param, int ports);

// What a runtime change of a port's device does: "none" unplugs the device of a connected port;
// another device waits in hc->pending_connect for the next frame when the port is empty.
template <class HC>
void usb_root_port_change_device(HC *hc, int p, const char *val, bool connected) {
  if (usb_no_device(val)) {
    if (connected && hc->port[p].device != nullptr)
      hc->usb_set_connect_status((u8)p, hc->port[p].device->type, false);
  } else if (!connected) {
    hc->pending_connect |= (u8)(1 << p);
  }
}

// A port after a controller reset: its device connects again, or an empty port takes the device
// its configuration names.
template <class HC>
void usb_root_port_reconnect(HC *hc, const char *name, int p) {
  if (hc->port[p].device != nullptr) {
    hc->usb_set_connect_status((u8)p, hc->port[p].device->type, true);
  } else {
    qx_list_c *conf = usb_root_port_config(name, p);
    if (conf != nullptr) hc->init_device((u8)p, conf);
  }
}

// The root ports' part of every frame: each device's own timer, and the devices that a runtime
// change left waiting plugged in.
template <class HC>
void usb_root_ports_frame(HC *hc, const char *name, int ports) {
  for (int p = 0; p < ports; p++) {
    if (hc->port[p].device != nullptr) hc->port[p].device->timer();
    if (hc->pending_connect & (1 << p)) {
      qx_list_c *conf = usb_root_port_config(name, p);
      if (conf != nullptr) hc->init_device((u8)p, conf);
      hc->pending_connect &= (u8) ~(1 << p);
    }
  }
}

// A read of the PCI configuration space, little-endian, logged.
u32 usb_hc_pci_read(logfunctions *hc, const u8 *pci_conf, u8 address, unsigned io_len);
void usb_hc_pci_log_write(logfunctions *hc, u8 address, u32 value, unsigned io_len);

// The status-bar light that shows the controller's traffic: lit on each access and put out
// 5 ticks of the light timer after the last.
void usb_activity_light_on(int status_item, int *countdown, int timer, bool write);
void usb_activity_light_tick(int status_item, int *countdown, int timer);
