#include "usb/usb_common.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "platform/devices.h"
#include "usb/usb_hid.h"
#include "usb/usb_hub.h"
#include "usb/usb_msd.h"
#include "usb/usb_printer.h"

qx_usb_devctl_c *theUsbDevCtl = nullptr;

int libusb_common_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)plugin;
  (void)type;
  (void)argc;
  (void)argv;
  theUsbDevCtl = new qx_usb_devctl_c();
  qx_devices.usb_devctl = theUsbDevCtl;
  return 0;
}

void libusb_common_LTX_plugin_fini() {
  if (theUsbDevCtl == nullptr) return;
  if (qx_devices.usb_devctl == theUsbDevCtl) qx_devices.usb_devctl = &qx_devices.stubs.usb_devctl;
  delete theUsbDevCtl;
  theUsbDevCtl = nullptr;
}

// ---- Device base ----

usb_device_c::usb_device_c()
    : type(0),
      connected(0),
      maxspeed(0),
      speed(0),
      addr(0),
      devname(),
      state(USB_STATE_DETACHED),
      setup_buf(),
      data_buf(),
      remote_wakeup(0),
      setup_state(CONTROL_IDLE),
      setup_len(0),
      setup_index(0),
      stall(0) {}

int usb_device_c::handle_control(int request, int value, int index, int length, u8 *data) {
  (void)request;
  (void)value;
  (void)index;
  (void)length;
  (void)data;
  return 0;
}

int usb_device_c::handle_data(USBPacket *p) {
  (void)p;
  return 0;
}

static bool is_device_to_host(const u8 *setup) {
  return (setup[0] & 0x80) != 0;
}

int usb_device_c::handle_packet(USBPacket *p) {
  switch (p->pid) {
    case USB_MESSAGE_ATTACH: state = USB_STATE_ATTACHED; return 0;
    case USB_MESSAGE_DETACH: state = USB_STATE_DETACHED; return 0;
    case USB_MESSAGE_RESET:
      remote_wakeup = 0;
      addr = 0;
      state = USB_STATE_DEFAULT;
      handle_reset();
      return 0;
    case USB_TOKEN_SETUP:
    case USB_TOKEN_IN:
    case USB_TOKEN_OUT: break;
    default: return refuse();
  }
  if (state < USB_STATE_DEFAULT || p->devaddr != addr) return USB_RESULT_NOT_ADDRESSED;
  if (p->pid == USB_TOKEN_SETUP) return handle_setup(p);
  if (p->pid == USB_TOKEN_IN) return handle_in(p);
  return handle_out(p);
}

int usb_device_c::handle_setup(USBPacket *p) {
  if (p->len != 8) return refuse();
  stall = 0;
  setup_index = 0;
  memcpy(setup_buf, p->data, 8);
  setup_len = setup_buf[6] | (setup_buf[7] << 8);
  int request = (setup_buf[0] << 8) | setup_buf[1];
  int value = setup_buf[2] | (setup_buf[3] << 8);
  int index = setup_buf[4] | (setup_buf[5] << 8);
  if (is_device_to_host(setup_buf)) {
    int ret = handle_control(request, value, index, setup_len, data_buf);
    if (ret < 0) return ret;
    if (ret < setup_len) setup_len = ret;
    setup_state = CONTROL_DATA;
    return ret;
  }
  // The data stage of a host-to-device request is collected in data_buf; a request announcing
  // more than it holds is refused rather than written past its end.
  if (setup_len > USB_CONTROL_BUFFER_SIZE) {
    setup_state = CONTROL_IDLE;
    return refuse();
  }
  setup_state = setup_len == 0 ? CONTROL_STATUS : CONTROL_DATA;
  return 0;
}

int usb_device_c::handle_in(USBPacket *p) {
  if (stall) return USB_RESULT_STALL;
  if (p->devep != 0) return handle_data(p);
  bool in_request = is_device_to_host(setup_buf);
  switch (setup_state) {
    case CONTROL_DATA: {
      if (!in_request) {
        setup_state = CONTROL_IDLE;
        return refuse();
      }
      int n = setup_len - setup_index;
      if (p->len < n) n = p->len;
      memcpy(p->data, data_buf + setup_index, n);
      setup_index += n;
      if (setup_index >= setup_len) setup_state = CONTROL_STATUS;
      return n;
    }
    case CONTROL_STATUS: {
      if (in_request) return 0;
      setup_state = CONTROL_IDLE;
      int request = (setup_buf[0] << 8) | setup_buf[1];
      int value = setup_buf[2] | (setup_buf[3] << 8);
      int index = setup_buf[4] | (setup_buf[5] << 8);
      int ret = handle_control(request, value, index, setup_len, data_buf);
      return ret > 0 ? 0 : ret;
    }
    default: return refuse();
  }
}

