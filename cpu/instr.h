#pragma once
// The decoded instruction record and the instruction-id space.
//
// The decoder turns guest bytes into a qxInstruction_c once; the main loop then runs it from the
// trace cache as often as the guest executes it, through one indirect call of `run_fn`. Handlers
// are plain free functions that reach the processor through the global `qx_cpu`.

#include "frame/types.h"

class qxInstruction_c;

// An instruction handler, and an effective-address resolver (returns the offset within the
// instruction's segment).
typedef void (*QxExecutePtr_t)(qxInstruction_c *i);
typedef u64 (*QxResolvePtr_t)(qxInstruction_c *i);

// Bits of qxInstruction_c::mode_bits.
#define QX_MB_AS32 0x01    // 32-bit address size (also set with 64-bit)
#define QX_MB_AS64 0x02    // 64-bit address size
#define QX_MB_OS32 0x04    // 32-bit operand size (also set with 64-bit)
#define QX_MB_OS64 0x08    // 64-bit operand size
#define QX_MB_REG 0x10     // register form (ModRM mod = 11b, or forced)
#define QX_MB_REX 0x20     // a REX prefix was present
#define QX_MB_REP_SHIFT 6  // bits 6-7: 0 none, 2 F2 (REPNE), 3 F3 (REP/REPE)

// Register-file slots beyond the sixteen general registers.
#define QX_TMP_REG 16  // temporary of memory forms
#define QX_RIP_REG 17  // RIP, also the base of RIP-relative addresses
#define QX_NIL_REG 18  // always 0: missing base or index

class qxInstruction_c {
 public:
  QxExecutePtr_t run_fn;       // what the loop calls
  QxExecutePtr_t reg_form_fn;  // memory forms: the id's register-form handler; else null
  QxResolvePtr_t ea_fn;        // effective-address resolver; null without memory operand
  u16 insn_id;
  u8 insn_length;
  u8 mode_bits;
  u8 seg_index;
  u8 opcode_byte;
  u8 reg_field;
  u8 rm_field;
  u8 base_reg;
  u8 index_reg;
  u8 scale_shift;
  u8 modrm_byte;
  u32 imm_value;
  u32 disp_or_imm2;
  // A watched conditional jump's runs and taken runs so far (cpu/exec/icache.cc).
  u8 jcc_runs;
  u8 jcc_taken;

  unsigned as32() const { return mode_bits & QX_MB_AS32; }
  unsigned as64() const { return (mode_bits >> 1) & 1; }
  unsigned os32() const { return (mode_bits >> 2) & 1; }
  unsigned os64() const { return (mode_bits >> 3) & 1; }
  unsigned is_reg_form() const { return (mode_bits >> 4) & 1; }
  unsigned has_rex() const { return (mode_bits >> 5) & 1; }
  unsigned rep_prefix() const { return mode_bits >> QX_MB_REP_SHIFT; }
  // Address-size index into qx_asize_mask: 0 16-bit, 1 32-bit, 3 64-bit.
  unsigned asize_index() const { return mode_bits & 3; }
  // The 64-bit immediate (MOV r64, imm64) or 64-bit absolute address.
  u64 imm64() const { return (u64)imm_value | ((u64)disp_or_imm2 << 32); }
  u8 ib() const { return (u8)imm_value; }
  u16 iw() const { return (u16)imm_value; }
  u32 id() const { return imm_value; }
  u8 ib2() const { return (u8)disp_or_imm2; }
  u16 iw2() const { return (u16)disp_or_imm2; }
  u64 resolve() { return ea_fn(this); }
};

// Masks of the address sizes, indexed by asize_index().
extern const u64 qx_asize_mask[4];

// Flag bits of QxOpcodesTable entries.
#define QX_OPF_SSE 0x1  // uses XMM registers or MXCSR

// The instruction ids: QX_IA_<name>.
enum {
#define QX_OPCODE(id, mem, reg, flags, features) QX_IA_##id,
#include "cpu/decode/ia_opcodes.def"
#undef QX_OPCODE
  QX_IA_LAST
};

struct qx_opcode_entry_t {
  QxExecutePtr_t mem_fn;  // null: the id has no memory form
  QxExecutePtr_t reg_fn;
  u32 flags;
};

// Id-indexed handler table; ids whose features are not configured are bound to QxError by
// init_FetchDecodeTables.
extern qx_opcode_entry_t QxOpcodesTable[QX_IA_LAST];
extern const u32 QxOpcodeFeatures[QX_IA_LAST];
extern const char *const QxOpcodeNamesTable[QX_IA_LAST];
const char *get_qx_opcode_name(u16 id);

