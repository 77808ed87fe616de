// Velocity and clock drift from the Doppler measurements of up to four
// consecutive epochs of the navigation's measurement history, by the robust
// least squares, with outlier marks that later solutions respect.
#pragma once

#include <cstdint>

#include "NvHistory.h"
#include "NvLsq.h"
#include "NvStatus.h"
#include "NvVelocityEpoch.h"

// Status words this solution writes into an epoch's measurements; any value
// above kNvVelocityMarkLimit excludes the measurement from later solutions.
constexpr uint16_t kNvVelocityMarkLimit = 122;
constexpr uint16_t kNvVelocityMarkOlder = 123;
constexpr uint16_t kNvVelocityMarkNewest = 125;
constexpr uint16_t kNvVelocityMarkNewestGross = 127;
constexpr int32_t kNvVelocityEpochsSolved = 4;
constexpr double kNvVelocityMaxSpeed = 90.0;  // m/s

// What the work area holds; NvLsqGetWorkPadSize covers it.
struct SNvVelocityWork {
    SNvVelocityEpoch epochs[kNvVelocityEpochsSolved];
    double times[kNvVelocityEpochsSolved];  // s, 0 for the newest
    SNvLsqRecord lsq;
    int16_t rowSatellite[kNvLsqMaxRows + 1];  // satellite of each measurement row
    int16_t rowSlot[kNvLsqMaxRows + 1];       // epoch slot of each measurement row
    int32_t measurementRows;                  // T
};

uint32_t NvLsqVelocityWorkSize(void);

// Completes the newest history entry with the epoch's geometry: per satellite
// (list order) its receiver-to-satellite vector and velocity (north, east, up)
// and sigma (m/s); extraFloats, extraDoubles and epochValues are stored only.
NvStatus NvLsqVelocityStoreEpoch(void* work, uint32_t workSize, const double (*lineOfSight)[3],
                                 const double (*satVelocity)[3], const int16_t* satellites,
                                 SNvHistory* history, const double* sigmas,
                                 const double* extraFloats, const double* extraDoubles,
                                 const double epochValues[3], int32_t count);
// velocity: north, east, up (m/s); drift (m/s); quality figure. satList is
// only tested for null.
NvStatus NvLsqVelocitySolve(void* work, uint32_t workSize, const void* satList, SNvHistory* history,
                            double velocity[3], double* drift, double* quality);

// Steps, for tests and the other navigation callers.
NvStatus NvLsqVelocityPrepareEpoch(SNvVelocityEpoch* epoch, double dt, double bias);
NvStatus NvLsqVelocityRun(SNvVelocityWork* work, int32_t slots);
NvStatus NvLsqVelocityQuality(SNvLsqRecord* rec, double* quality);
