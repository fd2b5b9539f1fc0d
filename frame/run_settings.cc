#include "frame/run_settings.h"

qx_startup_flags_t qx_startup_flags = {0, nullptr, {0}};
char *mirvorc_filename = nullptr;
qx_debug_t qx_dbg = {0, 0};
u8 qx_cpu_count = 1;
int simulate_xapic = 0;
int apic_id_mask = 0x0f;