int usb_device_c::handle_out(USBPacket *p) {
  if (stall) return USB_RESULT_STALL;
  if (p->devep != 0) return handle_data(p);
  bool in_request = is_device_to_host(setup_buf);
  switch (setup_state) {
    case CONTROL_DATA: {
      if (in_request) {
        setup_state = CONTROL_IDLE;  // the host ends the data stage early with the status OUT
        return 0;
      }
      int n = setup_len - setup_index;
      if (p->len < n) n = p->len;
      memcpy(data_buf + setup_index, p->data, n);
      setup_index += n;
      if (setup_index >= setup_len) setup_state = CONTROL_STATUS;
      return n;
    }
    case CONTROL_STATUS:
      if (in_request) setup_state = CONTROL_IDLE;
      return 0;
    default: return refuse();
  }
}

int usb_device_c::set_remote_wakeup_feature(int request, int value) {
  if (value != USB_DEVICE_REMOTE_WAKEUP) return refuse();
  remote_wakeup = (request & 0xFF) == USB_REQ_SET_FEATURE;
  return 0;
}

int usb_device_c::set_language_ids(u8 *data) {
  data[0] = 4;
  data[1] = USB_DT_STRING;
  data[2] = 0x09;  // English (United States)
  data[3] = 0x04;
  return 4;
}

bool usb_device_c::handle_standard_request(int request, int value, u8 *data, int *result) {
  switch (request) {
    case DeviceOutRequest | USB_REQ_CLEAR_FEATURE:
    case DeviceOutRequest | USB_REQ_SET_FEATURE:
      *result = set_remote_wakeup_feature(request, value);
      return true;
    case DeviceOutRequest | USB_REQ_SET_ADDRESS:
      addr = (u8)value;
      state = USB_STATE_ADDRESS;
      *result = 0;
      return true;
    case DeviceOutRequest | USB_REQ_SET_CONFIGURATION:
      state = USB_STATE_CONFIGURED;
      *result = 0;
      return true;
    case DeviceOutRequest | USB_REQ_SET_INTERFACE: *result = 0; return true;
    case DeviceRequest | USB_REQ_GET_STATUS:
      if (state == USB_STATE_DEFAULT) {
        *result = refuse();
        return true;
      }
      data[0] = (u8)(1 | (remote_wakeup ? 2 : 0));  // self powered, remote wake-up
      data[1] = 0;
      *result = 2;
      return true;
    case DeviceRequest | USB_REQ_GET_CONFIGURATION:
      data[0] = 1;
      *result = 1;
      return true;
    case DeviceRequest | USB_REQ_GET_INTERFACE:
      data[0] = 0;
      *result = 1;
      return true;
    default: return false;
  }
}

void usb_device_c::register_state(qx_list_c *parent) {
  qx_list_c *list = new qx_list_c(parent, "d", "Common USB Device State", 6);
  new qx_shadow_num_c(list, "addr", &addr);
  new qx_shadow_num_c(list, "state", &state);
  new qx_shadow_num_c(list, "remote_wakeup", &remote_wakeup);
  register_state_specific(parent);
}

int usb_device_c::set_usb_string(u8 *buf, const char *str) {
  size_t len = strlen(str);
  if (len > 32) {
    buf[0] = 0;
    return 0;
  }
  buf[0] = (u8)(2 + 2 * len);
  buf[1] = USB_DT_STRING;
  for (size_t i = 0; i < len; i++) {
    buf[2 + 2 * i] = (u8)str[i];
    buf[3 + 2 * i] = 0;
  }
  return (int)(2 + 2 * len);
}

void usb_device_c::usb_dump_packet(const u8 *data, unsigned size) {
  // Every bulk packet passes here: the hex text is made only when debug lines are kept.
  if (getonoff(LOGLEV_DEBUG) == ACT_IGNORE) return;
  ldebug("Packet contents (in hex):");
  for (unsigned line = 0; line < size; line += 16) {
    char text[16 + 16 * 3];
    int at = snprintf(text, sizeof(text), "  0x%04X ", line);
    for (unsigned i = line; i < size && i < line + 16; i++)
      at += snprintf(text + at, sizeof(text) - at, " %02X", data[i]);
    ldebug("%s", text);
  }
}

void usb_device_c::usb_send_msg(int msg) {
  USBPacket p = {};
  p.pid = msg;
  handle_packet(&p);
}

// ---- Device factory ----

bool usb_no_device(const char *devname) {
  return devname[0] == 0 || !strcmp(devname, "none");
}

int usb_create_port_device(logfunctions *owner, qx_list_c *portconf, int port, usb_device_c **slot,
                           qx_list_c *sr_list) {
  qx_param_string_c *device = static_cast<qx_param_string_c *>(portconf->get_by_name("device"));
  if (device == nullptr || usb_no_device(device->getptr())) return USB_DEV_TYPE_NONE;
  if (*slot != nullptr) {
    owner->error("init_device(): port%d already in use", port + 1);
    return USB_DEV_TYPE_NONE;
  }
  void *created = nullptr;
  int type = DEV_usb_init_device(portconf, owner, &created, sr_list);
  *slot = static_cast<usb_device_c *>(created);
  return *slot != nullptr ? type : USB_DEV_TYPE_NONE;
}

