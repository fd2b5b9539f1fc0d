#pragma once
// Host-CPU oracle for the SIMD instruction tests, built on the integer harness (native_harness.h,
// native_emu.h). The host side wraps the instruction between an FXRSTOR of the input state and
// an FXSAVE of the result, both at fixed addresses at the start of the data block, so the XMM
// registers, MXCSR, the MMX registers with their exponents, the abridged tag byte and TOP come
// back with the data block. The emulator side loads the same state into the processor, runs the
// instruction alone and reads the state back.

#include <cpuid.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/simd/simd.h"
#include "tests/cpu/native_emu.h"

namespace simdtest {

using native::Case;
using native::Outcome;

constexpr u64 kFxIn = native::kDataBase, kFxOut = native::kDataBase + 0x200;
constexpr u32 kCompareFrom = 0x400;  // data bytes below this hold the state images

struct SimdState {
  qx_xmm_reg_t xmm[16];
  u64 mm[8];    // significands of the physical x87 registers
  u16 exp[8];   // their sign and exponent
  u8 tags = 0;  // abridged tag byte (bit n: physical register n not empty)
  u8 top = 0;
  u16 fsw = 0;  // status word without TOP
  u16 fcw = 0x037F;
  u32 mxcsr = 0x1F80;
};

struct SimdCase {
  std::string name;
  std::vector<u8> insn;
  native::CpuState in{};
  std::vector<u8> data;  // kDataSize bytes
  SimdState simd{};
  bool compat = false;
};

struct SimdOutcome {
  Outcome o;
  SimdState simd{};
};

inline bool host_has(unsigned leaf1_ecx_bit) {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c >> leaf1_ecx_bit) & 1;
}

// The 512-byte image of a state (stack order equals physical order with TOP 0).
inline std::vector<u8> fx_image(const SimdState &s) {
  std::vector<u8> im(512, 0);
  u16 fcw = s.fcw, fsw = (u16)((s.fsw & 0xC7FF) | (s.top << 11));
  memcpy(&im[0], &fcw, 2);
  memcpy(&im[2], &fsw, 2);
  im[4] = s.tags;
  memcpy(&im[24], &s.mxcsr, 4);
  for (unsigned k = 0; k < 8; k++) {
    unsigned p = (s.top + k) & 7;
    memcpy(&im[32 + 16 * k], &s.mm[p], 8);
    memcpy(&im[40 + 16 * k], &s.exp[p], 2);
  }
  for (unsigned n = 0; n < 16; n++) memcpy(&im[160 + 16 * n], &s.xmm[n], 16);
  return im;
}

inline SimdState from_image(const u8 *im) {
  SimdState s;
  u16 fsw;
  memcpy(&fsw, im + 2, 2);
  s.top = (fsw >> 11) & 7;
  s.fsw = fsw & 0xC7FF;
  s.tags = im[4];
  memcpy(&s.mxcsr, im + 24, 4);
  for (unsigned k = 0; k < 8; k++) {
    unsigned p = (s.top + k) & 7;
    memcpy(&s.mm[p], im + 32 + 16 * k, 8);
    memcpy(&s.exp[p], im + 40 + 16 * k, 2);
  }
  for (unsigned n = 0; n < 16; n++) memcpy(&s.xmm[n], im + 160 + 16 * n, 16);
  return s;
}

inline void emit32(std::vector<u8> &b, u32 v) {
  for (int k = 0; k < 4; k++) b.push_back((u8)(v >> (8 * k)));
}

// FXRSTOR [kFxIn]; instruction; FXSAVE [kFxOut] (REX.W forms in 64-bit code).
inline std::vector<u8> wrapped(const SimdCase &c) {
  std::vector<u8> b;
  if (!c.compat) b.push_back(0x48);
  b.insert(b.end(), {0x0F, 0xAE, (u8)(c.compat ? 0x0D : 0x0C)});
  if (!c.compat) b.push_back(0x25);
  emit32(b, (u32)kFxIn);
  b.insert(b.end(), c.insn.begin(), c.insn.end());
  if (!c.compat) b.push_back(0x48);
  b.insert(b.end(), {0x0F, 0xAE, (u8)(c.compat ? 0x05 : 0x04)});
  if (!c.compat) b.push_back(0x25);
  emit32(b, (u32)kFxOut);
  return b;
}

