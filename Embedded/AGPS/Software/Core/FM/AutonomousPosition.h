// The decisions of the autonomous start's first position: which epochs of
// the measurement history the first-fix regression may use and how it grades
// the result, how the snapshot fix's drift corrects the history, and how the
// snapshot position fix job judges its solution.
#pragma once

#include <cstdint>

#include "NvStatus.h"

struct SNvMeasurementSet;

// Heights a first-fix epoch may have (m, both kept).
constexpr double kNvFirstFixMaxAltitude = 6000.0;
constexpr double kNvFirstFixMinAltitude = -450.0;
// Attempts of the snapshot position fix before the start gives up.
constexpr uint32_t kNvFixAttemptsMax = 6;

// An epoch's solution the regression takes: a result of 0 or more, a height
// within the limits and 3 satellites or more.
bool NvFmFirstFixEpochUsable(NvStatus result, double altitude, uint32_t satellitesUsed);
// A fix status the first position accepts (0, or 5).
bool NvFmFixStatusAccepted(uint32_t fixStatus);
// Grade of the regression from its valid epochs k, its epochs with more than
// 4 satellites r and the weight sum: 2 (degraded) without such epochs or
// when k / r exceeds 2, else by the mean weight.
uint32_t NvFmFirstFixGrade(uint32_t validEpochs, uint32_t richEpochs, double weightSum);

// The history corrected by a drift of ppm: every Doppler less the drift's
// hertz, every code phase moved by the drift over dtS (then within 0..1023).
void NvFmMeasurementsDriftCorrect(SNvMeasurementSet* set, double ppm);
void NvFmMeasurementsCodePhaseShift(SNvMeasurementSet* set, double ppm, float dtS);

// The snapshot position fix's judgement: -3 with fewer than 3 satellites
// used; the quality word 2 for an HDOP above 5 or strictly between 0.9 and
// 1.1, else 0; the drift (ppm) from the frequency offset (Hz); the time bias
// split into whole milliseconds and nanoseconds; whether a failed attempt
// ends the start.
NvStatus NvFmFixSatellitesCheck(uint32_t satellitesUsed);
uint32_t NvFmFixHdopQuality(double hdop);
double NvFmFixDriftPpm(double frequencyOffsetHz);
void NvFmFixTimeBiasSplit(double biasS, int32_t* milliseconds, int32_t* nanoseconds);
bool NvFmFixGivesUp(uint32_t attempts);
