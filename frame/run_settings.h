#pragma once
// The run settings that the floors below the machine read: the command line, the debug flags and
// the processor count and APIC mode. The machine's start-up fills them in.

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
