// x87 environment and state images: FNSTENV, FLDENV, FNSAVE and FRSTOR.
//
// Four environment layouts: real-mode (real and virtual-8086) or protected-mode form, each 14
// bytes with a 16-bit operand size and 28 bytes otherwise. 64-bit code uses the 28-byte
// protected form and keeps only the low 32 bits of the pointers. Real-mode forms hold the
// pointers as 20-bit (16-bit form) or 32-bit linear addresses and load with zero selectors. Each
// field at offset k lies at (E + k) masked by the address size, so a 16-bit image wraps at 64 KB.
// Stores write the fields in ascending order; loads read them in descending order and keep each
// one as it is read, so a fault leaves the fields before it in place.

#include "cpu/fpu/i387.h"

namespace {

struct env_image_t {
  u64 base;
  u64 mask;
  unsigned seg;
  bool real;  // real-mode layout
  bool big;   // 28 bytes
  u64 at(unsigned k) const { return (base + k) & mask; }
  unsigned size() const { return big ? 28 : 14; }
};

env_image_t env_image(qxInstruction_c *i) {
  qx_cpu_c &c = qx_cpu;
  env_image_t e;
  e.base = i->resolve();
  c.operand_eaddr = e.base;
  e.mask = qx_asize_mask[i->asize_index()];
  e.seg = i->seg_index;
  e.real = c.cpu_mode == QX_MODE_IA32_REAL || c.cpu_mode == QX_MODE_IA32_V8086;
  // os32() is also set with a 64-bit operand size.
  e.big = i->os32() != 0;
  return e;
}

void put16(const env_image_t &e, unsigned k, u16 v) {
  qx_cpu.write_virtual_word(e.seg, e.at(k), v);
}
void put32(const env_image_t &e, unsigned k, u32 v) {
  qx_cpu.write_virtual_dword(e.seg, e.at(k), v);
}
u16 get16(const env_image_t &e, unsigned k) {
  return qx_cpu.read_virtual_word(e.seg, e.at(k));
}
u32 get32(const env_image_t &e, unsigned k) {
  return qx_cpu.read_virtual_dword(e.seg, e.at(k));
}

// Replaces the tag of every non-empty register by the exact tag of its value.
void retag_from_values() {
  for (unsigned phys = 0; phys < 8; phys++)
    if (FPU_gettagi_phys(phys) != FPU_Tag_Empty)
      FPU_settagi_phys(FPU_tagof(qx_cpu.the_i387.st_space[phys]), phys);
}

void load_status_word(u16 sw) {
  qx_cpu.the_i387.swd = sw;
  qx_cpu.the_i387.tos = (sw >> 11) & 7;
}

}  // namespace

u64 fpu_save_environment(qxInstruction_c *i) {
  retag_from_values();
  const x87_state_t &f = qx_cpu.the_i387;
  const env_image_t e = env_image(i);
  const u16 sw = FPU_read_status_word();
  const u32 foo = f.foo & 0x7FF;
  if (e.real) {
    const u32 lip = ((u32)f.fcs << 4) + (u32)f.fip;
    const u32 ldp = ((u32)f.fds << 4) + (u32)f.fdp;
    if (e.big) {
      put32(e, 0, 0xFFFF0000u | f.cwd);
      put32(e, 4, 0xFFFF0000u | sw);
      put32(e, 8, 0xFFFF0000u | f.twd);
      put32(e, 12, 0xFFFF0000u | (lip & 0xFFFF));
      put32(e, 16, ((lip >> 16) << 12) | foo);
      put32(e, 20, 0xFFFF0000u | (ldp & 0xFFFF));
      put32(e, 24, (ldp >> 16) << 12);
    } else {
      put16(e, 0, f.cwd);
      put16(e, 2, sw);
      put16(e, 4, f.twd);
      put16(e, 6, (u16)lip);
      put16(e, 8, (u16)((((lip >> 16) & 0xF) << 12) | foo));
      put16(e, 10, (u16)ldp);
      put16(e, 12, (u16)(((ldp >> 16) & 0xF) << 12));
    }
  } else if (e.big) {
    put32(e, 0, 0xFFFF0000u | f.cwd);
    put32(e, 4, 0xFFFF0000u | sw);
    put32(e, 8, 0xFFFF0000u | f.twd);
    put32(e, 12, (u32)f.fip);
    put32(e, 16, f.fcs | (foo << 16));
    put32(e, 20, (u32)f.fdp);
    put32(e, 24, 0xFFFF0000u | f.fds);
  } else {
    put16(e, 0, f.cwd);
    put16(e, 2, sw);
    put16(e, 4, f.twd);
    put16(e, 6, (u16)f.fip);
    put16(e, 8, f.fcs);
    put16(e, 10, (u16)f.fdp);
    put16(e, 12, f.fds);
  }
  return e.at(e.size());
}

