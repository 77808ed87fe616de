/*
 * Holds GPS time as week, second of week and nanosecond, and provides its arithmetic, differences,
 * unit and calendar conversions, text and binary output, and the completion of shortened week
 * numbers. The arithmetic expects seconds below one week and nanoseconds below 1e9, and carries or
 * borrows between the fields to keep them so. One atomic word is shared by all callers and holds
 * the leap seconds. The calendar conversions read it in both directions, so it has to be set
 * before they are used; sums and differences do not depend on it.
 */
#include "NvTime.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kWeek = NV_SECONDS_PER_WEEK;
constexpr uint32_t kGiga = NV_NANOSECONDS_PER_SECOND;
// Day 44244 is 6 January 1980, where GPS week 0 begins, and day 15385 is 1 January 1901. Their
// difference is the 28859 below, so the three constants must stay in step or the two calendar
// conversions no longer undo each other.
constexpr int32_t kGpsEpochMjd = 44244;
constexpr int32_t kMjdOf1901 = 15385;
constexpr int32_t kDays1901ToGpsEpoch = 28859;

// Cumulative days before each month (index 12: the year's length).
constexpr uint16_t kMonthStart[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// Index 0 is Sunday because the GPS week begins there.
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Week in the low half, GPS-UTC leap seconds in the third byte.
std::atomic<uint32_t> gUtcParams{0};

// Nanoseconds are carried first, since the second they add may be the one that completes a week.
void CarryUp(SNvGpsTime* t) {
    while (t->nanoseconds >= kGiga) {
        t->nanoseconds -= kGiga;
        t->seconds += 1;
    }
    while (t->seconds >= kWeek) {
        t->seconds -= kWeek;
        t->week = static_cast<uint16_t>(t->week + 1);
    }
}

// Adds whole seconds and nanoseconds (below 1e9); -3 beyond the 16-bit week.
NvStatus AddParts(SNvGpsTime* t, uint64_t whole, uint32_t nanos) {
    // Tested before anything is changed, so a refused sum leaves the time as it was. The limit of
    // 65534 leaves room for the one week that CarryUp may still add to a normalised time.
    if (t->week + whole / kWeek > 65534) return ENvGeneralFailure;
    t->week = static_cast<uint16_t>(t->week + whole / kWeek);
    t->seconds += static_cast<uint32_t>(whole % kWeek);
    t->nanoseconds += nanos;
    CarryUp(t);
    return ENvOk;
}

// Takes whole seconds and nanoseconds (below 1e9) away; -3 before week 0.
NvStatus SubParts(SNvGpsTime* t, uint64_t whole, uint32_t nanos) {
    if (t->nanoseconds < nanos) {
        // Borrows one second: 0.2 s less 0.5 s leaves 700000000 ns and takes 1 from the seconds,
        // or from the week when the seconds are 0. A failure here or further down leaves the steps
        // already made in the time, so the caller must not go on using it.
        t->nanoseconds += kGiga - nanos;
        if (t->seconds != 0) {
            t->seconds -= 1;
        } else if (t->week != 0) {
            t->week = static_cast<uint16_t>(t->week - 1);
            t->seconds = kWeek - 1;
        } else {
            return ENvGeneralFailure;
        }
    } else {
        t->nanoseconds -= nanos;
    }
    const uint64_t weeks = whole / kWeek;
    if (weeks > t->week) {
        return ENvGeneralFailure;
    }
    t->week = static_cast<uint16_t>(t->week - weeks);
    const uint32_t rest = static_cast<uint32_t>(whole % kWeek);
    if (t->seconds < rest) {
        if (t->week == 0) {
            return ENvGeneralFailure;
        }
        t->week = static_cast<uint16_t>(t->week - 1);
        // Borrows one week: second 10 less 20 becomes 604790 of the week before.
        t->seconds = t->seconds + kWeek - rest;
    } else {
        t->seconds -= rest;
    }
    return ENvOk;
}

// Splits a non-negative number of seconds into whole seconds and nanoseconds.
bool SplitSeconds(double x, uint64_t* whole, uint32_t* nanos) {
    // Written as a negated comparison so that NaN is refused too. The limit lies just below 2^64,
    // which keeps the conversion to 64 bits defined.
    if (!(x < 1.8e19)) {
        return false;
    }
    *whole = static_cast<uint64_t>(x);
    *nanos = static_cast<uint32_t>((x - static_cast<double>(*whole)) * 1e9);
    // AddParts and SubParts rely on nanoseconds below 1e9, so a product rounded up to a full
    // second is held under it.
    if (*nanos >= kGiga) *nanos = kGiga - 1;
    return true;
}

// Division by four is a sufficient test from 1901 through 2099, since 2000 is a leap year.
bool IsLeapYear(int32_t year) {
    return year % 4 == 0;
}

}  // namespace

