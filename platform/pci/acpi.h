#pragma once
// Power-management function of the PIIX4 (vendor 8086h, device 7113h) at PCI device 1, function 3.
//
// It gives the guest a 64-port PM block (PM1 status, enable and control, and the 24-bit ACPI PM
// timer at 3.579545 MHz of emulated time), the system control interrupt on its PCI pin when an
// enabled status bit is set, soft power-off and suspend-to-RAM through PM1 control, the SMI path of
// the APM control port B2h, an idle 16-port SMBus host with a 32-byte block buffer (no device sits
// behind it) and a debug port at B044h.
//
// It also answers at AFE0h-AFE3h, where the firmware's ACPI tables (the FADT's GPE0 block) place
// the general-purpose event registers: two status bytes, then two enable bytes. Nothing in this
// machine raises a general-purpose event, so the status bytes always read 0; the enable bytes
// keep what the guest writes.

#include "platform/plugin.h"
#include "frame/types.h"
#include "platform/devmodel.h"

// PM timer frequency in Hz.
#define QX_PM_FREQ 3579545ULL

class qx_acpi_ctrl_c : public qx_acpi_ctrl_stub_c {
 public:
  qx_acpi_ctrl_c();
  ~qx_acpi_ctrl_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;

  void generate_smi(u8 value) override;

  u32 pci_read_handler(u8 address, unsigned io_len) override;
  void pci_write_handler(u8 address, u32 value, unsigned io_len) override;

  // Drives the SCI on this function's interrupt pin.
  void set_irq_level(bool level);
  // The PM timer count: floor(emulated microseconds * 3579545 / 1000000), all bits.
  static u64 pm_count();
  u32 get_pmtmr();
  u16 get_pmsts();
  void pm_update_sci();
  void timer();
  static void timer_handler(void *this_ptr);

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);
  static u32 gpe_read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void gpe_write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);

  u16 get_pmcntrl() const { return s.pmcntrl; }
  u16 get_pmen() const { return s.pmen; }
  u16 get_pmsts_raw() const { return s.pmsts; }
  u16 get_gpe_en() const { return s.gpe_en; }
  u64 get_tmr_overflow_time() const { return s.tmr_overflow_time; }
  u32 get_pm_base() const { return pm_base; }
  u32 get_sm_base() const { return sm_base; }
  const u8 *get_pci_conf() const { return pci_conf; }

  // Where an SMI goes: the processor, which installs it (null without one); tests of the function
  // alone put their own.
  static void (*deliver_smi)();

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);
  u32 pm_read(unsigned reg);
  void pm_write(unsigned reg, u32 value);
  u32 sm_read(unsigned reg);
  void sm_write(unsigned reg, u32 value);
  u8 gpe_read_byte(u32 port) const;
  bool move_pm_block();
  bool move_sm_block();

  u8 pci_conf[256];
  u32 pm_base;
  u32 sm_base;
  int timer_index;
  struct {
    u16 pmsts;
    u16 pmen;
    u16 pmcntrl;
    u64 tmr_overflow_time;
    u16 gpe_en;  // GPE0 enable bits
    struct {
      u8 stat;
      u8 ctl;
      u8 cmd;
      u8 addr;
      u8 data0;
      u8 data1;
      u8 index;
      u8 data[32];
    } smbus;
  } s;
};

extern qx_acpi_ctrl_c *theACPIController;
