// Near branches: JMP, CALL and RET within the code segment, the conditional jumps,
// JCXZ/JECXZ/JRCXZ and LOOP/LOOPE/LOOPNE, each in 16-, 32- and 64-bit operand-size forms.
// 16- and 32-bit targets are checked against the CS limit, 64-bit targets for canonical form; a
// failed check writes nothing to RIP (and, for LOOP, leaves the count register) before #GP(0).
// A taken conditional jump asks the loop to stop its trace (one predicted taken: a jump not
// taken); JMP, CALL, RET, JCXZ and LOOP need no stop: the decoder ends the trace with them, or
// goes on in it at a direct JMP's or CALL's target (and binds a RET it predicts to a form that
// stops when the prediction fails).

#include "cpu/integer/integer.h"

using namespace qxint;

namespace {

inline u32 cs_limit() {
  return qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled;
}
// Bits 63..47 all equal: each of bits 63..48 matches the bit below it.
inline bool canonical(u64 a) {
  return ((a ^ (a << 1)) >> 48) == 0;
}
inline void stop_trace() {
  qx_cpu.async_event = qx_cpu.async_event | kStopTrace;
}

// The target as a zero-extended 32-bit value: one extension serves the check and the store.
inline void branch16(u32 target) {
  if (target > cs_limit()) {
    qx_cpu.error("branch_near16: offset outside of CS limits");
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
  qx_cpu.RIP() = target;
}
inline void branch32(u32 target) {
  if (target > cs_limit()) {
    qx_cpu.error("branch_near32: offset outside of CS limits");
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
  qx_cpu.RIP() = target;
}
inline void branch64(u64 target, const char *msg) {
  if (!canonical(target)) {
    qx_cpu.error("%s", msg);
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
  qx_cpu.RIP() = target;
}

inline u32 rel16(const qxInstruction_c *i) {
  return (u32)(qx_cpu.RIP() + i->imm_value) & 0xffff;
}
inline u32 rel32(const qxInstruction_c *i) {
  return (u32)(qx_cpu.RIP() + i->imm_value);
}
inline u64 rel64(const qxInstruction_c *i) {
  return qx_cpu.RIP() + (u64)(s64)(s32)i->imm_value;
}

// CALL with a 2- or 4-byte return address through the 32-bit accessors.
template <class T>
inline void call_near(T target) {
  arm_rsp();
  T ret = (T)qx_cpu.RIP();
  // The stack width decided once, as push does.
  constexpr u64 n = sizeof(T);
  u64 rsp = get64(4);
  if (long64()) {
    write_mem32<T>(QX_SEG_REG_SS, (u32)(rsp - n), ret);
    set64(4, rsp - n);
  } else if (ss32()) {
    write_mem32<T>(QX_SEG_REG_SS, (u32)(rsp - n), ret);
    set_low32(4, (u32)(rsp - n));
  } else {
    write_mem32<T>(QX_SEG_REG_SS, (u16)(rsp - n), ret);
    set16(4, (u16)(rsp - n));
  }
  if constexpr (sizeof(T) == 2)
    branch16(target);
  else
    branch32(target);
  disarm_rsp();
}
// The inline paths of CALL and RET with a 2- or 4-byte address alone: true when they did the
// whole instruction. A target outside the CS limit or a stack access that needs the slow path
// leaves everything as it was for the full form, which then runs from the start.
template <class T, bool Legacy = false>
__attribute__((always_inline)) inline bool try_call_near(T target) {
  if (target > cs_limit() || !try_push<T, Legacy>((T)qx_cpu.RIP())) return false;
  qx_cpu.RIP() = target;
  return true;
}
template <class T, bool Legacy = false>
__attribute__((always_inline)) inline bool try_ret_near(u16 extra = 0) {
  T target;
  if (!try_pop<T, Legacy>(
          &target, [](T t) { return t <= cs_limit(); }, extra))
    return false;
  qx_cpu.RIP() = target;
  return true;
}
template <class T>
__attribute__((noinline)) void call_near_slow(T target) {
  call_near<T>(target);
}

inline void call_near64(u64 target, const char *msg) {
  u64 rsp = get64(4) - 8;
  write_mem64<u64>(QX_SEG_REG_SS, rsp, qx_cpu.RIP());
  branch64(target, msg);
  set64(4, rsp);
}

template <class T>
inline void ret_near(u16 extra, const char *msg) {
  arm_rsp();
  constexpr u64 n = sizeof(T);
  u64 rsp = get64(4);
  T target;
  if (long64()) {
    target = read_mem32<T>(QX_SEG_REG_SS, (u32)rsp);
    set64(4, rsp + n);
  } else if (ss32()) {
    target = read_mem32<T>(QX_SEG_REG_SS, (u32)rsp);
    set_low32(4, (u32)(rsp + n));
  } else {
    target = read_mem32<T>(QX_SEG_REG_SS, (u16)rsp);
    set16(4, (u16)(rsp + n));
  }
  if (target > cs_limit()) {
    qx_cpu.error("%s", msg);
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
  qx_cpu.RIP() = target;
  if (extra) sp_move(extra);
  disarm_rsp();
}
template <class T>
__attribute__((noinline)) void ret_near_slow(u16 extra, const char *msg) {
  ret_near<T>(extra, msg);
}
inline void ret_near64(u16 extra, bool with_imm) {
  u64 target = read_mem64<u64>(QX_SEG_REG_SS, get64(4));
  if (!canonical(target)) {
    if (with_imm)
      qx_cpu.error("RETnear64_Iw: canonical RIP violation");
    else
      qx_cpu.error("RETnear64: canonical RIP violation %08x%08x", (u32)(target >> 32), (u32)target);
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
  qx_cpu.RIP() = target;
  set64(4, get64(4) + 8 + extra);
}
// The inline paths of the 64-bit CALL and RET alone, as try_call_near and try_ret_near.
__attribute__((always_inline)) inline bool try_call_near64(u64 target) {
  if (!canonical(target)) return false;
  u64 rsp = get64(4) - 8;
  if (!qxfast::write64<u64>(QX_SEG_REG_SS, rsp, qx_cpu.RIP())) return false;
  qx_cpu.RIP() = target;
  set64(4, rsp);
  return true;
}
__attribute__((noinline)) void call_near64_slow(u64 target, const char *msg) {
  call_near64(target, msg);
}
__attribute__((always_inline)) inline bool try_ret_near64(u16 extra = 0) {
  u64 target;
  if (!qxfast::read64<u64>(QX_SEG_REG_SS, get64(4), &target)) return false;
  if (!canonical(target)) return false;
  qx_cpu.RIP() = target;
  set64(4, get64(4) + 8 + extra);
  return true;
}
__attribute__((noinline)) void ret_near64_slow(u16 extra, bool with_imm) {
  ret_near64(extra, with_imm);
}

// The relative branch of a 16-, 32- or 64-bit form, taken when `taken()` says so. The trace
// stops where the jump leaves it: when taken, or, for a jump predicted taken (Linked), when not.
enum class jcc_form { plain, watching, linked };
// A watching form counts a run once the jump is done: a fault of the branch leaves the trace as
// it was.
template <jcc_form Form>
inline void count_run(qxInstruction_c *i, bool taken) {
  if constexpr (Form == jcc_form::watching) {
    i->jcc_taken += taken;
    if (++i->jcc_runs == QX_JCC_WATCHED_RUNS) qx_jcc_watched(i);
  }
}
template <int W, jcc_form Form, class Taken>
inline void jcc_if(qxInstruction_c *i, Taken taken) {
  constexpr bool Linked = Form == jcc_form::linked;
  if (!taken()) {
    if constexpr (Linked) stop_trace();
    count_run<Form>(i, false);
    return;
  }
  if constexpr (W == 16)
    branch16(rel16(i));
  else if constexpr (W == 32)
    branch32(rel32(i));
  else
    branch64(rel64(i), "branch_near64: canonical RIP violation");
  if constexpr (!Linked) stop_trace();
  count_run<Form>(i, true);
}
template <unsigned CC, int W, jcc_form Form>
__attribute__((noinline)) void jcc_slow(qxInstruction_c *i) {
  jcc_if<W, Form>(i, [] { return condition(CC); });
}
// The signed conditions (L, NL, LE, NLE) after an arithmetic record take SF != OF inline; any
// other record goes to the full form, kept apart so that the inline path needs no frame.
template <unsigned CC>
inline bool signed_condition_inline() {
  bool r = CC >= 0xe ? get_ZF() || arith_record_sf_ne_of() : arith_record_sf_ne_of();
  return (CC & 1) ? !r : r;
}
template <unsigned CC, int W, jcc_form Form = jcc_form::plain>
inline void jcc(qxInstruction_c *i) {
  if constexpr (CC < 0xc)
    jcc_if<W, Form>(i, [] { return condition(CC); });
  else if (!sf_of_from_arith_record())
    jcc_slow<CC, W, Form>(i);
  else
    jcc_if<W, Form>(i, [] { return signed_condition_inline<CC>(); });
}
template <unsigned CC, int W, jcc_form Form>
void jcc_form_handler(qxInstruction_c *i) {
  jcc<CC, W, Form>(i);
}
template <jcc_form Form>
QxExecutePtr_t jcc_form_of(const qxInstruction_c *i) {
  switch (i->insn_id) {
#define QX_JCC_FORM_OF(CC, N)                                   \
  case QX_IA_J##CC##_Jw: return &jcc_form_handler<N, 16, Form>; \
  case QX_IA_J##CC##_Jd: return &jcc_form_handler<N, 32, Form>; \
  case QX_IA_J##CC##_Jq: return &jcc_form_handler<N, 64, Form>;
    QX_CONDITIONS(QX_JCC_FORM_OF)
#undef QX_JCC_FORM_OF
    default: return nullptr;
  }
}

// LOOP family. Kind: 0 LOOP, 1 LOOPE, 2 LOOPNE. Size: 16, 32, 64 (operand-size handler).
template <unsigned Kind>
inline bool loop_continues(u64 n) {
  if (n == 0) return false;
  if (Kind == 1) return get_ZF();
  if (Kind == 2) return !get_ZF();
  return true;
}
template <unsigned Size, unsigned Kind>
inline void loop(qxInstruction_c *i) {
  // The 16- and 32-bit handlers count in ECX or CX, the 64-bit ones in RCX or ECX.
  bool wide = Size == 64 ? (i->mode_bits & QX_MB_AS64) : (i->mode_bits & QX_MB_AS32);
  u64 n;
  if (Size == 64)
    n = wide ? get64(1) - 1 : (u32)(get32(1) - 1);
  else
    n = wide ? (u32)(get32(1) - 1) : (u16)(get16(1) - 1);
  auto store = [&] {
    if (Size == 64 && wide)
      set64(1, n);
    else if (Size == 64)
      set32(1, (u32)n);
    else if (wide)
      set_low32(1, (u32)n);
    else
      set16(1, (u16)n);
  };
  if (!loop_continues<Kind>(n)) {
    store();
    return;
  }
  if (Size == 16)
    branch16(rel16(i));
  else if (Size == 32)
    branch32(rel32(i));
  else
    branch64(rel64(i), "branch_near64: canonical RIP violation");
  store();
}

}  // namespace

void JMP_Jw(qxInstruction_c *i) {
  branch16(rel16(i));
}
void JMP_Jd(qxInstruction_c *i) {
  branch32(rel32(i));
}
void JMP_Jq(qxInstruction_c *i) {
  branch64(rel64(i), "JMP_Jq: canonical RIP violation");
}
void JMP_EwR(qxInstruction_c *i) {
  branch16(get16(i->rm_field));
}
void JMP_EdR(qxInstruction_c *i) {
  branch32(get32(i->rm_field));
}
void JMP_EqR(qxInstruction_c *i) {
  branch64(get64(i->rm_field), "JMP_Eq: canonical RIP violation");
}

template <class T, bool Legacy>
void call_rel(qxInstruction_c *i) {
  T target;
  if constexpr (sizeof(T) == 2)
    target = rel16(i);
  else
    target = rel32(i);
  if (!try_call_near<T, Legacy>(target)) call_near_slow<T>(target);
}
void CALL_Jw(qxInstruction_c *i) {
  call_rel<u16, false>(i);
}
void CALL_Jd(qxInstruction_c *i) {
  call_rel<u32, false>(i);
}
void CALL_Jq(qxInstruction_c *i) {
  u64 target = rel64(i);
  if (!try_call_near64(target)) call_near64_slow(target, "CALL_Jq: canonical RIP violation");
}
void CALL_EwR(qxInstruction_c *i) {
  u16 target = get16(i->rm_field);
  if (!try_call_near<u16>(target)) call_near_slow<u16>(target);
}
void CALL_EdR(qxInstruction_c *i) {
  u32 target = get32(i->rm_field);
  if (!try_call_near<u32>(target)) call_near_slow<u32>(target);
}
void CALL_EqR(qxInstruction_c *i) {
  u64 target = get64(i->rm_field);
  if (!try_call_near64(target)) call_near64_slow(target, "CALL_Eq: canonical RIP violation");
}

template <bool Legacy>
void ret_near16(qxInstruction_c *) {
  if (!try_ret_near<u16, Legacy>()) ret_near_slow<u16>(0, "RETnear16: IP > limit");
}
template <bool Legacy>
void ret_near32(qxInstruction_c *) {
  if (!try_ret_near<u32, Legacy>()) ret_near_slow<u32>(0, "RETnear32: offset outside of CS limits");
}
void RETnear16(qxInstruction_c *i) {
  ret_near16<false>(i);
}
void RETnear16_Iw(qxInstruction_c *i) {
  u16 extra = (u16)i->imm_value;
  if (!try_ret_near<u16>(extra)) ret_near_slow<u16>(extra, "RETnear16_Iw: IP > limit");
}
void RETnear32(qxInstruction_c *i) {
  ret_near32<false>(i);
}
void RETnear32_Iw(qxInstruction_c *i) {
  u16 extra = (u16)i->imm_value;
  if (!try_ret_near<u32>(extra))
    ret_near_slow<u32>(extra, "RETnear32_Iw: offset outside of CS limits");
}
void RETnear64(qxInstruction_c *) {
  if (!try_ret_near64()) ret_near64_slow(0, false);
}
void RETnear64_Iw(qxInstruction_c *i) {
  u16 extra = (u16)i->imm_value;
  if (!try_ret_near64(extra)) ret_near64_slow(extra, true);
}

#define QX_JCC_FORMS(CC, N)             \
  void J##CC##_Jw(qxInstruction_c *i) { \
    jcc<N, 16>(i);                      \
  }                                     \
  void J##CC##_Jd(qxInstruction_c *i) { \
    jcc<N, 32>(i);                      \
  }                                     \
  void J##CC##_Jq(qxInstruction_c *i) { \
    jcc<N, 64>(i);                      \
  }

QX_CONDITIONS(QX_JCC_FORMS)

QxExecutePtr_t qx_legacy_branch_handler(const qxInstruction_c *i) {
  switch (i->insn_id) {
    case QX_IA_CALL_Jw: return &call_rel<u16, true>;
    case QX_IA_CALL_Jd: return &call_rel<u32, true>;
    case QX_IA_RETnear16: return &ret_near16<true>;
    case QX_IA_RETnear32: return &ret_near32<true>;
    default: return nullptr;
  }
}

QxExecutePtr_t qx_watching_jcc_handler(const qxInstruction_c *i) {
  return jcc_form_of<jcc_form::watching>(i);
}
QxExecutePtr_t qx_linked_jcc_handler(const qxInstruction_c *i) {
  return jcc_form_of<jcc_form::linked>(i);
}

void JCXZ_Jb(qxInstruction_c *i) {
  u32 count = (i->mode_bits & QX_MB_AS32) ? get32(1) : get16(1);
  if (count != 0) return;
  branch16(rel16(i));
}
void JECXZ_Jb(qxInstruction_c *i) {
  u32 count = (i->mode_bits & QX_MB_AS32) ? get32(1) : get16(1);
  if (count != 0) return;
  branch32(rel32(i));
}
void JRCXZ_Jb(qxInstruction_c *i) {
  u64 count = (i->mode_bits & QX_MB_AS64) ? get64(1) : get32(1);
  if (count != 0) return;
  branch64(rel64(i), "branch_near64: canonical RIP violation");
}

void LOOP16_Jb(qxInstruction_c *i) {
  loop<16, 0>(i);
}
void LOOP32_Jb(qxInstruction_c *i) {
  loop<32, 0>(i);
}
void LOOP64_Jb(qxInstruction_c *i) {
  loop<64, 0>(i);
}
void LOOPE16_Jb(qxInstruction_c *i) {
  loop<16, 1>(i);
}
void LOOPE32_Jb(qxInstruction_c *i) {
  loop<32, 1>(i);
}
void LOOPE64_Jb(qxInstruction_c *i) {
  loop<64, 1>(i);
}
void LOOPNE16_Jb(qxInstruction_c *i) {
  loop<16, 2>(i);
}
void LOOPNE32_Jb(qxInstruction_c *i) {
  loop<32, 2>(i);
}
void LOOPNE64_Jb(qxInstruction_c *i) {
  loop<64, 2>(i);
}
