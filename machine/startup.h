#pragma once
// Program start-up and shut-down: the command line, the choice of configuration interface and
// display back end, the order in which the machine is built, reset, restored and run, the orderly
// shut-down and the signal handling.

#include "frame/run_settings.h"
#include "frame/types.h"

int qxmain();
int qx_init_main(int argc, char *argv[]);
int load_and_init_display_lib();
// Builds and runs the machine; when the run ends by returning (the benchmark's end), the exit
// status it ends with: 0, or 1 when no machine could be built.
int qx_begin_simulation(int argc, char *argv[]);
void qx_init_hardware();
int qx_atexit();
void qx_signal_handler(int signum);
void print_usage();

// The direct kernel-image loader; the program entry installs it (null: a configuration that asks
// for it panics).
extern void (*qx_kernel_image_loader)();

// A stop signal (interrupt, termination, hang-up, quit) only records its number (host layer);
// the simulator interface's periodic hook, run from the device manager's tick on the simulation
// thread, calls this, which passes a recorded signal on to qx_signal_handler.
void qx_service_pending_signal();
