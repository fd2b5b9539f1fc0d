#pragma once
// The APIC bus between the I/O APIC, the chipset and the processor's local APIC.
//
// Until the processor's local APIC is built, the bus has no receiver: interrupt messages are
// logged and dropped (reported as not accepted), and an SMI message goes straight to the
// processor's SMI input.

#include "frame/types.h"

// Hands an interrupt message to the local APICs; true when one accepted it.
bool apic_bus_deliver_interrupt(u8 vector, u32 dest, u8 delivery_mode, u32 logical, u32 level,
                                u32 trigger_mode);
// Hands a system-management interrupt to the processor.
void apic_bus_deliver_smi();

// The processor's local APIC as far as the core needs it before the APIC itself exists: it claims
// no physical address and holds no accepted interrupt.
class qx_local_apic_c {
 public:
  u32 INTR = 0;
  bool is_selected(u64 /*paddr*/) const { return false; }
  void read(u64 paddr, void *data, unsigned len);
  void write(u64 paddr, void *data, unsigned len);
  u8 acknowledge_int();
  void reset(unsigned /*type*/) { INTR = 0; }
  void set_base(u64 /*base*/) {}
};
