// INT imm8, INT3, INT1, INTO and BOUND. The interrupt instructions choose the vector and the
// delivery type; in virtual-8086 mode INT imm8 is first offered to the redirection through the
// real-mode vector table.

#include "cpu/system/system_instr.h"

#include <type_traits>

using namespace qxsys;

void INT_Ib(qxInstruction_c *i) {
  qx_cpu_c &c = qx_cpu;
  u8 vector = i->ib();
  arm_rsp();
  if (c.v8086_mode() && c.v86_redirect_interrupt(vector)) {
    disarm_rsp();
    return;
  }
  c.interrupt(vector, QX_SOFTWARE_INTERRUPT, 0, 0);
  disarm_rsp();
}

void INT3(qxInstruction_c *) {
  qx_cpu.interrupt(3, QX_SOFTWARE_EXCEPTION, 0, 0);
}

void INT1(qxInstruction_c *) {
  qx_cpu.ext_event = 1;
  qx_cpu.interrupt(1, QX_PRIVILEGED_SOFTWARE_INTERRUPT, 0, 0);
  qx_cpu.ext_event = 0;
}

void INTO(qxInstruction_c *) {
  if (qx_cpu.get_OF()) qx_cpu.interrupt(4, QX_SOFTWARE_EXCEPTION, 0, 0);
}

namespace {

template <class T>
void bound(qxInstruction_c *i) {
  qx_cpu_c &c = qx_cpu;
  typedef std::make_signed_t<T> S;
  S index = (S)(T)c.reg_file[i->reg_field];
  u32 ea = (u32)i->resolve();
  u32 ea2 = (u32)((ea + sizeof(T)) & qx_asize_mask[i->asize_index()]);
  S lower, upper;
  if constexpr (sizeof(T) == 2) {
    lower = (S)c.read_virtual_word_32(i->seg_index, ea);
    upper = (S)c.read_virtual_word_32(i->seg_index, ea2);
  } else {
    lower = (S)c.read_virtual_dword_32(i->seg_index, ea);
    upper = (S)c.read_virtual_dword_32(i->seg_index, ea2);
  }
  if (index < lower || index > upper) {
    c.info("BOUND_GdMa: fails bounds test");
    c.exception(QX_BR_EXCEPTION, 0);
  }
}

}  // namespace

void BOUND_GwMa(qxInstruction_c *i) {
  bound<u16>(i);
}

void BOUND_GdMa(qxInstruction_c *i) {
  bound<u32>(i);
}
