// Register spellings of the two syntaxes, the composition of mnemonic and operands, and the
// printer of every operand code.

#include "disasm/disasm.h"

namespace {

const char *const intel_general_16bit_regname[16] = {"ax",   "cx",   "dx",   "bx",  "sp",   "bp",
                                                     "si",   "di",   "r8w",  "r9w", "r10w", "r11w",
                                                     "r12w", "r13w", "r14w", "r15w"};
const char *const intel_general_32bit_regname[16] = {"eax",  "ecx",  "edx",  "ebx", "esp",  "ebp",
                                                     "esi",  "edi",  "r8d",  "r9d", "r10d", "r11d",
                                                     "r12d", "r13d", "r14d", "r15d"};
const char *const intel_general_64bit_regname[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp",
                                                     "rsi", "rdi", "r8",  "r9",  "r10", "r11",
                                                     "r12", "r13", "r14", "r15"};
const char *const intel_general_8bit_regname_rex[16] = {
    "al",  "cl",  "dl",   "bl",   "spl",  "bpl",  "sil",  "dil",
    "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
const char *const intel_general_8bit_regname[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
const char *const intel_segment_name[8] = {"es", "cs", "ss", "ds", "fs", "gs", "??", "??"};
const char *const intel_index16[8] = {"bx+si", "bx+di", "bp+si", "bp+di", "si", "di", "bp", "bx"};

const char *const att_general_16bit_regname[16] = {
    "%ax",  "%cx",  "%dx",   "%bx",   "%sp",   "%bp",   "%si",   "%di",
    "%r8w", "%r9w", "%r10w", "%r11w", "%r12w", "%r13w", "%r14w", "%r15w"};
const char *const att_general_32bit_regname[16] = {
    "%eax", "%ecx", "%edx",  "%ebx",  "%esp",  "%ebp",  "%esi",  "%edi",
    "%r8d", "%r9d", "%r10d", "%r11d", "%r12d", "%r13d", "%r14d", "%r15d"};
const char *const att_general_64bit_regname[16] = {"%rax", "%rcx", "%rdx", "%rbx", "%rsp", "%rbp",
                                                   "%rsi", "%rdi", "%r8",  "%r9",  "%r10", "%r11",
                                                   "%r12", "%r13", "%r14", "%r15"};
const char *const att_general_8bit_regname_rex[16] = {
    "%al",  "%cl",  "%dl",   "%bl",   "%spl",  "%bpl",  "%sil",  "%dil",
    "%r8b", "%r9b", "%r10b", "%r11b", "%r12b", "%r13b", "%r14b", "%r15b"};
const char *const att_general_8bit_regname[8] = {"%al", "%cl", "%dl", "%bl",
                                                 "%ah", "%ch", "%dh", "%bh"};
const char *const att_segment_name[8] = {"%es", "%cs", "%ss", "%ds", "%fs", "%gs", "%??", "%??"};
const char *const att_index16[8] = {"%bx,%si", "%bx,%di", "%bp,%si", "%bp,%di",
                                    "%si",     "%di",     "%bp",     "%bx"};

}  // namespace

void disassembler::set_syntax_intel() {
  intel_mode = true;
  general_16bit_regname = intel_general_16bit_regname;
  general_8bit_regname = intel_general_8bit_regname;
  general_32bit_regname = intel_general_32bit_regname;
  general_8bit_regname_rex = intel_general_8bit_regname_rex;
  general_64bit_regname = intel_general_64bit_regname;
  segment_name = intel_segment_name;
  index16 = intel_index16;
  initialize_modrm_segregs();
}

void disassembler::set_syntax_att() {
  intel_mode = false;
  general_16bit_regname = att_general_16bit_regname;
  general_8bit_regname = att_general_8bit_regname;
  general_32bit_regname = att_general_32bit_regname;
  general_8bit_regname_rex = att_general_8bit_regname_rex;
  general_64bit_regname = att_general_64bit_regname;
  segment_name = att_segment_name;
  index16 = att_index16;
  initialize_modrm_segregs();
}

void disassembler::toggle_syntax_mode() {
  if (intel_mode)
    set_syntax_att();
  else
    set_syntax_intel();
}

void disassembler::initialize_modrm_segregs() {
  const char *ds = segment_name[3], *ss = segment_name[2];
  for (unsigned n = 0; n < 16; n++) {
    seg_mod0_by_base[n] = n == 4 ? ss : ds;
    seg_mod12_by_base[n] = n == 4 || n == 5 ? ss : ds;
  }
  for (unsigned n = 0; n < 8; n++) {
    seg_mod0_rm16[n] = n == 2 || n == 3 ? ss : ds;
    seg_mod12_rm16[n] = n == 2 || n == 3 || n == 6 ? ss : ds;
  }
}

void disassembler::print_disassembly_intel(const x86_insn *insn,
                                           const QxDisasmOpcodeInfo_t *entry) {
  dis_sprintf("%s ", entry->IntelOpcode);
  if (entry->Operand1) (this->*entry->Operand1)(insn);
  const QxDisasmOperand_t rest[3] = {entry->Operand2, entry->Operand3, entry->Operand4};
  for (QxDisasmOperand_t op : rest) {
    if (!op) continue;
    dis_sprintf(", ");
    (this->*op)(insn);
  }
}

void disassembler::print_disassembly_att(const x86_insn *insn, const QxDisasmOpcodeInfo_t *entry) {
  dis_sprintf("%s ", entry->AttOpcode);
  const QxDisasmOperand_t rest[3] = {entry->Operand4, entry->Operand3, entry->Operand2};
  for (QxDisasmOperand_t op : rest) {
    if (!op) continue;
    (this->*op)(insn);
    dis_sprintf(", ");
  }
  if (entry->Operand1) (this->*entry->Operand1)(insn);
}

// ---- operand printers ----

const char *disassembler::reg8_name(const x86_insn *insn, unsigned r) const {
  return (r < 4 || insn->extend8b) ? general_8bit_regname_rex[r & 15] : general_8bit_regname[r & 7];
}

void disassembler::AL_Reg(const x86_insn *) {
  dis_sprintf("%s", general_8bit_regname[0]);
}
void disassembler::CL_Reg(const x86_insn *) {
  dis_sprintf("%s", general_8bit_regname[1]);
}
void disassembler::AX_Reg(const x86_insn *) {
  dis_sprintf("%s", general_16bit_regname[0]);
}
void disassembler::DX_Reg(const x86_insn *) {
  dis_sprintf("%s", general_16bit_regname[2]);
}
void disassembler::EAX_Reg(const x86_insn *) {
  dis_sprintf("%s", general_32bit_regname[0]);
}
void disassembler::RAX_Reg(const x86_insn *) {
  dis_sprintf("%s", general_64bit_regname[0]);
}

void disassembler::ES(const x86_insn *) {
  dis_sprintf("%s", segment_name[0]);
}
void disassembler::CS(const x86_insn *) {
  dis_sprintf("%s", segment_name[1]);
}
void disassembler::SS(const x86_insn *) {
  dis_sprintf("%s", segment_name[2]);
}
void disassembler::DS(const x86_insn *) {
  dis_sprintf("%s", segment_name[3]);
}
void disassembler::FS(const x86_insn *) {
  dis_sprintf("%s", segment_name[4]);
}
void disassembler::GS(const x86_insn *) {
  dis_sprintf("%s", segment_name[5]);
}

// REX.R can raise the reg field to 8-15, which names no segment register: it prints as the
// undefined name instead of reading past the eight-entry table.
void disassembler::Sw(const x86_insn *insn) {
  dis_sprintf("%s", segment_name[insn->nnn < 8 ? insn->nnn : 7]);
}

void disassembler::Cd(const x86_insn *insn) {
  dis_sprintf(intel_mode ? "cr%d" : "%%cr%d", insn->nnn);
}
void disassembler::Cq(const x86_insn *insn) {
  Cd(insn);
}
void disassembler::Dd(const x86_insn *insn) {
  dis_sprintf(intel_mode ? "dr%d" : "%%dr%d", insn->nnn);
}
void disassembler::Dq(const x86_insn *insn) {
  Dd(insn);
}
void disassembler::Td(const x86_insn *insn) {
  dis_sprintf(intel_mode ? "tr%d" : "%%tr%d", insn->nnn);
}

void disassembler::Reg8(const x86_insn *insn) {
  dis_sprintf("%s", reg8_name(insn, (insn->b1 & 7) | insn->rex_b));
}
void disassembler::RX(const x86_insn *insn) {
  dis_sprintf("%s", general_16bit_regname[(insn->b1 & 7) | insn->rex_b]);
}
void disassembler::ERX(const x86_insn *insn) {
  dis_sprintf("%s", general_32bit_regname[(insn->b1 & 7) | insn->rex_b]);
}
void disassembler::RRX(const x86_insn *insn) {
  dis_sprintf("%s", general_64bit_regname[(insn->b1 & 7) | insn->rex_b]);
}

void disassembler::OP_E(const x86_insn *insn, unsigned size) {
  if (insn->mod != 3) {
    (this->*resolve_fn)(insn, size);
    return;
  }
  switch (size) {
    case B_SIZE: dis_sprintf("%s", reg8_name(insn, insn->rm)); break;
    case W_SIZE: dis_sprintf("%s", general_16bit_regname[insn->rm]); break;
    case D_SIZE: dis_sprintf("%s", general_32bit_regname[insn->rm]); break;
    default: dis_sprintf("%s", general_64bit_regname[insn->rm]); break;
  }
}

void disassembler::Eb(const x86_insn *insn) {
  OP_E(insn, B_SIZE);
}
void disassembler::Ew(const x86_insn *insn) {
  OP_E(insn, W_SIZE);
}
void disassembler::Ed(const x86_insn *insn) {
  OP_E(insn, D_SIZE);
}
void disassembler::Eq(const x86_insn *insn) {
  OP_E(insn, Q_SIZE);
}
void disassembler::Ey(const x86_insn *insn) {
  OP_E(insn, insn->os_64 ? Q_SIZE : D_SIZE);
}
void disassembler::Ebd(const x86_insn *insn) {
  if (insn->mod == 3)
    dis_sprintf("%s", general_32bit_regname[insn->rm]);
  else
    (this->*resolve_fn)(insn, B_SIZE);
}
void disassembler::Ewd(const x86_insn *insn) {
  if (insn->mod == 3)
    dis_sprintf("%s", general_32bit_regname[insn->rm]);
  else
    (this->*resolve_fn)(insn, W_SIZE);
}

void disassembler::Gb(const x86_insn *insn) {
  dis_sprintf("%s", reg8_name(insn, insn->nnn));
}
void disassembler::Gw(const x86_insn *insn) {
  dis_sprintf("%s", general_16bit_regname[insn->nnn]);
}
void disassembler::Gd(const x86_insn *insn) {
  dis_sprintf("%s", general_32bit_regname[insn->nnn]);
}
void disassembler::Gq(const x86_insn *insn) {
  dis_sprintf("%s", general_64bit_regname[insn->nnn]);
}
void disassembler::Gy(const x86_insn *insn) {
  if (insn->os_64)
    Gq(insn);
  else
    Gd(insn);
}

void disassembler::Rw(const x86_insn *insn) {
  dis_sprintf("%s", general_16bit_regname[insn->rm]);
}
void disassembler::Rd(const x86_insn *insn) {
  dis_sprintf("%s", general_32bit_regname[insn->rm]);
}
void disassembler::Rq(const x86_insn *insn) {
  dis_sprintf("%s", general_64bit_regname[insn->rm]);
}
void disassembler::Ry(const x86_insn *insn) {
  if (insn->os_64)
    Rq(insn);
  else
    Rd(insn);
}

void disassembler::Pq(const x86_insn *insn) {
  dis_sprintf(intel_mode ? "mm%d" : "%%mm%d", insn->nnn & 7);
}
void disassembler::Nq(const x86_insn *insn) {
  dis_sprintf(intel_mode ? "mm%d" : "%%mm%d", insn->rm & 7);
}
void disassembler::OP_Q(const x86_insn *insn, unsigned size) {
  if (insn->mod == 3)
    dis_sprintf(intel_mode ? "mm%d" : "%%mm%d", insn->rm & 7);
  else
    (this->*resolve_fn)(insn, size);
}
void disassembler::Qd(const x86_insn *insn) {
  OP_Q(insn, D_SIZE);
}
void disassembler::Qq(const x86_insn *insn) {
  OP_Q(insn, Q_SIZE);
}

void disassembler::Vdq(const x86_insn *insn) {
  dis_sprintf(intel_mode ? "xmm%d" : "%%xmm%d", insn->nnn);
}
void disassembler::Vq(const x86_insn *insn) {
  Vdq(insn);
}
void disassembler::Vss(const x86_insn *insn) {
  Vdq(insn);
}
void disassembler::Vsd(const x86_insn *insn) {
  Vdq(insn);
}
void disassembler::Vps(const x86_insn *insn) {
  Vdq(insn);
}
void disassembler::Vpd(const x86_insn *insn) {
  Vdq(insn);
}
void disassembler::Udq(const x86_insn *insn) {
  dis_sprintf(intel_mode ? "xmm%d" : "%%xmm%d", insn->rm);
}
void disassembler::Ups(const x86_insn *insn) {
  Udq(insn);
}
void disassembler::Upd(const x86_insn *insn) {
  Udq(insn);
}

void disassembler::OP_W(const x86_insn *insn, unsigned size) {
  if (insn->mod == 3)
    Udq(insn);
  else
    (this->*resolve_fn)(insn, size);
}
void disassembler::Ww(const x86_insn *insn) {
  OP_W(insn, W_SIZE);
}
void disassembler::Wd(const x86_insn *insn) {
  OP_W(insn, D_SIZE);
}
void disassembler::Wq(const x86_insn *insn) {
  OP_W(insn, Q_SIZE);
}
void disassembler::Wdq(const x86_insn *insn) {
  OP_W(insn, XMM_SIZE);
}
void disassembler::Wss(const x86_insn *insn) {
  OP_W(insn, D_SIZE);
}
void disassembler::Wsd(const x86_insn *insn) {
  OP_W(insn, Q_SIZE);
}
void disassembler::Wps(const x86_insn *insn) {
  OP_W(insn, XMM_SIZE);
}
void disassembler::Wpd(const x86_insn *insn) {
  OP_W(insn, XMM_SIZE);
}

void disassembler::OP_M(const x86_insn *insn, unsigned size) {
  if (insn->mod == 3)
    dis_sprintf("(bad)");
  else
    (this->*resolve_fn)(insn, size);
}
void disassembler::Mb(const x86_insn *insn) {
  OP_M(insn, B_SIZE);
}
void disassembler::Mw(const x86_insn *insn) {
  OP_M(insn, W_SIZE);
}
void disassembler::Md(const x86_insn *insn) {
  OP_M(insn, D_SIZE);
}
void disassembler::Mq(const x86_insn *insn) {
  OP_M(insn, Q_SIZE);
}
void disassembler::Mt(const x86_insn *insn) {
  OP_M(insn, T_SIZE);
}
void disassembler::Mdq(const x86_insn *insn) {
  OP_M(insn, XMM_SIZE);
}
void disassembler::Mps(const x86_insn *insn) {
  OP_M(insn, XMM_SIZE);
}
void disassembler::Mpd(const x86_insn *insn) {
  OP_M(insn, XMM_SIZE);
}
void disassembler::Mss(const x86_insn *insn) {
  OP_M(insn, D_SIZE);
}
void disassembler::Msd(const x86_insn *insn) {
  OP_M(insn, Q_SIZE);
}
void disassembler::Ma(const x86_insn *insn) {
  OP_M(insn, 0);
}
void disassembler::Mp(const x86_insn *insn) {
  OP_M(insn, 0);
}
void disassembler::Ms(const x86_insn *insn) {
  OP_M(insn, 0);
}
void disassembler::Mx(const x86_insn *insn) {
  OP_M(insn, 0);
}

void disassembler::OP_O(const x86_insn *insn, unsigned size) {
  const char *seg = insn->seg_override != 0xFF ? seg_name(insn->seg_override) : segment_name[3];
  print_datasize(size);
  if (insn->as_64) {
    uint64_t off = fetch_qword();
    dis_sprintf("%s:0x%08x%08x", seg, (unsigned)(off >> 32), (unsigned)off);
  } else if (insn->as_32) {
    dis_sprintf("%s:0x%x", seg, fetch_dword());
  } else {
    dis_sprintf("%s:0x%x", seg, (unsigned)fetch_word());
  }
}
void disassembler::Ob(const x86_insn *insn) {
  OP_O(insn, B_SIZE);
}
void disassembler::Ow(const x86_insn *insn) {
  OP_O(insn, W_SIZE);
}
void disassembler::Od(const x86_insn *insn) {
  OP_O(insn, D_SIZE);
}
void disassembler::Oq(const x86_insn *insn) {
  OP_O(insn, Q_SIZE);
}

void disassembler::print_string_operand(unsigned size, const char *seg, const x86_insn *insn,
                                        bool dest) {
  unsigned reg = dest ? 7 : 6;
  const char *r = insn->as_64   ? general_64bit_regname[reg]
                  : insn->as_32 ? general_32bit_regname[reg]
                                : general_16bit_regname[reg];
  print_datasize(size);
  dis_sprintf(intel_mode ? "%s:[%s]" : "%s:(%s)", seg, r);
}

void disassembler::OP_X(const x86_insn *insn, unsigned size) {
  const char *seg = insn->seg_override != 0xFF ? seg_name(insn->seg_override) : segment_name[3];
  print_string_operand(size, seg, insn, false);
}
void disassembler::OP_Y(const x86_insn *insn, unsigned size) {
  print_string_operand(size, segment_name[0], insn, true);
}
void disassembler::OP_sY(const x86_insn *insn, unsigned size) {
  const char *seg = insn->seg_override != 0xFF ? seg_name(insn->seg_override) : segment_name[3];
  print_string_operand(size, seg, insn, true);
}
void disassembler::Xb(const x86_insn *insn) {
  OP_X(insn, B_SIZE);
}
void disassembler::Xw(const x86_insn *insn) {
  OP_X(insn, W_SIZE);
}
void disassembler::Xd(const x86_insn *insn) {
  OP_X(insn, D_SIZE);
}
void disassembler::Xq(const x86_insn *insn) {
  OP_X(insn, Q_SIZE);
}
void disassembler::Yb(const x86_insn *insn) {
  OP_Y(insn, B_SIZE);
}
void disassembler::Yw(const x86_insn *insn) {
  OP_Y(insn, W_SIZE);
}
void disassembler::Yd(const x86_insn *insn) {
  OP_Y(insn, D_SIZE);
}
void disassembler::Yq(const x86_insn *insn) {
  OP_Y(insn, Q_SIZE);
}
void disassembler::sYq(const x86_insn *insn) {
  OP_sY(insn, Q_SIZE);
}
void disassembler::sYdq(const x86_insn *insn) {
  OP_sY(insn, XMM_SIZE);
}

void disassembler::I1(const x86_insn *) {
  dis_sprintf(intel_mode ? "1" : "$1");
}
void disassembler::Ib(const x86_insn *) {
  dis_sprintf(intel_mode ? "0x%02x" : "$0x%02x", (unsigned)fetch_byte());
}
void disassembler::Iw(const x86_insn *) {
  dis_sprintf(intel_mode ? "0x%04x" : "$0x%04x", (unsigned)fetch_word());
}
void disassembler::Id(const x86_insn *) {
  dis_sprintf(intel_mode ? "0x%08x" : "$0x%08x", fetch_dword());
}
void disassembler::Iq(const x86_insn *) {
  uint64_t v = fetch_qword();
  dis_sprintf(intel_mode ? "0x%08x%08x" : "$0x%08x%08x", (unsigned)(v >> 32), (unsigned)v);
}
void disassembler::sIbw(const x86_insn *) {
  dis_sprintf(intel_mode ? "0x%04x" : "$0x%04x", (unsigned)(uint16_t)(int16_t)(int8_t)fetch_byte());
}
void disassembler::sIbd(const x86_insn *) {
  dis_sprintf(intel_mode ? "0x%08x" : "$0x%08x", (unsigned)(int32_t)(int8_t)fetch_byte());
}
void disassembler::sIbq(const x86_insn *) {
  uint64_t v = (uint64_t)(int64_t)(int8_t)fetch_byte();
  dis_sprintf(intel_mode ? "0x%08x%08x" : "$0x%08x%08x", (unsigned)(v >> 32), (unsigned)v);
}
void disassembler::sIdq(const x86_insn *) {
  uint64_t v = (uint64_t)(int64_t)(int32_t)fetch_dword();
  dis_sprintf(intel_mode ? "0x%08x%08x" : "$0x%08x%08x", (unsigned)(v >> 32), (unsigned)v);
}
void disassembler::IbIb(const x86_insn *) {
  unsigned a = fetch_byte(), b = fetch_byte();
  if (intel_mode)
    dis_sprintf("0x%02x, 0x%02x", a, b);
  else
    dis_sprintf("$0x%02x, $0x%02x", b, a);
}
void disassembler::IwIb(const x86_insn *) {
  unsigned w = fetch_word(), b = fetch_byte();
  if (intel_mode)
    dis_sprintf("0x%04x, 0x%02x", w, b);
  else
    dis_sprintf("$0x%02x, $0x%04x", b, w);
}

void disassembler::ST0(const x86_insn *) {
  dis_sprintf(intel_mode ? "st(0)" : "%%st(0)");
}
void disassembler::STi(const x86_insn *insn) {
  dis_sprintf(intel_mode ? "st(%d)" : "%%st(%d)", insn->rm & 7);
}

void disassembler::Apw(const x86_insn *) {
  unsigned off = fetch_word(), sel = fetch_word();
  dis_sprintf("%04x:%04x", sel, off);
}
void disassembler::Apd(const x86_insn *) {
  unsigned off = fetch_dword(), sel = fetch_word();
  dis_sprintf("%04x:%08x", sel, off);
}

void disassembler::Jb(const x86_insn *insn) {
  int32_t d = (int8_t)fetch_byte();
  dis_sprintf(".%+d", d);
  if (db_base == ~0ull) return;
  if (insn->is_64) {
    uint64_t t = db_base + db_eip + (int64_t)d;
    dis_sprintf(" (0x%08x%08x)", (unsigned)(t >> 32), (unsigned)t);
  } else if (insn->os_32) {
    dis_sprintf(" (0x%08x)", (unsigned)(uint32_t)(db_base + db_eip + (int64_t)d));
  } else {
    dis_sprintf(" (0x%08x)", (unsigned)(db_base + (uint16_t)(db_eip + (int64_t)d)));
  }
}
void disassembler::Jw(const x86_insn *) {
  int32_t d = (int16_t)fetch_word();
  dis_sprintf(".%+d", d);
  if (db_base == ~0ull) return;
  dis_sprintf(" (0x%08x)", (unsigned)(db_base + (uint16_t)(db_eip + (int64_t)d)));
}
void disassembler::Jd(const x86_insn *insn) {
  int32_t d = (int32_t)fetch_dword();
  dis_sprintf(".%+d", d);
  if (db_base == ~0ull) return;
  if (insn->is_64) {
    uint64_t t = db_base + db_eip + (int64_t)d;
    dis_sprintf(" (0x%08x%08x)", (unsigned)(t >> 32), (unsigned)t);
  } else {
    dis_sprintf(" (0x%08x)", (unsigned)(uint32_t)(db_base + db_eip + (int64_t)d));
  }
}
