// The OHCI controller object: its PCI function, the register window, the root hub and its ports,
// the interrupt line, the frame timer and the saved state. The list and transfer processing lives
// in usb_ohci_lists.cc.
#include "usb/usb_ohci.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "platform/display_port.h"
#include "usb/usb_root_port.h"
#include "usb/usb_guest_memory.h"

// One controller object is driven from three sides: guest accesses to the memory window and PCI
// configuration space, the periodic frame timer, and changes of the port parameters. Register
// writes and frames record events in HcInterruptStatus through set_interrupt(), and update_irq()
// turns that state into the level of the PCI line. The static usb_param_handler() receives no
// object pointer, so it finds the controller through this global, which therefore has to be set
// while a handler can run.
qx_usb_ohci_c *theUSB_OHCI = nullptr;

int libusb_ohci_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theUSB_OHCI = new qx_usb_ohci_c();
  pluginRegisterDeviceDevmodel(plugin, type, theUSB_OHCI, "usb_ohci");
  return 0;
}

// The destructor already clears the global when it points at the object being deleted. Deleting a
// null pointer does nothing, so this is harmless if no controller exists.
void libusb_ohci_LTX_plugin_fini() {
  delete theUSB_OHCI;
  theUSB_OHCI = nullptr;
}

qx_usb_ohci_c::qx_usb_ohci_c()
    : HcControl(),
      HcCommandStatus(),
      HcInterruptStatus(0),
      HcInterruptEnable(0),
      HcHCCA(0),
      HcPeriodCurrentED(0),
      HcControlHeadED(0),
      HcControlCurrentED(0),
      HcBulkHeadED(0),
      HcBulkCurrentED(0),
      HcDoneHead(0),
      HcFmInterval(),
      HcFmRemainingToggle(0),
      HcFmNumber(0),
      HcPeriodicStart(0),
      HcRhDescriptorA(),
      HcRhDescriptorB(),
      HcRhStatus(),
      port(),
      mem_base(0),
      frame_timer(TIMER_HANDLE_NONE),
      pci_conf(),
      devfunc(0),
      ohci_done_count(0),
      use_control_head(0),
      use_bulk_head(0),
      sof_time(0),
      status_item(-1),
      light_countdown(0),
      light_timer(TIMER_HANDLE_NONE),
      pending_connect(0),
      transfer_buffer(nullptr),
      packet() {
  put("OHCI");
}

qx_usb_ohci_c::~qx_usb_ohci_c() {
  delete[] transfer_buffer;
  transfer_buffer = nullptr;
  for (int p = 0; p < USB_OHCI_PORTS; p++) {
    qx_param_string_c *device = usb_root_port_device_param("ohci", p);
    // The handler is detached before the device goes away, so a later change of the parameter
    // cannot call into a controller that is being torn down.
    if (device != nullptr) device->set_handler(nullptr);
    remove_device((u8)p);
  }
  if (theUSB_OHCI == this) theUSB_OHCI = nullptr;
  ldebug("Exit");
}

void qx_usb_ohci_c::init() {
  // A second init() keeps the buffer it already has. The trailing parentheses zero the memory.
  if (transfer_buffer == nullptr) transfer_buffer = new u8[USB_OHCI_TRANSFER_BUFFER]();
  frame_timer = DEV_register_timer(this, usb_frame_handler, 1000, 1, 1, "ohci.frame_timer");
  devfunc = 0x00;
  DEV_register_pci_handlers(this, &devfunc, "usb_ohci", "Experimental USB OHCI");
  memset(pci_conf, 0, sizeof(pci_conf));
  mem_base = 0;
  // 7 is the idle value: usb_frame_timer() neither counts it down nor writes a done queue while it
  // stands here.
  ohci_done_count = 7;
  use_control_head = use_bulk_head = 0;
  sof_time = 0;
  // Without a display the item is -1, which set_light() takes as "no light".
  status_item = qx_display ? qx_display->register_statusitem("OHCI") : -1;

  usb_root_ports_runtime_params("ohci", USB_OHCI_PORTS, usb_param_handler);
  // Only the device pointer and the two connection bits are cleared here, because reset_port()
  // leaves exactly these alone.
  for (auto &p : port) {
    p.device = nullptr;
    p.ccs = 0;
    p.csc = 0;
  }
  if (light_timer == TIMER_HANDLE_NONE)
    light_timer = DEV_register_timer(this, iolight_timer_handler, 5000, 0, 0, "OHCI i/o light");
  light_countdown = 0;
  pending_connect = 0;
  info("USB OHCI initialized");
}

