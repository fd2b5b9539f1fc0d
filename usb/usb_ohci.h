#pragma once
// The OHCI USB host controller: a PCI function (vendor 11C1h, device 5803h) whose operational
// registers sit in a 4 KB memory window. The guest keeps endpoint and transfer descriptors and the
// HCCA in its memory; a 1 ms timer plays one frame while the controller is operational: it counts
// the frame, writes the frame number and the done queue into the HCCA and services the control,
// bulk and interrupt lists (usb_ohci_lists.cc). Two root ports hold the devices of
// ports.usb.ohci.port1 and port2.

#include "frame/types.h"
#include "platform/devmodel.h"
#include "usb/usb_common.h"

class qx_list_c;
class qx_param_string_c;

#define USB_OHCI_PORTS 2
#define USB_OHCI_TRANSFER_BUFFER 0x10000

// HcInterruptStatus bits the controller raises.
#define OHCI_INTR_WDH (1u << 1)
#define OHCI_INTR_SF (1u << 2)
#define OHCI_INTR_FNO (1u << 5)
#define OHCI_INTR_RHSC (1u << 6)
#define OHCI_INTR_MIE (1u << 31)

class qx_usb_ohci_c : public qx_devmodel_c, public qx_pci_device_stub_c {
 public:
  qx_usb_ohci_c();
  ~qx_usb_ohci_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;
  u32 pci_read_handler(u8 address, unsigned io_len) override;
  void pci_write_handler(u8 address, u32 value, unsigned io_len) override;

  static bool read_handler(u64 addr, unsigned len, void *data, void *param);
  static bool write_handler(u64 addr, unsigned len, void *data, void *param);
  static void usb_frame_handler(void *owner);
  static void iolight_timer_handler(void *owner);
  static const char *usb_param_handler(qx_param_string_c *param, int set, const char *oldval,
                                       const char *val, int maxlen);

  void update_irq();
  void set_interrupt(u32 bits);
  u32 get_frame_remaining();
  void reset_hc();
  void reset_port(int p);
  void usb_set_connect_status(u8 port, int type, bool connected);
  void init_device(u8 port, qx_list_c *portconf);
  void remove_device(u8 port);
  void iolight_timer();
  void usb_frame_timer();
  int broadcast_packet(USBPacket *p);

  // An endpoint descriptor and a general transfer descriptor as read from guest memory.
  struct OHCI_ED {
    u32 dword0, dword1, dword2, dword3;
  };
  struct OHCI_TD {
    u32 dword0, dword1, dword2, dword3;
  };
  // Plays the ED's TDs; true when TDs are left for a later frame.
  bool process_ed(OHCI_ED *ed, u32 ed_address);
  int process_td(OHCI_TD *td, OHCI_ED *ed);

  // Bounds of one frame, so that a schedule that loops on itself ends the frame.
  static const int kMaxEdsPerList = 256;
  static const int kMaxTdsPerEd = 512;

  struct {
    u32 rwe, rwc, ir;
    u8 hcfs;
    u32 ble, cle, ie, ple;
    u8 cbsr;
  } HcControl;
  struct {
    u8 soc;
    u32 ocr, blf, clf, hcr;
  } HcCommandStatus;
  u32 HcInterruptStatus;
  u32 HcInterruptEnable;
  u32 HcHCCA;
  u32 HcPeriodCurrentED;
  u32 HcControlHeadED;
  u32 HcControlCurrentED;
  u32 HcBulkHeadED;
  u32 HcBulkCurrentED;
  u32 HcDoneHead;
  struct {
    u32 fit;
    u16 fsmps;
    u16 fi;
  } HcFmInterval;
  u32 HcFmRemainingToggle;
  u32 HcFmNumber;
  u32 HcPeriodicStart;
  struct {
    u8 potpgt;
    u32 nocp, ocpm, dt, nps, psm;
    u8 ndp;
  } HcRhDescriptorA;
  struct {
    u16 ppcm, dr;
  } HcRhDescriptorB;
  struct {
    u32 crwe, ocic, lpsc, drwe, oci, lps;
  } HcRhStatus;
  struct port_t {
    usb_device_c *device;
    u32 prsc, ocic, pssc, pesc, csc, lsda, pps, prs, poci, pss, pes, ccs;
  } port[USB_OHCI_PORTS];

  u32 mem_base;
  int frame_timer;
  u8 pci_conf[256];
  u8 devfunc;
  u32 ohci_done_count;
  u32 use_control_head;
  u32 use_bulk_head;
  u64 sof_time;
  int status_item;
  int light_countdown;
  int light_timer;
  u8 pending_connect;
  u8 *transfer_buffer;
  USBPacket packet;

 private:
  u32 read_register(u32 offset);
  void write_register(u32 offset, u32 value);
  void write_port(int p, u32 value);
  void write_rh_status(u32 value);
  u32 port_register(int p) const;
  bool port_powered(int p) const;
  bool power_switched_per_port(int p) const;
  void switch_port_power(int p, bool on);
  void load_pci_defaults();
  void set_light(bool write);
  void service_lists();
  void walk_async_list(u32 *current, u32 head, u32 *use_head, u32 *filled, u32 stop_at);
  void move_td_data(u32 cbp, u32 be, u8 *buf, unsigned len, bool to_guest);
  void usb_dump_packet_data(int len);
};

extern qx_usb_ohci_c *theUSB_OHCI;
