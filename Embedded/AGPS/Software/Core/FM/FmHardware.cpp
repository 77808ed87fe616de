// The front end seen from the flows.
#include "FmHardware.h"

#include <algorithm>
#include <cstring>

#include "FlowChannels.h"
#include "NvAgpsADM.h"
#include "NvAidingCallbacks.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"
#include "NvThread.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

}  // namespace

uint32_t NvFmBoardOffset(SNvEngineContext* context) {
    SNvEngineContext* c = context;
    SNvSnapRequest& r = c->snapRequest;
    if (!c->flow->common.boardOffsetSwitch) return 0;
    NvFmFlowServices().hw.hwGetBoardParam(c->hw, &r.boardParam, 1, r.boardParamArg);
    return r.boardParam;
}

NvStatus NvFmBlockBoardValue(SNvEngineContext* c, uint32_t* board) {
    *board = 0;
    return c->boardNameDiffers == 1 ? NvFmFlowServices().hw.hwGetBoardParam(c->hw, board, 1, 0)
                                    : ENvOk;
}

NvStatus NvFmVerifyAidingCheck(SNvEngineContext* context, const SNvMeasurementSet* set,
                               float levelThreshold) {
    if (context == nullptr || set == nullptr) return ENvInvalidArgument;
    if (context->flowInputs.verifyAidingPending != 1) return ENvOk;
    context->flowInputs.verifyAidingPending = 0;
    uint32_t above = 0;
    float best = 0.0f;
    const uint32_t n = std::min<uint32_t>(set->count, kNvMaxMeasurements);
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSvMeasurement& m = set->entries[i];
        if (m.prn == 0 || !(m.level > levelThreshold)) continue;
        ++above;
        best = std::max(best, m.level);
    }
    if (above == 0) {
        FM_TRACE(NVLOG_WARNING, "aHv");
        return NvFmFlowServices().core.hardwareRestart(context);
    }
    FM_TRACE(NVLOG_INFO, "aHw,%d,%f", above, static_cast<double>(best));
    return ENvOk;
}

NvStatus NvFmRecoveryTimeReference(SNvEngineContext* context) {
    if (context == nullptr) return ENvInvalidArgument;
    context->abortWord = ENvAbortFlow;
    const SNvAgpsHwTimeTag& tag = context->flowInputs.captureTag;
    NvFmFlowServices().core.timeReferenceSet(context, static_cast<uint32_t>(tag.counter),
                                             static_cast<uint32_t>(tag.counter >> 32), tag.week,
                                             tag.seconds, tag.nanoseconds, 1);
    return ENvOk;
}

NvStatus HandleHardwareRecovery(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    constexpr NvStatus kReadTimeout = -4104, kTimerRollUp = -4107, kOverrun = -4110;
    if (previousResult < 0) c->engineState.fetch_or(kNvStateHardwareFailure);
    NvStatus result = previousResult;
    NvStatus failure = previousResult;
    bool restart = false;
    if (f.hwRecoveryRequest != 0) {
        FM_TRACE(NVLOG_INFO, "aM7");
        uint32_t flagWord = 0;
        std::memcpy(&flagWord, f.hwStatus, sizeof flagWord);
        const NvStatus up =
            NvFmFlowServices().hw.hwPowerUp(c->hw, c->snapRequest.snapDrift, &flagWord);
        std::memcpy(f.hwStatus, &flagWord, sizeof flagWord);
        if (up != ENvOk) {
            FM_TRACE(NVLOG_INFO, "aM6,%d", f.hwRecoveryRequest);
            NvOsSleep(f.hwRecoveryRequest * 1000u);
            if (failure != kReadTimeout && failure != kTimerRollUp) failure = kOverrun;
            restart = true;
        } else {
            f.readerForgaveTimeout = 0;
            result = ENvOk;
            failure = ENvOk;
        }
        f.hwRecoveryRequest = 0;
    }
    if (failure == kReadTimeout || failure == kTimerRollUp || failure == kOverrun) {
        FM_TRACE(NVLOG_INFO, "aM4");
        const NvStatus report = NvFmFlowServices().core.hardwareEventReport(c, failure);
        if (report == ENvOk && (result == kReadTimeout || result == kTimerRollUp ||
                                result == kOverrun || result == ENvOperationCanceled))
            result = report;
        FM_TRACE(NVLOG_INFO, "aM3");
    }
    if (restart) {
        FM_TRACE(NVLOG_INFO, "aM1");
        NvFmFlowServices().hw.hwAbortCapture(c->hw);
        NvFmFlowServices().hw.hwRestart(c->hw, c->snapRequest.snapDrift, 0);
    }
    return result;
}