// Bits 16 to 23 are read as a signed byte: 0x00120000 gives 18, and 0x00FF0000 gives -1.
int8_t NvTimeLeapSeconds(void) {
    return static_cast<int8_t>((gUtcParams.load() >> 16) & 0xFF);
}

NvStatus NvTimeUtcParamsSet(uint32_t word) {
    gUtcParams.store(word);
    return ENvOk;
}

// Writes the lowest byte first whatever the byte order of the machine; out4 needs room for four
// bytes.
NvStatus NvTimeUtcParamsGet(uint8_t* out4) {
    if (out4 == nullptr) return ENvInvalidArgument;
    const uint32_t w = gUtcParams.load();
    for (int i = 0; i < 4; ++i) out4[i] = static_cast<uint8_t>(w >> (8 * i));
    return ENvOk;
}

NvStatus NvTimeClear(SNvGpsTime* time) {
    if (time == nullptr) return ENvInvalidArgument;
    time->week = 0;
    time->seconds = 0;
    time->nanoseconds = 0;
    return ENvOk;
}

// Adds field by field and normalises afterwards. Second 604799 with 600000000 ns plus 1 s and
// 500000000 ns first gives 604800 and 1100000000, then the next week, second 1 and 100000000 ns.
// With normalised inputs neither sum overflows its 32 bits.
NvStatus NvTimeAdd(SNvGpsTime* time, const SNvGpsTime* added) {
    if (time == nullptr || added == nullptr) return ENvInvalidArgument;
    time->week = static_cast<uint16_t>(time->week + added->week);
    time->seconds += added->seconds;
    time->nanoseconds += added->nanoseconds;
    CarryUp(time);
    return ENvOk;
}

NvStatus NvTimeAddSeconds(SNvGpsTime* time, double seconds) {
    if (time == nullptr) return ENvInvalidArgument;
    uint64_t whole;
    uint32_t nanos;
    if (seconds > 0.0) {
        if (!SplitSeconds(seconds, &whole, &nanos)) return ENvGeneralFailure;
        return AddParts(time, whole, nanos);
    }
    // Zero comes this way too and subtracts nothing. For -1.5 the parts are 1 s and 500000000 ns,
    // both taken away. NaN also ends up here and is refused by SplitSeconds.
    if (!SplitSeconds(-seconds, &whole, &nanos)) return ENvGeneralFailure;
    return SubParts(time, whole, nanos);
}

NvStatus NvTimeAddMilliseconds(SNvGpsTime* time, int32_t milliseconds) {
    if (time == nullptr) return ENvInvalidArgument;
    // Widened first, because the smallest 32-bit value has no positive counterpart in 32 bits.
    // -1500 becomes the magnitude 1500, that is 1 s and 500000000 ns to subtract.
    const int64_t ms = milliseconds;
    const uint64_t magnitude = static_cast<uint64_t>(ms < 0 ? -ms : ms);
    const uint64_t whole = magnitude / 1000;
    const uint32_t nanos = static_cast<uint32_t>(magnitude % 1000) * 1000000u;
    if (milliseconds >= 0) {
        return AddParts(time, whole, nanos);
    }
    return SubParts(time, whole, nanos);
}

NvStatus NvTimeAddWholeSeconds(SNvGpsTime* time, int32_t seconds) {
    return NvTimeAddSeconds(time, static_cast<double>(seconds));
}

