/*
 * Carries the interrupt pins of PCI functions to ISA IRQs and I/O APIC inputs, and holds the
 * bridge's configuration and port registers. A function reports its pin through pci_set_irq;
 * device number and pin give one of four PIRQ lines, and that line's route register names the IRQ.
 * Functions can share a line, so each devfunc and pin pair is a source of its own, counted per
 * PIRQ, per IRQ and per device. An IRQ falls when neither a source nor a share restored from a
 * saved state holds it. Guest writes to 60h-63h change the routes through route_control.
 */
#include "platform/pci/pci2isa.h"

#include <cstdio>
#include <cstring>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/pc_system.h"
#include "platform/pci/pci.h"

qx_piix3_c *thePci2IsaBridge = nullptr;

static const char kRoutingName[] = "PIIX3 IRQ routing";
static const u8 kNoIrq = 0xFF;
// ISA IRQs a PIRQ may be routed to: 3-7, 9-12, 14 and 15.
static const u16 kRoutableIrqs = 0xDEF8;

static bool routable(unsigned irq) {
  // The range test has to come first: a disabled route register holds 80h, and a shift by 128 is
  // undefined.
  return irq <= 15 && ((kRoutableIrqs >> irq) & 1);
}

// PIRQ line (0 = A ... 3 = D) of interrupt pin `pin` (1 = INTA) of PCI device `device`.
static unsigned pirq_of(unsigned device, unsigned pin) {
  // Neighbouring devices start on different lines: INTA of device 1 is (1 + 1 - 2) & 3 = 0, PIRQA,
  // and INTA of device 2 is PIRQB. For device 0 the unsigned sum wraps below zero and the mask
  // still gives 3.
  return (pin + device - 2) & 3;
}

int libpci2isa_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  thePci2IsaBridge = new qx_piix3_c();
  qx_devices.pci2isa_dev = thePci2IsaBridge;
  pluginRegisterDeviceDevmodel(plugin, type, thePci2IsaBridge, "pci2isa");
  return 0;
}

void libpci2isa_LTX_plugin_fini() {
  delete thePci2IsaBridge;
  thePci2IsaBridge = nullptr;
}

qx_piix3_c::qx_piix3_c()
    : pci_conf(),
      elcr1(0),
      elcr2(0),
      apmc(0),
      apms(0),
      pci_reset(0),
      irq_registry(),
      irq_level(),
      src_irq(),
      src_asserted(),
      dev_count(),
      irq_sources(),
      pirq_sources(),
      restored_level() {
  put("P2I");
  // Zero would mean IRQ 0, so "no IRQ" needs a different fill value.
  memset(src_irq, kNoIrq, sizeof(src_irq));
}

qx_piix3_c::~qx_piix3_c() {
  ldebug("Exit");
}

void qx_piix3_c::init() {
  // Device 1, function 0. drop_own_share relies on this place when it walks devfunc 08h-0Fh.
  u8 devfunc = 0x08;
  qx_devices.pci_bridge_dev->register_pci_handlers(this, &devfunc, "pci2isa",
                                                   "PIIX3 PCI-to-ISA bridge");
  static const u32 ports[] = {0x00B2, 0x00B3, 0x04D0, 0x04D1, 0x0CF9};
  for (u32 port : ports) {
    qx_devices.register_io_read_handler(this, read_handler, port, "PIIX3 PCI-to-ISA bridge", 1);
    qx_devices.register_io_write_handler(this, write_handler, port, "PIIX3 PCI-to-ISA bridge", 1);
  }

  memset(pci_conf, 0, sizeof(pci_conf));
  memset(irq_registry, 0, sizeof(irq_registry));
  memset(irq_level, 0, sizeof(irq_level));
  clear_sources();

  pci_conf[0x00] = 0x86;
  pci_conf[0x01] = 0x80;
  pci_conf[0x02] = 0x00;
  pci_conf[0x03] = 0x70;
  pci_conf[0x04] = 0x07;
  pci_conf[0x0A] = 0x01;
  pci_conf[0x0B] = 0x06;
  pci_conf[0x0E] = 0x80;  // multi-function device
  // 80h means routing disabled. It lies above 15, so it is never taken for an IRQ number.
  for (unsigned r = 0x60; r <= 0x63; r++) pci_conf[r] = 0x80;
}

