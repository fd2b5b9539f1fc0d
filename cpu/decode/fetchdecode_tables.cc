// The opcode tables of both decoders: the standard x86 opcode map, one main table per operand
// size (16 and 32 bits for 16/32-bit code; 16, 32 and 64 bits for 64-bit code) with sub-tables
// reached through the group kind of an entry.

#include "cpu/decode/fetchdecode.h"

#include <cstring>
#include <initializer_list>

// Fills the main opcode tables and the sub-tables they point to. For each mode and operand size a
// Builder writes one block of 512 entries, the first 256 for one-byte opcodes and the rest for
// those after 0F. Sub-tables are cut from one static pool and stay there, so the sub pointers
// remain valid. Entries left at zero mean an undefined instruction, which is how gaps and opcodes
// removed in 64-bit code are expressed. The layout of each sub-table must match the way
// qx_decode_walk indexes its group kind.
#define I(x) QX_IA_##x

namespace {

// Backing store of the sub-tables. Nothing is handed back, so the sum of the requests from all
// five builds has to fit.
QxOpcodeInfo_t g_pool[40000];
unsigned g_pool_used = 0;

// Hands out the next n entries in a row. Callers may fill fewer than they asked for, since the
// rest stays zeroed.
QxOpcodeInfo_t *alloc(unsigned n) {
  QxOpcodeInfo_t *p = &g_pool[g_pool_used];
  g_pool_used += n;
  // Zero gives attribute 0, id 0 and no sub-table: a final entry for an undefined instruction, on
  // which the walk stops.
  memset((void *)p, 0, n * sizeof(QxOpcodeInfo_t));
  return p;
}

// Builds the tables of one mode and one operand size. Size is settled at build time by W and D64,
// so most entries need no size test during decoding.
struct Builder {
  // Separates 32-bit code from 64-bit code at the same operand size; s is 2 only when this is
  // true.
  bool is64;
  unsigned s;  // operand size: 0 16-bit, 1 32-bit, 2 64-bit
  // Start of this size's 512 entries inside QxOpcodeInfo32 or QxOpcodeInfo64; 0F opcodes begin at
  // offset 0x100.
  QxOpcodeInfo_t *t;

  // Picks the id of the current operand size.
  u16 W(u16 a16, u16 a32, u16 a64 = 0) const { return s == 0 ? a16 : s == 1 ? a32 : a64; }
  // Near branches, stack operations and the like default to 64 bits in 64-bit code.
  u16 D64(u16 a16, u16 a32, u16 a64) const { return s == 0 ? a16 : is64 ? a64 : a32; }

  // Overwrites the whole entry, so if an opcode is set twice the later call wins.
  void set(unsigned op, u16 attr, u16 id, const QxOpcodeInfo_t *sub = nullptr) {
    t[op].attr = attr;
    t[op].id = id;
    t[op].sub = sub;
  }
  // A final sub-table entry.
  static QxOpcodeInfo_t E(u16 attr, u16 id) { return QxOpcodeInfo_t{attr, id, nullptr}; }

  // Group by ModRM reg.
  const QxOpcodeInfo_t *reg8(std::initializer_list<QxOpcodeInfo_t> l) {
    // A list shorter than eight leaves the remaining reg values undefined: C6 passes one entry, so
    // C6 /1 to /7 decode to id 0. A longer list would run into the next sub-table.
    QxOpcodeInfo_t *p = alloc(8);
    unsigned n = 0;
    for (auto &e : l) p[n++] = e;
    return p;
  }
  // Group by form and reg: register forms 0-7, memory forms 8-15.
  const QxOpcodeInfo_t *form16(std::initializer_list<QxOpcodeInfo_t> reg,
                               std::initializer_list<QxOpcodeInfo_t> mem) {
    QxOpcodeInfo_t *p = alloc(16);
    unsigned n = 0;
    for (auto &e : reg) p[n++] = e;
    // Memory forms start at 8 however short the register list is; 0F 0D passes an empty one.
    n = 8;
    for (auto &e : mem) p[n++] = e;
    return p;
  }
  // By SSE prefix: 66, F3, F2.
  const QxOpcodeInfo_t *pfx(QxOpcodeInfo_t p66, QxOpcodeInfo_t pf3, QxOpcodeInfo_t pf2) {
    // The slot order must match sse_prefix - 1 in the walk: 66 is 1, F3 is 2 and F2 is 3.
    QxOpcodeInfo_t *p = alloc(3);
    p[0] = p66;
    p[1] = pf3;
    p[2] = pf2;
    return p;
  }
  // Entry with a by-prefix group: the entry itself serves "no prefix".
  void sse(unsigned op, u16 attr, u16 none, u16 i66, u16 if3 = 0, u16 if2 = 0) {
    set(op, attr | QX_GRP_PREFIX, none, pfx(E(0, i66), E(0, if3), E(0, if2)));
  }
  // Yields a prefix group as a value, for use inside another group. An id left at 0 makes that
  // prefix undefined. Each call takes three fresh pool entries, so changing one group's
  // sub-entries does not touch another's.
  QxOpcodeInfo_t sseE(u16 attr, u16 none, u16 i66, u16 if3 = 0, u16 if2 = 0) {
    return QxOpcodeInfo_t{(u16)(attr | QX_GRP_PREFIX), none, pfx(E(0, i66), E(0, if3), E(0, if2))};
  }
  const QxOpcodeInfo_t *osize(u16 a16, u16 a32, u16 a64) {
    QxOpcodeInfo_t *p = alloc(3);
    p[0] = E(0, a16);
    p[1] = E(0, a32);
    p[2] = E(0, a64);
    return p;
  }

