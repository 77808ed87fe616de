#include "NvNavOutput.h"

#include <cstring>
#include <mutex>

#include "NvCommMessage.h"
#include "NvCommMgr.h"
#include "NvDspServices.h"
#include "NvFmCompanions.h"
#include "NvFmContext.h"
#include "NvFmNavInfo.h"
#include "NvFmSnapTypeLevel.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "NvNavTracking.h"
#include "NvOsSystemServices.h"

namespace {

// Seconds a report without a fix lags the current time (see NvNavOutputCollect).
constexpr double kNoFixHoldBackS = 1.0;

constexpr const char* kUnit = "NavOutputThread";
constexpr uint32_t kSecondUs = 1000000;
constexpr uint32_t kDuplicateWaitUs = 600000;
constexpr uint32_t kTrackingSlackUs = 400000;
constexpr uint32_t kCycleWrap = 65535;
constexpr uint32_t kNoExtrapolationAfter = 6;
constexpr uint32_t kLastSecond = 604799;
constexpr int32_t kClockJumpMs = 30000;
constexpr double kElevationDegrees = 2.3968815545813636e-05 * 57.29577951308232;
constexpr double kAzimuthDegrees = 9.587526218325454e-05 * 57.29577951308232;
constexpr uint32_t kSignalTest = 0x40;

enum EDue { kDueNav = 0, kDueSatInfo = 1, kDueRaw = 2 };

bool Terminated(SNvEngineContext* c, SNvThread* t) {
    bool requested = false;
    NvThreadIsShutdownRequested(t, &requested);
    return requested || (c->engineState.load() & ENvEngineTerminated) != 0;
}

bool Before(const SNvGpsTime& a, const SNvGpsTime& b) {
    if (a.week != b.week) return a.week < b.week;
    if (a.seconds != b.seconds) return a.seconds < b.seconds;
    return a.nanoseconds < b.nanoseconds;
}

SNvGpsTime SetTime(const SNvMeasurementSet& s) {
    return SNvGpsTime{static_cast<uint16_t>(s.week), s.seconds, s.nanoseconds};
}

void Send(SNvEngineContext* c, uint16_t key, const SNvGpsTime& now, void* payload) {
    SNvCommMessageList list{};
    list.count = 1;
    list.messages[0].key = key;
    list.messages[0].time = now;
    list.messages[0].payload = payload;
    if (c->commMgr != nullptr) NvCommMgrSend(static_cast<SNvCommManager*>(c->commMgr), &list);
}

void Trim(SNvEngineContext* c, const SNvGpsTime& now) {
    const uint32_t count = c->navInfoCount;
    if (count == 0) return;
    SNvGpsTime cutoff = now;
    NvTimeSubWholeSeconds(&cutoff, c->satellitesInfoDepth);
    SNvNavInfoEntry* h = c->navInfoHistory;
    int32_t oldest = -1;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t ms = 0;
        NvTimeDiffMilliseconds(&h[i].storedTime, &cutoff, &ms);
        if (ms >= 0 && ms < kClockJumpMs) {
            oldest = static_cast<int32_t>(i);
            break;
        }
    }
    if (oldest < 0 && count == 1) {
        for (uint32_t i = 0; i < kNvNavInfoEntries; ++i) h[i] = SNvNavInfoEntry{};
        c->navInfoCount = 0;
        return;
    }
    if (oldest < 0) oldest = static_cast<int32_t>(count) - 1;
    if (oldest == 0) return;
    const uint32_t kept = count - static_cast<uint32_t>(oldest);
    for (uint32_t i = 0; i < kept; ++i) h[i] = h[i + static_cast<uint32_t>(oldest)];
    for (uint32_t i = kept; i < count; ++i) h[i] = SNvNavInfoEntry{};
    c->navInfoCount = static_cast<uint8_t>(kept);
}

// The extrapolation makes a fix of whatever it moves: a result without one
// (a failed cycle keeps the last position for the protocols) would go out
// as a fix, satellites none, where the receiver was seconds ago.
bool CarriesOn(const SNvNavResult& r) {
    return r.fixState != kNvFixStateNoFix;
}

}  // namespace

