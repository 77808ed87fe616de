// Single-precision linear solver and Kalman steps of the navigation filters,
// and the table-driven leading-zero count the fixed-point code shares.
// Float matrices are row-major without gaps, indexed from 0.
#pragma once

#include <array>
#include <cstdint>

#include "NvStatus.h"

// Entry t = floor(2^31 / (256 + t)): the seed of the solver's reciprocal.
inline constexpr std::array<uint32_t, 256> NvFloatReciprocalTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) t[i] = (uint32_t{1} << 31) / (256 + i);
    return t;
}();

// Leading zero bits of x, 0..32 (32 for 0).
int32_t NvCountLeadingZeros(uint32_t x);

// Solves A X = B by Gauss-Jordan elimination with full pivoting in truncating
// single-float arithmetic (see MathUtilesSoftFloat.h). A (n x n) is destroyed,
// B (n x m) replaced by X. -1 when a pivot's magnitude is below 2^-13 (A and B
// left part-way) or the sizes are outside 1..kNvMatInvFloatMaxN and 0 or more.
constexpr int32_t kNvMatInvFloatMaxN = 64;
NvStatus NvMatInvFloat(float* a, int32_t n, float* b, int32_t m);

// The Kalman routines carve their scratch from a copy of the caller's work pad
// (next free byte, bytes left): the caller's pad is unchanged on return. A pad
// too small for all their buffers gives -3 before anything is computed; sizes
// below 1 give -1.

// K (n x m) = P H^T (H P H^T + R)^-1. Scratch: 4 max(n, m)^2, 4 n m and
// 4 max(n, m)^2 bytes. -56 when the innovation matrix is singular (K untouched).
NvStatus NvKalmanGainFloat(float* k, const float* p, const float* h, const float* r, int32_t n,
                           int32_t m, uint8_t* pad, int32_t padBytes);
// P (n x n) = P - (K H) P. Scratch: two buffers of 4 n^2 bytes.
NvStatus NvKalmanCovUpdateFloat(float* p, const float* k, const float* h, int32_t n, int32_t m,
                                uint8_t* pad, int32_t padBytes);
// out (n x n) = A (P A^T) + Q. Scratch: two buffers of 4 n^2 bytes.
NvStatus NvKalmanCovPredictFloat(float* out, const float* p, const float* a, const float* q,
                                 int32_t n, uint8_t* pad, int32_t padBytes);
// out (n) = A v.
NvStatus NvMatVecMultiplyFloat(float* out, const float* a, const float* v, int32_t n);
