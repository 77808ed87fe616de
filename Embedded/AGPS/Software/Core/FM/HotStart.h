// The hot start: short captures at planned times, searched (job 9 on JOBE)
// or tracked (job 10 on JENF) around the predicted satellites, the first
// usable result confirmed by one more channel capture and committed, and a
// periodic check that the aiding is right.
#pragma once

#include <cstdint>

#include "NvFmFlowRecords.h"
#include "NvStateMachine.h"
#include "NvStatus.h"

struct SNvEngineContext;

extern const SNvStateMachine HotStartSM;
extern const SNvStateMachine HandleLowQualitySolutionSM;

// Longest search capture the record's sample area holds.
constexpr uint32_t kNvHotStartMaxSearchMs = 512;
// Doppler agreement between the taken result and the confirming capture.
constexpr float kNvHotStartDopplerAgreeHz = 25.0f;

NvStatus HotStartCleanJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus HotStartInitilize(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus HotStartPrepareMultipuleSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus HotStartWaitForSolution(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus HotStartSendJobToProcess(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus HotStartNavSolution(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus HotStartSMTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
int NvFmHotStartResultGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmLowQualityGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);

// The record a capture of the kind goes to (index into the hot-start jobs):
// a free one, else the one whose job was the newest still queued (cancelled);
// -3 when neither.
NvStatus NvFmHotStartJobSlot(SNvEngineContext* context, bool search, uint32_t* index);
// Cancels the queued hot-start jobs, asks the running ones to stop and frees
// the records whose job is idle.
void NvFmHotStartStopJobs(SNvEngineContext* context);

// ---- Low-quality solution ---------------------------------------------------------
NvStatus HandleLowQualitySolutionPrepareSnap(uintptr_t, void* context, NvStatus previousResult,
                                             uintptr_t);
NvStatus LowQualitySolutionRequestSnap(uintptr_t, void* context, NvStatus previousResult,
                                       uintptr_t);
NvStatus LowQualityDoStcNc(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// The detection of a correlator-channel capture into the measurement set
// (published with publish), the satellite table and the best-measurement
// table updated.
// travelCentre: a code that is not stepped is placed at the centre of its
// travel over the integration rather than at its largest cell.
NvStatus NvFmChannelSnapDetect(SNvEngineContext* context, bool publish, bool travelCentre);
NvStatus FilterIncorrectSatellites(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus HandleLowQualitySolutionNavSolution(uintptr_t, void* context, NvStatus previousResult,
                                             uintptr_t);
NvStatus HandleLowQualitySolutionTerminate(uintptr_t, void* context, NvStatus previousResult,
                                           uintptr_t);
// Keeps the satellites of current that previous holds at a Doppler within
// 25 Hz; -3 when 2 or fewer remain.
NvStatus NvFmFilterIncorrectSatellites(SNvMeasurementSet* current,
                                       const SNvMeasurementSet* previous);
// Both solutions and their checks; -1127 when refused.
NvStatus NvFmLowQualityNavSolution(SNvEngineContext* context);

// ---- Snapshot fixes (the hot start's and the aided cold start's) ----------------------
// The refusals of a snapshot fix: altitude outside -450..6000 m, fewer
// satellites than NAV-SOLUTION-MIN-SAT (-1127), a failed solution (its own
// code) and, with checkDistance, more than 5 x ALT-VALIDATION-RADIUS from the
// last valid position (-1127). A refusal ends the solution's availability.
NvStatus NvFmSnapFixRefusal(SNvEngineContext* context, NvStatus result, bool checkDistance);
// Whether a snapshot fix lies further across the ground from the stored
// position than that position's uncertainty plus 5 x ALT-VALIDATION-RADIUS.
// Without a stored position or its uncertainty nothing is far.
bool NvFmSnapFixBeyondStoredPosition(const SNvEngineContext* context);
// A validating solution (solution flags 4, the position quality word from
// its validation), then the fix (flags 1 and 2 cleared, the regression option
// again when asked; the reported week becomes 0x8000), then the refusals;
// the fix's result.
NvStatus NvFmSnapFixTwice(SNvEngineContext* context, bool regressionAgain);
// The accepted fix's clock, unless solution flag 2 keeps it: bias (ns), the
// set's kind 2 and the drift (ppm); a bias clears solution flag 1.
void NvFmSnapFixClock(SNvEngineContext* context);
// The solution option "regression" from engine-state bit 0x400 (EnableRegression).
void NvFmRegressionOptionSet(SNvEngineContext* context);
// Solution flags (the context's solutionFlags).
constexpr uint32_t kNvSolutionFlagClock = 0x1;  // the clock is still to be taken from a solution
constexpr uint32_t kNvSolutionFlagKeepClock = 0x2;   // the solution leaves the clock as it is
constexpr uint32_t kNvSolutionFlagValidation = 0x4;  // a validation run