// Only the weeks are compared at the start; a later borrow can still find week 0 and fail, and the
// time has then already been changed. The subtracted time must be normalised, since the two
// helpers refuse a full week of seconds or a full second of nanoseconds.
NvStatus NvTimeSubtract(SNvGpsTime* time, const SNvGpsTime* subtracted) {
    if (time == nullptr || subtracted == nullptr) return ENvInvalidArgument;
    if (time->week < subtracted->week) return ENvInvalidData;
    time->week = static_cast<uint16_t>(time->week - subtracted->week);
    NvStatus status = NvTimeSubWholeSeconds(time, subtracted->seconds);
    if (status == ENvOk) {
        status = NvTimeSubNanoseconds(time, subtracted->nanoseconds);
    }
    return status;
}

NvStatus NvTimeSubWholeSeconds(SNvGpsTime* time, uint32_t seconds) {
    if (time == nullptr) return ENvInvalidArgument;
    if (seconds >= kWeek) return ENvInvalidArgument;
    if (time->seconds < seconds) {
        if (time->week == 0) return ENvInvalidData;
        time->week = static_cast<uint16_t>(time->week - 1);
        time->seconds = time->seconds + kWeek - seconds;
    } else {
        time->seconds -= seconds;
    }
    return ENvOk;
}

NvStatus NvTimeSubNanoseconds(SNvGpsTime* time, uint32_t nanoseconds) {
    if (time == nullptr) return ENvInvalidArgument;
    if (nanoseconds >= kGiga) return ENvInvalidArgument;
    if (time->nanoseconds < nanoseconds) {
        time->nanoseconds += kGiga - nanoseconds;
        if (time->seconds != 0) {
            time->seconds -= 1;
        } else if (time->week != 0) {
            time->week = static_cast<uint16_t>(time->week - 1);
            time->seconds = kWeek - 1;
        } else {
            return ENvInvalidData;
        }
    } else {
        time->nanoseconds -= nanoseconds;
    }
    return ENvOk;
}

// The week difference is cut to 16 signed bits, so week 0 minus week 65535 counts as +1. Single
// precision limits the result: at a distance of one week its steps are 0.0625 s.
// NvTimeDiffSecondsDouble follows the same path with finer steps.
NvStatus NvTimeDiffSeconds(const SNvGpsTime* a, const SNvGpsTime* b, float* out) {
    if (a == nullptr || b == nullptr || out == nullptr) return ENvInvalidArgument;
    const int16_t dw = static_cast<int16_t>(a->week - b->week);
    const int32_t ds = static_cast<int32_t>(a->seconds) - static_cast<int32_t>(b->seconds);
    float d = static_cast<float>(dw) * 604800.0f;
    d = d + static_cast<float>(ds);
    d = d + static_cast<float>(a->nanoseconds) * 1e-9f;
    d = d - static_cast<float>(b->nanoseconds) * 1e-9f;
    *out = d;
    return ENvOk;
}

NvStatus NvTimeDiffSecondsDouble(const SNvGpsTime* a, const SNvGpsTime* b, double* out) {
    if (a == nullptr || b == nullptr || out == nullptr) return ENvInvalidArgument;
    const int16_t dw = static_cast<int16_t>(a->week - b->week);
    const int32_t ds = static_cast<int32_t>(a->seconds) - static_cast<int32_t>(b->seconds);
    double d = static_cast<double>(dw) * 604800.0;
    d = d + static_cast<double>(ds);
    d = d + static_cast<double>(a->nanoseconds) * 1e-9;
    d = d - static_cast<double>(b->nanoseconds) * 1e-9;
    *out = d;
    return ENvOk;
}

NvStatus NvTimeDiffMilliseconds(const SNvGpsTime* a, const SNvGpsTime* b, int32_t* out) {
    if (out == nullptr) return ENvInvalidArgument;
    float seconds = 0.0f;
    NvStatus status = NvTimeDiffSeconds(a, b, &seconds);
    if (status != ENvOk) return status;
    // Limits the result to about 37 hours in either direction. Null times are caught by
    // NvTimeDiffSeconds.
    constexpr int64_t kLimit = 134217727;
    const float ms = seconds * 1000.0f;
    int64_t v;
    // Huge values are handled before the conversion, so that it stays within 64 bits.
    if (ms >= 1e12f) {
        v = kLimit;
    } else if (ms <= -1e12f) {
        v = -kLimit;
    } else {
        v = static_cast<int64_t>(ms);
    }
    if (v > kLimit) v = kLimit;
    if (v < -kLimit) v = -kLimit;
    *out = static_cast<int32_t>(v);
    return ENvOk;
}