void qx_usb_ohci_c::load_pci_defaults() {
  // Each pair is a configuration offset and its value. Offsets that are not listed keep what they
  // hold, which is zero after init().
  static const u8 defaults[][2] = {
      {0x00, 0xC1}, {0x01, 0x11}, {0x02, 0x03}, {0x03, 0x58}, {0x04, 0x06}, {0x05, 0x00},
      {0x06, 0x10}, {0x07, 0x02}, {0x08, 0x11}, {0x09, 0x10}, {0x0A, 0x03}, {0x0B, 0x0C},
      {0x0D, 0x40}, {0x0E, 0x00}, {0x10, 0x00}, {0x11, 0x50}, {0x12, 0x00}, {0x13, 0xE1},
      {0x2C, 0xC1}, {0x2D, 0x11}, {0x2E, 0x03}, {0x2F, 0x58}, {0x34, 0x50}, {0x3C, 0x0B},
      {0x3D, 0x04}, {0x3E, 0x03}, {0x3F, 0x56}, {0x50, 0x01}, {0x51, 0x00}, {0x52, 0x02},
      {0x53, 0x76}, {0x54, 0x00}, {0x55, 0x20}, {0x56, 0x00}, {0x57, 0x1F}};
  for (const auto &d : defaults) pci_conf[d[0]] = d[1];
}

void qx_usb_ohci_c::reset(unsigned type) {
  // Other reset types leave the configuration space as it is, including the base address the guest
  // assigned, and reset only the operational registers.
  if (type == RESET_HARDWARE) load_pci_defaults();
  reset_hc();
}

void qx_usb_ohci_c::reset_port(int p) {
  port_t &r = port[p];
  // ccs, csc and the device pointer are left out on purpose: a reset of the controller does not
  // unplug what sits in the port.
  r.prsc = r.ocic = r.pssc = r.pesc = r.lsda = r.pps = r.prs = r.poci = r.pss = r.pes = 0;
}

void qx_usb_ohci_c::reset_hc() {
  ohci_done_count = 7;
  HcControl = {};
  HcCommandStatus = {};
  HcInterruptStatus = 0;
  // Only the master bit is on. No single source is enabled yet, so update_irq() keeps the line low
  // until the guest enables one.
  HcInterruptEnable = OHCI_INTR_MIE;
  HcHCCA = 0;
  HcPeriodCurrentED = 0;
  HcControlHeadED = HcControlCurrentED = 0;
  HcBulkHeadED = HcBulkCurrentED = 0;
  HcDoneHead = 0;
  HcFmInterval = {};
  // 0x2EDF is 11999, which makes a frame of 12000 bit times: 1 ms at the full-speed rate of 12
  // Mbit/s.
  HcFmInterval.fi = 0x2EDF;
  HcFmRemainingToggle = 0;
  HcFmNumber = 0;
  HcPeriodicStart = 0;
  HcRhDescriptorA = {};
  HcRhDescriptorA.potpgt = 0x10;
  // A root hub without power switches: its ports have power from the controller's reset on, as
  // the firmware's driver expects (it only sets global power).
  HcRhDescriptorA.nps = 1;
  HcRhDescriptorA.ocpm = 1;
  HcRhDescriptorA.psm = 1;
  HcRhDescriptorA.ndp = USB_OHCI_PORTS;
  // Bit p + 1 belongs to port index p, so 0x0006 marks both ports as individually switched. This
  // has an effect only once the guest clears nps.
  HcRhDescriptorB.ppcm = 0x0006;
  HcRhDescriptorB.dr = 0;
  HcRhStatus = {};
  for (int p = 0; p < USB_OHCI_PORTS; p++) reset_port(p);
  // Reconnecting needs a loop of its own after the clearing, so that status bits set for an
  // attached device are not wiped again.
  for (int p = 0; p < USB_OHCI_PORTS; p++) usb_root_port_reconnect(this, "ohci", p);
}

