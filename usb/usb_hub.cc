/*
 * Keeps a status word and a change word for each port, and the two sides of the hub meet in them.
 * Attaching or deleting a port's device sets their bits, the interrupt endpoint turns nonzero
 * change words into a bitmap, and control requests read and clear them. Tokens reach a port's
 * device only while the port is enabled, which a host port reset brings about. Attaching at run
 * time takes two steps: the parameter handler marks the port in pending_connect and timer() later
 * builds the device. Removal takes place inside the handler itself.
 */
#include "usb/usb_hub.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"

// Port status bits (hub class numbering).
#define PORT_STAT_CONNECTION 0x0001
#define PORT_STAT_ENABLE 0x0002
#define PORT_STAT_SUSPEND 0x0004
#define PORT_STAT_POWER 0x0100
#define PORT_STAT_LOW_SPEED 0x0200
// Port change bits.
#define PORT_STAT_C_CONNECTION 0x0001
#define PORT_STAT_C_ENABLE 0x0002
#define PORT_STAT_C_RESET 0x0010

// Hub class requests.
#define ClearHubFeature (0x2000 | USB_REQ_CLEAR_FEATURE)
#define SetHubFeature (0x2000 | USB_REQ_SET_FEATURE)
#define ClearPortFeature (0x2300 | USB_REQ_CLEAR_FEATURE)
#define SetPortFeature (0x2300 | USB_REQ_SET_FEATURE)
#define GetHubStatus (0xA000 | USB_REQ_GET_STATUS)
#define GetHubDescriptor (0xA000 | USB_REQ_GET_DESCRIPTOR)
#define GetPortStatus (0xA300 | USB_REQ_GET_STATUS)

#define PORT_ENABLE 1
#define PORT_SUSPEND 2
#define PORT_RESET 4
#define PORT_POWER 8
// The change selectors run parallel to the change bits: a selector minus 16 is its bit number.
// Selector 20 gives bit 4, and 1 << 4 is 0x10, the value of PORT_STAT_C_RESET. ClearPortFeature
// computes its mask this way, so the two sets of numbers must stay in step.
#define PORT_C_CONNECTION 16
#define PORT_C_RESET 20

static const u8 kHubDevDescriptor[18] = {0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x00, 0x40, 0x09,
                                         0x04, 0x5A, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01};
static const u8 kHubConfigDescriptor[25] = {
    0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xE0, 0x32,  // configuration, self powered
    0x09, 0x04, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00,  // interface: hub class
    0x07, 0x05, 0x81, 0x03, 0x00, 0x00, 0xFF};             // interrupt IN 1, size set per hub
// Offset of the endpoint's packet size: 9 bytes of configuration and 9 of interface descriptor
// come first, and the size is 4 bytes into the endpoint descriptor, so 9 + 9 + 4 = 22. The value
// is patched into the caller's copy, since the table is shared by all hubs.
static const int kConfigEndpointSize = 22;

// The "device" and "options" strings hold at most 511 characters.
static const int kParamLength = 512;
static int serial_number = 1234;
static int hub_count = 0;

