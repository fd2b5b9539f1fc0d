// CPUID: the feature set built from the cpuid options, the leaf table and the CPUID instruction's
// leaf selection, compared with the documented leaf values for several configurations.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/log_capture.h"
#include "cpu/cpu.h"
#include "frame/config.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"

// Compares the CPUID instruction with expected register values by running its handler directly on
// the global processor object. Each test writes a set of options into the simulator's parameters,
// rebuilds the feature mask and the leaf table from them, and reads leaves back through the
// registers. The order matters: options first, then the mask, then the APIC base, then the table.
// Options, mask, table and registers are global state shared by the tests, so the fixture writes
// the default options back after each one.
void CPUID(qxInstruction_c *i);

namespace {

// Fields follow the order EAX, EBX, ECX, EDX used in CPUID tables, not the register numbers, where
// ECX is 1, EDX 2 and EBX 3.
struct leaf_t {
  u32 eax, ebx, ecx, edx;
  bool operator==(const leaf_t &o) const {
    return eax == o.eax && ebx == o.ebx && ecx == o.ecx && edx == o.edx;
  }
};

std::ostream &operator<<(std::ostream &os, const leaf_t &l) {
  char buf[64];
  snprintf(buf, sizeof(buf), "{%08x %08x %08x %08x}", l.eax, l.ebx, l.ecx, l.edx);
  return os << buf;
}

leaf_t cpuid(u32 function, u32 subleaf = 0) {
  // Ones in the upper half show that the leaf is taken from EAX alone and that the result clears
  // the upper bits.
  qx_cpu.set_reg64(0, 0xffffffff00000000ull | function);
  qx_cpu.set_reg64(1, subleaf);
  qx_cpu.set_reg64(2, ~0ull);
  qx_cpu.set_reg64(3, ~0ull);
  // No decoded instruction is passed, so this works only while the handler takes its input from
  // the registers.
  CPUID(nullptr);
  // The results are zero-extended into the 64-bit registers.
  for (unsigned r = 0; r < 4; r++) EXPECT_EQ(qx_cpu.get_reg64(r) >> 32, 0u);
  return {qx_cpu.get_reg32(0), qx_cpu.get_reg32(3), qx_cpu.get_reg32(1), qx_cpu.get_reg32(2)};
}

// Records the processor's log lines while it lives.
using LogCapture = test_support::log_capture_t;

// The defaults double as the state TearDown restores. A new option needs a field here and a line
// in set_options, or its value leaks from one test into the next.
struct options_t {
  unsigned sse = 2;  // sse2
  bool mmx = true, sep = true, xapic = true;
  bool aes = false, movbe = false, xsave = false, fsgsbase = false;
  bool pcid = false, one_g_pages = false, winnt = false;
  int stepping = 3;
  const char *vendor = "GenuineIntel";
  const char *brand = "              Intel(R) Pentium(R) 4 CPU        ";
};

class CpuidTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qx_init_siminterface();
    if (!SIM->get_param_bool("cpuid.mmx")) qx_init_options();
  }

  void SetUp() override {
    qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
    // Reporting instead of aborting lets a refused configuration return to the test that expects
    // it.
    qx_cpu.setonoff(LOGLEV_PANIC, ACT_REPORT);
  }
  void TearDown() override {
    options_t defaults;
    // This restores the parameters only. The mask and the leaf table stay as last built, so a test
    // must call configure before it reads a leaf.
    set_options(defaults);
    qx_cpu.setonoff(LOGLEV_PANIC, ACT_FATAL);
  }

  static void set_options(const options_t &o) {
    SIM->get_param_enum("cpuid.sse")->set(o.sse);
    SIM->get_param_bool("cpuid.mmx")->set(o.mmx);
    SIM->get_param_bool("cpuid.sep")->set(o.sep);
    SIM->get_param_bool("cpuid.xapic")->set(o.xapic);
    SIM->get_param_bool("cpuid.aes")->set(o.aes);
    SIM->get_param_bool("cpuid.movbe")->set(o.movbe);
    SIM->get_param_bool("cpuid.xsave")->set(o.xsave);
    SIM->get_param_bool("cpuid.fsgsbase")->set(o.fsgsbase);
    SIM->get_param_bool("cpuid.pcid")->set(o.pcid);
    SIM->get_param_bool("cpuid.1g_pages")->set(o.one_g_pages);
    SIM->get_param_bool("cpuid.cpuid_limit_winnt")->set(o.winnt);
    SIM->get_param_num("cpuid.stepping")->set(o.stepping);
    SIM->get_param_string("cpuid.vendor_string")->set(o.vendor);
    SIM->get_param_string("cpuid.brand_string")->set(o.brand);
  }

  // Configures the processor as initialisation and reset do.
  static void configure(const options_t &o) {
    set_options(o);
    // A refused configuration leaves the mask as it was, so clearing it first keeps an earlier
    // test's bits from passing as this one's.
    qx_cpu.isa_extensions_bitmask = 0;
    qx_cpu.init_isa_features_bitmask();
    // Bit 11 (0x800) is the APIC global enable. It must be set before the table is built, which
    // takes the APIC feature bit from it.
    qx_cpu.apicbase = 0xfee00900;
    qx_cpu.set_cpuid_defaults();
  }
};

