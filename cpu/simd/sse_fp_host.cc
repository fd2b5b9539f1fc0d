// The switches of the SSE floating-point handlers' host path.

#include "cpu/simd/sse_fp_host.h"

namespace qxsimd {

bool sse_host_enabled = true;

namespace {
// Read once: the emulator never changes its own MXCSR (the host path restores it around every
// guest instruction), so the setting found at start-up holds on the simulation thread.
bool host_mxcsr_is_plain() {
#if QX_HOST_SSE
  u32 csr;
  asm volatile("stmxcsr %0" : "=m"(csr));
  return (csr & 0xFFC0) == 0x1F80;
#else
  return false;
#endif
}
}  // namespace

bool sse_host_plain = host_mxcsr_is_plain();

}  // namespace qxsimd
