// The flows' view of the engine context.
#include "FmContext.h"

#include "AutomaticMode.h"
#include "NvAgpsADM.h"
#include "NvAidingCallbacks.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvHistory.h"
#include "NvLock.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"
#include "NvOsThread.h"
#include "NvThread.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

bool NvFmAborted(SNvEngineContext* context, NvStatus previousResult) {
    if (previousResult == ENvAborted || context->abortWord.load() == ENvAbortFlow) return true;
    // The aiding may come while the flow waits for a capture or a job: it is
    // looked at on the next step, not only where a search or download pass
    // ends, so that the aided start can take the next capture slot.
    if (context->flow == nullptr || context->flow->autonomous.handOverWatch.load() == 0)
        return false;
    const SNvThread* fm = context->threadFm;
    if (fm != nullptr && fm->id.load() != NvOsThreadGetCurrentId()) return false;
    return NvFmAidedStartHandOver(context);
}

void NvFmRetryPace(SNvRetryMark* mark, NvStatus previousResult) {
    const uint32_t now = NvOsTickCount();
    if (previousResult < 0 && mark->set && now == mark->tick) {
        FM_TRACE(NVLOG_WARNING, "aIf,%d,%u", previousResult, kNvFmRetryWaitMs);
        NvOsSleep(kNvFmRetryWaitMs * 1000u);
    }
    mark->tick = NvOsTickCount();
    mark->set = true;
}

SNvNavRecord* NvFmNavRecord(SNvEngineContext* context) {
    return static_cast<SNvNavRecord*>(context->navRecord);
}

NvStatus NvFmWaitAidingComplete(SNvEngineContext* context, uint32_t timeoutUs, uint32_t kinds) {
    if (NvFmFlowServices().aiding.admIsComplete(context->admRecord, kinds) == ENvOk) return ENvOk;
    FM_TRACE(NVLOG_INFO, "aI2,%08X", kinds);
    const uint32_t start = NvOsTickCount();
    // The aiding side wakes this thread whenever it stores something.
    while (NvFmFlowServices().aiding.admIsComplete(context->admRecord, kinds) != ENvOk) {
        const uint32_t waitedUs = NvOsTickElapsed(start) * 1000u;
        if (waitedUs >= timeoutUs ||
            NvThreadEventWait(context->threadFm, timeoutUs - waitedUs) != ENvOk) {
            FM_TRACE(NVLOG_WARNING, "aI1,%d", static_cast<int>(timeoutUs));
            return ENvOk;
        }
    }
    FM_TRACE(NVLOG_INFO, "aI0,%08X", kinds);
    return ENvOk;
}

double NvFmAgpsElevationLimit(const SNvEngineContext* c) {
    return c->agpsElevationLimitDeg * 3.14159265358979323846 / 180.0;
}

SNvMeasurementSet NvFmFirstFixSet(SNvEngineContext* c) {
    NvLockAcquire(c->maintenanceSnapResultsLock);
    const SNvMeasurementSet set = c->flow->firstFixSet;
    NvLockRelease(c->maintenanceSnapResultsLock);
    return set;
}

int32_t NvFmMeasurementHistoryEach(SNvEngineContext* c,
                                   const std::function<void(SNvMeasurementSet*)>& visit) {
    int32_t held = 0;
    if (c->measurementHistory != nullptr) NvHistoryGetCount(c->measurementHistory, &held);
    for (int32_t i = 0; i < held; ++i) {
        void* entry = nullptr;
        if (NvHistoryGet(c->measurementHistory, -i, &entry) != ENvOk || entry == nullptr) continue;
        visit(static_cast<SNvMeasurementSet*>(entry));
    }
    return held;
}

int NvFmPositionIsSet(const SNvEngineContext* context) {
    for (double v : context->initialPositionEcef)
        if (v > 0.001 || v < -0.001) return 1;
    return 0;
}
