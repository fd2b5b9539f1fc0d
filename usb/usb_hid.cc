#include "usb/usb_hid.h"

#include <cstdio>
#include <cstring>

#include "frame/paramtree.h"
#include "platform/devices.h"

namespace {

const u8 kMouseDevDescriptor[18] = {0x12, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x27,
                                    0x06, 0x01, 0x00, 0x00, 0x00, 0x03, 0x02, 0x01, 0x01};
const u8 kKeypadDevDescriptor[18] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0xB4,
                                     0x04, 0x01, 0x01, 0x01, 0x00, 0x03, 0x02, 0x01, 0x01};

const u8 kMouseConfigDescriptor[34] = {
    0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x04, 0xA0, 0x32,  // configuration
    0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x01, 0x02, 0x05,  // interface: boot mouse
    0x09, 0x21, 0x00, 0x01, 0x00, 0x01, 0x22, 0x32, 0x00,  // HID, 50-byte report descriptor
    0x07, 0x05, 0x81, 0x03, 0x03, 0x00, 0x0A};             // interrupt IN 1, 3 bytes, 10 ms
const u8 kTabletConfigDescriptor[34] = {
    0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x04, 0xA0, 0x32,  // configuration
    0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x01, 0x02, 0x05,  // interface
    0x09, 0x21, 0x00, 0x01, 0x00, 0x01, 0x22, 0x4A, 0x00,  // HID, 74-byte report descriptor
    0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x0A};             // interrupt IN 1, 8 bytes, 10 ms
const u8 kKeypadConfigDescriptor[59] = {
    0x09, 0x02, 0x3B, 0x00, 0x02, 0x01, 0x04, 0xA0, 0x32,  // configuration, two interfaces
    0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x01, 0x01, 0x05,  // interface 0: boot keyboard
    0x09, 0x21, 0x00, 0x01, 0x00, 0x01, 0x22, 0x41, 0x00,  // HID, 65-byte report descriptor
    0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x0A,              // interrupt IN 1
    0x09, 0x04, 0x01, 0x00, 0x01, 0x03, 0x01, 0x02, 0x06,  // interface 1: boot mouse
    0x09, 0x21, 0x00, 0x01, 0x00, 0x01, 0x22, 0x32, 0x00,  // HID, 50-byte report descriptor
    0x07, 0x05, 0x82, 0x03, 0x08, 0x00, 0x0A};             // interrupt IN 2

const u8 kMouseHidDescriptor[9] = {0x09, 0x21, 0x00, 0x01, 0x00, 0x01, 0x22, 0x32, 0x00};
const u8 kTabletHidDescriptor[9] = {0x09, 0x21, 0x00, 0x01, 0x00, 0x01, 0x22, 0x4A, 0x00};

const u8 kMouseReportDescriptor[50] = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00,
                                       0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01,
                                       0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05,
                                       0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81,
                                       0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0};
const u8 kTabletReportDescriptor[74] = {
    0x05, 0x01, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29,
    0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05,
    0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xFF, 0x7F, 0x35, 0x00,
    0x46, 0xFE, 0x7F, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0x05, 0x01, 0x09, 0x38, 0x15, 0x81,
    0x25, 0x7F, 0x35, 0x00, 0x45, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0, 0xC0};
const u8 kKeypadReportDescriptor0[65] = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
    0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
    0x81, 0x01, 0x95, 0x03, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x03, 0x91,
    0x02, 0x95, 0x05, 0x75, 0x01, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00,
    0x26, 0xFF, 0x00, 0x05, 0x07, 0x19, 0x00, 0x2A, 0xFF, 0x00, 0x81, 0x00, 0xC0};
const u8 kKeypadReportDescriptor1[50] = {
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x19, 0x00, 0x2A, 0x3C, 0x02,
    0x15, 0x00, 0x26, 0x3C, 0x02, 0x95, 0x01, 0x75, 0x10, 0x81, 0x00, 0xC0, 0x05,
    0x01, 0x09, 0x80, 0xA1, 0x01, 0x85, 0x02, 0x19, 0x81, 0x29, 0x83, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0x95, 0x05, 0x81, 0x01, 0xC0};

