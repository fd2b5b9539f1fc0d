// The inline forms of the translator that work on more than one register or on 16 bytes: MUL,
// IMUL, DIV and IDIV of the accumulator, SHLD and SHRD, and the full-width XMM moves. Each does
// what its handler does, or leaves for its slow path (the handler itself) before it changes
// anything: a divide whose divisor is 0 or whose quotient does not fit, a misaligned aligned move,
// a page crossing or a TLB miss. The host's own multiply, divide and double shift give the results;
// the flags the host leaves undefined are made as the handlers make them.

#include "cpu/exec/trace_emitter.h"

#if MIRVO_HAVE_TRANSLATOR

using namespace Xbyak::util;

namespace {

int at(const void *field) {
  return (int)((const u8 *)field - (const u8 *)&qx_cpu);
}

Xbyak::Reg sized(const Xbyak::Reg &r, int bits) {
  const int idx = r.getIdx();
  switch (bits) {
    case 8: return Xbyak::Reg8(idx, idx >= 4 && idx < 8);
    case 16: return Xbyak::Reg16(idx);
    case 32: return Xbyak::Reg32(idx);
    default: return Xbyak::Reg64(idx);
  }
}

constexpr u32 kind_logic(int bits) {
  return QX_LF_LOGIC8 + (bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 2 : 3);
}
constexpr u32 kAllArith = 0x8d5;
constexpr u32 kCfOf = QX_EFLAGS_CF | QX_EFLAGS_OF;

enum mul_div_op { op_mul, op_imul, op_div, op_idiv };

bool mul_div_form(u16 id, int *bits, int *op) {
  switch (id) {
#define QX_MUL_DIV_IDS(OP, K)                                \
  case QX_IA_##OP##_ALEb: *bits = 8, *op = K; return true;   \
  case QX_IA_##OP##_AXEw: *bits = 16, *op = K; return true;  \
  case QX_IA_##OP##_EAXEd: *bits = 32, *op = K; return true; \
  case QX_IA_##OP##_RAXEq: *bits = 64, *op = K; return true;
    QX_MUL_DIV_IDS(MUL, op_mul)
    QX_MUL_DIV_IDS(IMUL, op_imul)
    QX_MUL_DIV_IDS(DIV, op_div)
    QX_MUL_DIV_IDS(IDIV, op_idiv)
#undef QX_MUL_DIV_IDS
    default: return false;
  }
}

}  // namespace

// The record of a multiply, as the handlers leave it: the low half as a logic result, CF and OF
// set in EFLAGS where the product does not fit it (the host's CF in R8B), else read from the
// record as 0. The low half is in RAX.
void qx_trace_emitter_c::multiply_record(int bits) {
  if (bits == 8 || bits == 16) movzx(eax, sized(rax, bits));
  movzx(edx, r8b);
  imul(edx, edx, kCfOf);
  or_(dword[rbx + at(&qx_cpu.EFLAGS)], edx);
  xor_(edx, kAllArith);
  mov(dword[rbx + at(&qx_cpu.lazy_mask)], edx);
  mov(qword[rbx + at(&qx_cpu.lazy_result)], rax);
  mov(dword[rbx + at(&qx_cpu.lazy_kind)], kind_logic(bits));
  mov(byte[rbx + at(&qx_cpu.lazy_cf)], 0);
}

