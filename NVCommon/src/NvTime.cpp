#include "NvTime.h"

namespace {

constexpr uint32_t kNanosPerSecond = 1000000000u;

void Carry(SNvGpsTime* t) {
    while (t->nanoseconds >= kNanosPerSecond) {
        t->nanoseconds -= kNanosPerSecond;
        ++t->seconds;
    }
    while (t->seconds >= kNvSecondsPerWeek) {
        t->seconds -= kNvSecondsPerWeek;
        ++t->week;
    }
}

}  // namespace

NvStatus NvTimeAddSeconds(SNvGpsTime* time, double seconds) {
    if (!time) return ENvInvalidArgument;
    if (seconds != seconds) return ENvGeneralFailure;  // NaN
    // Amounts beyond 32 bits of seconds (over 136 years) move whole weeks
    // first, so that the split below stays within its types.
    if (seconds > 65536.0 * kNvSecondsPerWeek || seconds < -65536.0 * kNvSecondsPerWeek) {
        return ENvGeneralFailure;  // beyond the 16-bit week either way
    }
    if (seconds >= 4294967296.0 || seconds <= -4294967296.0) {
        const double weeks = static_cast<double>(static_cast<int64_t>(seconds / kNvSecondsPerWeek));
        const double new_week = time->week + weeks;
        if (new_week < 0 || new_week > 65535) return ENvGeneralFailure;
        time->week = static_cast<uint16_t>(new_week);
        seconds -= weeks * kNvSecondsPerWeek;
    }
    if (seconds > 0) {
        const uint32_t whole = static_cast<uint32_t>(seconds);
        const uint32_t nanos = static_cast<uint32_t>((seconds - whole) * 1e9);
        time->seconds += whole;
        time->nanoseconds += nanos;
        Carry(time);
        return ENvOk;
    }
    const double y = -seconds;
    uint32_t whole = static_cast<uint32_t>(y);
    const uint32_t nanos = static_cast<uint32_t>((y - whole) * 1e9);
    if (time->nanoseconds < nanos) {
        time->nanoseconds += kNanosPerSecond - nanos;
        if (time->seconds != 0) {
            --time->seconds;
        } else if (time->week != 0) {
            --time->week;
            time->seconds = kNvSecondsPerWeek - 1;
        } else {
            return ENvGeneralFailure;
        }
    } else {
        time->nanoseconds -= nanos;
    }
    const uint32_t weeks = whole / kNvSecondsPerWeek;
    if (weeks > time->week) return ENvGeneralFailure;
    time->week = static_cast<uint16_t>(time->week - weeks);
    whole -= weeks * kNvSecondsPerWeek;
    if (time->seconds < whole) {
        if (time->week == 0) return ENvGeneralFailure;
        --time->week;
        time->seconds += kNvSecondsPerWeek - whole;
    } else {
        time->seconds -= whole;
    }
    return ENvOk;
}
