#pragma once
// The UHCI USB host controller: a PCI function (vendor 8086h, device 7020h) with 32 I/O ports
// through which the guest's driver programs a frame list of transfer descriptors and queue heads in
// guest memory, and two root ports holding the devices of ports.usb.uhci.port1 and port2. A 1 ms
// timer plays one frame: it walks the current frame list entry and completes every active TD
// within that frame. The walk is bounded (a stack of 256 link entries and a TD budget per frame),
// so a schedule that loops on itself ends the frame instead of hanging the machine.

#include "frame/types.h"
#include "platform/devmodel.h"
#include "usb/usb_common.h"

class qx_list_c;
class qx_param_string_c;

#define USB_UHCI_PORTS 2
#define USB_UHCI_TRANSFER_BUFFER 0x10000

class qx_usb_uhci_c : public qx_devmodel_c, public qx_pci_device_stub_c {
 public:
  qx_usb_uhci_c();
  ~qx_usb_uhci_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;
  u32 pci_read_handler(u8 address, unsigned io_len) override;
  void pci_write_handler(u8 address, u32 value, unsigned io_len) override;

  static u32 read_handler(void *owner, u32 port, unsigned io_len);
  static void write_handler(void *owner, u32 port, u32 value, unsigned io_len);
  static void usb_timer_handler(void *owner);
  static void iolight_timer_handler(void *owner);
  static const char *usb_param_handler(qx_param_string_c *param, int set, const char *oldval,
                                       const char *val, int maxlen);

  void usb_set_connect_status(u8 port, int type, bool connected);
  void init_device(u8 port, qx_list_c *portconf);
  void remove_device(u8 port);
  void set_irq_level(unsigned level);
  void usb_timer();
  void iolight_timer();

  // A TD as read from guest memory: link, control and status, token, buffer pointer.
  struct TD {
    u32 dword0;
    u32 dword1;
    u32 dword2;
    u32 dword3;
  };
  int DoTransfer(u32 address, u32 queue_num, TD *td);
  int broadcast_packet(USBPacket *p);

  // The largest number of TDs one frame plays; a schedule beyond it is cut off for the frame.
  static const int kMaxTdsPerFrame = 1024;

  u32 io_base;
  int frame_timer;
  struct {
    u32 max_packet_size, configured, debug, resume, suspend, reset, host_reset, schedule;
  } usb_command;
  struct {
    u32 host_halted, host_error, pci_error, resume, error_interrupt, interrupt;
  } usb_status;
  struct {
    u32 short_packet, on_complete, resume, timeout_crc;
  } usb_enable;
  u16 frame_num;
  u32 frame_base;
  u8 sof_timing;
  struct port_t {
    usb_device_c *device;
    u32 suspend, reset, low_speed, resume, line_dminus, line_dplus, able_changed, enabled,
        connect_changed, status;
  } port[USB_UHCI_PORTS];
  u8 pci_conf[256];
  u8 devfunc;
  int status_item;
  int light_countdown;
  int light_timer;
  u8 pending_connect;
  u8 global_reset;
  u32 busy;
  u8 *transfer_buffer;
  USBPacket packet;
  bool loop_reported;  // the TD budget was exhausted and said so; quiet until a frame ends sooner

 private:
  u32 read_register(u32 offset, unsigned io_len);
  void write_register(u32 offset, u32 value, unsigned io_len);
  void write_command(u32 value);
  void write_port(int p, u32 value);
  u16 port_register(int p) const;
  void load_pci_defaults();
  void reset_port_flags(int p);
  void set_light(bool write);
  void walk_schedule(u32 entry);
  u32 read_dword(u32 addr);
  void write_dword(u32 addr, u32 value);
  void copy_from_guest(u32 addr, u8 *dst, unsigned len);
  void copy_to_guest(u32 addr, const u8 *src, unsigned len);
};

extern qx_usb_uhci_c *theUSB_UHCI;
