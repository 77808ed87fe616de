// TIME-DATA: time from the network or from the platform clock becomes the
// engine's time reference and the last synchronisation.
#include <cmath>
#include <cstdint>
#include <mutex>

#include "NvAgpsProperties.h"
#include "NvEngineTypes.h"
#include "NvFmAiding.h"
#include "NvFmContext.h"
#include "NvFmTimeReference.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"
#include "NvThread.h"
#include "NvTime.h"

namespace {

constexpr uint32_t kUnknownElapsedMs = 1000;

__attribute__((format(printf, 1, 2))) void Trace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    NvLogTraceV(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmOnTimeData", format, args);
    va_end(args);
}

bool Empty(const SNvGpsTime& t) {
    return t.week == 0 && t.seconds == 0 && t.nanoseconds == 0;
}

uint32_t Saturated(int64_t ms) {
    return ms > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

// The class of a time known to within ms.
uint32_t ClassOf(uint32_t ms) {
    if (ms < 1.5) return ENvTimeClassMillisecond;
    if (ms < 750) return ENvTimeClassSecond;
    return ENvTimeClassUnknown;
}

// Latches the counter for time with that uncertainty; on success the pair
// becomes the last synchronisation's copy.
NvStatus Latch(SNvEngineContext* c, const SNvGpsTime& time, uint32_t uncertaintyMs,
               uint64_t* counter) {
    const NvStatus st =
        NvFmTimeTagFromCounter(c, time.week, time.seconds, time.nanoseconds, uncertaintyMs);
    if (st != ENvOk) return st;
    SNvTimeReference ref{};
    NvFmTimeReferenceGet(c, &ref, nullptr);
    *counter = (static_cast<uint64_t>(ref.counterHigh) << 32) | ref.counterLow;
    std::lock_guard<std::mutex> guard(c->power.suspendLock);
    c->power.timeSyncCopy = SNvTimeSyncCopy{*counter, time, NvOsTickCount(), *counter};
    return st;
}

void Aided(SNvEngineContext* c) {
    c->timeAided = 1;
    Trace("aE9");
    NvFmWakeMaintenance(c);
}

NvStatus NetworkTime(SNvEngineContext* c, const SNvTimeAidingValue* value) {
    if (value == nullptr) return ENvInvalidArgument;
    const SNvGpsTime& t = value->time;
    // A time or uncertainty that no clock can hold leaves the reference as it was.
    if (!std::isfinite(value->uncertainty) || value->uncertainty < 0.0 ||
        t.seconds >= NV_SECONDS_PER_WEEK || t.nanoseconds >= NV_NANOSECONDS_PER_SECOND) {
        return ENvDataNotValid;
    }
    const uint32_t ms =
        Saturated(static_cast<int64_t>(std::fmin(value->uncertainty * 1000.0, 4294967295.0)));
    Trace("aEa,%d", static_cast<int>(ms));
    uint64_t counter = 0;
    Latch(c, t, ms, &counter);
    {
        std::lock_guard<std::mutex> guard(c->power.suspendLock);
        c->power.lastTimeSync = t;
    }
    c->timeClass = ENvTimeClassSecond;
    NvStatus st = NvFmSetSystemTime(c, &t, ms);
    Aided(c);
    if (c->timeSyncEvent != 0) st = NvEventSet(c->timeSyncEvent);
    return st;
}

// The platform clock, trusted as far as it can have drifted since the last
// synchronisation.
NvStatus SystemClockTime(SNvEngineContext* c) {
    SNvGpsTime now{};
    NvTimeNow(&now);
    SNvGpsTime lastSync{};
    {
        std::lock_guard<std::mutex> guard(c->power.suspendLock);
        lastSync = c->power.lastTimeSync;
    }
    uint32_t ppm = 0;
    uint32_t resolution = 0;
    {
        std::lock_guard<std::mutex> guard(c->settingsLock);
        ppm = c->working.rtcPpm;
        resolution = c->working.rtcResolution;
    }
    double seconds = 0.0;
    NvTimeDiffSecondsDouble(&now, &lastSync, &seconds);
    const int64_t elapsed = static_cast<int64_t>(seconds * 1000.0);
    // Without a synchronisation the time since it is not known either.
    int64_t ms = kUnknownElapsedMs;
    if (!Empty(lastSync) && elapsed > 0) {
        if (ppm == 0)
            ms = 0;
        else if (elapsed < 0x40000000LL / ppm)
            ms = elapsed * ppm / 1000000;
        else
            ms = (elapsed / 1000) * ppm / 1000;
    }
    const uint32_t uncertainty = Saturated(ms + resolution);
    Trace("aEc");
    Trace("aEa,%d", static_cast<int>(uncertainty));
    uint64_t counter = 0;
    if (Latch(c, now, uncertainty, &counter) == ENvOk) {
        // The counter of the last good pair is the one just latched, so
        // that the pair stands for one instant.
        NvFmLastTimeReferenceSet(c, SNvTimeReferenceMark{counter, now, uncertainty});
    }
    c->timeClass = ClassOf(uncertainty);
    Aided(c);
    return ENvOk;
}

}  // namespace

NvStatus NvFmOnTimeData(void* context, uint32_t, uint32_t, void* payload) {
    auto* c = static_cast<SNvEngineContext*>(context);
    if (c == nullptr || payload == nullptr) return ENvInvalidArgument;
    const auto* aiding = static_cast<const SNvTimeAiding*>(payload);
    switch (aiding->kind) {
        case NV_TIME_AIDING_NETWORK:
            return NetworkTime(c, aiding->value);
        case NV_TIME_AIDING_SYSTEM_CLOCK:
            return SystemClockTime(c);
        default:
            return ENvNotSupported;
    }
}