// Leaves the nanoseconds out entirely, so 10.1 s minus 9.9 s gives 1. The sum is formed in 64
// bits, as the weeks alone can exceed 32.
NvStatus NvTimeDiffWholeSeconds(const SNvGpsTime* a, const SNvGpsTime* b, int32_t* out) {
    if (a == nullptr || b == nullptr || out == nullptr) return ENvInvalidArgument;
    const int64_t d = (static_cast<int64_t>(a->week) - b->week) * kWeek +
                      (static_cast<int64_t>(a->seconds) - static_cast<int64_t>(b->seconds));
    *out = static_cast<int32_t>(d);
    return ENvOk;
}

NvStatus NvTimeDiffDays(const SNvGpsTime* a, const SNvGpsTime* b, int32_t* out) {
    if (a == nullptr || b == nullptr || out == nullptr) return ENvInvalidArgument;
    int32_t days = 7 * (static_cast<int32_t>(a->week) - static_cast<int32_t>(b->week));
    if (a->seconds > b->seconds) {
        days += static_cast<int32_t>((a->seconds - b->seconds) / 86400);
    }
    *out = days;
    return ENvOk;
}

// Drops the nanoseconds. The product is modulo 2^32, and every second of the weeks up to 7100
// fits.
NvStatus NvTimeToSeconds(const SNvGpsTime* time, uint32_t* out) {
    if (time == nullptr || out == nullptr) return ENvInvalidArgument;
    *out = static_cast<uint32_t>(time->week) * kWeek + time->seconds;
    return ENvOk;
}

// The counterpart of NvTimeToSeconds: 1000000 s become week 1, second 395200.
NvStatus NvTimeFromSeconds(uint32_t seconds, SNvGpsTime* out) {
    if (out == nullptr) return ENvInvalidArgument;
    out->week = static_cast<uint16_t>(seconds / kWeek);
    out->seconds = seconds % kWeek;
    out->nanoseconds = 0;
    return ENvOk;
}

