// The 16/32-bit and 64-bit decoders against GNU objdump: instruction length and validity over a
// systematic corpus (every one- and two-byte opcode with a spread of ModRM, SIB and prefix
// forms), over code assembled by nasm, and over random byte strings.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "tests/support/x86_corpora.h"

namespace {

using namespace test_support;

// Tally of one corpus run. Every candidate ends up in exactly one of compared and skipped; the
// mismatch counters are subsets of compared. The example lists are capped, the counters are not.
struct Stats {
  unsigned compared = 0, length_mismatch = 0, validity_mismatch = 0, skipped = 0;
  std::vector<std::string> examples, vexamples;
  std::map<std::string, int> seen;
};

// Gets objdump's verdicts for the whole corpus in one batch, then pairs them by index with the
// decoder's own, so ref must keep the order of cands.
Stats compare(const std::vector<std::vector<u8>> &cands, Mode mode) {
  Stats st;
  auto ref = objdump_verdicts(cands, mode);
  for (size_t n = 0; n < cands.size(); n++) {
    Verdict ours = cpu_decoder_verdict(cands[n], mode);
    const Verdict &r = ref[n];
    if (r.text == "missing") {
      st.skipped++;
      continue;
    }
    if (ours.valid != r.valid || ours.length != r.length) {
      // The model's limits are consulted only on a disagreement, so a candidate outside them still
      // counts as compared when both sides agree.
      if (outside_model(cands[n], r, mode)) {
        st.skipped++;
        continue;
      }
    }
    if (ours.valid && r.valid) {
      st.compared++;
      if (ours.length != r.length) {
        st.length_mismatch++;
        // One example for each leading six characters of the hex dump, so that one faulty opcode
        // does not fill the list. The length and validity lists share this map: a prefix shown in
        // one is not shown in the other.
        if (st.examples.size() < 40 && st.seen[hexs(cands[n]).substr(0, 6)]++ == 0)
          st.examples.push_back("length " + hexs(cands[n]) + ": ours " +
                                std::to_string(ours.length) + " " + ours.text + ", objdump " +
                                std::to_string(r.length) + " " + r.text);
      }
      continue;
    }
    // Both call it invalid here. Their lengths may differ, which does not count as a mismatch.
    if (ours.valid == r.valid) {
      st.compared++;
      continue;
    }
    // Asks a second time with a plain invalid verdict in place of objdump's, so a candidate that
    // is outside the model only when taken as invalid is skipped too.
    if (outside_model(cands[n], r, mode) || outside_model(cands[n], Verdict{false, 0, ""}, mode)) {
      st.skipped++;
      continue;
    }
    st.compared++;
    st.validity_mismatch++;
    if (st.vexamples.size() < 40 && st.seen[hexs(cands[n]).substr(0, 6)]++ == 0)
      st.vexamples.push_back("validity " + hexs(cands[n]) + ": ours " +
                             (ours.valid ? ours.text : "invalid") + ", objdump " + r.text);
  }
  return st;
}

void expect_agreement(const Stats &st, const char *what) {
  std::string ex, vex;
  for (const auto &e : st.examples) ex += "  " + e + "\n";
  for (const auto &e : st.vexamples) vex += "  " + e + "\n";
  EXPECT_EQ(st.length_mismatch, 0u) << what << "\n" << ex;
  EXPECT_EQ(st.validity_mismatch, 0u) << what << "\n" << vex;
  // An empty corpus, or one skipped entirely, would otherwise pass with zero mismatches.
  EXPECT_GT(st.compared, 0u) << what;
}

class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { prepare_cpu_decoder(); }
};

