// PCI front of the standard VGA.
#include "video/pcivga.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "frame/paramtree.h"
#include "frame/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pci.h"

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
  if (rom_address != 0) {
    qx_mem.unregisterMemoryHandlers(rom_read_handler, rom_write_handler, rom_address,
                                    (u64)rom_address + rom_size - 1);
  }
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
  load_expansion_rom();
}

void qx_pcivga_c::load_expansion_rom() {
  rom.clear();
  rom_size = 0;
  rom_address = 0;
  qx_param_string_c *path = SIM ? SIM->get_param_string("memory.standard.vgarom.path") : nullptr;
  if (path == nullptr || path->getptr() == nullptr || path->getptr()[0] == 0) return;
  std::ifstream file(path->getptr(), std::ios::binary);
  if (!file) {
    error("expansion ROM: couldn't open VGA BIOS image '%s'", path->getptr());
    return;
  }
  rom.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  // The window decodes a power of two of at least 2 KB; an image above 16 MB is no VGA BIOS.
  if (rom.empty() || rom.size() > 0x1000000) {
    error("expansion ROM: VGA BIOS image '%s' has an unusable size", path->getptr());
    rom.clear();
    return;
  }
  rom_size = 0x800;
  while (rom_size < rom.size()) rom_size <<= 1;
  rom.resize(rom_size, 0xFF);
}

u32 qx_pcivga_c::rom_base_register() const {
  return pci_conf[0x30] | (u32)pci_conf[0x31] << 8 | (u32)pci_conf[0x32] << 16 |
         (u32)pci_conf[0x33] << 24;
}

void qx_pcivga_c::write_expansion_rom_base(u8 address, u32 value, unsigned io_len) {
  if (rom_size == 0) return;  // no ROM: the register stays hard-wired to zero
  for (unsigned i = 0; i < io_len && address + i < 0x34; i++) {
    pci_conf[address + i] = (u8)(value >> (i * 8));
  }
  u32 base = rom_base_register();
  base &= ~(rom_size - 1) | 1;  // address bits below the size read as zero; bit 0 enables
  for (unsigned i = 0; i < 4; i++) pci_conf[0x30 + i] = (u8)(base >> (i * 8));
  map_expansion_rom();
}

void qx_pcivga_c::map_expansion_rom() {
  u32 base = rom_base_register();
  u32 wanted = (rom_size != 0 && (base & 1)) ? (base & ~(rom_size - 1)) : 0;
  // A sizing write of all ones leaves the top window, which no firmware enables; keep it unmapped.
  if (wanted != 0 && (u64)wanted + rom_size >= 0x100000000ull) wanted = 0;
  if (wanted == rom_address) return;
  if (rom_address != 0) {
    qx_mem.unregisterMemoryHandlers(rom_read_handler, rom_write_handler, rom_address,
                                    (u64)rom_address + rom_size - 1);
  }
  rom_address = wanted;
  if (rom_address != 0) {
    qx_mem.registerMemoryHandlers(this, rom_read_handler, rom_write_handler, rom_address,
                                  (u64)rom_address + rom_size - 1);
    info("expansion ROM at 0x%08x", rom_address);
  }
}

bool qx_pcivga_c::rom_read_handler(u64 addr, unsigned len, void *data, void *param) {
  qx_pcivga_c *front = static_cast<qx_pcivga_c *>(param);
  u8 *out = static_cast<u8 *>(data);
  for (unsigned i = 0; i < len; i++) {
    out[i] = front->rom[(addr + i - front->rom_address) & (front->rom_size - 1)];
  }
  return true;
}

bool qx_pcivga_c::rom_write_handler(u64, unsigned, void *, void *) {
  return true;  // read-only memory: writes are dropped
}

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

void qx_pcivga_c::after_restore_state() {
  map_expansion_rom();
  if (qx_devices.vga_dev->vbe_set_base_addr(&bar_address, &pci_conf[0x10])) {
    info("new base address: 0x%08x", bar_address);
  }
}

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
  if (address >= 0x14 && address < 0x30) return;
  bool bar_change = false;
  for (unsigned i = 0; i < io_len && address + i < 256; i++) {
    unsigned reg = address + i;
    u8 b = (u8)(value >> (i * 8));
    u8 old = pci_conf[reg];
    switch (reg) {
      case 0x04:
      case 0x06: break;
      case 0x10: b = (b & 0xF0) | (old & 0x0F); [[fallthrough]];
      default: pci_conf[reg] = b;
    }
    if (reg >= 0x10 && reg <= 0x13 && pci_conf[reg] != old) bar_change = true;
  }
  if (bar_change && qx_devices.vga_dev->vbe_set_base_addr(&bar_address, &pci_conf[0x10])) {
    info("new base address: 0x%08x", bar_address);
  }
  switch (io_len) {
    case 1: ldebug("write PCI register 0x%02x value 0x%02x", address, value); break;
    case 2: ldebug("write PCI register 0x%02x value 0x%04x", address, value); break;
    default: ldebug("write PCI register 0x%02x value 0x%08x", address, value); break;
  }
}
