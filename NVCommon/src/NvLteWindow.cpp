// Long-term ephemeris windows: choosing and refilling the two fitted hours
// around a time, and satellite states from their polynomials.
#include <cmath>
#include <cstring>

#include "NvLog.h"
#include "NvLte.h"
#include "NvMemory.h"

namespace {

constexpr int64_t kHour = 3600;
constexpr int64_t kWeek = NV_SECONDS_PER_WEEK;

// Signed difference to - from, ignoring nanoseconds. From week 1590, second 604000 to week 1591,
// second 200 it is 604800 - 603800 = 1000. The 64-bit casts keep an earlier second from wrapping
// as unsigned.
int64_t WholeSecondsBetween(const SNvGpsTime& from, const SNvGpsTime& to) {
    return (static_cast<int64_t>(to.week) - from.week) * kWeek +
           (static_cast<int64_t>(to.seconds) - from.seconds);
}

SNvGpsTime ReferenceTime(const SNvLteData* store) {
    return SNvGpsTime{store->header.week, store->header.seconds, 0};
}

bool IsZero(const SNvGpsTime& t) {
    return t.week == 0 && t.seconds == 0 && t.nanoseconds == 0;
}

// A sample of exactly 0 counts as unknown, just like the NV_LTE_NO_CLOCK marker.
bool ClockKnown(int32_t c) {
    return c != 0 && c != NV_LTE_NO_CLOCK;
}

}  // namespace

// An exactly zero coefficient stands for "not fitted", so all 24 values of the sub-interval
// (position and velocity, three axes, four terms) must be non-zero.
bool NvLteCoefficientsPresent(const SNvLteData* store, uint32_t window, uint32_t entry,
                              uint32_t subinterval) {
    if (store == nullptr || window > 1 || entry >= NV_LTE_ENTRY_COUNT ||
        subinterval >= NV_LTE_SUBINTERVALS)
        return false;
    const SNvLteWindow& w = store->windows[window];
    for (uint32_t a = 0; a < 3; ++a) {
        const SNvLtePolynomial& p = w.position[entry][a][subinterval];
        const SNvLtePolynomial& v = w.velocity[entry][a][subinterval];
        if (p.a == 0.0 || p.b == 0.0 || p.c == 0.0 || p.d == 0.0) return false;
        if (v.a == 0.0 || v.b == 0.0 || v.c == 0.0 || v.d == 0.0) return false;
    }
    return true;
}

// Judges by sub-interval 0 of the current window only; NvLteGetSatelliteState checks the
// sub-interval it really needs.
bool NvLteSatelliteAvailable(const SNvLteData* store, uint32_t satellite) {
    if (store == nullptr || store->windowValid == 0 || satellite < 1 ||
        satellite > NV_LTE_ENTRY_COUNT)
        return false;
    return NvLteCoefficientsPresent(store, store->currentWindow, satellite - 1, 0);
}

bool NvLteTimeUsable(const SNvLteData* store, int64_t seconds) {
    if (store == nullptr) return false;
    // Seconds count from the header's reference time. With 96 whole hours of epochs the last
    // usable second is (96 - 20) * 3600 = 273600; a partial hour is dropped by the integer
    // division.
    const int64_t last =
        (static_cast<int64_t>(store->header.epochCount / NV_LTE_EPOCHS_PER_HOUR) - 20) * kHour;
    return seconds >= 3 * kHour && seconds <= last;
}

NvStatus NvLteSelectWindow(SNvLteData* store, const SNvGpsTime* time) {
    if (store == nullptr || time == nullptr) return ENvInvalidArgument;
    int32_t found = -1;
    for (uint32_t w = 0; w < 2; ++w) {
        // A window covers its start second but not the one 3600 s later, so adjoining windows do
        // not both match. If both did, window 1 would win.
        const int64_t age = WholeSecondsBetween(store->windowStart[w], *time);
        if (age >= 0 && age < kHour) found = static_cast<int32_t>(w);
    }
    if (found < 0) {
        // currentWindow keeps its value here, and NvLteRefreshWindows uses it to choose which
        // window to refill first.
        store->windowValid = 0;
        return ENvDataNotFound;
    }
    store->windowValid = 1;
    store->currentWindow = static_cast<uint8_t>(found);
    store->currentStart = store->windowStart[found];
    return ENvOk;
}

// A satellite that cannot be fitted only lowers the returned count. The window start is set even
// when the count is 0, so the hour is treated as loaded.
uint32_t NvLteFitWindow(SNvLteData* store, uint32_t window, const SNvLteSatellite* entries,
                        uint32_t hour) {
    if (store == nullptr || entries == nullptr || window > 1) return 0;
    uint32_t fitted = 0;
    for (uint32_t e = 0; e < NV_LTE_ENTRY_COUNT; ++e)
        if (NvLteFitSatellite(store, window, e, &entries[e]) == ENvOk) ++fitted;
    // The hour offset may cross into a later week: reference second 345600 with hour 80 gives
    // 633600, which becomes week + 1, second 28800.
    uint64_t seconds =
        static_cast<uint64_t>(store->header.seconds) + static_cast<uint64_t>(hour) * kHour;
    SNvGpsTime start{store->header.week, 0, 0};
    start.week = static_cast<uint16_t>(start.week + seconds / kWeek);
    start.seconds = static_cast<uint32_t>(seconds % kWeek);
    store->windowStart[window] = start;
    return fitted;
}

