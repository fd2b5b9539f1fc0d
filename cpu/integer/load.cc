// Memory-operand load stage: ids whose memory operand is only read bind one of these handlers in
// the memory-form slot. The operand is read into the temporary register (slot 16, or the
// temporary XMM register) and the id's register-form handler then runs with rm_field 16, so one
// implementation of each operation serves both forms. A faulting read never reaches the register
// form and leaves the temporary register as it was.

#include "cpu/decode/addr_forms.h"

using namespace qxint;

// The load stages and their address-form variants.
template <class T, int AF>
static void load_any(qxInstruction_c *i) {
  if (qxaf::load_tmp<T, AF>(i)) i->reg_form_fn(i);
}

void LOAD_Eb(qxInstruction_c *i) {
  load_any<u8, QX_AF_ANY>(i);
}
void LOAD_Ew(qxInstruction_c *i) {
  load_any<u16, QX_AF_ANY>(i);
}
void LOAD_Ed(qxInstruction_c *i) {
  load_any<u32, QX_AF_ANY>(i);
}
void LOAD_Eq(qxInstruction_c *i) {
  load_any<u64, QX_AF_ANY>(i);
}

void LOAD_Ww(qxInstruction_c *i) {
  u64 a = ea(i);
  qx_cpu.xmm[QX_XMM_TEMP].xmm_u16[0] = read_mem<u16>(i->seg_index, a);
  i->reg_form_fn(i);
}

void LOAD_Wss(qxInstruction_c *i) {
  u64 a = ea(i);
  qx_cpu.xmm[QX_XMM_TEMP].xmm_u32[0] = read_mem<u32>(i->seg_index, a);
  i->reg_form_fn(i);
}

void LOAD_Wsd(qxInstruction_c *i) {
  u64 a = ea(i);
  qx_cpu.xmm[QX_XMM_TEMP].xmm_u64[0] = qx_cpu.read_virtual_qword(i->seg_index, a);
  i->reg_form_fn(i);
}

void LOAD_Wdq(qxInstruction_c *i) {
  u64 a = ea(i);
  qx_xmm_reg_t v;
  if (long64())
    qx_cpu.read_virtual_dqword_aligned_64(i->seg_index, a, &v);
  else
    qx_cpu.read_virtual_dqword_aligned_32(i->seg_index, (u32)a, &v);
  qx_cpu.xmm[QX_XMM_TEMP].xmm_u64[0] = v.xmm_u64[0];
  qx_cpu.xmm[QX_XMM_TEMP].xmm_u64[1] = v.xmm_u64[1];
  i->reg_form_fn(i);
}

void LOADU_Wdq(qxInstruction_c *i) {
  u64 a = ea(i);
  qx_xmm_reg_t v;
  if (long64())
    qx_cpu.read_virtual_dqword_64(i->seg_index, a, &v);
  else
    qx_cpu.read_virtual_dqword_32(i->seg_index, (u32)a, &v);
  qx_cpu.xmm[QX_XMM_TEMP].xmm_u64[0] = v.xmm_u64[0];
  qx_cpu.xmm[QX_XMM_TEMP].xmm_u64[1] = v.xmm_u64[1];
  i->reg_form_fn(i);
}

// The variants serve any id whose memory form is one of the load stages (the ids are not used).
template <int AF>
static void LOAD_Eb_af(qxInstruction_c *i) {
  load_any<u8, AF>(i);
}
template <int AF>
static void LOAD_Ew_af(qxInstruction_c *i) {
  load_any<u16, AF>(i);
}
template <int AF>
static void LOAD_Ed_af(qxInstruction_c *i) {
  load_any<u32, AF>(i);
}
template <int AF>
static void LOAD_Eq_af(qxInstruction_c *i) {
  load_any<u64, AF>(i);
}
const qx_af_handlers_t qx_af_load[] = {
    QX_AF_ENTRY(LAST, LOAD_Eb),
    QX_AF_ENTRY(LAST, LOAD_Ew),
    QX_AF_ENTRY(LAST, LOAD_Ed),
    QX_AF_ENTRY(LAST, LOAD_Eq),
};
const unsigned qx_af_load_count = sizeof(qx_af_load) / sizeof(qx_af_load[0]);
