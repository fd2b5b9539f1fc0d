#include "platform/cpu_port.h"

#include "platform/pci/acpi.h"
#include "platform/pci/ioapic.h"

qx_cpu_port_t qx_cpu_port = {};

// The chipset's ways to the processor's APIC bus live here with the rest of the port, so that the
// processor fills them in without linking the chipset functions themselves.
qx_apic_bus_deliver_fn qx_ioapic_c::deliver = nullptr;
void (*qx_acpi_ctrl_c::deliver_smi)() = nullptr;