TEST_F(CpuidTest, DefaultConfiguration) {
  configure(options_t());
  EXPECT_EQ(qx_cpu.isa_extensions_bitmask, 0x80007dfu);
  // The vendor string runs through EBX, EDX, ECX, low byte first: 0x756e6547 is "Genu", EDX holds
  // "ineI" and ECX "ntel".
  EXPECT_EQ(cpuid(0), (leaf_t{3, 0x756e6547, 0x6c65746e, 0x49656e69}));  // "GenuineIntel"
  // 0xf23 is family 15, model 2, stepping 3. The 8 in EBX bits 8 to 15 counts 8-byte units, a
  // 64-byte CLFLUSH line.
  EXPECT_EQ(cpuid(1), (leaf_t{0xf23, 0x800, 0x2000, 0x07cbfbff}));
  EXPECT_EQ(cpuid(2), (leaf_t{0x410601, 0, 0, 0}));
  EXPECT_EQ(cpuid(3), (leaf_t{0, 0, 0, 0}));
  EXPECT_EQ(cpuid(7), (leaf_t{0, 0, 0, 0}));  // above the highest leaf: leaf 3
  EXPECT_EQ(cpuid(0x80000000), (leaf_t{0x80000008, 0, 0, 0}));
  EXPECT_EQ(cpuid(0x80000001), (leaf_t{0, 0, 1, 0x2a100800}));
  EXPECT_EQ(cpuid(0x80000002), (leaf_t{0x20202020, 0x20202020, 0x20202020, 0x6e492020}));
  EXPECT_EQ(cpuid(0x80000003), (leaf_t{0x286c6574, 0x50202952, 0x69746e65, 0x52286d75}));
  // The default brand string has 47 characters; the 48th byte is 0.
  EXPECT_EQ(cpuid(0x80000004), (leaf_t{0x20342029, 0x20555043, 0x20202020, 0x00202020}));
  EXPECT_EQ(cpuid(0x80000005), (leaf_t{0, 0, 0, 0}));
  EXPECT_EQ(cpuid(0x80000006), (leaf_t{0, 0x42004200, 0x02008140, 0}));
  EXPECT_EQ(cpuid(0x80000007), (leaf_t{0, 0, 0, 0}));
  // 0x28 is 40 physical address bits, 0x30 is 48 linear ones.
  EXPECT_EQ(cpuid(0x80000008), (leaf_t{0x3028, 0, 0, 0}));
}

TEST_F(CpuidTest, FullFeatureConfiguration) {
  options_t o;
  o.sse = 6;  // sse4_2
  o.aes = o.movbe = o.xsave = o.fsgsbase = o.pcid = o.one_g_pages = true;
  o.stepping = 7;
  configure(o);
  EXPECT_EQ(qx_cpu.isa_extensions_bitmask, 0x9d07fdfu);
  EXPECT_EQ(cpuid(0).eax, 0xdu);
  EXPECT_EQ(cpuid(1), (leaf_t{0xf27, 0x800, 0x0eda2203, 0x07cbfbff}));
  EXPECT_EQ(cpuid(4), (leaf_t{0, 0, 0, 0}));
  EXPECT_EQ(cpuid(7, 0), (leaf_t{1, 1, 0, 0}));
  EXPECT_EQ(cpuid(7, 1), (leaf_t{0, 0, 0, 0}));
  // Components 3 are x87 and SSE state; 0x240 is the 512-byte legacy area plus the 64-byte header.
  EXPECT_EQ(cpuid(0xd, 0), (leaf_t{3, 0x240, 0x240, 0}));
  EXPECT_EQ(cpuid(0xd, 1), (leaf_t{0, 0, 0, 0}));
  // Differs from the default 0x2a100800 by bit 26, the 1 GB pages.
  EXPECT_EQ(cpuid(0x80000001).edx, 0x2e100800u);
  // Above the highest extended leaf: the record of the highest standard leaf.
  EXPECT_EQ(cpuid(0x80000009), (leaf_t{3, 0x240, 0x240, 0}));
  EXPECT_EQ(cpuid(0x40000000), (leaf_t{3, 0x240, 0x240, 0}));
}

