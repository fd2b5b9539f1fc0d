#pragma once
// Host-CPU oracle for the integer instruction tests.
//
// Runs given instruction bytes natively on the host processor (x86-64, user mode) inside a forked
// child process and reports the general registers, RFLAGS, the data block and any fault the
// instruction raised. The emulator tests run the same bytes in the emulated processor, at the same
// linear addresses, and compare the two outcomes.
//
// Layout of the child's address space (all below 4 GB, so 32-bit addressing reaches it too):
//   kDataBase   .. +kDataSize   read/write data block (compared after the run)
//   kRoPage                     read-only page (faults on write)
//   kNoPage                     never mapped (faults on any access)
//   kStateBase                  register block the prologue loads and the epilogue stores
//   kCodeBase                   prologue, instruction, landing slots, epilogue
//
// Landing slots: after the instruction come kLandingSlots slots of kLandingSlotSize bytes; each
// records its number and jumps to the epilogue. Fall-through lands in slot 0; a branch with a
// displacement of k * kLandingSlotSize lands in slot k. `rip_out` reports the landing address, so
// branch targets and pushed return addresses can be compared with the emulator as they are.
//
// Faults are caught with a signal handler on an alternate stack; the hardware vector comes from the
// kernel's trap number (0 #DE, 6 #UD, 12 #SS, 13 #GP, 14 #PF, 17 #AC).

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/types.h"

