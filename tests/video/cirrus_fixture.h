#pragma once
// The Cirrus adapter built as the machine builds it, in the Cirrus configuration, on the PCI bus
// (BAR 0 the frame-buffer window, BAR 1 the register window) or on the ISA bus.

#include "tests/video/vga_test_support.h"
#include "video/svga_cirrus.h"

namespace vga_test {

class CirrusFixture : public VgaFixture {
 protected:
  void SetUp() override {
    VgaFixture::SetUp();
    settings().extension->set("cirrus");
  }
  void make(bool pci = true) {
    bridge.cirrus_slot = pci;
    delete vga;
    svga = new qx_svga_cirrus_c();
    vga = svga;
    qx_vga_set_smf_pointer(svga);
    qx_devices.vga_dev = svga;
    svga->init();
    svga->reset(RESET_HARDWARE);
  }
  void TearDown() override {
    if (svga && svga->pci_memaddr) {
      qx_mem.unregisterMemoryHandlers(qx_vga_c::mem_read_handler, qx_vga_c::mem_write_handler,
                                      svga->pci_memaddr, svga->pci_memaddr + 0x1FFFFFFu);
    }
    qx_mem.unregisterMemoryHandlers(qx_vga_c::mem_read_handler, qx_vga_c::mem_write_handler,
                                    0xA0000, 0xBFFFF);
    VgaFixture::TearDown();
    theSvga = nullptr;
    SIM->get_mirvo_root()->clear();
  }

  qx_svga_cirrus_c *svga = nullptr;
};

}  // namespace vga_test
