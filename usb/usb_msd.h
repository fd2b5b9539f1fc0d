#pragma once
// The USB mass-storage device: a disk image or a CD-ROM presented with the SCSI transparent
// command set and the bulk-only transport. Command blocks (CBW) arrive on bulk OUT endpoint 2,
// data moves on endpoints 1 (IN) and 2, and status blocks (CSW) go out on endpoint 1; the SCSI
// target executes the commands and calls back into this device. A USB CD-ROM also gets run-time
// parameters under menu.runtime.usb to change and eject its medium.

#include "usb/scsi_device.h"
#include "usb/usb_common.h"

class cdrom_interface;
class device_image_t;
class qx_list_c;
class qx_param_c;
class qx_param_string_c;

class usb_msd_device_c : public usb_device_c {
 public:
  usb_msd_device_c(usbdev_type type, const char *filename);
  ~usb_msd_device_c() override;

  int init() override;
  const char *get_info() override;
  void handle_reset() override;
  int handle_control(int request, int value, int index, int length, u8 *data) override;
  int handle_data(USBPacket *p) override;
  void register_state_specific(qx_list_c *parent) override;
  void cancel_packet(USBPacket *p) override;
  int set_option(const char *option) override;

  bool set_inserted(bool value);
  bool get_inserted();

  static void usb_msd_command_complete(void *self, int reason, u32 tag, u32 arg);
  static const char *cd_param_string_handler(qx_param_string_c *param, int set, const char *oldval,
                                             const char *val, int maxlen);
  static s64 cd_param_handler(qx_param_c *param, int set, s64 val);

  // Transport phases.
  enum { MODE_CSW_DONE = 0, MODE_DATAOUT = 1, MODE_DATAIN = 2, MODE_CSW = 3 };

 private:
  void copy_data();
  void command_complete(int reason, u32 tag, u32 arg);
  void write_csw(u8 *at, u32 csw_residue);

  u8 mode;
  u32 scsi_len;
  u8 *scsi_buf;
  u32 usb_len;
  u8 *usb_buf;
  u32 data_len;
  u32 residue;
  u32 tag;
  s32 result;
  u8 image_mode;
  device_image_t *hdimage;
  cdrom_interface *cdrom;
  scsi_device_t *scsi_dev;
  USBPacket *packet;
  qx_list_c *sr_list;
  char *fname;
  qx_list_c *config;
  char info_txt[512];
  char journal[512];
};