// Every handler named in ia_opcodes.def.
#define QX_OPCODE(id, mem, reg, flags, features) \
  void mem(qxInstruction_c *i);                  \
  void reg(qxInstruction_c *i);
#include "cpu/decode/ia_opcodes.def"
#undef QX_OPCODE

// Undefined or unconfigured instruction: #UD. QxNoSSE: an SSE instruction while SSE is unusable.
void QxError(qxInstruction_c *i);
void QxNoSSE(qxInstruction_c *i);
// Placeholder of ia_opcodes.def for "no memory form"; never bound.
void QxNoHandler(qxInstruction_c *i);

// Effective-address resolvers.
u64 QxResolve16BaseIndex(qxInstruction_c *i);
u64 QxResolve32Base(qxInstruction_c *i);
u64 QxResolve32BaseIndex(qxInstruction_c *i);
u64 QxResolve64Base(qxInstruction_c *i);
u64 QxResolve64BaseIndex(qxInstruction_c *i);

// Their arithmetic, over the register file `r`, for the handlers that compute it inline.
inline u64 qx_ea16(const u64 *r, const qxInstruction_c *i) {
  return (u16)(r[i->base_reg] + r[i->index_reg] + i->disp_or_imm2);
}
inline u64 qx_ea16b(const u64 *r, const qxInstruction_c *i) {
  return (u16)(r[i->base_reg] + i->disp_or_imm2);
}
inline u64 qx_ea32b(const u64 *r, const qxInstruction_c *i) {
  return (u32)(r[i->base_reg] + i->disp_or_imm2);
}
inline u64 qx_ea32bi(const u64 *r, const qxInstruction_c *i) {
  return (u32)(r[i->base_reg] + i->disp_or_imm2 + (r[i->index_reg] << i->scale_shift));
}
inline u64 qx_ea64b(const u64 *r, const qxInstruction_c *i) {
  return r[i->base_reg] + (u64)(s64)(s32)i->disp_or_imm2;
}
inline u64 qx_ea64bi(const u64 *r, const qxInstruction_c *i) {
  return r[i->base_reg] + (u64)(s64)(s32)i->disp_or_imm2 + (r[i->index_reg] << i->scale_shift);
}

// Address forms of a memory operand: the address arithmetic, the mode that decodes it (the 16-
// and 32-bit forms outside 64-bit mode, the 64-bit forms inside it) and the segment: the _DS and
// _SS forms fix it, the plain 16 and 32 forms take it from the instruction; the plain 64 forms are
// the segments without a base (ES, CS, SS, DS), the _FS forms FS and GS. The arithmetic:
// 16 base + index + displacement, 16B base + displacement (16-bit), 32B base + displacement,
// 32BI base + scaled index + displacement, 32D the displacement alone (32-bit), 64B and 64BI as
// 32B and 32BI in 64 bits. QX_AF_ANY: any other.
enum {
  QX_AF_ANY,
  QX_AF_16,
  QX_AF_16B,
  QX_AF_32B,
  QX_AF_32BI,
  QX_AF_32D,
  QX_AF_64B,
  QX_AF_64BI,
  QX_AF_16_DS,
  QX_AF_16B_DS,
  QX_AF_32B_DS,
  QX_AF_32BI_DS,
  QX_AF_32D_DS,
  QX_AF_16_SS,
  QX_AF_16B_SS,
  QX_AF_32B_SS,
  QX_AF_32BI_SS,
  QX_AF_32D_SS,
  QX_AF_64B_FS,
  QX_AF_64BI_FS,
  QX_AF_COUNT
};

// Handlers with a variant per address form (cpu/decode/addr_forms.h): the decoder binds the variant
// of the operand's form while the id's memory-form handler is `plain`.
struct qx_af_handlers_t {
  u16 id;
  QxExecutePtr_t plain;
  QxExecutePtr_t form[QX_AF_COUNT - 1];  // QX_AF_16 .. QX_AF_64BI_FS
};
// The lists, one per handler file, and the decoder's choice for an instruction just decoded.
extern const qx_af_handlers_t qx_af_arith[], qx_af_data_xfer[], qx_af_load[];
extern const unsigned qx_af_arith_count, qx_af_data_xfer_count, qx_af_load_count;
void qx_bind_addr_form(qxInstruction_c *i, bool long64);
// Whether a memory form runs its id's own handler, as bound to its address form (not another one
// the decoder chose, an unconfigured feature's #UD say).
bool qx_runs_mem_handler(const qxInstruction_c *i, bool long64);
