// PCI front of the standard VGA: a configuration space with the display-controller class and one
// 16 MB memory BAR through which the guest places the display extension's linear frame buffer.
// The front holds no video state: every move of BAR 0 is handed to the adapter.
// Like a PCI display card, it also offers the VGA BIOS image through the expansion ROM base
// register at 30h: firmware that runs option ROMs only from PCI ROM BARs (rather than scanning
// C0000h) copies the VGA BIOS from there.
#pragma once

#include <vector>

#include "frame/types.h"
#include "platform/devmodel.h"

class qx_pcivga_c : public qx_devmodel_c, public qx_pci_device_stub_c {
 public:
  qx_pcivga_c();
  ~qx_pcivga_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;

  u32 pci_read_handler(u8 address, unsigned io_len) override;
  void pci_write_handler(u8 address, u32 value, unsigned io_len) override;

  u32 bar_address = 0;
  u8 pci_conf[256] = {};

  // Expansion ROM: the VGA BIOS image, its decoded size (a power of two, 0 without an image) and
  // the address its window is mapped at (0 while the ROM is disabled or unplaced).
  std::vector<u8> rom;
  u32 rom_size = 0;
  u32 rom_address = 0;

 private:
  void load_expansion_rom();
  u32 rom_base_register() const;
  void write_expansion_rom_base(u8 address, u32 value, unsigned io_len);
  void map_expansion_rom();
  static bool rom_read_handler(u64 addr, unsigned len, void *data, void *param);
  static bool rom_write_handler(u64 addr, unsigned len, void *data, void *param);
};

extern qx_pcivga_c *thePciVgaAdapter;
