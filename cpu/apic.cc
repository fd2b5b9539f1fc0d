// Stand-in of the APIC bus until the processor's local APIC exists: interrupt messages from the
// I/O APIC are logged and refused; an SMI message reaches the processor's SMI input.

#include "cpu/apic.h"

#include <cstring>

#include "cpu/cpu.h"

bool apic_bus_deliver_interrupt(u8 vector, u32 dest, u8 delivery_mode, u32 logical, u32 level,
                                u32 trigger_mode) {
  qx_cpu.ldebug(
      "APIC bus: no local APIC; dropped vector 0x%02x (dest 0x%x, mode %u, logical %u, "
      "level %u, trigger %u)",
      vector, dest, delivery_mode, logical, level, trigger_mode);
  return false;
}

void apic_bus_deliver_smi() {
  qx_cpu.deliver_SMI();
}

void qx_local_apic_c::read(u64 /*paddr*/, void *data, unsigned len) {
  memset(data, 0xff, len);
}

void qx_local_apic_c::write(u64 /*paddr*/, void * /*data*/, unsigned /*len*/) {}

u8 qx_local_apic_c::acknowledge_int() {
  INTR = 0;
  return 0xff;
}
