#include "frame/startup.h"

#include "frame/siminterface.h"

// Start-up is not built yet: only the orderly shut-down's guard, which the log's fatal path and
// the configuration interfaces call.
qx_startup_flags_t qx_startup_flags = {0, nullptr, {0}};
char *mirvorc_filename = nullptr;
qx_debug_t qx_dbg = {0, 0};
u8 qx_cpu_count = 1;
int simulate_xapic = 0;
int apic_id_mask = 0x0f;

int qx_atexit() {
  if (SIM == nullptr || SIM->get_init_done() <= 0) return 1;
  SIM->set_display_mode(DISP_MODE_CONFIG);
  SIM->set_init_done(0);
  return 0;
}

void qx_service_pending_signal() {}

int qx_begin_simulation(int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  if (genlog) genlog->error("building the machine is not available yet");
  return 0;
}