// The hub is usable as soon as it is constructed, with connected already 1. The ports start
// powered but empty. The run-time list gets one sublist per port, whose names, "port1" onward, are
// parsed by hub_param_handler() and looked up by timer(), so they must not change on their own.
usb_hub_device_c::usb_hub_device_c(u8 ports_count)
    : n_ports(ports_count),
      config(nullptr),
      state_list(nullptr),
      serial(),
      ports(),
      pending_connect(0) {
  put("USBHB");
  type = USB_DEV_TYPE_HUB;
  maxspeed = USB_SPEED_FULL;
  speed = USB_SPEED_FULL;
  connected = 1;
  snprintf(devname, sizeof(devname), "Mirvo USB HUB");
  // The ports array has a fixed size, so the count is clamped before anything loops over it.
  if (n_ports > USB_HUB_PORTS) n_ports = USB_HUB_PORTS;
  for (int i = 0; i < n_ports; i++) ports[i].PortStatus = PORT_STAT_POWER;
  snprintf(serial, sizeof(serial), "%d", serial_number++);

  qx_list_c *usb_rt = static_cast<qx_list_c *>(SIM ? SIM->get_param("menu.runtime.usb") : nullptr);
  char name[24], label[48];
  snprintf(name, sizeof(name), "exthub%d", ++hub_count);
  snprintf(label, sizeof(label), "External Hub #%d Configuration", hub_count);
  config = new qx_list_c(usb_rt, name, label, n_ports);
  config->set_options(qx_list_c::SHOW_PARENT);
  config->set_runtime_param(1);
  // This pointer is how the static hub_param_handler() gets from a parameter back to its hub.
  config->set_device_param(this);
  for (int i = 0; i < n_ports; i++) {
    snprintf(name, sizeof(name), "port%d", i + 1);
    snprintf(label, sizeof(label), "Port #%d Configuration", i + 1);
    qx_list_c *port = new qx_list_c(config, name, label, 6);
    port->set_options(qx_list_c::SERIES_ASK | qx_list_c::USE_BOX_TITLE);
    port->set_runtime_param(1);
    qx_param_string_c *device =
        new qx_param_string_c(port, "device", "Device", "", "", kParamLength);
    device->set_handler(hub_param_handler);
    device->set_runtime_param(1);
    qx_param_string_c *options =
        new qx_param_string_c(port, "options", "Options", "", "", kParamLength);
    options->set_runtime_param(1);
  }
}

// The devices go first, while the hub's lists still exist. A configuration list that hangs in the
// run-time menu is taken out through its parent; one without a parent is deleted directly.
usb_hub_device_c::~usb_hub_device_c() {
  for (int i = 0; i < n_ports; i++) remove_device((u8)i);
  qx_list_c *usb_rt = static_cast<qx_list_c *>(config->get_parent());
  if (usb_rt != nullptr) {
    usb_rt->remove(config->get_name());
  } else {
    delete config;
  }
}

// Offers the packet to the enabled ports in order and stops at the first device that claims it,
// even if its answer is a NAK or an error. Skipping disabled ports matters while devices still
// share address 0: the host enables one port at a time, so only that device can answer.
int usb_hub_device_c::broadcast_packet(USBPacket *p) {
  for (int i = 0; i < n_ports; i++) {
    usb_device_c *dev = ports[i].device;
    if (dev == nullptr || !(ports[i].PortStatus & PORT_STAT_ENABLE)) continue;
    int ret = dev->handle_packet(p);
    if (ret != USB_RESULT_NOT_ADDRESSED) return ret;
  }
  return USB_RESULT_NOT_ADDRESSED;
}

// Decides whether a packet is for the hub or for something behind it. With the hub at address 2, a
// token for address 0 or 5 goes to the ports and one for address 2 is handled here. Until the hub
// has an address of its own it keeps every packet, so nothing behind it can be reached.
int usb_hub_device_c::handle_packet(USBPacket *p) {
  bool token = p->pid == USB_TOKEN_SETUP || p->pid == USB_TOKEN_IN || p->pid == USB_TOKEN_OUT;
  if (state >= USB_STATE_DEFAULT && addr != 0 && token && p->devaddr != addr)
    return broadcast_packet(p);
  return usb_device_c::handle_packet(p);
}

void usb_hub_device_c::handle_reset() {
  ldebug("Reset");
}

