// PCI front of the standard VGA: a configuration space with the display-controller class and one
// 16 MB memory BAR through which the guest places the display extension's linear frame buffer.
// The front holds no video state: every move of BAR 0 is handed to the adapter.
// Like a PCI display card, it also offers the VGA BIOS image through the expansion ROM base
// register at 30h (qx_pci_rom_c).
#pragma once

#include "frame/types.h"
#include "platform/devmodel.h"
#include "video/pci_rom.h"

class qx_pcivga_c : public qx_devmodel_c, public qx_pci_device_stub_c, public qx_pci_rom_c {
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
};

extern qx_pcivga_c *thePciVgaAdapter;
