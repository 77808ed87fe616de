// Double-precision operations on 1-based row-pointer matrices (m[i][j], i and
// j from 1), a straight-line fit, compare callbacks and heap sorts.
#pragma once

#include <cstdint>

#include "NvStatus.h"

// Gauss-Jordan elimination with full pivoting: a (n x n) becomes its inverse,
// b (n x m) the solution of a x = b. -6 for bad sizes, a work-vector
// shortage or a singular a (a and b are then left part-way).
NvStatus NvMatInverse(double** a, int32_t n, double** b, int32_t m);
NvStatus NvMatInverse2(double** a, int32_t n, double** b, int32_t m);

void NvMatTranspose(double** out, double** in, int32_t rows, int32_t cols);
// C = A x B; A is rowsA x colsA, B rowsB x colsB.
void NvMatMultiply(double** c, double** a, double** b, int32_t rowsA, int32_t colsA, int32_t rowsB,
                   int32_t colsB);
// The product only for rows firstRow..lastRow and columns firstCol..lastCol of C.
void NvMatMultiplyBlock(double** c, double** a, double** b, int32_t lastRow, int32_t k,
                        int32_t unused, int32_t lastCol, int16_t firstRow, int16_t firstCol);
void NvMatAdd(double** c, double** a, double** b, int32_t rows, int32_t cols);
void NvMatSubtract(double** c, double** a, double** b, int32_t rows, int32_t cols);
// B = -A, a zero giving +0.
void NvMatNegate(double** b, double** a, int32_t rows, int32_t cols);
void NvMatZero(double** m, int32_t rows, int32_t cols);
void NvMatAbs(double** b, double** a, int32_t rows, int32_t cols);
// C(i, j) = B(j, i) x A(r, j) for i = 1..k, j = 1..n.
void NvMatRowTimesColumn(double** c, double** a, double** b, int32_t r, int32_t n, int32_t bRows,
                         int32_t k);

// y = intercept + slope x over n points; -6 when degenerate (outputs untouched).
NvStatus NvLinearFit(const double* x, const double* y, int32_t n, double* intercept, double* slope);

// Compare callbacks: 1, 0 or -1 as the first sorts after, with or before the second.
typedef int32_t (*NvCompareFunc)(const void* first, const void* second);
int32_t NvCompareDouble(const void* first, const void* second);
int32_t NvCompareFloat(const void* first, const void* second);
int32_t NvCompareInt(const void* first, const void* second);

// Ascending, not stable.
void NvHeapSort(void* records, uint32_t count, uint32_t recordSize, NvCompareFunc compare);
// Fills index with 0..count-1 ordered so that the records it names ascend.
NvStatus NvIndexHeapSort(int16_t* index, const void* records, uint32_t count, uint32_t recordSize,
                         NvCompareFunc compare);
