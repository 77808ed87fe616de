// One tracking navigation cycle: the three machines that run it, the handlers
// that choose between the filters, and the copy of the caller's set.
#pragma once

#include <cstdint>

#include "NvStateMachine.h"
#include "trnNavRecord.h"

constexpr uint32_t kNvNavWorkPadMinimum = 165344;

// Options of NvNavRunTrackingSolution.
constexpr uint32_t kNvNavOptClockToResult = 0x2;
constexpr uint32_t kNvNavOptDopplerNoise = 0x4;
constexpr uint32_t kNvNavOptExternalSolution = 0x8;
constexpr uint32_t kNvNavOptDisableOnFailure = 0x10;
constexpr uint32_t kNvNavOptGate7 = 0x80;
constexpr uint32_t kNvNavOptGate8 = 0x100;
constexpr uint32_t kNvNavOptWideScreen = 0x200;

extern const SNvStateMachine TrackingNavSolutionSM;
extern const SNvStateMachine PrepareForNavSolutionSM;
extern const SNvStateMachine TrackingNavSolution;

// Copies count entries of source (at most 33) and the header and trailer
// into target, which the caller has zeroed.
NvStatus NvNavCopyMeasurementSet(const SNvMeasurementSet* source, SNvMeasurementSet* target);

// The velocity handler's choice after the filter: take a trusted solution
// (trust below 1.2, more than three measurements) as the one to hold, or
// apply the held one for up to three cycles.
void NvNavHoldVelocitySolution(SNvNavRecord* record);
// Trust above 9.0: the velocity covariance restarts at 100 on its diagonal.
void NvNavResetUntrustedVelocity(SNvNavRecord* record);

NvStatus TrackingNavSolutionKalInit(uintptr_t userData, void* record, NvStatus previousResult,
                                    uintptr_t runArg);
NvStatus RunKalmanVelocity(uintptr_t userData, void* record, NvStatus previousResult,
                           uintptr_t runArg);
NvStatus RunKalmanCombinedRangeVelocity(uintptr_t userData, void* record, NvStatus previousResult,
                                        uintptr_t runArg);
NvStatus FusionKalmanFilters(uintptr_t userData, void* record, NvStatus previousResult,
                             uintptr_t runArg);
