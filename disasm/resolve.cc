// ModRM, SIB and displacement decoding and the memory-operand printers.

#include "disasm/disasm.h"

void disassembler::decode_modrm(x86_insn *insn) {
  insn->modrm = fetch_byte();
  insn->mod = insn->modrm >> 6;
  insn->nnn = (insn->modrm >> 3) & 7;
  insn->rm = insn->modrm & 7;

  // Moves to and from control and debug registers always take the register form.
  if (insn->b1 >= 0x120 && insn->b1 <= 0x123) {
    insn->mod = 3;
    insn->nnn |= insn->rex_r;
    insn->rm |= insn->rex_b;
    return;
  }
  insn->nnn |= insn->rex_r;
  insn->rm |= insn->rex_b;
  if (insn->mod == 3) return;

  if (insn->as_32) {
    const bool w = insn->as_64;
    if ((insn->rm & 7) == 4) {
      insn->sib = fetch_byte();
      insn->scale = insn->sib >> 6;
      insn->index = ((insn->sib >> 3) & 7) | insn->rex_x;
      insn->base = (insn->sib & 7) | insn->rex_b;
      if (insn->mod == 0) {
        resolve_fn = w ? &disassembler::resolve64_mod0_rm4 : &disassembler::resolve32_mod0_rm4;
        if ((insn->base & 7) == 5) insn->displacement = fetch_dword();
      } else {
        resolve_fn =
            w ? &disassembler::resolve64_mod1or2_rm4 : &disassembler::resolve32_mod1or2_rm4;
        insn->displacement =
            insn->mod == 1 ? (uint32_t)(int32_t)(int8_t)fetch_byte() : fetch_dword();
      }
    } else if (insn->mod == 0) {
      resolve_fn = w ? &disassembler::resolve64_mod0 : &disassembler::resolve32_mod0;
      if ((insn->rm & 7) == 5) insn->displacement = fetch_dword();
    } else {
      resolve_fn = w ? &disassembler::resolve64_mod1or2 : &disassembler::resolve32_mod1or2;
      insn->displacement = insn->mod == 1 ? (uint32_t)(int32_t)(int8_t)fetch_byte() : fetch_dword();
    }
    return;
  }

  if (insn->mod == 0) {
    resolve_fn = &disassembler::resolve16_mod0;
    if (insn->rm == 6) insn->displacement = fetch_word();
  } else {
    resolve_fn = &disassembler::resolve16_mod1or2;
    insn->displacement = insn->mod == 1 ? (uint16_t)(int16_t)(int8_t)fetch_byte() : fetch_word();
  }
}

const char *disassembler::seg_name(unsigned n) const {
  return segment_name[n & 7];
}

void disassembler::resolve16_mod0(const x86_insn *insn, unsigned datasize) {
  const char *seg =
      insn->seg_override != 0xFF ? seg_name(insn->seg_override) : seg_mod0_rm16[insn->rm & 7];
  if (insn->rm == 6)
    print_memory_access16(datasize, seg, nullptr, (uint16_t)insn->displacement);
  else
    print_memory_access16(datasize, seg, index16[insn->rm & 7], 0);
}

void disassembler::resolve16_mod1or2(const x86_insn *insn, unsigned datasize) {
  const char *seg =
      insn->seg_override != 0xFF ? seg_name(insn->seg_override) : seg_mod12_rm16[insn->rm & 7];
  print_memory_access16(datasize, seg, index16[insn->rm & 7], (uint16_t)insn->displacement);
}

void disassembler::resolve32_mod0(const x86_insn *insn, unsigned datasize) {
  const char *seg = insn->seg_override != 0xFF ? seg_name(insn->seg_override) : segment_name[3];
  if ((insn->rm & 7) == 5) {
    const char *base = insn->is_64 ? (intel_mode ? "eip" : "%eip") : nullptr;
    print_memory_access32(datasize, seg, base, nullptr, 0, (int32_t)insn->displacement);
  } else {
    print_memory_access32(datasize, seg, general_32bit_regname[insn->rm], nullptr, 0, 0);
  }
}

void disassembler::resolve32_mod1or2(const x86_insn *insn, unsigned datasize) {
  const char *seg =
      insn->seg_override != 0xFF ? seg_name(insn->seg_override) : seg_mod12_by_base[insn->rm];
  print_memory_access32(datasize, seg, general_32bit_regname[insn->rm], nullptr, 0,
                        (int32_t)insn->displacement);
}

void disassembler::resolve32_mod0_rm4(const x86_insn *insn, unsigned datasize) {
  const char *seg =
      insn->seg_override != 0xFF ? seg_name(insn->seg_override) : seg_mod0_by_base[insn->base];
  const char *base = (insn->base & 7) == 5 ? nullptr : general_32bit_regname[insn->base];
  const char *index = insn->index == 4 ? nullptr : general_32bit_regname[insn->index];
  int32_t disp = (insn->base & 7) == 5 ? (int32_t)insn->displacement : 0;
  print_memory_access32(datasize, seg, base, index, insn->scale, disp);
}

void disassembler::resolve32_mod1or2_rm4(const x86_insn *insn, unsigned datasize) {
  const char *seg =
      insn->seg_override != 0xFF ? seg_name(insn->seg_override) : seg_mod12_by_base[insn->base];
  const char *index = insn->index == 4 ? nullptr : general_32bit_regname[insn->index];
  print_memory_access32(datasize, seg, general_32bit_regname[insn->base], index, insn->scale,
                        (int32_t)insn->displacement);
}

