// Moves between general registers or memory and the segment registers, and the far-pointer loads
// LES, LDS, LSS, LFS, LGS. Protection checks and the descriptor cache are load_seg_reg's; this file
// decides which bytes are read in which order. The general register is written last, so a load
// that faults leaves both registers as they were.

#include "cpu/integer/integer.h"

using namespace qxint;

namespace {

inline void inhibit_after_ss_load() {
  qx_cpu.inhibit_mask |= QX_INHIBIT_INTERRUPTS | QX_INHIBIT_DEBUG;
  qx_cpu.async_event = 1;
}

// Far pointer with a W-byte offset: Gw reads the offset first, Gd and Gq the selector first.
// Mode64 picks the accessor family by processor mode (LSS, LFS, LGS); otherwise 32-bit only.
template <class T, bool ByMode>
inline void load_far(qxInstruction_c *i, unsigned seg) {
  u64 a = ea(i);
  u64 sel_at = (a + sizeof(T)) & asize_mask(i);
  bool use64 = sizeof(T) == 8 || (ByMode && long64());
  T off;
  u16 sel;
  if constexpr (sizeof(T) == 2) {
    if (use64) {
      off = qx_cpu.read_virtual_word_64(i->seg_index, a);
      sel = qx_cpu.read_virtual_word_64(i->seg_index, sel_at);
    } else {
      off = qx_cpu.read_virtual_word_32(i->seg_index, (u32)a);
      sel = qx_cpu.read_virtual_word_32(i->seg_index, (u32)sel_at);
    }
  } else if (use64) {
    sel = qx_cpu.read_virtual_word_64(i->seg_index, sel_at);
    off = read_mem64<T>(i->seg_index, a);
  } else {
    sel = qx_cpu.read_virtual_word_32(i->seg_index, (u32)sel_at);
    off = read_mem32<T>(i->seg_index, (u32)a);
  }
  qx_cpu.load_seg_reg(&qx_cpu.sregs[seg], sel);
  setr<T>(i, i->reg_field, off);
}

}  // namespace

void MOV_EwSwR(qxInstruction_c *i) {
  if (i->reg_field > 5) {
    qx_cpu.info("MOV_EwSw: using of nonexisting segment register %d", i->reg_field);
    qx_cpu.exception(QX_UD_EXCEPTION, 0);
  }
  u16 sel = qx_cpu.sregs[i->reg_field].selector.value;
  if (i->mode_bits & QX_MB_OS32)
    set64(i->rm_field, sel);
  else
    set16(i->rm_field, sel);
}

void MOV_EwSwM(qxInstruction_c *i) {
  if (i->reg_field > 5) {
    qx_cpu.info("MOV_EwSw: using of nonexisting segment register %d", i->reg_field);
    qx_cpu.exception(QX_UD_EXCEPTION, 0);
  }
  u64 a = ea(i);
  write_mem<u16>(i->seg_index, a, qx_cpu.sregs[i->reg_field].selector.value);
}

void MOV_SwEw(qxInstruction_c *i) {
  if (i->reg_field > 5 || i->reg_field == QX_SEG_REG_CS) {
    qx_cpu.info("MOV_EwSw: can't use this segment register %d", i->reg_field);
    qx_cpu.exception(QX_UD_EXCEPTION, 0);
  }
  u16 sel;
  if (i->mode_bits & QX_MB_REG) {
    sel = get16(i->rm_field);
  } else {
    u64 a = ea(i);
    sel = read_mem<u16>(i->seg_index, a);
  }
  qx_cpu.load_seg_reg(&qx_cpu.sregs[i->reg_field], sel);
  if (i->reg_field == QX_SEG_REG_SS) inhibit_after_ss_load();
}

void LES_GwMp(qxInstruction_c *i) {
  load_far<u16, false>(i, QX_SEG_REG_ES);
}
void LES_GdMp(qxInstruction_c *i) {
  load_far<u32, false>(i, QX_SEG_REG_ES);
}
void LDS_GwMp(qxInstruction_c *i) {
  load_far<u16, false>(i, QX_SEG_REG_DS);
}
void LDS_GdMp(qxInstruction_c *i) {
  load_far<u32, false>(i, QX_SEG_REG_DS);
}
void LSS_GwMp(qxInstruction_c *i) {
  load_far<u16, true>(i, QX_SEG_REG_SS);
}
void LSS_GdMp(qxInstruction_c *i) {
  load_far<u32, true>(i, QX_SEG_REG_SS);
}
void LSS_GqMp(qxInstruction_c *i) {
  load_far<u64, true>(i, QX_SEG_REG_SS);
}
void LFS_GwMp(qxInstruction_c *i) {
  load_far<u16, true>(i, QX_SEG_REG_FS);
}
void LFS_GdMp(qxInstruction_c *i) {
  load_far<u32, true>(i, QX_SEG_REG_FS);
}
void LFS_GqMp(qxInstruction_c *i) {
  load_far<u64, true>(i, QX_SEG_REG_FS);
}
void LGS_GwMp(qxInstruction_c *i) {
  load_far<u16, true>(i, QX_SEG_REG_GS);
}
void LGS_GdMp(qxInstruction_c *i) {
  load_far<u32, true>(i, QX_SEG_REG_GS);
}
void LGS_GqMp(qxInstruction_c *i) {
  load_far<u64, true>(i, QX_SEG_REG_GS);
}
