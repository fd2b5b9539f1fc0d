#pragma once
// I/O APIC: a memory-mapped interrupt router with 24 inputs at FEC00000h.
//
// Each input has a redirection entry giving the vector, delivery mode, destination and trigger mode
// of an interrupt on that input; accepted interrupts go to the local APICs over the APIC bus. The
// interrupt controller drives inputs 0-15 (all ISA lines but 2), the PCI-to-ISA bridge inputs
// 16-19. Requests are serviced when an input rises and when the guest writes a redirection word;
// a masked or refused request stays pending until the next such event. Remote IRR is not kept: a
// level-triggered request held high is delivered again at every service run.

#include "platform/plugin.h"
#include "frame/types.h"
#include "platform/devmodel.h"

#define QX_IOAPIC_BASE_ADDR 0xFEC00000ULL
#define QX_IOAPIC_NUM_INPUTS 24

struct qx_io_redirect_entry_t {
  u32 lo;  // 7-0 vector, 10-8 delivery mode, 11 dest mode, 12 delivery status, 13 polarity,
           // 14 remote IRR, 15 trigger mode, 16 mask
  u32 hi;  // 31-24 destination

  u8 vector() const { return lo & 0xFF; }
  u8 delivery_mode() const { return (lo >> 8) & 7; }
  u32 destination_mode() const { return (lo >> 11) & 1; }
  u32 delivery_status() const { return (lo >> 12) & 1; }
  u32 polarity() const { return (lo >> 13) & 1; }
  u32 remote_irr() const { return (lo >> 14) & 1; }
  u32 trigger_mode() const { return (lo >> 15) & 1; }
  u32 masked() const { return (lo >> 16) & 1; }
  u8 destination() const { return (u8)(hi >> 24); }
  // Text form for log messages.
  void sprintf_self(char *buf, size_t size) const;
};

// An APIC bus delivery: (vector, destination, delivery mode, logical destination, level, trigger
// mode) -> accepted.
typedef bool (*qx_apic_bus_deliver_fn)(u8 vector, u32 dest, u8 delivery_mode, u32 logical,
                                       u32 level, u32 trigger_mode);

class qx_ioapic_c : public qx_ioapic_stub_c {
 public:
  qx_ioapic_c();
  ~qx_ioapic_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;

  void receive_eoi(u8 vector) override;
  void set_irq_level(u8 int_in, unsigned level) override;

  static bool ioapic_read(u64 addr, unsigned len, void *data, void *param);
  static bool ioapic_write(u64 addr, unsigned len, void *data, void *param);

  u32 read_aligned(u64 address);
  void write_aligned(u64 address, u32 value);

  u32 get_intin() const { return intin; }
  u32 get_irr() const { return irr; }
  u32 get_ioregsel() const { return ioregsel; }
  const qx_io_redirect_entry_t &entry(unsigned n) const {
    return ioredtbl[n % QX_IOAPIC_NUM_INPUTS];
  }

  // Where accepted interrupts go: the APIC bus, which the processor installs (null without one:
  // nothing is accepted); tests of the router alone put their own.
  static qx_apic_bus_deliver_fn deliver;

 private:
  void service_ioapic();

  u64 base_address;
  u32 id;
  u32 ioregsel;
  u32 intin;
  u32 irr;
  qx_io_redirect_entry_t ioredtbl[QX_IOAPIC_NUM_INPUTS];
  u32 stuck;
};

extern qx_ioapic_c *theIOAPIC;
