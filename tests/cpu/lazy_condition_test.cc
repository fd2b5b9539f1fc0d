// The conditional jumps read the lazy-flags record directly (the signed conditions with SF != OF
// inline after ADD/ADC/SUB/SBB/CMP). Each of the sixteen conditions, after records of every kind
// and width made by the real handlers from registers with random upper bits, must give what the
// materialised EFLAGS say.

#include <gtest/gtest.h>

#include <random>

#include "cpu/cpu.h"
#include "cpu/instr.h"

namespace {

// These are the EFLAGS bit positions that the jump conditions depend on; AF is absent because no
// x86 jump condition tests it.
constexpr u32 CF = 0x1, PF = 0x4, ZF = 0x40, SF = 0x80, OF = 0x800;

// The reference model. The upper three bits of cc choose a predicate and bit 0 inverts it. With f
// = 80h (SF set, OF clear), cc = 0Ch gives cc >> 1 = 6, so SF != OF is true and the jump is taken;
// cc = 0Dh gives the opposite.
bool condition_of(unsigned cc, u32 f) {
  const bool cf = f & CF, pf = f & PF, zf = f & ZF, sf = f & SF, of = f & OF;
  bool r = false;
  switch (cc >> 1) {
    case 0: r = of; break;
    case 1: r = cf; break;
    case 2: r = zf; break;
    case 3: r = cf || zf; break;
    case 4: r = sf; break;
    case 5: r = pf; break;
    case 6: r = sf != of; break;
    case 7: r = zf || sf != of; break;
  }
  return (cc & 1) ? !r : r;
}

using handler_t = void (*)(qxInstruction_c *);

struct Producer {
  const char *name;
  handler_t fn;
};

TEST(LazyConditions, EveryConditionAfterEveryKindMatchesTheMaterialisedFlags) {
  const Producer producers[] = {
      {"add8", ADD_GbEbR},  {"add16", ADD_GwEwR}, {"add32", ADD_GdEdR}, {"add64", ADD_GqEqR},
      {"adc8", ADC_GbEbR},  {"adc16", ADC_GwEwR}, {"adc32", ADC_GdEdR}, {"adc64", ADC_GqEqR},
      {"sub8", SUB_GbEbR},  {"sub16", SUB_GwEwR}, {"sub32", SUB_GdEdR}, {"sub64", SUB_GqEqR},
      {"sbb8", SBB_GbEbR},  {"sbb16", SBB_GwEwR}, {"sbb32", SBB_GdEdR}, {"sbb64", SBB_GqEqR},
      {"cmp8", CMP_GbEbR},  {"cmp16", CMP_GwEwR}, {"cmp32", CMP_GdEdR}, {"cmp64", CMP_GqEqR},
      {"xor32", XOR_GdEdR}, {"inc32", INC_ERX},   {"dec16", DEC_RX},    {"neg32", NEG_EdR},
      {"shl16", SHL_EwR},   {"shr32", SHR_EdR},   {"sar8", SAR_EbR},    {"inc64", INC_EqR},
  };
  // Both tables are indexed by the condition number that condition_of() takes, so their order must
  // stay that of the x86 condition codes.
  const handler_t jd[16] = {JO_Jd, JNO_Jd, JB_Jd, JNB_Jd, JZ_Jd, JNZ_Jd, JBE_Jd, JNBE_Jd,
                            JS_Jd, JNS_Jd, JP_Jd, JNP_Jd, JL_Jd, JNL_Jd, JLE_Jd, JNLE_Jd};
  const handler_t jq[16] = {JO_Jq, JNO_Jq, JB_Jq, JNB_Jq, JZ_Jq, JNZ_Jq, JBE_Jq, JNBE_Jq,
                            JS_Jq, JNS_Jq, JP_Jq, JNP_Jq, JL_Jq, JNL_Jq, JLE_Jq, JNLE_Jq};
  // The widest limit keeps the target 1010h inside the code segment.
  qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled = 0xffffffff;
  std::mt19937_64 rng(34);
  // Values near the sign and carry boundaries of every width, with random upper bits.
  auto value = [&rng]() {
    // Half of the draws keep random upper bits over an edge: 123456789ABCDEF0h with edge 80h
    // becomes 1234567800000080h, so an 8-bit handler sees 80h under unrelated bits. Then one draw
    // in four is replaced by a bare edge.
    static const u64 edges[] = {0,          1,          0x7f,       0x80,       0xff,
                                0x7fff,     0x8000,     0xffff,     0x7fffffff, 0x80000000,
                                0xffffffff, ~0ull >> 1, 1ull << 63, ~0ull};
    u64 v = rng();
    if (rng() & 1) v = (v & ~0xffffffffull) ^ edges[rng() % 14];
    if (rng() % 4 == 0) v = edges[rng() % 14];
    return v;
  };
  for (int trial = 0; trial < 400; trial++) {
    const Producer &p = producers[trial % (sizeof(producers) / sizeof(producers[0]))];
    // Even trials use equal operands, which gives a zero result after SUB, CMP and XOR.
    const u64 a = value(), b = (trial & 1) ? value() : a;
    const u32 cf_in = (trial >> 1) & 1;
    qxInstruction_c alu{};
    alu.reg_field = 0;
    alu.rm_field = 3;
    alu.imm_value = 1 + (u32)(rng() % 20);  // shift count
    alu.opcode_byte = 0xc1;
    alu.mode_bits = QX_MB_REG | QX_MB_OS32 | QX_MB_AS32;
    // Restores the operands and the incoming carry as well as running the handler, because the
    // handler overwrites its destination and ADC and SBB read CF.
    auto produce = [&]() {
      qx_cpu.reg_file[0] = a;
      qx_cpu.reg_file[3] = b;
      qx_cpu.EFLAGS = 2 | cf_in;
      qx_cpu.lazy_mask = 0;
      p.fn(&alu);
    };
    produce();
    // The expected flags are materialised once, outside the loops.
    const u32 flags = qx_cpu.force_flags();
    for (int form = 0; form < 2; form++) {
      for (unsigned cc = 0; cc < 16; cc++) {
        SCOPED_TRACE(testing::Message() << p.name << " a=" << std::hex << a << " b=" << b
                                        << " cf=" << cf_in << " cc=" << cc << " form=" << form);
        // The record is made afresh before each jump, so that the jump reads the lazy form and not
        // the flags already forced above.
        produce();
        qxInstruction_c j{};
        j.imm_value = 0x10;
        // A taken jump ends at 1000h + 10h = 1010h; one not taken leaves RIP at 1000h.
        qx_cpu.RIP() = 0x1000;
        (form ? jq : jd)[cc](&j);
        qx_cpu.async_event = 0;
        EXPECT_EQ(qx_cpu.RIP() == 0x1010, condition_of(cc, flags));
      }
    }
  }
}

}  // namespace
