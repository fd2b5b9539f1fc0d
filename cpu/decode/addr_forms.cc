// The decoder's choice of a memory-form handler's address-form variant (cpu/decode/addr_forms.h).

#include "cpu/cpu.h"
#include "cpu/instr.h"

#include <utility>

namespace {

struct af_slot_t {
  QxExecutePtr_t plain;
  QxExecutePtr_t form[QX_AF_COUNT - 1];
};

// The variants by id, gathered once from the handler files' lists.
const af_slot_t *af_slots() {
  static af_slot_t slots[QX_IA_LAST];
  static const bool built = [] {
    const std::pair<const qx_af_handlers_t *, unsigned> lists[] = {
        {qx_af_arith, qx_af_arith_count}, {qx_af_data_xfer, qx_af_data_xfer_count}};
    for (auto [list, n] : lists) {
      for (unsigned k = 0; k < n; k++) {
        af_slot_t &s = slots[list[k].id];
        s.plain = list[k].plain;
        for (unsigned f = 0; f < QX_AF_COUNT - 1; f++) s.form[f] = list[k].form[f];
      }
    }
    return true;
  }();
  (void)built;
  return slots;
}

int addr_form(const qxInstruction_c *i, bool long64) {
  const QxResolvePtr_t f = i->ea_fn;
  const unsigned seg = i->seg_index;
  if (long64) {
    bool based = seg >= QX_SEG_REG_FS;
    if (f == &QxResolve64Base) return based ? QX_AF_64B_FS : QX_AF_64B;
    if (f == &QxResolve64BaseIndex) return based ? QX_AF_64BI_FS : QX_AF_64BI;
    return QX_AF_ANY;
  }
  // The forms of DS and SS (the default segments) address their segment as a constant; the
  // forms without an index (16-bit) or without base and index (32-bit) skip their loads.
  static_assert(QX_AF_32D_DS - QX_AF_16_DS == QX_AF_32D - QX_AF_16 &&
                QX_AF_32D_SS - QX_AF_16_SS == QX_AF_32D - QX_AF_16);
  int shift = seg == QX_SEG_REG_DS   ? QX_AF_16_DS - QX_AF_16
              : seg == QX_SEG_REG_SS ? QX_AF_16_SS - QX_AF_16
                                     : 0;
  if (f == &QxResolve16BaseIndex)
    return (i->index_reg == QX_NIL_REG ? QX_AF_16B : QX_AF_16) + shift;
  if (f == &QxResolve32Base) return (i->base_reg == QX_NIL_REG ? QX_AF_32D : QX_AF_32B) + shift;
  if (f == &QxResolve32BaseIndex) return QX_AF_32BI + shift;
  return QX_AF_ANY;
}

}  // namespace

void qx_bind_addr_form(qxInstruction_c *i, bool long64) {
  int form = addr_form(i, long64);
  if (form == QX_AF_ANY) return;
  const af_slot_t &s = af_slots()[i->insn_id];
  if (s.plain && s.plain == i->run_fn) {
    i->run_fn = s.form[form - 1];
    return;
  }
  // The load stages serve many ids: found by the handler.
  for (unsigned k = 0; k < qx_af_load_count; k++) {
    if (qx_af_load[k].plain == i->run_fn) {
      i->run_fn = qx_af_load[k].form[form - 1];
      return;
    }
  }
}

bool qx_runs_mem_handler(const qxInstruction_c *i, bool long64) {
  const QxExecutePtr_t plain = QxOpcodesTable[i->insn_id].mem_fn;
  if (i->run_fn == plain) return true;
  const int form = addr_form(i, long64);
  if (form == QX_AF_ANY) return false;
  const af_slot_t &s = af_slots()[i->insn_id];
  if (s.plain && s.plain == plain) return i->run_fn == s.form[form - 1];
  for (unsigned k = 0; k < qx_af_load_count; k++) {
    if (qx_af_load[k].plain == plain) return i->run_fn == qx_af_load[k].form[form - 1];
  }
  return false;
}