// Scan-code set 2 sequence of a keypad key and the boot keyboard report it produces.
struct keypad_key_t {
  u8 scan_codes[8];
  u8 report[8];
};
const keypad_key_t kKeypadLookup[18] = {
    {{0x6C}, {0, 0, 0x5F}},        // keypad 7
    {{0x6B}, {0, 0, 0x5C}},        // keypad 4
    {{0x69}, {0, 0, 0x59}},        // keypad 1
    {{0x70}, {0, 0, 0x62}},        // keypad 0
    {{0xE0, 0x4A}, {0, 0, 0x54}},  // keypad /
    {{0x75}, {0, 0, 0x60}},        // keypad 8
    {{0x73}, {0, 0, 0x5D}},        // keypad 5
    {{0x72}, {0, 0, 0x5A}},        // keypad 2
    {{0x7C}, {0, 0, 0x55}},        // keypad *
    {{0x7D}, {0, 0, 0x61}},        // keypad 9
    {{0x74}, {0, 0, 0x5E}},        // keypad 6
    {{0x7A}, {0, 0, 0x5B}},        // keypad 3
    {{0x71}, {0, 0, 0x63}},        // keypad .
    {{0x7B}, {0, 0, 0x56}},        // keypad -
    {{0x79}, {0, 0, 0x57}},        // keypad +
    {{0xE0, 0x5A}, {0, 0, 0x58}},  // keypad Enter
    {{0}, {0}},
    {{0}, {0}},
};

int copy_descriptor(u8 *data, const u8 *desc, int size) {
  memcpy(data, desc, size);
  return size;
}

}  // namespace

usb_hid_device_c::usb_hid_device_c(int kind)
    : mouse_delayed_dx(0),
      mouse_delayed_dy(0),
      mouse_delayed_dz(0),
      mouse_x(0),
      mouse_y(0),
      mouse_z(0),
      b_state(0),
      saved_key(),
      key_pad_packet() {
  put("USBHI");
  type = kind;
  connected = 1;
  maxspeed = USB_SPEED_LOW;
  speed = USB_SPEED_LOW;
  const char *name = kind == USB_DEV_TYPE_MOUSE    ? "USB Mouse"
                     : kind == USB_DEV_TYPE_TABLET ? "USB Tablet"
                                                   : "USB/PS2 Keypad";
  snprintf(devname, sizeof(devname), "%s", name);
  if (kind == USB_DEV_TYPE_KEYPAD) {
    DEV_register_removable_keyboard(this, key_enq_static);
  } else {
    DEV_register_removable_mouse(this, mouse_enq_static, mouse_enabled_changed);
  }
}

usb_hid_device_c::~usb_hid_device_c() {
  if (type == USB_DEV_TYPE_KEYPAD) {
    DEV_unregister_removable_keyboard(this);
  } else {
    DEV_unregister_removable_mouse(this);
  }
}

void usb_hid_device_c::handle_reset() {
  mouse_delayed_dx = mouse_delayed_dy = mouse_delayed_dz = 0;
  mouse_x = mouse_y = 0;
  mouse_z = 0;
  b_state = 0;
  memset(saved_key, 0, sizeof(saved_key));
  memset(key_pad_packet, 0, sizeof(key_pad_packet));
  ldebug("Reset");
}

int usb_hid_device_c::get_descriptor(int value, u8 *data) {
  bool keypad = type == USB_DEV_TYPE_KEYPAD;
  switch (value >> 8) {
    case USB_DT_DEVICE:
      return copy_descriptor(data, keypad ? kKeypadDevDescriptor : kMouseDevDescriptor, 18);
    case USB_DT_CONFIG:
      if (keypad) return copy_descriptor(data, kKeypadConfigDescriptor, 59);
      if (type == USB_DEV_TYPE_TABLET) return copy_descriptor(data, kTabletConfigDescriptor, 34);
      return copy_descriptor(data, kMouseConfigDescriptor, 34);
    case USB_DT_STRING:
      switch (value & 0xFF) {
        case 0: {
          static const u8 languages[4] = {0x04, 0x03, 0x09, 0x04};
          return copy_descriptor(data, languages, 4);
        }
        case 1: return set_usb_string(data, "1");
        case 2:
          if (devname[0] == 0) return refuse();
          return set_usb_string(data, devname);
        case 3: return set_usb_string(data, "MIRVO");
        case 4: return set_usb_string(data, "HID Mouse");
        case 5: return set_usb_string(data, "Endpoint1 Interrupt Pipe");
        default:
          error("USB HID handle_control: unknown string descriptor 0x%02x", value & 0xFF);
          return refuse();
      }
    default:
      error("USB HID handle_control: unknown descriptor type 0x%02x", value >> 8);
      return refuse();
  }
}