// Answers the status change poll on endpoint 1. Bit 0 stands for the hub itself and is never set
// here; port 1 uses bit 1, so changes on ports 1 and 3 give 0x0A. Reading does not clear anything:
// the same bits are reported until the host clears them with ClearPortFeature.
int usb_hub_device_c::handle_data(USBPacket *p) {
  if (p->pid != USB_TOKEN_IN || p->devep != 1) return refuse();
  // Eight ports need nine bits and so two bytes, but a host that asks for a single byte gets just
  // the low one.
  int n = p->len == 1 ? 1 : status_bytes();
  if (p->len < n) return USB_RESULT_BABBLE;
  unsigned bitmap = 0;
  for (int i = 0; i < n_ports; i++) {
    if (ports[i].PortChange) bitmap |= 1u << (i + 1);
  }
  if (bitmap == 0) return USB_RESULT_NAK;
  for (int i = 0; i < n; i++) p->data[i] = (u8)(bitmap >> (8 * i));
  return n;
}

int usb_hub_device_c::get_descriptor(int value, u8 *data) {
  switch (value >> 8) {
    case USB_DT_DEVICE: memcpy(data, kHubDevDescriptor, 18); return 18;
    case USB_DT_CONFIG:
      memcpy(data, kHubConfigDescriptor, 25);
      data[kConfigEndpointSize] = (u8)status_bytes();
      return 25;
    case USB_DT_STRING:
      switch (value & 0xFF) {
        case 0: return set_language_ids(data);
        case 1: return set_usb_string(data, serial);
        case 2: return set_usb_string(data, "Mirvo USB HUB");
        case 3: return set_usb_string(data, "Mirvo");
        default: error("unknown string descriptor type %i", value & 0xFF); return refuse();
      }
    default: error("unknown descriptor type: 0x%02x", value >> 8); return refuse();
  }
}

int usb_hub_device_c::handle_control(int request, int value, int index, int length, u8 *data) {
  (void)length;
  int port = index - 1;
  bool port_request =
      request == ClearPortFeature || request == SetPortFeature || request == GetPortStatus;
  // Requests number ports from 1, so an index of 0 becomes -1 here. The check stands before
  // everything else because the cases below index ports[] without looking again.
  if (port_request && (port < 0 || port >= n_ports)) return refuse();
  int result;
  // The shared handler has first refusal; the switch sees only what it did not take.
  if (handle_standard_request(request, value, data, &result)) return result;
  switch (request) {
    case EndpointOutRequest | USB_REQ_CLEAR_FEATURE:
      if (index == 0x81) return 0;
      if (value == 0) return refuse();
      return 0;
    case ClearHubFeature:
    case SetHubFeature:
      if (value != 0 && value != 1) return refuse();
      return 0;
    case ClearPortFeature:
      if (value == PORT_ENABLE) {
        ports[port].PortStatus &= ~PORT_STAT_ENABLE;
      } else if (value == PORT_SUSPEND) {
        ports[port].PortStatus &= ~PORT_STAT_SUSPEND;
      } else if (value >= PORT_C_CONNECTION && value <= PORT_C_RESET) {
        ports[port].PortChange &= ~(1 << (value - PORT_C_CONNECTION));
      } else {
        error("Unknown ClearPortFeature: %i", value);
        return refuse();
      }
      return 0;
    case SetPortFeature:
      switch (value) {
        case PORT_RESET:
          // The reset is passed to the device, and only then is the port enabled, so the device is
          // back in its initial state when tokens start to reach it. An empty port accepts the
          // request without any change.
          if (ports[port].device != nullptr) {
            DEV_usb_send_msg(ports[port].device, USB_MESSAGE_RESET);
            ports[port].PortChange |= PORT_STAT_C_RESET;
            ports[port].PortStatus |= PORT_STAT_ENABLE;
          }
          return 0;
        case PORT_POWER: return 0;
        case PORT_SUSPEND: ports[port].PortStatus |= PORT_STAT_SUSPEND; return 0;
        default: error("Unknown SetPortFeature: %i", value); return refuse();
      }
    case DeviceRequest | USB_REQ_GET_DESCRIPTOR: return get_descriptor(value, data);
    case GetHubStatus:
      if (state != USB_STATE_CONFIGURED) return refuse();
      memset(data, 0, 4);
      return 4;
    case GetHubDescriptor: {
      // The removable map has a bit for the hub as well as the ports, while the power mask counts
      // ports alone. With 4 ports both take one byte and the length is 9; with 8 ports they take 2
      // and 1 and the length is 10. The length is therefore stored last.
      int removable = status_bytes(), power = (n_ports + 7) / 8;
      int n = 7;
      data[1] = 0x29;
      data[2] = n_ports;
      data[3] = 0xA9;
      data[4] = 0x00;
      data[5] = 0x32;
      data[6] = 0x64;
      for (int i = 0; i < removable; i++) data[n++] = 0x00;
      for (int i = 0; i < power; i++) data[n++] = 0xFF;
      data[0] = (u8)n;
      return n;
    }
    case GetPortStatus:
      data[0] = (u8)ports[port].PortStatus;
      data[1] = (u8)(ports[port].PortStatus >> 8);
      data[2] = (u8)ports[port].PortChange;
      data[3] = (u8)(ports[port].PortChange >> 8);
      return 4;
    default: error("handle_control: unknown request: 0x%04x", request); return refuse();
  }
}

