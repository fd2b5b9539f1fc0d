#pragma once
// Program start-up and shut-down: the command line, the choice of configuration interface and
// display back end, the order in which the machine is built, reset, restored and run, the orderly
// shut-down and the signal handling.

#include "frame/types.h"

#define QX_STARTUP_DIR_SIZE 260

struct qx_startup_flags_t {
  int argc;
  char **argv;
  char initial_dir[QX_STARTUP_DIR_SIZE];  // folder of the configuration file named with -f/-qf
};

// Debug flags set by the configuration.
struct qx_debug_t {
  int print_timestamps;
  int debugger;  // last value written to the debugger port (FEDCh)
};

extern qx_startup_flags_t qx_startup_flags;
extern char *mirvorc_filename;
extern qx_debug_t qx_dbg;

// Processor count (processors x cores x threads) and the APIC mode, set at simulation start.
extern u8 qx_cpu_count;
extern int simulate_xapic;
extern int apic_id_mask;

int qxmain();
int qx_init_main(int argc, char *argv[]);
int load_and_init_display_lib();
int qx_begin_simulation(int argc, char *argv[]);
void qx_init_hardware();
int qx_atexit();
void qx_signal_handler(int signum);
void print_usage();

// SIGINT only records the signal number; the simulator interface's periodic hook, run from the
// device manager's tick on the simulation thread, calls this, which passes a recorded signal on
// to qx_signal_handler.
void qx_service_pending_signal();
