#pragma once
// Memory-operand handlers bound per address form at decode time.
//
// A handler written as a template on its address form `AF` computes the effective address inline
// (no call through ea_fn) and, for the forms that only one processor mode decodes, picks the
// accessor family at compile time instead of asking the mode at run time. The decoder binds the
// variant of the operand's form; QX_AF_ANY is the plain handler, which resolves through ea_fn and
// asks the mode, for the forms without a variant (32-bit addressing in 64-bit mode).
//
// A trace only runs in the mode it was decoded in (the trace cache's lookup includes the mode and
// every mode change ends the trace), so a variant's mode is the processor's mode whenever it runs.

#include "cpu/integer/integer.h"

namespace qxaf {

using namespace qxint;

// The effective-address computation of a form (QX_AF_16 .. QX_AF_64BI, or QX_AF_ANY).
constexpr int ea_kind(int af) {
  if (af >= QX_AF_16_DS && af <= QX_AF_32D_DS) return af - QX_AF_16_DS + QX_AF_16;
  if (af >= QX_AF_16_SS && af <= QX_AF_32D_SS) return af - QX_AF_16_SS + QX_AF_16;
  if (af == QX_AF_64B_FS) return QX_AF_64B;
  if (af == QX_AF_64BI_FS) return QX_AF_64BI;
  return af;
}
// The segment a form fixes, or -1 where the instruction's segment is asked at run time.
constexpr int fixed_seg(int af) {
  if (af >= QX_AF_16_DS && af <= QX_AF_32D_DS) return QX_SEG_REG_DS;
  if (af >= QX_AF_16_SS && af <= QX_AF_32D_SS) return QX_SEG_REG_SS;
  return -1;
}
static_assert(QX_AF_32D_DS - QX_AF_16_DS == QX_AF_32D - QX_AF_16 &&
              QX_AF_32D_SS - QX_AF_16_SS == QX_AF_32D - QX_AF_16);

// Modes: 16-bit addressing and the 32-bit forms decode outside 64-bit mode, the 64-bit forms
// inside it; QX_AF_ANY asks at run time.
template <int AF>
inline bool is_long() {
  if constexpr (AF == QX_AF_ANY)
    return long64();
  else
    return ea_kind(AF) == QX_AF_64B || ea_kind(AF) == QX_AF_64BI;
}

template <int AF>
__attribute__((always_inline)) inline u64 ea(qxInstruction_c *i) {
  const u64 *r = qx_cpu.reg_file;
  constexpr int k = ea_kind(AF);
  if constexpr (k == QX_AF_16)
    return qx_ea16(r, i);
  else if constexpr (k == QX_AF_16B)
    return qx_ea16b(r, i);
  else if constexpr (k == QX_AF_32D)
    return i->disp_or_imm2;
  else if constexpr (k == QX_AF_32B)
    return qx_ea32b(r, i);
  else if constexpr (k == QX_AF_32BI)
    return qx_ea32bi(r, i);
  else if constexpr (k == QX_AF_64B)
    return qx_ea64b(r, i);
  else if constexpr (k == QX_AF_64BI)
    return qx_ea64bi(r, i);
  else
    return i->ea_fn(i);
}

// The segment of a 32-bit-family access: a constant where the form fixes it.
template <int AF>
__attribute__((always_inline)) inline unsigned seg32(const qxInstruction_c *i) {
  if constexpr (fixed_seg(AF) >= 0)
    return fixed_seg(AF);
  else
    return i->seg_index;
}
// The offset of a 32-bit-family access: the 16- and 32-bit forms compute it in 32 bits already.
// The empty asm keeps it in one register, where the compiler would copy it for a new zero
// extension before the segment test.
template <int AF>
__attribute__((always_inline)) inline u64 off32(u64 off) {
  if constexpr (ea_kind(AF) == QX_AF_64B || ea_kind(AF) == QX_AF_64BI) off = (u32)off;
  asm("" : "+r"(off));
  return off;
}
// The linear address of a 64-bit-family access: only the _FS forms add a base.
template <int AF>
__attribute__((always_inline)) inline u64 lin64(const qxInstruction_c *i, u64 off) {
  if constexpr (AF == QX_AF_64B_FS || AF == QX_AF_64BI_FS)
    return off + qx_cpu.sregs[i->seg_index].cache.u.segment.base;
  else if constexpr (AF == QX_AF_64B || AF == QX_AF_64BI)
    return off;
  else
    return qxfast::lin64(i->seg_index, off);
}

// The accesses of a handler body. In the plain handler they are the full accessors; in a
// variant they are the inline fast paths alone, and when one does not apply the variant hands
// the whole instruction to the id's plain handler (nothing has changed yet), which repeats it
// and takes the slow path: a tail call, so the variant keeps no frame of its own. The body
// returns when one of these reports false. `Fam` fixes the accessor family: 32 or 64, 0 the
// mode's.
template <int AF>
__attribute__((always_inline)) inline void redo(qxInstruction_c *i) {
  QxOpcodesTable[i->insn_id].mem_fn(i);
}
// The accessor family, as read_mem and its kin choose it; 8-byte accesses always take the 64-bit
// one.
template <class T, int AF, int Fam>
__attribute__((always_inline)) inline bool wide() {
  return Fam == 64 || (Fam == 0 && (sizeof(T) == 8 || is_long<AF>()));
}
// A variant's fast path: done, or the instruction handed on.
template <int AF>
__attribute__((always_inline)) inline bool done_or_redo(qxInstruction_c *i, bool hit) {
  if (__builtin_expect(hit, 1)) return true;
  redo<AF>(i);
  return false;
}
template <class T, int AF, int Fam = 0>
[[nodiscard]] __attribute__((always_inline)) inline bool get(qxInstruction_c *i, u64 off, T *v) {
  if constexpr (AF == QX_AF_ANY) {
    const unsigned s = i->seg_index;
    *v = wide<T, AF, Fam>() ? read_mem64<T>(s, off) : read_mem32<T>(s, (u32)off);
    return true;
  } else {
    return done_or_redo<AF>(i, wide<T, AF, Fam>()
                                   ? qxfast::read_hit<T>(lin64<AF>(i, off), v)
                                   : qxfast::read32<T>(seg32<AF>(i), off32<AF>(off), v));
  }
}
template <class T, int AF, int Fam = 0>
__attribute__((always_inline)) inline bool put(qxInstruction_c *i, u64 off, T v) {
  if constexpr (AF == QX_AF_ANY) {
    const unsigned s = i->seg_index;
    if (wide<T, AF, Fam>())
      write_mem64<T>(s, off, v);
    else
      write_mem32<T>(s, (u32)off, v);
    return true;
  } else {
    return done_or_redo<AF>(i, wide<T, AF, Fam>()
                                   ? qxfast::write_hit<T>(lin64<AF>(i, off), v)
                                   : qxfast::write32<T>(seg32<AF>(i), off32<AF>(off), v));
  }
}
// The read half of a read-modify-write; put_rmw is its write half. A variant keeps the host
// pointer in `at` (the plain handler's accessors keep their own state).
template <class T>
struct rmw_at {
  u8 *host;
};
template <class T, int AF>
[[nodiscard]] __attribute__((always_inline)) inline bool get_rmw(qxInstruction_c *i, u64 off, T *v,
                                                                 rmw_at<T> *at) {
  if constexpr (AF == QX_AF_ANY) {
    *v = read_rmw<T>(i->seg_index, off);
    return true;
  } else {
    if (!done_or_redo<AF>(i, wide<T, AF, 0>()
                                 ? qxfast::rmw_host<T>(lin64<AF>(i, off), &at->host)
                                 : qxfast::rmw_host32<T>(seg32<AF>(i), off32<AF>(off), &at->host)))
      return false;
    *v = qxfast::load<T>(at->host);
    return true;
  }
}
template <class T, int AF>
__attribute__((always_inline)) inline void put_rmw(rmw_at<T> at, T v) {
  if constexpr (AF == QX_AF_ANY)
    write_rmw<T>(v);
  else
    qxfast::store<T>(at.host, v);
}

// The load stage of the ids whose memory operand is only read (cpu/integer/load.cc): the operand
// goes into the low bits of the temporary register (the bits above stay), where the id's register
// form then reads it.
template <class T, int AF>
[[nodiscard]] __attribute__((always_inline)) inline bool load_tmp(qxInstruction_c *i) {
  T v;
  if (!get<T, AF>(i, ea<AF>(i), &v)) return false;
  u64 &t = regs()[QX_TMP_REG];
  if constexpr (sizeof(T) == 8)
    t = v;
  else
    t = (t & ~(u64)(T) ~(T)0) | v;
  return true;
}

}  // namespace qxaf

