#pragma once
// Driving a USB device as a host controller does: tokens built into packets, whole control
// transfers (SETUP, data stage, status stage), and port configuration lists for the factory.

#include <cstring>
#include <vector>

#include "frame/paramtree.h"
#include "usb/usb_common.h"

namespace usb_test {

inline int token(usb_device_c &dev, int pid, u8 addr, u8 ep, u8 *data, int len) {
  USBPacket p = {};
  p.pid = pid;
  p.devaddr = addr;
  p.devep = ep;
  p.data = data;
  p.len = len;
  return dev.handle_packet(&p);
}

inline int setup(usb_device_c &dev, u8 addr, u8 type, u8 request, u16 value, u16 index,
                 u16 length) {
  u8 b[8] = {type,      request,          (u8)value,  (u8)(value >> 8),
             (u8)index, (u8)(index >> 8), (u8)length, (u8)(length >> 8)};
  return token(dev, USB_TOKEN_SETUP, addr, 0, b, 8);
}

inline int in(usb_device_c &dev, u8 addr, u8 ep, std::vector<u8> &out, int len) {
  std::vector<u8> buf(len > 0 ? len : 1);
  int r = token(dev, USB_TOKEN_IN, addr, ep, buf.data(), len);
  if (r > 0) out.insert(out.end(), buf.begin(), buf.begin() + r);
  return r;
}

struct transfer_t {
  int setup = 0;   // result of the SETUP
  int status = 0;  // result of the status stage (or the first failing data token)
  std::vector<u8> data;
};

// A whole control transfer. Device to host: INs of `chunk` bytes until a short one, then the
// status OUT. Host to device: OUTs of `chunk` bytes carrying `out`, then the status IN.
inline transfer_t control(usb_device_c &dev, u8 addr, u8 type, u8 request, u16 value, u16 index,
                          u16 length, const std::vector<u8> &out = {}, int chunk = 64) {
  transfer_t t;
  t.setup = setup(dev, addr, type, request, value, index, length);
  if (t.setup < 0) return t;
  if (type & 0x80) {
    for (;;) {
      int r = in(dev, addr, 0, t.data, chunk);
      if (r < 0) {
        t.status = r;
        return t;
      }
      if (r < chunk) break;
    }
    u8 none = 0;
    t.status = token(dev, USB_TOKEN_OUT, addr, 0, &none, 0);
    return t;
  }
  for (size_t at = 0; at < out.size(); at += chunk) {
    int n = (int)std::min<size_t>(chunk, out.size() - at);
    std::vector<u8> piece(out.begin() + at, out.begin() + at + n);
    int r = token(dev, USB_TOKEN_OUT, addr, 0, piece.data(), n);
    if (r < 0) {
      t.status = r;
      return t;
    }
  }
  u8 none = 0;
  t.status = token(dev, USB_TOKEN_IN, addr, 0, &none, 0);
  return t;
}

inline std::vector<u8> get_descriptor(usb_device_c &dev, u8 addr, u8 type, u8 index,
                                      u16 length = 255) {
  return control(dev, addr, 0x80, USB_REQ_GET_DESCRIPTOR, (u16)(type << 8 | index), 0, length).data;
}

// Reset, address and configure a device as an enumerating host does.
inline void enumerate(usb_device_c &dev, u8 addr) {
  dev.usb_send_msg(USB_MESSAGE_RESET);
  control(dev, 0, 0x00, USB_REQ_SET_ADDRESS, addr, 0, 0);
  control(dev, addr, 0x00, USB_REQ_SET_CONFIGURATION, 1, 0, 0);
}

// A port list as the configuration holds it: strings "device" and "options".
struct port_list_t {
  port_list_t(const char *device, const char *options = "") {
    list = new qx_list_c(nullptr, "port1", 6);
    new qx_param_string_c(list, "device", "Device", "", device, 512);
    new qx_param_string_c(list, "options", "Options", "", options, 512);
  }
  ~port_list_t() { delete list; }
  port_list_t(const port_list_t &) = delete;
  port_list_t &operator=(const port_list_t &) = delete;
  qx_list_c *list;
};

inline std::vector<u8> bytes(std::initializer_list<int> b) {
  std::vector<u8> v;
  for (int x : b) v.push_back((u8)x);
  return v;
}

}  // namespace usb_test
