// First-fix regression: a series of single fixes condensed into one
// reference solution by polynomial fits in time evaluated at time 0, and the
// small least-squares wrapper the fits share.
#pragma once

#include <cstdint>

#include "NvLsq.h"
#include "NvStatus.h"
#include "trnNavRecord.h"

// One single fix of the series, filled by the acquisition flow in the order
// of the fixes (the last is the newest).
struct SNvRegressionPoint {
    double ecef[3];      // m
    double velocity[3];  // north, up, east (m/s), in this order
    double clock_drift;
    double clock_bias;  // m
    double time;        // s, relative to the reference time
    double dop;
    double carried[2];  // the caller's, not used here
};

// The least-squares arena holds 90 rows: a longer series uses its newest 90.
constexpr int32_t kNvRegressionMaxPoints = kNvLsqMaxRows;

// Bytes of the area that NvNavRegressionFit and the height check lay their
// least-squares record out in (alignment slack included).
uint32_t NvNavRegressionAreaSize(void);

// Status of the clock drift fit; -6 with fewer than 2 points or an area
// smaller than NvNavRegressionAreaSize() (nothing written then).
NvStatus NvNavRegressionFit(void* area, uint32_t areaSize, const SNvRegressionPoint* points,
                            int32_t count, SNvNavExternalSolution* out);
// Robust solve of the record's rows and columns (H and z filled); c1..c4
// receive x(1..4) as the column count allows, or on failure the mean of z
// goes into the constant term's place. Null outputs are skipped.
NvStatus NvLsqSolve(SNvLsqRecord* rec, int32_t rows, double* c1, double* c2, double* c3,
                    double* c4);
// The least-squares record laid out at the start of the area (aligned), or
// null with the trace when the area is too small: tag is the trace record
// ("a1h1" for the regression, "a1er" for the height check).
SNvLsqRecord* NvNavLsqArea(void* area, uint32_t areaSize, const char* tag);