namespace native {

constexpr u64 kDataBase = 0x00200000;
constexpr u32 kDataSize = 0x2000;
constexpr u64 kRoPage = kDataBase + kDataSize;
constexpr u64 kNoPage = kRoPage + 0x1000;
constexpr u64 kStateBase = 0x00300000;
constexpr u64 kCodeBase = 0x00400000;
constexpr u32 kCodeSize = 0x1000;
constexpr u32 kInsnOffset = 0x100;  // the instruction under test starts at kCodeBase + kInsnOffset
constexpr u64 kInsnAddress = kCodeBase + kInsnOffset;
constexpr int kLandingSlots = 8;
constexpr int kLandingSlotSize = 16;

// Arithmetic flag bits of RFLAGS.
constexpr u32 CF = 0x001, PF = 0x004, AF = 0x010, ZF = 0x040, SF = 0x080, OF = 0x800;
constexpr u32 DF = 0x400;
constexpr u32 kArithFlags = CF | PF | AF | ZF | SF | OF;

enum Reg { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };

struct CpuState {
  u64 gpr[16];
  u64 rflags;
};

struct Case {
  std::vector<u8> insn;  // instruction bytes as the 64-bit decoder reads them
  CpuState in;
  std::vector<u8> data;  // initial data block (kDataSize bytes; empty = zeros)
  // Run the bytes as 32-bit code (compatibility mode, selector 0x23). Only the low 32 bits of
  // the registers are meaningful afterwards.
  bool compat = false;
};

struct Outcome {
  CpuState out;
  std::vector<u8> data;
  int fault = -1;        // exception vector, -1 when the instruction completed; on a fault
                         // `out` holds the registers and flags at the faulting instruction
  u64 fault_addr = 0;    // faulting linear address of #PF
  u64 rip_out = 0;       // address execution continued at (landing slot)
  bool crashed = false;  // the child died outside the instruction (harness failure)
  // On a fault: the 512-byte FXSAVE image of the floating-point and SIMD state at the faulting
  // instruction, as the kernel saved it in the signal frame (empty when it gave none).
  std::vector<u8> fault_fxsave;
};

namespace detail {

// Offsets inside the register block.
constexpr u32 kInRegs = 0x000, kInFlags = 0x080, kOutRegs = 0x100, kOutFlags = 0x180,
              kHostRsp = 0x190, kLanding = 0x198, kFarPtr = 0x1a0;

// Linux user code selectors: 64-bit and 32-bit (compatibility mode).
constexpr u16 kUserCS64 = 0x33, kUserCS32 = 0x23;

inline void emit_abs(std::vector<u8> &c, u32 addr) {
  for (int k = 0; k < 4; k++) c.push_back((addr >> (8 * k)) & 0xff);
}

// mov r64, [abs32] (load=true) or mov [abs32], r64
inline void emit_mov_abs(std::vector<u8> &c, int reg, u32 addr, bool load) {
  c.push_back(0x48 | ((reg & 8) ? 0x04 : 0));
  c.push_back(load ? 0x8b : 0x89);
  c.push_back(0x04 | ((reg & 7) << 3));
  c.push_back(0x25);
  emit_abs(c, addr);
}

inline std::vector<u8> build_code(const std::vector<u8> &insn, bool compat) {
  std::vector<u8> c;
  const u32 st = (u32)kStateBase;
  // Save callee-saved host registers and the host stack pointer.
  for (u8 b : {0x53, 0x55, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57}) c.push_back(b);
  emit_mov_abs(c, RSP, st + kHostRsp, false);
  // push qword [abs]; popfq
  c.insert(c.end(), {0xff, 0x34, 0x25});
  emit_abs(c, st + kInFlags);
  c.push_back(0x9d);
  if (compat) {
    // 32-bit code addresses data through DS and ES, which 64-bit processes leave null.
    for (u8 b : {0x8c, 0xd0, 0x8e, 0xd8, 0x8e, 0xc0}) c.push_back(b);  // mov eax,ss; ds, es
  }
  for (int r = 0; r < 16; r++) emit_mov_abs(c, r, st + kInRegs + 8 * r, true);
  if (compat) {
    // jmp far [abs]: into the 32-bit code segment at the instruction.
    c.insert(c.end(), {0xff, 0x2c, 0x25});
    emit_abs(c, st + kFarPtr);
  } else {
    // Jump over padding to the fixed instruction offset.
    c.push_back(0xe9);
    s32 rel = (s32)kInsnOffset - (s32)(c.size() + 4);
    emit_abs(c, (u32)rel);
  }
  c.resize(kInsnOffset, 0xcc);
  c.insert(c.end(), insn.begin(), insn.end());
  const u32 slots_at = (u32)c.size();
  const u32 epilogue_at = slots_at + kLandingSlots * kLandingSlotSize;
  for (int k = 0; k < kLandingSlots; k++) {
    size_t slot = c.size();
    if (compat) {
      // mov byte [abs], k ; jmp far 0x33:epilogue (32-bit encodings)
      c.insert(c.end(), {0xc6, 0x05});
      emit_abs(c, st + kLanding);
      c.push_back((u8)k);
      c.push_back(0xea);
      emit_abs(c, (u32)(kCodeBase + epilogue_at));
      c.insert(c.end(), {(u8)kUserCS64, 0});
    } else {
      // mov dword [abs], k ; jmp epilogue
      c.insert(c.end(), {0xc7, 0x04, 0x25});
      emit_abs(c, st + kLanding);
      emit_abs(c, (u32)k);
      c.push_back(0xe9);
      emit_abs(c, (u32)(epilogue_at - (c.size() + 4)));
    }
    c.resize(slot + kLandingSlotSize, 0xcc);
  }
  for (int r = 0; r < 16; r++) emit_mov_abs(c, r, st + kOutRegs + 8 * r, false);
  emit_mov_abs(c, RSP, st + kHostRsp, true);
  c.push_back(0x9c);  // pushfq
  c.push_back(0xfc);  // cld: the host code after the epilogue expects DF clear
  c.push_back(0x58);  // pop rax
  emit_mov_abs(c, RAX, st + kOutFlags, false);
  for (u8 b : {0x41, 0x5f, 0x41, 0x5e, 0x41, 0x5d, 0x41, 0x5c, 0x5d, 0x5b, 0xc3}) c.push_back(b);
  return c;
}

struct Shared {
  CpuState out;
  int fault;
  u64 fault_addr;
  u64 rip_out;
  int done;
  int has_fxsave;
  u8 fxsave[512];
  u8 data[kDataSize];
};

inline sigjmp_buf &fault_jmp() {
  static sigjmp_buf buf;
  return buf;
}
inline Shared *&current() {
  static Shared *s;
  return s;
}

inline void on_fault(int, siginfo_t *si, void *ctx) {
  ucontext_t *uc = (ucontext_t *)ctx;
  Shared *s = current();
  s->fault = (int)uc->uc_mcontext.gregs[REG_TRAPNO];
  s->fault_addr = (u64)si->si_addr;
  s->rip_out = (u64)uc->uc_mcontext.gregs[REG_RIP];
  // Registers and flags as the faulting instruction left them.
  static const int order[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                                REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                REG_R12, REG_R13, REG_R14, REG_R15};
  for (int r = 0; r < 16; r++) s->out.gpr[r] = (u64)uc->uc_mcontext.gregs[order[r]];
  s->out.rflags = (u64)uc->uc_mcontext.gregs[REG_EFL];
  s->has_fxsave = uc->uc_mcontext.fpregs != nullptr;
  if (s->has_fxsave) memcpy(s->fxsave, uc->uc_mcontext.fpregs, sizeof s->fxsave);
  siglongjmp(fault_jmp(), 1);
}

inline bool map_fixed(u64 addr, u64 len, int prot) {
  void *p = mmap((void *)addr, len, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  return p == (void *)addr;
}

// Runs in the child: executes every case, writing the outcomes into shared memory.
[[noreturn]] inline void child_main(const std::vector<Case> &cases, Shared *shared) {
  static u8 altstack[65536];
  stack_t ss = {};
  ss.ss_sp = altstack;
  ss.ss_size = sizeof(altstack);
  sigaltstack(&ss, nullptr);
  struct sigaction sa = {};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) sigaction(sig, &sa, nullptr);
  if (!map_fixed(kDataBase, kDataSize, PROT_READ | PROT_WRITE) ||
      !map_fixed(kRoPage, 0x1000, PROT_READ) ||
      !map_fixed(kStateBase, 0x1000, PROT_READ | PROT_WRITE) ||
      !map_fixed(kCodeBase, kCodeSize, PROT_READ | PROT_WRITE | PROT_EXEC))
    _exit(3);
  u8 *state = (u8 *)kStateBase;
  for (size_t n = 0; n < cases.size(); n++) {
    const Case &c = cases[n];
    Shared *s = &shared[n];
    current() = s;
    std::vector<u8> code = build_code(c.insn, c.compat);
    memset((void *)kCodeBase, 0xcc, kCodeSize);
    memcpy((void *)kCodeBase, code.data(), code.size());
    memset((void *)kDataBase, 0, kDataSize);
    if (!c.data.empty()) memcpy((void *)kDataBase, c.data.data(), c.data.size());
    memcpy(state + kInRegs, c.in.gpr, sizeof(c.in.gpr));
    memcpy(state + kInFlags, &c.in.rflags, 8);
    memset(state + kLanding, 0, 4);
    u32 far_offset = (u32)kInsnAddress;
    u16 far_selector = kUserCS32;
    memcpy(state + kFarPtr, &far_offset, 4);
    memcpy(state + kFarPtr + 4, &far_selector, 2);
    s->fault = -1;
    if (sigsetjmp(fault_jmp(), 1) == 0) {
      ((void (*)())kCodeBase)();
      memcpy(s->out.gpr, state + kOutRegs, sizeof(s->out.gpr));
      memcpy(&s->out.rflags, state + kOutFlags, 8);
      u32 slot;
      memcpy(&slot, state + kLanding, 4);
      s->rip_out = kInsnAddress + c.insn.size() + (u64)slot * kLandingSlotSize;
    }
    memcpy(s->data, (void *)kDataBase, kDataSize);
    s->done = 1;
  }
  _exit(0);
}

}  // namespace detail

// Runs all cases natively, in one forked child. Returns one outcome per case.
inline std::vector<Outcome> run(const std::vector<Case> &cases) {
  using detail::Shared;
  std::vector<Outcome> out(cases.size());
  if (cases.empty()) return out;
  size_t bytes = sizeof(Shared) * cases.size();
  Shared *shared =
      (Shared *)mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    for (auto &o : out) o.crashed = true;
    return out;
  }
  memset(shared, 0, bytes);
  pid_t pid = fork();
  if (pid == 0) detail::child_main(cases, shared);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  for (size_t n = 0; n < cases.size(); n++) {
    Outcome &o = out[n];
    if (pid <= 0 || !shared[n].done) {
      o.crashed = true;
      continue;
    }
    o.out = shared[n].out;
    o.fault = shared[n].fault;
    o.fault_addr = shared[n].fault_addr;
    o.rip_out = shared[n].rip_out;
    if (o.fault >= 0 && shared[n].has_fxsave)
      o.fault_fxsave.assign(shared[n].fxsave, shared[n].fxsave + sizeof shared[n].fxsave);
    o.data.assign(shared[n].data, shared[n].data + kDataSize);
  }
  munmap(shared, bytes);
  return out;
}