// Clears the per-source records and the counts together, since a count without its source could
// never be brought back to zero by detach_source. irq_level is left to the caller.
void qx_piix3_c::clear_sources() {
  memset(src_irq, kNoIrq, sizeof(src_irq));
  memset(src_asserted, 0, sizeof(src_asserted));
  memset(dev_count, 0, sizeof(dev_count));
  memset(irq_sources, 0, sizeof(irq_sources));
  memset(pirq_sources, 0, sizeof(pirq_sources));
  memset(restored_level, 0, sizeof(restored_level));
}

void qx_piix3_c::reset(unsigned type) {
  (void)type;
  pci_conf[0x05] = 0x00;
  pci_conf[0x06] = 0x00;
  pci_conf[0x07] = 0x02;
  pci_conf[0x4C] = 0x4D;
  pci_conf[0x4E] = 0x03;
  pci_conf[0x4F] = 0x00;
  pci_conf[0x69] = 0x02;
  pci_conf[0x70] = 0x80;
  pci_conf[0x76] = 0x0C;
  pci_conf[0x77] = 0x0C;
  pci_conf[0x78] = 0x02;
  pci_conf[0x79] = 0x00;
  pci_conf[0x80] = 0x00;
  pci_conf[0x82] = 0x00;
  pci_conf[0xA0] = 0x08;
  for (unsigned r = 0xA2; r <= 0xA7; r++) pci_conf[r] = 0x00;
  pci_conf[0xA8] = 0x0F;
  pci_conf[0xAA] = 0x00;
  pci_conf[0xAB] = 0x00;
  pci_conf[0xAC] = 0x00;
  pci_conf[0xAE] = 0x00;

  // Releases the routes and the shares of device 1. Sources of other devices stay counted until
  // those functions report their pins again.
  for (unsigned x = 0; x < 4; x++) {
    drop_own_share(x);
    pci_unregister_irq(x);
  }
  elcr1 = 0;
  elcr2 = 0;
  pci_reset = 0;
  apms = 0;
  apmc = 0;
  // Every line is edge-triggered again, in the ELCR and in the interrupt controllers alike.
  qx_devices.pic_dev->set_mode(1, 0);
  qx_devices.pic_dev->set_mode(0, 0);
}

void qx_piix3_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "pci2isa", "PCI-to-ISA Bridge State", 8);
  register_pci_state(list, pci_conf);
  new qx_shadow_num_c(list, "elcr1", &elcr1, 16);
  new qx_shadow_num_c(list, "elcr2", &elcr2, 16);
  new qx_shadow_num_c(list, "apmc", &apmc, 16);
  new qx_shadow_num_c(list, "apms", &apms, 16);
  new qx_shadow_num_c(list, "pci_reset", &pci_reset, 16);
  qx_list_c *registry = new qx_list_c(list, "irq_registry", 16);
  qx_list_c *level = new qx_list_c(list, "irq_level", 16);
  char name[8];
  for (unsigned i = 0; i < 16; i++) {
    snprintf(name, sizeof(name), "%u", i);
    new qx_shadow_num_c(registry, name, &irq_registry[i]);
  }
  for (unsigned i = 0; i < 16; i++) {
    snprintf(name, sizeof(name), "%u", i);
    new qx_shadow_num_c(level, name, &irq_level[i]);
  }
}

