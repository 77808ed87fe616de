// The sample counter and the GPS time it stands for: the time of the counter
// now, the counter a given time after a reference, and the time tags that
// place each planned snapshot on its period grid.
#include <cmath>

#include "NvAgpsHwInternal.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"
#include "NvTime.h"

namespace {

constexpr uint32_t kCounterRegister = 8;
constexpr double kSecondsPerWeek = 604800.0;
// Just under 1e9, so that the truncated product cannot reach a full second and need a carry. The
// price is one nanosecond at times: 5.5 s splits into 5 s and 499,999,999 ns.
constexpr double kNanoScale = 999999999.9999999;
constexpr double kEpochOffset = 0.68;
constexpr double kPeriodUnit = 0.1;
// The longest accepted wait for a planned snapshot, 100 s.
constexpr double kHorizonMs = 100000.0;

// Seconds of week and nanoseconds of a time already within the week.
void SplitSeconds(double x, SNvAgpsHwTimeTag* out) {
    // Only seconds and nanoseconds are written; setting the week and counter is left to the
    // caller.
    const double whole = std::floor(x);
    out->seconds = static_cast<uint32_t>(static_cast<int64_t>(whole));
    out->nanoseconds = static_cast<uint32_t>((x - whole) * kNanoScale);
}

// Whole weeks carried out of x (at 604,800 s and above, and below 0).
int32_t CarryWeeks(double* x) {
    if (*x < kSecondsPerWeek && *x >= 0.0) return 0;
    // Floor, not truncation, keeps the rest non-negative: 604,801.5 gives 1 week and 1.5 s, while
    // -2.0 gives -1 week and 604,798 s.
    const double weeks = std::floor(*x / kSecondsPerWeek);
    *x -= weeks * kSecondsPerWeek;
    return static_cast<int32_t>(weeks);
}

double Seconds(const SNvAgpsHwTimeTag& t) {
    return t.seconds + t.nanoseconds * 1e-9;
}

uint32_t High(uint64_t v) {
    return static_cast<uint32_t>(v >> 32);
}
uint32_t Low(uint64_t v) {
    return static_cast<uint32_t>(v);
}

}  // namespace

NvStatus NvAgpsHwReadCounter(SNvAgpsHwContext* hw, uint64_t* counter) {
    if (hw == nullptr || counter == nullptr) return ENvInvalidArgument;
    uint32_t low = 0;
    uint32_t high = 0;
    NvStatus st = NvAgpsHwRegWrite(hw, kCounterRegister, 0, 0);  // latch
    if (st >= 0) st = NvAgpsHwRegRead(hw, kCounterRegister, &low, &high);
    *counter = (uint64_t{high} << 32) | low;
    // Stored on failure too. If the latch write fails, both halves still hold 0, so 0 is what is
    // recorded and returned through counter.
    gNvAgpsHwLastCounter.store(*counter);
    if (st < 0) return st;
    // A bus error is returned as it is; a zero count counts as a roll-up only when the transfers
    // worked.
    return *counter == 0 ? ENvHwTimerRollUp : st;
}

NvStatus NvAgpsHwGetGpsTime(SNvAgpsHwContext* hw, const SNvAgpsHwTimeTag* reference,
                            SNvAgpsHwTimeTag* out) {
    if (hw == nullptr || reference == nullptr || out == nullptr) return ENvInvalidArgument;
    if (hw->suspended != 0) return ENvGeneralFailure;
    uint64_t c = 0;
    const NvStatus st = NvAgpsHwReadCounter(hw, &c);
    if (st < 0) return st;
    // The unsigned difference is read as signed, so a counter slightly behind the reference works:
    // 100 against 300 gives -200, not a huge positive number.
    const double delta = static_cast<double>(static_cast<int64_t>(c - reference->counter));
    double x = Seconds(*reference) + delta / hw->sampleClockHz;
    // Must be taken before CarryWeeks, which makes x non-negative. A time before the reference
    // week is still filled in completely, but is reported as a roll-up.
    const bool before = x < 0.0;
    const int32_t weeks = CarryWeeks(&x);
    SplitSeconds(x, out);
    out->week = static_cast<uint16_t>(reference->week + weeks);
    out->counter = c;
    return before ? NvStatus{ENvHwTimerRollUp} : NvStatus{ENvOk};
}

