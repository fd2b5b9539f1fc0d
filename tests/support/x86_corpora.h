#pragma once
// Corpora of x86 instruction bytes for the decoders and the disassembler, and GNU objdump's
// reading of them: a systematic corpus (every one- and two-byte opcode with a spread of ModRM,
// SIB and prefix forms), the code of the nasm guests, and random byte strings.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/cpu.h"

namespace test_support {

enum class Mode { k16, k32, k64 };

struct Verdict {
  bool valid;
  unsigned length;
  std::string text;
};

constexpr unsigned kBlock = 32;  // candidate bytes, then one-byte NOPs up to the block end

// Runs objdump over the candidates (each in a block of its own) and returns its first
// instruction of every block.
inline std::vector<Verdict> objdump_verdicts(const std::vector<std::vector<u8>> &cands, Mode mode,
                                             const char *options = "") {
  std::string bin = std::string("/tmp/mirvo_decoder_test_") + std::to_string(getpid()) + ".bin";
  {
    std::ofstream f(bin, std::ios::binary);
    for (const auto &c : cands) {
      u8 block[kBlock];
      memset(block, 0x90, sizeof(block));
      memcpy(block, c.data(), c.size());
      f.write((const char *)block, sizeof(block));
    }
  }
  const char *machine = mode == Mode::k64   ? "-m i386:x86-64"
                        : mode == Mode::k32 ? "-m i386"
                                            : "-m i8086";
  std::string cmd =
      std::string("objdump -D -b binary ") + machine + " " + options + " --insn-width=16 " + bin;
  FILE *p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::vector<Verdict> out(cands.size(), Verdict{false, 0, "missing"});
  char line[1024];
  while (p && fgets(line, sizeof(line), p)) {
    char *colon = strchr(line, ':');
    if (!colon || line[0] != ' ') continue;
    unsigned long off = strtoul(line, nullptr, 16);
    if (off % kBlock) continue;
    unsigned idx = off / kBlock;
    if (idx >= cands.size()) continue;
    // "   20:\t0f 0b      \tud2"
    char *bytes = colon + 2;
    char *tab = strchr(bytes, '\t');
    std::string hex = tab ? std::string(bytes, tab) : std::string(bytes);
    std::string text = tab ? std::string(tab + 1) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    unsigned n = 0;
    std::istringstream hs(hex);
    std::string b;
    while (hs >> b) n++;
    bool bad = text.find("(bad)") != std::string::npos || text.rfind(".byte", 0) == 0;
    out[idx] = Verdict{!bad, n, text};
  }
  if (p) pclose(p);
  remove(bin.c_str());
  return out;
}

// The processor's own decoder on the candidate.
inline Verdict cpu_decoder_verdict(const std::vector<u8> &c, Mode mode) {
  u8 block[kBlock];
  memset(block, 0x90, sizeof(block));
  memcpy(block, c.data(), c.size());
  qxInstruction_c i;
  memset((void *)&i, 0, sizeof(i));
  qx_cpu.sse_ok = 1;
  qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.d_b = mode == Mode::k32;
  int r = mode == Mode::k64 ? qx_cpu.fetchDecode64(block, &i, kBlock)
                            : qx_cpu.fetchDecode32(block, &i, kBlock);
  if (r < 0) return Verdict{false, 0, "incomplete"};
  // Valid means that running it does not raise #UD as an undefined encoding: memory-only
  // instructions in register form are bound to QxError.
  return Verdict{i.run_fn != &QxError, i.insn_length, get_qx_opcode_name(i.insn_id)};
}

inline std::string hexs(const std::vector<u8> &c) {
  std::string s;
  char b[4];
  for (u8 x : c) {
    snprintf(b, sizeof(b), "%02x ", x);
    s += b;
  }
  return s;
}

// Index of the opcode byte after the prefixes (REX included in 64-bit code).
inline size_t opcode_index(const std::vector<u8> &c, Mode mode) {
  size_t k = 0;
  while (k < c.size()) {
    u8 b = c[k];
    bool pfx = b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 ||
               b == 0x66 || b == 0x67 || b == 0xF0 || b == 0xF2 || b == 0xF3 ||
               (mode == Mode::k64 && b >= 0x40 && b <= 0x4F);
    if (!pfx) break;
    k++;
  }
  return k;
}

// Every opcode of the one- and two-byte maps, each with a set of ModRM forms (register, the
// displacement and SIB forms) and trailing bytes for immediates.
inline std::vector<std::vector<u8>> systematic_corpus(Mode mode) {
  std::vector<std::vector<u8>> out;
  static const u8 modrms[] = {0xC0, 0xC9, 0xD2, 0xDB, 0xE4, 0xED, 0xF6, 0xFF, 0x00, 0x05,
                              0x04, 0x44, 0x84, 0x45, 0x85, 0x0C, 0x14, 0x1D, 0x24, 0x2C,
                              0x34, 0x3C, 0x06, 0x46, 0x86, 0xE8, 0xF0, 0xF8, 0xD0, 0xC8};
  static const u8 tail[] = {0x25, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa};
  std::vector<std::vector<u8>> prefixes = {{}, {0x66}, {0xF3}, {0xF2}, {0x67}};
  if (mode == Mode::k64) {
    prefixes.push_back({0x48});
    prefixes.push_back({0x41});
    prefixes.push_back({0x66, 0x48});
  }
  auto emit = [&](const std::vector<u8> &pfx, std::vector<u8> op, u8 m, unsigned mlen) {
    std::vector<u8> c = pfx;
    c.insert(c.end(), op.begin(), op.end());
    c.push_back(m);
    for (unsigned k = 0; k < mlen && c.size() < 16; k++) c.push_back(tail[k % sizeof(tail)]);
    if (c.size() > 16) c.resize(16);
    out.push_back(c);
  };
  for (const auto &pfx : prefixes) {
    for (unsigned op = 0; op < 256; op++) {
      if (op == 0x0F) continue;
      bool is_prefix = op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E || op == 0x64 ||
                       op == 0x65 || op == 0x66 || op == 0x67 || op == 0xF0 || op == 0xF2 ||
                       op == 0xF3 || (mode == Mode::k64 && op >= 0x40 && op <= 0x4F);
      if (is_prefix) continue;
      for (u8 m : modrms) emit(pfx, {(u8)op}, m, 10);
    }
    for (unsigned op = 0; op < 256; op++) {
      if (op == 0x38 || op == 0x3A) {
        for (unsigned b3 = 0; b3 < 256; b3++)
          for (u8 m : {0xC1, 0x00, 0x44, 0x85}) emit(pfx, {0x0F, (u8)op, (u8)b3}, m, 8);
        continue;
      }
      for (u8 m : modrms) emit(pfx, {0x0F, (u8)op}, m, 10);
    }
  }
  return out;
}

inline std::vector<std::vector<u8>> random_corpus(Mode mode, unsigned n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<u8>> out;
  static const u8 favoured[] = {0x66, 0x67, 0xF2, 0xF3, 0x0F, 0x2E, 0x64, 0x48, 0x41, 0x4C};
  for (unsigned k = 0; k < n; k++) {
    std::vector<u8> c(16);
    for (auto &b : c) b = (u8)rng();
    // Bias the first bytes towards prefixes and escapes, where decoders differ most.
    for (unsigned j = 0; j < 3; j++)
      if (rng() % 3 == 0) c[j] = favoured[rng() % (mode == Mode::k64 ? 10 : 7)];
    out.push_back(c);
  }
  return out;
}

inline std::vector<std::vector<u8>> nasm_corpus(const char *name, Mode mode) {
  // Assembled ROM-free listing: decode sequentially with objdump first to split instructions.
  std::string bin = std::string(MIRVO_BINARY_DIR) + "/guests/" + name + ".bin";
  std::ifstream f(bin, std::ios::binary);
  std::vector<u8> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::vector<u8>> out;
  if (data.empty()) return out;
  const char *machine = mode == Mode::k64   ? "-m i386:x86-64"
                        : mode == Mode::k32 ? "-m i386"
                                            : "-m i8086";
  std::string cmd = std::string("objdump -D -b binary ") + machine + " --insn-width=16 " + bin;
  FILE *p = popen(cmd.c_str(), "r");
  char line[1024];
  while (p && fgets(line, sizeof(line), p)) {
    char *colon = strchr(line, ':');
    if (!colon || line[0] != ' ') continue;
    unsigned long off = strtoul(line, nullptr, 16);
    char *bytes = colon + 2;
    char *tab = strchr(bytes, '\t');
    std::istringstream hs(tab ? std::string(bytes, tab) : std::string(bytes));
    std::string b;
    unsigned n = 0;
    while (hs >> b) n++;
    if (off + n <= data.size() && n) out.emplace_back(data.begin() + off, data.begin() + off + n);
  }
  if (p) pclose(p);
  return out;
}

// Encodings whose validity the two decoders judge differently by design: instruction sets this
// processor does not provide (VEX/EVEX/XOP encodings, 3DNow!, system instructions newer than
// its feature set), undocumented encodings that processors execute but objdump rejects (SALC,
// the x87 register aliases), and prefixes objdump prints without judging them (LOCK).
inline bool outside_model(const std::vector<u8> &c, const Verdict &ref, Mode mode) {
  // objdump shows a REX prefix that is not next to the opcode as an instruction of its own;
  // the processor ignores such a REX and decodes the instruction as a whole.
  if (mode == Mode::k64 && ref.valid) {
    std::istringstream ts(ref.text);
    std::string w;
    bool only_prefixes = true, any_rex = false;
    while (ts >> w) {
      if (w.rfind("rex", 0) == 0) {
        any_rex = true;
        continue;
      }
      if (w == "cs" || w == "ds" || w == "es" || w == "ss" || w == "fs" || w == "gs" ||
          w == "data16" || w == "addr32" || w == "repz" || w == "repnz" || w == "lock")
        continue;
      only_prefixes = false;
    }
    if (only_prefixes && any_rex) return true;
  }
  for (u8 b : c)
    if (b == 0xF0) return true;
  size_t k = opcode_index(c, mode);
  if (k >= c.size()) return true;
  u8 op = c[k];
  if (op == 0x9B) return true;  // FWAIT followed by anything
  if (op == 0xD6) return true;  // SALC
  if (op >= 0xD8 && op <= 0xDF && k + 1 < c.size() && (c[k + 1] >> 6) == 3) return true;
  if ((op == 0xC4 || op == 0xC5 || op == 0x62 || op == 0x8F) && ref.valid) return true;
  if ((op == 0xC6 || op == 0xC7) && k + 1 < c.size() && c[k + 1] == 0xF8) return true;  // TSX
  if (op == 0x0F && k + 1 < c.size()) {
    u8 op2 = c[k + 1];
    if (op2 == 0x0F) return true;                     // 3DNow!
    if (op2 >= 0x18 && op2 <= 0x1F) return true;      // hint NOPs and their newer meanings
    if (op2 == 0x01 || op2 == 0xC7 || op2 == 0xAE) {  // newer system instructions
      if (ref.valid) return true;
      if (op2 == 0xAE && k + 2 < c.size() && c[k + 2] >= 0xE8) return true;
    }
    if (op2 == 0x78 || op2 == 0x79) return true;                 // VMX / SSE4a
    if (op2 == 0xB8 || op2 == 0xBC || op2 == 0xBD) return true;  // POPCNT/TZCNT/LZCNT prefixes
    if (op2 == 0xFF || op2 == 0xB9 || op2 == 0x0B) return true;  // UD0/UD1/UD2 forms
    if (op2 == 0x05 || op2 == 0x07 || op2 == 0x34 || op2 == 0x35) return true;  // fast calls
    if (op2 == 0x38 || op2 == 0x3A) {
      if (ref.valid) return true;  // newer three-byte instructions (SHA, GFNI, ADX ...)
      if (op2 == 0x38 && k + 2 < c.size() && (c[k + 2] & 0xFE) == 0xF0) return true;  // MOVBE
    }
    if (op2 == 0x0D || op2 == 0x24 || op2 == 0x26) return true;
    // MOVHLPS/MOVLHPS (register forms of 0F 12/16, undefined here), control registers that do
    // not exist (objdump decodes any number), GETSEC, the VIA padlock forms, the fence register
    // forms with a non-zero rm field and prefixed cache-control instructions.
    if (op2 == 0x12 || op2 == 0x16 || op2 == 0x20 || op2 == 0x22 || op2 == 0x37) return true;
    if (op2 == 0xA6 || op2 == 0xA7 || op2 == 0x08 || op2 == 0x09) return true;
    if (op2 == 0x2B && ref.valid) return true;
    if (op2 == 0xD7 && ref.valid)
      return true;  // objdump takes F2/F3 as REP here  // SSE4a MOVNTSS/MOVNTSD
  }
  static const char *const unsupported[] = {
      "rdrand",  "rdseed",   "tzcnt",      "lzcnt",  "endbr",    "rdpid",  "rdssp",
      "incssp",  "ptwrite",  "clflushopt", "clwb",   "xsaveopt", "xsavec", "xsaves",
      "xrstors", "umonitor", "umwait",     "tpause", "cldemote", "movdir", "wbnoinvd"};
  for (const char *u : unsupported)
    if (ref.text.rfind(u, 0) == 0) return true;
  return false;
}

// The processor's decoder as the corpora need it: every feature, quiet logs.
inline void prepare_cpu_decoder() {
  qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
  qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
  qx_cpu.isa_extensions_bitmask = ~0u;
  qx_cpu.init_FetchDecodeTables();
}

// The nasm guests whose code makes up the nasm corpora.
struct nasm_guest_t {
  const char *name;
  Mode mode;
};
inline constexpr nasm_guest_t kNasmGuests[] = {
    {"cpu_decode16", Mode::k16}, {"cpu_decode32", Mode::k32}, {"cpu_decode64", Mode::k64}};

}  // namespace test_support
