// Tick count, counter, sleep, the platform calendar and the engine clock.
#include <time.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>

#include "NvOsClock.h"
#include "NvOsSystemServices.h"

#include "NvOsInternal.h"

namespace {

// The engine's time is the platform's UTC clock plus this delta (seconds).
std::atomic<double> gDelta{0.0};
std::atomic<double> gSavedDelta{0.0};

// Adds the delta in whole nanoseconds: a time set to t reads back t, not the
// nanosecond below it that the delta's binary fraction would give.
NvStatus AddDelta(SNvGpsTime* time, double delta) {
    if (!(std::fabs(delta) < 9.0e9)) return ENvGeneralFailure;
    const int64_t ns = std::llround(delta * 1e9);
    const uint64_t magnitude = static_cast<uint64_t>(ns < 0 ? -ns : ns);
    const uint64_t seconds = magnitude / 1000000000u;
    SNvGpsTime step{static_cast<uint16_t>(seconds / 604800u),
                    static_cast<uint32_t>(seconds % 604800u),
                    static_cast<uint32_t>(magnitude % 1000000000u)};
    return ns >= 0 ? NvTimeAdd(time, &step) : NvTimeSubtract(time, &step);
}

}  // namespace

NvStatus NvOsPerfCounter(uint64_t* counter) {
    if (!counter) return ENvInvalidArgument;
    *counter = NvOsClockCurrent().MonotonicNanos();
    return ENvOk;
}

NvStatus NvOsPerfFrequency(uint64_t* frequency) {
    if (!frequency) return ENvInvalidArgument;
    *frequency = 1000000000ull;
    return ENvOk;
}

uint32_t NvOsTickCount(void) {
    return static_cast<uint32_t>(NvOsClockCurrent().MonotonicNanos() / 1000000ull);
}

uint32_t NvOsTickElapsed(uint32_t then) {
    return NvOsTickCount() - then;
}

void NvOsSleep(uint32_t microseconds) {
    const uint32_t ms = microseconds / 1000;
    NvOsClock& clock = NvOsClockCurrent();
    if (ms == 0) {
        clock.Yield();
        return;
    }
    clock.SleepUntil(clock.MonotonicNanos() + ms * 1000000ull);
}

NvStatus NvOsSystemCalendarGet(SNvCalendarTime* calendar) {
    if (!calendar) return ENvInvalidArgument;
    const int64_t ns = NvOsClockCurrent().UtcNanos();
    int64_t seconds = ns / 1000000000;
    int64_t rest = ns % 1000000000;
    if (rest < 0) {
        rest += 1000000000;
        --seconds;
    }
    const time_t t = static_cast<time_t>(seconds);
    struct tm utc;
    if (!gmtime_r(&t, &utc)) return ENvGeneralFailure;
    calendar->year = static_cast<uint16_t>(utc.tm_year + 1900);
    calendar->month = static_cast<uint16_t>(utc.tm_mon);
    calendar->day = static_cast<uint16_t>(utc.tm_mday - 1);
    calendar->hour = static_cast<uint16_t>(utc.tm_hour);
    calendar->minute = static_cast<uint16_t>(utc.tm_min);
    calendar->second = static_cast<uint16_t>(utc.tm_sec);
    // The platform clock reads whole milliseconds.
    calendar->microseconds = static_cast<uint32_t>(rest / 1000000) * 1000;
    return ENvOk;
}

NvStatus NvOsSystemCalendarSet(const SNvCalendarTime* calendar) {
    if (!calendar) return ENvInvalidArgument;
    SNvCalendarTime rounded = *calendar;
    rounded.microseconds = calendar->microseconds / 1000 * 1000;
    NvOsHostSetSystemTime(&rounded);  // a refusal is ignored
    return ENvOk;
}

