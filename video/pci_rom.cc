// Expansion ROM of a PCI display function.
#include "video/pci_rom.h"

#include <fstream>
#include <iterator>

#include "frame/logio.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/memory.h"

qx_pci_rom_c::~qx_pci_rom_c() {
  unmap_window();
}

void qx_pci_rom_c::unmap_window() {
  if (rom_address != 0) {
    qx_mem.unregisterMemoryHandlers(rom_read_handler, rom_write_handler, rom_address,
                                    (u64)rom_address + rom_size - 1);
  }
  rom_address = 0;
}

void qx_pci_rom_c::load_expansion_rom(logfunctions *log, u8 *conf) {
  // The window reads the image directly: it must not outlive the image it points into.
  unmap_window();
  rom_log = log;
  rom_conf = conf;
  rom.clear();
  rom_size = 0;
  qx_param_string_c *path = SIM ? SIM->get_param_string("memory.standard.vgarom.path") : nullptr;
  if (path == nullptr || path->getptr() == nullptr || path->getptr()[0] == 0) return;
  std::ifstream file(path->getptr(), std::ios::binary);
  if (!file) {
    rom_log->error("expansion ROM: couldn't open VGA BIOS image '%s'", path->getptr());
    return;
  }
  rom.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  // The window decodes a power of two of at least 2 KB; an image above 16 MB is no VGA BIOS.
  if (rom.empty() || rom.size() > 0x1000000) {
    rom_log->error("expansion ROM: VGA BIOS image '%s' has an unusable size", path->getptr());
    rom.clear();
    return;
  }
  rom_size = 0x800;
  while (rom_size < rom.size()) rom_size <<= 1;
  rom.resize(rom_size, 0xFF);
}

u32 qx_pci_rom_c::rom_base_register() const {
  return rom_conf[0x30] | (u32)rom_conf[0x31] << 8 | (u32)rom_conf[0x32] << 16 |
         (u32)rom_conf[0x33] << 24;
}

void qx_pci_rom_c::write_expansion_rom_base(u8 address, u32 value, unsigned io_len) {
  if (rom_size == 0) return;  // no ROM: the register stays hard-wired to zero
  for (unsigned i = 0; i < io_len && address + i < 0x34; i++) {
    rom_conf[address + i] = (u8)(value >> (i * 8));
  }
  u32 base = rom_base_register();
  base &= ~(rom_size - 1) | 1;  // address bits below the size read as zero; bit 0 enables
  for (unsigned i = 0; i < 4; i++) rom_conf[0x30 + i] = (u8)(base >> (i * 8));
  map_expansion_rom();
}

void qx_pci_rom_c::map_expansion_rom() {
  if (rom_conf == nullptr) return;
  u32 base = rom_base_register();
  u32 wanted = (rom_size != 0 && (base & 1)) ? (base & ~(rom_size - 1)) : 0;
  // A sizing write of all ones leaves the top window, which no firmware enables; keep it unmapped.
  if (wanted != 0 && (u64)wanted + rom_size >= 0x100000000ull) wanted = 0;
  if (wanted == rom_address) return;
  unmap_window();
  rom_address = wanted;
  if (rom_address != 0) {
    qx_mem.registerMemoryHandlers(this, rom_read_handler, rom_write_handler, rom_address,
                                  (u64)rom_address + rom_size - 1, rom.data());
    rom_log->info("expansion ROM at 0x%08x", rom_address);
  }
}

bool qx_pci_rom_c::rom_read_handler(u64 addr, unsigned len, void *data, void *param) {
  qx_pci_rom_c *front = static_cast<qx_pci_rom_c *>(param);
  u8 *out = static_cast<u8 *>(data);
  for (unsigned i = 0; i < len; i++) {
    out[i] = front->rom[(addr + i - front->rom_address) & (front->rom_size - 1)];
  }
  return true;
}

bool qx_pci_rom_c::rom_write_handler(u64, unsigned, void *, void *) {
  return true;  // read-only memory: writes are dropped
}