int usb_hid_device_c::get_hid_descriptor(int value, int index, u8 *data) {
  switch (value >> 8) {
    case 0x21:
      return copy_descriptor(
          data, type == USB_DEV_TYPE_TABLET ? kTabletHidDescriptor : kMouseHidDescriptor, 9);
    case 0x22:
      if (type == USB_DEV_TYPE_TABLET) return copy_descriptor(data, kTabletReportDescriptor, 74);
      if (type == USB_DEV_TYPE_KEYPAD) {
        if (index == 0) return copy_descriptor(data, kKeypadReportDescriptor0, 65);
        return copy_descriptor(data, kKeypadReportDescriptor1, 50);
      }
      return copy_descriptor(data, kMouseReportDescriptor, 50);
    case 0x23:
      error("USB HID handle_control: Host requested the HID Physical Descriptor");
      return refuse();
    default:
      error("USB HID handle_control: unknown HID descriptor 0x%02x", value >> 8);
      return refuse();
  }
}

int usb_hid_device_c::handle_control(int request, int value, int index, int length, u8 *data) {
  int result;
  if (handle_standard_request(request, value, data, &result)) return result;
  switch (request) {
    case DeviceRequest | USB_REQ_GET_DESCRIPTOR: return get_descriptor(value, data);
    case InterfaceRequest | USB_REQ_GET_DESCRIPTOR: return get_hid_descriptor(value, index, data);
    case ClassInterfaceRequest | 0x01:  // GET_REPORT
      if (type == USB_DEV_TYPE_MOUSE || type == USB_DEV_TYPE_TABLET)
        return mouse_poll(data, length);
      if (type == USB_DEV_TYPE_KEYPAD) {
        memcpy(data, key_pad_packet, 8);
        return 8;
      }
      return refuse();
    case ClassInterfaceOutRequest | 0x09:  // SET_REPORT
      if (type != USB_DEV_TYPE_KEYPAD) return refuse();
      info("keypad NUMLOCK %s", (data[0] & 1) ? "on" : "off");
      return 0;
    case ClassInterfaceOutRequest | 0x0A:  // SET_IDLE
    case ClassInterfaceOutRequest | 0x0B:  // SET_PROTOCOL
      return 0;
    default: error("USB HID handle_control: unknown request 0x%04x", request); return refuse();
  }
}

int usb_hid_device_c::handle_data(USBPacket *p) {
  if (p->pid == USB_TOKEN_OUT) {
    error("USB HID handle_data: unexpected pid TOKEN_OUT");
    return refuse();
  }
  if (p->pid != USB_TOKEN_IN) return refuse();
  if (p->devep == 1) {
    if (type == USB_DEV_TYPE_KEYPAD) return keypad_poll(p->data, p->len);
    return mouse_poll(p->data, p->len);
  }
  if (p->devep == 2 && type == USB_DEV_TYPE_KEYPAD) return mouse_poll(p->data, p->len);
  return refuse();
}

int usb_hid_device_c::keypad_poll(u8 *buf, int len) {
  memcpy(buf, key_pad_packet, len < 8 ? (len < 0 ? 0 : len) : 8);
  return 8;
}

// Takes one report's worth out of a motion accumulator.
static int take_report_value(int &acc) {
  int v;
  if (acc > 127) {
    v = 127;
    acc -= 127;
  } else if (acc < -128) {
    v = -128;
    acc += 128;
  } else {
    v = acc;
    acc = 0;
  }
  return v;
}

static int clamp_s8(int v) {
  return v < -128 ? -128 : (v > 127 ? 127 : v);
}

void usb_hid_device_c::mouse_enq(int dx, int dy, int dz, unsigned button_state) {
  if (type == USB_DEV_TYPE_TABLET) {
    mouse_x = (s16)(mouse_x + dx);
    mouse_y = (s16)(mouse_y - dy);
    if (mouse_x < 0) mouse_x = 0;
    if (mouse_y < 0) mouse_y = 0;
    mouse_z = (s8)dz;
    b_state = (u8)button_state;
    return;
  }
  if (dx > 1 || dx < -1) dx /= 2;
  if (dy > 1 || dy < -1) dy /= 2;
  mouse_delayed_dx += clamp_s8(dx);
  mouse_delayed_dy -= clamp_s8(dy);
  mouse_x = (s16)take_report_value(mouse_delayed_dx);
  mouse_y = (s16)take_report_value(mouse_delayed_dy);
  mouse_z = (s8)dz;
  b_state = (u8)button_state;
}