float NvNavOutputSnapLevel(const SNvMeasurementSet* set, uint8_t satellite) {
    if (set == nullptr) return 0.0f;
    for (uint32_t i = 0; i < set->count && i < kNvMaxMeasurements; ++i) {
        const SNvSvMeasurement& m = set->entries[i];
        if (m.prn != satellite) continue;
        const float base = (m.source & 0xFF) == 2 ? 0.0f : NvFmSnapTypeLevel(&m, set->lengthMs);
        return base + m.level;
    }
    return 0.0f;
}

NvStatus NvNavOutputSatAdd(SNvSatInfoResult* list, const SNvNavInfoEntry* entry, uint32_t slot) {
    if (list == nullptr || entry == nullptr || slot >= kNvSatPredictionMax)
        return ENvInvalidArgument;
    const SNvSatPrediction& p = entry->predictions.entries[slot];
    if (p.prn == 0) return ENvOk;
    SNvSatInfoEntry* e = nullptr;
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->entries[i].satellite == p.prn) e = &list->entries[i];
    }
    if (e == nullptr) {
        if (list->count >= kNvSatInfoMax) return ENvOk;
        e = &list->entries[list->count++];
        *e = SNvSatInfoEntry{};
        e->satellite = p.prn;
    }
    e->elevation = static_cast<uint32_t>(p.elevation * kElevationDegrees);
    e->azimuth = static_cast<int32_t>(p.azimuth * kAzimuthDegrees);
    const float level = NvNavOutputSnapLevel(&entry->measurementSet, p.prn);
    if (level > e->level) e->level = level;
    return ENvOk;
}

NvStatus NvNavOutputSatList(SNvSatInfoResult* list, const SNvNavInfoEntry* history,
                            uint32_t count) {
    if (list == nullptr) return ENvInvalidArgument;
    *list = SNvSatInfoResult{};
    if (history == nullptr) return ENvOk;
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t slot = 0; slot < kNvSatInfoMax; ++slot)
            NvNavOutputSatAdd(list, &history[i], slot);
    }
    return ENvOk;
}