// Changes the port bits for a device already in the slot; an empty port or a different device type
// makes it do nothing. Attaching also runs the device's init() if it is not connected yet.
// Detaching deletes the device, so callers must not use their pointer to it afterwards.
void usb_hub_device_c::usb_set_connect_status(u8 port, int devtype, bool attach) {
  usb_device_c *dev = ports[port].device;
  if (dev == nullptr || dev->type != devtype) return;
  if (attach) {
    ports[port].PortStatus |= PORT_STAT_CONNECTION;
    ports[port].PortChange |= PORT_STAT_C_CONNECTION;
    if (dev->speed == USB_SPEED_LOW) {
      ports[port].PortStatus |= PORT_STAT_LOW_SPEED;
    } else {
      ports[port].PortStatus &= ~PORT_STAT_LOW_SPEED;
    }
    if (!dev->connected) {
      if (dev->init()) {
        info("port #%d: connect: %s", port + 1, dev->get_info() ? dev->get_info() : "");
      } else {
        // Undoes the attach and deletes dev, so it must not be touched below. The connection
        // change bit stays set, and the host still sees that something happened on the port.
        usb_set_connect_status(port, devtype, false);
        error("port #%d: connect failed", port + 1);
      }
    }
    return;
  }
  ports[port].PortStatus &= ~PORT_STAT_CONNECTION;
  ports[port].PortChange |= PORT_STAT_C_CONNECTION;
  // An enabled port reports the loss of its enable bit too: status 0x0103 becomes 0x0100 and the
  // change word gains 0x0003. The low-speed bit is left as it is until the next attach.
  if (ports[port].PortStatus & PORT_STAT_ENABLE) {
    ports[port].PortStatus &= ~(PORT_STAT_CONNECTION | PORT_STAT_ENABLE);
    ports[port].PortChange |= PORT_STAT_C_CONNECTION | PORT_STAT_C_ENABLE;
  }
  remove_device(port);
}

// Finds the list under which a port's device saves its state, for example "port3.device" for index
// 2. Gives null until register_state_specific() has built the tree.
static qx_list_c *port_state_list(qx_list_c *state_list, int port) {
  if (state_list == nullptr) return nullptr;
  char path[24];
  snprintf(path, sizeof(path), "port%d.device", port + 1);
  return static_cast<qx_list_c *>(SIM->get_param(path, state_list));
}

// The creation call fills the port's slot through the pointer it is given. That has to come before
// the connect step, which looks for the device in the slot.
void usb_hub_device_c::init_device(u8 port, qx_list_c *portconf) {
  int devtype = usb_create_port_device(this, portconf, port, &ports[port].device,
                                       port_state_list(state_list, port));
  if (devtype != USB_DEV_TYPE_NONE) usb_set_connect_status(port, devtype, true);
}

