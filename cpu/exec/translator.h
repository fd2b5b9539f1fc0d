#pragma once
// The translator: a trace that has run often becomes a host function that runs its instructions
// as the loop's charged steps do (advance RIP, call the handler, look at the event word), with
// each handler called directly and no dispatch between steps. The loop charges the trace, calls
// the function and hands back what it returns: the ticks of the steps it did not run.

#include "frame/types.h"

struct qxICacheEntry_c;

typedef u32 (*qx_host_trace_fn)();

// Charged runs of a trace before it is translated (a trace is translated at the start of that
// run, and runs translated from it on). Translating costs about as much as a few hundred
// interpreted runs of the trace: code that runs less than this (a kernel's start-up, most of
// it; SeaBIOS's POST) is cheaper interpreted. A Linux boot under callgrind ran 1.4% fewer host
// instructions at 512 than at 128, and the POST ran faster.
#define QX_TRANSLATE_AFTER_RUNS 512
extern u32 qx_translate_after_runs;

// On unless MIRVO_INTERPRETER_ONLY=1 is in the environment at start-up, or the host cannot run
// generated code. Tests switch it to run a guest both ways.
bool qx_translator_enabled();
// Switching drops every host function; `after_runs` applies to traces decoded from then on.
void qx_translator_set_enabled(bool on, u32 after_runs = QX_TRANSLATE_AFTER_RUNS);

// Gives `e` its host function, between traces (nothing generated runs), and returns it; null
// when refused, and the trace is not tried again until it is decoded again.
qx_host_trace_fn qx_translate_trace(qxICacheEntry_c *e);
// Every decoded trace was dropped: their host code goes with them.
void qx_translator_forget_all();

// The end of a translated trace whose next RIP lies outside the fetch window: the window of RIP's
// page as prefetch() makes it from the TLB, and RIP's physical address; ~0 (nothing changed) where
// the loop must fetch it.
u64 qx_chain_fetch_address();

// Whether this build has the translator (an x86-64 host with xbyak).
bool qx_translator_built();
// Traces translated since start-up (benchmarks and tests).
u64 qx_translated_traces();
