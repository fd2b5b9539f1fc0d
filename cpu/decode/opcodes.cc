// The id-indexed opcode tables: handler bindings, names and feature masks, and the definitions
// of the handlers that are not built yet (they raise #UD like an undefined opcode).

#include "cpu/instr.h"

#include "cpu/cpu.h"

static constexpr QxExecutePtr_t qx_bind(QxExecutePtr_t f) {
  return f == &QxNoHandler ? nullptr : f;
}

qx_opcode_entry_t QxOpcodesTable[QX_IA_LAST] = {
#define QX_OPCODE(id, mem, reg, flags, features) {qx_bind(&mem), &reg, flags},
#include "cpu/decode/ia_opcodes.def"
#undef QX_OPCODE
};

const u32 QxOpcodeFeatures[QX_IA_LAST] = {
#define QX_OPCODE(id, mem, reg, flags, features) features,
#include "cpu/decode/ia_opcodes.def"
#undef QX_OPCODE
};

const char *const QxOpcodeNamesTable[QX_IA_LAST] = {
#define QX_OPCODE(id, mem, reg, flags, features) "QX_IA_" #id,
#include "cpu/decode/ia_opcodes.def"
#undef QX_OPCODE
};

const char *get_qx_opcode_name(u16 id) {
  return id < QX_IA_LAST ? QxOpcodeNamesTable[id] : nullptr;
}

void QxNoHandler(qxInstruction_c *i) {
  QxError(i);
}

#define QX_PENDING(name)          \
  void name(qxInstruction_c *i) { \
    QxError(i);                   \
  }
#include "cpu/exec/pending_handlers.def"
#undef QX_PENDING