  void build_one_byte();
  void build_two_byte();
  void build_x87();
  // Both three-byte maps return 256 entries indexed by the third opcode byte; build_two_byte hangs
  // them under 0F 38 and 0F 3A.
  const QxOpcodeInfo_t *build_0f38();
  const QxOpcodeInfo_t *build_0f3a();
};

// The row is bits 3-5 of the opcode and the column the operand size, with bytes in column 0.
// Opcode 0x29 has row 5, so it is SUB.
const u16 kArith[8][4] = {
    // EbGb, EwGw, EdGd, EqGq order for E,G; the G,E and accumulator ids follow the same rows.
    {I(ADD_EbGb), I(ADD_EwGw), I(ADD_EdGd), I(ADD_EqGq)},
    {I(OR_EbGb), I(OR_EwGw), I(OR_EdGd), I(OR_EqGq)},
    {I(ADC_EbGb), I(ADC_EwGw), I(ADC_EdGd), I(ADC_EqGq)},
    {I(SBB_EbGb), I(SBB_EwGw), I(SBB_EdGd), I(SBB_EqGq)},
    {I(AND_EbGb), I(AND_EwGw), I(AND_EdGd), I(AND_EqGq)},
    {I(SUB_EbGb), I(SUB_EwGw), I(SUB_EdGd), I(SUB_EqGq)},
    {I(XOR_EbGb), I(XOR_EwGw), I(XOR_EdGd), I(XOR_EqGq)},
    {I(CMP_EbGb), I(CMP_EwGw), I(CMP_EdGd), I(CMP_EqGq)},
};
// The forms with the register as destination. They need no QX_ATTR_SWAP, because reg_field already
// names the destination.
const u16 kArithGE[8][4] = {
    {I(ADD_GbEb), I(ADD_GwEw), I(ADD_GdEd), I(ADD_GqEq)},
    {I(OR_GbEb), I(OR_GwEw), I(OR_GdEd), I(OR_GqEq)},
    {I(ADC_GbEb), I(ADC_GwEw), I(ADC_GdEd), I(ADC_GqEq)},
    {I(SBB_GbEb), I(SBB_GwEw), I(SBB_GdEd), I(SBB_GqEq)},
    {I(AND_GbEb), I(AND_GwEw), I(AND_GdEd), I(AND_GqEq)},
    {I(SUB_GbEb), I(SUB_GwEw), I(SUB_GdEd), I(SUB_GqEq)},
    {I(XOR_GbEb), I(XOR_GwEw), I(XOR_GdEd), I(XOR_GqEq)},
    {I(CMP_GbEb), I(CMP_GwEw), I(CMP_GdEd), I(CMP_GqEq)},
};
// The last column pairs RAX with a 32-bit immediate, as x86 has no 64-bit immediate for these
// operations.
const u16 kArithAcc[8][4] = {
    {I(ADD_ALIb), I(ADD_AXIw), I(ADD_EAXId), I(ADD_RAXId)},
    {I(OR_ALIb), I(OR_AXIw), I(OR_EAXId), I(OR_RAXId)},
    {I(ADC_ALIb), I(ADC_AXIw), I(ADC_EAXId), I(ADC_RAXId)},
    {I(SBB_ALIb), I(SBB_AXIw), I(SBB_EAXId), I(SBB_RAXId)},
    {I(AND_ALIb), I(AND_AXIw), I(AND_EAXId), I(AND_RAXId)},
    {I(SUB_ALIb), I(SUB_AXIw), I(SUB_EAXId), I(SUB_RAXId)},
    {I(XOR_ALIb), I(XOR_AXIw), I(XOR_EAXId), I(XOR_RAXId)},
    {I(CMP_ALIb), I(CMP_AXIw), I(CMP_EAXId), I(CMP_RAXId)},
};
// Here the row is chosen by ModRM reg instead of by opcode bits: 81 /5 is SUB, the same row number
// as in the tables above.
const u16 kArithI[8][4] = {
    {I(ADD_EbIb), I(ADD_EwIw), I(ADD_EdId), I(ADD_EqId)},
    {I(OR_EbIb), I(OR_EwIw), I(OR_EdId), I(OR_EqId)},
    {I(ADC_EbIb), I(ADC_EwIw), I(ADC_EdId), I(ADC_EqId)},
    {I(SBB_EbIb), I(SBB_EwIw), I(SBB_EdId), I(SBB_EqId)},
    {I(AND_EbIb), I(AND_EwIw), I(AND_EdId), I(AND_EqId)},
    {I(SUB_EbIb), I(SUB_EwIw), I(SUB_EdId), I(SUB_EqId)},
    {I(XOR_EbIb), I(XOR_EwIw), I(XOR_EdId), I(XOR_EqId)},
    {I(CMP_EbIb), I(CMP_EwIw), I(CMP_EdId), I(CMP_EqId)},
};
// Rows follow ModRM reg. Row 6 repeats SHL, so /6 decodes exactly like /4.
const u16 kShift[8][4] = {
    {I(ROL_Eb), I(ROL_Ew), I(ROL_Ed), I(ROL_Eq)}, {I(ROR_Eb), I(ROR_Ew), I(ROR_Ed), I(ROR_Eq)},
    {I(RCL_Eb), I(RCL_Ew), I(RCL_Ed), I(RCL_Eq)}, {I(RCR_Eb), I(RCR_Ew), I(RCR_Ed), I(RCR_Eq)},
    {I(SHL_Eb), I(SHL_Ew), I(SHL_Ed), I(SHL_Eq)}, {I(SHR_Eb), I(SHR_Ew), I(SHR_Ed), I(SHR_Eq)},
    {I(SHL_Eb), I(SHL_Ew), I(SHL_Ed), I(SHL_Eq)}, {I(SAR_Eb), I(SAR_Ew), I(SAR_Ed), I(SAR_Eq)},
};
// The row is the condition, taken from the low four opcode bits. The short jumps 70-7F and the
// near jumps 0F 80-8F share these ids and differ only in the displacement they read.
const u16 kJcc[16][3] = {
    {I(JO_Jw), I(JO_Jd), I(JO_Jq)},    {I(JNO_Jw), I(JNO_Jd), I(JNO_Jq)},
    {I(JB_Jw), I(JB_Jd), I(JB_Jq)},    {I(JNB_Jw), I(JNB_Jd), I(JNB_Jq)},
    {I(JZ_Jw), I(JZ_Jd), I(JZ_Jq)},    {I(JNZ_Jw), I(JNZ_Jd), I(JNZ_Jq)},
    {I(JBE_Jw), I(JBE_Jd), I(JBE_Jq)}, {I(JNBE_Jw), I(JNBE_Jd), I(JNBE_Jq)},
    {I(JS_Jw), I(JS_Jd), I(JS_Jq)},    {I(JNS_Jw), I(JNS_Jd), I(JNS_Jq)},
    {I(JP_Jw), I(JP_Jd), I(JP_Jq)},    {I(JNP_Jw), I(JNP_Jd), I(JNP_Jq)},
    {I(JL_Jw), I(JL_Jd), I(JL_Jq)},    {I(JNL_Jw), I(JNL_Jd), I(JNL_Jq)},
    {I(JLE_Jw), I(JLE_Jd), I(JLE_Jq)}, {I(JNLE_Jw), I(JNLE_Jd), I(JNLE_Jq)},
};
// Conditions come in the same order as in kJcc, so 0F 44 takes row 4, CMOVZ.
const u16 kCmov[16][3] = {
    {I(CMOVO_GwEw), I(CMOVO_GdEd), I(CMOVO_GqEq)},
    {I(CMOVNO_GwEw), I(CMOVNO_GdEd), I(CMOVNO_GqEq)},
    {I(CMOVB_GwEw), I(CMOVB_GdEd), I(CMOVB_GqEq)},
    {I(CMOVNB_GwEw), I(CMOVNB_GdEd), I(CMOVNB_GqEq)},
    {I(CMOVZ_GwEw), I(CMOVZ_GdEd), I(CMOVZ_GqEq)},
    {I(CMOVNZ_GwEw), I(CMOVNZ_GdEd), I(CMOVNZ_GqEq)},
    {I(CMOVBE_GwEw), I(CMOVBE_GdEd), I(CMOVBE_GqEq)},
    {I(CMOVNBE_GwEw), I(CMOVNBE_GdEd), I(CMOVNBE_GqEq)},
    {I(CMOVS_GwEw), I(CMOVS_GdEd), I(CMOVS_GqEq)},
    {I(CMOVNS_GwEw), I(CMOVNS_GdEd), I(CMOVNS_GqEq)},
    {I(CMOVP_GwEw), I(CMOVP_GdEd), I(CMOVP_GqEq)},
    {I(CMOVNP_GwEw), I(CMOVNP_GdEd), I(CMOVNP_GqEq)},
    {I(CMOVL_GwEw), I(CMOVL_GdEd), I(CMOVL_GqEq)},
    {I(CMOVNL_GwEw), I(CMOVNL_GdEd), I(CMOVNL_GqEq)},
    {I(CMOVLE_GwEw), I(CMOVLE_GdEd), I(CMOVLE_GqEq)},
    {I(CMOVNLE_GwEw), I(CMOVNLE_GdEd), I(CMOVNLE_GqEq)},
};
// One id per condition is enough, since the operand is a byte at each operand size.
const u16 kSetcc[16] = {I(SETO_Eb), I(SETNO_Eb), I(SETB_Eb),  I(SETNB_Eb),
                        I(SETZ_Eb), I(SETNZ_Eb), I(SETBE_Eb), I(SETNBE_Eb),
                        I(SETS_Eb), I(SETNS_Eb), I(SETP_Eb),  I(SETNP_Eb),
                        I(SETL_Eb), I(SETNL_Eb), I(SETLE_Eb), I(SETNLE_Eb)};

// LK allows a LOCK prefix on a memory form, SW exchanges reg and rm in register forms, TE makes
// the decoder report the end of a trace.
constexpr u16 LK = QX_ATTR_LOCK, SW = QX_ATTR_SWAP, TE = QX_ATTR_TRACE_END;

// Fills opcodes 00-FF apart from prefixes and the x87 escapes. What is not set here stays
// undefined, which the 64-bit build relies on for the opcodes that mode drops.
void Builder::build_one_byte() {
  // Column 0 is the byte form, so sizes 0, 1 and 2 map to columns 1, 2 and 3.
  const unsigned w = s == 0 ? 1 : s == 1 ? 2 : 3;  // kArith column of the operand size
  // The full-size immediate stays at four bytes for 64-bit operands; B8-BF below are the
  // exception.
  const u16 Iv = s == 0 ? QX_IMM_Iw : QX_IMM_Id;

  // The eight arithmetic operations lie eight opcodes apart: k = 5 fills 28-2D with SUB.
  for (unsigned k = 0; k < 8; k++) {
    unsigned op = k * 8;
    // CMP (k = 7) does not write its operand, so LOCK is refused for it.
    u16 lock = k == 7 ? 0 : LK;
    set(op + 0, lock | SW, kArith[k][0]);
    set(op + 1, lock | SW, kArith[k][w]);
    set(op + 2, 0, kArithGE[k][0]);
    set(op + 3, 0, kArithGE[k][w]);
    set(op + 4, QX_IMM_Ib, kArithAcc[k][0]);
    set(op + 5, Iv, kArithAcc[k][w]);
  }
  // These opcodes do not exist in 64-bit code. There 40-4F are consumed as REX prefixes before any
  // table lookup, and 63 has a different meaning.
  if (!is64) {
    set(0x06, 0, W(I(PUSH16_ES), I(PUSH32_ES)));
    set(0x07, 0, W(I(POP16_ES), I(POP32_ES)));
    set(0x0E, 0, W(I(PUSH16_CS), I(PUSH32_CS)));
    set(0x16, 0, W(I(PUSH16_SS), I(PUSH32_SS)));
    set(0x17, TE, W(I(POP16_SS), I(POP32_SS)));
    set(0x1E, 0, W(I(PUSH16_DS), I(PUSH32_DS)));
    set(0x1F, 0, W(I(POP16_DS), I(POP32_DS)));
    set(0x27, 0, I(DAA));
    set(0x2F, 0, I(DAS));
    set(0x37, 0, I(AAA));
    set(0x3F, 0, I(AAS));
    // The register comes from the low opcode bits through rm_field, so all eight opcodes can share
    // one id.
    for (unsigned r = 0; r < 8; r++) {
      set(0x40 + r, 0, W(I(INC_RX), I(INC_ERX)));
      set(0x48 + r, 0, W(I(DEC_RX), I(DEC_ERX)));
    }
    set(0x60, 0, W(I(PUSHAD16), I(PUSHAD32)));
    set(0x61, 0, W(I(POPAD16), I(POPAD32)));
    set(0x62, 0, W(I(BOUND_GwMa), I(BOUND_GdMa)));
    set(0x63, 0, I(ARPL_EwGw));
  } else {
    set(0x63, 0, W(I(MOV_GwEw), I(MOV64_GdEd), I(MOVSX_GqEd)));
  }
  // D64 makes size 1 pick the 64-bit id in 64-bit code: a plain 50 is PUSH_RRX there, and only 66
  // without REX.W gives the 16-bit push.
  for (unsigned r = 0; r < 8; r++) {
    set(0x50 + r, 0, D64(I(PUSH_RX), I(PUSH_ERX), I(PUSH_RRX)));
    set(0x58 + r, 0, D64(I(POP_RX), I(POP_ERX), I(POP_RRX)));
  }
  set(0x68, Iv, D64(I(PUSH_Iw), I(PUSH_Id), I(PUSH64_Id)));
  set(0x69, Iv, W(I(IMUL_GwEwIw), I(IMUL_GdEdId), I(IMUL_GqEqId)));
  set(0x6A, QX_IMM_IbSE, D64(I(PUSH_Iw), I(PUSH_Id), I(PUSH64_Id)));
  set(0x6B, QX_IMM_IbSE, W(I(IMUL_GwEwIw), I(IMUL_GdEdId), I(IMUL_GqEqId)));
  set(0x6C, 0, I(REP_INSB_YbDX));
  set(0x6D, 0, W(I(REP_INSW_YwDX), I(REP_INSD_YdDX), I(REP_INSD_YdDX)));
  set(0x6E, 0, I(REP_OUTSB_DXXb));
  set(0x6F, 0, W(I(REP_OUTSW_DXXw), I(REP_OUTSD_DXXd), I(REP_OUTSD_DXXd)));
  // Unlike the LOOP and JMP entries, conditional jumps do not carry TE, so a trace may go on past
  // them.
  for (unsigned c = 0; c < 16; c++)
    set(0x70 + c, QX_IMM_Jb, D64(kJcc[c][0], kJcc[c][1], kJcc[c][2]));

  // Builds the eight immediate operations for one kArithI column. No entry names an immediate
  // kind, which lets opcodes with different immediates share the group.
  auto grp_arith = [&](unsigned col) {
    QxOpcodeInfo_t *p = alloc(8);
    for (unsigned k = 0; k < 8; k++) p[k] = E(k == 7 ? 0 : LK, kArithI[k][col]);
    return (const QxOpcodeInfo_t *)p;
  };
  {
    // 80 and 82 share the byte group, 81 and 83 the full-size one. The main entry supplies the
    // immediate: 81 reads Iv, while 83 reads one byte of kind IbSE.
    const QxOpcodeInfo_t *g8 = grp_arith(0), *gv = grp_arith(w);
    set(0x80, QX_IMM_Ib | QX_GRP_REG, 0, g8);
    // 82 repeats 80 outside 64-bit code only. It is also cleared in QxOpcodeHasModrm64; the two
    // places have to agree.
    if (!is64) set(0x82, QX_IMM_Ib | QX_GRP_REG, 0, g8);
    set(0x81, Iv | QX_GRP_REG, 0, gv);
    set(0x83, QX_IMM_IbSE | QX_GRP_REG, 0, gv);
  }

  set(0x84, 0, I(TEST_EbGb));
  set(0x85, 0, W(I(TEST_EwGw), I(TEST_EdGd), I(TEST_EqGq)));
  set(0x86, LK, I(XCHG_EbGb));
  set(0x87, LK, W(I(XCHG_EwGw), I(XCHG_EdGd), I(XCHG_EqGq)));
  set(0x88, SW, I(MOV_EbGb));
  set(0x89, SW, W(I(MOV_EwGw), is64 ? I(MOV64_EdGd) : I(MOV32_EdGd), I(MOV_EqGq)));
  set(0x8A, 0, I(MOV_GbEb));
  set(0x8B, 0, W(I(MOV_GwEw), is64 ? I(MOV64_GdEd) : I(MOV32_GdEd), I(MOV_GqEq)));
  set(0x8C, 0, I(MOV_EwSw));
  set(0x8D, 0, W(I(LEA_GwM), I(LEA_GdM), I(LEA_GqM)));
  set(0x8E, 0, I(MOV_SwEw));
  set(0x8F, QX_GRP_REG, 0, reg8({E(0, D64(I(POP_Ew), I(POP_Ed), I(POP_Eq)))}));

  // The 64-bit decoder turns 90 without REX.B into NOP or PAUSE by itself, so this exchange entry
  // takes effect only with REX.B. In 16/32-bit code the prefix group does that work, with F3
  // giving PAUSE.
  if (is64)
    set(0x90, 0, W(I(XCHG_RXAX), I(XCHG_ERXEAX), I(XCHG_RRXRAX)));
  else
    set(0x90, QX_GRP_PREFIX, I(NOP), pfx(E(0, I(NOP)), E(0, I(PAUSE)), E(0, I(NOP))));
  // Starts at 1 because 90 has its own entry above.
  for (unsigned r = 1; r < 8; r++)
    set(0x90 + r, 0, W(I(XCHG_RXAX), I(XCHG_ERXEAX), I(XCHG_RRXRAX)));
  set(0x98, 0, W(I(CBW), I(CWDE), I(CDQE)));
  set(0x99, 0, W(I(CWD), I(CDQ), I(CQO)));
  // A far pointer is an offset of the operand size followed by a 16-bit selector, hence the second
  // immediate.
  if (!is64) set(0x9A, TE | Iv | QX_IMM2_Iw, W(I(CALL16_Ap), I(CALL32_Ap)));
  set(0x9B, 0, I(FWAIT));
  set(0x9C, 0, D64(I(PUSHF_Fw), I(PUSHF_Fd), I(PUSHF_Fq)));
  set(0x9D, 0, D64(I(POPF_Fw), I(POPF_Fd), I(POPF_Fq)));
  set(0x9E, 0, I(SAHF));
  set(0x9F, 0, I(LAHF));
  // The address stands directly in the instruction without a ModRM byte. Its kind is QX_IMM_O in
  // both modes, but the ids differ.
  if (!is64) {
    set(0xA0, QX_IMM_O, I(MOV_ALOd));
    set(0xA1, QX_IMM_O, W(I(MOV_AXOd), I(MOV_EAXOd)));
    set(0xA2, QX_IMM_O, I(MOV_OdAL));
    set(0xA3, QX_IMM_O, W(I(MOV_OdAX), I(MOV_OdEAX)));
  } else {
    set(0xA0, QX_IMM_O, I(MOV_ALOq));
    set(0xA1, QX_IMM_O, W(I(MOV_AXOq), I(MOV_EAXOq), I(MOV_RAXOq)));
    set(0xA2, QX_IMM_O, I(MOV_OqAL));
    set(0xA3, QX_IMM_O, W(I(MOV_OqAX), I(MOV_OqEAX), I(MOV_OqRAX)));
  }
  set(0xA4, 0, I(REP_MOVSB_XbYb));
  set(0xA5, 0, W(I(REP_MOVSW_XwYw), I(REP_MOVSD_XdYd), I(REP_MOVSQ_XqYq)));
  set(0xA6, 0, I(REP_CMPSB_XbYb));
  set(0xA7, 0, W(I(REP_CMPSW_XwYw), I(REP_CMPSD_XdYd), I(REP_CMPSQ_XqYq)));
  set(0xA8, QX_IMM_Ib, I(TEST_ALIb));
  set(0xA9, Iv, W(I(TEST_AXIw), I(TEST_EAXId), I(TEST_RAXId)));
  set(0xAA, 0, I(REP_STOSB_YbAL));
  set(0xAB, 0, W(I(REP_STOSW_YwAX), I(REP_STOSD_YdEAX), I(REP_STOSQ_YqRAX)));
  set(0xAC, 0, I(REP_LODSB_ALXb));
  set(0xAD, 0, W(I(REP_LODSW_AXXw), I(REP_LODSD_EAXXd), I(REP_LODSQ_RAXXq)));
  set(0xAE, 0, I(REP_SCASB_ALXb));
  set(0xAF, 0, W(I(REP_SCASW_AXXw), I(REP_SCASD_EAXXd), I(REP_SCASQ_RAXXq)));
  // Registers 4-7 mean AH, CH, DH and BH outside 64-bit code. In 64-bit code that depends on a REX
  // prefix, which the table cannot see, so one id serves there and the decoder records REX in
  // mode_bits. B8-BF with REX.W are the entries here that read a full eight-byte immediate.
  for (unsigned r = 0; r < 8; r++) {
    set(0xB0 + r, QX_IMM_Ib, (!is64 && r >= 4) ? I(MOV_RHIb) : I(MOV_RLIb));
    set(0xB8 + r, s == 2 ? QX_IMM_Iq : Iv, W(I(MOV_RXIw), I(MOV_ERXId), I(MOV_RRXIq)));
  }
  // LOCK is not valid on shifts and rotates, so none of the entries allows it.
  auto shifts = [&](unsigned col) {
    QxOpcodeInfo_t *p = alloc(8);
    for (unsigned k = 0; k < 8; k++) p[k] = E(0, kShift[k][col]);
    return (const QxOpcodeInfo_t *)p;
  };
  // The same two groups serve three opcode pairs. The main entry sets the source of the count: a
  // byte for C0/C1, the constant 1 for D0/D1, and no immediate for D2/D3, which shift by CL.
  const QxOpcodeInfo_t *sh8 = shifts(0), *shv = shifts(w);
  set(0xC0, QX_IMM_Ib | QX_GRP_REG, 0, sh8);
  set(0xC1, QX_IMM_Ib | QX_GRP_REG, 0, shv);
  set(0xC2, TE | QX_IMM_Iw, D64(I(RETnear16_Iw), I(RETnear32_Iw), I(RETnear64_Iw)));
  set(0xC3, TE, D64(I(RETnear16), I(RETnear32), I(RETnear64)));
  // LES and LDS are left out in 64-bit code, in step with the cleared ModRM flags of C4 and C5.
  if (!is64) {
    set(0xC4, 0, W(I(LES_GwMp), I(LES_GdMp)));
    set(0xC5, 0, W(I(LDS_GwMp), I(LDS_GdMp)));
  }
  set(0xC6, QX_GRP_REG, 0, reg8({E(QX_IMM_Ib, I(MOV_EbIb))}));
  set(0xC7, QX_GRP_REG, 0, reg8({E(Iv, W(I(MOV_EwIw), I(MOV_EdId), I(MOV_EqId)))}));
  set(0xC8, QX_IMM_Iw | QX_IMM2_Ib, D64(I(ENTER16_IwIb), I(ENTER32_IwIb), I(ENTER64_IwIb)));
  set(0xC9, 0, D64(I(LEAVE16), I(LEAVE32), I(LEAVE64)));
  set(0xCA, TE | QX_IMM_Iw, W(I(RETfar16_Iw), I(RETfar32_Iw), I(RETfar64_Iw)));
  set(0xCB, TE, W(I(RETfar16), I(RETfar32), I(RETfar64)));
  set(0xCC, TE, I(INT3));
  set(0xCD, TE | QX_IMM_Ib, I(INT_Ib));
  // INTO is undefined in 64-bit code, so CE keeps its zero entry there.
  if (!is64) set(0xCE, TE, I(INTO));
  set(0xCF, TE, W(I(IRET16), I(IRET32), I(IRET64)));
  set(0xD0, QX_IMM_1 | QX_GRP_REG, 0, sh8);
  set(0xD1, QX_IMM_1 | QX_GRP_REG, 0, shv);
  set(0xD2, QX_GRP_REG, 0, sh8);
  set(0xD3, QX_GRP_REG, 0, shv);
  // The decimal adjust opcodes and SALC are likewise absent from 64-bit code.
  if (!is64) {
    set(0xD4, QX_IMM_Ib, I(AAM));
    set(0xD5, QX_IMM_Ib, I(AAD));
    set(0xD6, 0, I(SALC));
  }
  set(0xD7, 0, I(XLAT));
  set(0xE0, TE | QX_IMM_Jb, D64(I(LOOPNE16_Jb), I(LOOPNE32_Jb), I(LOOPNE64_Jb)));
  set(0xE1, TE | QX_IMM_Jb, D64(I(LOOPE16_Jb), I(LOOPE32_Jb), I(LOOPE64_Jb)));
  set(0xE2, TE | QX_IMM_Jb, D64(I(LOOP16_Jb), I(LOOP32_Jb), I(LOOP64_Jb)));
  set(0xE3, TE | QX_IMM_Jb, D64(I(JCXZ_Jb), I(JECXZ_Jb), I(JRCXZ_Jb)));
  set(0xE4, QX_IMM_Ib, I(IN_ALIb));
  set(0xE5, QX_IMM_Ib, s == 0 ? I(IN_AXIb) : I(IN_EAXIb));
  set(0xE6, QX_IMM_Ib, I(OUT_IbAL));
  set(0xE7, QX_IMM_Ib, s == 0 ? I(OUT_IbAX) : I(OUT_IbEAX));
  set(0xE8, TE | Iv, D64(I(CALL_Jw), I(CALL_Jd), I(CALL_Jq)));
  set(0xE9, TE | Iv, D64(I(JMP_Jw), I(JMP_Jd), I(JMP_Jq)));
  // One id covers both operand sizes; only the width of the offset read through Iv differs.
  if (!is64) set(0xEA, TE | Iv | QX_IMM2_Iw, I(JMP_Ap));
  set(0xEB, TE | QX_IMM_Jb, D64(I(JMP_Jw), I(JMP_Jd), I(JMP_Jq)));
  set(0xEC, 0, I(IN_ALDX));
  set(0xED, 0, s == 0 ? I(IN_AXDX) : I(IN_EAXDX));
  set(0xEE, 0, I(OUT_DXAL));
  set(0xEF, 0, s == 0 ? I(OUT_DXAX) : I(OUT_DXEAX));
  set(0xF1, TE, I(INT1));
  set(0xF4, TE, I(HLT));
  set(0xF5, 0, I(CMC));
  set(0xF6, QX_GRP_REG, 0,
      reg8({E(QX_IMM_Ib, I(TEST_EbIb)), E(QX_IMM_Ib, I(TEST_EbIb)), E(LK, I(NOT_Eb)),
            E(LK, I(NEG_Eb)), E(0, I(MUL_ALEb)), E(0, I(IMUL_ALEb)), E(0, I(DIV_ALEb)),
            E(0, I(IDIV_ALEb))}));
  {
    // Only /0 and /1 of F7 take an immediate, so its kind has to sit in these sub-entries. In the
    // main entry it would make NOT, NEG, MUL and DIV read bytes of the next instruction.
    u16 test = W(I(TEST_EwIw), I(TEST_EdId), I(TEST_EqId));
    set(0xF7, QX_GRP_REG, 0,
        reg8({E(Iv, test), E(Iv, test), E(LK, W(I(NOT_Ew), I(NOT_Ed), I(NOT_Eq))),
              E(LK, W(I(NEG_Ew), I(NEG_Ed), I(NEG_Eq))),
              E(0, W(I(MUL_AXEw), I(MUL_EAXEd), I(MUL_RAXEq))),
              E(0, W(I(IMUL_AXEw), I(IMUL_EAXEd), I(IMUL_RAXEq))),
              E(0, W(I(DIV_AXEw), I(DIV_EAXEd), I(DIV_RAXEq))),
              E(0, W(I(IDIV_AXEw), I(IDIV_EAXEd), I(IDIV_RAXEq)))}));
  }
  set(0xF8, 0, I(CLC));
  set(0xF9, 0, I(STC));
  set(0xFA, 0, I(CLI));
  set(0xFB, 0, I(STI));
  set(0xFC, 0, I(CLD));
  set(0xFD, 0, I(STD));
  set(0xFE, QX_GRP_REG, 0, reg8({E(LK, I(INC_Eb)), E(LK, I(DEC_Eb))}));
  set(0xFF, QX_GRP_REG, 0,
      reg8({E(LK, W(I(INC_Ew), I(INC_Ed), I(INC_Eq))), E(LK, W(I(DEC_Ew), I(DEC_Ed), I(DEC_Eq))),
            E(TE, D64(I(CALL_Ew), I(CALL_Ed), I(CALL_Eq))),
            E(TE, W(I(CALL16_Ep), I(CALL32_Ep), I(CALL64_Ep))),
            E(TE, D64(I(JMP_Ew), I(JMP_Ed), I(JMP_Eq))),
            E(TE, W(I(JMP16_Ep), I(JMP32_Ep), I(JMP64_Ep))),
            E(0, D64(I(PUSH_Ew), I(PUSH_Ed), I(PUSH_Eq)))}));
}

// x87 escapes D8-DF.
void Builder::build_x87() {
  // For escapes in which the reg bits alone name the operation. Registers fill 0-7 and memory 8-15
  // as FORMREG expects; the stack register number stays in rm_field.
  auto form = [&](unsigned op, std::initializer_list<u16> reg, std::initializer_list<u16> mem) {
    QxOpcodeInfo_t *p = alloc(16);
    unsigned n = 0;
    for (u16 id : reg) p[n++] = E(0, id);
    n = 8;
    for (u16 id : mem) p[n++] = E(0, id);
    set(op, QX_GRP_FORMREG, 0, p);
  };
  // For escapes whose register forms differ even within one reg value. Eight memory entries are
  // followed by 64 register entries, so regs must have 64 elements, indexed by ModRM - 0xC0.
  auto esc = [&](unsigned op, std::initializer_list<u16> mem, const u16 *regs) {
    QxOpcodeInfo_t *p = alloc(72);
    unsigned n = 0;
    for (u16 id : mem) p[n++] = E(0, id);
    for (unsigned k = 0; k < 64; k++) p[8 + k] = E(0, regs[k]);
    set(op, QX_GRP_X87, 0, p);
  };
  // D8 /0 to /7 mean the same operation for each ST(i), so the 16-entry layout is enough.
  form(0xD8,
       {I(FADD_ST0_STj), I(FMUL_ST0_STj), I(FCOM_STi), I(FCOMP_STi), I(FSUB_ST0_STj),
        I(FSUBR_ST0_STj), I(FDIV_ST0_STj), I(FDIVR_ST0_STj)},
       {I(FADD_SINGLE_REAL), I(FMUL_SINGLE_REAL), I(FCOM_SINGLE_REAL), I(FCOMP_SINGLE_REAL),
        I(FSUB_SINGLE_REAL), I(FSUBR_SINGLE_REAL), I(FDIV_SINGLE_REAL), I(FDIVR_SINGLE_REAL)});
  {
    // Starts zeroed, so each ModRM value not assigned below is undefined.
    u16 r[64] = {0};
    // Covers C0-C7, C8-CF and D8-DF; the gap at D0-D7 is dealt with next.
    for (unsigned k = 0; k < 8; k++) {
      r[k] = I(FLD_STi);
      r[8 + k] = I(FXCH_STi);
      r[0x18 + k] = I(FSTP_STi);
    }
    // Only D9 D0 is FNOP; D1-D7 stay undefined.
    r[0x10] = I(FNOP);
    // The forms E0-FF in ModRM order, with 0 for undefined ones. FSQRT is at position 26, so it
    // lands in r[0x3A], which is D9 FA.
    const u16 tail[32] = {
        I(FCHS),  I(FABS),    0,         0,          I(FTST),    I(FXAM),   0,          0,
        I(FLD1),  I(FLDL2T),  I(FLDL2E), I(FLDPI),   I(FLDLG2),  I(FLDLN2), I(FLDZ),    0,
        I(F2XM1), I(FYL2X),   I(FPTAN),  I(FPATAN),  I(FXTRACT), I(FPREM1), I(FDECSTP), I(FINCSTP),
        I(FPREM), I(FYL2XP1), I(FSQRT),  I(FSINCOS), I(FRNDINT), I(FSCALE), I(FSIN),    I(FCOS)};
    for (unsigned k = 0; k < 32; k++) r[0x20 + k] = tail[k];
    // The 0 in second place makes D9 /1 with a memory operand undefined.
    esc(0xD9,
        {I(FLD_SINGLE_REAL), 0, I(FST_SINGLE_REAL), I(FSTP_SINGLE_REAL), I(FLDENV), I(FLDCW),
         I(FNSTENV), I(FNSTCW)},
        r);
  }
  {
    // C0-DF all get one FCMOV id, so the table does not tell the conditions apart; opcode_byte and
    // modrm_byte in the instruction still do.
    u16 r[64] = {0};
    for (unsigned k = 0; k < 32; k++) r[k] = I(FCMOV_ST0_STj);
    // DA E9 is the one defined register form above DF.
    r[0x29] = I(FUCOMPP);
    esc(0xDA,
        {I(FIADD_DWORD_INTEGER), I(FIMUL_DWORD_INTEGER), I(FICOM_DWORD_INTEGER),
         I(FICOMP_DWORD_INTEGER), I(FISUB_DWORD_INTEGER), I(FISUBR_DWORD_INTEGER),
         I(FIDIV_DWORD_INTEGER), I(FIDIVR_DWORD_INTEGER)},
        r);
  }
  {
    // DB uses the same FCMOV id as DA, so opcode_byte is what distinguishes the two sets of
    // conditions.
    u16 r[64] = {0};
    for (unsigned k = 0; k < 32; k++) r[k] = I(FCMOV_ST0_STj);
    // E0, E1 and E4 share one id, while E2 and E3 have real operations of their own. E5-E7 stay
    // undefined.
    r[0x20] = I(FPLEGACY);
    r[0x21] = I(FPLEGACY);
    r[0x22] = I(FNCLEX);
    r[0x23] = I(FNINIT);
    r[0x24] = I(FPLEGACY);
    // E8-EF and F0-F7, one opcode for each stack register.
    for (unsigned k = 0; k < 8; k++) {
      r[0x28 + k] = I(FUCOMI_ST0_STj);
      r[0x30 + k] = I(FCOMI_ST0_STj);
    }
    // The zeros leave memory forms /4 and /6 undefined.
    esc(0xDB,
        {I(FILD_DWORD_INTEGER), I(FISTTP32), I(FIST_DWORD_INTEGER), I(FISTP_DWORD_INTEGER), 0,
         I(FLD_EXTENDED_REAL), 0, I(FSTP_EXTENDED_REAL)},
        r);
  }
  // In the register forms ST(i) is the destination and the subtract and divide pairs change
  // places: /4 is FSUBR here but FSUB under D8. The memory forms keep the D8 order, so the two
  // lists differ on purpose.
  form(0xDC,
       {I(FADD_STi_ST0), I(FMUL_STi_ST0), I(FCOM_STi), I(FCOMP_STi), I(FSUBR_STi_ST0),
        I(FSUB_STi_ST0), I(FDIVR_STi_ST0), I(FDIV_STi_ST0)},
       {I(FADD_DOUBLE_REAL), I(FMUL_DOUBLE_REAL), I(FCOM_DOUBLE_REAL), I(FCOMP_DOUBLE_REAL),
        I(FSUB_DOUBLE_REAL), I(FSUBR_DOUBLE_REAL), I(FDIV_DOUBLE_REAL), I(FDIVR_DOUBLE_REAL)});
  // Register form /1 repeats FXCH. Register forms /6 and /7 and memory form /5 are undefined.
  form(0xDD,
       {I(FFREE_STi), I(FXCH_STi), I(FST_STi), I(FSTP_STi), I(FUCOM_STi), I(FUCOMP_STi), 0, 0},
       {I(FLD_DOUBLE_REAL), I(FISTTP64), I(FST_DOUBLE_REAL), I(FSTP_DOUBLE_REAL), I(FRSTOR), 0,
        I(FNSAVE), I(FNSTSW)});
  {
    u16 r[64] = {0};
    // D8-DF are skipped because only one value in that range is defined. As under DC, the reversed
    // subtract and divide come before the plain ones.
    for (unsigned k = 0; k < 8; k++) {
      r[k] = I(FADD_STi_ST0);
      r[8 + k] = I(FMUL_STi_ST0);
      r[0x10 + k] = I(FCOMP_STi);
      r[0x20 + k] = I(FSUBR_STi_ST0);
      r[0x28 + k] = I(FSUB_STi_ST0);
      r[0x30 + k] = I(FDIVR_STi_ST0);
      r[0x38 + k] = I(FDIV_STi_ST0);
    }
    // DE D9 alone is FCOMPP; its neighbours in D8-DF stay undefined.
    r[0x19] = I(FCOMPP);
    esc(0xDE,
        {I(FIADD_WORD_INTEGER), I(FIMUL_WORD_INTEGER), I(FICOM_WORD_INTEGER),
         I(FICOMP_WORD_INTEGER), I(FISUB_WORD_INTEGER), I(FISUBR_WORD_INTEGER),
         I(FIDIV_WORD_INTEGER), I(FIDIVR_WORD_INTEGER)},
        r);
  }
  {
    u16 r[64] = {0};
    // D0-D7 and D8-DF both become FSTP, and C8-CF repeat FXCH. E0-E7 are left out, as just one of
    // them is defined.
    for (unsigned k = 0; k < 8; k++) {
      r[k] = I(FFREEP_STi);
      r[8 + k] = I(FXCH_STi);
      r[0x10 + k] = I(FSTP_STi);
      r[0x18 + k] = I(FSTP_STi);
      r[0x28 + k] = I(FUCOMIP_ST0_STj);
      r[0x30 + k] = I(FCOMIP_ST0_STj);
    }
    // DF E0 stores the status word in AX; E1-E7 stay undefined.
    r[0x20] = I(FNSTSW_AX);
    esc(0xDF,
        {I(FILD_WORD_INTEGER), I(FISTTP16), I(FIST_WORD_INTEGER), I(FISTP_WORD_INTEGER),
         I(FBLD_PACKED_BCD), I(FILD_QWORD_INTEGER), I(FBSTP_PACKED_BCD), I(FISTP_QWORD_INTEGER)},
        r);
  }
}

// Builds the map behind 0F 38. The walk gets here with the third opcode byte and then goes on
// through the prefix kind of the entry found.
const QxOpcodeInfo_t *Builder::build_0f38() {
  QxOpcodeInfo_t *p = alloc(256);
  // No prefix selects the MMX form and 66 the XMM form; F3 and F2 are undefined.
  auto mmx = [&](unsigned op, u16 pq, u16 vdq) { p[op] = sseE(0, pq, vdq); };
  // The entry is its own result when 66 is the effective prefix. Without a prefix, or with F3 or
  // F2, the walk returns the error entry.
  auto x66 = [&](unsigned op, u16 vdq) { p[op] = QxOpcodeInfo_t{QX_GRP_SSE66, vdq, nullptr}; };
  mmx(0x00, I(PSHUFB_PqQq), I(PSHUFB_VdqWdq));
  mmx(0x01, I(PHADDW_PqQq), I(PHADDW_VdqWdq));
  mmx(0x02, I(PHADDD_PqQq), I(PHADDD_VdqWdq));
  mmx(0x03, I(PHADDSW_PqQq), I(PHADDSW_VdqWdq));
  mmx(0x04, I(PMADDUBSW_PqQq), I(PMADDUBSW_VdqWdq));
  mmx(0x05, I(PHSUBW_PqQq), I(PHSUBW_VdqWdq));
  mmx(0x06, I(PHSUBD_PqQq), I(PHSUBD_VdqWdq));
  mmx(0x07, I(PHSUBSW_PqQq), I(PHSUBSW_VdqWdq));
  mmx(0x08, I(PSIGNB_PqQq), I(PSIGNB_VdqWdq));
  mmx(0x09, I(PSIGNW_PqQq), I(PSIGNW_VdqWdq));
  mmx(0x0A, I(PSIGND_PqQq), I(PSIGND_VdqWdq));
  mmx(0x0B, I(PMULHRSW_PqQq), I(PMULHRSW_VdqWdq));
  mmx(0x1C, I(PABSB_PqQq), I(PABSB_VdqWdq));
  mmx(0x1D, I(PABSW_PqQq), I(PABSW_VdqWdq));
  mmx(0x1E, I(PABSD_PqQq), I(PABSD_VdqWdq));
  // From here on there is no MMX counterpart, so 66 is mandatory.
  x66(0x10, I(PBLENDVB_VdqWdq));
  x66(0x14, I(BLENDVPS_VpsWps));
  x66(0x15, I(BLENDVPD_VpdWpd));
  x66(0x17, I(PTEST_VdqWdq));
  x66(0x20, I(PMOVSXBW_VdqWq));
  x66(0x21, I(PMOVSXBD_VdqWd));
  x66(0x22, I(PMOVSXBQ_VdqWw));
  x66(0x23, I(PMOVSXWD_VdqWq));
  x66(0x24, I(PMOVSXWQ_VdqWd));
  x66(0x25, I(PMOVSXDQ_VdqWq));
  x66(0x28, I(PMULDQ_VdqWdq));
  x66(0x29, I(PCMPEQQ_VdqWdq));
  x66(0x2A, I(MOVNTDQA_VdqMdq));
  x66(0x2B, I(PACKUSDW_VdqWdq));
  x66(0x30, I(PMOVZXBW_VdqWq));
  x66(0x31, I(PMOVZXBD_VdqWd));
  x66(0x32, I(PMOVZXBQ_VdqWw));
  x66(0x33, I(PMOVZXWD_VdqWq));
  x66(0x34, I(PMOVZXWQ_VdqWd));
  x66(0x35, I(PMOVZXDQ_VdqWq));
  x66(0x37, I(PCMPGTQ_VdqWdq));
  x66(0x38, I(PMINSB_VdqWdq));
  x66(0x39, I(PMINSD_VdqWdq));
  x66(0x3A, I(PMINUW_VdqWdq));
  x66(0x3B, I(PMINUD_VdqWdq));
  x66(0x3C, I(PMAXSB_VdqWdq));
  x66(0x3D, I(PMAXSD_VdqWdq));
  x66(0x3E, I(PMAXUW_VdqWdq));
  x66(0x3F, I(PMAXUD_VdqWdq));
  x66(0x40, I(PMULLD_VdqWdq));
  x66(0x41, I(PHMINPOSUW_VdqWdq));
  // Entries are made whatever the CPU model offers. Unsupported instructions are filtered by id in
  // init_FetchDecodeTables, not by leaving them out here.
  x66(0xDB, I(AESIMC_VdqWdq));
  x66(0xDC, I(AESENC_VdqWdq));
  x66(0xDD, I(AESENCLAST_VdqWdq));
  x66(0xDE, I(AESDEC_VdqWdq));
  x66(0xDF, I(AESDECLAST_VdqWdq));
  // F0/F1: MOVBE without prefix (66 only sizes it), CRC32 with F2; both by operand size.
  {
    // Two levels are needed because 66 both sets the operand size and counts as an SSE prefix. The
    // size is resolved first, then the prefix.
    QxOpcodeInfo_t *g0 = alloc(3), *g1 = alloc(3);
    const u16 movbe0[3] = {I(MOVBE_GwEw), I(MOVBE_GdEd), I(MOVBE_GqEq)};
    const u16 movbe1[3] = {I(MOVBE_EwGw), I(MOVBE_EdGd), I(MOVBE_EqGq)};
    // With F2 66 0F 38 F1 the size index is 0 and the effective prefix F2, so crc1[0], the 16-bit
    // source, is chosen.
    const u16 crc1[3] = {I(CRC32_GdEw), I(CRC32_GdEd), I(CRC32_GdEq)};
    for (unsigned k = 0; k < 3; k++) {
      // MOVBE appears both as the plain id and under 66, since 66 only changes its size. The CRC32
      // of F0 has a byte source, so its id is the same for all three sizes.
      g0[k] = QxOpcodeInfo_t{QX_GRP_PREFIX, movbe0[k],
                             pfx(E(0, movbe0[k]), E(0, 0), E(0, I(CRC32_GdEb)))};
      g1[k] =
          QxOpcodeInfo_t{QX_GRP_PREFIX, movbe1[k], pfx(E(0, movbe1[k]), E(0, 0), E(0, crc1[k]))};
    }
    p[0xF0] = QxOpcodeInfo_t{QX_GRP_OSIZE, 0, g0};
    p[0xF1] = QxOpcodeInfo_t{QX_GRP_OSIZE, 0, g1};
  }
  return p;
}

// Builds the map behind 0F 3A. The byte immediate is declared once in the main entry, so no entry
// here may name an immediate kind.
const QxOpcodeInfo_t *Builder::build_0f3a() {
  QxOpcodeInfo_t *p = alloc(256);
  auto x66 = [&](unsigned op, u16 vdq) { p[op] = QxOpcodeInfo_t{QX_GRP_SSE66, vdq, nullptr}; };
  // The one instruction in this map with an MMX form, hence a prefix group instead of a mandatory
  // 66.
  p[0x0F] = sseE(0, I(PALIGNR_PqQqIb), I(PALIGNR_VdqWdqIb));
  x66(0x08, I(ROUNDPS_VpsWpsIb));
  x66(0x09, I(ROUNDPD_VpdWpdIb));
  x66(0x0A, I(ROUNDSS_VssWssIb));
  x66(0x0B, I(ROUNDSD_VsdWsdIb));
  x66(0x0C, I(BLENDPS_VpsWpsIb));
  x66(0x0D, I(BLENDPD_VpdWpdIb));
  x66(0x0E, I(PBLENDW_VdqWdqIb));
  x66(0x14, I(PEXTRB_EbdVdqIb));
  x66(0x15, I(PEXTRW_EwdVdqIb));
  x66(0x16, I(PEXTRD_EdVdqIb));
  x66(0x17, I(EXTRACTPS_EdVpsIb));
  x66(0x20, I(PINSRB_VdqEbIb));
  x66(0x21, I(INSERTPS_VpsWssIb));
  x66(0x22, I(PINSRD_VdqEdIb));
  x66(0x40, I(DPPS_VpsWpsIb));
  x66(0x41, I(DPPD_VpdWpdIb));
  x66(0x42, I(MPSADBW_VdqWdqIb));
  x66(0x44, I(PCLMULQDQ_VdqWdqIb));
  x66(0x60, I(PCMPESTRM_VdqWdqIb));
  x66(0x61, I(PCMPESTRI_VdqWdqIb));
  x66(0x62, I(PCMPISTRM_VdqWdqIb));
  x66(0x63, I(PCMPISTRI_VdqWdqIb));
  x66(0xDF, I(AESKEYGENASSIST_VdqWdqIb));
  return p;
}

// Fills the 0F opcodes, including the two three-byte maps below them. Entries with a ModRM byte
// must also be marked in the ModRM tables, or the decoder will not walk their reg and form groups.
void Builder::build_two_byte() {
  // Lets the code below use the byte after 0F as the index, matching the 0x100 the decoders add.
  QxOpcodeInfo_t *t2 = t + 0x100;
  auto set2 = [&](unsigned op, u16 attr, u16 id, const QxOpcodeInfo_t *sub = nullptr) {
    t2[op].attr = attr;
    t2[op].id = id;
    t2[op].sub = sub;
  };
  // attr goes into the main entry and so applies under each prefix, which suits an immediate or a
  // swap common to all forms.
  auto sse2 = [&](unsigned op, u16 attr, u16 none, u16 i66, u16 if3 = 0, u16 if2 = 0) {
    set2(op, attr | QX_GRP_PREFIX, none, pfx(E(0, i66), E(0, if3), E(0, if2)));
  };
  // No-prefix instructions that any SSE prefix makes undefined.
  auto plain = [&](unsigned op, u16 attr, u16 id) { sse2(op, attr, id, 0, 0, 0); };

  // Six entries are given; /6 and /7 stay undefined.
  set2(0x00, QX_GRP_REG, 0,
       reg8({E(0, I(SLDT_Ew)), E(0, I(STR_Ew)), E(0, I(LLDT_Ew)), E(0, I(LTR_Ew)), E(0, I(VERR_Ew)),
             E(0, I(VERW_Ew))}));
  {
    // 0F 01 borrows the x87 layout because its register forms are separate instructions selected
    // by the whole ModRM byte. Memory form /5 is left undefined.
    QxOpcodeInfo_t *p = alloc(72);
    if (is64) {
      p[0] = E(0, I(SGDT64_Ms));
      p[1] = E(0, I(SIDT64_Ms));
      p[2] = E(0, I(LGDT64_Ms));
      p[3] = E(0, I(LIDT64_Ms));
    } else {
      p[0] = E(0, I(SGDT_Ms));
      p[1] = E(0, I(SIDT_Ms));
      p[2] = E(0, I(LGDT_Ms));
      p[3] = E(0, I(LIDT_Ms));
    }
    p[4] = E(0, I(SMSW_Ew));
    p[6] = E(TE, I(LMSW_Ew));
    p[7] = E(TE, I(INVLPG));
    // Indexed by ModRM - 0xC0 from here on: r[0x01] is 0F 01 C1, VMCALL.
    QxOpcodeInfo_t *r = p + 8;
    r[0x01] = E(TE, I(VMCALL));
    r[0x02] = E(TE, I(VMLAUNCH));
    r[0x03] = E(TE, I(VMRESUME));
    r[0x04] = E(TE, I(VMXOFF));
    r[0x08] = E(0, I(MONITOR));
    r[0x09] = E(TE, I(MWAIT));
    r[0x10] = E(0, I(XGETBV));
    r[0x11] = E(0, I(XSETBV));
    // SMSW and LMSW also work on registers, so E0-E7 and F0-F7 are filled for each rm.
    for (unsigned k = 0; k < 8; k++) {
      r[0x20 + k] = E(0, I(SMSW_Ew));
      r[0x30 + k] = E(TE, I(LMSW_Ew));
    }
    // Valid in 64-bit code only; elsewhere 0F 01 F8 is undefined.
    if (is64) r[0x38] = E(0, I(SWAPGS));
    r[0x39] = E(0, I(RDTSCP));
    set2(0x01, QX_GRP_X87, 0, p);
  }
  // A single id serves each operand size, so the size has to be taken from mode_bits.
  set2(0x02, 0, I(LAR_GvEw));
  set2(0x03, 0, I(LSL_GvEw));
  set2(0x05, TE, I(SYSCALL));
  set2(0x06, 0, I(CLTS));
  set2(0x07, TE, I(SYSRET));
  set2(0x08, TE, I(INVD));
  set2(0x09, TE, I(WBINVD));
  set2(0x0B, TE, I(UD2A));
  set2(
      0x0D, QX_GRP_FORMREG, 0,
      form16({}, {E(0, I(PREFETCHW)), E(0, I(PREFETCHW)), E(0, I(PREFETCHW)), E(0, I(PREFETCHW)),
                  E(0, I(PREFETCHW)), E(0, I(PREFETCHW)), E(0, I(PREFETCHW)), E(0, I(PREFETCHW))}));
  set2(0x0E, 0, I(FEMMS));
  // Although the id is 0, ModRM and the trailing byte are still consumed, so insn_length covers
  // the full encoding.
  set2(0x0F, QX_IMM_Ib, 0);  // 3DNow! is not provided

  // The ids are given in the order no prefix, 66, F3, F2 throughout.
  sse2(0x10, 0, I(MOVUPS_VpsWps), I(MOVUPD_VpdWpd), I(MOVSS_VssWss), I(MOVSD_VsdWsd));
  // SW sits in the main entry, so the register forms of all four stores are exchanged.
  sse2(0x11, SW, I(MOVUPS_WpsVps), I(MOVUPD_WpdVpd), I(MOVSS_WssVss), I(MOVSD_WsdVsd));
  sse2(0x12, 0, I(MOVLPS_VpsMq), I(MOVLPD_VsdMq), I(MOVSLDUP_VpsWps), I(MOVDDUP_VpdWq));
  sse2(0x13, 0, I(MOVLPS_MqVps), I(MOVLPD_MqVsd));
  sse2(0x14, 0, I(UNPCKLPS_VpsWdq), I(UNPCKLPD_VpdWdq));
  sse2(0x15, 0, I(UNPCKHPS_VpsWdq), I(UNPCKHPD_VpdWdq));
  sse2(0x16, 0, I(MOVHPS_VpsMq), I(MOVHPD_VsdMq), I(MOVSHDUP_VpsWps));
  sse2(0x17, 0, I(MOVHPS_MqVps), I(MOVHPD_MqVsd));
  {
    // Only memory forms /0 to /3 are prefetches; the other encodings do nothing.
    QxOpcodeInfo_t nop = E(0, I(NOP)), pre = E(0, I(PREFETCH));
    set2(
        0x18, QX_GRP_FORMREG, 0,
        form16({nop, nop, nop, nop, nop, nop, nop, nop}, {pre, pre, pre, pre, nop, nop, nop, nop}));
    // These NOPs still have a ModRM byte and possibly a displacement: 0F 1F 44 00 00 is one
    // instruction of five bytes.
    for (unsigned op = 0x19; op <= 0x1F; op++) set2(op, 0, I(NOP));
  }
  // CR1 and CR5-CR7 are undefined. With REX.R the walk still sees only three bits, so CR8 arrives
  // as MOV_RqCR0 with reg_field 8.
  set2(0x20, QX_GRP_REG, 0,
       is64 ? reg8({E(0, I(MOV_RqCR0)), E(0, 0), E(0, I(MOV_RqCR2)), E(0, I(MOV_RqCR3)),
                    E(0, I(MOV_RqCR4))})
            : reg8({E(0, I(MOV_RdCR0)), E(0, 0), E(0, I(MOV_RdCR2)), E(0, I(MOV_RdCR3)),
                    E(0, I(MOV_RdCR4))}));
  // No group is needed for debug registers, because the register number is left in reg_field.
  set2(0x21, 0, is64 ? I(MOV_RqDq) : I(MOV_RdDd));
  // Writes to control registers end the trace, whereas the reads above do not.
  set2(0x22, QX_GRP_REG, 0,
       is64 ? reg8({E(TE, I(MOV_CR0Rq)), E(0, 0), E(TE, I(MOV_CR2Rq)), E(TE, I(MOV_CR3Rq)),
                    E(TE, I(MOV_CR4Rq))})
            : reg8({E(TE, I(MOV_CR0Rd)), E(0, 0), E(TE, I(MOV_CR2Rd)), E(TE, I(MOV_CR3Rd)),
                    E(TE, I(MOV_CR4Rd))}));
  set2(0x23, TE, is64 ? I(MOV_DqRq) : I(MOV_DdRd));
  // The test register moves exist only outside 64-bit code, in step with the cleared ModRM flags
  // for 0F 24 and 0F 26.
  if (!is64) {
    set2(0x24, TE, I(MOV_RdTd));
    set2(0x26, TE, I(MOV_TdRd));
  }
  sse2(0x28, 0, I(MOVAPS_VpsWps), I(MOVAPD_VpdWpd));
  sse2(0x29, SW, I(MOVAPS_WpsVps), I(MOVAPD_WpdVpd));
  // The integer operand is 32 bits for operand sizes 0 and 1; only REX.W widens it to 64.
  sse2(0x2A, 0, I(CVTPI2PS_VpsQq), I(CVTPI2PD_VpdQq),
       W(I(CVTSI2SS_VssEd), I(CVTSI2SS_VssEd), I(CVTSI2SS_VssEq)),
       W(I(CVTSI2SD_VsdEd), I(CVTSI2SD_VsdEd), I(CVTSI2SD_VsdEq)));
  sse2(0x2B, 0, I(MOVNTPS_MpsVps), I(MOVNTPD_MpdVpd));
  sse2(0x2C, 0, I(CVTTPS2PI_PqWps), I(CVTTPD2PI_PqWpd),
       W(I(CVTTSS2SI_GdWss), I(CVTTSS2SI_GdWss), I(CVTTSS2SI_GqWss)),
       W(I(CVTTSD2SI_GdWsd), I(CVTTSD2SI_GdWsd), I(CVTTSD2SI_GqWsd)));
  sse2(0x2D, 0, I(CVTPS2PI_PqWps), I(CVTPD2PI_PqWpd),
       W(I(CVTSS2SI_GdWss), I(CVTSS2SI_GdWss), I(CVTSS2SI_GqWss)),
       W(I(CVTSD2SI_GdWsd), I(CVTSD2SI_GdWsd), I(CVTSD2SI_GqWsd)));
  sse2(0x2E, 0, I(UCOMISS_VssWss), I(UCOMISD_VsdWsd));
  sse2(0x2F, 0, I(COMISS_VpsWps), I(COMISD_VpdWpd));
  set2(0x30, 0, I(WRMSR));
  set2(0x31, 0, I(RDTSC));
  set2(0x32, 0, I(RDMSR));
  set2(0x33, 0, I(RDPMC));
  set2(0x34, TE, I(SYSENTER));
  set2(0x35, TE, I(SYSEXIT));
  set2(0x38, QX_GRP_3BYTE, 0, build_0f38());
  // The immediate is named here for the whole 0F 3A map and survives the walk, which clears only
  // the group bits.
  set2(0x3A, QX_GRP_3BYTE | QX_IMM_Ib, 0, build_0f3a());
  // W rather than D64: without REX.W, conditional moves in 64-bit code stay at 32 bits.
  for (unsigned c = 0; c < 16; c++) set2(0x40 + c, 0, W(kCmov[c][0], kCmov[c][1], kCmov[c][2]));

  {
    // Register-only forms: memory encodings are undefined.
    QxOpcodeInfo_t *g = alloc(16);
    for (unsigned k = 0; k < 8; k++) g[k] = sseE(0, I(MOVMSKPS_GdVRps), I(MOVMSKPD_GdVRpd));
    set2(0x50, QX_GRP_FORMREG, 0, g);
  }
  sse2(0x51, 0, I(SQRTPS_VpsWps), I(SQRTPD_VpdWpd), I(SQRTSS_VssWss), I(SQRTSD_VsdWsd));
  // There is no packed double version, so 66 gets 0, and F2 defaults to 0 as well.
  sse2(0x52, 0, I(RSQRTPS_VpsWps), 0, I(RSQRTSS_VssWss));
  sse2(0x53, 0, I(RCPPS_VpsWps), 0, I(RCPSS_VssWss));
  sse2(0x54, 0, I(ANDPS_VpsWps), I(ANDPD_VpdWpd));
  sse2(0x55, 0, I(ANDNPS_VpsWps), I(ANDNPD_VpdWpd));
  sse2(0x56, 0, I(ORPS_VpsWps), I(ORPD_VpdWpd));
  sse2(0x57, 0, I(XORPS_VpsWps), I(XORPD_VpdWpd));
  sse2(0x58, 0, I(ADDPS_VpsWps), I(ADDPD_VpdWpd), I(ADDSS_VssWss), I(ADDSD_VsdWsd));
  sse2(0x59, 0, I(MULPS_VpsWps), I(MULPD_VpdWpd), I(MULSS_VssWss), I(MULSD_VsdWsd));
  sse2(0x5A, 0, I(CVTPS2PD_VpsWps), I(CVTPD2PS_VpdWpd), I(CVTSS2SD_VssWss), I(CVTSD2SS_VsdWsd));
  sse2(0x5B, 0, I(CVTDQ2PS_VpsWdq), I(CVTPS2DQ_VdqWps), I(CVTTPS2DQ_VdqWps));
  sse2(0x5C, 0, I(SUBPS_VpsWps), I(SUBPD_VpdWpd), I(SUBSS_VssWss), I(SUBSD_VsdWsd));
  sse2(0x5D, 0, I(MINPS_VpsWps), I(MINPD_VpdWpd), I(MINSS_VssWss), I(MINSD_VsdWsd));
  sse2(0x5E, 0, I(DIVPS_VpsWps), I(DIVPD_VpdWpd), I(DIVSS_VssWss), I(DIVSD_VsdWsd));
  sse2(0x5F, 0, I(MAXPS_VpsWps), I(MAXPD_VpdWpd), I(MAXSS_VssWss), I(MAXSD_VsdWsd));
  sse2(0x60, 0, I(PUNPCKLBW_PqQd), I(PUNPCKLBW_VdqWdq));
  sse2(0x61, 0, I(PUNPCKLWD_PqQd), I(PUNPCKLWD_VdqWdq));
  sse2(0x62, 0, I(PUNPCKLDQ_PqQd), I(PUNPCKLDQ_VdqWdq));
  sse2(0x63, 0, I(PACKSSWB_PqQq), I(PACKSSWB_VdqWdq));
  sse2(0x64, 0, I(PCMPGTB_PqQq), I(PCMPGTB_VdqWdq));
  sse2(0x65, 0, I(PCMPGTW_PqQq), I(PCMPGTW_VdqWdq));
  sse2(0x66, 0, I(PCMPGTD_PqQq), I(PCMPGTD_VdqWdq));
  sse2(0x67, 0, I(PACKUSWB_PqQq), I(PACKUSWB_VdqWdq));
  sse2(0x68, 0, I(PUNPCKHBW_PqQq), I(PUNPCKHBW_VdqWdq));
  sse2(0x69, 0, I(PUNPCKHWD_PqQq), I(PUNPCKHWD_VdqWdq));
  sse2(0x6A, 0, I(PUNPCKHDQ_PqQq), I(PUNPCKHDQ_VdqWdq));
  sse2(0x6B, 0, I(PACKSSDW_PqQq), I(PACKSSDW_VdqWdq));
  // Exists for XMM registers only, so 66 is mandatory.
  set2(0x6C, QX_GRP_SSE66, I(PUNPCKLQDQ_VdqWdq));
  set2(0x6D, QX_GRP_SSE66, I(PUNPCKHQDQ_VdqWdq));
  // REX.W turns the 32-bit transfer into a 64-bit one with an id of its own.
  sse2(0x6E, 0, W(I(MOVD_PqEd), I(MOVD_PqEd), I(MOVQ_PqEq)),
       W(I(MOVD_VdqEd), I(MOVD_VdqEd), I(MOVQ_VdqEq)));
  sse2(0x6F, 0, I(MOVQ_PqQq), I(MOVDQA_VdqWdq), I(MOVDQU_VdqWdq));
  sse2(0x70, QX_IMM_Ib, I(PSHUFW_PqQqIb), I(PSHUFD_VdqWdqIb), I(PSHUFHW_VdqWdqIb),
       I(PSHUFLW_VdqWdqIb));
  {
    // Builds an immediate shift group for register operands only; the memory half stays zero. The
    // mmx array gives the ids without prefix and xmm those with 66.
    auto shift_grp = [&](unsigned op, const u16 mmx[8], const u16 xmm[8]) {
      QxOpcodeInfo_t *g = alloc(16);
      for (unsigned k = 0; k < 8; k++)
        if (mmx[k] || xmm[k]) g[k] = sseE(0, mmx[k], xmm[k]);
      set2(op, QX_IMM_Ib | QX_GRP_FORMREG, 0, g);
    };
    const u16 m71[8] = {0, 0, I(PSRLW_PqIb), 0, I(PSRAW_PqIb), 0, I(PSLLW_PqIb), 0};
    const u16 x71[8] = {0, 0, I(PSRLW_UdqIb), 0, I(PSRAW_UdqIb), 0, I(PSLLW_UdqIb), 0};
    const u16 m72[8] = {0, 0, I(PSRLD_PqIb), 0, I(PSRAD_PqIb), 0, I(PSLLD_PqIb), 0};
    const u16 x72[8] = {0, 0, I(PSRLD_UdqIb), 0, I(PSRAD_UdqIb), 0, I(PSLLD_UdqIb), 0};
    // Without a prefix /3 and /7 are undefined here, because the whole-register byte shifts PSRLDQ
    // and PSLLDQ exist for XMM only.
    const u16 m73[8] = {0, 0, I(PSRLQ_PqIb), 0, 0, 0, I(PSLLQ_PqIb), 0};
    const u16 x73[8] = {0, 0, I(PSRLQ_UdqIb), I(PSRLDQ_UdqIb),
                        0, 0, I(PSLLQ_UdqIb), I(PSLLDQ_UdqIb)};
    shift_grp(0x71, m71, x71);
    shift_grp(0x72, m72, x72);
    shift_grp(0x73, m73, x73);
  }
  sse2(0x74, 0, I(PCMPEQB_PqQq), I(PCMPEQB_VdqWdq));
  sse2(0x75, 0, I(PCMPEQW_PqQq), I(PCMPEQW_VdqWdq));
  sse2(0x76, 0, I(PCMPEQD_PqQq), I(PCMPEQD_VdqWdq));
  // 0F 77 has no ModRM byte, so the decoders resolve its prefix group themselves instead of
  // walking.
  plain(0x77, 0, I(EMMS));
  plain(0x78, 0, is64 ? I(VMREAD_EqGq) : I(VMREAD_EdGd));
  plain(0x79, 0, is64 ? I(VMWRITE_GqEq) : I(VMWRITE_GdEd));
  sse2(0x7C, 0, 0, I(HADDPD_VpdWpd), 0, I(HADDPS_VpsWps));
  sse2(0x7D, 0, 0, I(HSUBPD_VpdWpd), 0, I(HSUBPS_VpsWps));
  // Without prefix and with 66 this is a store, but with F3 it is a load into an XMM register.
  sse2(0x7E, 0, W(I(MOVD_EdPd), I(MOVD_EdPd), I(MOVQ_EqPq)),
       W(I(MOVD_EdVd), I(MOVD_EdVd), I(MOVQ_EqVq)), I(MOVQ_VqWq));
  sse2(0x7F, 0, I(MOVQ_QqPq), I(MOVDQA_WdqVdq), I(MOVDQU_WdqVdq));
  // The store forms of 0F 7F with 66/F3 exchange reg and rm in register forms.
  {
    // Slot 0 is 66 and slot 1 is F3. The MMX form in the main entry must not get the flag, so it
    // cannot go into the attr passed to sse2. The cast is valid because the entries lie in the
    // writable pool.
    QxOpcodeInfo_t *p = (QxOpcodeInfo_t *)t2[0x7F].sub;
    p[0].attr |= SW;
    p[1].attr |= SW;
  }
  for (unsigned c = 0; c < 16; c++)
    set2(0x80 + c, s == 0 ? QX_IMM_Iw : QX_IMM_Id, D64(kJcc[c][0], kJcc[c][1], kJcc[c][2]));
  for (unsigned c = 0; c < 16; c++) set2(0x90 + c, 0, kSetcc[c]);
  set2(0xA0, 0, D64(I(PUSH16_FS), I(PUSH32_FS), I(PUSH64_FS)));
  set2(0xA1, 0, D64(I(POP16_FS), I(POP32_FS), I(POP64_FS)));
  set2(0xA2, 0, I(CPUID));
  set2(0xA3, 0, W(I(BT_EwGw), I(BT_EdGd), I(BT_EqGq)));
  // A4 and A5 share ids; the shift count is an immediate byte for A4 and CL for A5.
  set2(0xA4, QX_IMM_Ib, W(I(SHLD_EwGw), I(SHLD_EdGd), I(SHLD_EqGq)));
  set2(0xA5, 0, W(I(SHLD_EwGw), I(SHLD_EdGd), I(SHLD_EqGq)));
  set2(0xA8, 0, D64(I(PUSH16_GS), I(PUSH32_GS), I(PUSH64_GS)));
  set2(0xA9, 0, D64(I(POP16_GS), I(POP32_GS), I(POP64_GS)));
  set2(0xAA, TE, I(RSM));
  set2(0xAB, LK, W(I(BTS_EwGw), I(BTS_EdGd), I(BTS_EqGq)));
  set2(0xAC, QX_IMM_Ib, W(I(SHRD_EwGw), I(SHRD_EdGd), I(SHRD_EqGq)));
  set2(0xAD, 0, W(I(SHRD_EwGw), I(SHRD_EdGd), I(SHRD_EqGq)));
  {
    // Register and memory forms of 0F AE are unrelated instructions, so each half is prepared by
    // reg value and then copied into the form layout.
    QxOpcodeInfo_t reg[8] = {}, mem[8] = {};
    if (is64) {
      // The FS and GS base instructions need F3 and 64-bit code; without the prefix their ids are
      // 0.
      reg[0] = sseE(0, 0, 0, I(RDFSBASE));
      reg[1] = sseE(0, 0, 0, I(RDGSBASE));
      reg[2] = sseE(0, 0, 0, I(WRFSBASE));
      reg[3] = sseE(0, 0, 0, I(WRGSBASE));
    }
    reg[5] = sseE(0, I(LFENCE), 0);
    reg[6] = sseE(0, I(MFENCE), 0);
    reg[7] = sseE(0, I(SFENCE), 0);
    mem[0] = sseE(0, I(FXSAVE), 0);
    mem[1] = sseE(0, I(FXRSTOR), 0);
    mem[2] = sseE(0, I(LDMXCSR), 0);
    mem[3] = sseE(0, I(STMXCSR), 0);
    mem[4] = sseE(0, I(XSAVE), 0);
    mem[5] = sseE(0, I(XRSTOR), 0);
    mem[7] = sseE(0, I(CLFLUSH), 0);
    QxOpcodeInfo_t *g = alloc(16);
    for (unsigned k = 0; k < 8; k++) {
      g[k] = reg[k];
      g[8 + k] = mem[k];
    }
    set2(0xAE, QX_GRP_FORMREG, 0, g);
  }
  set2(0xAF, 0, W(I(IMUL_GwEw), I(IMUL_GdEd), I(IMUL_GqEq)));
  set2(0xB0, LK, I(CMPXCHG_EbGb));
  set2(0xB1, LK, W(I(CMPXCHG_EwGw), I(CMPXCHG_EdGd), I(CMPXCHG_EqGq)));
  set2(0xB2, 0, W(I(LSS_GwMp), I(LSS_GdMp), I(LSS_GqMp)));
  set2(0xB3, LK, W(I(BTR_EwGw), I(BTR_EdGd), I(BTR_EqGq)));
  set2(0xB4, 0, W(I(LFS_GwMp), I(LFS_GdMp), I(LFS_GqMp)));
  set2(0xB5, 0, W(I(LGS_GwMp), I(LGS_GdMp), I(LGS_GqMp)));
  set2(0xB6, 0, W(I(MOVZX_GwEb), I(MOVZX_GdEb), I(MOVZX_GqEb)));
  // For a 16-bit destination the source has the same width, so zero extension is just a move. The
  // sign-extending 0F BF does likewise.
  set2(0xB7, 0, W(I(MOV_GwEw), I(MOVZX_GdEw), I(MOVZX_GqEw)));
  // F3 is mandatory; the same opcode without it is undefined.
  set2(0xB8, QX_GRP_SSEF3, W(I(POPCNT_GwEw), I(POPCNT_GdEd), I(POPCNT_GqEq)));
  set2(0xB9, TE, I(UD2B));
  {
    const u16 bt[4][3] = {{I(BT_EwIb), I(BT_EdIb), I(BT_EqIb)},
                          {I(BTS_EwIb), I(BTS_EdIb), I(BTS_EqIb)},
                          {I(BTR_EwIb), I(BTR_EdIb), I(BTR_EqIb)},
                          {I(BTC_EwIb), I(BTC_EdIb), I(BTC_EqIb)}};
    // BT (/4) only reads its operand, so LOCK is allowed just for BTS, BTR and BTC. The values /0
    // to /3 are undefined.
    set2(0xBA, QX_IMM_Ib | QX_GRP_REG, 0,
         reg8({E(0, 0), E(0, 0), E(0, 0), E(0, 0), E(0, W(bt[0][0], bt[0][1], bt[0][2])),
               E(LK, W(bt[1][0], bt[1][1], bt[1][2])), E(LK, W(bt[2][0], bt[2][1], bt[2][2])),
               E(LK, W(bt[3][0], bt[3][1], bt[3][2]))}));
  }
  set2(0xBB, LK, W(I(BTC_EwGw), I(BTC_EdGd), I(BTC_EqGq)));
  // No prefix group here, so F3 0F BC still decodes as BSF.
  set2(0xBC, 0, W(I(BSF_GwEw), I(BSF_GdEd), I(BSF_GqEq)));
  set2(0xBD, 0, W(I(BSR_GwEw), I(BSR_GdEd), I(BSR_GqEq)));
  set2(0xBE, 0, W(I(MOVSX_GwEb), I(MOVSX_GdEb), I(MOVSX_GqEb)));
  set2(0xBF, 0, W(I(MOV_GwEw), I(MOVSX_GdEw), I(MOVSX_GqEw)));
  set2(0xC0, LK, I(XADD_EbGb));
  set2(0xC1, LK, W(I(XADD_EwGw), I(XADD_EdGd), I(XADD_EqGq)));
  sse2(0xC2, QX_IMM_Ib, I(CMPPS_VpsWpsIb), I(CMPPD_VpdWpdIb), I(CMPSS_VssWssIb), I(CMPSD_VsdWsdIb));
  plain(0xC3, 0, s == 2 ? I(MOVNTI_MqGq) : I(MOVNTI_MdGd));
  sse2(0xC4, QX_IMM_Ib, I(PINSRW_PqEwIb), I(PINSRW_VdqEwIb));
  {
    // Only the register half is filled, as this form of PEXTRW has no memory operand.
    QxOpcodeInfo_t *g = alloc(16);
    for (unsigned k = 0; k < 8; k++) g[k] = sseE(0, I(PEXTRW_GdPqIb), I(PEXTRW_GdUdqIb));
    set2(0xC5, QX_IMM_Ib | QX_GRP_FORMREG, 0, g);
  }
  sse2(0xC6, QX_IMM_Ib, I(SHUFPS_VpsWpsIb), I(SHUFPD_VpdWpdIb));
  {
    QxOpcodeInfo_t *g = alloc(16);
    // Reg 1 in memory form; the register half stays undefined. REX.W selects the 16-byte exchange.
    g[8 + 1] = E(LK, s == 2 ? I(CMPXCHG16B) : I(CMPXCHG8B));
    // The prefix selects the instruction: none loads the current VMCS pointer, 66 clears a VMCS
    // and F3 enters VMX operation.
    g[8 + 6] = sseE(0, I(VMPTRLD_Mq), I(VMCLEAR_Mq), I(VMXON_Mq));
    g[8 + 7] = sseE(0, I(VMPTRST_Mq), 0);
    set2(0xC7, QX_GRP_FORMREG, 0, g);
  }
  // Like PUSH, the register number is in the low three opcode bits, extended by REX.B in 64-bit
  // code.
  for (unsigned r = 0; r < 8; r++) set2(0xC8 + r, 0, W(I(BSWAP_RX), I(BSWAP_ERX), I(BSWAP_RRX)));
  sse2(0xD0, 0, 0, I(ADDSUBPD_VpdWpd), 0, I(ADDSUBPS_VpsWps));
  // In these pairs the plain opcode works on MMX registers and the 66 form on XMM registers.
  sse2(0xD1, 0, I(PSRLW_PqQq), I(PSRLW_VdqWdq));
  sse2(0xD2, 0, I(PSRLD_PqQq), I(PSRLD_VdqWdq));
  sse2(0xD3, 0, I(PSRLQ_PqQq), I(PSRLQ_VdqWdq));
  sse2(0xD4, 0, I(PADDQ_PqQq), I(PADDQ_VdqWdq));
  sse2(0xD5, 0, I(PMULLW_PqQq), I(PMULLW_VdqWdq));
  {
    QxOpcodeInfo_t *g = alloc(16);
    // The two moves between MMX and XMM registers exist only in register form, so the memory half
    // gets the 66 store alone.
    for (unsigned k = 0; k < 8; k++) {
      g[k] = sseE(0, 0, I(MOVQ_WqVq), I(MOVQ2DQ_VdqQq), I(MOVDQ2Q_PqVRq));
      g[8 + k] = sseE(0, 0, I(MOVQ_WqVq));
    }
    // Marks only the 66 slot for exchange, in all 16 entries. Each entry owns its three
    // sub-entries, so no flag leaks into the F3 or F2 moves.
    for (unsigned k = 0; k < 16; k++) ((QxOpcodeInfo_t *)g[k].sub)[0].attr |= SW;
    set2(0xD6, QX_GRP_FORMREG, 0, g);
  }
  {
    QxOpcodeInfo_t *g = alloc(16);
    for (unsigned k = 0; k < 8; k++) g[k] = sseE(0, I(PMOVMSKB_GdPRq), I(PMOVMSKB_GdUdq));
    set2(0xD7, QX_GRP_FORMREG, 0, g);
  }
  sse2(0xD8, 0, I(PSUBUSB_PqQq), I(PSUBUSB_VdqWdq));
  sse2(0xD9, 0, I(PSUBUSW_PqQq), I(PSUBUSW_VdqWdq));
  sse2(0xDA, 0, I(PMINUB_PqQq), I(PMINUB_VdqWdq));
  sse2(0xDB, 0, I(PAND_PqQq), I(PAND_VdqWdq));
  sse2(0xDC, 0, I(PADDUSB_PqQq), I(PADDUSB_VdqWdq));
  sse2(0xDD, 0, I(PADDUSW_PqQq), I(PADDUSW_VdqWdq));
  sse2(0xDE, 0, I(PMAXUB_PqQq), I(PMAXUB_VdqWdq));
  sse2(0xDF, 0, I(PANDN_PqQq), I(PANDN_VdqWdq));
  sse2(0xE0, 0, I(PAVGB_PqQq), I(PAVGB_VdqWdq));
  sse2(0xE1, 0, I(PSRAW_PqQq), I(PSRAW_VdqWdq));
  sse2(0xE2, 0, I(PSRAD_PqQq), I(PSRAD_VdqWdq));
  sse2(0xE3, 0, I(PAVGW_PqQq), I(PAVGW_VdqWdq));
  sse2(0xE4, 0, I(PMULHUW_PqQq), I(PMULHUW_VdqWdq));
  sse2(0xE5, 0, I(PMULHW_PqQq), I(PMULHW_VdqWdq));
  // Undefined without a prefix; the three conversions differ in direction and rounding.
  sse2(0xE6, 0, 0, I(CVTTPD2DQ_VqWpd), I(CVTDQ2PD_VpdWq), I(CVTPD2DQ_VqWpd));
  sse2(0xE7, 0, I(MOVNTQ_MqPq), I(MOVNTDQ_MdqVdq));
  sse2(0xE8, 0, I(PSUBSB_PqQq), I(PSUBSB_VdqWdq));
  sse2(0xE9, 0, I(PSUBSW_PqQq), I(PSUBSW_VdqWdq));
  sse2(0xEA, 0, I(PMINSW_PqQq), I(PMINSW_VdqWdq));
  sse2(0xEB, 0, I(POR_PqQq), I(POR_VdqWdq));
  sse2(0xEC, 0, I(PADDSB_PqQq), I(PADDSB_VdqWdq));
  sse2(0xED, 0, I(PADDSW_PqQq), I(PADDSW_VdqWdq));
  sse2(0xEE, 0, I(PMAXSW_PqQq), I(PMAXSW_VdqWdq));
  sse2(0xEF, 0, I(PXOR_PqQq), I(PXOR_VdqWdq));
  // F2 is mandatory; any other effective prefix, or none, is undefined.
  set2(0xF0, QX_GRP_SSEF2, I(LDDQU_VdqMdq));
  sse2(0xF1, 0, I(PSLLW_PqQq), I(PSLLW_VdqWdq));
  sse2(0xF2, 0, I(PSLLD_PqQq), I(PSLLD_VdqWdq));
  sse2(0xF3, 0, I(PSLLQ_PqQq), I(PSLLQ_VdqWdq));
  sse2(0xF4, 0, I(PMULUDQ_PqQq), I(PMULUDQ_VdqWdq));
  sse2(0xF5, 0, I(PMADDWD_PqQq), I(PMADDWD_VdqWdq));
  sse2(0xF6, 0, I(PSADBW_PqQq), I(PSADBW_VdqWdq));
  {
    // The mask comes from a register, so memory encodings stay undefined.
    QxOpcodeInfo_t *g = alloc(16);
    for (unsigned k = 0; k < 8; k++) g[k] = sseE(0, I(MASKMOVQ_PqPRq), I(MASKMOVDQU_VdqUdq));
    set2(0xF7, QX_GRP_FORMREG, 0, g);
  }
  sse2(0xF8, 0, I(PSUBB_PqQq), I(PSUBB_VdqWdq));
  sse2(0xF9, 0, I(PSUBW_PqQq), I(PSUBW_VdqWdq));
  sse2(0xFA, 0, I(PSUBD_PqQq), I(PSUBD_VdqWdq));
  sse2(0xFB, 0, I(PSUBQ_PqQq), I(PSUBQ_VdqWdq));
  sse2(0xFC, 0, I(PADDB_PqQq), I(PADDB_VdqWdq));
  sse2(0xFD, 0, I(PADDW_PqQq), I(PADDW_VdqWdq));
  // The last entry: 0F FF stays undefined, and the ModRM ranges stop at 0x1FE to match.
  sse2(0xFE, 0, I(PADDD_PqQq), I(PADDD_VdqWdq));
}

}  // namespace

// Two blocks of 512, 16-bit operands first. A decoder finds its entry at operand size * 512 +
// opcode.
QxOpcodeInfo_t QxOpcodeInfo32[1024];
// Three blocks of 512 for 16-, 32- and 64-bit operands. Static storage starts zeroed, so opcodes
// that are not set are undefined.
QxOpcodeInfo_t QxOpcodeInfo64[1536];

void qx_build_decode_tables() {
  // Guards against a second run, which would take the same amount of pool space again.
  static bool built = false;
  if (built) return;
  built = true;
  for (unsigned s = 0; s < 2; s++) {
    Builder b{false, s, &QxOpcodeInfo32[s * 512]};
    b.build_one_byte();
    b.build_x87();
    b.build_two_byte();
  }
  // All three sizes are needed in 64-bit code: 66 selects block 0, no prefix block 1 and REX.W
  // block 2.
  for (unsigned s = 0; s < 3; s++) {
    Builder b{true, s, &QxOpcodeInfo64[s * 512]};
    b.build_one_byte();
    b.build_x87();
    b.build_two_byte();
  }
}
