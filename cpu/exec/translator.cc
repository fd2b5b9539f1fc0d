#include "cpu/exec/translator.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/exec/code_cache.h"

#if MIRVO_HAVE_TRANSLATOR
#include "cpu/exec/trace_emitter.h"
#endif

namespace {

int enabled = -1;  // -1: not looked at yet
u64 translated = 0;

#if MIRVO_HAVE_TRANSLATOR
qx_code_cache_c code_cache;

void drop_all_host_code(qx_cpu_c *c) {
  for (qxICacheEntry_c *table : {c->icache_entry, c->icache_victim}) {
    for (u32 n = 0; n < QX_ICACHE_ENTRIES; n++) {
      table[n].host_fn = nullptr;
      table[n].heat = qx_translate_after_runs;
    }
  }
  code_cache.empty();
}

// The code of `e` at the cache's next free byte; null when it does not fit (`full`) or when the
// library refuses an operand (a fault of this translator: the trace is interpreted).
// The first pass of a trace's emission, which only finds how it uses the guest's registers.
alignas(16) u8 scratch[256 << 10];

const u8 *emit_trace(const qxICacheEntry_c *e, bool *full) {
  u8 *at = code_cache.next();
  *full = false;
  qx_trace_emitter_c::register_use_t use;
  try {
    qx_trace_emitter_c probe(sizeof(scratch), scratch, 0);
    probe.emit(e);
    use = probe.register_use();
  } catch (const Xbyak::Error &) {
    use = {};  // every register stays in the file
  }
  for (;;) {
    try {
      qx_trace_emitter_c g(code_cache.room(), at, code_cache.exec_skew(), &use);
      g.emit(e);
      if (g.flat_refused() && !use.no_flat) {
        use.no_flat = true;
        continue;
      }
      if (g.held_group_refused() && !use.no_held_group) {
        use.no_held_group = true;
        continue;
      }
      if (g.hasUndefinedLabel()) return nullptr;
      return code_cache.keep(at, g.getSize());
    } catch (const Xbyak::Error &err) {
      *full = (int)err == Xbyak::ERR_CODE_IS_TOO_BIG;
      return nullptr;
    }
  }
}
#endif

}  // namespace

u32 qx_translate_after_runs = QX_TRANSLATE_AFTER_RUNS;

bool qx_translator_enabled() {
  if (enabled < 0) {
    const char *only = std::getenv("MIRVO_INTERPRETER_ONLY");
    enabled = !(only && strcmp(only, "1") == 0);
  }
  return enabled == 1;
}

void qx_translator_set_enabled(bool on, u32 after_runs) {
  qx_translate_after_runs = after_runs ? after_runs : 1;
#if MIRVO_HAVE_TRANSLATOR
  drop_all_host_code(&qx_cpu);
#endif
  enabled = on ? 1 : 0;
}

qx_host_trace_fn qx_translate_trace(qxICacheEntry_c *e) {
  // Refused traces wait for their next decoding (or the switch), practically never.
  e->heat = ~0u;
#if MIRVO_HAVE_TRANSLATOR
  if (!qx_translator_enabled() || !code_cache.ready()) return nullptr;
  // A jump still counting its runs after all the trace's runs is seldom reached in them (an
  // earlier branch mostly leaves the trace): it would never finish counting, and the trace never
  // be translated. It is not predicted taken; its jumps are translated in their final form.
  for (u32 k = 0; k < e->tlen; k++) {
    if (e->i[k].run_fn == qx_watching_jcc_handler(&e->i[k])) qx_jcc_unwatch(&e->i[k]);
  }
  bool full;
  const u8 *code = emit_trace(e, &full);
  if (!code && full) {
    // Full: every piece goes, and this trace starts the cache afresh.
    drop_all_host_code(&qx_cpu);
    code = emit_trace(e, &full);
  }
  if (!code) return nullptr;
  e->host_fn = (qx_host_trace_fn)(uintptr_t)code;
  translated++;
  return e->host_fn;
#else
  return nullptr;
#endif
}

void qx_translator_forget_all() {
#if MIRVO_HAVE_TRANSLATOR
  // The entries are empty already: their host functions are dropped when they are filled again.
  code_cache.empty();
#endif
}

bool qx_translator_built() {
  return MIRVO_HAVE_TRANSLATOR + 0 != 0;
}

u64 qx_translated_traces() {
  return translated;
}
