// Processor services that the core calls but that belong to the system-instruction layer
// (feature configuration, MSR file, SMM, far transfers, task switch, virtual-8086 support).
// Until that layer is built these are small stand-ins: configuration takes a fixed feature set,
// and the transfers that need descriptor-table work log a panic and raise #UD.

#include "cpu/cpu.h"

#include <cstring>

#include "platform/pc_system.h"

extern bool qx_cpu_1g_pages;
bool qx_cpu_param_bool(const char *path, bool dflt);

void qx_cpu_c::register_state() {}