// One entry of a handler file's list of variants: the id, the plain handler the variants stand
// for (a variant is bound only while the id's memory form is that handler) and the template of
// the variants. QX_AF_ENTRY: the variants of a QX_AF_HANDLER.
#define QX_AF_ENTRY_T(id, plain, tmpl)                                                          \
  {                                                                                             \
    QX_IA_##id, &plain, {                                                                       \
      &tmpl<QX_AF_16>, &tmpl<QX_AF_16B>, &tmpl<QX_AF_32B>, &tmpl<QX_AF_32BI>, &tmpl<QX_AF_32D>, \
          &tmpl<QX_AF_64B>, &tmpl<QX_AF_64BI>, &tmpl<QX_AF_16_DS>, &tmpl<QX_AF_16B_DS>,         \
          &tmpl<QX_AF_32B_DS>, &tmpl<QX_AF_32BI_DS>, &tmpl<QX_AF_32D_DS>, &tmpl<QX_AF_16_SS>,   \
          &tmpl<QX_AF_16B_SS>, &tmpl<QX_AF_32B_SS>, &tmpl<QX_AF_32BI_SS>, &tmpl<QX_AF_32D_SS>,  \
          &tmpl<QX_AF_64B_FS>, &tmpl<QX_AF_64BI_FS>                                             \
    }                                                                                           \
  }
#define QX_AF_ENTRY(id, plain) QX_AF_ENTRY_T(id, plain, plain##_af)

// Defines the memory-form handler NAME and its address-form variants NAME_af<AF> from one body
// (which names the form `AF`).
#define QX_AF_HANDLER(NAME, ...)              \
  template <int AF>                           \
  static void NAME##_af(qxInstruction_c *i) { \
    __VA_ARGS__;                              \
  }                                           \
  void NAME(qxInstruction_c *i) {             \
    NAME##_af<QX_AF_ANY>(i);                  \
  }
