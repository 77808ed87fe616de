// 1-based vectors and row-pointer double matrices: allocated from the named
// allocator, or laid out in memory the caller already owns (an arena).
#pragma once

#include <cstddef>
#include <cstdint>

#include "NvStatus.h"

// v[lo]..v[hi] are 32-bit slots of one zero-filled block; null on failure.
int32_t* vector(int32_t lo, int32_t hi);
NvStatus free_vector(int32_t* v, int32_t lo, int32_t hi);

// m[i][j] for rows nrl..nrh and columns ncl..nch (each first index 0 or 1),
// one zero-filled block whose start is the row table; null on failure.
double** dmatrix(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch);
NvStatus free_dmatrix(double** m, int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch);

// Bytes an arena needs for a rows x cols matrix of NvNrArenaMatrix: the row
// table in the first 32 bytes per row, then the rows back to back.
constexpr size_t NvNrArenaBytes(size_t rows, size_t cols) {
    return 32 * rows + 8 * rows * cols + 8;
}

// Lays a rows x cols 1-based matrix out in the arena (8-byte aligned, at least
// NvNrArenaBytes(rows, cols)); elements are not cleared. Null for a null arena.
double** NvNrArenaMatrix(int32_t rows, int32_t cols, void* arena);
