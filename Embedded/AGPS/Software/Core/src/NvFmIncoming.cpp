// Aiding that reaches the engine from outside: storing it, clearing it, and
// waking the threads that apply and keep it.
#include <mutex>

#include "NvAgpsADM.h"
#include "NvFmAiding.h"
#include "NvFmContext.h"
#include "NvLog.h"
#include "NvThread.h"
#include "NvTime.h"

namespace {

// The flow-manager thread applies what changed; MANT keeps it current.
void WakeAidingThreads(SNvEngineContext* c) {
    if (c->threadFm == nullptr) return;
    if (NvThreadEventSignal(c->threadFm) == ENvOk && c->threadMant != nullptr) {
        NvThreadEventSignal(c->threadMant);
    }
}

}  // namespace

NvStatus NvFmAidingClear(SNvEngineContext* c, uint32_t kindMask, uint32_t satMask) {
    if (c == nullptr) return ENvInvalidArgument;
    if (c->admRecord == nullptr) return ENvOk;
    SNvGpsTime now{};
    NvTimeNow(&now);
    if (NvAdmClear(c->admRecord, kindMask, satMask) == ENvOk) {
        c->aidingChanged.fetch_or(kindMask);
        uint32_t refreshed = 0;
        NvAdmRefreshTimes(c->admRecord, kindMask, &now, &refreshed);
        if ((refreshed & kindMask) != kindMask) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvFmAidingClear", "aEe");
        }
    }
    WakeAidingThreads(c);
    return ENvOk;
}

NvStatus NvFmAidingReceived(SNvEngineContext* c, uint32_t kindMask, const SNvAidingPayload* payload) {
    if (c == nullptr || payload == nullptr) return ENvInvalidArgument;
    if (c->admRecord == nullptr) return ENvNotSupported;
    NvStatus st = ENvOk;
    if (payload->data == nullptr) {
        st = NvAdmMarkComplete(c->admRecord, kindMask);
    } else {
        SNvTimeReferenceMark mark{};
        {
            std::lock_guard<std::mutex> guard(c->timeReferenceLock);
            mark = c->lastTimeReference;
        }
        uint32_t changed = 0;
        st = NvAdmSetData(c->admRecord, kindMask, 0, payload, &mark.time, &changed);
        uint32_t refreshed = 0;
        if (st == ENvOk) {
            NvAdmRefreshTimes(c->admRecord, kindMask, &mark.time, &refreshed);
            c->aidingChanged.fetch_or(kindMask);
        }
        refreshed = 0;
        NvAdmRefreshTimes(c->admRecord, kindMask, &mark.time, &refreshed);
        if ((refreshed & kindMask) != 0) {
            NvAdmMarkComplete(c->admRecord, kindMask);
        } else {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvFmAidingReceived", "aEg");
        }
    }
    WakeAidingThreads(c);
    // The store's failure is the caller's to know: the host update reports it.
    return st;
}
