#pragma once
// An external full-speed USB hub with 2 to 8 downstream ports. Toward the host it answers the
// standard and hub class requests and reports port changes on its interrupt endpoint 1; toward its
// ports it forwards every token for another address to the enabled ports, creates and deletes
// their devices (set at run time through its "exthub%d" list) and runs their frame timers. A port
// reset completes at once.

#include "usb/usb_common.h"

class qx_list_c;
class qx_param_string_c;

#define USB_HUB_PORTS 8

class usb_hub_device_c : public usb_device_c {
 public:
  explicit usb_hub_device_c(u8 ports);
  ~usb_hub_device_c() override;

  int handle_packet(USBPacket *p) override;
  void handle_reset() override;
  int handle_control(int request, int value, int index, int length, u8 *data) override;
  int handle_data(USBPacket *p) override;
  void register_state_specific(qx_list_c *parent) override;
  void after_restore_state() override;
  void timer() override;

  void usb_set_connect_status(u8 port, int type, bool connected);
  void init_device(u8 port, qx_list_c *portconf);
  void remove_device(u8 port);
  static const char *hub_param_handler(qx_param_string_c *param, int set, const char *oldval,
                                       const char *val, int maxlen);

  u8 n_ports;
  qx_list_c *config;
  qx_list_c *state_list;
  char serial[16];
  struct {
    usb_device_c *device;
    u16 PortStatus;
    u16 PortChange;
  } ports[USB_HUB_PORTS];
  u16 pending_connect;

 private:
  int status_bytes() const { return (n_ports + 8) / 8; }
  int broadcast_packet(USBPacket *p);
  int get_descriptor(int value, u8 *data);
};
