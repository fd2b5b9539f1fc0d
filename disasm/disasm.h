// Disassembler for the processor's diagnostics: turns the bytes of one guest instruction into one
// line of Intel-syntax text (the tables also carry the AT&T forms) and reports its length.
// It reads only the bytes it is given and writes only the text buffer it is given.

#pragma once

#include <cstddef>
#include <cstdint>

class disassembler;

// One decoded instruction: mode, sizes, prefixes and the ModRM/SIB fields.
struct x86_insn {
  uint32_t is_32, is_64;
  uint32_t as_32, as_64;
  uint32_t os_32, os_64;
  uint8_t extend8b;
  uint8_t rex_r, rex_x, rex_b;
  uint8_t seg_override;
  uint32_t b1;
  uint32_t ilen;
  uint8_t modrm, mod, nnn, rm;
  uint8_t sib, scale, index, base;
  uint32_t displacement;
};

typedef void (disassembler::*QxDisasmOperand_t)(const x86_insn *);
typedef void (disassembler::*QxDisasmResolve_t)(const x86_insn *, unsigned datasize);

struct QxDisasmOpcodeInfo_t {
  const char *IntelOpcode;
  const char *AttOpcode;
  QxDisasmOperand_t Operand1, Operand2, Operand3, Operand4;
  uint64_t Feature;
};

// Attribute 0, 6, 7, 8: the pointer is an opcode record; any other: the next table.
struct QxDisasmOpcodeTable_t {
  uint32_t Attr;
  const void *OpcodeInfo;
};

enum {
  _GROUPN = 1,
  _SPLIT11B = 2,
  _GRPFP = 3,
  _GRP3DNOW = 4,
  _GRPSSE = 5,
  _GRPSSE66 = 6,
  _GRPSSEF2 = 7,
  _GRPSSEF3 = 8,
  _GRPRM = 9,
  _GRP3BYTE = 10,
  _GRP64B = 11,
};

// Data sizes handed from an operand printer to the memory printers.
enum {
  B_SIZE = 0x100,
  W_SIZE = 0x200,
  D_SIZE = 0x300,
  Q_SIZE = 0x400,
  XMM_SIZE = 0x700,
  T_SIZE = 0x800,
};

// The opcode maps, built once on first use (disasm/dis_tables.cc).
struct QxDisasmTables {
  const QxDisasmOpcodeTable_t *QxDisasmOpcodes16, *QxDisasmOpcodes32;
  const QxDisasmOpcodeTable_t *QxDisasmOpcodes64w, *QxDisasmOpcodes64d, *QxDisasmOpcodes64q;
  const QxDisasmOpcodeTable_t *QxDisasmOpcodeInfoFP;  // 512 x87 register forms
  const QxDisasmOpcodeTable_t *QxDisasm3DNowGroup;    // 256 suffixes
  const QxDisasmOpcodeTable_t *QxDisasmGroupSSE_ERR;  // 4 x "(invalid)"
  const QxDisasmOpcodeInfo_t *Ia_Invalid, *Ia_nop, *Ia_pause, *Ia_jecxz_Jb;
  const QxDisasmOpcodeInfo_t *Ia_lock, *Ia_repne, *Ia_rep;
};
const QxDisasmTables &qx_disasm_tables();
extern const uint8_t instruction_has_modrm[512];

class disassembler {
 public:
  disassembler() noexcept;

  unsigned disasm(bool is_32, bool is_64, uint64_t base, uint64_t ip, const uint8_t *instr,
                  char *disbuf);
  // As disasm, with the number of valid bytes at instr: nothing beyond them is read.
  unsigned disasm(bool is_32, bool is_64, uint64_t base, uint64_t ip, const uint8_t *instr,
                  size_t avail, char *disbuf);
  x86_insn decode(bool is_32, bool is_64, uint64_t base, uint64_t ip, const uint8_t *instr,
                  char *disbuf, size_t avail = 16);

  void set_syntax_intel();
  void set_syntax_att();
  void toggle_syntax_mode();

  // The line buffer the caller supplies holds this many characters.
  static constexpr size_t kLineSize = 512;