void qx_usb_ohci_c::register_state() {
  // The shadow parameters are bound to the addresses of the live members, so a restore writes
  // straight into the registers without going through write_register(). Nothing that such a write
  // would trigger happens then; after_restore_state() does the follow-up work.
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "usb_ohci", "USB OHCI State", 1);
  qx_list_c *hub = new qx_list_c(list, "hub", 25);
  qx_list_c *ctl = new qx_list_c(hub, "HcControl", 9);
  new qx_shadow_bool_c(ctl, "rwe", &HcControl.rwe);
  new qx_shadow_bool_c(ctl, "rwc", &HcControl.rwc);
  new qx_shadow_bool_c(ctl, "ir", &HcControl.ir);
  new qx_shadow_num_c(ctl, "hcfs", &HcControl.hcfs);
  new qx_shadow_bool_c(ctl, "ble", &HcControl.ble);
  new qx_shadow_bool_c(ctl, "cle", &HcControl.cle);
  new qx_shadow_bool_c(ctl, "ie", &HcControl.ie);
  new qx_shadow_bool_c(ctl, "ple", &HcControl.ple);
  new qx_shadow_num_c(ctl, "cbsr", &HcControl.cbsr);
  qx_list_c *cs = new qx_list_c(hub, "HcCommandStatus", 5);
  new qx_shadow_num_c(cs, "soc", &HcCommandStatus.soc);
  new qx_shadow_bool_c(cs, "ocr", &HcCommandStatus.ocr);
  new qx_shadow_bool_c(cs, "blf", &HcCommandStatus.blf);
  new qx_shadow_bool_c(cs, "clf", &HcCommandStatus.clf);
  new qx_shadow_bool_c(cs, "hcr", &HcCommandStatus.hcr);
  new qx_shadow_num_c(hub, "HcInterruptStatus", &HcInterruptStatus, 16);
  new qx_shadow_num_c(hub, "HcInterruptEnable", &HcInterruptEnable, 16);
  new qx_shadow_num_c(hub, "HcHCCA", &HcHCCA, 16);
  new qx_shadow_num_c(hub, "HcPeriodCurrentED", &HcPeriodCurrentED, 16);
  new qx_shadow_num_c(hub, "HcControlHeadED", &HcControlHeadED, 16);
  new qx_shadow_num_c(hub, "HcControlCurrentED", &HcControlCurrentED, 16);
  new qx_shadow_num_c(hub, "HcBulkHeadED", &HcBulkHeadED, 16);
  new qx_shadow_num_c(hub, "HcBulkCurrentED", &HcBulkCurrentED, 16);
  new qx_shadow_num_c(hub, "HcDoneHead", &HcDoneHead, 16);
  qx_list_c *fm = new qx_list_c(hub, "HcFmInterval", 3);
  new qx_shadow_bool_c(fm, "fit", &HcFmInterval.fit);
  new qx_shadow_num_c(fm, "fsmps", &HcFmInterval.fsmps);
  new qx_shadow_num_c(fm, "fi", &HcFmInterval.fi, 16);
  new qx_shadow_bool_c(hub, "HcFmRemainingToggle", &HcFmRemainingToggle);
  new qx_shadow_num_c(hub, "HcFmNumber", &HcFmNumber, 16);
  new qx_shadow_num_c(hub, "HcPeriodicStart", &HcPeriodicStart, 16);
  qx_list_c *rha = new qx_list_c(hub, "HcRhDescriptorA", 7);
  new qx_shadow_num_c(rha, "potpgt", &HcRhDescriptorA.potpgt, 16);
  new qx_shadow_bool_c(rha, "nocp", &HcRhDescriptorA.nocp);
  new qx_shadow_bool_c(rha, "ocpm", &HcRhDescriptorA.ocpm);
  new qx_shadow_bool_c(rha, "dt", &HcRhDescriptorA.dt);
  new qx_shadow_bool_c(rha, "nps", &HcRhDescriptorA.nps);
  new qx_shadow_bool_c(rha, "psm", &HcRhDescriptorA.psm);
  new qx_shadow_num_c(rha, "ndp", &HcRhDescriptorA.ndp);
  qx_list_c *rhb = new qx_list_c(hub, "HcRhDescriptorB", 2);
  new qx_shadow_num_c(rhb, "ppcm", &HcRhDescriptorB.ppcm, 16);
  new qx_shadow_num_c(rhb, "dr", &HcRhDescriptorB.dr, 16);
  qx_list_c *rhs = new qx_list_c(hub, "HcRhStatus", 6);
  new qx_shadow_bool_c(rhs, "crwe", &HcRhStatus.crwe);
  new qx_shadow_bool_c(rhs, "ocic", &HcRhStatus.ocic);
  new qx_shadow_bool_c(rhs, "lpsc", &HcRhStatus.lpsc);
  new qx_shadow_bool_c(rhs, "drwe", &HcRhStatus.drwe);
  new qx_shadow_bool_c(rhs, "oci", &HcRhStatus.oci);
  new qx_shadow_bool_c(rhs, "lps", &HcRhStatus.lps);
  for (int p = 0; p < USB_OHCI_PORTS; p++) {
    char name[8];
    // The names count from 1 while the array counts from 0: port[0] is saved as "port1".
    snprintf(name, sizeof(name), "port%d", p + 1);
    qx_list_c *pl = new qx_list_c(hub, name, 2);
    qx_list_c *ps = new qx_list_c(pl, "HcRhPortStatus", 12);
    port_t &r = port[p];
    new qx_shadow_bool_c(ps, "prsc", &r.prsc);
    new qx_shadow_bool_c(ps, "ocic", &r.ocic);
    new qx_shadow_bool_c(ps, "pssc", &r.pssc);
    new qx_shadow_bool_c(ps, "pesc", &r.pesc);
    new qx_shadow_bool_c(ps, "csc", &r.csc);
    new qx_shadow_bool_c(ps, "lsda", &r.lsda);
    new qx_shadow_bool_c(ps, "pps", &r.pps);
    new qx_shadow_bool_c(ps, "prs", &r.prs);
    new qx_shadow_bool_c(ps, "poci", &r.poci);
    new qx_shadow_bool_c(ps, "pss", &r.pss);
    new qx_shadow_bool_c(ps, "pes", &r.pes);
    new qx_shadow_bool_c(ps, "ccs", &r.ccs);
    new qx_list_c(pl, "device", 20);
  }
  new qx_shadow_num_c(hub, "ohci_done_count", &ohci_done_count);
  new qx_shadow_bool_c(hub, "use_control_head", &use_control_head);
  new qx_shadow_bool_c(hub, "use_bulk_head", &use_bulk_head);
  new qx_shadow_num_c(hub, "sof_time", &sof_time);
  register_pci_state(hub, pci_conf);
}