// The divisor in RCX (zero-extended, or sign-extended for IDIV), the dividend from the guest's
// registers: the quotient and remainder into them, or `slow` (the handler's #DE) before any
// register changes. The host's divide never traps: every case in which it would leaves first.
void qx_trace_emitter_c::divide(int bits, bool sign, Xbyak::Label &slow) {
  if (bits == 64)
    test(rcx, rcx);
  else
    test(ecx, ecx);
  jz(slow, T_NEAR);
  switch (bits) {
    case 8:
      if (sign) {
        // AX / r8 in 32 bits, where it cannot overflow; the quotient must fit a byte.
        movsx(eax, guest_reg(0, 16));
        cdq();
        idiv(ecx);
        movsx(r8d, al);
        cmp(r8d, eax);
        jne(slow, T_NEAR);
        shl(edx, 8);
        movzx(eax, al);
        or_(eax, edx);
      } else {
        movzx(eax, guest_reg(0, 16));
        mov(edx, eax);
        shr(edx, 8);
        cmp(edx, ecx);  // AH >= the divisor: the quotient does not fit
        jae(slow, T_NEAR);
        div(cl);
      }
      store_reg(0, rax, 16);
      return;
    case 16:
      movzx(eax, guest_reg(0, 16));
      movzx(edx, guest_reg(2, 16));
      if (sign) {
        shl(edx, 16);
        or_(eax, edx);
        cmp(eax, 0x80000000);
        je(slow, T_NEAR);
        cdq();
        idiv(ecx);
        movsx(r8d, ax);
        cmp(r8d, eax);
        jne(slow, T_NEAR);
      } else {
        cmp(edx, ecx);
        jae(slow, T_NEAR);
        div(cx);
      }
      store_reg(0, rax, 16);
      store_reg(2, rdx, 16);
      return;
    case 32:
      load_reg(rax, 0, 32);
      load_reg(rdx, 2, 32);
      if (sign) {
        // EDX:EAX / r32 in 64 bits; INT64_MIN (whose quotient never fits) leaves before.
        shl(rdx, 32);
        or_(rax, rdx);
        mov(r8, rax);
        neg(r8);
        jo(slow, T_NEAR);
        cqo();
        idiv(rcx);
        movsxd(r8, eax);
        cmp(r8, rax);
        jne(slow, T_NEAR);
        mov(eax, eax);
        mov(edx, edx);
      } else {
        cmp(edx, ecx);
        jae(slow, T_NEAR);
        div(ecx);
      }
      store_reg(0, rax, 32);
      store_reg(2, rdx, 32);
      return;
    default:
      load_reg(rax, 0, 64);
      load_reg(rdx, 2, 64);
      if (sign) {
        // Only a dividend that fits 64 bits, and not INT64_MIN: the handler takes the others.
        mov(r8, rax);
        sar(r8, 63);
        cmp(r8, rdx);
        jne(slow, T_NEAR);
        mov(r8, rax);
        neg(r8);
        jo(slow, T_NEAR);
        idiv(rcx);
      } else {
        cmp(rdx, rcx);
        jae(slow, T_NEAR);
        div(rcx);
      }
      store_reg(0, rax, 64);
      store_reg(2, rdx, 64);
      return;
  }
}

bool qx_trace_emitter_c::emit_mul_div(qxInstruction_c *i) {
  int bits, op;
  if (!mul_div_form(i->insn_id, &bits, &op)) return false;
  const bool sign = op == op_imul || op == op_idiv;
  const bool memory = !i->is_reg_form();
  if (memory && !qx_runs_mem_handler(i, long64)) return false;
  slow_path_t *slow = nullptr;
  if (memory || op >= op_div) slow = &new_slow_path();
  // The source into RCX, extended as the operation wants it (a multiply takes its low bits).
  if (memory) {
    if (!memory_operand(i, bits / 8, access::read, slow->entry)) {
      drop_slow_path();
      return false;
    }
    if (bits == 8)
      sign ? movsx(ecx, byte[rdi + rsi]) : movzx(ecx, byte[rdi + rsi]);
    else if (bits == 16)
      sign ? movsx(ecx, word[rdi + rsi]) : movzx(ecx, word[rdi + rsi]);
    else if (bits == 32 && sign && op == op_idiv)
      movsxd(rcx, dword[rdi + rsi]);
    else
      mov(sized(rcx, bits), ptr[rdi + rsi]);
  } else if (sign && bits <= 16) {
    movsx(ecx, guest_reg(i->rm_field, bits));
  } else {
    load_reg(rcx, i->rm_field, bits);
    if (sign && bits == 32 && op == op_idiv) movsxd(rcx, ecx);
  }
  if (op >= op_div) {
    // Divides change no flag: the record before stays where it is.
    divide(bits, sign, slow->entry);
    resume_here(*slow);
    return true;
  }
  // A multiply replaces every flag: the record before is dead once it has its operand.
  record.active = false;
  if (bits == 8)
    movzx(eax, guest_reg(0, 8));
  else
    load_reg(rax, 0, bits);
  const Xbyak::Reg src = sized(rcx, bits);
  if (sign)
    imul(src);
  else
    mul(src);
  setc(r8b);
  if (bits == 8) {
    store_reg(0, rax, 16);
  } else {
    store_reg(0, rax, bits);
    store_reg(2, rdx, bits);
  }
  if (!flags_dead_after(k)) multiply_record(bits);
  if (slow) resume_here(*slow);
  return true;
}

