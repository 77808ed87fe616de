// The navigation's tracking solution, the output thread's extrapolation and
// the batch tracking of signal processing, as the engine core calls them.
#pragma once

#include <atomic>
#include <cstdint>

#include "NvEngineTypes.h"
#include "NvFmMeasurement.h"
#include "NvStatus.h"

// Fields of SNvNavResult::navTerms that the navigation writes.
enum ENvNavTerm : uint32_t {
    ENvNavTermClockBias = 0,   // m (0 unless the option moves the clock into the result)
    ENvNavTermClockDrift = 1,  // m/s
    ENvNavTermSpare = 2,
    ENvNavTermHeightUncertainty = 3,  // m
};

// Bits the run reports in the caller's status word.
constexpr uint32_t kNvNavStatusResetNavigation = 0x20;
constexpr uint32_t kNvNavStatusResetFilter = 0x40;

// The first-fix regression's solution handed to the run by value.
struct SNvNavExternalSolution {
    double ecef[3];            // m
    double position_fit[3];    // not used by the navigation
    double velocity[3];        // north, east, up (m/s)
    double velocity_fit[3];    // not used
    double clock_drift;        // m/s
    double clock_drift_slope;  // not used
    double clock_bias;         // m, not used
    double clock_bias_slope;   // not used
    double mean_dop;
};

// One navigation cycle over the measurement set (never changed): fills the
// result, the accuracy estimate (a float's 32 bits), the height check and
// ORs kNvNavStatus* bits into status. Not negative when the cycle succeeded.
NvStatus NvNavRunTrackingSolution(void* navRecord, uintptr_t runArg,
                                  const SNvMeasurementSet* measurementSet, SNvNavResult* result,
                                  int32_t* accuracyOut, SNvNavExternalSolution externalSolution,
                                  int32_t runWord, int16_t holdRequest, uint32_t options,
                                  uint16_t latencyMs, int32_t* ioWord, uint16_t* heightOut,
                                  uint32_t* status);

// Predicts the result dt seconds ahead from the ECEF position and the
// result's velocity (north, east, up) in a work area of at least
// NvKalmanGetObjectSize bytes (8-byte aligned, or that much after aligning),
// writes latitude, longitude, ECEF, fix state 0, PDOP 8.8 and the satellites
// used; the height stays. -6 untouched for a missing or small work area or
// position, mode 1 or dt <= 0; -6 with fix state 2 when the predicted
// position is at the origin. Touches only the work area and the result.
NvStatus NvKalmanExtrapolateSolution(uint8_t* workArea, uint32_t workAreaSize, const double* ecef,
                                     double dt, SNvNavResult* result, uint32_t mode,
                                     const SNvGpsTime* time, uint16_t satellitesUsed);
