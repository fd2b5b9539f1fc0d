// Bit test, scan and count (BT, BTS, BTR, BTC, BSF, BSR, POPCNT); the condition-code consumers
// SETcc; BSWAP and MOVBE.
//
// A register bit offset addresses a bit string that extends beyond the memory operand in both
// directions: the signed offset moves the address by whole operands before the bit is tested.

#include <bit>

#include "cpu/integer/integer.h"

using namespace qxint;

namespace {

// The four operation types plug into bt_reg and bt_mem: run maps the old operand v and a one-bit
// mask m to the value to store, and kWrites decides at compile time whether there is a store at
// all. Bt returns v only to keep the interface uniform, since its run is not called while kWrites
// is false.
struct Bt {
  static constexpr bool kWrites = false;
  template <class T>
  static T run(T v, T) {
    return v;
  }
};
struct Bts {
  static constexpr bool kWrites = true;
  template <class T>
  static T run(T v, T m) {
    return v | m;
  }
};
struct Btr {
  static constexpr bool kWrites = true;
  template <class T>
  static T run(T v, T m) {
    // For a 16-bit T the complement is computed as int and has its upper bits set; the AND with v
    // drops them again. v = 0b1010 with m = 0b0010 gives 0b1000.
    return v & ~m;
  }
};
struct Btc {
  static constexpr bool kWrites = true;
  template <class T>
  static T run(T v, T m) {
    return v ^ m;
  }
};

// The mask names CF alone, so the other arithmetic flags take no part in the update.
inline void set_cf_only(bool cf) {
  set_exact(kCF, cf ? kCF : 0);
}

template <class T, class Op>
inline void bt_reg(qxInstruction_c *i, unsigned offset) {
  // A register operand has no neighbours to reach, so the offset wraps at the operand width:
  // offset 35 on a 32-bit register selects bit 3.
  unsigned b = offset & (bits<T>() - 1);
  T v = getr<T>(i, i->rm_field);
  T m = (T)((T)1 << b);
  if constexpr (Op::kWrites) setr<T>(i, i->rm_field, Op::template run<T>(v, m));
  // v still holds the value from before the store, so CF reports the old bit even for the forms
  // that change it.
  set_cf_only(v & m);
}

// The writing operations open a read-modify-write access, which bt_mem finishes with write_rmw; BT
// uses a plain read, as it stores nothing.
template <class T, class Op>
inline T bt_mem_read(qxInstruction_c *i, u64 a, bool use64) {
  if constexpr (Op::kWrites) {
    if (use64) return read_rmw64<T>(i->seg_index, a);
    return read_rmw32<T>(i->seg_index, (u32)a);
  } else {
    if (use64) return read_mem64<T>(i->seg_index, a);
    return read_mem32<T>(i->seg_index, (u32)a);
  }
}

// b must already be below the operand width; both callers mask it. CF is set last, after the
// memory access, so a fault there leaves the flags as they were.
template <class T, class Op>
inline void bt_mem(qxInstruction_c *i, u64 a, unsigned b, bool use64) {
  T v = bt_mem_read<T, Op>(i, a, use64);
  T m = (T)((T)1 << b);
  // write_rmw takes no address: it completes the access that bt_mem_read opened, so no other
  // memory access may come between them.
  if constexpr (Op::kWrites) write_rmw<T>(Op::template run<T>(v, m));
  set_cf_only(v & m);
}

template <class T, class Op>
inline void bt_EG_R(qxInstruction_c *i) {
  // Cutting a 64-bit offset to unsigned loses nothing, because bt_reg keeps at most its low six
  // bits.
  bt_reg<T, Op>(i, (unsigned)getr<T>(i, i->reg_field));
}
template <class T, class Op>
inline void bt_EI_R(qxInstruction_c *i) {
  bt_reg<T, Op>(i, (u8)i->imm_value);
}
template <class T, class Op>
inline void bt_EI_M(qxInstruction_c *i) {
  u64 a = ea(i);
  // An immediate offset never moves the address: it is reduced to the operand width, so 35 on a
  // dword tests bit 3 of that same dword.
  bt_mem<T, Op>(i, a, (u8)i->imm_value & (bits<T>() - 1), sizeof(T) == 8 || long64());
}
template <class T, class Op>
inline void bt_EG_M(qxInstruction_c *i) {
  u64 a = ea(i);
  using S = std::make_signed_t<T>;
  S off = (S)getr<T>(i, i->reg_field);
  constexpr unsigned shift = sizeof(T) == 2 ? 4 : sizeof(T) == 4 ? 5 : 6;
  // The arithmetic shift rounds down, which matches the masked bit number below. For a dword,
  // offset 35 gives disp 4 and bit 3; offset -1 gives disp -4 and bit 31, the top bit of the dword
  // just below. A division would round -1 to 0 and pick the wrong dword.
  s64 disp = (s64)(off >> shift) * (s64)sizeof(T);
  unsigned b = (unsigned)off & (bits<T>() - 1);
  u64 addr = a + (u64)disp;
  bool use64;
  if constexpr (sizeof(T) == 8) {
    use64 = true;
    // Adding the displacement can carry past the address size, so the sum is cut again: 0xfffffffc
    // + 8 becomes 4.
    if (!(i->mode_bits & QX_MB_AS64)) addr = (u32)addr;
  } else {
    use64 = long64();
    addr &= use64 ? asize_mask(i) : (u32)asize_mask(i);
  }
  bt_mem<T, Op>(i, addr, b, use64);
}

template <class T, bool Reverse>
inline void bit_scan(qxInstruction_c *i) {
  T v = getr<T>(i, i->rm_field);
  // A zero source sets ZF and leaves the destination register unwritten, including its upper half
  // in the 32-bit form.
  if (v == 0) {
    set_exact(kZF, kZF);
    return;
  }
  // For a 32-bit v of 0x28 (bits 5 and 3 set) the forward scan gives 3 and the reverse scan 31 -
  // 26 = 5.
  unsigned idx =
      Reverse ? bits<T>() - 1 - (unsigned)std::countl_zero(v) : (unsigned)std::countr_zero(v);
  setr<T>(i, i->reg_field, (T)idx);
  // The flags other than ZF are recorded lazily as those of a logic result equal to the index. ZF
  // must stay out of that record: index 0 would read as ZF = 1 although the source is not zero. It
  // is therefore cleared in EFLAGS and left out of lazy_mask.
  qx_cpu.lazy_result = idx;
  qx_cpu.lazy_kind = kind1<T>(kKindLogic);
  qx_cpu.lazy_cf = 0;
  qx_cpu.EFLAGS &= ~kZF;
  qx_cpu.lazy_mask = kAllArith & ~kZF;
}

template <class T>
inline void popcnt(qxInstruction_c *i) {
  T v = getr<T>(i, i->rm_field);
  // Emptying lazy_mask makes the bits in EFLAGS the current ones; a record left pending would hide
  // the values written next.
  qx_cpu.lazy_mask = 0;
  qx_cpu.EFLAGS = (qx_cpu.EFLAGS & ~kAllArith) | (v == 0 ? kZF : 0);
  setr<T>(i, i->reg_field, (T)std::popcount(v));
}

template <unsigned CC>
inline void set_M(qxInstruction_c *i) {
  u64 a = ea(i);
  // The byte is stored whether the condition holds or not, so a false condition still accesses
  // memory and can fault.
  write_mem<u8>(i->seg_index, a, condition(CC) ? 1 : 0);
}
template <unsigned CC>
inline void set_R(qxInstruction_c *i) {
  set8(i, i->rm_field, condition(CC) ? 1 : 0);
}

template <class T>
inline T bswap(T v) {
  if constexpr (sizeof(T) == 2)
    return __builtin_bswap16(v);
  else if constexpr (sizeof(T) == 4)
    return __builtin_bswap32(v);
  else
    return __builtin_bswap64(v);
}
template <class T>
inline void movbe_load(qxInstruction_c *i) {
  setr<T>(i, i->reg_field, bswap<T>(getr<T>(i, i->rm_field)));
}
template <class T>
inline void movbe_store(qxInstruction_c *i) {
  // Unlike the load, one handler serves both destinations, and QX_MB_REG selects between them at
  // run time.
  T v = bswap<T>(getr<T>(i, i->reg_field));
  if (i->mode_bits & QX_MB_REG) {
    setr<T>(i, i->rm_field, v);
    return;
  }
  u64 a = ea(i);
  write_mem<T>(i->seg_index, a, v);
}

}  // namespace

