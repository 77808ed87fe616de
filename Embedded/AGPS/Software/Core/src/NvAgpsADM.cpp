/*
 * Keeps one slot per aiding kind with its data buffer, periods and due times, and tells a
 * scheduler what to request, refresh or expire and how long it may wait. Kinds are selected by a
 * bit mask, where id n is bit n-1, and most work runs only on the bits that are also enabled.
 * NvAdmInit comes first, then registration, then periods and request keys, because registration
 * resets the slot. NvAdmSetData passes new data to a kind's callback, and NvAdmRefreshTimes then
 * derives the due times from it. One recursive mutex guards the record and is held while the
 * callbacks run.
 */
#include "NvAgpsADM.h"

#include <new>

#include "NvLog.h"
#include "NvMemory.h"

namespace {

constexpr const char* kUnit = "NvAgpsADM";
// Largest int32_t, given as the delay when no kind has a due time and also the cap for longer
// delays.
constexpr int32_t kNoDelay = 0x7FFFFFFF;

using Guard = std::lock_guard<std::recursive_mutex>;

// Ids start at 1; 0 would index kinds[-1] and shift by a negative amount.
bool ValidId(uint32_t id) {
    return id >= 1 && id <= kNvAdmMaxKinds;
}
// Week 0 marks a time that is not set, so it doubles as the off state of data, request and refresh
// times.
bool Running(const SNvGpsTime& t) {
    return t.week != 0;
}

// The attribute lets the compiler check callers' arguments against the format: parameter 3 is the
// format, and the variable ones start at 4.
__attribute__((format(printf, 3, 4))) void Trace(uint32_t level, const char* function,
                                                 const char* format, ...) {
    va_list args;
    va_start(args, format);
    NvLogTraceV(level, NVLOG_MODULE_UTIL, function, format, args);
    va_end(args);
}

// Calls f(kind) for the kinds of mask AND enabled, lowest first.
template <typename F>
void ForKinds(SNvAdmRecord* adm, uint32_t mask, F f) {
    // Taken once before the loop, so a callback that changes the enabled mask does not alter the
    // current pass.
    const uint32_t m = mask & adm->enabled;
    for (uint32_t i = 0; i < kNvAdmMaxKinds; ++i)
        if (m & (1u << i)) f(adm->kinds[i]);
}

// The single kind of a mask: -2 none, -1 several (last one delivered).
NvStatus SingleKind(SNvAdmRecord* adm, uint32_t mask, SNvAdmKind** out) {
    // -2 doubles as the nothing found yet state: the first match turns it into ENvOk, any further
    // one into -1. With enabled 0x5, mask 0x7 matches ids 1 and 3 and gives -1 with id 3 in out;
    // mask 0x2 gives -2 and leaves out untouched.
    NvStatus status = -2;
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        status = status == -2 ? ENvOk : -1;
        *out = &k;
    });
    return status;
}

// Due time - time in whole seconds, negative counted as 0.
int32_t SecondsUntil(const SNvGpsTime& due, const SNvGpsTime* time) {
    double d = 0.0;
    NvTimeDiffSecondsDouble(&due, time, &d);
    if (d < 0.0) return 0;
    // Capped before the cast, as converting a double beyond the int32_t range is undefined.
    if (d >= static_cast<double>(kNoDelay)) return kNoDelay;
    // Drops the fraction, so 0.9 s left is returned as 0.
    return static_cast<int32_t>(d);
}

// t + seconds; false (and out cleared) when the sum cannot be formed.
bool Later(const SNvGpsTime& t, int32_t seconds, SNvGpsTime* out) {
    *out = t;
    // out already holds a copy of t, which is advanced in place.
    if (NvTimeAddSeconds(out, seconds) < 0) {
        NvTimeClear(out);
        return false;
    }
    return true;
}

