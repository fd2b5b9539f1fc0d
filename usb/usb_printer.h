#pragma once
// The USB printer: an HP Deskjet 920C as a printer-class device with a bidirectional interface.
// Every byte the guest sends to bulk endpoint 2 is appended to a host file; bulk IN endpoint 1
// returns no real status.

#include <cstdio>

#include "usb/usb_common.h"

class usb_printer_device_c : public usb_device_c {
 public:
  usb_printer_device_c(usbdev_type type, const char *filename);
  ~usb_printer_device_c() override;

  int init() override;
  const char *get_info() override { return info_txt; }
  void handle_reset() override;
  int handle_control(int request, int value, int index, int length, u8 *data) override;
  int handle_data(USBPacket *p) override;
  void register_state_specific(qx_list_c *parent) override;

 private:
  u8 printer_status;
  char *fname;
  FILE *file;
  char info_txt[512];
};