u64 fpu_load_environment(qxInstruction_c *i) {
  x87_state_t &f = qx_cpu.the_i387;
  const env_image_t e = env_image(i);
  if (e.real) {
    if (e.big) {
      f.fdp = (u64)((get32(e, 24) >> 12) & 0xFFFF) << 16;
      f.fdp |= get32(e, 20) & 0xFFFF;
      u32 d = get32(e, 16);
      f.fip = (u64)((d >> 12) & 0xFFFF) << 16;
      f.foo = d & 0x7FF;
      f.fip |= get32(e, 12) & 0xFFFF;
      f.twd = (u16)get32(e, 8);
      load_status_word((u16)get32(e, 4));
      FPU_load_control_word((u16)get32(e, 0));
    } else {
      f.fdp = (u64)((get16(e, 12) >> 12) & 0xF) << 16;
      f.fdp |= get16(e, 10);
      u16 w = get16(e, 8);
      f.fip = (u64)((w >> 12) & 0xF) << 16;
      f.foo = w & 0x7FF;
      f.fip |= get16(e, 6);
      f.twd = get16(e, 4);
      load_status_word(get16(e, 2));
      FPU_load_control_word(get16(e, 0));
    }
    f.fcs = 0;
    f.fds = 0;
  } else if (e.big) {
    f.fds = (u16)get32(e, 24);
    f.fdp = get32(e, 20);
    u32 d = get32(e, 16);
    f.fcs = (u16)d;
    f.foo = (d >> 16) & 0x7FF;
    f.fip = get32(e, 12);
    f.twd = (u16)get32(e, 8);
    load_status_word((u16)get32(e, 4));
    FPU_load_control_word((u16)get32(e, 0));
  } else {
    f.fds = get16(e, 12);
    f.fdp = get16(e, 10);
    f.fcs = get16(e, 8);
    f.fip = get16(e, 6);
    f.foo = 0;  // the 16-bit protected form holds no opcode
    f.twd = get16(e, 4);
    load_status_word(get16(e, 2));
    FPU_load_control_word(get16(e, 0));
  }
  return e.at(e.size());
}

void FNSTENV(qxInstruction_c *i) {
  prepareFPU(i, 0);
  fpu_save_environment(i);
  // The usual prologue of a guest exception handler: everything masked, nothing pending.
  qx_cpu.the_i387.cwd |= FPU_CW_Exceptions_Mask;
  qx_cpu.the_i387.swd &= ~(FPU_SW_Summary | FPU_SW_Backward);
}

void FLDENV(qxInstruction_c *i) {
  prepareFPU(i, 1);
  fpu_load_environment(i);
  retag_from_values();
}

void FNSAVE(qxInstruction_c *i) {
  prepareFPU(i, 0);
  const u64 a = fpu_save_environment(i);
  const u64 m = qx_asize_mask[i->asize_index()];
  for (int k = 0; k < 8; k++) {
    const qx_fpu_reg_t &r = FPU_reg(k);
    qx_cpu.write_virtual_qword(i->seg_index, (a + 10 * k) & m, r.fraction);
    qx_cpu.write_virtual_word(i->seg_index, (a + 10 * k + 8) & m, r.exp);
  }
  FPU_init();
}

void FRSTOR(qxInstruction_c *i) {
  prepareFPU(i, 1);
  const u64 a = fpu_load_environment(i);
  const u64 m = qx_asize_mask[i->asize_index()];
  for (int k = 0; k < 8; k++) {
    qx_fpu_reg_t r;
    r.fraction = qx_cpu.read_virtual_qword(i->seg_index, (a + 10 * k) & m);
    r.exp = qx_cpu.read_virtual_word(i->seg_index, (a + 10 * k + 8) & m);
    FPU_reg(k) = r;
    if (FPU_gettagi(k) != FPU_Tag_Empty) FPU_settagi(FPU_tagof(r), k);
  }
}