void qx_usb_ohci_c::after_restore_state() {
  // The memory mapping itself is not part of the saved registers, so it is set up again from the
  // restored base address bytes at 0x10.
  if (DEV_pci_set_base_mem(this, read_handler, write_handler, &mem_base, &pci_conf[0x10], 4096))
    info("new base address: 0x%04x", mem_base);
  for (auto &p : port) {
    if (p.device != nullptr) p.device->after_restore_state();
  }
}

// ---- Interrupt line ----

void qx_usb_ohci_c::update_irq() {
  // The line is high when the master bit is on and at least one raised status bit is also enabled.
  // With status 0x40, an enable mask of 0x80000040 gives 1, while 0x00000040 gives 0 because the
  // master bit is missing.
  unsigned level =
      (HcInterruptEnable & OHCI_INTR_MIE) && (HcInterruptStatus & HcInterruptEnable) != 0;
  if (level) ldebug("Interrupt Fired.");
  // The level is passed on in both directions, so calling this after the guest clears a status bit
  // or an enable bit also lowers the line.
  DEV_pci_set_irq(devfunc, pci_conf[0x3D], level);
}

void qx_usb_ohci_c::set_interrupt(u32 bits) {
  // Status bits accumulate until the guest clears them through offset 0x0C or the controller is
  // reset. A bit whose source is disabled is still recorded and fires as soon as it is enabled.
  HcInterruptStatus |= bits;
  update_irq();
}

u32 qx_usb_ohci_c::get_frame_remaining() {
  u16 remaining = 0;
  if (HcControl.hcfs == 2) {
    // 12 bit times pass per microsecond. With fi at 11999, a read 250 us into the frame gives
    // 11999 - 3000 = 8999; past the end of the frame the result stays at 0.
    u16 elapsed = (u16)((qx_pc_system.time_usec() - sof_time) * 12);
    remaining = elapsed > HcFmInterval.fi ? 0 : (u16)(HcFmInterval.fi - elapsed);
  }
  return HcFmRemainingToggle << 31 | (remaining & 0x3FFF);
}

// ---- The register window ----

bool qx_usb_ohci_c::read_handler(u64 addr, unsigned len, void *data, void *param) {
  qx_usb_ohci_c *self = static_cast<qx_usb_ohci_c *>(param);
  // The window supports aligned 32-bit accesses only. Others are logged and still reported as
  // handled, without reaching a register.
  if (len != 4) {
    self->info_limited("Read at 0x%08X with len != 4 (%i)", (u32)addr, len);
    return true;
  }
  if (addr & 3) {
    self->info_limited("Misaligned read at 0x%08X", (u32)addr);
    return true;
  }
  // The register code works with offsets from the base, so it does not depend on where the guest
  // mapped the window.
  u32 value = self->read_register((u32)(addr - self->mem_base));
  memcpy(data, &value, 4);
  return true;
}

bool qx_usb_ohci_c::write_handler(u64 addr, unsigned len, void *data, void *param) {
  qx_usb_ohci_c *self = static_cast<qx_usb_ohci_c *>(param);
  if (len != 4) {
    self->info_limited("Write at 0x%08X with len != 4 (%i)", (u32)addr, len);
    return true;
  }
  if (addr & 3) {
    self->info_limited("Misaligned write at 0x%08X", (u32)addr);
    return true;
  }
  u32 value;
  memcpy(&value, data, 4);
  self->write_register((u32)(addr - self->mem_base), value);
  return true;
}

// Without power switching (nps) every port has power; with it, a port has what the guest gave it.
bool qx_usb_ohci_c::port_powered(int p) const {
  return HcRhDescriptorA.nps || port[p].pps;
}

// In per-port mode (psm) a port whose ppcm bit is set follows only its own power commands;
// every other port follows only the global ones.
bool qx_usb_ohci_c::power_switched_per_port(int p) const {
  return HcRhDescriptorA.psm && ((HcRhDescriptorB.ppcm >> (p + 1)) & 1);
}

// A port that loses power is no longer enabled, suspended or in reset.
void qx_usb_ohci_c::switch_port_power(int p, bool on) {
  if (HcRhDescriptorA.nps) return;  // no switches: the ports always have power
  port_t &r = port[p];
  // ccs is kept, so the device is still known to be attached and shows up again when power
  // returns.
  if (!on) r.pes = r.pss = r.prs = 0;
  r.pps = on;
}

u32 qx_usb_ohci_c::port_register(int p) const {
  const port_t &r = port[p];
  // A port without power reads as all zero, even with a device attached.
  if (!port_powered(p)) return 0;
  // Bit 8 is a constant 1 because this point is reached only by a powered port; with nps set, pps
  // itself may be 0. A powered port with an enabled low-speed device and no change bits reads
  // 0x200 + 0x100 + 2 + 1 = 0x303.
  return r.prsc << 20 | r.ocic << 19 | r.pssc << 18 | r.pesc << 17 | r.csc << 16 | r.lsda << 9 |
         1u << 8 | r.prs << 4 | r.poci << 3 | r.pss << 2 | r.pes << 1 | r.ccs;
}