inline Case native_case(const SimdCase &c) {
  Case n;
  n.insn = wrapped(c);
  n.in = c.in;
  n.data = c.data;
  n.data.resize(native::kDataSize, 0);
  std::vector<u8> im = fx_image(c.simd);
  memcpy(&n.data[0], im.data(), 512);
  n.compat = c.compat;
  return n;
}

inline std::vector<SimdOutcome> run_native(const std::vector<SimdCase> &cases) {
  std::vector<Case> nc;
  for (auto &c : cases) nc.push_back(native_case(c));
  std::vector<Outcome> out = native::run(nc);
  std::vector<SimdOutcome> r(out.size());
  for (size_t k = 0; k < out.size(); k++) {
    r[k].o = out[k];
    if (out[k].crashed) continue;
    // A faulting instruction never reaches the FXSAVE; the signal frame holds its state.
    if (out[k].fault >= 0 && !out[k].fault_fxsave.empty())
      r[k].simd = from_image(out[k].fault_fxsave.data());
    else
      r[k].simd = from_image(&out[k].data[kFxOut - native::kDataBase]);
  }
  return r;
}

// Loads the SIMD state into the emulated processor and enables SSE (CR4.OSFXSR).
inline void emu_load_simd(const SimdState &s) {
  x87_state_t &f = qx_cpu.the_i387;
  f.cwd = s.fcw;
  f.swd = s.fsw;
  f.foo = 0;
  f.fip = f.fdp = 0;
  f.fcs = f.fds = 0;
  f.tos = s.top;
  for (unsigned p = 0; p < 8; p++) {
    f.st_space[p].fraction = s.mm[p];
    f.st_space[p].exp = s.exp[p];
  }
  f.twd = 0;
  for (unsigned p = 0; p < 8; p++)
    f.twd |= (u16)(((s.tags >> p) & 1 ? (unsigned)FPU_tagof(f.st_space[p]) : 3) << (2 * p));
  for (unsigned n = 0; n < 16; n++) qx_cpu.xmm[n] = s.xmm[n];
  qx_cpu.mxcsr = s.mxcsr;
  qx_cpu.mxcsr_mask = 0xFFFF;
  qx_cpu.cpuid_std_function[1].edx |= 1u << 25;
  qx_cpu.cr4 |= 0x40600;  // OSFXSR, OSXMMEXCPT, OSXSAVE
  qx_cpu.XCR0 = 3;
  qx_cpu.handleSseModeChange();
  qx_cpu.async_event = 0;
}

inline SimdState emu_read_simd() {
  SimdState s;
  const x87_state_t &f = qx_cpu.the_i387;
  for (unsigned p = 0; p < 8; p++) {
    s.mm[p] = f.st_space[p].fraction;
    s.exp[p] = f.st_space[p].exp;
  }
  s.tags = qxsimd::pack_FPU_TW(f.twd);
  s.top = f.tos & 7;
  s.fsw = f.swd & 0xC7FF;
  for (unsigned n = 0; n < 16; n++) s.xmm[n] = qx_cpu.xmm[n];
  s.mxcsr = qx_cpu.mxcsr;
  return s;
}

// Runs one case in the emulator. `setup` may adjust the processor after the state is loaded.
template <class F>
inline SimdOutcome run_emu(const SimdCase &c, F setup) {
  SimdOutcome r;
  Case n = native_case(c);
  if (c.compat)
    native::emu_load32(n);
  else
    native::emu_load(n);
  emu_load_simd(c.simd);
  setup();
  qxInstruction_c insn;
  bool ok = c.compat ? native::emu_decode32(c.insn, &insn) : native::emu_decode(c.insn, &insn);
  if (!ok) {
    r.o.crashed = true;
    return r;
  }
  r.o.fault = native::emu_step(&insn, native::kInsnAddress);
  for (int k = 0; k < 16; k++) r.o.out.gpr[k] = qx_cpu.reg_file[k];
  r.o.out.rflags = qx_cpu.force_flags();
  r.o.data.resize(native::kDataSize);
  native::guest_read(native::kDataBase, r.o.data.data(), native::kDataSize);
  r.simd = emu_read_simd();
  return r;
}
inline SimdOutcome run_emu(const SimdCase &c) {
  return run_emu(c, [] {});
}