// Each use defines twelve handlers: register or immediate offset, memory or register operand, in
// three widths.
#define QX_BT_FORMS(OP, CLS)            \
  void OP##_EwGwM(qxInstruction_c *i) { \
    bt_EG_M<u16, CLS>(i);               \
  }                                     \
  void OP##_EdGdM(qxInstruction_c *i) { \
    bt_EG_M<u32, CLS>(i);               \
  }                                     \
  void OP##_EqGqM(qxInstruction_c *i) { \
    bt_EG_M<u64, CLS>(i);               \
  }                                     \
  void OP##_EwGwR(qxInstruction_c *i) { \
    bt_EG_R<u16, CLS>(i);               \
  }                                     \
  void OP##_EdGdR(qxInstruction_c *i) { \
    bt_EG_R<u32, CLS>(i);               \
  }                                     \
  void OP##_EqGqR(qxInstruction_c *i) { \
    bt_EG_R<u64, CLS>(i);               \
  }                                     \
  void OP##_EwIbM(qxInstruction_c *i) { \
    bt_EI_M<u16, CLS>(i);               \
  }                                     \
  void OP##_EdIbM(qxInstruction_c *i) { \
    bt_EI_M<u32, CLS>(i);               \
  }                                     \
  void OP##_EqIbM(qxInstruction_c *i) { \
    bt_EI_M<u64, CLS>(i);               \
  }                                     \
  void OP##_EwIbR(qxInstruction_c *i) { \
    bt_EI_R<u16, CLS>(i);               \
  }                                     \
  void OP##_EdIbR(qxInstruction_c *i) { \
    bt_EI_R<u32, CLS>(i);               \
  }                                     \
  void OP##_EqIbR(qxInstruction_c *i) { \
    bt_EI_R<u64, CLS>(i);               \
  }