static bool starts_with(const char *s, const char *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

// A value "<prefix>:<text>" with at least one character of text.
static bool has_colon_argument(const char *s, const char *prefix) {
  size_t n = strlen(prefix);
  return strlen(s) >= n + 2 && s[n] == ':';
}

static int hub_port_count(const char *devname, logfunctions *hub) {
  if (!strcmp(devname, "hub")) return 4;
  if (devname[3] != ':') {
    hub->panic("USB device 'hub' needs the port count separated with a colon");
    return 4;
  }
  int ports = 0;
  for (const char *c = devname + 4; isdigit((unsigned char)*c) && ports < 1000; c++)
    ports = ports * 10 + (*c - '0');
  if (ports < 2 || ports > 8) {
    hub->panic("USB device 'hub': invalid number of ports");
    ports = 8;  // a hub has at most 8 ports
  }
  return ports;
}

usb_device_c *qx_usb_devctl_c::create_device(const char *devname, logfunctions *hub) {
  if (!strcmp(devname, "mouse")) return new usb_hid_device_c(USB_DEV_TYPE_MOUSE);
  if (!strcmp(devname, "tablet")) return new usb_hid_device_c(USB_DEV_TYPE_TABLET);
  if (!strcmp(devname, "keypad")) return new usb_hid_device_c(USB_DEV_TYPE_KEYPAD);
  // The mass-storage devices and the printer take the text after the colon.
  if (starts_with(devname, "disk")) {
    if (!has_colon_argument(devname, "disk")) {
      hub->panic("USB device 'disk' needs a filename separated with a colon");
      return nullptr;
    }
    return new usb_msd_device_c(USB_DEV_TYPE_DISK, devname + 5);
  }
  if (starts_with(devname, "cdrom")) {
    if (!has_colon_argument(devname, "cdrom")) {
      hub->panic("USB device 'cdrom' needs a filename separated with a colon");
      return nullptr;
    }
    return new usb_msd_device_c(USB_DEV_TYPE_CDROM, devname + 6);
  }
  if (starts_with(devname, "hub")) return new usb_hub_device_c((u8)hub_port_count(devname, hub));
  if (starts_with(devname, "printer")) {
    if (!has_colon_argument(devname, "printer")) {
      hub->panic("USB device 'printer' needs a filename separated with a colon");
      return nullptr;
    }
    return new usb_printer_device_c(USB_DEV_TYPE_PRINTER, devname + 8);
  }
  hub->panic("unknown USB device: %s", devname);
  return nullptr;
}

int qx_usb_devctl_c::init_device(qx_list_c *portconf, logfunctions *hub, void **device,
                                 qx_list_c *sr_list) {
  qx_param_string_c *devparam =
      portconf ? static_cast<qx_param_string_c *>(portconf->get_by_name("device")) : nullptr;
  if (devparam == nullptr) return USB_DEV_TYPE_NONE;
  usb_device_c *dev = create_device(devparam->getptr(), hub);
  if (dev == nullptr) return USB_DEV_TYPE_NONE;
  *device = dev;
  if (sr_list != nullptr) dev->register_state(sr_list);
  parse_port_options(dev, portconf);
  return dev->type;
}

void qx_usb_devctl_c::usb_send_msg(void *dev, int msg) {
  static_cast<usb_device_c *>(dev)->usb_send_msg(msg);
}

static int speed_of(const char *word) {
  static const char *const names[] = {"low", "full", "high", "super"};
  for (int i = 0; i < 4; i++) {
    if (!strcmp(word, names[i])) return i;
  }
  return -1;
}

void qx_usb_devctl_c::parse_port_options(usb_device_c *device, qx_list_c *portconf) {
  qx_param_string_c *optparam = static_cast<qx_param_string_c *>(portconf->get_by_name("options"));
  if (optparam == nullptr || optparam->getptr()[0] == 0) return;
  const int kMaxItems = 16;
  char items[kMaxItems][512];
  int count = 0;
  const char *s = optparam->getptr();
  while (*s) {
    char item[512];
    size_t n = 0;
    for (; *s && *s != ','; s++) {
      if (!isspace((unsigned char)*s) && n < sizeof(item) - 1) item[n++] = *s;
    }
    if (*s == ',') s++;
    item[n] = 0;
    if (n == 0) continue;
    if (count == kMaxItems) {
      error("too many parameters, max is 16");
      break;
    }
    memcpy(items[count++], item, n + 1);
  }
  int speed = USB_SPEED_LOW;
  for (int i = 0; i < count; i++) {
    const char *item = items[i];
    if (starts_with(item, "speed:")) {
      const char *word = item + 6;
      int value = speed_of(word);
      if (value < 0) {
        error("unknown USB device speed: '%s'", word);
      } else {
        speed = value;
      }
      if (speed > device->maxspeed) {
        error("unsupported USB device speed: '%s'", word);
      } else {
        device->speed = speed;
      }
      continue;
    }
    if (!device->set_option(item)) error("unknown USB device option: '%s'", item);
  }
}
