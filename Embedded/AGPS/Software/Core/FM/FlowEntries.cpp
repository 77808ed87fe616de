/*
 * Gathers the flows' functions and the automatic mode's state machine into one constant table that
 * is handed out by reference, and creates and destroys the flow state that the same table refers
 * to.
 */
#include <new>

#include "NvFmFlowRecords.h"
#include "NvFmFlows.h"

namespace {

const SNvFmFlowEntries kEngineEntries = {
    .flowStateCreate = NvFmFlowStateCreate,
    .flowStateDestroy = NvFmFlowStateDestroy,
    .automaticMode = &AutomaticModeSM,
    .trackingSolutionAcceptable = NvFmTrackingSolutionAcceptable,
    .awtEphemerisSubframeJob = NvFmAwtEphemerisSubframeJob,
    .awtAlmanacSubframeJob = NvFmAwtAlmanacSubframeJob,
    .awtNcfixJob = NvFmAwtNcfixJob,
    .awtTlmJob = NvFmAwtTlmJob,
    .additionSearchJob = NvFmAdditionSearchJob,
    .downloadSubFrameJob = NvFmDownloadSubFrameJob,
    .hotStartSearchJob = NvFmHotStartSearchJob,
    .hotStartTrackJob = NvFmHotStartTrackJob,
    .bitsDetectJob = NvFmBitsDetectJob,
    .subFrameJob = NvFmSubFrameJob,
    .verifyHowJob = NvFmVerifyHowJob,
    .verifyConditionsJob = NvFmVerifyConditionsJob,
    .aidedNcfixBlockJob = NvFmAidedNcfixBlockJob,
    .snapProcessJob = NvFmSnapProcessJob,
    .initialPositionJob = NvFmInitialPositionJob,
};

}  // namespace

// Returns null instead of throwing when memory runs out, so the caller has to test the result. The
// empty parentheses value-initialise the state.
SNvFlowState* NvFmFlowStateCreate() {
    return new (std::nothrow) SNvFlowState();
}

void NvFmFlowStateDestroy(SNvFlowState* flow) {
    delete flow;
}

const SNvFmFlowEntries& NvFmEngineFlowEntries() {
    return kEngineEntries;
}
