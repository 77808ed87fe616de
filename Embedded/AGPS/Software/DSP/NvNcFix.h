// Snapshot position fix: a position, clock bias and clock drift from one
// capture's code phases, bit phases and Dopplers, with no prior position.
// Everything it keeps lives in the caller's work pad; only the least-squares
// and DOP matrices are allocated, and freed before the call returns.
#pragma once

#include <cstdint>

#include "NvFmMeasurement.h"
#include "NvOrbit.h"
#include "NvStatus.h"
#include "NvTime.h"

constexpr int kNvNcFixMaxListEntries = 18;
constexpr int kNvNcFixMaxPrepared = 9;
constexpr int kNvNcFixMaxGridEntries = 15;  // the grid's local scratch
constexpr int kNvNcFixSatellites = 33;      // state table, indexed by satellite number
constexpr uint32_t kNvNcFixMinWorkPad = 14000;

constexpr NvStatus kNvNcFixRejected = -2603;  // validation failed; the solution is filled, status 2
constexpr NvStatus kNvNcFixTooFew = -2600;    // fewer than three usable measurements
constexpr NvStatus kNvNcFixFailed = -6;

// Error-flag bits.
constexpr uint32_t kNvNcFixWeakGeometry = 1;
constexpr uint32_t kNvNcFixTooFewPredicted = 2;
constexpr uint32_t kNvNcFixSecondPredictionFailed = 8;

// ---- Inputs the flows write --------------------------------------------------

struct SNvNcFixObservation {
    uint32_t seconds;  // of week, of the observation
    uint32_t nanoseconds;
    float bitPhase;         // ms within the 20-ms data bit
    float doppler;          // Hz
    float codePhase;        // chips, 0..1023
    float propagationTime;  // ms, predicted signal travel time with its whole milliseconds
};

struct SNvNcFixSatEntry {
    uint8_t satellite;  // 1..32
    uint8_t usable;     // non-zero = usable; the fix clears it when no single measurement matches
    SNvNcFixObservation observation;
};

struct SNvNcFixSatList {
    uint8_t count;      // entries in use, at most 18
    int32_t mode;       // the callers set 1: one observation per satellite
    uint32_t rejected;  // bit n-1 for satellite n; the fix adds the ones it rejects
    SNvNcFixSatEntry entries[kNvNcFixMaxListEntries];
    // Height (m above the ellipsoid) the fix's height row holds the position
    // to: what the caller knows of the receiver's height; 0 when nothing, and
    // the row then holds the fix's own loose surface near the ellipsoid.
    float heightM;
};

// ---- Work-pad records ---------------------------------------------------------

// One list entry that has exactly one measurement, carried to the reference time.
struct SNvNcFixPrepared {
    double dt;                         // s, observation time minus reference time (0 or negative)
    double observationTime;            // s of the measurement time's week (may step past its ends)
    float codePhase;                   // chips, observed
    float codePhaseAtReference;        // chips
    float doppler;                     // Hz
    float bitPhase;                    // ms, observed
    float bitPhaseAtReference;         // ms
    float propagationTime;             // ms, observed prediction
    float propagationTimeAtReference;  // ms
    int16_t accepted;                  // 1 accepted, 0 rejected
    int16_t satellite;                 // 1..32
};

// One measurement the grid search and the solution use.
struct SNvNcFixMeasurement {
    int32_t satellite;         // 1..32
    int32_t inUse;             // 1
    float quality;             // copied from the measurement
    float doppler;             // Hz, copied from the measurement
    double pseudorange;        // m, of the prepared satellite
    double clock;              // s, satellite clock term of the predicted state
    double position[3];        // ECEF, m
    double velocity[3];        // ECEF, m/s
    double correctedRange;     // m: geometric range minus clock term x c
    double fullPseudorange;    // m, bias-corrected and wrapped
    double rangeRateResidual;  // m/s
};

struct SNvNcFixStats {
    double meanRangeRate;    // m/s: the common clock drift
    double rangeRateSpread;  // m/s, population standard deviation
    double residualSpread;   // m, from the solution
    double position[3];      // m
    int32_t count;           // measurement-table entries
    int32_t accepted;        // 1 when the limits hold
};

struct SNvNcFixWorkPad {
    int32_t tableCount;
    SNvNcFixMeasurement table[kNvNcFixMaxPrepared];
    SNvSatState states[kNvNcFixSatellites];
    SNvNcFixPrepared prepared[kNvNcFixMaxPrepared];
    int16_t preparedCount;
    int8_t preparedEntry[kNvNcFixMaxPrepared];  // list index of each prepared record
    double pseudoranges[kNvNcFixMaxPrepared];   // m, same index as prepared
    double gridScratch[kNvNcFixMaxPrepared];    // m, pseudorange residuals of one grid point
    SNvNcFixStats stats;
    double clockBias;       // m, circular-mean estimate
    double heightM;         // m, the height row's height (the list's)
    double** matrices[12];  // live while a solution or DOP step runs
};

// ---- Result --------------------------------------------------------------------

struct SNvNcFixSolution {
    int32_t status;  // 0 accepted, 2 rejected by the validation
    uint16_t week;   // of the measurement time
    uint32_t seconds;
    uint32_t nanoseconds;
    double x, y, z;          // ECEF, m
    double clockBias;        // m from the solution; s after acceptance; 0 after rejection
    double clockDrift;       // Hz, on acceptance
    double lastClockUpdate;  // m; the residual spread on acceptance
    double residualSpread;   // m
    int16_t satelliteCount;  // measurement-table entries
    uint8_t reserved;        // not written
    uint8_t satellites[kNvNcFixMaxPrepared];  // table order
};

