#pragma once
// The firmware message ports. The system ROM writes progress, debug text and fatal errors to ports
// 400h-403h and the VGA ROM to 500h-503h; no real PC decodes them. The bytes are collected into
// lines and handed to the log under "BIOS" and "VBIOS". Nothing here is guest-visible or saved;
// a partial line survives a machine reset.

#include "frame/types.h"
#include "platform/devmodel.h"

class qx_biosdev_c : public qx_devmodel_c {
 public:
  qx_biosdev_c();
  ~qx_biosdev_c() override;

  void init() override;
  void reset(unsigned type) override { (void)type; }

  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);

  // One ROM's line being collected.
  struct message_t {
    char buffer[80];
    u32 pos;
    u32 panic_pending;
  };
  message_t bios;
  message_t vgabios;

 private:
  void text_byte(message_t &m, logfunctions *log, u8 c, bool debug_level);
  void panic_port2(message_t &m, logfunctions *log, u32 value, const char *panic_format);
};

extern qx_biosdev_c *theBiosDevice;
extern logfunctions *bioslog;
extern logfunctions *vgabioslog;