NvStatus NvNavOutputCollect(SNvEngineContext* c, const bool* due, bool afterTimeout,
                            SNvNavOutputState* s) {
    if (c == nullptr || due == nullptr || s == nullptr || c->navInfoHistory == nullptr)
        return ENvInvalidArgument;
    s->duplicate = false;
    const uint32_t n0 = s->extrapolations;
    s->extrapolations = afterTimeout ? s->extrapolations + 1 : 0;
    const uint32_t n = s->extrapolations;
    SNvGpsTime now{};
    NvStatus st = NvOsTimeNow(&now);
    if (st != ENvOk) return st;

    const uint32_t count = c->navInfoCount;
    SNvNavInfoEntry& entry = c->navInfoHistory[count == 0 ? 0 : count - 1];
    SNvNavResult& r = entry.result;
    SNvGpsTime out{};
    if (count != 0) {
        out = r.fixState == kNvFixStateFix ? r.time : SetTime(entry.measurementSet);
        if (n == 1) s->baseTime = out;
        NvTimeAddWholeSeconds(&out, static_cast<int32_t>(n));
    }
    const bool inactive = c->navInactive.load() != 0;
    // A time-out that a shortened wait brought before the second it would
    // report has nothing to report yet: stamped ahead of the clock, it made
    // the fix of that second a duplicate and dropped it, and every later
    // fix with it as the early time-outs went on.
    if (afterTimeout && !inactive && count != 0 && Before(now, out)) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_FM, kUnit, "a1y1,%d", static_cast<int>(n0));
        s->extrapolations = n0;
        s->duplicate = true;
        return ENvOk;
    }
    bool saved = false;
    const bool filled = afterTimeout && !inactive && count != 0;
    if (filled) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_FM, kUnit, "aJC,%d,%d", static_cast<int>(out.seconds),
                   static_cast<int>(out.nanoseconds));
        s->saved = r;
        saved = true;
        const uint32_t dr = c->deadReckoningCount.load();
        if ((r.fixState == kNvFixStateFix && dr < c->deadReckoningPoints) ||
            (dr == 0 && n < kNoExtrapolationAfter && CarriesOn(r))) {
            const double ecef[3] = {r.ecef[0], r.ecef[1], r.ecef[2]};
            NvKalmanExtrapolateSolution(s->workArea, s->workSize, ecef, static_cast<double>(n), &r,
                                        0, &out, r.satellitesUsed);
            if (dr != 0) {
                c->deadReckoningCount.fetch_add(1);
                r.flags |= kNvNavResultEstimated;
            }
        } else {
            NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_FM, kUnit, "aJz");
            r.fixState = kNvFixStateNoFix;
            r.flags &= ~kNvNavResultEstimated;
            out = s->baseTime;
            NvTimeAddWholeSeconds(&out, static_cast<int32_t>(n));
        }
    }
    if (inactive || count == 0) {
        r.latitude = 0.0;
        r.longitude = 0.0;
        r.altitude = 0.0;
        r.fixState = kNvFixStateNoFix;
        // A report without a fix holds for the second that has surely passed
        // without one: a capture being processed now (for up to a second)
        // may still give a fix for a time a report of the current time
        // would already have passed, and the port's time must not run back.
        r.time = now;
        SNvGpsTime held = now;
        if (NvTimeAddSeconds(&held, -kNoFixHoldBackS) == ENvOk) r.time = held;
    } else {
        r.time = out;
        // A result older than the last output (a fix from a capture whose
        // processing took longer than the reports' hold-back, or the
        // autonomous first position from its newest stored set) would run the
        // port's time back: it is carried forward to now (and put back after
        // sending).
        double late = 0.0;
        if (s->lastTime.week != 0 && Before(r.time, s->lastTime) &&
            NvTimeDiffSecondsDouble(&now, &r.time, &late) == ENvOk && late > 0.0) {
            if (!saved) {
                s->saved = r;
                saved = true;
            }
            if (CarriesOn(r)) {
                const double ecef[3] = {r.ecef[0], r.ecef[1], r.ecef[2]};
                NvKalmanExtrapolateSolution(s->workArea, s->workSize, ecef, late, &r, 0, &now,
                                            r.satellitesUsed);
            }
            r.time = now;
        }
    }

    const uint32_t cs = r.time.seconds;
    const uint32_t ds = s->lastTime.seconds;
    const bool fresh = cs > ds || (cs < ds && cs < 10 && cs + ds >= kLastSecond) ||
                       ds + n0 >= kLastSecond || (inactive && cs != ds) ||
                       (s->lastFixState != kNvFixStateFix && r.fixState == kNvFixStateFix);
    if (!fresh) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_FM, kUnit, "a1y1,%d", static_cast<int>(n0));
        if (c->deadReckoningCount.load() != 0 && r.satellitesUsed < 3)
            c->deadReckoningCount.fetch_sub(1);
        // A fix that comes after a time-out already filled its second is
        // newer than what that report was extrapolated from: dropped, every
        // later second would be filled from the stale result and each fix
        // dropped in turn. It stays the base of the seconds after it, and
        // the next wait runs a whole cycle from it.
        if (!afterTimeout && s->lastFilled && r.fixState == kNvFixStateFix) {
            if (saved) r = s->saved;
            s->extrapolations = 0;
            return ENvOk;
        }
        if (c->navInfoCount != 0) c->navInfoCount--;
        s->extrapolations = n0;
        s->duplicate = true;
        return ENvOk;
    }

    s->lastTime = r.time;
    s->lastFixState = r.fixState;
    s->lastFilled = filled;
    if (due[kDueNav]) Send(c, ENvCommKeyNavResult, now, &r);
    if (due[kDueSatInfo] && (c->engineState.load() & kSignalTest) == 0) {
        SNvSatInfoResult list{};
        NvNavOutputSatList(&list, c->navInfoHistory, c->navInfoCount);
        Send(c, ENvCommKeySatInfoResult, now, &list);
    }
    if (saved) r = s->saved;
    Trim(c, now);
    return ENvOk;
}