namespace {

// Durations beyond 32 bits saturate rather than overflow the conversion.
uint32_t ToUnits(const SNvGpsTime* t, double perSecond) {
    const double s = static_cast<double>(t->week) * kWeek + t->seconds + t->nanoseconds * 1e-9;
    const double v = s * perSecond;
    // The limit is reached after about 49.7 days in milliseconds and after about 71.6 minutes in
    // microseconds. Below it the fraction of a unit is cut off.
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

}  // namespace

NvStatus NvTimeToMilliseconds(const SNvGpsTime* time, uint32_t* out) {
    if (time == nullptr || out == nullptr) return ENvInvalidArgument;
    *out = ToUnits(time, 1000.0);
    return ENvOk;
}

NvStatus NvTimeToMicroseconds(const SNvGpsTime* time, uint32_t* out) {
    if (time == nullptr || out == nullptr) return ENvInvalidArgument;
    *out = ToUnits(time, 1000000.0);
    return ENvOk;
}

NvStatus NvTimeFromMilliseconds(int32_t milliseconds, SNvGpsTime* out) {
    if (out == nullptr) return ENvInvalidArgument;
    // Starting from week 0, a negative duration has nothing to borrow from and fails with
    // ENvGeneralFailure.
    NvTimeClear(out);
    return NvTimeAddMilliseconds(out, milliseconds);
}

NvStatus NvTimeFromMicroseconds(int32_t microseconds, SNvGpsTime* out) {
    if (out == nullptr) return ENvInvalidArgument;
    NvTimeClear(out);
    return NvTimeAddSeconds(out, microseconds * 0.000001);
}

NvStatus NvTimeToCalendar(const SNvGpsTime* time, SNvCalendarTime* out) {
    if (time == nullptr || out == nullptr) return ENvInvalidArgument;
    // Whole seconds and the fraction apart, in integers: a day fraction in
    // double precision gives back some whole seconds as the second before
    // (x.999999...), and positions went out stamped a second early.
    int64_t week = time->week;
    int64_t z =
        static_cast<int64_t>(time->seconds) - NvTimeLeapSeconds() + time->nanoseconds / kGiga;
    const uint32_t nanos = time->nanoseconds % kGiga;
    // Taking off the leap seconds can reach back into the week before, and a negative leap count
    // or a carried second can reach into the next.
    if (z < 0) {
        z += kWeek;
        week -= 1;
    }
    while (z >= kWeek) {
        z -= kWeek;
        week += 1;
    }
    const uint16_t mjd = static_cast<uint16_t>(week * 7 + z / 86400 + kGpsEpochMjd);
    const int32_t days = static_cast<int32_t>(mjd) - kMjdOf1901;
    // 1461 days are four years with the leap day at the end, which is why the count starts in
    // 1901. Week 0, second 0 without leap seconds is day 28859: 19 cycles and 1100 days, hence
    // year 1980 and day 6 of the year.
    const int32_t cycles = days / 1461;
    const int32_t dayInCycle = days % 1461;
    // The last day of a cycle is 1460, and 1460 / 365 would give a fifth year; the second term
    // brings it back to 3, where it is day 366.
    const int32_t yearInCycle = dayInCycle / 365 - dayInCycle / 1460;
    const int32_t year = 1901 + 4 * cycles + yearInCycle;
    const int32_t dayOfYear = dayInCycle - 365 * yearInCycle + 1;

    const int32_t secondOfDay = static_cast<int32_t>(z % 86400);
    const int32_t hour = secondOfDay / 3600;
    const int32_t minute = secondOfDay / 60 % 60;
    const int32_t second = secondOfDay % 60;

    const uint16_t* table = kMonthStart[IsLeapYear(year) ? 1 : 0];
    // An estimate that is either right or one month short; the comparison below corrects it. Day
    // 60 of a common year gives 1, but 60 is more than 59, so the month becomes 2, March, and the
    // day 0. Months and days both count from 0.
    int32_t month = static_cast<int32_t>(dayOfYear * 0.032);
    if (month > 11) month = 11;
    if (dayOfYear > table[month + 1]) month += 1;

    out->year = static_cast<uint16_t>(year);
    out->month = static_cast<uint16_t>(month);
    out->day = static_cast<uint16_t>(dayOfYear - table[month] - 1);
    out->hour = static_cast<uint16_t>(hour);
    out->minute = static_cast<uint16_t>(minute);
    out->second = static_cast<uint16_t>(second);
    out->microseconds = nanos / 1000u;
    return ENvOk;
}

NvStatus NvTimeFromCalendar(const SNvCalendarTime* calendar, SNvGpsTime* out) {
    if (calendar == nullptr || out == nullptr) return ENvInvalidArgument;
    // The month indexes the month-start table.
    if (calendar->month > 11) return ENvOutOfBounds;
    // Adds the leap seconds that NvTimeToCalendar takes off.
    const double s = calendar->second + calendar->microseconds * 0.000001 + NvTimeLeapSeconds();
    const int32_t y = static_cast<int32_t>(calendar->year) - 1901;
    // The reverse of the cycle split above: 6 January 1980 gives 19 * 1461 + 3 * 365 + 0 + 5 -
    // 28859 = 0, the first day of week 0.
    const int32_t days = y / 4 * 1461 + (y % 4) * 365 +
                         kMonthStart[IsLeapYear(calendar->year) ? 1 : 0][calendar->month] +
                         calendar->day - kDays1901ToGpsEpoch;
    const double f = ((s / 60.0 + calendar->minute) / 60.0 + calendar->hour) / 24.0;
    const int32_t week = days / 7;
    const double sow = (days - 7 * week + f) * 86400.0;
    const uint32_t whole = static_cast<uint32_t>(sow);
    out->week = static_cast<uint16_t>(week);
    out->seconds = whole;
    out->nanoseconds = static_cast<uint32_t>((sow - whole + 0.0005) * 999999999.9999999);
    return ENvOk;
}

NvStatus NvTimeCheckYear(const SNvCalendarTime* calendar) {
    if (calendar == nullptr) return ENvInvalidArgument;
    if (calendar->year < 1980 || calendar->year > 2035) return ENvOutOfBounds;
    return ENvOk;
}

// The layout is fixed, lowest byte first: the week in bytes 0 and 1, the seconds in 2 to 5, the
// nanoseconds in 6 to 9. A null argument writes nothing and returns 0.
int32_t NvTimeWriteBinary(uint8_t* buffer, const SNvGpsTime* time) {
    if (buffer == nullptr || time == nullptr) return 0;
    buffer[0] = static_cast<uint8_t>(time->week);
    buffer[1] = static_cast<uint8_t>(time->week >> 8);
    for (int i = 0; i < 4; ++i) {
        buffer[2 + i] = static_cast<uint8_t>(time->seconds >> (8 * i));
        buffer[6 + i] = static_cast<uint8_t>(time->nanoseconds >> (8 * i));
    }
    return static_cast<int32_t>(NV_TIME_BINARY_SIZE);
}

NvStatus NvTimeToText(const SNvGpsTime* time, char* buffer, uint32_t size) {
    if (time == nullptr || buffer == nullptr) return ENvInvalidArgument;
    if (size == 0) return ENvGeneralFailure;
    const uint32_t dayIndex = time->seconds / 86400;
    const char* day = dayIndex <= 6 ? kDayNames[dayIndex] : "<Invalid>";
    const uint32_t inDay = time->seconds % 86400;
    const int n = std::snprintf(
        buffer, size, "%s % 2d:%02d:%02d.%03ld GMT (%.3f)", day, static_cast<int>(inDay / 3600),
        static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60),
        static_cast<long>(time->nanoseconds / 1000000), time->seconds + time->nanoseconds * 1e-9);
    // snprintf returns the length the whole text needs, so a result of size or more means it was
    // cut. The buffer is then emptied, so no partial time is left in it.
    if (n <= 0 || static_cast<uint32_t>(n) >= size) {
        buffer[0] = '\0';
        return ENvGeneralFailure;
    }
    return ENvOk;
}