// Update and expiry run from the time inside the data, while the refresh timer runs from the time
// passed in. With data time 1000 s, time 1200 s, update 3600, expiration 7200 and refresh 600, the
// update is due at 4600, the expiry at 8200 and the refresh at 1800. The caller holds the lock and
// has checked activeData and getTime.
void RefreshOne(SNvAdmKind& k, const SNvGpsTime* time) {
    k.dataTime = *time;
    SNvGpsTime t{};
    bool ok = k.getTime(k.activeData, &t) >= 0;
    // When the caller's clock is not set yet, the data's own time stands in, so that
    // NvAdmNextUpdateDelay does not skip the kind.
    if (ok && !Running(k.dataTime)) k.dataTime = t;
    ok = ok && Later(t, k.updatePeriod, &k.updateTime) &&
         Later(t, k.expirationPeriod, &k.expiryTime);
    // Both due times are cleared together, even if only one sum failed, and the refresh timer
    // keeps its former state.
    if (!ok) {
        NvTimeClear(&k.updateTime);
        NvTimeClear(&k.expiryTime);
        Trace(NVLOG_WARNING, "NvAdmRefreshTimes", "aQn");
        return;
    }
    k.refreshBase = *time;
    if (!Later(*time, k.refreshPeriod, &k.nextRefresh)) {
        // Clearing the base marks the timer as stopped, so nextRefresh is not used for the next
        // delay.
        NvTimeClear(&k.refreshBase);
        Trace(NVLOG_WARNING, "NvAdmRefreshTimes", "aQB");
    }
}

// A period getter's value of the single kind of mask.
template <typename F>
NvStatus GetPeriod(SNvAdmRecord* adm, uint32_t mask, int32_t* out, F field) {
    if (adm == nullptr) return -1;
    Guard g(adm->lock);
    // Stays null when no kind matches, and out is then left alone. With several matches the last
    // one's period is delivered along with -1.
    SNvAdmKind* k = nullptr;
    const NvStatus st = SingleKind(adm, mask, &k);
    if (k != nullptr && out != nullptr) *out = field(*k);
    return st;
}

}  // namespace

uint32_t NvAdmGetRecordSize(void) {
    return sizeof(SNvAdmRecord);
}

NvStatus NvAdmInit(SNvAdmRecord* adm) {
    if (adm == nullptr) return -1;
    // Constructs the record, including its mutex, in storage the caller provides, which needs at
    // least NvAdmGetRecordSize bytes and suitable alignment. Running it on a live record would
    // lose the data buffers; NvAdmDestroy has to come first.
    new (adm) SNvAdmRecord{};
    return ENvOk;
}

// Puts the kind in the slot of its id and gives it a zeroed buffer. Registering an id again frees
// the old buffer, so pointers from NvAdmGetActiveData become invalid. The name is kept as a
// pointer and must outlive the registration.
NvStatus NvAdmRegisterKind(SNvAdmRecord* adm, uint32_t id, const char* name, uint32_t recordSize,
                           NvAidingGetTimeFn getTime, NvAidingSetFn set, NvAidingClearFn clear,
                           NvAidingCheckFn isRequired, NvAidingCheckFn isExpired,
                           NvAdmOnUpdateFn onUpdate) {
    if (adm == nullptr) return -1;
    if (!ValidId(id)) {
        Trace(NVLOG_ERROR, "NvAdmRegisterKind", "aQy,%d,%d", static_cast<int>(id), 32);
        return -1;
    }
    Guard g(adm->lock);
    SNvAdmKind& k = adm->kinds[id - 1];
    if (k.activeData != nullptr) NvMemoryFree(&k.activeData, kUnit, __LINE__);
    // Also resets periods, due times and request keys, so NvAdmSetPeriods and NvAdmSetRequestKeys
    // must follow registration.
    k = SNvAdmKind{};
    k.name = name;
    k.recordSize = recordSize;
    k.maskBit = 1u << (id - 1);
    k.getTime = getTime;
    k.set = set;
    k.clear = clear;
    k.isRequired = isRequired;
    k.isExpired = isExpired;
    k.onUpdate = onUpdate;
    // A record size of 0 registers a kind without a buffer; the functions that need data then skip
    // it or return an error.
    if (recordSize != 0) {
        const NvStatus st =
            NvMemoryAllocate(&k.activeData, recordSize, name, "ActiveData", kUnit, __LINE__);
        // The slot stays filled in after a failed allocation, but with no data to work on.
        if (st < 0) return st;
        NvMemoryZero(k.activeData, recordSize);
    }
    return ENvOk;
}