void qx_piix3_c::after_restore_state() {
  for (unsigned irq = 0; irq < 16; irq++) {
    // Repeats the claims that pci_register_irq made, once per IRQ however many PIRQs share it.
    if (irq_registry[irq] != 0) qx_devices.register_irq(irq, kRoutingName);
  }
  // The saved words name devices, not functions: they stand in for the asserting sources until
  // a function of that device deasserts.
  u32 saved[16];
  memcpy(saved, irq_level, sizeof(saved));
  clear_sources();
  // If irq_level[11] was 0000000Ch, devices 2 and 3 held IRQ 11. Both bits keep it up until each
  // device reports a pin on that route.
  memcpy(restored_level, saved, sizeof(saved));
  memcpy(irq_level, saved, sizeof(saved));
}

// Works from the counts and not from irq_level, so the answer is right even before
// update_irq_level has run.
bool qx_piix3_c::irq_has_level(unsigned irq) const {
  return irq_sources[irq] != 0 || restored_level[irq] != 0;
}

// Rebuilds the word that goes into the saved state: bit d is set while device d has at least one
// source or a restored share on the IRQ. Three sources of device 4 give a count of 3 but the
// single bit 10h.
void qx_piix3_c::update_irq_level(unsigned irq) {
  u32 word = restored_level[irq];
  for (unsigned d = 0; d < 32; d++)
    if (dev_count[irq][d] != 0) word |= 1u << d;
  irq_level[irq] = word;
}

void qx_piix3_c::set_ioapic_input(unsigned pirq) {
  if (qx_devices.ioapic_dev == &qx_devices.stubs.ioapic) return;  // no I/O APIC loaded
  // PIRQA-D go to inputs 16-19 whatever the route registers say. The level is high while any
  // source holds the line, and set_irq_level ignores repeats, so this may follow every change.
  qx_devices.ioapic_dev->set_irq_level((u8)(16 + pirq), pirq_sources[pirq] != 0 ? 1 : 0);
}

// The caller must take its share out first; the IRQ is lowered only if nobody else holds it.
void qx_piix3_c::lower_when_idle(unsigned pirq, u8 irq) {
  update_irq_level(irq);
  if (irq_has_level(irq)) return;
  qx_devices.pic_dev->lower_irq(irq);
  ldebug("PIRQ%c -> IRQ %d = 0", 'A' + pirq, irq);
}

// Takes back one assertion and does nothing for a source that is not asserted, which keeps the
// counts from falling below zero. src is devfunc * 4 + pin - 1, so a device owns 32 sources and
// one word of src_asserted. Devfunc 1Ah with pin 2 gives 69h: word 3, which is also the device
// number, and bit 9.
void qx_piix3_c::detach_source(unsigned src) {
  if (!((src_asserted[src >> 5] >> (src & 31)) & 1)) return;
  src_asserted[src >> 5] &= ~(1u << (src & 31));
  unsigned device = src >> 5;  // devfunc >> 3
  unsigned pirq = pirq_of(device, (src & 3) + 1);
  pirq_sources[pirq]--;
  // The IRQ comes from the record made at assertion, because the route register may have changed
  // since.
  u8 irq = src_irq[src];
  src_irq[src] = kNoIrq;
  // The source asserted while its line had no valid route, so it was counted on the PIRQ alone.
  if (irq == kNoIrq) return;
  dev_count[irq][device]--;
  irq_sources[irq]--;
  lower_when_idle(pirq, irq);
}

