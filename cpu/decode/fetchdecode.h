#pragma once
// Opcode-table format shared by the 16/32-bit and the 64-bit decoder.

#include "cpu/cpu.h"

struct QxOpcodeInfo_t {
  u16 attr;
  u16 id;
  const QxOpcodeInfo_t *sub;
};

// Immediate kinds (attribute bits 0-3).
#define QX_IMM_NONE 0
#define QX_IMM_1 1
#define QX_IMM_Ib 2
#define QX_IMM_IbSE 3
#define QX_IMM_Iw 4
#define QX_IMM_Id 5
#define QX_IMM_O 6
#define QX_IMM_Iq 7
#define QX_IMM_Jb 8
#define QX_IMM_MASK 0x000f

// Group kinds (attribute bits 4-7).
#define QX_GRP_SSE66 0x0010
#define QX_GRP_SSEF3 0x0020
#define QX_GRP_SSEF2 0x0030
#define QX_GRP_PREFIX 0x0040
#define QX_GRP_REG 0x0050
#define QX_GRP_FORMREG 0x0060
#define QX_GRP_X87 0x0070
#define QX_GRP_3BYTE 0x0080
#define QX_GRP_OSIZE 0x0090
#define QX_GRP_MASK 0x00f0

// Second immediate (bits 8-9) and flags.
#define QX_IMM2_Ib 0x0100
#define QX_IMM2_Iw 0x0200
#define QX_IMM2_MASK 0x0300
#define QX_ATTR_LOCK 0x0400
#define QX_ATTR_SWAP 0x0800
#define QX_ATTR_TRACE_END 0x1000

extern QxOpcodeInfo_t QxOpcodeInfo32[1024];
extern QxOpcodeInfo_t QxOpcodeInfo64[1536];
extern u8 QxOpcodeHasModrm32[512];
extern u8 QxOpcodeHasModrm64[512];

void qx_build_decode_tables();
