// Decoding one instruction: the prefix scan, the walk through the opcode tables, the prefix
// words and the composition of the output line.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "disasm/disasm.h"

disassembler::disassembler() noexcept : intel_mode(true), hex_offsets(false) {
  set_syntax_intel();
}

unsigned disassembler::disasm(bool is_32, bool is_64, uint64_t base, uint64_t ip,
                              const uint8_t *instr, char *disbuf) {
  return decode(is_32, is_64, base, ip, instr, disbuf, 16).ilen;
}

unsigned disassembler::disasm(bool is_32, bool is_64, uint64_t base, uint64_t ip,
                              const uint8_t *instr, size_t avail, char *disbuf) {
  return decode(is_32, is_64, base, ip, instr, disbuf, avail).ilen;
}

// Reads past the supplied bytes give 0 and do not advance: the instruction ends there.
uint8_t disassembler::fetch_byte() {
  if (instr_cursor >= instr_end) {
    ran_out = true;
    return 0;
  }
  db_eip++;
  return *instr_cursor++;
}

uint16_t disassembler::fetch_word() {
  uint16_t lo = fetch_byte();
  return (uint16_t)(lo | (fetch_byte() << 8));
}

uint32_t disassembler::fetch_dword() {
  uint32_t lo = fetch_word();
  return lo | ((uint32_t)fetch_word() << 16);
}

uint64_t disassembler::fetch_qword() {
  uint64_t lo = fetch_dword();
  return lo | ((uint64_t)fetch_dword() << 32);
}

void disassembler::dis_sprintf(const char *fmt, ...) {
  if (out_cursor >= out_end) return;
  va_list ap;
  va_start(ap, fmt);
  size_t room = (size_t)(out_end - out_cursor) + 1;  // the NUL goes into the last character
  int n = vsnprintf(out_cursor, room, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  out_cursor += (size_t)n < room ? (size_t)n : room - 1;
}

void disassembler::dis_putc(char symbol) {
  if (out_cursor >= out_end) return;
  *out_cursor++ = symbol;
  *out_cursor = 0;
}

namespace {

bool is_prefix(uint8_t b, bool is_64) {
  switch (b) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0xF0:
    case 0xF2:
    case 0xF3: return true;
    default: return is_64 && (b & 0xF0) == 0x40;
  }
}

}  // namespace

