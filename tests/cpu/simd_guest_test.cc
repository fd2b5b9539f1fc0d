// A system test kernel runs SSE code through the processor loop: the decoded SSE instruction
// follows every change of CR0.EM, CR0.TS and CR4.OSFXSR, and results with published values
// (CRC-32C of "123456789", the AES S-box image of zero) and state round trips come out as on
// real hardware.

#include "tests/cpu/system_harness.h"

#include "frame/config.h"
#include "frame/siminterface.h"

namespace {

TEST(SimdGuest, SseThroughTheProcessorLoop) {
  qx_init_siminterface();
  qx_init_options();
  ASSERT_TRUE(SIM->get_param_enum("cpuid.sse")->set_by_name("sse4_2"));
  SIM->get_param_bool("cpuid.aes")->set(1);
  SIM->get_param_bool("cpuid.xsave")->set(1);
  std::vector<std::string> got = system_harness::run_guest("pm_sse");
  const std::vector<std::string> want = {
      "#06 err=0000 eip=ok",
      "sse ran",
      "#07 err=0000 eip=ok",
      "#06 err=0000 eip=ok",
      "sse ran",
      "mmx without osfxsr: 02040608",
      "crc32c=e3069283",
      "aesenc=63636363",
      "pcmpistri ecx=04",
      "fxrstor xmm3=20656874 mxcsr=00003f80",
      "xcr0=00000003",
      "xrstor xmm3=20656874 xstate_bv=03",
  };
  for (size_t n = 0; n < want.size() || n < got.size(); n++)
    EXPECT_EQ(n < got.size() ? got[n] : "(missing)", n < want.size() ? want[n] : "(none)")
        << "line " << n + 1;
}

}  // namespace