// Only stores the numbers. Due times already set do not move until the next NvAdmRefreshTimes; the
// single-period setters below recompute theirs at once.
NvStatus NvAdmSetPeriods(SNvAdmRecord* adm, uint32_t id, int32_t expiration, int32_t update,
                         int32_t pending, int32_t refresh) {
    if (adm == nullptr) return -1;
    if (!ValidId(id)) {
        Trace(NVLOG_ERROR, "NvAdmSetPeriods", "aQx,%d,%d", static_cast<int>(id), 32);
        return -1;
    }
    Guard g(adm->lock);
    SNvAdmKind& k = adm->kinds[id - 1];
    k.expirationPeriod = expiration;
    k.updatePeriod = update;
    k.pendingExpPeriod = pending;
    k.refreshPeriod = refresh;
    return ENvOk;
}

NvStatus NvAdmSetRequestKeys(SNvAdmRecord* adm, uint32_t id, uint16_t requestKey,
                             uint16_t initialRequestKey) {
    if (adm == nullptr) return -1;
    if (!ValidId(id)) {
        Trace(NVLOG_ERROR, "NvAdmSetRequestKeys", "aQw,%d,%d", static_cast<int>(id), 32);
        return -1;
    }
    Guard g(adm->lock);
    adm->kinds[id - 1].requestKey = requestKey;
    adm->kinds[id - 1].initialRequestKey = initialRequestKey;
    return ENvOk;
}

NvStatus NvAdmSetEnabledKinds(SNvAdmRecord* adm, uint32_t mask) {
    if (adm == nullptr) return -1;
    Guard g(adm->lock);
    // Disabling a kind keeps its data, times and flag bits; it is merely passed over until its bit
    // returns.
    adm->enabled = mask;
    return ENvOk;
}

NvStatus NvAdmDestroy(SNvAdmRecord* adm) {
    if (adm == nullptr) return -1;
    {
        Guard g(adm->lock);
        for (SNvAdmKind& k : adm->kinds)
            if (k.activeData != nullptr) NvMemoryFree(&k.activeData, kUnit, __LINE__);
    }
    // Ends the record's lifetime but does not free its storage, which remains the caller's. No
    // other thread may still be using the record.
    adm->~SNvAdmRecord();
    return ENvOk;
}

// Lets a caller keep several calls together as one step. The mutex is recursive, so the functions
// here can be called while it is held, and each lock needs one unlock from the same thread.
NvStatus NvAdmLock(SNvAdmRecord* adm) {
    if (adm == nullptr) return -1;
    adm->lock.lock();
    return ENvOk;
}

NvStatus NvAdmUnlock(SNvAdmRecord* adm) {
    if (adm == nullptr) return -1;
    adm->lock.unlock();
    return ENvOk;
}

NvStatus NvAdmSetExpirationPeriod(SNvAdmRecord* adm, uint32_t mask, int32_t seconds) {
    if (adm == nullptr) return -1;
    Guard g(adm->lock);
    // The new expiry counts from the data's own time, not from now: data of 1000 s with 7200
    // expires at 8200. A kind without data or getTime only stores the period.
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        k.expirationPeriod = seconds;
        if (k.activeData == nullptr || k.getTime == nullptr) return;
        SNvGpsTime t{};
        // An unreadable data time or a failed sum clears the due time, so the one from the old
        // period does not linger.
        if (k.getTime(k.activeData, &t) < 0 || !Later(t, seconds, &k.expiryTime))
            NvTimeClear(&k.expiryTime);
    });
    return ENvOk;
}

NvStatus NvAdmSetUpdatePeriod(SNvAdmRecord* adm, uint32_t mask, int32_t seconds) {
    if (adm == nullptr) return -1;
    Guard g(adm->lock);
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        k.updatePeriod = seconds;
        if (k.activeData == nullptr || k.getTime == nullptr) return;
        SNvGpsTime t{};
        if (k.getTime(k.activeData, &t) < 0 || !Later(t, seconds, &k.updateTime))
            NvTimeClear(&k.updateTime);
    });
    return ENvOk;
}