// CF and OF of a double shift into EFLAGS, the other four recorded from the result as a logic
// result, sign-extended as the handlers store it: the result in RAX, the host's CF in R8B. OF is
// the sign's change for SHLD and bit 30 against bit 31 (62 against 63) for SHRD, at every count.
void qx_trace_emitter_c::double_shift_flags(int bits, bool left) {
  movzx(edx, r8b);
  mov(rcx, rax);
  if (left) {
    shr(rcx, bits - 1);
    xor_(ecx, edx);
  } else {
    shr(rcx, bits - 2);
    mov(r8d, ecx);
    shr(r8d, 1);
    xor_(ecx, r8d);
  }
  and_(ecx, 1);
  shl(ecx, 11);
  or_(edx, ecx);
  mov(ecx, dword[rbx + at(&qx_cpu.EFLAGS)]);
  and_(ecx, ~kCfOf);
  or_(ecx, edx);
  mov(dword[rbx + at(&qx_cpu.EFLAGS)], ecx);
  if (bits == 16)
    movsx(rax, ax);
  else if (bits == 32)
    movsxd(rax, eax);
  mov(qword[rbx + at(&qx_cpu.lazy_result)], rax);
  mov(dword[rbx + at(&qx_cpu.lazy_kind)], kind_logic(bits));
  mov(dword[rbx + at(&qx_cpu.lazy_mask)],
      QX_EFLAGS_ZF | QX_EFLAGS_SF | QX_EFLAGS_AF | QX_EFLAGS_PF);
}