TEST_F(DecoderTest, SystematicCorpus32) {
  expect_agreement(compare(systematic_corpus(Mode::k32), Mode::k32), "32-bit");
}
TEST_F(DecoderTest, SystematicCorpus16) {
  expect_agreement(compare(systematic_corpus(Mode::k16), Mode::k16), "16-bit");
}
TEST_F(DecoderTest, SystematicCorpus64) {
  expect_agreement(compare(systematic_corpus(Mode::k64), Mode::k64), "64-bit");
}
TEST_F(DecoderTest, RandomBytesManySeeds) {
  // A few seeds by default; MIRVO_DECODER_SEEDS asks for more (or fewer) rounds.
  const char *env = getenv("MIRVO_DECODER_SEEDS");
  // The seeds derive from the round number, so a larger count repeats the same rounds and adds new
  // ones. A value that atoi reads as 0 runs none.
  unsigned seeds = env ? (unsigned)atoi(env) : 4;
  for (unsigned s = 0; s < seeds; s++) {
    expect_agreement(compare(random_corpus(Mode::k32, 20000, 100 + s), Mode::k32), "random 32-bit");
    expect_agreement(compare(random_corpus(Mode::k64, 20000, 200 + s), Mode::k64), "random 64-bit");
    expect_agreement(compare(random_corpus(Mode::k16, 20000, 300 + s), Mode::k16), "random 16-bit");
  }
}
TEST_F(DecoderTest, RandomBytes32) {
  expect_agreement(compare(random_corpus(Mode::k32, 40000, 1), Mode::k32), "random 32-bit");
}
TEST_F(DecoderTest, RandomBytes16) {
  expect_agreement(compare(random_corpus(Mode::k16, 20000, 2), Mode::k16), "random 16-bit");
}
TEST_F(DecoderTest, RandomBytes64) {
  expect_agreement(compare(random_corpus(Mode::k64, 40000, 3), Mode::k64), "random 64-bit");
}

TEST_F(DecoderTest, NasmCorpora) {
  for (const nasm_guest_t &c : kNasmGuests) {
    auto cands = nasm_corpus(c.name, c.mode);
    // Fails early when the assembled corpus is missing or nearly empty.
    ASSERT_GT(cands.size(), 50u) << c.name;
    expect_agreement(compare(cands, c.mode), c.name);
  }
}

// Decoder records of the telling cases.
qxInstruction_c decode(std::vector<u8> bytes, Mode mode, int *ret = nullptr) {
  qxInstruction_c i;
  // Fields the decoder leaves unwritten then read as zero instead of stack contents.
  memset((void *)&i, 0, sizeof(i));
  qx_cpu.sse_ok = 1;
  // The 32-bit decoder serves both legacy modes and takes the default operand and address size
  // from this bit; it must be set before the call.
  qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.d_b = mode == Mode::k32;
  int r = mode == Mode::k64 ? qx_cpu.fetchDecode64(bytes.data(), &i, bytes.size())
                            : qx_cpu.fetchDecode32(bytes.data(), &i, bytes.size());
  if (ret) *ret = r;
  return i;
}

