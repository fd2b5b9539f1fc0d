// The configured ISA features gate each SIMD family: an instruction whose feature is not
// configured decodes to the undefined-opcode handler (#UD), whatever the control registers say.
// The binding is made once per processor initialisation and cannot be undone, so the two
// configurations below run from the larger to the smaller in one test program of their own.

#include <gtest/gtest.h>

#include "tests/cpu/simd_harness.h"

using namespace simdtest;

namespace {

struct Row {
  const char *what;
  std::vector<u8> bytes;
  int fault;  // 6 (#UD) or -1
};

void expect_rows(const std::vector<Row> &rows) {
  for (const Row &r : rows) {
    emu_begin();
    qx_cpu.reg_file[native::RBX] = native::kDataBase + 0x800;
    qx_cpu.reg_file[native::RCX] = 0;
    qx_cpu.reg_file[native::RSP] = native::kDataBase + 0x1800;
    EXPECT_EQ(emu_exec(r.bytes), r.fault) << r.what;
  }
}

TEST(SimdFeatures, EachFamilyNeedsItsFeature) {
  qx_cpu.isa_extensions_bitmask = QX_ISA_X87 | QX_ISA_486 | QX_ISA_PENTIUM | QX_ISA_P6 |
                                  QX_ISA_MMX | QX_ISA_FXSAVE_FXRSTOR | QX_ISA_SSE | QX_ISA_SSE2 |
                                  QX_ISA_X86_64;
  qx_cpu.init_FetchDecodeTables();
  expect_rows({
      {"PADDB xmm (SSE2)", {0x66, 0x0F, 0xFC, 0xC1}, -1},
      {"PAVGB mm (SSE)", {0x0F, 0xE0, 0xC1}, -1},
      {"PADDQ mm (SSE2)", {0x0F, 0xD4, 0xC1}, -1},
      {"FXSAVE", {0x0F, 0xAE, 0x03}, -1},
      {"MOVDDUP (SSE3)", {0xF2, 0x0F, 0x12, 0xC1}, 6},
      {"PSHUFB mm (SSSE3)", {0x0F, 0x38, 0x00, 0xC1}, 6},
      {"PALIGNR xmm (SSSE3)", {0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x01}, 6},
      {"PTEST (SSE4.1)", {0x66, 0x0F, 0x38, 0x17, 0xC1}, 6},
      {"PMOVZXBW (SSE4.1)", {0x66, 0x0F, 0x38, 0x30, 0xC1}, 6},
      {"CRC32 (SSE4.2)", {0xF2, 0x0F, 0x38, 0xF0, 0xC1}, 6},
      {"PCMPISTRI (SSE4.2)", {0x66, 0x0F, 0x3A, 0x63, 0xC1, 0x00}, 6},
      {"AESENC (AES)", {0x66, 0x0F, 0x38, 0xDC, 0xC1}, 6},
      {"PCLMULQDQ (AES)", {0x66, 0x0F, 0x3A, 0x44, 0xC1, 0x00}, 6},
      {"XGETBV (XSAVE)", {0x0F, 0x01, 0xD0}, 6},
  });
  // MMX alone: the SSE extensions on MMX registers go too.
  qx_cpu.isa_extensions_bitmask =
      QX_ISA_X87 | QX_ISA_486 | QX_ISA_PENTIUM | QX_ISA_P6 | QX_ISA_MMX | QX_ISA_X86_64;
  qx_cpu.init_FetchDecodeTables();
  expect_rows({
      {"PADDB mm (MMX)", {0x0F, 0xFC, 0xC1}, -1},
      {"PAVGB mm (SSE)", {0x0F, 0xE0, 0xC1}, 6},
      {"PSHUFW (SSE or 3DNow!)", {0x0F, 0x70, 0xC1, 0x1B}, 6},
      {"PADDQ mm (SSE2)", {0x0F, 0xD4, 0xC1}, 6},
      {"LDMXCSR (SSE)", {0x0F, 0xAE, 0x13}, 6},
      {"FXSAVE (FXSAVE/FXRSTOR)", {0x0F, 0xAE, 0x03}, 6},
  });
}

}  // namespace
