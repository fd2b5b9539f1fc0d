#pragma once
// The x87 NaN choice for an arithmetic instruction whose second operand is a 32-bit or 64-bit
// real from memory.

#include "cpu/fpu/i387.h"

// Checking form: true when it produced the result (ST(0) unsupported, or a NaN among a and b).
bool FPU_handle_NaN(floatx80 a, float32 b, floatx80 &r, float_status_t &status);
bool FPU_handle_NaN(floatx80 a, float64 b, floatx80 &r, float_status_t &status);
// Choosing form, once one of the two is known to be a NaN.
floatx80 FPU_handle_NaN(floatx80 a, int aIsNaN, float32 b, int bIsNaN, float_status_t &status);
floatx80 FPU_handle_NaN(floatx80 a, int aIsNaN, float64 b, int bIsNaN, float_status_t &status);