// No due time needs recomputing: the deadline is formed from requestTime at each query, so the new
// period also applies to requests already open.
NvStatus NvAdmSetPendingExpPeriod(SNvAdmRecord* adm, uint32_t mask, int32_t seconds) {
    if (adm == nullptr) return -1;
    Guard g(adm->lock);
    ForKinds(adm, mask, [&](SNvAdmKind& k) { k.pendingExpPeriod = seconds; });
    return ENvOk;
}

NvStatus NvAdmSetRefreshPeriod(SNvAdmRecord* adm, uint32_t mask, int32_t seconds) {
    if (adm == nullptr) return -1;
    Guard g(adm->lock);
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        k.refreshPeriod = seconds;
        if (k.activeData == nullptr || k.getTime == nullptr) return;
        SNvGpsTime t{};
        if (k.getTime(k.activeData, &t) < 0 || !Later(t, seconds, &k.nextRefresh))
            NvTimeClear(&k.nextRefresh);
    });
    return ENvOk;
}

NvStatus NvAdmGetExpirationPeriod(SNvAdmRecord* adm, uint32_t mask, int32_t* out) {
    return GetPeriod(adm, mask, out, [](const SNvAdmKind& k) { return k.expirationPeriod; });
}
NvStatus NvAdmGetUpdatePeriod(SNvAdmRecord* adm, uint32_t mask, int32_t* out) {
    return GetPeriod(adm, mask, out, [](const SNvAdmKind& k) { return k.updatePeriod; });
}
NvStatus NvAdmGetPendingExpPeriod(SNvAdmRecord* adm, uint32_t mask, int32_t* out) {
    return GetPeriod(adm, mask, out, [](const SNvAdmKind& k) { return k.pendingExpPeriod; });
}
NvStatus NvAdmGetRefreshPeriod(SNvAdmRecord* adm, uint32_t mask, int32_t* out) {
    return GetPeriod(adm, mask, out, [](const SNvAdmKind& k) { return k.refreshPeriod; });
}

NvStatus NvAdmGetActiveData(SNvAdmRecord* adm, uint32_t mask, void** out) {
    if (adm == nullptr) return -1;
    Guard g(adm->lock);
    SNvAdmKind* k = nullptr;
    if (SingleKind(adm, mask, &k) != ENvOk) {
        Trace(NVLOG_ERROR, "NvAdmGetActiveData", "aPS");
        return -1;
    }
    // Hands out the internal buffer, not a copy. The guard ends on return, so callers that share
    // the record between threads should hold NvAdmLock while using the pointer.
    if (out != nullptr) *out = k->activeData;
    return ENvOk;
}

NvStatus NvAdmGetTime(SNvAdmRecord* adm, uint32_t mask, SNvGpsTime* out) {
    if (adm == nullptr) return -1;
    Guard g(adm->lock);
    SNvAdmKind* k = nullptr;
    const NvStatus st = SingleKind(adm, mask, &k);
    if (st == -2) return -2;
    if (st == -1) {
        Trace(NVLOG_ERROR, "NvAdmGetTime", "aPQ");
        return ENvOk;
    }
    if (k->activeData == nullptr || k->getTime == nullptr) return -2;
    return k->getTime(k->activeData, out);
}

// Needs exactly one enabled kind in the mask and leaves the writing to its set callback. Update,
// expiry and refresh times are not touched here; NvAdmRefreshTimes derives them from the new data.
NvStatus NvAdmSetData(SNvAdmRecord* adm, uint32_t mask, uint32_t, const SNvAidingPayload* payload,
                      const SNvGpsTime* dataTime, uint32_t* changed) {
    if (adm == nullptr) return -1;
    if (payload == nullptr) return -3;
    if (changed == nullptr) return -1;
    Guard g(adm->lock);
    SNvAdmKind* k = nullptr;
    const NvStatus st = SingleKind(adm, mask, &k);
    if (st == -2) return -2;
    if (st == -1) {
        Trace(NVLOG_ERROR, "NvAdmSetData", "aPN");
        return -1;
    }
    // Same result as for a mask without an enabled kind; changed is not written in either case.
    if (k->set == nullptr || k->activeData == nullptr) return -2;
    *changed = 0;
    return k->set(k->activeData, payload->setMode, payload->data, dataTime, k->expirationPeriod,
                  changed);
}