// Completes the low ten bits of a week to the full week closest to the reference, from 511 weeks
// before it to 512 after. Reference 2050 with 1020 first gives 3068, which is 1018 ahead, so 2044
// results; reference 2040 with 5 first gives 1029 and then 2053. The extra conditions keep the
// result within 16 bits.
uint16_t NvTimeResolveWeek(uint16_t broadcastWeek, uint16_t referenceWeek) {
    int32_t week = (referenceWeek & ~0x3FF) | (broadcastWeek & 0x3FF);
    if (week - referenceWeek > 512 && week >= 1024) week -= 1024;
    if (referenceWeek - week > 511 && week + 1024 <= 0xFFFF) week += 1024;
    return static_cast<uint16_t>(week);
}

namespace {

// GPS week of the build's date (__DATE__ is "Mmm dd yyyy").
uint16_t BuildWeek() {
    static constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = __DATE__;
    SNvCalendarTime c{};
    for (uint16_t m = 0; m < 12; ++m) {
        if (std::strncmp(date, kMonths + 3 * m, 3) == 0) c.month = m;
    }
    // atoi skips the blank that __DATE__ puts before a one-digit day. The calendar counts days
    // from 0, hence the -1.
    c.day = static_cast<uint16_t>(std::atoi(date + 4) - 1);
    c.year = static_cast<uint16_t>(std::atoi(date + 7));
    SNvGpsTime t{};
    NvTimeFromCalendar(&c, &t);
    return t.week;
}

}  // namespace

uint16_t NvTimeReferenceWeek(void) {
    SNvGpsTime now{};
    // Week 0 is taken as a clock that was never set. The build week is then the reference; it is
    // worked out once, at the first need.
    if (NvTimeNow(&now) == ENvOk && now.week != 0) return now.week;
    static const uint16_t buildWeek = BuildWeek();
    return buildWeek;
}
