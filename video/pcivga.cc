// PCI front of the standard VGA.
#include "video/pcivga.h"

#include <cstring>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pci/pci.h"

qx_pcivga_c *thePciVgaAdapter = nullptr;

int libpcivga_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  thePciVgaAdapter = new qx_pcivga_c();
  pluginRegisterDeviceDevmodel(plugin, type, thePciVgaAdapter, "pcivga");
  return 0;
}

void libpcivga_LTX_plugin_fini() {
  delete thePciVgaAdapter;
  thePciVgaAdapter = nullptr;
}

qx_pcivga_c::qx_pcivga_c() {
  put("PCIVGA");
}

qx_pcivga_c::~qx_pcivga_c() {
  ldebug("Exit");
}

void qx_pcivga_c::init() {
  u8 devfunc = 0x00;
  qx_devices.pci_bridge_dev->register_pci_handlers(this, &devfunc, "pcivga",
                                                   "Experimental PCI VGA");
  memset(pci_conf, 0, sizeof(pci_conf));
  bar_address = 0;
  pci_conf[0x00] = 0x34;  // vendor 0x1234
  pci_conf[0x01] = 0x12;
  pci_conf[0x02] = 0x11;  // device 0x1111
  pci_conf[0x03] = 0x11;
  pci_conf[0x0A] = 0x00;  // VGA-compatible
  pci_conf[0x0B] = 0x03;  // display controller
  pci_conf[0x0E] = 0x00;  // header type 0
  pci_conf[0x10] = 0x08;  // 32-bit prefetchable memory BAR, not placed
  load_expansion_rom(this, pci_conf);
}

// Only the command and status bytes are rewritten; the BAR and the ROM base register keep their
// values, so this reset moves neither window.
void qx_pcivga_c::reset(unsigned type) {
  (void)type;
  pci_conf[0x04] = 0x03;  // I/O and memory space enabled
  pci_conf[0x05] = 0x00;
  pci_conf[0x06] = 0x00;
  pci_conf[0x07] = 0x02;  // medium device-select timing
}

void qx_pcivga_c::register_state() {
  qx_list_c *root = SIM ? SIM->get_mirvo_root() : nullptr;
  if (root == nullptr) return;
  qx_list_c *list = new qx_list_c(root, "pcivga", "PCI VGA Adapter State", 1);
  register_pci_state(list, pci_conf);
}

// register_state saves only the bytes of pci_conf, so the ROM window and the VGA base address are
// worked out again from the restored registers.
void qx_pcivga_c::after_restore_state() {
  map_expansion_rom();
  if (qx_devices.vga_dev->vbe_set_base_addr(&bar_address, &pci_conf[0x10])) {
    info("new base address: 0x%08x", bar_address);
  }
}

// Bytes are assembled lowest address first, and those past FFh read as zero: four bytes at FEh
// return registers FEh and FFh in the low half.
u32 qx_pcivga_c::pci_read_handler(u8 address, unsigned io_len) {
  u32 value = 0;
  for (unsigned i = 0; i < io_len && address + i < 256; i++) {
    value |= (u32)pci_conf[address + i] << (i * 8);
  }
  switch (io_len) {
    case 1: ldebug("read  PCI register 0x%02x value 0x%02x", address, value); break;
    case 2: ldebug("read  PCI register 0x%02x value 0x%04x", address, value); break;
    case 4: ldebug("read  PCI register 0x%02x value 0x%08x", address, value); break;
    default: break;
  }
  return value;
}

void qx_pcivga_c::pci_write_handler(u8 address, u32 value, unsigned io_len) {
  if (address >= 0x30 && address < 0x34) {
    write_expansion_rom_base(address, value, io_len);
    return;
  }
  // Writes starting in 14h-2Fh are dropped, so the zeros from init stay and a guest sizing the
  // other BARs finds none.
  if (address >= 0x14 && address < 0x30) return;
  bool bar_change = false;
  for (unsigned i = 0; i < io_len && address + i < 256; i++) {
    unsigned reg = address + i;
    u8 b = (u8)(value >> (i * 8));
    u8 old = pci_conf[reg];
    switch (reg) {
      // The low bytes of command and status ignore writes, so 04h keeps the 03h set by reset.
      case 0x04:
      case 0x06: break;
      // The low nibble holds the BAR's type bits and is read-only: writing E0000000h leaves
      // E0000008h in the register.
      case 0x10: b = (b & 0xF0) | (old & 0x0F); [[fallthrough]];
      default: pci_conf[reg] = b;
    }
    if (reg >= 0x10 && reg <= 0x13 && pci_conf[reg] != old) bar_change = true;
  }
  // The base is handed over once, after the loop, so a 4-byte write never passes on a half-written
  // address; rewriting the same value leaves bar_change false and skips the call.
  if (bar_change && qx_devices.vga_dev->vbe_set_base_addr(&bar_address, &pci_conf[0x10])) {
    info("new base address: 0x%08x", bar_address);
  }
  switch (io_len) {
    case 1: ldebug("write PCI register 0x%02x value 0x%02x", address, value); break;
    case 2: ldebug("write PCI register 0x%02x value 0x%04x", address, value); break;
    default: ldebug("write PCI register 0x%02x value 0x%08x", address, value); break;
  }
}
