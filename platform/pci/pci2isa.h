#pragma once
// PCI-to-ISA bridge: function 0 of the PIIX3 south bridge at PCI device 1.
//
// It routes the four PCI interrupt lines PIRQA-PIRQD to the ISA IRQs the guest programs in
// registers 60h-63h and drives I/O APIC inputs 16-19 from them; it holds the edge/level control
// registers of the interrupt controllers (4D0h, 4D1h), the APM control and status ports (B2h, B3h;
// a B2h write goes to the power-management function first, which may raise an SMI) and the reset
// control register (CF9h).
//
// Interrupt levels are tracked per asserting source (function and pin), so two functions that share
// one IRQ never drop each other's level. The saved per-IRQ word keeps one bit per PCI device; after
// a restore those bits stand in for the sources until the device deasserts.

#include "frame/types.h"
#include "platform/plugin.h"
#include "platform/devmodel.h"

class qx_piix3_c : public qx_pci2isa_stub_c {
 public:
  qx_piix3_c();
  ~qx_piix3_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;

  void pci_set_irq(u8 devfunc, unsigned line, unsigned level) override;

  u32 pci_read_handler(u8 address, unsigned io_len) override;
  void pci_write_handler(u8 address, u32 value, unsigned io_len) override;

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);

  const u8 *get_pci_conf() const { return pci_conf; }
  u8 get_irq_registry(unsigned irq) const { return irq_registry[irq & 15]; }
  u32 get_irq_level(unsigned irq) const { return irq_level[irq & 15]; }

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);
  void pci_register_irq(unsigned pirq, unsigned irq);
  void pci_unregister_irq(unsigned pirq);
  void route_control(unsigned pirq, u8 value);
  // Drops the share of the chipset's own device (device 1) on PIRQ `pirq` and its routed IRQ.
  void drop_own_share(unsigned pirq);
  // Forgets every asserting source.
  void clear_sources();
  // Deasserts source `src` (devfunc * 4 + pin - 1), lowering its IRQ when nothing else holds it.
  void detach_source(unsigned src);
  // Recomputes the level of IRQ `irq` (reached through PIRQ `pirq`) after a share left it, and
  // lowers the line when no source and no restored share holds it any more.
  void lower_when_idle(unsigned pirq, u8 irq);
  void update_irq_level(unsigned irq);
  void set_ioapic_input(unsigned pirq);
  bool irq_has_level(unsigned irq) const;

  u8 pci_conf[256];
  u8 elcr1;
  u8 elcr2;
  u8 apmc;
  u8 apms;
  u8 pci_reset;
  u8 irq_registry[16];
  u32 irq_level[16];

  // Per source (devfunc * 4 + pin - 1): the ISA IRQ it asserts (0xFF none) and whether it asserts.
  u8 src_irq[1024];
  u32 src_asserted[32];
  // Asserting sources per IRQ and PCI device, per IRQ and per PIRQ.
  u8 dev_count[16][32];
  u16 irq_sources[16];
  u16 pirq_sources[4];
  // Device bits of the restored irq_level words that no source has taken over yet.
  u32 restored_level[16];
};

extern qx_piix3_c *thePci2IsaBridge;

// The plugin entries libpci2isa_LTX_plugin_init / libpci2isa_LTX_plugin_fini are declared in
// platform/plugin.h.
