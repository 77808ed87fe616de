// The system's notifications (the device woke from a suspend, the system
// clock was set) and the standby exit that brings the front end back.
#include <cstring>
#include <mutex>

#include "NvAgpsHw.h"
#include "NvFmCompanions.h"
#include "NvFmContext.h"
#include "NvFmTimeReference.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"
#include "NvTime.h"

namespace {

constexpr uint32_t kSuspendSettleUs = 800000;
constexpr uint32_t kRestartPauseUs = 200000;
constexpr uint32_t kRestartAttempts = 20;
constexpr uint32_t kFailedRestartUncertaintyMs = 1000;
constexpr uint32_t kSaveTimestamp = 0x2;

__attribute__((format(printf, 3, 4))) void Trace(uint32_t level, const char* function,
                                                 const char* format, ...) {
    va_list args;
    va_start(args, format);
    NvLogTraceV(level, NVLOG_MODULE_FM, function, format, args);
    va_end(args);
}

bool Empty(const SNvTimeSyncCopy& copy) {
    return copy.counter == 0 && copy.time.week == 0 && copy.time.seconds == 0 &&
           copy.time.nanoseconds == 0;
}

SNvGpsTime PlusMilliseconds(SNvGpsTime t, uint32_t ms) {
    NvTimeAddWholeSeconds(&t, static_cast<int32_t>(ms / 1000));
    NvTimeAddMilliseconds(&t, static_cast<int32_t>(ms % 1000));
    return t;
}

}  // namespace

NvStatus NvFmOnDeviceWakeup(SNvEngineContext* c) {
    c->engineState.fetch_or(ENvEngineSuspended);
    c->requestWord.fetch_or(ENvRequestStandby | ENvRequestClearNavHistory);
    c->abortWord = ENvAbortFlow;
    c->hwSuspended = 1;
    c->navInactive = 1;
    c->standbySeen = 1;
    Trace(NVLOG_INFO, "NvFmOnDeviceWakeup", "aDg");
    NvTimeDeltaRestore();
    NvTimeRtcDeltaRestore();
    SNvGpsTime now{};
    const bool timeRead = NvTimeNow(&now) == ENvOk;
    {
        std::lock_guard<std::mutex> guard(c->power.suspendLock);
        c->power.suspendTime = timeRead ? now : SNvGpsTime{};
        c->power.suspendTick = NvOsTickCount();
        c->power.suspendTimeValid = timeRead ? 1 : 0;
    }
    if (c->hw != nullptr) NvAgpsHwSetSuspended(c->hw, 0);
    // The read size belongs to the capture records that the flow-manager
    // thread writes: the standby exit, which follows at once, sets it there.
    c->readRestartMark = 1;
    if (const NvEvent modeSwitch = c->modeSwitchEvent.load(); modeSwitch != 0)
        NvEventSet(modeSwitch);
    return ENvOk;
}

NvStatus NvFmOnTimeChange(SNvEngineContext* c) {
    const char* fn = "NvFmOnTimeChange";
    Trace(NVLOG_INFO, fn, "aDi");
    SNvGpsTime system{};
    if (NvTimeSystemNow(&system) != ENvOk || c->timeAided.load() != 1 ||
        (c->engineState.load() & ENvEngineSuspended) != 0) {
        return ENvOk;
    }
    double before = 0.0;
    NvTimeDeltaGet(&before);
    SNvTimeSyncCopy copy{};
    {
        std::lock_guard<std::mutex> guard(c->power.suspendLock);
        copy = c->power.timeSyncCopy;
    }
    // Without a synchronisation there is nothing to carry the clock on from.
    if (Empty(copy)) return ENvOk;
    const SNvGpsTime t = PlusMilliseconds(copy.time, NvOsTickElapsed(copy.tick));
    double delta = 0.0;
    NvTimeDiffSecondsDouble(&t, &system, &delta);
    Trace(NVLOG_INFO, fn, "aDh,%d,%d,%d,%d,%d,%d,%f", t.week, t.seconds, t.nanoseconds, system.week,
          system.seconds, system.nanoseconds, before - delta);
    NvTimeDeltaSet(delta);
    NvTimeDeltaSaveSet(delta);
    {
        std::lock_guard<std::mutex> guard(c->power.suspendLock);
        c->power.lastTimeSync = t;
    }
    if (c->timeSave != 0) {
        c->mantSaveRequest.fetch_or(kSaveTimestamp);
        NvFmWakeMaintenance(c);
    }
    return ENvOk;
}

NvStatus NvFmWakeFromStandby(SNvEngineContext* c) {
    const char* fn = "NvFmWakeFromStandby";
    NvOsSleep(kSuspendSettleUs);
    c->hwSuspended = 0;
    if (c->hw != nullptr) {
        uint32_t waitMs = 0;
        NvAgpsHwSetReadSize(c->hw, 0, &waitMs);
    }
    NvStatus st = ENvGeneralFailure;
    for (uint32_t attempt = 0; attempt < kRestartAttempts; ++attempt) {
        NvOsSleep(kRestartPauseUs);
        st = NvFmHardwareRestart(c);
        if (st >= 0) {
            Trace(NVLOG_INFO, fn, "aD5");
            break;
        }
        Trace(NVLOG_ERROR, fn, "aD7,%d", static_cast<int>(attempt));
    }
    SNvTimeReference ref{};
    NvFmTimeReferenceGet(c, &ref, nullptr);
    if (st < 0) {
        NvFmTimeReferenceSet(c, ref.counterLow, ref.counterHigh, ref.time.week, ref.time.seconds,
                             ref.time.nanoseconds, kFailedRestartUncertaintyMs);
        Trace(NVLOG_ERROR, fn, "aD6");
    }
    const uint64_t counter = (static_cast<uint64_t>(ref.counterHigh) << 32) | ref.counterLow;
    SNvGpsTime suspendTime{};
    uint32_t suspendTick = 0;
    uint32_t suspendValid = 0;
    {
        std::lock_guard<std::mutex> guard(c->power.suspendLock);
        c->power.timeSyncCopy = SNvTimeSyncCopy{counter, ref.time, NvOsTickCount(), counter};
        suspendTime = c->power.suspendTime;
        suspendTick = c->power.suspendTick;
        suspendValid = c->power.suspendTimeValid;
    }
    NvTimeDeltaRestore();
    NvTimeRtcDeltaRestore();
    c->engineState.fetch_and(~ENvEngineSuspended);
    // The next initialisation starts the engine time from the suspend.
    SNvFlowInputs& f = c->flowInputs;
    if (suspendValid != 0) {
        f.savedSystemTime.time = suspendTime;
        f.savedSystemTimeValid = 1;
    }
    f.resumeTick = suspendTick;
    f.resumeMarked = 1;
    c->timerRollUpMark = 0;
    f.verifyAidingPending = 1;
    // No first fix from before the suspend may be reused.
    c->aidedFirstFixState = 0;
    std::memset(c->aidedFirstFixPosition, 0, sizeof c->aidedFirstFixPosition);
    c->requestWord.fetch_or(ENvRequestCancelJobs);
    // The exit completes whatever the restarts gave; their last failure is
    // not hidden from the caller.
    return st < 0 ? st : ENvOk;
}
