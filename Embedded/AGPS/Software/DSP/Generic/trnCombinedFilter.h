// The combined range-velocity filter's own steps: pseudorange innovations,
// the common-mode range correction (clock jumps), the adaptive screening
// threshold, outlier statistics with covariance inflation, dominant-satellite
// de-weighting and the divergence monitor.
#pragma once

#include <cstdint>

#include "NvStatus.h"
#include "trnKalman.h"

struct SNvNavRecord;

// range_meas for measurements 1..n (skipping dropped ones) from the rebuilt
// pseudoranges (by row) and sat_clock_corr already in metres.
NvStatus NvKalmanCombinedRangeInnovations(SNvNavRecord* nav, SNvKalman* k,
                                          const double* pseudoranges, int32_t n);
// When the pseudorange rows (m, as built) agree among themselves on a
// horizontal position far from the predicted one, moves the prediction there,
// takes the move out of range_meas and sets comb_moved.
NvStatus NvKalmanCombinedPositionCheck(SNvNavRecord* nav, SNvKalman* k, int32_t m);
// Writes range_aux and comb_range_bias; a median above 3000 m is a clock jump.
NvStatus NvKalmanCombinedRangeBias(SNvNavRecord* nav, SNvKalman* k, int32_t n);
// Writes screen_threshold (m).
NvStatus NvKalmanCombinedScreenThreshold(SNvNavRecord* nav, SNvKalman* k, int32_t n);
// Over m rows; may scale screen_threshold. inflated: 1 when p_comb was
// inflated this cycle; keep: 0 when the accumulated outlier share exceeds 2.
NvStatus NvKalmanCombinedOutlierCheck(SNvNavRecord* nav, SNvKalman* k, int32_t m, int16_t* inflated,
                                      int16_t* keep);
// Over R pseudorange rows; changed: 1 when r_comb was changed.
NvStatus NvKalmanCombinedDeweightDominant(SNvNavRecord* nav, SNvKalman* k, int32_t rows,
                                          int16_t* changed);
// The row (1..rows) whose contribution is largest above max(3 x median, 3);
// 0 when none.
int32_t NvKalmanFindDominantRow(SNvNavRecord* nav, SNvKalman* k, int32_t rows);
// -6 (prediction stored, comb_diverged) when more than 28 of the last 40
// HDOPs exceed 50 after cycle 15.
NvStatus NvKalmanCombinedDivergenceMonitor(SNvNavRecord* nav, SNvKalman* k, int32_t heightAided);

// One cycle of the combined filter on the record's prepared measurements and
// combined_solution; turns sat_clock_corr into metres in place. 0 or the
// store's result, -6 when fewer than 3 rows remain or the monitor fires, or
// the negative status of a gain or covariance step.
NvStatus NvKalmanCombinedFilter(SNvNavRecord* nav);