u32 qx_usb_ohci_c::read_register(u32 offset) {
  switch (offset) {
    case 0x00: return 0x0110;
    case 0x04:
      return HcControl.rwe << 10 | HcControl.rwc << 9 | HcControl.ir << 8 |
             (u32)(HcControl.hcfs & 3) << 6 | HcControl.ble << 5 | HcControl.cle << 4 |
             HcControl.ie << 3 | HcControl.ple << 2 | (u32)(HcControl.cbsr & 3);
    case 0x08:
      return (u32)(HcCommandStatus.soc & 3) << 16 | HcCommandStatus.ocr << 3 |
             HcCommandStatus.blf << 2 | HcCommandStatus.clf << 1 | HcCommandStatus.hcr;
    case 0x0C: return HcInterruptStatus;
    // The enable and disable registers are two ways of writing one mask, so both read back the
    // same value.
    case 0x10:
    case 0x14: return HcInterruptEnable;
    case 0x18: return HcHCCA;
    case 0x1C: return HcPeriodCurrentED;
    case 0x20: return HcControlHeadED;
    case 0x24: return HcControlCurrentED;
    case 0x28: return HcBulkHeadED;
    case 0x2C: return HcBulkCurrentED;
    case 0x30: return HcDoneHead;
    case 0x34:
      return HcFmInterval.fit << 31 | (u32)(HcFmInterval.fsmps & 0x7FFF) << 16 |
             (HcFmInterval.fi & 0x3FFF);
    case 0x38: return get_frame_remaining();
    case 0x3C: return HcFmNumber;
    case 0x40: return HcPeriodicStart;
    case 0x44: return 0x0628;
    case 0x48:
      return (u32)HcRhDescriptorA.potpgt << 24 | HcRhDescriptorA.nocp << 12 |
             HcRhDescriptorA.ocpm << 11 | HcRhDescriptorA.nps << 9 | HcRhDescriptorA.psm << 8 |
             HcRhDescriptorA.ndp;
    case 0x4C: return (u32)HcRhDescriptorB.ppcm << 16 | HcRhDescriptorB.dr;
    case 0x50:
      return HcRhStatus.crwe << 31 | HcRhStatus.ocic << 17 | HcRhStatus.drwe << 15 |
             HcRhStatus.oci << 1 | HcRhStatus.lps;
    case 0x54: return port_register(0);
    case 0x58: return port_register(1);
    // These offsets would be ports 3 and 4. They read as 0 without the error below, and writes to
    // them are ignored.
    case 0x5C:
    case 0x60: return 0;
  }
  error_limited("unsupported read from address=0x%08X!", mem_base + offset);
  return 0;
}

void qx_usb_ohci_c::write_rh_status(u32 value) {
  if (value & 0x7FFC7FFC) error_limited("Write to a reserved field in HcRhStatus.");
  if (value & (1u << 1)) error_limited("Write to HcRhStatus.oci not allowed.");
  // Bit 31 clears drwe and bit 15 sets it; zeros change nothing. If both are written, the set wins
  // because it comes second.
  if (value & (1u << 31)) HcRhStatus.drwe = 0;
  if (value & (1u << 15)) HcRhStatus.drwe = 1;
  if (value & (1u << 17)) HcRhStatus.ocic = 0;
  for (int p = 0; p < USB_OHCI_PORTS; p++) {
    // With the reset values psm = 1 and ppcm = 0x0006, both ports are switched individually, so
    // the global commands skip them. If a write carries both the on and the off bit, off is
    // applied last.
    if (power_switched_per_port(p)) continue;
    if (value & (1u << 16)) switch_port_power(p, true);
    if (value & (1u << 0)) switch_port_power(p, false);
  }
}

void qx_usb_ohci_c::write_port(int p, u32 value) {
  port_t &r = port[p];
  if (value & 0xFFE0FCE0)
    error_limited("Write to a reserved field in usb_port[%d].HcRhPortStatus", p);
  // The bits written here are commands, not new register contents: a 1 triggers an action and a 0
  // does nothing. Bit 0 disables the port, although the same bit reads as ccs.
  if (value & (1u << 0)) r.pes = 0;
  if (value & (1u << 1)) {
    // Enabling an empty port cannot succeed. Setting csc instead tells the driver that the
    // connection it expects is gone; suspend and reset below do the same.
    if (r.ccs)
      r.pes = 1;
    else
      r.csc = 1;
  }
  if (value & (1u << 2)) {
    if (r.ccs)
      r.pss = 1;
    else
      r.csc = 1;
  }
  if (value & (1u << 4)) {
    if (!r.ccs) {
      r.csc = 1;
    } else {
      // The reset completes within this write: prs already reads 0 and prsc reports the end, so a
      // driver polling for completion sees it at once. The port comes out enabled and powered.
      r.pss = r.ocic = r.pssc = r.pesc = r.lsda = r.prs = r.poci = 0;
      r.pps = 1;
      r.pes = 1;
      r.prsc = 1;
      if (r.device != nullptr) {
        r.lsda = r.device->speed == USB_SPEED_LOW;
        usb_set_connect_status((u8)p, r.device->type, true);
        // The pointer is tested again because usb_set_connect_status() removes the device when it
        // fails to start.
        if (r.device != nullptr) DEV_usb_send_msg(r.device, USB_MESSAGE_RESET);
      }
      set_interrupt(OHCI_INTR_RHSC);
    }
  }
  if (power_switched_per_port(p)) {
    if (value & (1u << 8)) switch_port_power(p, true);
    if (value & (1u << 9)) switch_port_power(p, false);
  }
  if (value & (1u << 16)) r.csc = (value & ((1u << 1) | (1u << 2) | (1u << 4))) != 0;
  // The change bits are cleared by writing a 1. These lines come after the port reset above, so a
  // write that carries both bit 4 and bit 20 ends with prsc clear.
  if (value & (1u << 17)) r.pesc = 0;
  if (value & (1u << 18)) r.pssc = 0;
  if (value & (1u << 19)) r.ocic = 0;
  if (value & (1u << 20)) r.prsc = 0;
}

