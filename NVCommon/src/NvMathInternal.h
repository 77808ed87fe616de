// Shared between the fixed- and floating-point units only.
#pragma once

#include <cstdint>

constexpr int32_t NV_CORDIC_TABLE_SIZE = 40;
// atan(2^-i) in Q55, filled by NvMathTrigInit.
extern int64_t NvMathCordicAngleTable[NV_CORDIC_TABLE_SIZE];
