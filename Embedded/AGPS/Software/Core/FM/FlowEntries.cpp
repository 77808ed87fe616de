#include "NvFmFlows.h"

namespace {

const SNvFmFlowEntries kEngineEntries = {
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

const SNvFmFlowEntries& NvFmEngineFlowEntries() {
    return kEngineEntries;
}
