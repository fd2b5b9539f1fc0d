// Far RET (with or without a stack adjustment) outside real and virtual-8086 mode: a return to
// the same privilege level, or to an outer level with the outer stack popped behind the released
// bytes and the data segment registers revalidated.

#include "cpu/system/system_instr.h"

using namespace qxsys;

// Return IP and CS come from stack slots of 2, 4 or 8 bytes. RSP is written only after the checks
// and the branch, so a fault raised by a check here leaves it as it was.
void qx_cpu_c::return_protected(qxInstruction_c *i, u16 pop_bytes) {
  unsigned size = i->os64() ? 8 : i->os32() ? 4 : 2;
  u64 ret_ip = frame_item(size, 0);
  u16 cs_raw = (u16)frame_item(size, size);
  unsigned frame = 2 * size;

  qx_selector_t cs_sel;
  qx_descriptor_t cs_desc;
  qx_load_return_cs(cs_raw, "return_protected", "CS", "CS.rpl", &cs_sel, &cs_desc);

  if (cs_sel.rpl == CPL()) {
    ldebug("return_protected: return to SAME PRIVILEGE LEVEL");
    // Sampled before branch_far64, whose new CS may change the mode: the width of the RSP update
    // follows the stack that held the frame.
    bool was64 = long64_mode();
    branch_far64(&cs_sel, &cs_desc, ret_ip, (u8)CPL());
    if (was64)
      RSP() += pop_bytes + frame;
    else if (ss32())
      RSP() = (u32)(RSP() + pop_bytes + frame);
    else
      set_reg16(4, (u16)(RSP() + pop_bytes + frame));
    return;
  }

  ldebug("return_protected: return to OUTER PRIVILEGE LEVEL");
  // With size 4 and pop_bytes 8 the frame is 8, so the outer ESP is read at offset 16 and SS at
  // 20.
  u64 new_sp = frame_item(size, frame + pop_bytes);
  u16 ss_raw = (u16)frame_item(size, frame + size + pop_bytes);
  if ((ss_raw & 0xfffc) == 0) {
    // A null SS is accepted only for a return to 64-bit code at a level other than 3.
    if (!(long_mode() && cs_desc.u.segment.l && cs_sel.rpl != 3)) {
      error("return_protected: SS selector null");
      exception(QX_GP_EXCEPTION, 0);
    }
    branch_far64(&cs_sel, &cs_desc, ret_ip, cs_sel.rpl);
    load_null_selector(&sregs[QX_SEG_REG_SS], ss_raw);
  } else {
    qx_selector_t ss_sel;
    parse_selector(ss_raw, &ss_sel);
    u32 s1, s2;
    fetch_raw_descriptor(&ss_sel, &s1, &s2, QX_GP_EXCEPTION);
    qx_descriptor_t ss_desc;
    parse_descriptor(s1, s2, &ss_desc);
    if (ss_sel.rpl != cs_sel.rpl) {
      error("return_protected: ss.rpl != cs.rpl");
      exception(QX_GP_EXCEPTION, ss_raw & 0xfffc);
    }
    if (!writable_data(ss_desc)) {
      error("return_protected: SS.AR byte not writable data");
      exception(QX_GP_EXCEPTION, ss_raw & 0xfffc);
    }
    if (ss_desc.dpl != cs_sel.rpl) {
      error("return_protected: SS.dpl != cs.rpl");
      exception(QX_GP_EXCEPTION, ss_raw & 0xfffc);
    }
    if (!ss_desc.p) {
      error("return_protected: ss.present == 0");
      exception(QX_SS_EXCEPTION, ss_raw & 0xfffc);
    }
    branch_far64(&cs_sel, &cs_desc, ret_ip, cs_sel.rpl);
    load_ss(&ss_sel, &ss_desc, cs_sel.rpl);
  }
  // Mode and SS are the destination's by now. pop_bytes is added again because the released bytes
  // are counted on the outer stack too.
  if (long64_mode())
    RSP() = new_sp + pop_bytes;
  else if (ss32())
    RSP() = (u32)(new_sp + pop_bytes);
  else
    set_reg16(4, (u16)(new_sp + pop_bytes));
  // Comes last, as the check compares DPL with the new CPL.
  validate_seg_regs();
}