inline Outcome run_one(const Case &c) {
  return run(std::vector<Case>{c})[0];
}

// Deterministic operand generator: edge values of the width mixed with pseudo-random ones.
class Operands {
 public:
  explicit Operands(u64 seed) : state_(seed ? seed : 0x9e3779b97f4a7c15ull) {}
  u64 next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // Edge values for a width in bits, sign-extended patterns included.
  static std::vector<u64> edges(int bits) {
    u64 m = bits == 64 ? ~0ull : ((1ull << bits) - 1);
    u64 top = 1ull << (bits - 1);
    return {0,       1,     2,    0x0f,     0x10,
            0x7f,    0x80,  0xff, top - 1,  top,
            top + 1, m - 1, m,    0x55 & m, 0xaaaaaaaaaaaaaaaaull & m};
  }
  // Random value whose bits above `bits` are random too (so upper-half handling is visible).
  u64 value(int bits) {
    u64 r = next();
    switch (next() % 4) {
      case 0: return r;
      case 1: return r & 0xff;
      case 2: return ~0ull ^ (r & 0xff);
      default: {
        auto e = edges(bits);
        return (r & ~(bits == 64 ? ~0ull : ((1ull << bits) - 1))) | e[next() % e.size()];
      }
    }
  }

 private:
  u64 state_;
};

