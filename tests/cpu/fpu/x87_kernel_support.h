#pragma once
// Calling the x87 transcendental kernels directly, as the tests and the accuracy benchmark do:
// the status record of an instruction in round-to-nearest with every exception masked, and one
// entry point per function.

#include "cpu/fpu/fpu_trans.h"

namespace x87kernels {

inline float_status_t status_rn() {
  float_status_t s;
  s.rounding_precision = 80;
  s.rounding_mode = float_round_nearest_even;
  s.exception_flags = 0;
  s.exception_masks = 0x3F;
  s.nan_handling_mode = 1;
  s.flush_to_zero = 0;
  return s;
}

// The functions: 2^x - 1, y log2 x, y log2(x + 1), sin x, cos x, tan x, atan2(y, x).
enum Function { kF2xm1, kFyl2x, kFyl2xp1, kFsin, kFcos, kFtan, kFpatan };

inline floatx80 kernel(Function f, floatx80 x, floatx80 y) {
  float_status_t s = status_rn();
  switch (f) {
    case kF2xm1: return f2xm1(x, s);
    case kFyl2x: return fyl2x(x, y, s);
    case kFyl2xp1: return fyl2xp1(x, y, s);
    case kFsin: fsin(x, s); return x;
    case kFcos: fcos(x, s); return x;
    case kFtan: ftan(x, s); return x;
    case kFpatan: return fpatan(x, y, s);
  }
  return x;
}

}  // namespace x87kernels
