// MXCSR loads and stores and the debug dumps of the SIMD registers.

#include "cpu/simd/simd.h"

using namespace qxsimd;

void LDMXCSR(qxInstruction_c *i) {
  u32 v = rd32(i->seg_index, ea(i));
  if (v & ~qx_cpu.mxcsr_mask) qx_cpu.exception(QX_GP_EXCEPTION, 0);
  qx_cpu.mxcsr = v;
}

void STMXCSR(qxInstruction_c *i) {
  wr32(i->seg_index, ea(i), qx_cpu.mxcsr & qx_cpu.mxcsr_mask);
}

void print_state_SSE() {
  qx_cpu.ldebug("MXCSR: 0x%08x\n", qx_cpu.mxcsr);
  for (unsigned n = 0; n < 16; n++) {
    const qx_xmm_reg_t &x = XMM(n);
    qx_cpu.ldebug("XMM%02u: %08x%08x:%08x%08x\n", n, x.xmm_u32[3], x.xmm_u32[2], x.xmm_u32[1],
                  x.xmm_u32[0]);
  }
}

void print_state_MMX() {
  for (unsigned n = 0; n < 8; n++) {
    u64 v = mmx_get(n);
    qx_cpu.ldebug("MM%d: %08x%08x\n", n, (u32)(v >> 32), (u32)v);
  }
}