NvStatus NvAdmClear(SNvAdmRecord* adm, uint32_t mask, uint32_t satMask) {
    if (adm == nullptr) return -1;
    Guard g(adm->lock);
    Trace(NVLOG_INFO, "NvAdmClear", "aPK,%08X", mask);
    NvStatus status = ENvOk;
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        // Without a buffer there is nothing to clear, and the loop goes on with the next kind.
        if (k.activeData == nullptr) {
            Trace(NVLOG_WARNING, "NvAdmClear", "aPM");
            return;
        }
        if (k.clear != nullptr) status = k.clear(k.activeData, satMask);
    });
    return status;
}

// refreshed is both input and output: bits of kinds not visited are kept, those visited are set
// anew. With 0xA coming in, mask 0x3, both kinds enabled and only id 1 holding data, bit 0 is set,
// bit 1 is cleared and bit 3 stays, giving 0x9.
NvStatus NvAdmRefreshTimes(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time,
                           uint32_t* refreshed) {
    if (adm == nullptr || time == nullptr) return -1;
    Guard g(adm->lock);
    uint32_t out = refreshed ? *refreshed : 0;
    NvStatus status = ENvOk;
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        out &= ~k.maskBit;
        if (k.activeData == nullptr || k.getTime == nullptr) {
            status = ENvNullPointer;
            return;
        }
        // Ends the open request, so NvAdmCheckPendingExpired no longer reports the kind.
        adm->requested &= ~k.maskBit;
        RefreshOne(k, time);
        out |= k.maskBit;
    });
    if (refreshed != nullptr) *refreshed = out;
    return status;
}

NvStatus NvAdmResetUpdateTime(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time) {
    if (adm == nullptr || time == nullptr) return -1;
    Guard g(adm->lock);
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        // Makes the update due at once: NvAdmNextUpdateDelay for the same time gives 0 if the kind
        // has data and its dataTime is set.
        k.updateTime = *time;
        k.requestTime = SNvGpsTime{1, 0, 0};  // a pending request that counts as long expired
    });
    return ENvOk;
}

NvStatus NvAdmCheckRequired(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time, uint32_t* out,
                            uint32_t satMask) {
    if (adm == nullptr || out == nullptr) return -1;
    Guard g(adm->lock);
    *out = 0;
    NvStatus status = ENvOk;
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        if (k.isRequired == nullptr) return;
        uint32_t flag = 0;
        // The kind's own callback decides, from its data and the update period. A kind registered
        // with size 0 passes null data here, and time is passed on unchecked.
        status = k.isRequired(k.activeData, time, k.updatePeriod, satMask, &flag);
        if (flag) *out |= k.maskBit;
    });
    return status;
}

NvStatus NvAdmCheckExpired(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time, uint32_t* out,
                           uint32_t satMask) {
    if (adm == nullptr || out == nullptr) return -1;
    Guard g(adm->lock);
    *out = 0;
    NvStatus status = ENvOk;
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        if (k.isExpired == nullptr) return;
        uint32_t flag = 0;
        // Same scheme as NvAdmCheckRequired, but measured against the expiration period.
        status = k.isExpired(k.activeData, time, k.expirationPeriod, satMask, &flag);
        if (flag) *out |= k.maskBit;
    });
    return status;
}

NvStatus NvAdmNextUpdateDelay(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time,
                              int32_t* seconds) {
    if (adm == nullptr || time == nullptr || seconds == nullptr) return -1;
    Guard g(adm->lock);
    *seconds = kNoDelay;
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        // Data that was never timed has no meaningful update time, so it must not pull the delay
        // down to 0.
        if (k.activeData == nullptr || !Running(k.dataTime)) return;
        const int32_t d = SecondsUntil(k.updateTime, time);
        // The earliest kind wins: with 90.7 s and 30.2 s left the result is 30. An overdue kind
        // gives 0.
        if (d < *seconds) *seconds = d;
    });
    return ENvOk;
}

NvStatus NvAdmNextPendingDelay(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time,
                               int32_t* seconds) {
    if (adm == nullptr || time == nullptr || seconds == nullptr) return -1;
    Guard g(adm->lock);
    *seconds = kNoDelay;
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        if (k.activeData == nullptr || !Running(k.requestTime)) return;
        SNvGpsTime due{};
        // The deadline is request time plus pending period: a request at 100 s with period 30
        // leaves 20 s when time is 110 s. A kind whose sum fails sets no limit.
        if (!Later(k.requestTime, k.pendingExpPeriod, &due)) return;
        const int32_t d = SecondsUntil(due, time);
        if (d < *seconds) *seconds = d;
    });
    return ENvOk;
}