uint32_t NvNavOutputNextCycle(uint32_t cycle) {
    cycle = (cycle + 1) % kCycleWrap;
    return cycle == 0 ? 1 : cycle;
}

void NvNavOutputDueFlags(const SNvEngineContext* c, uint32_t cycle, uint32_t previousInactive,
                         uint32_t inactive, bool* due) {
    for (int i = 0; i < 3; ++i) due[i] = false;
    for (const SNvOutputSchedule& e : c->outputSchedules) {
        const bool byPeriod = e.period != 0 && cycle % e.period == 0;
        const bool started = previousInactive == 1 && inactive == 0;
        if ((byPeriod || started) && e.dueIndex <= kDueRaw) due[e.dueIndex] = true;
    }
}

NvStatus NvNavOutputThread(SNvThread* thread) {
    if (thread == nullptr || thread->owner == nullptr) return ENvInvalidArgument;
    auto* c = static_cast<SNvEngineContext*>(thread->owner);
    SNvNavOutputState state{};
    state.lastFixState = kNvFixStateNoFix;
    // The flow manager's work pad belongs to its thread: the extrapolation
    // gets a Kalman object of its own.
    void* work = nullptr;
    state.workSize = NvKalmanGetObjectSize();
    if (NvMemoryAllocate(&work, state.workSize, "FM", "otptKalman", kUnit, __LINE__) != ENvOk)
        state.workSize = 0;
    state.workArea = static_cast<uint8_t*>(work);

    c->outputWaiting = 1;
    NvStatus waited = NvThreadEventWait(thread, kSecondUs);
    c->outputWaiting = 0;
    c->outputPasses.fetch_add(1);
    uint32_t cycle = 1;
    int64_t wait = 0;
    bool timedOut = false;
    uint32_t lastWaitMs = 0;
    uint32_t previousInactive = 1;
    while (!Terminated(c, thread)) {
        bool due[3];
        const uint32_t t0 = NvOsTickCount();
        NvNavOutputDueFlags(c, cycle, previousInactive, c->navInactive.load(), due);
        if (due[0] || due[1] || due[2]) {
            NvLockAcquire(c->sharedResultsLock);
            NvNavOutputCollect(c, due, timedOut, &state);
            NvLockRelease(c->sharedResultsLock);
        }
        cycle = NvNavOutputNextCycle(cycle);
        previousInactive = c->navInactive.load();
        const uint32_t t1 = NvOsTickCount();

        if (state.duplicate) {
            wait = wait <= kSecondUs ? kSecondUs : kDuplicateWaitUs;
            const int64_t lastUs = static_cast<int64_t>(lastWaitMs) * 1000;
            if (wait > lastUs) wait -= lastUs;
        } else {
            wait = (1000 - static_cast<int64_t>(t1 - t0)) * 1000;
            if (wait <= 0) wait = kSecondUs;
            if (previousInactive == 0 && !timedOut) wait += kTrackingSlackUs;
        }
        const uint32_t start = NvOsTickCount();
        c->outputWaiting = 1;
        waited = NvThreadEventWait(thread, static_cast<uint32_t>(wait));
        c->outputWaiting = 0;
        c->outputPasses.fetch_add(1);
        timedOut = waited == ENvTimeout;
        lastWaitMs = NvOsTickCount() - start;
    }
    if (work != nullptr) NvMemoryFree(&work, kUnit, __LINE__);
    return waited;
}

NvStatus NvNavOutputThreadStart(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    SNvThread* thread = nullptr;
    const NvStatus st =
        NvThreadStart(&thread, "OTPT", NvNavOutputThread, 0x4000, c,
                      reinterpret_cast<uintptr_t>(c->userHandle), c->outputThreadPriority, 8);
    std::lock_guard<std::mutex> guard(c->companionLock);
    c->threadOtpt = thread;
    return st;
}
