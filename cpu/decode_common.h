/*
 * Reads 16- and 32-bit values from byte pointers and declares the decode-table functions.
 */
#pragma once
// Helpers shared by the two decoders.

#include <cstring>

#include "cpu/fetchdecode.h"

inline u16 qx_fetch16(const u8 *p) {
  u16 v;
  // Copying allows p to be unaligned; bytes keep host order, so 34 12 gives 0x1234 on a
  // little-endian host.
  memcpy(&v, p, 2);
  return v;
}
inline u32 qx_fetch32(const u8 *p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

void qx_build_all_decode_tables();
const QxOpcodeInfo_t *qx_decode_walk(const QxOpcodeInfo_t *e, unsigned *attr, unsigned modrm,
                                     bool regform, unsigned os, unsigned sse_prefix, unsigned b3);
int qx_decode_bind(qxInstruction_c *i, unsigned id, unsigned attr, bool regform);
