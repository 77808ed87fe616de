// Clock drift and bias of the flows: drift bins and clock parameters, the
// sample clock against GPS time, the searches' drift, the clock bias moved
// into the measurements.
#pragma once

#include <cstdint>

#include "NvFmFlowRecords.h"
#include "NvStatus.h"

struct SNvEngineContext;

int8_t NvFmDriftBinIndex(float drift);
int NvFmClockParamsUsable(const float params[3]);

// Adds what the sample clock lost against GPS time since the last pair to
// the real-time-clock delta and keeps the new pair.
NvStatus NvFmClockDriftUpdate(SNvEngineContext* context, const SNvGpsTime* time, uint64_t counter);

// INITIAL-DRIFT moves by ppm; the commit takes it to the front end.
void NvFmInitialDriftAdd(SNvEngineContext* context, double ppm);
// Whether a drift (ppm) the engine learnt lies far enough from the tuning
// to be saved (DRIFT-MIN-DIFF-TO-SAVE, in Hz).
bool NvFmDriftWorthSaving(const SNvEngineContext* context, double ppm);
// The maintenance thread's request bit that saves the drift file.
constexpr uint32_t kNvSaveDrift = 0x4;
// Asks for drift.XML when a drift (ppm) learnt at a fix is worth a save,
// stamped with the time of that fix (CALIBRATION/TIME). The next start ages
// the drift by the stamp: left at 0 it read as decades old, expired, and that
// start searched as on a crystal it knew nothing of.
void NvFmLearntDriftSave(SNvEngineContext* context, double ppm, const SNvGpsTime& at);

// A code phase (chips) moved by biasNs and wrapped into 0..1023.
float NvFmBiasWrap(float codePhase, double biasNs);

// Drift (ppm) the searches assume: the snapshot service's at the best
// result's time (or now when an initial time is set) once the drift is
// known, else the configured error budget.
float NvFmSearchDrift(SNvEngineContext* context);

// Moves the first-fix set and every set of the measurement history back by
// the time bias (ms + ns) and their code phases by the ns part in chips.
NvStatus NvFmHistoryBiasShift(SNvEngineContext* context, int32_t nanoseconds, int32_t milliseconds);

// For every satellite of the list whose prediction carries a range (almanac
// flag): code-phase and Doppler residuals against the prediction, with its
// time (times[PRN - 1]) less the bias, into the aiding-while-tracking area's ncfixResult (by PRN)
// and ncfixResults, under its lock.
NvStatus NvFmBiasFromDetections(SNvEngineContext* context, const SNvMeasurementSet* list,
                                const SNvSatPredictionList* predicted, const SNvGpsTime* times,
                                int32_t nanoseconds, int32_t milliseconds);
