#include "cpu/exec/translator.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/exec/code_cache.h"

#if MIRVO_HAVE_TRANSLATOR
#include <xbyak/xbyak.h>
#endif

namespace {

int enabled = -1;  // -1: not looked at yet
u64 translated = 0;

#if MIRVO_HAVE_TRANSLATOR
qx_code_cache_c code_cache;

void drop_all_host_code(qx_cpu_c *c) {
  for (auto &e : c->icache_entry) {
    e.host_fn = nullptr;
    e.heat = qx_translate_after_runs;
  }
  code_cache.empty();
}

// The steps of the loop's charged path, in host code. The processor's address stays in RBX
// (callee-saved) for the whole function. A step that leaves the event word set ends the function
// with the count of the steps after it, exactly where the loop's step would leave.
class trace_emitter_c : public Xbyak::CodeGenerator {
 public:
  trace_emitter_c(size_t room, u8 *at, uintptr_t skew)
      : Xbyak::CodeGenerator(room, at), skew(skew) {}

  void emit(const qxICacheEntry_c *e) {
    using namespace Xbyak::util;
    const u8 *cpu = (const u8 *)&qx_cpu;
    const int rip_at = (int)((const u8 *)&qx_cpu.reg_file[QX_RIP_REG] - cpu);
    const int event_at = (int)((const u8 *)&qx_cpu.async_event - cpu);
    const u32 n = e->tlen;
    Xbyak::Label exits[QX_MAX_TRACE_LENGTH];
    // One push keeps the stack 16-byte aligned at the calls; it is the frame the code cache's
    // unwind information describes.
    push(rbx);
    mov(rbx, (size_t)cpu);
    for (u32 k = 0; k < n; k++) {
      qxInstruction_c *i = &e->i[k];
      add(qword[rbx + rip_at], i->insn_length);
      mov(rdi, (size_t)i);
      if (i->run_fn == qx_watching_jcc_handler(i)) {
        // A watched jump binds its instruction to another handler when its runs are made: it is
        // called through the instruction, as the loop calls it.
        static_assert(offsetof(qxInstruction_c, run_fn) == 0, "run_fn first");
        call(qword[rdi]);
      } else {
        call_handler(i->run_fn);
      }
      if (k + 1 < n) {
        cmp(dword[rbx + event_at], 0);
        jne(exits[k], T_NEAR);
      }
    }
    xor_(eax, eax);
    pop(rbx);
    ret();
    for (u32 k = 0; k + 1 < n; k++) {
      L(exits[k]);
      mov(eax, n - 1 - k);
      pop(rbx);
      ret();
    }
  }

 private:
  // A direct call where the handler lies within 32-bit reach of the executable view. The code is
  // written at another address than it runs at: the library measures the displacement from the
  // written address, so it is given the target moved by the same distance.
  void call_handler(QxExecutePtr_t fn) {
    intptr_t from = (intptr_t)(getCurr() + skew);
    intptr_t to = (intptr_t)(uintptr_t)fn;
    if (to - from > -(intptr_t)0x7fff0000 && to - from < (intptr_t)0x7fff0000) {
      call((const void *)((uintptr_t)fn - skew));
    } else {
      mov(rax, (size_t)fn);
      call(rax);
    }
  }
  uintptr_t skew;
};

// The code of `e` at the cache's next free byte, or null when it does not fit.
const u8 *emit_trace(const qxICacheEntry_c *e) {
  u8 *at = code_cache.next();
  try {
    trace_emitter_c g(code_cache.room(), at, code_cache.exec_skew());
    g.emit(e);
    if (g.hasUndefinedLabel()) return nullptr;
    return code_cache.keep(at, g.getSize());
  } catch (const Xbyak::Error &) {
    return nullptr;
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
  const u8 *code = emit_trace(e);
  if (!code) {
    // Full: every piece goes, and this trace starts the cache afresh.
    drop_all_host_code(&qx_cpu);
    code = emit_trace(e);
    if (!code) return nullptr;
  }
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
