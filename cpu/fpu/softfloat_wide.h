#pragma once
// Multi-word unsigned integer helpers of the software float core: sticky ("jamming") shifts, which
// OR every bit shifted out into the lowest bit of the result, and 128/192/256-bit add, subtract,
// multiply and compare on (most significant, ..., least significant) word pairs and triples.

#include "frame/types.h"

typedef unsigned __int128 u128;

inline u128 make_u128(u64 hi, u64 lo) {
  return ((u128)hi << 64) | lo;
}

// Shift right; any 1 shifted out sets bit 0. A count of the word width or more leaves a != 0.
inline u32 shift32RightJamming(u32 a, int count) {
  if (count == 0) return a;
  if (count < 32) return (a >> count) | ((a << ((-count) & 31)) != 0);
  return a != 0;
}
inline u64 shift64RightJamming(u64 a, int count) {
  if (count == 0) return a;
  if (count < 64) return (a >> count) | ((a << ((-count) & 63)) != 0);
  return a != 0;
}

// Shift right of a0 with the bits shifted out collected in z1 (a1 adds a sticky 1 to z1).
inline void shift64ExtraRightJamming(u64 a0, u64 a1, int count, u64 &z0, u64 &z1) {
  if (count == 0) {
    z0 = a0, z1 = a1;
  } else if (count < 64) {
    z1 = (a0 << (64 - count)) | (a1 != 0);
    z0 = a0 >> count;
  } else {
    z1 = (count == 64 ? a0 : (a0 != 0)) | (a1 != 0);
    z0 = 0;
  }
}

inline void mul64To128(u64 a, u64 b, u64 &z0, u64 &z1) {
  u128 p = (u128)a * b;
  z0 = (u64)(p >> 64);
  z1 = (u64)p;
}

inline void add128(u64 a0, u64 a1, u64 b0, u64 b1, u64 &z0, u64 &z1) {
  u128 s = make_u128(a0, a1) + make_u128(b0, b1);
  z0 = (u64)(s >> 64);
  z1 = (u64)s;
}
inline void sub128(u64 a0, u64 a1, u64 b0, u64 b1, u64 &z0, u64 &z1) {
  u128 s = make_u128(a0, a1) - make_u128(b0, b1);
  z0 = (u64)(s >> 64);
  z1 = (u64)s;
}

inline void add192(u64 a0, u64 a1, u64 a2, u64 b0, u64 b1, u64 b2, u64 &z0, u64 &z1, u64 &z2) {
  u128 lo = (u128)a2 + b2;
  z2 = (u64)lo;
  u128 mid = (u128)a1 + b1 + (u64)(lo >> 64);
  z1 = (u64)mid;
  z0 = a0 + b0 + (u64)(mid >> 64);
}
inline void sub192(u64 a0, u64 a1, u64 a2, u64 b0, u64 b1, u64 b2, u64 &z0, u64 &z1, u64 &z2) {
  u64 borrow2 = a2 < b2;
  z2 = a2 - b2;
  u64 borrow1 = (a1 < b1) | ((a1 - b1) < borrow2);
  z1 = a1 - b1 - borrow2;
  z0 = a0 - b0 - borrow1;
}

inline void shortShift128Left(u64 a0, u64 a1, int count, u64 &z0, u64 &z1) {
  z1 = a1 << count;
  z0 = count == 0 ? a0 : (a0 << count) | (a1 >> ((-count) & 63));
}
inline void shortShift192Left(u64 a0, u64 a1, u64 a2, int count, u64 &z0, u64 &z1, u64 &z2) {
  if (count == 0) {
    z0 = a0, z1 = a1, z2 = a2;
    return;
  }
  int neg = (-count) & 63;
  z2 = a2 << count;
  z1 = (a1 << count) | (a2 >> neg);
  z0 = (a0 << count) | (a1 >> neg);
}

// Plain right shift of a 128-bit pair (bits shifted out are lost).
inline void shift128Right(u64 a0, u64 a1, int count, u64 &z0, u64 &z1) {
  u128 v = make_u128(a0, a1);
  v = count >= 128 ? 0 : v >> count;
  z0 = (u64)(v >> 64);
  z1 = (u64)v;
}
// Sticky right shift of a 128-bit pair.
inline void shift128RightJamming(u64 a0, u64 a1, int count, u64 &z0, u64 &z1) {
  u128 v = make_u128(a0, a1);
  if (count == 0) {
  } else if (count < 128) {
    v = (v >> count) | ((v << (128 - count)) != 0);
  } else {
    v = v != 0;
  }
  z0 = (u64)(v >> 64);
  z1 = (u64)v;
}
// Right shift of (a0, a1) into (z0, z1) with the bits shifted out collected in z2 (their top bits
// as such, any bit further out, and a2, as a sticky 1 in z2).
inline void shift128ExtraRightJamming(u64 a0, u64 a1, u64 a2, int count, u64 &z0, u64 &z1,
                                      u64 &z2) {
  u128 v = make_u128(a0, a1);
  if (count == 0) {
    z0 = a0, z1 = a1, z2 = a2;
    return;
  }
  u64 extra;
  bool lost;
  if (count < 64) {
    extra = a1 << (64 - count);
    lost = false;
    v >>= count;
  } else if (count == 64) {
    extra = a1;
    lost = false;
    v >>= 64;
  } else if (count < 128) {
    extra = (u64)(v >> (count - 64));
    lost = (a1 << (128 - count)) != 0;
    v >>= count;
  } else if (count == 128) {
    extra = a0;
    lost = a1 != 0;
    v = 0;
  } else {
    extra = (a0 | a1) != 0;
    lost = false;
    v = 0;
  }
  z0 = (u64)(v >> 64);
  z1 = (u64)v;
  z2 = extra | (lost || a2 != 0);
}

inline void mul128By64To192(u64 a0, u64 a1, u64 b, u64 &z0, u64 &z1, u64 &z2) {
  u128 lo = (u128)a1 * b;
  u128 hi = (u128)a0 * b + (u64)(lo >> 64);
  z2 = (u64)lo;
  z1 = (u64)hi;
  z0 = (u64)(hi >> 64);
}
inline void mul128To256(u64 a0, u64 a1, u64 b0, u64 b1, u64 &z0, u64 &z1, u64 &z2, u64 &z3) {
  u64 p0, p1, p2;  // (a0:a1) * b1
  u64 q0, q1, q2;  // (a0:a1) * b0, one word up
  mul128By64To192(a0, a1, b1, p0, p1, p2);
  mul128By64To192(a0, a1, b0, q0, q1, q2);
  z3 = p2;
  u128 w2 = (u128)p1 + q2;
  z2 = (u64)w2;
  u128 w1 = (u128)p0 + q1 + (u64)(w2 >> 64);
  z1 = (u64)w1;
  z0 = q0 + (u64)(w1 >> 64);
}

inline bool eq128(u64 a0, u64 a1, u64 b0, u64 b1) {
  return a0 == b0 && a1 == b1;
}
inline bool le128(u64 a0, u64 a1, u64 b0, u64 b1) {
  return a0 < b0 || (a0 == b0 && a1 <= b1);
}
inline bool lt128(u64 a0, u64 a1, u64 b0, u64 b1) {
  return a0 < b0 || (a0 == b0 && a1 < b1);
}
