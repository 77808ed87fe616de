// Weighted least squares on 1-based row-pointer matrices laid out inside one
// caller-owned record: a plain normal-equation solve and a robust
// (iteratively re-weighted, least-absolute-deviation) solve.
#pragma once

#include <cstdint>

#include "NvStatus.h"
#include "nrutil_CE.h"

constexpr int32_t kNvLsqMaxRows = 90;
constexpr int32_t kNvLsqMaxColumns = 6;

struct SNvLsqRecord {
    double** H;       // rows x columns, design matrix (caller)
    double** Ht;      // columns x rows
    double** W;       // rows x rows, diagonal weights
    double** HtW;     // columns x rows
    double** K;       // columns x rows, right-hand side of the inversion (column 1)
    double** z;       // rows x 1, observations (caller)
    double** N;       // columns x columns, normal matrix, inverted in place
    double** b;       // columns x columns, Ht W z in column 1
    double** x;       // solution in column 1 (caller lays it out)
    double** e;       // rows x 1: first-weight scale, then residual magnitudes
    double** ePrev;   // rows x 1, residual magnitudes of the previous pass
    double** Hx;      // rows x 1, fitted values of the last pass
    double** w;       // rows x 1, a-priori weights (velocity solution)
    int16_t rows;     // 1..90
    int16_t columns;  // 1..6
    // One arena per matrix, sized for its largest shape.
    alignas(8) unsigned char arenaH[NvNrArenaBytes(kNvLsqMaxRows, kNvLsqMaxColumns)];
    alignas(8) unsigned char arenaHt[NvNrArenaBytes(kNvLsqMaxColumns, kNvLsqMaxRows)];
    alignas(8) unsigned char arenaW[NvNrArenaBytes(kNvLsqMaxRows, kNvLsqMaxRows)];
    alignas(8) unsigned char arenaHtW[NvNrArenaBytes(kNvLsqMaxColumns, kNvLsqMaxRows)];
    alignas(8) unsigned char arenaK[NvNrArenaBytes(kNvLsqMaxColumns, kNvLsqMaxRows)];
    alignas(8) unsigned char arenaZ[NvNrArenaBytes(kNvLsqMaxRows, 1)];
    alignas(8) unsigned char arenaN[NvNrArenaBytes(kNvLsqMaxColumns, kNvLsqMaxColumns)];
    alignas(8) unsigned char arenaB[NvNrArenaBytes(kNvLsqMaxColumns, kNvLsqMaxColumns)];
    alignas(8) unsigned char arenaX[NvNrArenaBytes(kNvLsqMaxColumns + 1, kNvLsqMaxColumns + 1)];
    alignas(8) unsigned char arenaE[NvNrArenaBytes(kNvLsqMaxRows, 1)];
    alignas(8) unsigned char arenaEPrev[NvNrArenaBytes(kNvLsqMaxRows, 1)];
    alignas(8) unsigned char arenaHx[NvNrArenaBytes(kNvLsqMaxRows, 1)];
    alignas(8) unsigned char arenaWPrior[NvNrArenaBytes(kNvLsqMaxRows, 1)];
};

// Robust solve over H, z and x that the caller laid out and filled; rows above
// a take no part. -6 when a normal matrix cannot be inverted.
NvStatus NvLsqRobustSolve(SNvLsqRecord* rec, int32_t a);
// W(i,i) = 1 / e(i) for rows 1..a; with rebuild 0 W is laid out and zeroed and
// every e set to 1 first. -6 (W untouched from that row on) for a zero e:
// an infinite weight is refused.
NvStatus NvLsqSetWeights(SNvLsqRecord* rec, int32_t a, int32_t rebuild);
NvStatus NvLsqIterate(SNvLsqRecord* rec, int32_t* converged, int32_t a, double tolerance);
// x = (Ht H)^-1 Ht z, unweighted; -6 when the inversion fails.
NvStatus NvLsqPlainSolve(double** H, double** Ht, double** K, double** z, double** N, double** b,
                         double** x, int32_t rows, int32_t columns);