// Refills the windows that have fallen behind the time, then lets NvLteSelectWindow decide the
// result. A failed read or allocation is not returned by itself; it shows up when no window covers
// the time.
NvStatus NvLteRefreshWindows(SNvLteData* store, const SNvGpsTime* time) {
    if (store == nullptr || time == nullptr) return ENvInvalidArgument;
    const SNvGpsTime reference = ReferenceTime(store);
    const int64_t s = WholeSecondsBetween(reference, *time);
    if (!NvLteTimeUsable(store, s)) return ENvDataNotFound;

    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t w = (store->currentWindow + i) % 2;
        // A window that starts later than the time, or at most one hour before it, is kept without
        // reading its samples again.
        if (WholeSecondsBetween(store->windowStart[w], *time) <= kHour) continue;
        // The first window visited gets the hour holding the time, the other the hour after it: s
        // = 12000 gives hours 3 and 4. The usability test above guarantees that s is not negative.
        const uint32_t hour = static_cast<uint32_t>(s / kHour) + i;
        SNvLteSatellite samples[NV_LTE_ENTRY_COUNT] = {};
        if (NvLteAllocWindowSamples(samples, NV_LTE_WINDOW_EPOCHS) != ENvOk) continue;
        const NvStatus status = NvLteReadWindow(store, samples, hour);
        if (status == ENvOk) {
            const uint32_t fitted = NvLteFitWindow(store, w, samples, hour);
            if (IsZero(store->currentStart)) store->currentStart = store->windowStart[w];
            NvLogTrace(5, NVLOG_MODULE_UTIL, "", "ajz,%d,%d", static_cast<int>(fitted),
                       static_cast<int>(store->header.epochCount / NV_LTE_EPOCHS_PER_HOUR) -
                           static_cast<int>(hour) - 4);
            store->windowValid = 1;
        }
        // The samples serve only the fit, so each pass releases its own.
        NvLteFreeEntrySamples(samples);
    }

    const NvStatus selected = NvLteSelectWindow(store, time);
    if (selected != ENvOk || store->windowValid == 0) {
        // No window covers the time, so the flag, the index and the three starts are reset
        // together and nothing stale is left to match a later call.
        store->windowValid = 0;
        store->currentWindow = 0;
        NvTimeClear(&store->currentStart);
        NvTimeClear(&store->windowStart[0]);
        NvTimeClear(&store->windowStart[1]);
        return selected != ENvOk ? selected : ENvDataNotFound;
    }
    return ENvOk;
}

// Uses the window already selected if it covers the time and refreshes only otherwise, so a call
// may read samples and change the store. The outputs are written only after the last check has
// passed.
NvStatus NvLteGetSatelliteState(SNvLteData* store, const SNvGpsTime* time, uint32_t satellite,
                                double position[3], double velocity[3], double* clockOffset,
                                double* clockDrift) {
    if (store == nullptr || time == nullptr || position == nullptr || velocity == nullptr ||
        clockOffset == nullptr || clockDrift == nullptr || satellite < 1 ||
        satellite > NV_LTE_MAX_SV)
        return ENvInvalidArgument;
    if (NvLteSelectWindow(store, time) != ENvOk) {
        const NvStatus status = NvLteRefreshWindows(store, time);
        if (status != ENvOk) return status;
    }
    const uint32_t entry = satellite - 1;
    const SNvLteWindow& w = store->windows[store->currentWindow];
    const double t = static_cast<double>(WholeSecondsBetween(store->currentStart, *time)) +
                     static_cast<double>(time->nanoseconds) * 1e-9;
    const double d = std::floor(t / NV_LTE_SUBINTERVAL_SECONDS);
    if (d < 0.0 || d > NV_LTE_SUBINTERVALS - 1) return ENvInvalidArgument;
    const uint32_t sub = static_cast<uint32_t>(d);
    // The cubics run on time since the start of their own sub-interval, so tau is reduced before
    // use.
    const double tau = t - NV_LTE_SUBINTERVAL_SECONDS * d;
    if (!NvLteCoefficientsPresent(store, store->currentWindow, entry, sub))
        return ENvInvalidArgument;
    const double zf = std::floor(t / NV_LTE_EPOCH_SECONDS);
    // The window keeps five clock samples; the last one has no successor.
    if (zf < 0.0 || zf > NV_LTE_CLOCK_SAMPLES - 2) return ENvInvalidArgument;
    const uint32_t z = static_cast<uint32_t>(zf);
    const int32_t c0 = w.clock[entry][z];
    const int32_t c1 = w.clock[entry][z + 1];
    // Interpolation needs both neighbours, so one unknown clock sample fails the whole call,
    // position included.
    if (!ClockKnown(c0) || !ClockKnown(c1)) return ENvInvalidArgument;

    for (uint32_t a = 0; a < 3; ++a) {
        const SNvLtePolynomial& p = w.position[entry][a][sub];
        const SNvLtePolynomial& v = w.velocity[entry][a][sub];
        position[a] = (p.d * tau * tau * tau + p.c * tau * tau + p.b * tau + p.a) * 0.001;
        velocity[a] = (v.d * tau * tau * tau + v.c * tau * tau + v.b * tau + v.a) * 0.001;
    }
    // Linear between two samples in 1e-12 s. With samples 900 s apart, c0 = 1000000 and c1 =
    // 1009000, the drift is 10e-12 s/s and the offset 100 s after c0 is 1001000e-12 s.
    const double change = static_cast<double>(c1) - static_cast<double>(c0);
    *clockDrift = change / NV_LTE_EPOCH_SECONDS * 1e-12;
    *clockOffset = ((t - NV_LTE_EPOCH_SECONDS * zf) * change / NV_LTE_EPOCH_SECONDS +
                    static_cast<double>(c0)) *
                   1e-12;
    return ENvOk;
}
