#pragma once
// Low-speed USB human-interface devices: a relative mouse, an absolute-position tablet and a
// numeric keypad that presents itself as a boot keyboard (with a second, idle mouse interface).
// The mouse and the tablet take the host mouse away from the PS/2 and serial mice; the keypad takes
// the numeric-keypad keys away from the PS/2 keyboard. Every interrupt IN is answered at once with
// a report: the devices never NAK, which keeps guests that poll them simple.

#include "usb/usb_common.h"

class usb_hid_device_c : public usb_device_c {
 public:
  explicit usb_hid_device_c(int kind);
  ~usb_hid_device_c() override;

  void handle_reset() override;
  int handle_control(int request, int value, int index, int length, u8 *data) override;
  int handle_data(USBPacket *p) override;
  void register_state_specific(qx_list_c *parent) override;

  static void mouse_enq_static(void *dev, int dx, int dy, int dz, unsigned button_state);
  static void mouse_enabled_changed(void *dev, unsigned enabled);
  static unsigned key_enq_static(void *dev, u8 *scan_code);

  void mouse_enq(int dx, int dy, int dz, unsigned button_state);
  int mouse_poll(u8 *buf, int len);
  int keypad_poll(u8 *buf, int len);
  int key_enq(const u8 *scan_code);

  int mouse_delayed_dx;
  int mouse_delayed_dy;
  int mouse_delayed_dz;
  s16 mouse_x;
  s16 mouse_y;
  s8 mouse_z;
  u8 b_state;
  u8 saved_key[8];
  u8 key_pad_packet[8];

 private:
  int get_descriptor(int value, u8 *data);
  int get_hid_descriptor(int value, int index, u8 *data);
};