namespace {

// Days from the GPS epoch (1980-01-06) to the calendar's date; negative before it.
int64_t DaysSinceGpsEpoch(const SNvCalendarTime& c) {
    using namespace std::chrono;
    const sys_days date{year{c.year} / month{c.month + 1u} / day{c.day + 1u}};
    return (date - sys_days{year{1980} / January / 6}).count();
}

}  // namespace

NvStatus NvOsSystemTimeNow(SNvGpsTime* time) {
    if (!time) return ENvInvalidArgument;
    SNvCalendarTime calendar;
    const NvStatus status = NvOsSystemCalendarGet(&calendar);
    if (status != ENvOk) return status;
    // A clock before the GPS epoch has no GPS time.
    if (DaysSinceGpsEpoch(calendar) < 0) return ENvGeneralFailure;
    return NvTimeFromCalendar(&calendar, time);
}

NvStatus NvOsTimeNow(SNvGpsTime* time) {
    if (!time) return ENvInvalidArgument;
    SNvCalendarTime calendar;
    NvStatus status = NvOsSystemCalendarGet(&calendar);
    if (status != ENvOk) return status;
    const int64_t days = DaysSinceGpsEpoch(calendar);
    if (days >= 0) {
        status = NvTimeFromCalendar(&calendar, time);
        if (status != ENvOk) return status;
        return AddDelta(time, gDelta.load());
    }
    // A device clock that was never set reads before the GPS epoch; start-up
    // then moves the engine clock past it through the delta alone (the Linux
    // clock is never set), so the sum is formed in seconds.
    const double seconds = static_cast<double>(days) * 86400.0 + calendar.hour * 3600.0 +
                           calendar.minute * 60.0 + calendar.second +
                           calendar.microseconds * 0.000001 + NvTimeLeapSeconds() + gDelta.load();
    if (!(seconds >= 0.0)) return ENvGeneralFailure;
    NvTimeClear(time);
    return NvTimeAddSeconds(time, seconds);
}

NvStatus NvOsTimeDeltaGet(double* delta) {
    if (!delta) return ENvInvalidArgument;
    *delta = gDelta.load();
    return ENvOk;
}

NvStatus NvOsTimeDeltaSet(double delta) {
    gDelta.store(delta);
    return ENvOk;
}

NvStatus NvOsTimeDeltaAdjust(int32_t microseconds) {
    double old = gDelta.load();
    while (!gDelta.compare_exchange_weak(old, old + microseconds * 0.000001)) {
    }
    return ENvOk;
}

NvStatus NvOsTimeDeltaSaveSet(double delta) {
    gSavedDelta.store(delta);
    return ENvOk;
}

NvStatus NvOsTimeDeltaRestore(void) {
    gDelta.store(gSavedDelta.load());
    return ENvOk;
}

NvStatus NvOsTimeSetCurrent(const SNvGpsTime* time, bool save) {
    if (!time) return ENvInvalidArgument;
    if (save) gSavedDelta.store(gDelta.load());
    SNvGpsTime now;
    NvStatus status = NvOsTimeNow(&now);
    if (status != ENvOk) return status;
    // In double precision: a float holds a time set years away from the
    // platform clock only to some seconds.
    double difference;
    status = NvTimeDiffSecondsDouble(time, &now, &difference);
    if (status != ENvOk) return status;
    double old = gDelta.load();
    while (!gDelta.compare_exchange_weak(old, old + difference)) {
    }
    return ENvOk;
}

NvStatus NvOsSyncSystemClock(void) {
    SNvGpsTime now;
    NvStatus status = NvOsTimeNow(&now);
    if (status != ENvOk) return status;
    SNvCalendarTime calendar;
    status = NvTimeToCalendar(&now, &calendar);
    if (status != ENvOk) return status;
    calendar.microseconds = calendar.microseconds / 1000 * 1000;
    return NvOsHostSetSystemTime(&calendar) ? ENvOk : ENvGeneralFailure;
}

NvStatus NvOsYearCheck(uint32_t year) {
    return year < 1980 || year > 2035 ? ENvOutOfBounds : ENvOk;
}