void qx_usb_ohci_c::write_register(u32 offset, u32 value) {
  switch (offset) {
    case 0x00: error_limited("Write to HcRevision ignored"); return;
    case 0x04: {
      if (value & 0xFFFFF800) error_limited("Write to reserved field in HcControl");
      // The old state is saved before it is overwritten, so that entering the operational state
      // (2) can be told from rewriting the register while already in it. Only the first raises the
      // two list-head flags.
      u8 old_state = HcControl.hcfs;
      HcControl.rwe = (value >> 10) & 1;
      HcControl.rwc = (value >> 9) & 1;
      HcControl.ir = (value >> 8) & 1;
      HcControl.hcfs = (value >> 6) & 3;
      HcControl.ble = (value >> 5) & 1;
      HcControl.cle = (value >> 4) & 1;
      HcControl.ie = (value >> 3) & 1;
      HcControl.ple = (value >> 2) & 1;
      HcControl.cbsr = value & 3;
      if (HcControl.hcfs == 2) {
        HcFmRemainingToggle = 0;
        if (old_state != 2) use_control_head = use_bulk_head = 1;
      }
      return;
    }
    case 0x08:
      if (value & 0xFFFCFFF0) error_limited("Write to a reserved field in HcCommandStatus");
      if (value & 0x30000) error_limited("Write to R/O field: HcCommandStatus.soc");
      // The guest can only set these request bits; writing 0 does not withdraw a request.
      if (value & (1u << 3)) HcCommandStatus.ocr = 1;
      if (value & (1u << 2)) HcCommandStatus.blf = 1;
      if (value & (1u << 1)) HcCommandStatus.clf = 1;
      if (value & (1u << 0)) {
        HcCommandStatus.hcr = 1;
        reset_hc();
        // This must follow reset_hc(), which zeroes HcControl. The reset also clears hcr again, so
        // the guest reads the command as finished right after the write. State 3 is USB suspend.
        HcControl.hcfs = 3;
        for (int p = 0; p < USB_OHCI_PORTS; p++) {
          if (port[p].ccs && port[p].device != nullptr)
            DEV_usb_send_msg(port[p].device, USB_MESSAGE_RESET);
        }
      }
      return;
    case 0x0C:
      if (value & 0xBFFFFF80) ldebug("Write to a reserved field in HcInterruptStatus");
      // Writing a 1 clears the bit: status 0x46 with a write of 0x04 leaves 0x42. The line is then
      // re-evaluated and drops if no enabled bit remains.
      HcInterruptStatus &= ~value;
      update_irq();
      return;
    case 0x10:
      if (value & 0x3FFFFF80) error_limited("Write to a reserved field in HcInterruptEnable");
      // Ones are added to the mask and zeros leave it alone, so a driver can enable one source
      // without knowing the others. Offset 0x14 removes bits in the same manner.
      HcInterruptEnable |= value & 0xC000007F;
      update_irq();
      return;
    case 0x14:
      if (value & 0x3FFFFF80) error_limited("Write to a reserved field in HcInterruptDisable");
      HcInterruptEnable &= ~value;
      update_irq();
      return;
    case 0x18:
      // The HCCA is aligned to 256 bytes, so 0x12345 would be stored as 0x12300. Writing all ones
      // is let through without a message and reads back as 0xFFFFFF00, which shows the alignment.
      if ((value & 0xFF) != 0 && value != 0xFFFFFFFF)
        error_limited("Write to lower byte of HcHCCA non zero.");
      HcHCCA = value & 0xFFFFFF00;
      return;
    case 0x1C: error_limited("Write to HcPeriodCurrentED not allowed."); return;
    case 0x20:
    case 0x24:
    case 0x28:
    case 0x2C: {
      static const char *const names[] = {"HcControlHeadED", "HcControlCurrentED", "HcBulkHeadED",
                                          "HcBulkCurrentED"};
      u32 *regs[] = {&HcControlHeadED, &HcControlCurrentED, &HcBulkHeadED, &HcBulkCurrentED};
      // Both tables must stay in register order. Offset 0x28 gives (0x28 - 0x20) / 4 = 2, the bulk
      // head. Descriptors are 16-byte aligned, so the low four bits are dropped.
      int i = (int)(offset - 0x20) / 4;
      if (value & 0xF) error_limited("Write to lower nibble of %s non zero.", names[i]);
      *regs[i] = value & 0xFFFFFFF0;
      return;
    }
    case 0x30: error_limited("Write to HcDoneHead not allowed."); return;
    case 0x34:
      if (value & 0xC000) error_limited("Write to a reserved field in HcFmInterval.");
      HcFmInterval.fit = value >> 31;
      HcFmInterval.fsmps = (u16)((value >> 16) & 0x7FFF);
      HcFmInterval.fi = (u16)(value & 0x3FFF);
      return;
    case 0x38: error_limited("Write to HcFmRemaining not allowed."); return;
    case 0x3C: error_limited("Write to HcFmNumber not allowed."); return;
    case 0x40:
      if (value & 0xFFFFC000) error_limited("Write to a reserved field in HcPeriodicStart.");
      HcPeriodicStart = value & 0x3FFF;
      return;
    case 0x44: error_limited("Write to HcLSThreshold not allowed."); return;
    case 0x48:
      if (value & 0x00FFE000) error_limited("Write to a reserved field in HcRhDescriptorA.");
      if (value & 0xFF) error_limited("Write to HcRhDescriptorA.ndp not allowed.");
      if (value & (1u << 10)) error_limited("Write to HcRhDescriptorA.dt not allowed.");
      HcRhDescriptorA.potpgt = (u8)(value >> 24);
      HcRhDescriptorA.nocp = (value >> 12) & 1;
      HcRhDescriptorA.ocpm = (value >> 11) & 1;
      // Clearing nps takes effect at once: a port whose pps is 0 then reads as zero until a power
      // command switches it on.
      HcRhDescriptorA.nps = (value >> 9) & 1;
      HcRhDescriptorA.psm = (value >> 8) & 1;
      return;
    case 0x4C:
      HcRhDescriptorB.ppcm = (u16)(value >> 16);
      HcRhDescriptorB.dr = (u16)value;
      return;
    case 0x50: write_rh_status(value); return;
    case 0x54:
    case 0x58: write_port((int)(offset - 0x54) / 4, value); return;
    case 0x5C:
    case 0x60: return;
  }
  error_limited("unsupported write to address=0x%08X, val = 0x%08X!", mem_base + offset, value);
}

