// Small single- and double-precision helpers of the common library, and the
// start-up of the trigonometric tables used by the fixed-point code.
#pragma once

#include <cstdint>

#include "NvStatus.h"

// log2(x) as log(x) times 1/ln 2.
double NvMathLog2(double x);

// Flat matrices are row-major single-precision arrays; nothing is checked.
NvStatus NvMathFloatMatrixAdd(float* out, const float* a, const float* b, int32_t rows,
                              int32_t cols);
NvStatus NvMathFloatMatrixTranspose(float* out, const float* in, int32_t rows, int32_t cols);
NvStatus NvMathFloatMatrixMult(float* out, const float* a, const float* b, int32_t rowsA,
                               int32_t colsA, int32_t colsB);

// Row-pointer matrices of the navigation code are 1-based: m[1..rows][1..cols].
NvStatus NvMathFloatFromMatrix(float* out, double* const* m, int32_t rows, int32_t cols);
NvStatus NvMathFloatToMatrix(double* const* m, const float* in, int32_t rows, int32_t cols);

// Solves a x = b in place (a: n x n, destroyed; b: n x m, replaced by x) with
// the signal-processing layer's truncating single-float solver. -56 and a
// "Singular Matrix" warning when a pivot is below 2^-13 (or a size is bad).
NvStatus NvMathFloatGaussJ(float* a, int32_t n, float* b, int32_t m);

// Sum of x[k] w[k] over the sum of w[k], in single precision.
NvStatus NvMathFloatWeightedMean(float* out, const float* x, int32_t size, const float* w);

// trunc(x * 2^Q) as a signed 64-bit integer, built from the bits of x; bits is unused.
int64_t NvMathFloatToFixed(double x, int32_t Q, int32_t bits);

// Trigonometric start-up: the CORDIC angle table, then the fixed-point tables.
NvStatus NvMathTrigTablesInit(void);
NvStatus NvMathTrigInit(void);
int32_t NvMathTrigIsReady(void);

// Four-quadrant arctangent; 0.0 when both arguments are below 1e-9 in magnitude.
double NvMathAtan2(double y, double x);
