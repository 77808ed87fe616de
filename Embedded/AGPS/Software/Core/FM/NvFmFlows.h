// What the flow manager runs: the top machine of the acquisition flows and
// the handlers of the 18 job types.
#pragma once

#include <cstdint>

#include "NvFmFlowEntries.h"
#include "NvJobsExecutor.h"
#include "NvStateMachine.h"

struct SNvEngineContext;
struct SNvMeasurementSet;

extern const SNvStateMachine AutomaticModeSM;

// The flows' working area of an engine (SNvFlowState), made value-initialised
// (nullptr when out of memory) and freed.
SNvFlowState* NvFmFlowStateCreate();
void NvFmFlowStateDestroy(SNvFlowState* flow);

// The table of the entry points above that the engine hands to the core.
const SNvFmFlowEntries& NvFmEngineFlowEntries();

// Whether the tracking flow accepts the measurement set for a solution.
bool NvFmTrackingSolutionAcceptable(SNvEngineContext* context, const SNvMeasurementSet* set);

// Every handler receives the engine context, its job record and the
// executor's work pad.
NvStatus NvFmAwtEphemerisSubframeJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
NvStatus NvFmAwtAlmanacSubframeJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
NvStatus NvFmAwtNcfixJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
NvStatus NvFmAwtTlmJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
NvStatus NvFmAdditionSearchJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
NvStatus NvFmDownloadSubFrameJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
NvStatus NvFmHotStartSearchJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
NvStatus NvFmHotStartTrackJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
NvStatus NvFmBitsDetectJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
NvStatus NvFmSubFrameJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
NvStatus NvFmVerifyHowJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
NvStatus NvFmVerifyConditionsJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
NvStatus NvFmAidedNcfixBlockJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
NvStatus NvFmSnapProcessJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
NvStatus NvFmInitialPositionJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
