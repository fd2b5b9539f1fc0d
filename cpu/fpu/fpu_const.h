#pragma once
// The extended-precision constants of the constant loads; FTST and FPTAN read Const_Z and
// Const_1 too.

#include "cpu/fpu/i387.h"

extern const floatx80 Const_Z;
extern const floatx80 Const_1;
extern const floatx80 Const_L2T;
extern const floatx80 Const_L2E;
extern const floatx80 Const_PI;
extern const floatx80 Const_LG2;
extern const floatx80 Const_LN2;
