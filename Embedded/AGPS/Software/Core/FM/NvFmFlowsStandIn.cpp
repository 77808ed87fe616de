// Stand-in for the acquisition flows: an AutomaticModeSM that idles until the
// running pass is aborted, and job handlers that do nothing. With these the
// engine starts, reaches its main loop and stops in order. Replace this unit
// with the automatic mode machine and the flows' job handlers.
#include "NvFmContext.h"
#include "NvFmFlows.h"
#include "NvThread.h"

namespace {

constexpr uint32_t kIdleStepUs = 100000;

// Waits on "ModeSwitch" (the run argument) until the abort word is set.
NvStatus AutomaticIdle(uintptr_t, void* context, NvStatus previousResult, uintptr_t runArg) {
    auto* c = static_cast<SNvEngineContext*>(context);
    if (c == nullptr) return ENvInvalidArgument;
    while (c->abortWord.load() != ENvAbortFlow && previousResult != ENvAborted) {
        NvEventWait(static_cast<NvEvent>(runArg), kIdleStepUs);
    }
    return ENvAborted;
}

const SNvState kAutomaticStates[] = {
    {ENvStateAction, {AutomaticIdle}, 0, nullptr, 0, nullptr, 0, "AutomaticIdle"},
};

NvStatus NotSupported(void*, SNvJob*, uint8_t*, uint32_t) { return ENvNotSupported; }

}  // namespace

const SNvStateMachine AutomaticModeSM = {"AutomaticModeSM", kAutomaticStates, 1};

bool NvFmTrackingSolutionAcceptable(SNvEngineContext*, const SNvMeasurementSet*) { return true; }

NvStatus NvFmAwtEphemerisSubframeJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }
NvStatus NvFmAwtAlmanacSubframeJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }
NvStatus NvFmAwtNcfixJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }
NvStatus NvFmAwtTlmJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }
NvStatus NvFmAdditionSearchJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }
NvStatus NvFmDownloadSubFrameJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }
NvStatus NvFmHotStartSearchJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }
NvStatus NvFmHotStartTrackJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }
NvStatus NvFmBitsDetectJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }
NvStatus NvFmSubFrameJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }
NvStatus NvFmVerifyHowJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }
NvStatus NvFmVerifyConditionsJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }
NvStatus NvFmAidedNcfixBlockJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }
NvStatus NvFmSnapProcessJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }
NvStatus NvFmInitialPositionJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }
