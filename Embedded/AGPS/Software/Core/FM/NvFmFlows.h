// What the flow manager runs: the top machine of the acquisition flows and
// the handlers of the 18 job types.
#pragma once

#include <cstdint>

#include "NvJobsExecutor.h"
#include "NvStateMachine.h"

extern const SNvStateMachine AutomaticModeSM;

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