TEST_F(CpuidTest, FeatureLevelsOfSse) {
  // Each level adds one bit to the mask, but the last adds two to ECX: 0x982201 - 0x82201 =
  // 0x900000, bits 20 (SSE4.2) and 23 (POPCNT).
  struct {
    unsigned sse;
    u32 isa;
    u32 ecx;
  } const levels[] = {
      {2, 0x80007df, 0x2000},  {3, 0x8000fdf, 0x2001},   {4, 0x8001fdf, 0x2201},
      {5, 0x8003fdf, 0x82201}, {6, 0x8007fdf, 0x982201},
  };
  for (const auto &l : levels) {
    options_t o;
    o.sse = l.sse;
    configure(o);
    EXPECT_EQ(qx_cpu.isa_extensions_bitmask, l.isa) << "sse level " << l.sse;
    EXPECT_EQ(cpuid(1).ecx, l.ecx) << "sse level " << l.sse;
  }
}

TEST_F(CpuidTest, WinNtLimitEndsTheTableAtLeafThree) {
  options_t o;
  o.winnt = true;
  // XSAVE would raise the highest leaf to 0xd, so a result of 3 shows that the limit wins.
  o.xsave = true;
  configure(o);
  EXPECT_EQ(cpuid(0).eax, 3u);
  EXPECT_EQ(cpuid(4), (leaf_t{0, 0, 0, 0}));
  EXPECT_EQ(cpuid(0x80000000), (leaf_t{0, 0, 0, 0}));
  EXPECT_EQ(cpuid(2), (leaf_t{0x410601, 0, 0, 0}));
}

TEST_F(CpuidTest, ShortStringsArePaddedWithZeros) {
  options_t o;
  o.vendor = "AB";
  o.brand = "X";
  configure(o);
  // 'A' is 0x41 and lands in the low byte, giving 0x4241.
  EXPECT_EQ(cpuid(0), (leaf_t{3, 0x4241, 0, 0}));
  EXPECT_EQ(cpuid(0x80000002), (leaf_t{0x58, 0, 0, 0}));
  EXPECT_EQ(cpuid(0x80000004), (leaf_t{0, 0, 0, 0}));
}

TEST_F(CpuidTest, VersionAndApicBits) {
  options_t o;
  o.stepping = 3;
  set_options(o);
  // The version follows the options at once, without rebuilding the table. Below SSE2 it turns
  // into family 6, model 8, with the same stepping in the low four bits.
  EXPECT_EQ(qx_cpu.get_cpu_version_information(), 0xf23u);
  o.sse = 1;
  set_options(o);
  EXPECT_EQ(qx_cpu.get_cpu_version_information(), 0x683u);
  o.sse = 0;
  set_options(o);
  EXPECT_EQ(qx_cpu.get_cpu_version_information(), 0x683u);

  // The APIC bit follows the APIC base MSR's global enable when the table is built.
  configure(options_t());
  qx_cpu.apicbase = 0xfee00100;
  qx_cpu.set_cpuid_defaults();
  EXPECT_EQ(cpuid(1).edx & 0x200, 0u);
}

TEST_F(CpuidTest, InconsistentConfigurationsPanicAndKeepTheFeatureSet) {
  struct bad_t {
    const char *message;
    options_t o;
  };
  std::vector<bad_t> cases(7);
  cases[0] = {"AES support requires SSSE3 or higher", {}};
  cases[0].o.aes = true;
  cases[0].o.sse = 3;
  // MMX off is refused by itself too (case 4), so finding the AES message depends on that check
  // being reached.
  cases[0].o.mmx = false;  // the AES check comes first
  cases[1] = {"MOVBE support requires SSSE3 or higher", {}};
  cases[1].o.movbe = true;
  cases[2] = {"x86-64 emulation requires SSE2 support", {}};
  cases[2].o.sse = 0;
  cases[3] = {"XAPIC", {}};
  cases[3].o.xapic = false;
  cases[4] = {"SSE support requires P6 emulation with MMX enabled", {}};
  cases[4].o.mmx = false;
  cases[5] = {"x86-64 emulation requires SYSENTER/SYSEXIT support", {}};
  cases[5].o.sep = false;
  cases[6] = {"XSAVE emulation requires SSE support", {}};
  cases[6].o.sse = 0;
  cases[6].o.xsave = true;
  for (const bad_t &c : cases) {
    set_options(c.o);
    // An arbitrary mask that no configuration here yields, so any write by the refused call shows.
    qx_cpu.isa_extensions_bitmask = 0x1234;
    std::string log;
    {
      LogCapture capture;
      qx_cpu.init_isa_features_bitmask();
      log = capture.text();
    }
    EXPECT_EQ(qx_cpu.isa_extensions_bitmask, 0x1234u) << c.message;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.message << " in " << log;
  }
}

}  // namespace