NvStatus NvAgpsHwCounterAtOffset(SNvAgpsHwContext* hw, uint64_t* counter, double offsetS,
                                 double driftPpm) {
    if (hw == nullptr || counter == nullptr) return ENvInvalidArgument;
    // Drift stretches the offset in samples: at 10,000,000 Hz, 1 s with 2 ppm adds 10,000,020. A
    // negative offset moves the counter back.
    const double value = static_cast<double>(*counter) +
                         (1.0 + driftPpm * 1e-6) * static_cast<double>(hw->sampleClockHz) * offsetS;
    SNvInt64 out{};
    const NvStatus st = NvOsDoubleToInt64(value, &out);
    *counter = (uint64_t{out.high} << 32) | out.low;
    return st;
}

NvStatus NvAgpsHwTimeTag(SNvAgpsHwContext* hw, const SNvAgpsHwTimeTag* reference,
                         const uint8_t* periodCodes, const double* offsetsS, float driftPpm,
                         const double* leadsS, SNvAgpsHwTimeTag* tags, uint32_t* milliseconds,
                         uint32_t count, SNvAgpsHwTimeTagSummary* summary) {
    if (hw == nullptr || reference == nullptr || tags == nullptr) return ENvInvalidArgument;
    // The arrays may be null only when count is 0. Such a call still reads the counter and can
    // fill the summary.
    if (count != 0 && (periodCodes == nullptr || offsetsS == nullptr || leadsS == nullptr ||
                       milliseconds == nullptr)) {
        return ENvInvalidArgument;
    }
    // A period of 0 s would never move the epoch past the lead.
    for (uint32_t i = 0; i < count; ++i) {
        if (periodCodes[i] == 0) return ENvOutOfBounds;
    }
    uint64_t c = 0;
    uint32_t tick = 0;
    NvStatus result = NvAgpsHwReadCounter(hw, &c);
    // Read right after the counter, so that the tick and counter in the summary belong to nearly
    // the same moment.
    NvTimeTickCount(&tick);
    const double rate = (1.0 + driftPpm * 1e-6) * static_cast<double>(hw->sampleClockHz);
    double t0 = 0.0;
    // NvAgpsHwReadCounter already turns a zero count into a roll-up status, so both forms are
    // accepted. Any other error with a zero count skips both branches and is returned after the
    // loop is passed over.
    if (c == 0 && (result >= 0 || result == ENvHwTimerRollUp)) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SYS, "NvAgpsHwTimeTag", "a1ws");
        NvTimeDeltaRestore();
        NvTimeRtcDeltaRestore();
        result = ENvHwTimerRollUp;
    } else if (result >= 0) {
        const double delta = static_cast<double>(c) - static_cast<double>(reference->counter);
        // rate samples make one second, so the counter may lie up to a second behind the
        // reference. Further back counts as a roll-up, and no tags are written.
        if (delta < 0.0 && -delta > rate) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SYS, "NvAgpsHwTimeTag", "a1wq,%x,%x,%f",
                       High(reference->counter), Low(reference->counter),
                       static_cast<double>(reference->counter));
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SYS, "NvAgpsHwTimeTag", "a1wp,%x,%x,%f", High(c),
                       Low(c), static_cast<double>(c));
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SYS, "NvAgpsHwTimeTag", "a1wo,%f", delta);
            return ENvHwTimerRollUp;
        }
        // Seconds relative to the start of the reference's week, deliberately not carried: t0 may
        // pass 604,800, and the carry for each tag is added to the reference week below.
        t0 = Seconds(*reference) + delta / rate;
    }
    for (uint32_t i = 0; i < count && result >= 0; ++i) {
        const double period = periodCodes[i] * kPeriodUnit;
        // Periods under 1 s start from the whole second and are stepped from there. Longer ones
        // use multiples of the period: code 20 at t0 = 101.3 gives grid 100.
        const double grid = period < 1.0 ? std::floor(t0) : std::floor(t0 / period) * period;
        const double f = t0 - grid;
        // y is the epoch relative to grid. With period 1, offset 0, lead 0.5 and f = 0.3, the
        // first epoch 0.68 is too close (0.18 after the lead), so y becomes 1.68.
        double y = kEpochOffset - offsetsS[i];
        while (f >= y - leadsS[i]) y += period;
        const double v = grid + y;
        SNvAgpsHwTimeTag& tag = tags[i];
        const double s = (y - f) * rate + static_cast<double>(c);
        // Epochs fall between samples, so the last whole sample at or before the epoch is tagged.
        // A position of 5000.75 gives counter 5000, and v1 below moves back by 0.75 / rate, so
        // that time and counter name the same sample.
        const double whole = std::floor(s);
        SNvInt64 sample{};
        result = NvOsDoubleToInt64(whole, &sample);
        tag.counter = (uint64_t{sample.high} << 32) | sample.low;
        // The whole sample's time, before the week carry: an epoch on the
        // week's first instant has its sample in the week before.
        double v1 = v - (s - whole) / rate;
        // Must come before CarryWeeks changes v1. A v1 not after t0 has a week added, so a tag
        // just behind t0 gives about 604,800,000 ms and fails the horizon check.
        const double d = v1 > t0 ? (v1 - t0) * 1000.0 : (kSecondsPerWeek - t0 + v1) * 1000.0;
        tag.week = static_cast<uint16_t>(reference->week + CarryWeeks(&v1));
        SplitSeconds(v1, &tag);
        if (d < 0.0 || d > kHorizonMs) {
            milliseconds[i] = 0;
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SYS, "NvAgpsHwTimeTag", "a1wb,%f,%d,%d,%f", d, 0,
                       100000, period);
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SYS, "NvAgpsHwTimeTag", "a1wa,%08X,%08X", High(c),
                       Low(c));
            // Ends the loop: this tag is already filled in but its delay is 0, later entries are
            // untouched and no summary is written.
            result = ENvGeneralFailure;
        } else {
            // Truncated, so 679.9 gives 679 and the delay never ends after the tagged sample.
            milliseconds[i] = static_cast<uint32_t>(d);
        }
    }
    if (result >= 0 && summary != nullptr) {
        SNvAgpsHwTimeTagSummary s{};
        // With count 0, first stays zeroed. sampleRate below is the drift-corrected rate that the
        // tags were computed with.
        if (count != 0) s.first = tags[0];
        s.tickCount = tick;
        s.counter = c;
        s.spare = 0.0;
        s.sampleRate = rate;
        *summary = s;
    }
    return result;
}

NvStatus NvAgpsHwNextAlignedTime(SNvAgpsHwContext* hw, const SNvAgpsHwTimeTag* time,
                                 uint8_t periodCode, float offsetS, double leadS,
                                 SNvAgpsHwTimeTag* out) {
    if (hw == nullptr || time == nullptr || out == nullptr) return ENvInvalidArgument;
    if (periodCode == 0) return ENvOutOfBounds;  // the epoch would never move
    const double t = Seconds(*time);
    const double period = periodCode * kPeriodUnit;
    // Unlike NvAgpsHwTimeTag, periods under 1 s also use multiples of the period here. For t =
    // 100.9, code 10, offset 0 and lead 0, grid is 100, y steps from 0.68 to 1.68 and the result
    // is 101.68.
    const double grid = std::floor(t / period) * period;
    const double f = t - grid;
    double y = kEpochOffset - static_cast<double>(offsetS);
    while (f >= y - leadS) y += period;
    // The week and counter of out are not written. No counter is read either: the answer depends
    // only on the arguments.
    SplitSeconds(grid + y, out);
    return ENvOk;
}
