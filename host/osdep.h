#pragma once
// The host layer: the few operating-system services the emulator needs, behind plain functions.
// Subsystem code calls these instead of including OS headers.

#include <cstddef>

#include "frame/types.h"

// Replaces the trailing "XXXXXX" of `templ` in place with a unique suffix and creates that file
// exclusively, open for reading and writing, with mode 0600. Returns the descriptor, or -1.
int qx_mkstemp(char *templ);

// Host wall-clock time in microseconds, from a 32-bit millisecond counter extended across its
// wrap (about every 49.7 days).
u64 qx_get_realtime64_usec();

// The host's 32-bit millisecond counter (monotonic, wraps at 2^32).
u32 qx_host_msec_ticks();

// Replaces the millisecond source of qx_get_realtime64_usec (null restores the host counter) and
// forgets the wrap state, so that the extension can be exercised without waiting for a wrap.
void qx_set_msec_source(u32 (*source)());

// Sleeps the calling thread.
void qx_msleep(unsigned msec);
void qx_usleep(u64 usec);

// The share folder holding the default ROM images and keymaps: $QXSHARE, else the folder fixed at
// build time when it exists, else share/ beside the executable's folder, else (a build folder
// outside the source tree) the source tree's share/. Written into buf (always terminated);
// returns buf.
char *qx_get_share_dir(char *buf, size_t len);

// The process's working folder, written into buf (always terminated); false (buf empty) when it
// cannot be read or does not fit.
bool qx_working_folder(char *buf, size_t len);

// Titles the console window (an OSC escape, only when standard error is a terminal).
void qx_set_console_title(const char *title);

// True when standard error is a terminal.
bool qx_stderr_is_terminal();

// The signals that ask the program to end (the interrupt key, termination, the terminal's hang-up,
// the quit key) only record their number while caught: the run takes it up on its own thread with
// qx_take_stop_signal, so no clean-up runs inside a signal handler.
void qx_catch_stop_signals();
// Gives those signals their default handling back: one that comes after this ends the program.
void qx_default_stop_signals();
// The number of the last signal caught since the previous call; 0 when none.
int qx_take_stop_signal();
// True for the interrupt key's signal (Ctrl-C), which asks the user what to do.
bool qx_is_interrupt_signal(int signum);