int usb_hid_device_c::mouse_poll(u8 *buf, int len) {
  if (type == USB_DEV_TYPE_TABLET) {
    buf[0] = b_state;
    buf[1] = (u8)mouse_x;
    buf[2] = (u8)((u16)mouse_x >> 8);
    buf[3] = (u8)mouse_y;
    buf[4] = (u8)((u16)mouse_y >> 8);
    buf[5] = (u8)mouse_z;
    mouse_z = 0;
    return 6;
  }
  if (mouse_x == 0 && mouse_y == 0) mouse_enq(0, 0, mouse_z, b_state);
  buf[0] = b_state;
  buf[1] = (u8)mouse_x;
  buf[2] = (u8)mouse_y;
  mouse_x = mouse_y = 0;
  if (len > 3) {
    buf[3] = (u8)mouse_z;
    mouse_z = 0;
    return 4;
  }
  return 3;
}

int usb_hid_device_c::key_enq(const u8 *scan_code) {
  u8 pattern[8] = {};
  bool release = false;
  int n = 0;
  for (int i = 0; i < 8; i++) {
    u8 c = scan_code[i];
    if (c == 0xF0 && (i == 0 || (i == 1 && scan_code[0] == 0xE0))) {
      release = true;
    } else {
      pattern[n++] = c;
    }
    if (c == 0) break;
  }
  if (release && !memcmp(pattern, saved_key, 8)) {
    memset(saved_key, 0, 8);
    memset(key_pad_packet, 0, 8);
    return 1;
  }
  for (const keypad_key_t &key : kKeypadLookup) {
    if (memcmp(pattern, key.scan_codes, 8) != 0) continue;
    memcpy(key_pad_packet, key.report, 8);
    memcpy(saved_key, pattern, 8);
    char text[8 * 6 + 1] = "";
    int at = 0;
    for (int i = 0; i < 8 && pattern[i]; i++)
      at += snprintf(text + at, sizeof(text) - at, i ? "  0x%02x" : "0x%02x", pattern[i]);
    ldebug("Re-routing scan code (%s) to USB keypad", text);
    return 1;
  }
  memset(key_pad_packet, 0, 8);
  memset(saved_key, 0, 8);
  return 0;
}

void usb_hid_device_c::mouse_enq_static(void *dev, int dx, int dy, int dz, unsigned button_state) {
  static_cast<usb_hid_device_c *>(dev)->mouse_enq(dx, dy, dz, button_state);
}

void usb_hid_device_c::mouse_enabled_changed(void *dev, unsigned enabled) {
  if (enabled) static_cast<usb_hid_device_c *>(dev)->handle_reset();
}

unsigned usb_hid_device_c::key_enq_static(void *dev, u8 *scan_code) {
  return (unsigned)static_cast<usb_hid_device_c *>(dev)->key_enq(scan_code);
}

void usb_hid_device_c::register_state_specific(qx_list_c *parent) {
  qx_list_c *list = new qx_list_c(parent, "s", "USB HID Device State", 9);
  new qx_shadow_num_c(list, "mouse_delayed_dx", &mouse_delayed_dx);
  new qx_shadow_num_c(list, "mouse_delayed_dy", &mouse_delayed_dy);
  new qx_shadow_num_c(list, "mouse_delayed_dz", &mouse_delayed_dz);
  new qx_shadow_num_c(list, "mouse_x", &mouse_x);
  new qx_shadow_num_c(list, "mouse_y", &mouse_y);
  new qx_shadow_num_c(list, "mouse_z", &mouse_z);
  new qx_shadow_num_c(list, "b_state", &b_state, 16);
  qx_list_c *key = new qx_list_c(list, "saved_key", 8);
  qx_list_c *packet = new qx_list_c(list, "key_pad_packet", 8);
  for (int i = 0; i < 8; i++) {
    char name[8];
    snprintf(name, sizeof(name), "0x%02x", i);
    new qx_shadow_num_c(key, name, &saved_key[i], 16);
    new qx_shadow_num_c(packet, name, &key_pad_packet[i], 16);
  }
}