NvStatus NvAdmSetRefreshTime(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time) {
    if (adm == nullptr || time == nullptr) return -1;
    Guard g(adm->lock);
    Trace(NVLOG_DEBUG1, "NvAdmSetRefreshTime", "aPC,%08X", mask);
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        k.nextRefresh = *time;
        // Any week other than 0 marks the timer as running; without it NvAdmNextRefreshDelay would
        // offer the full period instead of the time set here.
        k.refreshBase.week = 1;
    });
    return ENvOk;
}

// A kind whose refresh timer does not run offers its period (above 0) like any
// other kind: the smallest offer wins, whatever the kinds' order in the mask.
NvStatus NvAdmNextRefreshDelay(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time,
                               int32_t* seconds) {
    if (adm == nullptr || time == nullptr || seconds == nullptr) return -1;
    Guard g(adm->lock);
    Trace(NVLOG_DEBUG1, "NvAdmNextRefreshDelay", "aPB,%08X", mask);
    *seconds = kNoDelay;
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        // A refresh period of 0 or less switches refreshing off for the kind.
        if (k.activeData == nullptr || k.refreshPeriod <= 0) return;
        int32_t d = k.refreshPeriod;
        if (Running(k.refreshBase)) {
            d = SecondsUntil(k.nextRefresh, time);
            // Computed again only for the trace, which shows the signed value with its fraction;
            // the delay itself is cut to whole seconds and never negative.
            double exact = 0.0;
            NvTimeDiffSecondsDouble(&k.nextRefresh, time, &exact);
            Trace(NVLOG_DEBUG1, "NvAdmNextRefreshDelay", "aPE,%s,%.2f,%d,%d,%d,%d,%d,%d", k.name,
                  exact, static_cast<int>(time->week), static_cast<int>(time->seconds),
                  static_cast<int>(time->nanoseconds), static_cast<int>(k.nextRefresh.week),
                  static_cast<int>(k.nextRefresh.seconds),
                  static_cast<int>(k.nextRefresh.nanoseconds));
        }
        if (d < *seconds) *seconds = d;
    });
    return ENvOk;
}

NvStatus NvAdmCheckRefreshDue(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time,
                              uint32_t* out) {
    if (adm == nullptr || time == nullptr || out == nullptr) return -1;
    Guard g(adm->lock);
    *out = 0;
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        if (k.activeData == nullptr || k.refreshPeriod <= 0) return;
        double d = 0.0;
        NvTimeDiffSecondsDouble(&k.nextRefresh, time, &d);
        // Strictly past the due time: a kind due exactly at time is not reported yet.
        if (d < 0.0) *out |= k.maskBit;
    });
    return ENvOk;
}

NvStatus NvAdmNotifyUpdated(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time) {
    if (adm == nullptr || time == nullptr) return -1;
    Guard g(adm->lock);
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        if (k.onUpdate == nullptr) return;
        // A negative result from the callback leaves the refresh timer as it was; otherwise the
        // timer starts over from time.
        if (k.onUpdate(k.activeData, time) < 0) return;
        k.refreshBase = *time;
        if (!Later(*time, k.refreshPeriod, &k.nextRefresh)) NvTimeClear(&k.refreshBase);
    });
    // Takes the mask as given, including bits of disabled kinds and of kinds without a callback.
    adm->refreshed |= mask;
    return ENvOk;
}

NvStatus NvAdmGetRequested(SNvAdmRecord* adm, uint32_t mask, uint32_t* out) {
    if (adm == nullptr || out == nullptr) return -1;
    Guard g(adm->lock);
    *out = adm->requested & mask;
    return ENvOk;
}

// Stamps the start of the pending period on the enabled kinds. The requested bits take the whole
// mask, so NvAdmGetRequested also shows disabled kinds, while NvAdmCheckPendingExpired passes over
// them.
NvStatus NvAdmMarkRequested(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time) {
    if (adm == nullptr || time == nullptr) return -1;
    Guard g(adm->lock);
    ForKinds(adm, mask, [&](SNvAdmKind& k) { k.requestTime = *time; });
    adm->requested |= mask;
    return ENvOk;
}

