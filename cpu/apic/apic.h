#pragma once
// The APIC bus between the I/O APIC, the chipset's power management and the processor's local
// APIC. The machine has one processor, so every message on the bus is addressed to its one local
// APIC (cpu/apic/lapic.h).

#include "cpu/apic/lapic.h"
#include "frame/types.h"

// Hands an interrupt message to the local APICs; true when one accepted it. `logical` selects
// logical destination mode; `level` is not used.
bool apic_bus_deliver_interrupt(u8 vector, u32 dest, u8 delivery_mode, u32 logical, u32 level,
                                u32 trigger_mode);
// Lowest-priority arbitration; with `broadcast` every APIC takes part.
bool apic_bus_deliver_lowest_priority(u8 vector, u32 dest, u32 trigger_mode, bool broadcast);
// Delivers to every APIC except the one with id `exclude_from`.
bool apic_bus_broadcast_interrupt(u8 vector, u8 delivery_mode, u32 trigger_mode, u32 exclude_from);
// Hands a system-management interrupt to the processor.
void apic_bus_deliver_smi();
void apic_bus_broadcast_smi();
