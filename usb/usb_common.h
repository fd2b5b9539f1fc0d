#pragma once
// The USB core shared by the host controllers and the devices: the packet a controller hands a
// device for one token or bus message, the device base with its default control pipe (SETUP,
// data and status stages on endpoint 0), string descriptors and common saved state, and the
// device factory that turns a port's "device" and "options" strings into a device object.
//
// Everything runs on the simulation thread and completes inside the call.

#include <string>

#include "frame/logio.h"
#include "frame/types.h"
#include "platform/devmodel.h"

class qx_list_c;

// Packet ids: the three tokens and the bus messages.
#define USB_TOKEN_SETUP 0x2D
#define USB_TOKEN_IN 0x69
#define USB_TOKEN_OUT 0xE1
#define USB_MESSAGE_ATTACH 0x100
#define USB_MESSAGE_DETACH 0x101
#define USB_MESSAGE_RESET 0x102

// Negative results of handle_packet; 0 or more is the number of bytes moved.
#define USB_RESULT_NOT_ADDRESSED (-1)
#define USB_RESULT_NAK (-2)
#define USB_RESULT_STALL (-3)
#define USB_RESULT_BABBLE (-4)
#define USB_RESULT_DEFERRED (-5)

enum usbdev_type {
  USB_DEV_TYPE_NONE = 0,
  USB_DEV_TYPE_MOUSE = 1,
  USB_DEV_TYPE_TABLET = 2,
  USB_DEV_TYPE_KEYPAD = 3,
  USB_DEV_TYPE_DISK = 4,
  USB_DEV_TYPE_CDROM = 5,
  USB_DEV_TYPE_HUB = 6,
  USB_DEV_TYPE_PRINTER = 7,
};

#define USB_SPEED_LOW 0
#define USB_SPEED_FULL 1
#define USB_SPEED_HIGH 2
#define USB_SPEED_SUPER 3

// Device states; only a device in the default state or later answers tokens.
#define USB_STATE_DETACHED 0
#define USB_STATE_ATTACHED 1
#define USB_STATE_DEFAULT 3
#define USB_STATE_ADDRESS 4
#define USB_STATE_CONFIGURED 5

// Control-pipe stages.
#define CONTROL_IDLE 0
#define CONTROL_DATA 1
#define CONTROL_STATUS 2

// Standard request codes as handle_control sees them: bmRequestType << 8 | bRequest.
#define DeviceRequest ((0x80 /* device to host */ | 0x00 /* standard */ | 0x00 /* device */) << 8)
#define DeviceOutRequest ((0x00 | 0x00 | 0x00) << 8)
#define InterfaceRequest ((0x80 | 0x00 | 0x01) << 8)
#define InterfaceOutRequest ((0x00 | 0x00 | 0x01) << 8)
#define EndpointOutRequest ((0x00 | 0x00 | 0x02) << 8)
#define ClassInterfaceRequest ((0x80 | 0x20 | 0x01) << 8)
#define ClassInterfaceOutRequest ((0x00 | 0x20 | 0x01) << 8)

#define USB_REQ_GET_STATUS 0x00
#define USB_REQ_CLEAR_FEATURE 0x01
#define USB_REQ_SET_FEATURE 0x03
#define USB_REQ_SET_ADDRESS 0x05
#define USB_REQ_GET_DESCRIPTOR 0x06
#define USB_REQ_GET_CONFIGURATION 0x08
#define USB_REQ_SET_CONFIGURATION 0x09
#define USB_REQ_GET_INTERFACE 0x0A
#define USB_REQ_SET_INTERFACE 0x0B

#define USB_DT_DEVICE 0x01
#define USB_DT_CONFIG 0x02
#define USB_DT_STRING 0x03

#define USB_DEVICE_REMOTE_WAKEUP 1

// Size of the control-transfer data buffer of every device.
#define USB_CONTROL_BUFFER_SIZE 1024

// One transfer, built by the caller and valid only during the call. A message packet has every
// field but pid zero.
struct USBPacket {
  int pid;
  u8 devaddr;
  u8 devep;
  u8 *data;
  int len;
  void *owner;  // a device that defers the packet stores itself here
};

// Base of every emulated USB device. A derived device supplies the requests of endpoint 0
// (handle_control), its other endpoints (handle_data) and its own start-up, reset, options and
// saved state.
class usb_device_c : public logfunctions {
 public:
  usb_device_c();
  virtual ~usb_device_c() {}

  // 1 when started; 0 when not, with the reason in init_problem.
  virtual int init() { return 1; }
  virtual const char *get_info() { return nullptr; }
  virtual int handle_packet(USBPacket *p);
  virtual void handle_reset() {}
  virtual int handle_control(int request, int value, int index, int length, u8 *data);
  virtual int handle_data(USBPacket *p);
  virtual void register_state_specific(qx_list_c *parent) { (void)parent; }
  virtual void after_restore_state() {}
  virtual void cancel_packet(USBPacket *p) { (void)p; }
  virtual int set_option(const char *option) {
    (void)option;
    return 0;
  }
  virtual void timer() {}

  void register_state(qx_list_c *parent);
  // The standard device requests every device here answers alike (features, address,
  // configuration, interface, status); false when `request` is not one of them.
  bool handle_standard_request(int request, int value, u8 *data, int *result);
  // CLEAR_FEATURE or SET_FEATURE of the device: only remote wake-up is known.
  int set_remote_wakeup_feature(int request, int value);
  // String descriptor 0: the one language of the other strings.
  int set_language_ids(u8 *data);
  int set_usb_string(u8 *buf, const char *str);
  void usb_dump_packet(const u8 *data, unsigned size);
  void usb_send_msg(int msg);

  int type;
  int connected;
  std::string init_problem;  // why init failed (the file and the reason), for the start-up
  int maxspeed;
  int speed;
  u8 addr;
  char devname[32];
  int state;
  u8 setup_buf[8];
  u8 data_buf[USB_CONTROL_BUFFER_SIZE];
  int remote_wakeup;
  int setup_state;
  int setup_len;
  int setup_index;
  int stall;

 protected:
  // Sets stall and returns USB_RESULT_STALL: how a device refuses a request or a token.
  int refuse() {
    stall = 1;
    return USB_RESULT_STALL;
  }

 private:
  int handle_setup(USBPacket *p);
  int handle_in(USBPacket *p);
  int handle_out(USBPacket *p);
};

// The device factory behind the device manager's USB interface.
class qx_usb_devctl_c : public qx_usb_devctl_stub_c {
 public:
  qx_usb_devctl_c() {}
  ~qx_usb_devctl_c() override {}
  int init_device(qx_list_c *portconf, logfunctions *hub, void **device,
                  qx_list_c *sr_list) override;
  void usb_send_msg(void *dev, int msg) override;

 private:
  usb_device_c *create_device(const char *devname, logfunctions *hub);
  void parse_port_options(usb_device_c *device, qx_list_c *portconf);
};

extern qx_usb_devctl_c *theUsbDevCtl;

// True for a port's "device" string that names no device (empty or "none").
bool usb_no_device(const char *devname);

// Creates the device that the port list `portconf` names into the port's slot, as a root port or
// a hub port does (`owner` reports; `port` is 0-based); its state goes into `sr_list`. Returns
// the type created, 0 when the port stays empty.
int usb_create_port_device(logfunctions *owner, qx_list_c *portconf, int port, usb_device_c **slot,
                           qx_list_c *sr_list);