QX_BT_FORMS(BT, Bt)
QX_BT_FORMS(BTS, Bts)
QX_BT_FORMS(BTR, Btr)
QX_BT_FORMS(BTC, Btc)

void BSF_GwEwR(qxInstruction_c *i) {
  bit_scan<u16, false>(i);
}
void BSF_GdEdR(qxInstruction_c *i) {
  bit_scan<u32, false>(i);
}
void BSF_GqEqR(qxInstruction_c *i) {
  bit_scan<u64, false>(i);
}
void BSR_GwEwR(qxInstruction_c *i) {
  bit_scan<u16, true>(i);
}
void BSR_GdEdR(qxInstruction_c *i) {
  bit_scan<u32, true>(i);
}
void BSR_GqEqR(qxInstruction_c *i) {
  bit_scan<u64, true>(i);
}
void POPCNT_GwEwR(qxInstruction_c *i) {
  popcnt<u16>(i);
}
void POPCNT_GdEdR(qxInstruction_c *i) {
  popcnt<u32>(i);
}
void POPCNT_GqEqR(qxInstruction_c *i) {
  popcnt<u64>(i);
}

#define QX_SET_FORMS(CC, N)                \
  void SET##CC##_EbM(qxInstruction_c *i) { \
    set_M<N>(i);                           \
  }                                        \
  void SET##CC##_EbR(qxInstruction_c *i) { \
    set_R<N>(i);                           \
  }

// The number is what condition() receives. Conditions come in pairs, the odd one being the
// negation of the even one before it.
QX_SET_FORMS(O, 0x0)
QX_SET_FORMS(NO, 0x1)
QX_SET_FORMS(B, 0x2)
QX_SET_FORMS(NB, 0x3)
QX_SET_FORMS(Z, 0x4)
QX_SET_FORMS(NZ, 0x5)
QX_SET_FORMS(BE, 0x6)
QX_SET_FORMS(NBE, 0x7)
QX_SET_FORMS(S, 0x8)
QX_SET_FORMS(NS, 0x9)
QX_SET_FORMS(P, 0xa)
QX_SET_FORMS(NP, 0xb)
QX_SET_FORMS(L, 0xc)
QX_SET_FORMS(NL, 0xd)
QX_SET_FORMS(LE, 0xe)
QX_SET_FORMS(NLE, 0xf)

// The architecture leaves a 16-bit BSWAP undefined; this processor clears the low word.
void BSWAP_RX(qxInstruction_c *i) {
  qx_cpu.error("BSWAP with 16-bit opsize: undefined behavior !");
  set16(i->rm_field, 0);
}
void BSWAP_ERX(qxInstruction_c *i) {
  // As a 32-bit register write, this also clears bits 63..32.
  set32(i->rm_field, bswap<u32>(get32(i->rm_field)));
}
void BSWAP_RRX(qxInstruction_c *i) {
  set64(i->rm_field, bswap<u64>(get64(i->rm_field)));
}

void MOVBE_GwEwR(qxInstruction_c *i) {
  movbe_load<u16>(i);
}
void MOVBE_GdEdR(qxInstruction_c *i) {
  movbe_load<u32>(i);
}
void MOVBE_GqEqR(qxInstruction_c *i) {
  movbe_load<u64>(i);
}
void MOVBE_EwGw(qxInstruction_c *i) {
  movbe_store<u16>(i);
}
void MOVBE_EdGd(qxInstruction_c *i) {
  movbe_store<u32>(i);
}
void MOVBE_EqGq(qxInstruction_c *i) {
  movbe_store<u64>(i);
}