  // Operand printers, one per operand code.
  void AL_Reg(const x86_insn *);
  void CL_Reg(const x86_insn *);
  void AX_Reg(const x86_insn *);
  void DX_Reg(const x86_insn *);
  void EAX_Reg(const x86_insn *);
  void RAX_Reg(const x86_insn *);
  void CS(const x86_insn *);
  void DS(const x86_insn *);
  void ES(const x86_insn *);
  void SS(const x86_insn *);
  void FS(const x86_insn *);
  void GS(const x86_insn *);
  void Sw(const x86_insn *);
  void Cd(const x86_insn *);
  void Cq(const x86_insn *);
  void Dd(const x86_insn *);
  void Dq(const x86_insn *);
  void Td(const x86_insn *);
  void Reg8(const x86_insn *);
  void RX(const x86_insn *);
  void ERX(const x86_insn *);
  void RRX(const x86_insn *);
  void Eb(const x86_insn *);
  void Ew(const x86_insn *);
  void Ed(const x86_insn *);
  void Eq(const x86_insn *);
  void Ey(const x86_insn *);
  void Ebd(const x86_insn *);
  void Ewd(const x86_insn *);
  void Gb(const x86_insn *);
  void Gw(const x86_insn *);
  void Gd(const x86_insn *);
  void Gq(const x86_insn *);
  void Gy(const x86_insn *);
  void Rw(const x86_insn *);
  void Rd(const x86_insn *);
  void Rq(const x86_insn *);
  void Ry(const x86_insn *);
  void Pq(const x86_insn *);
  void Nq(const x86_insn *);
  void Qd(const x86_insn *);
  void Qq(const x86_insn *);
  void Vq(const x86_insn *);
  void Vdq(const x86_insn *);
  void Vss(const x86_insn *);
  void Vsd(const x86_insn *);
  void Vps(const x86_insn *);
  void Vpd(const x86_insn *);
  void Udq(const x86_insn *);
  void Ups(const x86_insn *);
  void Upd(const x86_insn *);
  void Ww(const x86_insn *);
  void Wd(const x86_insn *);
  void Wq(const x86_insn *);
  void Wdq(const x86_insn *);
  void Wss(const x86_insn *);
  void Wsd(const x86_insn *);
  void Wps(const x86_insn *);
  void Wpd(const x86_insn *);
  void Mb(const x86_insn *);
  void Mw(const x86_insn *);
  void Md(const x86_insn *);
  void Mq(const x86_insn *);
  void Mt(const x86_insn *);
  void Mdq(const x86_insn *);
  void Mps(const x86_insn *);
  void Mpd(const x86_insn *);
  void Mss(const x86_insn *);
  void Msd(const x86_insn *);
  void Ma(const x86_insn *);
  void Mp(const x86_insn *);
  void Ms(const x86_insn *);
  void Mx(const x86_insn *);
  void Ob(const x86_insn *);
  void Ow(const x86_insn *);
  void Od(const x86_insn *);
  void Oq(const x86_insn *);
  void Xb(const x86_insn *);
  void Xw(const x86_insn *);
  void Xd(const x86_insn *);
  void Xq(const x86_insn *);
  void Yb(const x86_insn *);
  void Yw(const x86_insn *);
  void Yd(const x86_insn *);
  void Yq(const x86_insn *);
  void sYq(const x86_insn *);
  void sYdq(const x86_insn *);
  void I1(const x86_insn *);
  void Ib(const x86_insn *);
  void Iw(const x86_insn *);
  void Id(const x86_insn *);
  void Iq(const x86_insn *);
  void sIbw(const x86_insn *);
  void sIbd(const x86_insn *);
  void sIbq(const x86_insn *);
  void sIdq(const x86_insn *);
  void IbIb(const x86_insn *);
  void IwIb(const x86_insn *);
  void ST0(const x86_insn *);
  void STi(const x86_insn *);
  void Apw(const x86_insn *);
  void Apd(const x86_insn *);
  void Jb(const x86_insn *);
  void Jw(const x86_insn *);
  void Jd(const x86_insn *);

  // Memory printers chosen by decode_modrm.
  void resolve16_mod0(const x86_insn *, unsigned datasize);
  void resolve16_mod1or2(const x86_insn *, unsigned datasize);
  void resolve32_mod0(const x86_insn *, unsigned datasize);
  void resolve32_mod1or2(const x86_insn *, unsigned datasize);
  void resolve32_mod0_rm4(const x86_insn *, unsigned datasize);
  void resolve32_mod1or2_rm4(const x86_insn *, unsigned datasize);
  void resolve64_mod0(const x86_insn *, unsigned datasize);
  void resolve64_mod1or2(const x86_insn *, unsigned datasize);
  void resolve64_mod0_rm4(const x86_insn *, unsigned datasize);
  void resolve64_mod1or2_rm4(const x86_insn *, unsigned datasize);

 private:
  bool intel_mode;
  bool hex_offsets;

  const char *const *general_16bit_regname;
  const char *const *general_8bit_regname;
  const char *const *general_32bit_regname;
  const char *const *general_8bit_regname_rex;
  const char *const *general_64bit_regname;
  const char *const *segment_name;
  const char *const *index16;

  const char *seg_mod0_by_base[16];
  const char *seg_mod12_by_base[16];
  const char *seg_mod0_rm16[8];
  const char *seg_mod12_rm16[8];

  uint64_t db_eip;
  uint64_t db_base;
  const uint8_t *instr_cursor;
  const uint8_t *instr_end;  // one past the last byte the caller supplied
  bool ran_out;              // a read was asked for beyond instr_end
  char *out_cursor;
  char *out_end;  // last character of the line buffer (kept for the NUL)
  QxDisasmResolve_t resolve_fn;

  void initialize_modrm_segregs();
  void decode_modrm(x86_insn *insn);

  void print_disassembly_intel(const x86_insn *insn, const QxDisasmOpcodeInfo_t *entry);
  void print_disassembly_att(const x86_insn *insn, const QxDisasmOpcodeInfo_t *entry);
  void print_datasize(unsigned size);
  void print_memory_access16(int datasize, const char *seg, const char *index, uint16_t disp);
  void print_memory_access32(int datasize, const char *seg, const char *base, const char *index,
                             int scale, int32_t disp);
  void print_memory_access64(int datasize, const char *seg, const char *base, const char *index,
                             int scale, int32_t disp);
  void print_memory_access(int datasize, const char *seg, const char *base, const char *index,
                           int scale, int32_t disp, bool is64);

  const char *seg_name(unsigned n) const;
  const char *reg8_name(const x86_insn *insn, unsigned r) const;
  void OP_E(const x86_insn *insn, unsigned size);
  void OP_M(const x86_insn *insn, unsigned size);
  void OP_O(const x86_insn *insn, unsigned size);
  void OP_X(const x86_insn *insn, unsigned size);
  void OP_Y(const x86_insn *insn, unsigned size);
  void OP_sY(const x86_insn *insn, unsigned size);
  void OP_W(const x86_insn *insn, unsigned size);
  void OP_Q(const x86_insn *insn, unsigned size);
  void print_string_operand(unsigned size, const char *seg, const x86_insn *insn, bool dest);

  uint8_t fetch_byte();
  uint16_t fetch_word();
  uint32_t fetch_dword();
  uint64_t fetch_qword();

  void dis_sprintf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void dis_putc(char symbol);
};