// Flags that the processor manuals leave undefined after an instruction. Masked out of the
// comparison with the host; where this emulator fixes their value, tests check it separately.
struct UndefinedFlags {
  const char *mnemonic;
  u32 mask;
};

inline u32 undefined_flags(const std::string &mnemonic, unsigned count = 1, unsigned width = 32) {
  static const UndefinedFlags table[] = {
      {"and", AF},
      {"or", AF},
      {"xor", AF},
      {"test", AF},
      {"mul", SF | ZF | AF | PF},
      {"imul", SF | ZF | AF | PF},
      {"div", kArithFlags},
      {"idiv", kArithFlags},
      {"bt", OF | SF | AF | PF},
      {"bts", OF | SF | AF | PF},
      {"btr", OF | SF | AF | PF},
      {"btc", OF | SF | AF | PF},
      {"bsf", CF | OF | SF | AF | PF},
      {"bsr", CF | OF | SF | AF | PF},
      {"aaa", OF | SF | ZF | PF},
      {"aas", OF | SF | ZF | PF},
      {"aam", OF | AF | CF},
      {"aad", OF | AF | CF},
      {"daa", OF},
      {"das", OF},
  };
  for (const auto &e : table)
    if (mnemonic == e.mnemonic) return e.mask;
  if (mnemonic == "shl" || mnemonic == "sal" || mnemonic == "shr" || mnemonic == "sar") {
    unsigned c = count & (width == 64 ? 63 : 31);
    if (c == 0) return 0;
    u32 m = AF | (c != 1 ? OF : 0);
    if (c > width || (mnemonic != "sar" && c >= width)) m |= CF | OF;
    return m;
  }
  if (mnemonic == "shld" || mnemonic == "shrd") {
    unsigned c = count & (width == 64 ? 63 : 31);
    if (c == 0) return 0;
    if (c > width) return kArithFlags;
    return AF | (c != 1 ? OF : 0);
  }
  if (mnemonic == "rol" || mnemonic == "ror" || mnemonic == "rcl" || mnemonic == "rcr") {
    unsigned c = count & (width == 64 ? 63 : 31);
    return c != 1 ? OF : 0;
  }
  return 0;
}

}  // namespace native
