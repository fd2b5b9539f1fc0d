// The switch of the SSE floating-point handlers' host path.

#include "cpu/simd/sse_fp_host.h"

namespace qxsimd {

bool sse_host_enabled = true;

}  // namespace qxsimd