void disassembler::resolve64_mod0(const x86_insn *insn, unsigned datasize) {
  const char *seg = insn->seg_override != 0xFF ? seg_name(insn->seg_override) : segment_name[3];
  if ((insn->rm & 7) == 5)
    print_memory_access64(datasize, seg, intel_mode ? "rip" : "%rip", nullptr, 0,
                          (int32_t)insn->displacement);
  else
    print_memory_access64(datasize, seg, general_64bit_regname[insn->rm], nullptr, 0, 0);
}

void disassembler::resolve64_mod1or2(const x86_insn *insn, unsigned datasize) {
  const char *seg =
      insn->seg_override != 0xFF ? seg_name(insn->seg_override) : seg_mod12_by_base[insn->rm];
  print_memory_access64(datasize, seg, general_64bit_regname[insn->rm], nullptr, 0,
                        (int32_t)insn->displacement);
}

void disassembler::resolve64_mod0_rm4(const x86_insn *insn, unsigned datasize) {
  const char *seg =
      insn->seg_override != 0xFF ? seg_name(insn->seg_override) : seg_mod0_by_base[insn->base];
  const char *base = (insn->base & 7) == 5 ? nullptr : general_64bit_regname[insn->base];
  const char *index = insn->index == 4 ? nullptr : general_64bit_regname[insn->index];
  int32_t disp = (insn->base & 7) == 5 ? (int32_t)insn->displacement : 0;
  print_memory_access64(datasize, seg, base, index, insn->scale, disp);
}

void disassembler::resolve64_mod1or2_rm4(const x86_insn *insn, unsigned datasize) {
  const char *seg =
      insn->seg_override != 0xFF ? seg_name(insn->seg_override) : seg_mod12_by_base[insn->base];
  const char *index = insn->index == 4 ? nullptr : general_64bit_regname[insn->index];
  print_memory_access64(datasize, seg, general_64bit_regname[insn->base], index, insn->scale,
                        (int32_t)insn->displacement);
}

void disassembler::print_datasize(unsigned size) {
  if (!intel_mode) return;
  switch (size) {
    case B_SIZE: dis_sprintf("byte ptr "); break;
    case W_SIZE: dis_sprintf("word ptr "); break;
    case D_SIZE: dis_sprintf("dword ptr "); break;
    case Q_SIZE: dis_sprintf("qword ptr "); break;
    case XMM_SIZE: dis_sprintf("dqword ptr "); break;
    case T_SIZE: dis_sprintf("tbyte ptr "); break;
    default: break;
  }
}

void disassembler::print_memory_access16(int datasize, const char *seg, const char *index,
                                         uint16_t disp) {
  print_datasize(datasize);
  if (intel_mode) {
    if (!index)
      dis_sprintf("%s:0x%x", seg, (unsigned)disp);
    else if (disp == 0)
      dis_sprintf("%s:[%s]", seg, index);
    else
      dis_sprintf("%s:[%s%+d]", seg, index, (int)(int16_t)disp);
  } else {
    if (!index)
      dis_sprintf("%s:0x%x", seg, (unsigned)disp);
    else if (disp == 0)
      dis_sprintf("%s:(%s,1)", seg, index);
    else
      dis_sprintf("%s:%d(%s,1)", seg, (int)(int16_t)disp, index);
  }
}

void disassembler::print_memory_access32(int datasize, const char *seg, const char *base,
                                         const char *index, int scale, int32_t disp) {
  print_memory_access(datasize, seg, base, index, scale, disp, false);
}

void disassembler::print_memory_access64(int datasize, const char *seg, const char *base,
                                         const char *index, int scale, int32_t disp) {
  print_memory_access(datasize, seg, base, index, scale, disp, true);
}

void disassembler::print_memory_access(int datasize, const char *seg, const char *base,
                                       const char *index, int scale, int32_t disp, bool is64) {
  print_datasize(datasize);
  scale = 1 << scale;
  if (!base && !index) {
    if (is64) {
      uint64_t d = (uint64_t)(int64_t)disp;
      dis_sprintf("%s:0x%08x%08x", seg, (unsigned)(d >> 32), (unsigned)d);
    } else {
      dis_sprintf("%s:0x%x", seg, (unsigned)disp);
    }
    return;
  }
  if (intel_mode) {
    if (!index || !base) {
      const char *reg = base ? base : index;
      if (base || scale == 1) {
        if (disp == 0)
          dis_sprintf("%s:[%s]", seg, reg);
        else
          dis_sprintf("%s:[%s%+d]", seg, reg, disp);
      } else if (disp == 0) {
        dis_sprintf("%s:[%s*%d]", seg, reg, scale);
      } else {
        dis_sprintf("%s:[%s*%d%+d]", seg, reg, scale, disp);
      }
    } else if (scale == 1) {
      if (disp == 0)
        dis_sprintf("%s:[%s+%s]", seg, base, index);
      else
        dis_sprintf("%s:[%s+%s%+d]", seg, base, index, disp);
    } else if (disp == 0) {
      dis_sprintf("%s:[%s+%s*%d]", seg, base, index, scale);
    } else {
      dis_sprintf("%s:[%s+%s*%d%+d]", seg, base, index, scale, disp);
    }
    return;
  }
  if (!base) {
    if (disp == 0)
      dis_sprintf("%s:(,%s,%d)", seg, index, scale);
    else
      dis_sprintf("%s:%d(,%s,%d)", seg, disp, index, scale);
  } else if (!index) {
    if (disp == 0)
      dis_sprintf("%s:(%s)", seg, base);
    else
      dis_sprintf("%s:%d(%s)", seg, disp, base);
  } else if (disp == 0) {
    dis_sprintf("%s:(%s,%s,%d)", seg, base, index, scale);
  } else {
    dis_sprintf("%s:%d(%s,%s,%d)", seg, disp, base, index, scale);
  }
}
