// Expansion ROM of a PCI display function: the VGA BIOS image offered through the expansion ROM
// base register at 30h. Firmware that runs option ROMs only from PCI ROM BARs (rather than
// scanning C0000h) sizes the register, places and enables the window and copies the image.
#pragma once

#include <vector>

#include "frame/types.h"

class logfunctions;

class qx_pci_rom_c {
 public:
  virtual ~qx_pci_rom_c();

  // Loads the image named by memory.standard.vgarom.path; `conf` is the function's configuration
  // space, `log` the function's logger.
  void load_expansion_rom(logfunctions *log, u8 *conf);
  // A configuration write of `io_len` bytes at `address` (30h-33h).
  void write_expansion_rom_base(u8 address, u32 value, unsigned io_len);
  // Maps the window where the register places it (after a restore too).
  void map_expansion_rom();

  // The image, its decoded size (a power of two, 0 without an image) and the address its window
  // is mapped at (0 while the ROM is disabled or unplaced).
  std::vector<u8> rom;
  u32 rom_size = 0;
  u32 rom_address = 0;

 private:
  u32 rom_base_register() const;
  // Takes the window out of the memory map, if it is mapped.
  void unmap_window();
  static bool rom_read_handler(u64 addr, unsigned len, void *data, void *param);
  static bool rom_write_handler(u64 addr, unsigned len, void *data, void *param);

  logfunctions *rom_log = nullptr;
  u8 *rom_conf = nullptr;
};
