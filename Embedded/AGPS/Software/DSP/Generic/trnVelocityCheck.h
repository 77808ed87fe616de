// The check of the velocity filter's output: a bad-cycle counter and trust
// level, and independent velocities from this cycle's Dopplers by least
// squares or from the multi-epoch solution.
#pragma once

#include <cstdint>

#include "NvStatus.h"
#include "trnKalman.h"

struct SNvNavRecord;

// Trust levels of the velocity (vel_trust).
constexpr double kNvVelTrusted = 0.75;
constexpr double kNvVelUntrusted = 10.0;

// filterResult: the velocity filter's result word (positive: updated; 0: no
// update or failure; -1: too few rows). work: the caller's copy of saved_sol_a.
NvStatus NvNavVelocityCheck(SNvNavRecord* nav, SNvNavSolution* velocitySolution,
                            SNvNavSolution* work, int32_t filterResult);
// Velocity (east, north, up) and drift into out's velocity and drift fields;
// largeResiduals: rows above 2 m/s. -6 with fewer than 3 satellites.
NvStatus NvNavDopplerLsqVelocity(SNvNavRecord* nav, double* drift, int16_t* accepted,
                                 int32_t storeResiduals, SNvNavSolution* out, int32_t skipDop,
                                 float changeLimit, int32_t* largeResiduals);
NvStatus NvNavLoadLsqVelocity(SNvNavRecord* nav, SNvNavSolution* work,
                              const SNvNavSolution* velocity);
// Statistics of the residual magnitudes in scratch60 (one per used
// measurement, sorted in place) and of the solution's speed.
NvStatus NvNavDopplerResidualCounts(SNvNavRecord* nav, double* ratio, int16_t* below05,
                                    int16_t* below10, const SNvNavSolution* solution,
                                    int16_t* fast);