NvStatus NvAdmCancelRequest(SNvAdmRecord* adm, uint32_t mask) {
    if (adm == nullptr) return -1;
    Guard g(adm->lock);
    // Clearing the time stops NvAdmNextPendingDelay from counting the kind, and dropping the bit
    // does the same for NvAdmCheckPendingExpired.
    ForKinds(adm, mask, [&](SNvAdmKind& k) { NvTimeClear(&k.requestTime); });
    adm->requested &= ~mask;
    return ENvOk;
}

NvStatus NvAdmCheckPendingExpired(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time,
                                  uint32_t* out) {
    if (adm == nullptr || time == nullptr || out == nullptr) return -1;
    Guard g(adm->lock);
    *out = 0;
    // Only kinds with an open request are examined, so a leftover requestTime alone does not count
    // as expired.
    ForKinds(adm, mask & adm->requested, [&](SNvAdmKind& k) {
        if (!Running(k.requestTime)) return;
        SNvGpsTime deadline{};
        if (!Later(k.requestTime, k.pendingExpPeriod, &deadline)) return;
        double d = 0.0;
        NvTimeDiffSecondsDouble(time, &deadline, &d);
        // Reaching the deadline exactly already counts: a request at 100 s with period 30 is
        // reported from 130 s on.
        if (d >= 0.0) *out |= k.maskBit;
    });
    return ENvOk;
}

NvStatus NvAdmBuildRequest(SNvAdmRecord* adm, uint32_t mask, SNvCommMessageList* list) {
    if (adm == nullptr || list == nullptr) return -1;
    Guard g(adm->lock);
    // Earlier contents of the list are discarded, not extended.
    list->count = 0;
    ForKinds(adm, mask, [&](SNvAdmKind& k) {
        // When the list is full the higher ids are left out. Their firstRequestMade stays unset,
        // so a later call still gives them their initial key.
        if (list->count >= kNvCommMaxSendMessages) return;
        SNvCommMessage& m = list->messages[list->count++];
        // The initial key is used once per registration, then the regular one. Building the
        // message already counts as the first request, whether or not it is sent.
        m.key = k.firstRequestMade ? k.requestKey : k.initialRequestKey;
        k.firstRequestMade = 1;
        m.time = k.expiryTime;
        m.payload = nullptr;
    });
    return ENvOk;
}

NvStatus NvAdmIsComplete(SNvAdmRecord* adm, uint32_t mask) {
    if (adm == nullptr) return -1;
    Guard g(adm->lock);
    // One common bit is enough for ENvOk; the mask need not be covered in full.
    return (adm->complete & mask) ? ENvOk : ENvInvalidData;
}

NvStatus NvAdmMarkComplete(SNvAdmRecord* adm, uint32_t mask) {
    if (adm == nullptr) return -1;
    Guard g(adm->lock);
    adm->complete |= mask;
    return ENvOk;
}

NvStatus NvAdmMarkPublish(SNvAdmRecord* adm, uint32_t mask) {
    if (adm == nullptr) return -1;
    Guard g(adm->lock);
    // Bits add up until NvAdmClearPublish removes them, and they are not filtered by the enabled
    // mask.
    adm->publishPending |= mask;
    return ENvOk;
}

NvStatus NvAdmGetPublishPending(SNvAdmRecord* adm, uint32_t mask, uint32_t* out) {
    if (adm == nullptr || out == nullptr) return -1;
    Guard g(adm->lock);
    *out = adm->publishPending & mask;
    return ENvOk;
}

NvStatus NvAdmClearPublish(SNvAdmRecord* adm, uint32_t mask) {
    if (adm == nullptr) return -1;
    Guard g(adm->lock);
    if (mask != 0) Trace(NVLOG_DEBUG1, "NvAdmClearPublish", "aPy,%x", mask);
    // Removes only the given bits. Passing back what NvAdmGetPublishPending delivered keeps other
    // kinds that were marked in between.
    adm->publishPending &= ~mask;
    return ENvOk;
}
