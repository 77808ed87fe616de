// The engine clock and the platform time services, through the OS layer.
#include <atomic>
#include <cstdio>

#include "NvOsSystemServices.h"
#include "NvTime.h"

namespace {

// This delta lives only in this process's memory and starts at zero. It is separate from the
// engine clock's delta, which the NvTimeDelta functions hand to the OS layer.
std::atomic<double> gRtcDelta{0.0};
std::atomic<double> gRtcDeltaPrevious{0.0};
// Zero means the frequency is not known yet; NvTimeFormat then asks the platform and keeps the
// answer here for later calls.
std::atomic<uint64_t> gCounterFrequency{0};

}  // namespace

NvStatus NvTimeNow(SNvGpsTime* out) {
    if (out == nullptr) return ENvInvalidArgument;
    return NvOsTimeNow(out);
}

NvStatus NvTimeSystemNow(SNvGpsTime* out) {
    if (out == nullptr) return ENvInvalidArgument;
    return NvOsSystemTimeNow(out);
}

NvStatus NvTimeSetCurrent(const SNvGpsTime* time, int32_t save) {
    if (time == nullptr) return ENvInvalidArgument;
    return NvOsTimeSetCurrent(time, save != 0);
}

NvStatus NvTimeSyncSystemClock(void) {
    return NvOsSyncSystemClock();
}

NvStatus NvTimeDeltaGet(double* out) {
    if (out == nullptr) return ENvInvalidArgument;
    return NvOsTimeDeltaGet(out);
}
NvStatus NvTimeDeltaSet(double delta) {
    return NvOsTimeDeltaSet(delta);
}
NvStatus NvTimeDeltaAdjust(int32_t microseconds) {
    return NvOsTimeDeltaAdjust(microseconds);
}
NvStatus NvTimeDeltaSaveSet(double delta) {
    return NvOsTimeDeltaSaveSet(delta);
}
NvStatus NvTimeDeltaRestore(void) {
    return NvOsTimeDeltaRestore();
}

NvStatus NvTimeRtcDeltaGet(double* out) {
    if (out == nullptr) return ENvInvalidArgument;
    *out = gRtcDelta.load();
    return ENvOk;
}
NvStatus NvTimeRtcDeltaSet(double delta) {
    gRtcDelta.store(delta);
    return ENvOk;
}
NvStatus NvTimeRtcDeltaAdd(double delta) {
    const double old = gRtcDelta.load();
    // The old value must be kept before the new one is stored, or NvTimeRtcDeltaRestore would have
    // nothing to go back to. With a delta of 1.0, adding 0.5 gives 1.5 and keeps 1.0. Only one
    // step is held: a second add overwrites it.
    gRtcDeltaPrevious.store(old);
    gRtcDelta.store(old + delta);
    return ENvOk;
}
NvStatus NvTimeRtcDeltaRestore(void) {
    // The kept value stays in place, so restoring twice gives the same result as restoring once.
    // NvTimeRtcDeltaSet does not touch it.
    gRtcDelta.store(gRtcDeltaPrevious.load());
    return ENvOk;
}

NvStatus NvTimeSystemCalendarGet(SNvCalendarTime* out) {
    if (out == nullptr) return ENvInvalidArgument;
    return NvOsSystemCalendarGet(out);
}
NvStatus NvTimeSystemCalendarSet(const SNvCalendarTime* calendar) {
    if (calendar == nullptr) return ENvInvalidArgument;
    return NvOsSystemCalendarSet(calendar);
}

NvStatus NvTimePerformanceCounter(uint64_t* out) {
    if (out == nullptr) return ENvInvalidArgument;
    // Any failure of the OS layer is folded into one code, so callers cannot tell the causes
    // apart.
    return NvOsPerfCounter(out) == ENvOk ? ENvOk : ENvGeneralError;
}

NvStatus NvTimeSetCounterFrequency(uint64_t frequency) {
    // Storing 0 makes the next high-resolution format take the platform's frequency again.
    gCounterFrequency.store(frequency);
    return ENvOk;
}

NvStatus NvTimeTickCount(uint32_t* out) {
    if (out == nullptr) return ENvInvalidArgument;
    *out = NvOsTickCount();
    return ENvOk;
}

NvStatus NvTimeTickElapsed(uint32_t then, uint32_t* elapsed) {
    if (elapsed == nullptr) return ENvInvalidArgument;
    *elapsed = NvOsTickElapsed(then);
    return ENvOk;
}

NvStatus NvSleep(uint32_t microseconds) {
    NvOsSleep(microseconds);
    return ENvOk;
}

NvStatus NvTimeFormat(const SNvGpsTime* time, uint32_t flags, char* buffer, uint32_t size) {
    if (time == nullptr || buffer == nullptr) return ENvInvalidArgument;
    // Room for "yyyy/mm/dd hh:mm:ss" and the terminator.
    if (size < 20) {
        // The caller gets an empty string rather than stale bytes, except at size 0, where not
        // even the terminator fits.
        if (size > 0) buffer[0] = '\0';
        return ENvGeneralFailure;
    }
    // Zeroed because formatting goes on even when the conversion fails; its status is returned at
    // the end, with the text already written.
    SNvCalendarTime c{};
    const NvStatus status = NvTimeToCalendar(time, &c);
    size_t pos = 0;
    buffer[0] = '\0';
    if (flags & NV_TIME_FORMAT_DATE) {
        // Month and day count from 0 in the calendar structure, so month 0, day 5 prints as 01/06.
        pos += std::snprintf(buffer + pos, size - pos, "%04d/%02d/%02d", c.year, c.month + 1,
                             c.day + 1);
    }
    if (flags & NV_TIME_FORMAT_TIME) {
        pos += std::snprintf(buffer + pos, size - pos, "%s%02d:%02d:%02d", pos > 0 ? " " : "",
                             c.hour, c.minute, c.second);
    }
    // snprintf returns the length it wanted, so pos can reach size after a cut; the test keeps
    // size - pos from wrapping.
    if ((flags & NV_TIME_FORMAT_HI_RES) && pos < size) {
        uint64_t counter = 0;
        uint64_t frequency = gCounterFrequency.load();
        if (frequency == 0 && NvOsPerfFrequency(&frequency) == ENvOk)
            gCounterFrequency.store(frequency);
        if (frequency != 0 && NvOsPerfCounter(&counter) == ENvOk) {
            const int n =
                std::snprintf(buffer + pos, size - pos, " %.3lf",
                              static_cast<double>(counter) / static_cast<double>(frequency));
            // The counter is dropped whole rather than cut. With size 20, date and time end at pos
            // 19, one byte is left, and the terminator goes back there.
            if (n < 0 || static_cast<size_t>(n) >= size - pos) buffer[pos] = '\0';
        }
    }
    return status;
}