// ---- PCI configuration space ----

u32 qx_usb_ohci_c::pci_read_handler(u8 address, unsigned io_len) {
  return usb_hc_pci_read(this, pci_conf, address, io_len);
}

void qx_usb_ohci_c::pci_write_handler(u8 address, u32 value, unsigned io_len) {
  // The test looks at the start address only and drops the whole access.
  if (address >= 0x14 && address <= 0x34) return;
  bool base_changed = false;
  for (unsigned i = 0; i < io_len && i < 4; i++) {
    u8 reg = (u8)(address + i);
    u8 v = (u8)(value >> (8 * i));
    u8 old = pci_conf[reg];
    switch (reg) {
      // Only the memory space and bus master enables can be set; the I/O space bit stays 0 because
      // the registers live in memory.
      case 0x04: pci_conf[reg] = v & 0x06; break;
      case 0x05:
      case 0x06:
      case 0x3D:
      case 0x3E:
      case 0x3F: break;
      // Forcing the low 12 address bits to zero announces a 4 KB window. A guest that writes
      // 0xFFFFFFFF to size the region reads back 0xFFFFF000.
      case 0x10: v = 0; [[fallthrough]];
      case 0x11:
        if (reg == 0x11) v &= 0xF0;
        [[fallthrough]];
      case 0x12:
      case 0x13:
        // The comparison uses the masked byte, so a write that differs only in the fixed low bits
        // does not cause a remap.
        base_changed |= v != old;
        pci_conf[reg] = v;
        break;
      // The value is stored for the guest's use; update_irq() goes by devfunc and the interrupt
      // pin at 0x3D instead.
      case 0x3C:
        if (v != old) info("new irq line = %d", v);
        pci_conf[reg] = v;
        break;
      default: pci_conf[reg] = v;
    }
  }
  // The window moves once, after all bytes are stored, so it is never mapped at a half-written
  // address.
  if (base_changed &&
      DEV_pci_set_base_mem(this, read_handler, write_handler, &mem_base, &pci_conf[0x10], 4096))
    info("new base address: 0x%04x", mem_base);
  usb_hc_pci_log_write(this, address, value, io_len);
}

// ---- The frame ----

void qx_usb_ohci_c::usb_frame_handler(void *owner) {
  static_cast<qx_usb_ohci_c *>(owner)->usb_frame_timer();
}