// Takes the present state of one function's pin; level 1 asserts and other values deassert. The
// interrupt controller sees a raise only when an IRQ gains its first holder: two functions on IRQ
// 11 cause one raise and, once both let go, one lower.
void qx_piix3_c::pci_set_irq(u8 devfunc, unsigned line, unsigned level) {
  if (line < 1 || line > 4) return;  // a function without an interrupt pin
  unsigned device = devfunc >> 3;
  unsigned pirq = pirq_of(device, line);
  unsigned src = (unsigned)devfunc * 4 + (line - 1);
  u8 route = pci_conf[0x60 + pirq];
  bool asserted = (src_asserted[src >> 5] >> (src & 31)) & 1;

  if (level == 1) {
    u8 irq = routable(route) ? route : kNoIrq;
    // A repeat on an unchanged route must not count twice. A changed route fails this test and
    // moves the source to the new IRQ.
    if (asserted && src_irq[src] == irq) {
      set_ioapic_input(pirq);
      return;
    }
    // A source that asserted on an IRQ it is no longer routed to leaves that IRQ first.
    detach_source(src);
    src_asserted[src >> 5] |= 1u << (src & 31);
    pirq_sources[pirq]++;
    set_ioapic_input(pirq);
    // Without a valid route the request still reaches the I/O APIC, which was updated above.
    if (irq == kNoIrq) return;
    // Has to be tested before the counts go up, or the IRQ would look held already and would not
    // be raised.
    if (!irq_has_level(irq)) {
      qx_devices.pic_dev->raise_irq(irq);
      ldebug("PIRQ%c -> IRQ %d = 1", 'A' + pirq, irq);
    }
    src_irq[src] = irq;
    dev_count[irq][device]++;
    irq_sources[irq]++;
    restored_level[irq] &= ~(1u << device);  // the source takes over the restored share
    update_irq_level(irq);
    return;
  }

  if (asserted) {
    detach_source(src);
    set_ioapic_input(pirq);
    return;
  }
  set_ioapic_input(pirq);
  if (!routable(route)) return;
  // The source is not asserted, but after a restore its device may still hold a share that no
  // source stands for. The deassert gives it up.
  restored_level[route] &= ~(1u << device);
  lower_when_idle(pirq, route);
}

void qx_piix3_c::drop_own_share(unsigned pirq) {
  // The chipset's own functions (device 1) give up their share on this PIRQ and on its IRQ.
  u8 route = pci_conf[0x60 + pirq];
  u8 irq = routable(route) ? route : kNoIrq;
  for (unsigned devfunc = 0x08; devfunc < 0x10; devfunc++) {
    for (unsigned pin = 1; pin <= 4; pin++) {
      unsigned src = devfunc * 4 + pin - 1;
      // Matches by line or by IRQ. With PIRQA and PIRQB both on IRQ 10, dropping PIRQA also
      // detaches a device 1 source that holds IRQ 10 through pin 2.
      if (pirq_of(1, pin) == pirq || (irq != kNoIrq && src_irq[src] == irq)) detach_source(src);
    }
  }
  set_ioapic_input(pirq);
  if (irq == kNoIrq) return;
  restored_level[irq] &= ~(1u << 1);
  lower_when_idle(pirq, irq);
}

void qx_piix3_c::pci_unregister_irq(unsigned pirq) {
  u8 old = pci_conf[0x60 + pirq];
  if (old > 15) return;
  irq_registry[old] &= ~(1u << pirq);
  // The registry word has one bit per PIRQ, and the claim on the IRQ ends with the last of them.
  // With PIRQA and PIRQC on IRQ 11 the word is 5; removing PIRQA leaves 4 and keeps the claim.
  if (irq_registry[old] == 0) {
    drop_own_share(pirq);
    qx_devices.unregister_irq(old, kRoutingName);
  }
  // Comes last because drop_own_share still reads the old IRQ from this register.
  pci_conf[0x60 + pirq] = 0x80;
}

// Expects a routable irq, which route_control has checked. The old route is released first. A
// source of another device that is already asserted stays on the old IRQ until its function next
// calls pci_set_irq.
void qx_piix3_c::pci_register_irq(unsigned pirq, unsigned irq) {
  if (pci_conf[0x60 + pirq] <= 15) pci_unregister_irq(pirq);
  pci_conf[0x60 + pirq] = (u8)irq;
  if (irq_registry[irq] == 0) qx_devices.register_irq(irq, kRoutingName);
  irq_registry[irq] |= 1u << pirq;
}

