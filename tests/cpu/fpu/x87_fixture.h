#pragma once
// Runs x87 instruction bytes through the processor's own decoder and handlers in 32-bit protected
// mode (flat segments, no paging) or 64-bit mode, with the x87 state set up register by register.

#include <vector>

#include "cpu/fpu/i387.h"
#include "platform/devices.h"
#include "tests/cpu/native_emu.h"

namespace x87test {

using namespace native;

// Interrupt controller that counts the requests of the FPU error line.
class CountingPic : public qx_pic_stub_c {
 public:
  void raise_irq(unsigned irq) override {
    if (irq == 13) irq13++;
  }
  int irq13 = 0;
};

// Installs a CountingPic as the interrupt controller for a test's lifetime.
struct ScopedCountingPic {
  ScopedCountingPic() : saved(qx_devices.pic_dev) { qx_devices.pic_dev = &pic; }
  ~ScopedCountingPic() { qx_devices.pic_dev = saved; }
  CountingPic pic;
  qx_pic_stub_c *saved;
};

// Fresh processor state in 32-bit protected mode (CR0.NE set) with the x87 in its FNINIT state.
inline void start(bool mode64 = false) {
  Case c;
  c.insn = {0x90};
  memset(&c.in, 0, sizeof(c.in));
  c.in.gpr[RSP] = kDataBase + 0x1000;
  c.in.rflags = 0x202;
  if (mode64)
    emu_load(c);
  else
    emu_load32(c);
  FPU_init();
}

// Real mode with DS based at the data block, so that 16-bit offsets address it.
inline void start16() {
  Case c;
  c.insn = {0x90};
  memset(&c.in, 0, sizeof(c.in));
  c.in.rflags = 0x202;
  emu_load16(c);
  qx_cpu.sregs[QX_SEG_REG_DS].cache.u.segment.base = kDataBase;
  FPU_init();
}

// Decodes and runs one instruction at kInsnAddress; returns the fault vector or -1.
inline int exec(const std::vector<u8> &b, bool mode64 = false) {
  guest_write(kInsnAddress, b.data(), b.size());
  qxInstruction_c insn;
  if (!emu_decode_as(mode64, b, &insn)) return 254;
  return emu_step(&insn, kInsnAddress);
}

// Memory form `op /reg` addressing kDataBase + off through an absolute SIB address (the same in
// 32-bit and 64-bit code).
inline std::vector<u8> mem(u8 op, unsigned reg, u32 off) {
  u32 a = (u32)kDataBase + off;
  return {op, (u8)((reg << 3) | 4), 0x25, (u8)a, (u8)(a >> 8), (u8)(a >> 16), (u8)(a >> 24)};
}

// Memory form with a 16-bit address [disp16] (DS), after the given prefixes.
inline std::vector<u8> mem16(std::vector<u8> prefix, u8 op, unsigned reg, u16 disp) {
  prefix.insert(prefix.end(), {op, (u8)((reg << 3) | 6), (u8)disp, (u8)(disp >> 8)});
  return prefix;
}

inline qx_fpu_reg_t reg(u16 exp, u64 fraction) {
  return qx_fpu_reg_t{fraction, exp};
}
// Pushes a value the way a load does (tag valid).
inline void push(qx_fpu_reg_t v) {
  FPU_push();
  FPU_save_reg(v, 0);
}
inline qx_fpu_reg_t st(int i) {
  return FPU_reg(i);
}
inline u16 sw() {
  return FPU_read_status_word();
}
inline u32 data_dword(u32 off) {
  u32 v;
  guest_read(kDataBase + off, &v, 4);
  return v;
}
inline u16 data_word(u32 off) {
  u16 v;
  guest_read(kDataBase + off, &v, 2);
  return v;
}
inline void set_data(u32 off, const void *p, size_t n) {
  guest_write(kDataBase + off, p, n);
}

const qx_fpu_reg_t kOne = {0x8000000000000000ull, 0x3FFF};
const qx_fpu_reg_t kTwo = {0x8000000000000000ull, 0x4000};
const qx_fpu_reg_t kDefaultNaN = {0xC000000000000000ull, 0xFFFF};

inline bool same(const qx_fpu_reg_t &a, const qx_fpu_reg_t &b) {
  return a.fraction == b.fraction && a.exp == b.exp;
}

}  // namespace x87test