// A fresh 64-bit (or 32-bit) processor with zeroed SIMD state and SSE usable, for tests that
// drive the emulator alone with emu_exec.
inline void emu_begin(bool compat = false) {
  SimdCase c;
  c.compat = compat;
  c.data.assign(native::kDataSize, 0);
  c.in.gpr[native::RSP] = native::kDataBase + 0x1800;
  memset(&c.simd.xmm, 0, sizeof c.simd.xmm);
  memset(&c.simd.mm, 0, sizeof c.simd.mm);
  memset(&c.simd.exp, 0, sizeof c.simd.exp);
  Case n = native_case(c);
  if (compat)
    native::emu_load32(n);
  else
    native::emu_load(n);
  emu_load_simd(c.simd);
}

// Decodes and runs one instruction on the current emulated state; returns the fault vector or
// -1. The SSE gate is applied at decode time, so control-register changes come before the call.
inline int emu_exec(const std::vector<u8> &bytes) {
  qxInstruction_c insn;
  bool compat = qx_cpu.cpu_mode != QX_MODE_LONG_64;
  if (!(compat ? native::emu_decode32(bytes, &insn) : native::emu_decode(bytes, &insn))) return 255;
  return native::emu_step(&insn, native::kInsnAddress);
}

inline std::string hex(const void *p, size_t n) {
  std::string s;
  char buf[4];
  for (size_t k = n; k-- > 0;) {
    snprintf(buf, sizeof buf, "%02x", ((const u8 *)p)[k]);
    s += buf;
  }
  return s;
}

// Instruction bytes as text, in order.
inline std::string bytes_text(const std::vector<u8> &b) {
  std::string s;
  char buf[4];
  for (u8 x : b) snprintf(buf, sizeof buf, "%02x ", x), s += buf;
  return s;
}

// Differences between two outcomes as text (empty when they agree). A faulting case compares
// the vector only, unless `fault_state` asks for the SIMD and x87 state at the fault too (the
// host's comes from the signal frame; the general registers and memory then hold the
// emulator's exception frame and are not compared).
inline std::string diff(const SimdCase &c, const SimdOutcome &want, const SimdOutcome &got,
                        u32 flag_mask = native::kArithFlags, bool fault_state = false) {
  std::string d;
  auto add = [&](const std::string &what, const std::string &w, const std::string &g) {
    d += "  " + what + ": host " + w + " emulator " + g + "\n";
  };
  if (want.o.fault != got.o.fault) {
    add("fault", std::to_string(want.o.fault), std::to_string(got.o.fault));
    return d;
  }
  bool faulted = want.o.fault >= 0;
  if (faulted && (!fault_state || want.o.fault_fxsave.empty())) return d;
  unsigned nx = c.compat ? 8 : 16;
  u64 gmask = c.compat ? 0xFFFFFFFFull : ~0ull;
  for (int r = 0; r < 16 && !faulted; r++)
    if ((want.o.out.gpr[r] & gmask) != (got.o.out.gpr[r] & gmask))
      add("gpr" + std::to_string(r), hex(&want.o.out.gpr[r], 8), hex(&got.o.out.gpr[r], 8));
  if ((want.o.out.rflags ^ got.o.out.rflags) & flag_mask)
    add("rflags", hex(&want.o.out.rflags, 4), hex(&got.o.out.rflags, 4));
  for (unsigned n = 0; n < nx; n++)
    if (memcmp(&want.simd.xmm[n], &got.simd.xmm[n], 16))
      add("xmm" + std::to_string(n), hex(&want.simd.xmm[n], 16), hex(&got.simd.xmm[n], 16));
  for (unsigned p = 0; p < 8; p++) {
    if (want.simd.mm[p] != got.simd.mm[p])
      add("mm" + std::to_string(p), hex(&want.simd.mm[p], 8), hex(&got.simd.mm[p], 8));
    if (want.simd.exp[p] != got.simd.exp[p])
      add("exp" + std::to_string(p), hex(&want.simd.exp[p], 2), hex(&got.simd.exp[p], 2));
  }
  if (want.simd.tags != got.simd.tags) add("tags", hex(&want.simd.tags, 1), hex(&got.simd.tags, 1));
  if (want.simd.top != got.simd.top) add("top", hex(&want.simd.top, 1), hex(&got.simd.top, 1));
  if (want.simd.mxcsr != got.simd.mxcsr)
    add("mxcsr", hex(&want.simd.mxcsr, 4), hex(&got.simd.mxcsr, 4));
  for (u32 k = kCompareFrom; k < native::kDataSize && !faulted; k++)
    if (want.o.data[k] != got.o.data[k]) {
      add("data+" + std::to_string(k), hex(&want.o.data[k], 1), hex(&got.o.data[k], 1));
      break;
    }
  return d;
}

}  // namespace simdtest
