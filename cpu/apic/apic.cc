// The APIC bus: interrupt messages from the I/O APIC, the chipset's SMI and the local APIC's own
// inter-processor interrupts reach the one local APIC of this one-processor machine, which acts
// on them by delivery mode.

#include "cpu/apic/apic.h"

#include "frame/run_settings.h"

namespace {

qx_local_apic_c *bus_apic() {
  return qx_cpu.lapic;
}

}  // namespace

bool apic_bus_deliver_interrupt(u8 vector, u32 dest, u8 delivery_mode, u32 logical, u32 /*level*/,
                                u32 trigger_mode) {
  qx_local_apic_c *apic = bus_apic();
  if (delivery_mode == APIC_DM_LOWPRI) {
    // Lowest-priority arbitration is defined for logical destinations only.
    if (!logical) return false;
    return apic_bus_deliver_lowest_priority(vector, dest, trigger_mode, false);
  }
  if (logical) {
    if (dest == 0) return false;
    if (!apic->match_logical_addr((u8)dest)) return false;
    apic->deliver(vector, delivery_mode, (u8)trigger_mode);
    return true;
  }
  // Physical destination: an APIC id, or all mask bits set for a broadcast.
  u32 mask = (u32)apic_id_mask;
  if ((dest & mask) == mask) {
    if (mask != 0) apic->deliver(vector, delivery_mode, (u8)trigger_mode);
    return true;
  }
  if (dest == apic->get_id()) {
    apic->deliver(vector, delivery_mode, (u8)trigger_mode);
    return true;
  }
  return false;
}

bool apic_bus_deliver_lowest_priority(u8 vector, u32 dest, u32 trigger_mode, bool broadcast) {
  qx_local_apic_c *apic = bus_apic();
  // Without xAPIC, an APIC that already holds the vector is the focus processor and takes it.
  if (!apic->xapic && !apic->focus_disable && apic->is_focus(vector)) {
    apic->deliver(vector, APIC_DM_LOWPRI, (u8)trigger_mode);
    return true;
  }
  if (!broadcast && !apic->match_logical_addr((u8)dest)) return false;
  // With one APIC on the bus it is always the lowest-priority agent.
  if (!apic->xapic) apic->get_apr();
  apic->deliver(vector, APIC_DM_LOWPRI, (u8)trigger_mode);
  return true;
}

bool apic_bus_broadcast_interrupt(u8 vector, u8 delivery_mode, u32 trigger_mode, u32 exclude_from) {
  if (delivery_mode == APIC_DM_LOWPRI) {
    apic_bus_deliver_lowest_priority(vector, 0, trigger_mode, true);
    return true;
  }
  qx_local_apic_c *apic = bus_apic();
  if (apic->get_id() != exclude_from) apic->deliver(vector, delivery_mode, (u8)trigger_mode);
  return true;
}

void apic_bus_deliver_smi() {
  qx_cpu.deliver_SMI();
}

void apic_bus_broadcast_smi() {
  qx_cpu.deliver_SMI();
}

bool qx_local_apic_c::deliver(u8 vector, u8 delivery_mode, u8 trig_mode) {
  switch (delivery_mode) {
    case APIC_DM_FIXED:
    case APIC_DM_LOWPRI:
      ldebug("Deliver lowest priority of fixed interrupt vector %02x", vector);
      trigger_irq(vector, trig_mode);
      return true;
    case APIC_DM_SMI:
      info("Deliver SMI");
      cpu->deliver_SMI();
      return true;
    case APIC_DM_NMI:
      info("Deliver NMI");
      cpu->deliver_NMI();
      return true;
    case APIC_DM_INIT:
      info("Deliver INIT IPI");
      cpu->deliver_INIT();
      return true;
    case APIC_DM_SIPI:
      info("Deliver Start Up IPI");
      cpu->deliver_SIPI(vector);
      return true;
    case APIC_DM_EXTINT:
      ldebug("Deliver EXTINT vector %02x", vector);
      trigger_irq(vector, trig_mode, true);
      return true;
    default: return false;
  }
}

void qx_local_apic_c::trigger_irq(u8 vector, unsigned trig_mode, bool bypass_irr_isr) {
  ldebug("trigger interrupt vector=0x%02x", vector);
  if (vector < 16) {
    shadow_error_status |= APIC_ERR_RX_ILLEGAL_VEC;
    info("bogus vector %#x, ignoring ...", vector);
    return;
  }
  ldebug("triggered vector %#02x", vector);
  if (!bypass_irr_isr && irr[vector]) {
    ldebug("triggered vector %#02x not accepted", vector);
    return;
  }
  irr[vector] = 1;
  tmr[vector] = trig_mode ? 1 : 0;
  service_local_apic();
}

void qx_local_apic_c::untrigger_irq(u8 vector) {
  ldebug("untrigger interrupt vector=0x%02x", vector);
  irr[vector] = 0;
}

void qx_local_apic_c::send_ipi(u8 dest, u32 lo_cmd) {
  u8 vector = (u8)lo_cmd;
  u8 dmode = (lo_cmd >> 8) & 7;
  u32 logical = (lo_cmd >> 11) & 1;
  u32 level = (lo_cmd >> 14) & 1;
  u32 trig = (lo_cmd >> 15) & 1;
  u32 shorthand = (lo_cmd >> 18) & 3;

  // INIT level de-assert: no message on this bus.
  if (dmode == APIC_DM_INIT && trig == APIC_TRIGGER_LEVEL && level == 0) return;

  bool accepted = false;
  switch (shorthand) {
    case 0: accepted = apic_bus_deliver_interrupt(vector, dest, dmode, logical, level, trig); break;
    case 1:
      // Self: always a fixed interrupt with the ICR's trigger mode.
      trigger_irq(vector, trig);
      return;
    case 2:
      if (dmode == APIC_DM_LOWPRI) {
        accepted = apic_bus_deliver_lowest_priority(vector, 0, trig, true);
      } else {
        if (apic_id_mask != 0) deliver(vector, dmode, (u8)trig);
        return;
      }
      break;
    default:
      if (dmode == APIC_DM_LOWPRI) {
        accepted = apic_bus_deliver_lowest_priority(vector, 0, trig, true);
      } else {
        // All excluding self: no other processor exists.
        if (apic_id != 0) deliver(vector, dmode, (u8)trig);
        return;
      }
      break;
  }
  if (!accepted) {
    ldebug("An IPI wasn't accepted, raise APIC_ERR_TX_ACCEPT_ERR");
    shadow_error_status |= APIC_ERR_TX_ACCEPT_ERR;
  }
}