void qx_usb_ohci_c::usb_frame_timer() {
  if (HcControl.hcfs == 2) {
    HcFmRemainingToggle = HcFmInterval.fit;
    // get_frame_remaining() measures from this moment.
    sof_time = qx_pc_system.time_usec();
    HcFmNumber = (HcFmNumber + 1) & 0xFFFF;
    // The 16-bit frame number is written low byte first, and the two bytes after it are zeroed.
    u8 number[4] = {(u8)HcFmNumber, (u8)(HcFmNumber >> 8), 0, 0};
    qx_mem.dmaWritePhysical(HcHCCA + 0x80, 4, number);
    // The overflow event marks each change of bit 15: 0x7FFF to 0x8000 and 0xFFFF to 0.
    if (HcFmNumber == 0 || HcFmNumber == 0x8000) set_interrupt(OHCI_INTR_FNO);
    set_interrupt(OHCI_INTR_SF);
    ldebug("done_count = %i, status.wdh = %i", ohci_done_count,
           (HcInterruptStatus & OHCI_INTR_WDH) != 0);
    // A new done queue is handed over only after the guest has acknowledged the previous one by
    // clearing WDH; otherwise the pointer it has yet to read would be overwritten.
    if (ohci_done_count == 0 && !(HcInterruptStatus & OHCI_INTR_WDH)) {
      u32 done = HcDoneHead;
      // Descriptor addresses are 16-byte aligned, so bit 0 is free to tell the driver that other
      // enabled interrupts are pending too. SF was raised just above, so the bit is set whenever
      // SF is enabled.
      if (HcInterruptStatus & HcInterruptEnable) done |= 1;
      ldebug("Updating the hcca.DoneHead field to 0x%08X and setting the wdh flag", done);
      usb_guest_write_dword(HcHCCA + 0x84, done);
      HcDoneHead = 0;
      ohci_done_count = 7;
      set_interrupt(OHCI_INTR_WDH);
    }
    // The countdown comes after the test, so reaching 0 takes effect one frame later. A count of 2
    // becomes 1, then 0, and the queue is written in the third frame.
    if (ohci_done_count != 0 && ohci_done_count != 7) ohci_done_count--;
    service_lists();
  }
  // This runs in each timer tick, even when the controller is not operational.
  usb_root_ports_frame(this, "ohci", USB_OHCI_PORTS);
}

// ---- Root ports and their devices ----

void qx_usb_ohci_c::usb_set_connect_status(u8 p, int type, bool connected) {
  usb_device_c *dev = port[p].device;
  if (dev == nullptr) return;
  port_t &r = port[p];
  // The old values are kept so that the change bits are set only for a real transition.
  u32 old_ccs = r.ccs, old_pes = r.pes;
  if (dev->type == type) {
    if (connected) {
      r.ccs = 1;
      r.lsda = dev->speed == USB_SPEED_LOW;
      // A port reset comes through here with a device that is already running, which must not be
      // started a second time.
      if (!dev->connected) {
        if (!usb_root_port_start_device(this, "ohci", dev, p)) {
          // The nested call takes the disconnect branch: it sees ccs go from 1 to 0, sets csc and
          // removes the device. Back here ccs equals its old value of 0, so nothing more is
          // recorded. dev must not be used after this call.
          usb_set_connect_status(p, type, false);
          error("port #%d: connect failed", p + 1);
        }
      }
    } else {
      r.lsda = r.ccs = r.pes = 0;
      remove_device(p);
    }
  }
  if (r.ccs != old_ccs) r.csc = 1;
  if (r.pes != old_pes) r.pesc = 1;
  // The event is raised even when neither bit changed or the type did not match.
  set_interrupt(OHCI_INTR_RHSC);
}

void qx_usb_ohci_c::init_device(u8 p, qx_list_c *portconf) {
  qx_param_string_c *device =
      portconf ? static_cast<qx_param_string_c *>(portconf->get_by_name("device")) : nullptr;
  // A missing configuration, a missing parameter or a setting that means "no device" leaves the
  // port empty, which is not an error.
  if (device == nullptr || usb_no_device(device->getptr())) return;
  if (port[p].device != nullptr) {
    error("init_device(): port%d already in use", p + 1);
    return;
  }
  int type = usb_create_port_device(this, portconf, p, &port[p].device,
                                    usb_root_port_state_list("ohci", p));
  // The device pointer must already be stored in the port, because usb_set_connect_status()
  // returns at once when it is null.
  if (type != USB_DEV_TYPE_NONE) usb_set_connect_status(p, type, true);
}

void qx_usb_ohci_c::remove_device(u8 p) {
  usb_root_port_remove_device("ohci", p, &port[p].device);
}

const char *qx_usb_ohci_c::usb_param_handler(qx_param_string_c *param, int set, const char *oldval,
                                             const char *val, int maxlen) {
  (void)oldval;
  (void)maxlen;
  qx_usb_ohci_c *self = theUSB_OHCI;
  // Reads of the parameter, and changes while no controller exists, pass the value through
  // unchanged.
  if (!set || self == nullptr) return val;
  int p = usb_root_port_of_param(self, param, USB_OHCI_PORTS);
  // A negative index means the parameter belongs to none of the root ports.
  if (p >= 0) usb_root_port_change_device(self, p, val, self->port[p].ccs != 0);
  return val;
}

// ---- Activity light ----

void qx_usb_ohci_c::set_light(bool write) {
  // Without a status-bar item the light does not run at all, not even its timer.
  if (status_item < 0) return;
  // The countdown is shared with iolight_timer(), which continues it on each tick of the light
  // timer.
  usb_activity_light_on(status_item, &light_countdown, light_timer, write);
}

void qx_usb_ohci_c::iolight_timer_handler(void *owner) {
  static_cast<qx_usb_ohci_c *>(owner)->iolight_timer();
}

void qx_usb_ohci_c::iolight_timer() {
  usb_activity_light_tick(status_item, &light_countdown, light_timer);
}
