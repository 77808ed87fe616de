// The automatic mode: the engine's top machine, which applies start
// requests, classifies time and position and picks the start strategy, and
// the verify-conditions check that asks whether the aiding is right.
#pragma once

#include <cstdint>

#include "NvFmFlowRecords.h"
#include "NvJobsExecutor.h"
#include "NvStateMachine.h"

struct SNvEngineContext;

extern const SNvStateMachine AutomaticModeSM;
extern const SNvStateMachine ColdStart;
extern const SNvStateMachine VerifiyConditions;
extern const SNvStateMachine SaveSnapResultsSM;

// The flows other units provide (entered by the automatic mode).
extern const SNvStateMachine SignalTestSM;
extern const SNvStateMachine Tracking;
extern const SNvStateMachine HotStartSM;
extern const SNvStateMachine WarmStart;
extern const SNvStateMachine AidedColdStart;
extern const SNvStateMachine AutonomousNew;

// Clock uncertainty (ms) after seconds at ratePpm on top of baseMs.
double NvFmUncertaintyGrowth(double baseMs, double seconds, double ratePpm);
// Time class of an estimate (ms) and the reference's own uncertainty (ms).
uint32_t NvFmTimeClassOf(double estimateMs, double referenceUncertaintyMs);
// Position uncertainty (m) after ms at maxSpeedKmh; 0xFFFFFFFF past 300 km.
uint32_t NvFmPositionUncertaintyOf(int64_t ms, uint32_t maxSpeedKmh, uint32_t positionSource);
const char* NvFmTimeClassText(uint32_t timeClass);
// The Doppler offset (Hz) that the satellites the autonomous search found
// show against the orbits the aiding now predicts, the crystal's drift
// common to them all: the median of their Dopplers less the predicted ones.
// False unless at least kNvDriftWitnesses such satellites, most of them
// within kNvDopplerAgreeHz of the median.
constexpr uint32_t kNvDriftWitnesses = 2;
constexpr double kNvDopplerAgreeHz = 300.0;
bool NvFmSearchDopplerOffset(SNvEngineContext* context, double* hz);
// Within the autonomous flow: when time aiding came after the flow began and
// with the rest of the aiding lets the aided cold start run, ends the flow
// (the abort word) so that the automatic mode chooses again. True then.
bool NvFmAidedStartHandOver(SNvEngineContext* context);

NvStatus AutomaticSMStartup(uintptr_t, void* context, NvStatus previousResult, uintptr_t runArg);
NvStatus GoToStandby(uintptr_t, void* context, NvStatus previousResult, uintptr_t runArg);
NvStatus AutomaticSMInit(uintptr_t, void* context, NvStatus previousResult, uintptr_t runArg);
NvStatus UpdateAidingInfo(uintptr_t, void* context, NvStatus previousResult, uintptr_t runArg);
int NvFmStandbyGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmSignalTestGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmTrackingGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmHotStartGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmWarmStartGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmAidedColdStartGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmAutonomousGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmVerifyConditionsGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);

NvStatus VerifiyConditionsInitilize(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus NvFmVerifySnapPrepare(void* context);
NvStatus VerifyConditionsSendJobToProcess(uintptr_t, void* context, NvStatus previousResult,
                                          uintptr_t);
NvStatus VerifyConditionsTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// Job type 14 on JOBE.
constexpr uint8_t kNvVerifyConditionsJobType = 14;
NvStatus NvFmVerifyConditionsJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