void qx_piix3_c::route_control(unsigned pirq, u8 value) {
  if (value == pci_conf[0x60 + pirq]) return;
  // Whatever the other bits are, the register ends up as 80h. A value without bit 7 that is not
  // routable, such as 08h, leaves the present route in place.
  if (value & 0x80) {
    pci_unregister_irq(pirq);
  } else if (routable(value)) {
    pci_register_irq(pirq, value);
  }
  info("PCI IRQ routing: PIRQ%c# set to 0x%02x", 'A' + pirq, value);
}

u32 qx_piix3_c::pci_read_handler(u8 address, unsigned io_len) {
  u32 value = qx_pci_conf_read(pci_conf, address, io_len);
  ldebug("PIIX3 PCI-to-ISA read  register 0x%02x value 0x%08x", address, value);
  return value;
}

void qx_piix3_c::pci_write_handler(u8 address, u32 value, unsigned io_len) {
  if (address >= 0x10 && address <= 0x33) return;
  // Also keeps reg at or below FFh, the last index of pci_conf.
  unsigned n = qx_pci_conf_span(address, io_len);
  for (unsigned i = 0; i < n; i++) {
    unsigned reg = address + i;
    u8 v = (value >> (8 * i)) & 0xFF;
    switch (reg) {
      case 0x04:
      case 0x06: break;
      case 0x60:
      case 0x61:
      case 0x62:
      // Not stored directly, because a new route also moves the IRQ claim and the shares of device
      // 1.
      case 0x63: route_control(reg - 0x60, v); break;
      default:
        pci_conf[reg] = v;
        ldebug("PIIX3 PCI-to-ISA write register 0x%02x value 0x%02x", reg, v);
        break;
    }
  }
}

u32 qx_piix3_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  return static_cast<qx_piix3_c *>(this_ptr)->read(address, io_len);
}

void qx_piix3_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  static_cast<qx_piix3_c *>(this_ptr)->write(address, value, io_len);
}

u32 qx_piix3_c::read(u32 address, unsigned io_len) {
  (void)io_len;
  switch (address) {
    case 0x00B2: return apmc;
    case 0x00B3: return apms;
    case 0x04D0: return elcr1;
    case 0x04D1: return elcr2;
    case 0x0CF9: return pci_reset;
  }
  return 0xFFFFFFFF;
}

void qx_piix3_c::write(u32 address, u32 value, unsigned io_len) {
  (void)io_len;
  u8 v = value & 0xFF;
  switch (address) {
    case 0x00B2:
      qx_devices.acpi_ctrl_dev->generate_smi(v);
      apmc = v;
      break;
    case 0x00B3: apms = v; break;
    case 0x04D0:
      v &= 0xF8;  // IRQs 0-2 stay edge-triggered
      // The controller is told of changes only. This relies on reset, which sets both ELCRs and
      // both controllers to 0 together.
      if (v != elcr1) {
        elcr1 = v;
        info("write: ELCR1 = 0x%02x", elcr1);
        qx_devices.pic_dev->set_mode(1, elcr1);
      }
      break;
    case 0x04D1:
      v &= 0xDE;  // IRQs 8 and 13 stay edge-triggered
      if (v != elcr2) {
        elcr2 = v;
        info("write: ELCR2 = 0x%02x", elcr2);
        qx_devices.pic_dev->set_mode(0, elcr2);
      }
      break;
    case 0x0CF9:
      info("write: CPU reset register = 0x%02x", v);
      // Stored before the reset call, so that reset(), which clears pci_reset, has the last word.
      // 06h asks for a hardware reset and 04h for a software one; 02h alone is stored and resets
      // nothing.
      pci_reset = v & 0x02;
      if (v & 0x04) qx_pc_system.Reset((v & 0x02) ? RESET_HARDWARE : RESET_SOFTWARE);
      break;
  }
}