// ---- Entry points ----------------------------------------------------------------

// The larger of 14,000 and the pad's layout.
uint32_t NvNcFixGetWorkPadSize(void);

// The reference bit phases (ms) and satellite data times hold entry n-1 for
// satellite n. pdop, hdop, vdop: two doubles each, without and with the
// height row.
NvStatus NvNcFixComputePosition(void* workPad, uint32_t workPadSize, void* predictionContext,
                                const float referenceBitPhases[kNvNcFixSatellites],
                                const SNvGpsTime satelliteDataTimes[kNvNcFixSatellites],
                                SNvMeasurementSet* set, const SNvGpsTime* measurementTime,
                                SNvNcFixSatList* list, SNvNcFixSolution* solution,
                                uint32_t allowedMask, uint32_t* rejectedMask, uint32_t* errorFlags,
                                double pdop[2], double hdop[2], double vdop[2],
                                double elevationMask, int32_t* satelliteCount,
                                uint32_t* aboveMaskBits);

// ---- Steps (callable on their own for tests) -----------------------------------

void NvNcFixScreenMeasurements(SNvMeasurementSet* set, uint32_t allowedMask);
NvStatus NvNcFixPredictSatellites(void* predictionContext, SNvNcFixWorkPad* pad,
                                  const SNvMeasurementSet* set, const double rxEcef[3],
                                  const SNvGpsTime* referenceTime);

// Pseudoranges. referenceTime comes in with the measurement time's week and
// seconds (the frame of the observations) and leaves as the reference time.
NvStatus NvNcFixPreparePseudoranges(SNvNcFixSatList* list, SNvNcFixWorkPad* pad,
                                    const float* referenceBitPhases, SNvGpsTime* referenceTime,
                                    const SNvMeasurementSet* set, uint32_t* rejectedMask);
void NvNcFixCopyObservations(SNvNcFixSatList* list, SNvNcFixWorkPad* pad,
                             const SNvMeasurementSet* set, const SNvGpsTime* measurementTime);
double NvNcFixFindReferenceTime(int32_t listCount, const SNvNcFixWorkPad* pad,
                                SNvGpsTime* referenceTime);
void NvNcFixResolveSatellites(SNvNcFixSatList* list, SNvNcFixWorkPad* pad,
                              const float* referenceBitPhases, uint32_t* rejectedMask,
                              int32_t tight, int32_t* rejectedCount, double referenceTime);
void NvNcFixPropagateObservation(SNvNcFixPrepared* prepared);
// 1-ms and 20-ms decisions; *pseudorange in metres, 0 when rejected.
void NvNcFixResolveMilliseconds(SNvNcFixPrepared* prepared, float bitPhase, float codePhase,
                                float propagationTime, int32_t tight, double* pseudorange);
void NvNcFixCheckBitPhase(SNvNcFixPrepared* prepared, float bitPhase, float referenceBitPhase,
                          double* pseudorange);

// Grid search. A grid point is taken only when its mean range-rate residual,
// which is the receiver's clock drift at the true place, lies within this
// (m/s): a crystal off by the 4.3 ppm the search allows (1,289 m/s), and the
// range rates of a point half a grid step off.
constexpr float kNvNcFixGridMaxRangeRate = 1400.0f;
NvStatus NvNcFixCoarsePosition(SNvNcFixWorkPad* pad, const SNvMeasurementSet* set,
                               SNvNcFixSolution* solution);
NvStatus NvNcFixBuildMeasurementTable(SNvNcFixWorkPad* pad, const SNvMeasurementSet* set);
NvStatus NvNcFixGridSearch(SNvNcFixWorkPad* pad, float firstLongitude, float longitudeEnd,
                           float firstLatitude, float latitudeEnd, float step, double position[3],
                           double* bestCost);
void NvNcFixGridCost(SNvNcFixWorkPad* pad, float latitude, int32_t row, int32_t column,
                     double* cost, float* meanRangeRate, double position[3], int32_t* lowSatellite);
void NvNcFixGridPointPosition(float longitude, float latitude, double position[3]);
double NvNcFixStdDev(const double* values, int32_t n);
// Tables the grid reads (exposed for their worked values).
double NvNcFixRadius(int32_t wholeDegree);  // 0..90
float NvNcFixSine(int32_t k);               // sin(-90 + 2.5 k degrees), five digits, k 0..216
int32_t NvNcFixRadiusIndex(float latitude);

// Iterative solution.
NvStatus NvNcFixSolve(SNvNcFixWorkPad* pad, const SNvMeasurementSet* set,
                      const SNvGpsTime* measurementTime, SNvNcFixSolution* solution,
                      uint32_t* errorFlags, int32_t* tableCount);
void NvNcFixResolveBias(SNvNcFixWorkPad* pad, double x, double y, double z, double periodMs);

// Validation and DOP.
void NvNcFixResidualStatistics(SNvNcFixWorkPad* pad, const double position[3],
                               double residualSpread);
NvStatus NvNcFixValidate(SNvNcFixWorkPad* pad, SNvNcFixSolution* solution);
NvStatus NvNcFixComputeDop(SNvNcFixWorkPad* pad, const SNvMeasurementSet* set, int32_t n,
                           const double position[3], double pdop[2], double hdop[2], double vdop[2],
                           double elevationMask, int32_t screening, int32_t* satelliteCount,
                           uint32_t* aboveMaskBits);
