// The decisions of the autonomous start's first position: which epochs of
// the measurement history the first-fix regression may use and how it grades
// the result, how the snapshot fix's drift corrects the history, and how the
// snapshot position fix job judges its solution.
#pragma once

#include <cstdint>

#include "NvStatus.h"

struct SNvEngineContext;
struct SNvMeasurementSet;
struct SNvSatPredictionList;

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

// ---- The snapshot position fix job ------------------------------------------------
constexpr uint8_t kNvInitialPositionJobType = 17;
constexpr uint32_t kNvInitialPositionJobPriority = 3;

// Among the set's satellites of mask: those whose Doppler less the predicted
// one lies more than kNvDopplerOutlierHz from the median of all such offsets
// (the clock's common drift), and those the prediction of the visible ones
// leaves out, as a PRN mask; 0 unless at least kNvDopplerOutlierMinKept agree
// and they outnumber the rest.
constexpr double kNvDopplerOutlierHz = 300.0;
constexpr uint32_t kNvDopplerOutlierMinKept = 4;
uint32_t NvFmDopplerOutliers(const SNvMeasurementSet& set, const SNvSatPredictionList& predicted,
                             uint32_t mask);

// Reduces the set to the satellites of mask, keeping their order.
void NvFmMeasurementsKeepMask(SNvMeasurementSet* set, uint32_t mask);
// Moves the usable entries of the fix satellite table (PRN, a subframe seen,
// a hand-over-word bit offset) to its front in order, up to the first empty
// entry; gives them and the per-satellite bit-sync times the week; the mask
// of their satellites.
uint32_t NvFmFixSatellitesCompact(SNvEngineContext* context, uint16_t week);
// Among the set's satellites (9 at most): those with an active, unexpired,
// healthy ephemeris, else with a long-term orbit in the predicted list.
uint32_t NvFmOrbitSatellitesMark(SNvEngineContext* context, const SNvMeasurementSet& set);
// The job's preconditions on its copy of the first-fix set: true to run the
// fix, with the set reduced and the masks of the fix satellites and orbits.
bool NvFmInitialPositionCheck(SNvEngineContext* context, SNvMeasurementSet* set, uint32_t* fixMask,
                              uint32_t* orbitMask);

// State: the snapshot position fix job submitted to JOBE when a record is free.
NvStatus SendInitialPositionJob(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// ---- The first position --------------------------------------------------------------
#include "NvStateMachine.h"
struct SNvNavResult;

// After the snapshot position fix: its time bias applied, then the first fix
// committed (PositionSyncSM, state 16 of the autonomous start).
extern const SNvStateMachine PositionSyncSM;
// How many of the set's satellites are in mask.
uint32_t NvFmMeasurementsInMask(const SNvMeasurementSet& set, uint32_t mask);
// -3 with fewer than 3 satellites with ephemeris and with long-term
// ephemeris predicted; otherwise the time reference's result.
NvStatus UpdateClockBiasFineSync(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// The first fix from the stored epochs (their regression) or, without
// them, from the snapshot fix's set; the fine time and the engine clock
// from it. Always 0: the outcome is the first-position-failed flag.
NvStatus CalculateFirstPosition(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus RawAidingFilesSave(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