x86_insn disassembler::decode(bool is_32, bool is_64, uint64_t base, uint64_t ip,
                              const uint8_t *instr, char *disbuf, size_t avail) {
  const QxDisasmTables &tables = qx_disasm_tables();
  x86_insn insn{};
  if (is_64) {
    insn.is_32 = insn.is_64 = insn.as_32 = insn.as_64 = insn.os_32 = 1;
  } else {
    insn.is_32 = insn.as_32 = insn.os_32 = is_32;
  }
  insn.seg_override = 0xFF;
  db_base = base;
  db_eip = ip;
  instr_cursor = instr;
  instr_end = instr + avail;
  ran_out = false;
  out_cursor = disbuf;
  out_end = disbuf + kLineSize - 1;
  *out_cursor = 0;
  resolve_fn = nullptr;

  unsigned sse_prefix = 0;  // 0 none, 1 66, 2 F3, 3 F2
  uint8_t rex = 0;
  unsigned prefixes = 0;  // counted bytes of the scan, the first opcode byte included
  for (;;) {
    if (instr_cursor >= instr_end) {
      // Only prefixes were given: they make up the instruction.
      insn.ilen = (uint32_t)(instr_cursor - instr);
      uint8_t last = insn.ilen ? instr[insn.ilen - 1] : 0x90;
      const QxDisasmOpcodeTable_t *t = is_64   ? tables.QxDisasmOpcodes64d
                                       : is_32 ? tables.QxDisasmOpcodes32
                                               : tables.QxDisasmOpcodes16;
      const QxDisasmOpcodeInfo_t *r = (const QxDisasmOpcodeInfo_t *)t[last].OpcodeInfo;
      if (insn.ilen) dis_sprintf("%s ", intel_mode ? r->IntelOpcode : r->AttOpcode);
      return insn;
    }
    uint8_t b = fetch_byte();
    prefixes++;
    if (is_64 && (b & 0xF0) == 0x40) {
      rex = b;
      continue;
    }
    if (!is_prefix(b, is_64)) {
      if (b == 0x0F) {
        insn.b1 = 0x100 | fetch_byte();
      } else {
        insn.b1 = b;
      }
      break;
    }
    rex = 0;
    switch (b) {
      case 0x26:
      case 0x2E:
      case 0x36:
      case 0x3E:
        if (!is_64) insn.seg_override = (b >> 3) & 3;
        break;
      case 0x64:
      case 0x65: insn.seg_override = b & 0xF; break;
      case 0x66:
        insn.os_32 = !insn.is_32;
        if (!sse_prefix) sse_prefix = 1;
        break;
      case 0x67:
        if (!is_64) insn.as_32 = !is_32;
        insn.as_64 = 0;
        break;
      case 0xF2: sse_prefix = 3; break;
      case 0xF3: sse_prefix = 2; break;
      default: break;
    }
  }
  if (rex) {
    insn.extend8b = 1;
    if (rex & 8) insn.os_64 = insn.os_32 = 1;
    if (rex & 4) insn.rex_r = 8;
    if (rex & 2) insn.rex_x = 8;
    if (rex & 1) insn.rex_b = 8;
  }

  const QxDisasmOpcodeTable_t *map;
  if (is_64)
    map = insn.os_64   ? tables.QxDisasmOpcodes64q
          : insn.os_32 ? tables.QxDisasmOpcodes64d
                       : tables.QxDisasmOpcodes64w;
  else
    map = insn.os_32 ? tables.QxDisasmOpcodes32 : tables.QxDisasmOpcodes16;
  QxDisasmOpcodeTable_t entry = map[insn.b1];

  if (instruction_has_modrm[insn.b1]) {
    if (entry.Attr == _GRP3BYTE) {
      entry = ((const QxDisasmOpcodeTable_t *)entry.OpcodeInfo)[fetch_byte()];
    }
    decode_modrm(&insn);
  }

  bool sse_consumed = false;
  const QxDisasmOpcodeInfo_t *record = nullptr;
  while (!record) {
    const QxDisasmOpcodeTable_t *next = (const QxDisasmOpcodeTable_t *)entry.OpcodeInfo;
    switch (entry.Attr) {
      case 0: record = (const QxDisasmOpcodeInfo_t *)entry.OpcodeInfo; break;
      case _GROUPN: entry = next[insn.nnn & 7]; break;
      case _SPLIT11B: entry = next[insn.mod == 3 ? 0 : 1]; break;
      case _GRPFP:
        if (insn.mod == 3)
          entry = tables.QxDisasmOpcodeInfoFP[(insn.b1 - 0xD8) * 64 + (insn.modrm & 0x3F)];
        else
          entry = next[insn.nnn & 7];
        break;
      case _GRP3DNOW: entry = tables.QxDisasm3DNowGroup[fetch_byte()]; break;
      case _GRPSSE:
        sse_consumed = true;
        entry = next[sse_prefix];
        break;
      case _GRPSSE66:
      case _GRPSSEF2:
      case _GRPSSEF3: {
        static const unsigned wanted[3] = {1, 3, 2};
        sse_consumed = true;
        if (sse_prefix == wanted[entry.Attr - _GRPSSE66])
          record = (const QxDisasmOpcodeInfo_t *)entry.OpcodeInfo;
        else
          record = (const QxDisasmOpcodeInfo_t *)tables.QxDisasmGroupSSE_ERR[sse_prefix].OpcodeInfo;
        break;
      }
      case _GRPRM: entry = next[insn.rm & 7]; break;
      case _GRP64B: entry = next[insn.os_64 ? 2 : insn.os_32 ? 1 : 0]; break;
      default:
        printf("Internal disassembler error - unknown attribute !\n");
        x86_insn fresh{};
        *disbuf = 0;
        return fresh;
    }
  }

  // Prefix words, in the order the prefixes came.
  const bool is_jcc =
      (insn.b1 >= 0x70 && insn.b1 <= 0x7F) || (insn.b1 >= 0x180 && insn.b1 <= 0x18F);
  uint8_t branch_hint = 0;
  for (unsigned n = 0; n + 1 < prefixes; n++) {
    uint8_t b = instr[n];
    if (b == 0xF0) {
      dis_sprintf("%s ", intel_mode ? tables.Ia_lock->IntelOpcode : tables.Ia_lock->AttOpcode);
    } else if ((b == 0xF2 || b == 0xF3) && !sse_consumed) {
      if (b == 0xF3 && insn.b1 == 0x90 && !insn.rex_b) continue;
      const QxDisasmOpcodeInfo_t *p = b == 0xF2 ? tables.Ia_repne : tables.Ia_rep;
      dis_sprintf("%s ", intel_mode ? p->IntelOpcode : p->AttOpcode);
    } else if (is_jcc && (b == 0x2E || b == 0x3E)) {
      branch_hint = b;
    }
  }

  if (insn.b1 == 0xE3 && insn.as_32 && !insn.as_64) record = tables.Ia_jecxz_Jb;
  if (insn.b1 == 0x90) {
    if (sse_prefix == 2)
      record = tables.Ia_pause;
    else if (!insn.rex_b)
      record = tables.Ia_nop;
  }

  if (intel_mode)
    print_disassembly_intel(&insn, record);
  else
    print_disassembly_att(&insn, record);

  if (branch_hint == 0x2E) dis_sprintf(", not taken");
  if (branch_hint == 0x3E) dis_sprintf(", taken");

  insn.ilen = (uint32_t)(instr_cursor - instr);
  return insn;
}
