// The card as a PCI function: an RTL8029 identity, one 32-port I/O BAR and interrupt pin INTA.
#include "network/ne2k.h"

#include <cstring>

#include "platform/devices.h"
#include "platform/pci/pci.h"

// Access widths of the 32 ports of BAR0: the registers, the data port and the reset port.
static const u8 ne2k_iomask[32] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
                                   7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

void qx_ne2k_c::pci_setup() {
  devfunc = 0;
  is_pci = 1;
  qx_devices.pci_bridge_dev->register_pci_handlers(this, &devfunc, "ne2k", "NE2000 PCI NIC");
  memset(pci_conf, 0, sizeof(pci_conf));
  pci_conf[0x00] = 0xEC;  // Realtek
  pci_conf[0x01] = 0x10;
  pci_conf[0x02] = 0x29;  // RTL8029
  pci_conf[0x03] = 0x80;
  pci_conf[0x04] = 0x01;
  pci_conf[0x0A] = 0x00;  // Ethernet
  pci_conf[0x0B] = 0x02;  // network controller
  pci_conf[0x0E] = 0x00;
  pci_conf[0x10] = 0x01;  // BAR0: I/O space, not yet placed
  pci_conf[0x3D] = 0x01;  // INTA
  io_base = 0;
}

u32 qx_ne2k_c::pci_read_handler(u8 address, unsigned io_len) {
  // Read here rather than through the bridge's helper, so that programs built without the bridge
  // can still link the card.
  u32 value = 0;
  unsigned n = qx_pci_conf_span(address, io_len > 4 ? 4 : io_len);
  for (unsigned i = 0; i < n; i++) value |= (u32)pci_conf[address + i] << (8 * i);
  ldebug("NE2000 PCI NIC read  register 0x%02x value 0x%08x", address, value);
  return value;
}

void qx_ne2k_c::pci_write_handler(u8 address, u32 value, unsigned io_len) {
  if (address >= 0x14 && address <= 0x33) return;
  bool bar_change = false;
  unsigned n = qx_pci_conf_span(address, io_len);
  for (unsigned i = 0; i < n; i++) {
    unsigned reg = address + i;
    u8 v = (value >> (8 * i)) & 0xFF;
    switch (reg) {
      case 0x04: pci_conf[reg] = v & 0x03; continue;
      case 0x05:
      case 0x06:
      case 0x3D: continue;
      case 0x3C:
        if (v != pci_conf[reg]) {
          info("new irq line = %d", v);
          pci_conf[reg] = v;
        }
        continue;
      case 0x10: v = (v & 0xFC) | 0x01; [[fallthrough]];
      case 0x11:
      case 0x12:
      case 0x13:
        if (v != pci_conf[reg]) bar_change = true;
        break;
    }
    pci_conf[reg] = v;
    ldebug("NE2000 PCI NIC write register 0x%02x value 0x%02x", reg, v);
  }
  if (bar_change) remap_bar0();
}

void qx_ne2k_c::remap_bar0() {
  if (qx_devices.pci_bridge_dev->pci_set_base_io(this, read_handler, write_handler, &io_base,
                                                 &pci_conf[0x10], 32, ne2k_iomask,
                                                 "NE2000 PCI NIC"))
    info("new base address: 0x%04x", io_base);
}