// SHLD and SHRD. A count of 0 (after the mask) changes no flag and writes nothing but the bits
// above a 32-bit register, so a count from CL, known only at run time, stores the record before
// it. A 16-bit one by 16 to 31, which moves the destination's own bits in again, is the handler's.
bool qx_trace_emitter_c::emit_double_shift(qxInstruction_c *i) {
  int bits;
  bool left;
  switch (i->insn_id) {
    case QX_IA_SHLD_EwGw: bits = 16, left = true; break;
    case QX_IA_SHLD_EdGd: bits = 32, left = true; break;
    case QX_IA_SHLD_EqGq: bits = 64, left = true; break;
    case QX_IA_SHRD_EwGw: bits = 16, left = false; break;
    case QX_IA_SHRD_EdGd: bits = 32, left = false; break;
    case QX_IA_SHRD_EqGq: bits = 64, left = false; break;
    default: return false;
  }
  const bool by_cl = i->opcode_byte == (left ? 0xa5 : 0xad);
  const unsigned mask = bits == 64 ? 0x3f : 0x1f;
  const unsigned count = (u8)i->imm_value & mask;
  const bool memory = !i->is_reg_form();
  if (memory && (!qx_runs_mem_handler(i, long64) || (!by_cl && count == 0))) return false;
  // A 16-bit double shift by 16 or more shifts the destination in again: the handler's.
  if (bits == 16 && !by_cl && count >= 16) return false;
  if (!by_cl && count == 0) {
    if (bits == 32) {
      load_reg(rax, i->rm_field, 32);
      store_reg(i->rm_field, rax, 32);
    }
    return true;
  }
  if (by_cl) flush_record();
  slow_path_t *slow = nullptr;
  if (memory || (by_cl && bits == 16)) slow = &new_slow_path();
  if (memory && !memory_operand(i, bits / 8, access::rmw, slow->entry)) {
    drop_slow_path();
    return false;
  }
  Xbyak::Label done, none;
  if (by_cl) {
    movzx(ecx, guest_reg(1, 8));
    and_(ecx, mask);
    jz(none, T_NEAR);
    if (bits == 16) {
      cmp(ecx, 15);
      ja(slow->entry, T_NEAR);
    }
  }
  const Xbyak::Reg a = sized(rax, bits), d = sized(rdx, bits);
  if (memory && bits == 16)
    movzx(eax, word[rdi + rsi]);
  else if (memory)
    mov(a, ptr[rdi + rsi]);
  else
    load_reg(rax, i->rm_field, bits);
  load_reg(rdx, i->reg_field, bits);
  if (left)
    by_cl ? shld(a, d, cl) : shld(a, d, (u8)count);
  else
    by_cl ? shrd(a, d, cl) : shrd(a, d, (u8)count);
  setc(r8b);
  if (memory)
    mov(ptr[rdi + rsi], a);
  else
    store_reg(i->rm_field, rax, bits);
  // The record before is replaced whole (CF and OF into EFLAGS, the others from the result).
  record.active = false;
  double_shift_flags(bits, left);
  if (by_cl) {
    jmp(done, T_NEAR);
    L(none);
    if (!memory && bits == 32) {
      load_reg(rax, i->rm_field, 32);
      store_reg(i->rm_field, rax, 32);
    }
    L(done);
  }
  if (slow) resume_here(*slow);
  return true;
}

// MOVUPS, MOVAPS and the moves that share their handlers (MOVUPD, MOVAPD, MOVDQU, MOVDQA,
// LDDQU, the non-temporal stores): 16 bytes between XMM registers, or between one and memory
// in one page; the aligned forms leave a misaligned address to the handler's #GP(0).
bool qx_trace_emitter_c::emit_xmm_move(qxInstruction_c *i) {
  const qx_opcode_entry_t &info = QxOpcodesTable[i->insn_id];
  if (i->is_reg_form()) {
    if (info.reg_fn != &MOVAPS_VpsWpsR) return false;
    movups(xmm0, ptr[rbx + at(&qx_cpu.xmm[i->rm_field])]);
    movups(ptr[rbx + at(&qx_cpu.xmm[i->reg_field])], xmm0);
    return true;
  }
  const QxExecutePtr_t fn = info.mem_fn;
  const bool load = fn == &MOVUPS_VpsWpsM || fn == &MOVAPS_VpsWpsM;
  const bool store = fn == &MOVUPS_WpsVpsM || fn == &MOVAPS_WpsVpsM;
  const bool aligned = fn == &MOVAPS_VpsWpsM || fn == &MOVAPS_WpsVpsM;
  if ((!load && !store) || !qx_runs_mem_handler(i, long64)) return false;
  slow_path_t &slow = new_slow_path();
  if (!memory_operand(i, 16, load ? access::read : access::write, slow.entry)) {
    drop_slow_path();
    return false;
  }
  if (aligned) {
    test(esi, 15);
    jnz(slow.entry, T_NEAR);
  }
  const Xbyak::Address reg = ptr[rbx + at(&qx_cpu.xmm[i->reg_field])];
  if (load) {
    movups(xmm0, ptr[rdi + rsi]);
    movups(reg, xmm0);
  } else {
    movups(xmm0, reg);
    movups(ptr[rdi + rsi], xmm0);
  }
  resume_here(slow);
  return true;
}

#endif  // MIRVO_HAVE_TRANSLATOR