TEST_F(DecoderTest, RecordFields) {
  int r;
  // 15 prefixes then an opcode: more bytes than an instruction may have.
  std::vector<u8> many(15, 0x66);
  many.push_back(0x90);
  decode(many, Mode::k32, &r);
  EXPECT_EQ(r, -1);
  // F3 selects the scalar form whichever side of 66 it stands on; 66 counts only when alone.
  EXPECT_EQ(decode({0x66, 0xF3, 0x0F, 0x10, 0xC1}, Mode::k32).insn_id, QX_IA_MOVSS_VssWss);
  EXPECT_EQ(decode({0xF3, 0x66, 0x0F, 0x10, 0xC1}, Mode::k32).insn_id, QX_IA_MOVSS_VssWss);
  EXPECT_EQ(decode({0x66, 0x0F, 0x10, 0xC1}, Mode::k32).insn_id, QX_IA_MOVUPD_VpdWpd);
  // LOCK with a register destination is invalid: the id is 0, yet the length still covers all
  // three bytes.
  qxInstruction_c i = decode({0xF0, 0x01, 0xC0}, Mode::k32);
  EXPECT_EQ(i.insn_id, 0);
  EXPECT_EQ(i.insn_length, 3);
  // SIB byte 0x25 under mod 0 means no index (4) and no base (5), just a 32-bit displacement
  // stored low byte first.
  i = decode({0x8B, 0x04, 0x25, 1, 2, 3, 4}, Mode::k32);
  EXPECT_EQ(i.base_reg, QX_NIL_REG);
  EXPECT_EQ(i.index_reg, QX_NIL_REG);
  EXPECT_EQ(i.disp_or_imm2, 0x04030201u);
  EXPECT_EQ(i.seg_index, QX_SEG_REG_DS);
  i = decode({0x8B, 0x42, 0x10}, Mode::k16);  // [bp+si+10]
  EXPECT_EQ(i.seg_index, QX_SEG_REG_SS);
  EXPECT_EQ(i.disp_or_imm2, 0x10u);
  i = decode({0x8B, 0x46, 0x00}, Mode::k16);  // [bp+0]
  EXPECT_EQ(i.seg_index, QX_SEG_REG_SS);
  // Mod 0 with rm 6 is a bare 16-bit address rather than [bp], so the segment goes back to DS.
  i = decode({0x8B, 0x06, 0x34, 0x12}, Mode::k16);  // [1234]
  EXPECT_EQ(i.seg_index, QX_SEG_REG_DS);
  EXPECT_EQ(i.base_reg, QX_NIL_REG);
  EXPECT_EQ(i.disp_or_imm2, 0x1234u);
  // Control register moves ignore the mod field: 0x00 looks like a memory form but is decoded as a
  // register one.
  i = decode({0x0F, 0x22, 0x00}, Mode::k32);
  EXPECT_TRUE(i.is_reg_form());
  EXPECT_EQ(i.insn_id, QX_IA_MOV_CR0Rd);
  // A far call keeps its offset in the immediate and its selector in the second field; the length
  // is 1 + 2 + 2.
  i = decode({0x9A, 0x34, 0x12, 0x00, 0xF0}, Mode::k16);
  EXPECT_EQ(i.insn_length, 5);
  EXPECT_EQ(i.imm_value, 0x1234u);
  EXPECT_EQ(i.disp_or_imm2, 0xF000u);
  // 64-bit forms.
  i = decode({0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, Mode::k64);
  EXPECT_EQ(i.insn_length, 10);
  EXPECT_EQ(i.imm64(), 0x0807060504030201ull);
  // REX.W beats a 66 before it. In the next line the 66 follows the REX byte, which cancels the
  // REX and leaves a 16-bit move.
  EXPECT_EQ(decode({0x66, 0x48, 0x89, 0xC0}, Mode::k64).insn_id, QX_IA_MOV_EqGq);
  EXPECT_EQ(decode({0x48, 0x66, 0x89, 0xC0}, Mode::k64).insn_id, QX_IA_MOV_EwGw);
  // A CS override has no effect in 64-bit mode, and the REX after it still counts.
  i = decode({0x2E, 0x48, 0x8B, 0x00}, Mode::k64);
  EXPECT_EQ(i.insn_id, QX_IA_MOV_GqEq);
  EXPECT_EQ(i.seg_index, QX_SEG_REG_DS);
  i = decode({0x8B, 0x05, 0x10, 0, 0, 0}, Mode::k64);
  EXPECT_EQ(i.base_reg, QX_RIP_REG);
  EXPECT_EQ(i.ea_fn, &QxResolve64Base);
  i = decode({0x67, 0x8B, 0x05, 0x10, 0, 0, 0}, Mode::k64);
  EXPECT_EQ(i.base_reg, QX_RIP_REG);
  EXPECT_EQ(i.ea_fn, &QxResolve32Base);
  // REX.X turns index 4 into 12, a real register. Without it, as in the next decode, index 4 means
  // none.
  i = decode({0x42, 0x8B, 0x04, 0x24}, Mode::k64);
  EXPECT_EQ(i.base_reg, 4);
  EXPECT_EQ(i.index_reg, 12);
  i = decode({0x8B, 0x04, 0x24}, Mode::k64);
  EXPECT_EQ(i.index_reg, QX_NIL_REG);
  // r13 shares its low three bits with rBP but does not inherit the SS default.
  i = decode({0x41, 0x8B, 0x45, 0x00}, Mode::k64);
  EXPECT_EQ(i.base_reg, 13);
  EXPECT_EQ(i.seg_index, QX_SEG_REG_DS);
  // The absolute address follows the address size: 1 + 8 bytes, or 1 + 1 + 4 with a 67 prefix.
  EXPECT_EQ(decode({0xA3, 1, 2, 3, 4, 5, 6, 7, 8}, Mode::k64).insn_length, 9);
  EXPECT_EQ(decode({0x67, 0xA3, 1, 2, 3, 4}, Mode::k64).insn_length, 6);
  EXPECT_EQ(decode({0x0F, 0x38, 0xF1, 0x00}, Mode::k64).insn_id, QX_IA_MOVBE_EdGd);
  EXPECT_EQ(decode({0x48, 0x0F, 0x38, 0xF1, 0x00}, Mode::k64).insn_id, QX_IA_MOVBE_EqGq);
  EXPECT_EQ(decode({0xF2, 0x0F, 0x38, 0xF1, 0x00}, Mode::k64).insn_id, QX_IA_CRC32_GdEd);
  EXPECT_EQ(decode({0x06}, Mode::k64).insn_id, 0);
  EXPECT_EQ(decode({0x9A, 1, 2, 3, 4, 5, 6}, Mode::k64).insn_id, 0);
  EXPECT_EQ(decode({0xF3, 0x90}, Mode::k64).insn_id, QX_IA_PAUSE);
  EXPECT_EQ(decode({0xF3, 0x90}, Mode::k32).insn_id, QX_IA_PAUSE);
}

TEST_F(DecoderTest, ResolversWrapAtTheAddressSize) {
  qx_cpu.reg_file[3] = 1;                                           // BX
  qx_cpu.reg_file[6] = 1;                                           // SI
  qxInstruction_c i = decode({0x8B, 0x80, 0xFF, 0xFF}, Mode::k16);  // [bx+si+0xffff]
  // 1 + 1 + 0xFFFF is 0x10001, which wraps to 1 in 16 bits.
  EXPECT_EQ(QxResolve16BaseIndex(&i), 1u);
  qx_cpu.reg_file[0] = 0xFFFFFFF0;
  qx_cpu.reg_file[1] = 0x10;
  i = decode({0x8B, 0x84, 0xC8, 0x00, 0x01, 0x00, 0x00}, Mode::k32);  // [eax+ecx*8+0x100]
  // The index adds 0x10 * 8 = 0x80; the sum 0x100000170 wraps to 0x170.
  EXPECT_EQ(i.ea_fn(&i), (u64)(u32)(0xFFFFFFF0u + 0x100 + 0x80));
  qx_cpu.reg_file[QX_RIP_REG] = 0x1000;
  i = decode({0x8B, 0x05, 0xF0, 0xFF, 0xFF, 0xFF}, Mode::k64);  // [rip-0x10]
  // The displacement is added to whatever the RIP slot holds, here 0x1000, without adding the
  // instruction length.
  EXPECT_EQ(i.ea_fn(&i), 0xFF0u);
  qx_cpu.reg_file[12] = 0x123456789ull;
  i = decode({0x41, 0x8B, 0x04, 0x24}, Mode::k64);  // [r12]
  EXPECT_EQ(i.ea_fn(&i), 0x123456789ull);
}

}  // namespace
