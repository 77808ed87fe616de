// Long-term ephemeris as an aiding kind: the operations the aiding data
// manager calls on its store.
#include <cstring>

#include "NvLog.h"
#include "NvLte.h"
#include "NvString.h"

namespace {

// The one mode NvLteSet accepts.
constexpr uint32_t kSetWhole = 1;

// The time of sample 0, which starts on a whole second, so the nanoseconds are 0.
SNvGpsTime ReferenceTime(const SNvLteData* store) {
    return SNvGpsTime{store->header.week, store->header.seconds, 0};
}

// Positive when to is later than from. Weeks and seconds are subtracted as signed 64-bit numbers,
// so an earlier to gives a negative result instead of wrapping. Week 100, second 604000 to week
// 101, second 200 is 604800 - 603800 = 1000 s.
double SecondsSince(const SNvGpsTime& from, const SNvGpsTime& to) {
    return static_cast<double>((static_cast<int64_t>(to.week) - from.week) * NV_SECONDS_PER_WEEK +
                               (static_cast<int64_t>(to.seconds) - from.seconds)) +
           (static_cast<double>(to.nanoseconds) - from.nanoseconds) * 1e-9;
}

}  // namespace

// out is cleared before the checks, so a null record still leaves a cleared time behind. A store
// without a valid window also returns ENvOk, and the caller must recognise the cleared time.
NvStatus NvLteGetTime(void* record, SNvGpsTime* out) {
    if (out != nullptr) NvTimeClear(out);
    if (record == nullptr || out == nullptr) return ENvInvalidArgument;
    const SNvLteData* store = static_cast<const SNvLteData*>(record);
    // A store whose windows hold data is dated by its tables; an empty one has no time.
    if (store->windowValid != 0) *out = ReferenceTime(store);
    return ENvOk;
}

NvStatus NvLteSet(void* record, uint32_t mode, void* newData, const SNvGpsTime*, int32_t,
                  uint32_t* updated) {
    // Cleared first, so that every early return reports no change.
    if (updated != nullptr) *updated = 0;
    if (record == nullptr || newData == nullptr) return ENvInvalidArgument;
    if (mode != kSetWhole) {
        NvLogTrace(2, NVLOG_MODULE_UTIL, "", "ajc,%d", static_cast<int>(mode));
        return ENvNotSupported;
    }
    SNvLteData* store = static_cast<SNvLteData*>(record);
    const SNvLteData* data = static_cast<const SNvLteData*>(newData);
    SNvLteHeader& h = store->header;
    h.source = data->header.source;
    h.version = data->header.version;
    h.velocityFlag = data->header.velocityFlag;
    h.week = data->header.week;
    h.seconds = data->header.seconds;
    h.word = data->header.word;
    h.satelliteCount = data->header.satelliteCount;
    h.epochCount = data->header.epochCount;
    // The array has NV_LTE_PATH_SIZE + 1 bytes. This terminator sits past the limit given to the
    // copy below.
    store->path[NV_LTE_PATH_SIZE] = '\0';
    const NvStatus status = NvStringCopy(store->path, data->path, NV_LTE_PATH_SIZE);
    // Set whatever the path copy returned, because the header has changed by now.
    if (updated != nullptr) *updated = 1;
    return status;
}

NvStatus NvLteClear(void* record, uint32_t) {
    NvLogTrace(4, NVLOG_MODULE_UTIL, "", "ajb");
    if (record == nullptr) return ENvInvalidArgument;
    SNvLteData* store = static_cast<SNvLteData*>(record);
    // The arrays must go first: the memset wipes the only pointers to them.
    NvLteFreeSamples(store);
    std::memset(store, 0, sizeof(*store));
    return ENvOk;
}

NvStatus NvLteIsRequired(void* record, const SNvGpsTime* time, int32_t age, uint32_t satMask,
                         uint32_t* out) {
    if (record == nullptr || time == nullptr || out == nullptr) return ENvInvalidArgument;
    const SNvLteData* store = static_cast<const SNvLteData*>(record);
    // Without a valid window there is no age to compare, so everything asked for is required.
    if (store->windowValid == 0) {
        *out = satMask;
        return ENvOk;
    }
    // Strictly older: with an age of 14400, data is still good at 14400 s after the reference time
    // and required at 14401 s.
    const bool old = SecondsSince(ReferenceTime(store), *time) > static_cast<double>(age);
    *out = old ? satMask : 0;
    return ENvOk;
}

NvStatus NvLteIsExpired(void* record, const SNvGpsTime* time, int32_t, uint32_t satMask,
                        uint32_t* out) {
    if (record == nullptr || out == nullptr) return ENvInvalidArgument;
    if (time == nullptr) return ENvInvalidArgument;
    const SNvLteData* store = static_cast<const SNvLteData*>(record);
    // Expired once fewer than three hours of tables lie ahead.
    const double span =
        static_cast<double>(store->header.epochCount) * NV_LTE_EPOCH_SECONDS - 10800.0;
    // 192 epochs cover 172800 s, so they expire after 162000 s, which is 45 hours past the
    // reference time. With no epochs the span is -10800 and the reference time itself already
    // counts as expired.
    const bool expired = SecondsSince(ReferenceTime(store), *time) > span;
    *out = expired ? satMask : 0;
    return ENvOk;
}

NvStatus NvLteUpdate(void* record, const SNvGpsTime* time) {
    if (record == nullptr) return ENvInvalidArgument;
    return NvLteRefreshWindows(static_cast<SNvLteData*>(record), time);
}