// Does nothing on an empty port, so the destructor can call it for all of them. The saved-state
// list is emptied because its entries belonged to the deleted device.
void usb_hub_device_c::remove_device(u8 port) {
  if (ports[port].device == nullptr) return;
  delete ports[port].device;
  ports[port].device = nullptr;
  qx_list_c *sr = port_state_list(state_list, port);
  if (sr != nullptr) sr->clear();
}

// The number that follows `prefix` in a list's name, or -1.
static int number_after(const char *name, const char *prefix) {
  size_t n = strlen(prefix);
  if (strncmp(name, prefix, n) != 0) return -1;
  // Without digits atoi gives 0, which the caller's range check rejects just like -1.
  return atoi(name + n);
}

// Handles a new "device" string for one port, climbing from the parameter to the port list and
// then to the hub list. An empty choice detaches a connected device at once; a device name on a
// free port is only noted for timer(). A name set on an occupied port has no effect on the device
// there, so it has to be removed first.
const char *usb_hub_device_c::hub_param_handler(qx_param_string_c *param, int set,
                                                const char *oldval, const char *val, int maxlen) {
  (void)oldval;
  (void)maxlen;
  if (!set) return val;
  qx_param_c *portlist = param->get_parent();
  qx_param_c *hublist = portlist ? portlist->get_parent() : nullptr;
  usb_hub_device_c *hub =
      hublist ? static_cast<usb_hub_device_c *>(hublist->get_device_param()) : nullptr;
  if (hub == nullptr) {
    qx_devices.panic("hub_param_handler: external hub not found");
    return val;
  }
  int hubnum = number_after(hublist->get_name(), "exthub");
  int portnum = number_after(portlist->get_name(), "port");
  if (portnum < 1 || portnum > hub->n_ports) {
    hub->panic("usb_param_handler called with unexpected parameter '%s'", param->get_name());
    return val;
  }
  hub->info("USB hub #%d, port #%d experimental device change", hubnum, portnum);
  int port = portnum - 1;
  bool empty = usb_no_device(val);
  bool connected = (hub->ports[port].PortStatus & PORT_STAT_CONNECTION) != 0;
  if (empty) {
    if (connected) {
      usb_device_c *dev = hub->ports[port].device;
      hub->usb_set_connect_status((u8)port, dev ? dev->type : 0, false);
    }
  } else if (!connected) {
    hub->pending_connect |= (u16)(1 << port);
  }
  return val;
}

// Runs the devices' timers and carries out attaches noted by the handler. By then the handler has
// returned, and the port's list is read afresh. A device built here gets its first tick on the
// next call.
void usb_hub_device_c::timer() {
  for (int i = 0; i < n_ports; i++) {
    if (ports[i].device != nullptr) ports[i].device->timer();
    if (pending_connect & (1 << i)) {
      char name[8];
      snprintf(name, sizeof(name), "port%d", i + 1);
      qx_list_c *portconf = static_cast<qx_list_c *>(config->get_by_name(name));
      if (portconf != nullptr) init_device((u8)i, portconf);
      // Cleared whether or not the attach worked, so a device that fails to start is not tried
      // again on each tick.
      pending_connect &= (u16) ~(1 << i);
    }
  }
}

void usb_hub_device_c::register_state_specific(qx_list_c *parent) {
  // Kept in a member because devices that are attached later register themselves below it.
  state_list = new qx_list_c(parent, "hub", "USB HUB Device State", n_ports);
  for (int i = 0; i < n_ports; i++) {
    char name[8];
    snprintf(name, sizeof(name), "port%d", i + 1);
    qx_list_c *port = new qx_list_c(state_list, name, 3);
    new qx_shadow_num_c(port, "PortStatus", &ports[i].PortStatus, 16);
    new qx_shadow_num_c(port, "PortChange", &ports[i].PortChange, 16);
    new qx_list_c(port, "device", 20);
  }
}

void usb_hub_device_c::after_restore_state() {
  for (int i = 0; i < n_ports; i++) {
    if (ports[i].device != nullptr) ports[i].device->after_restore_state();
  }
}
