// Stand-in for the front end's counter, time tags, capture and recovery: the
// sample counter runs on the OS layer's clock at the configured sample rate,
// a single snapshot is tagged by the alignment rule, captures deliver empty
// blocks, and recovery and restart succeed. Fault hooks make the next calls
// of an operation fail with a chosen code (-54, -4107, -4110, ...).
// Replace this unit with the capture-driver front end.
#include <array>
#include <atomic>
#include <cmath>

#include "NvAgpsHw.h"
#include "NvAgpsHwInternal.h"
#include "NvOsSystemServices.h"

namespace {

// Seconds past a period boundary at which a snapshot starts before the caller's offset is
// subtracted: with a 1 s period and offset 0, starts fall at x.68.
constexpr double kAlignmentS = 0.68;
constexpr uint32_t kBlockBytes = 4096;

// A planned failure: code is what Injected returns, times is how many more calls will get it.
struct SFault {
    std::atomic<int32_t> code{0};
    std::atomic<uint32_t> times{0};
};

std::array<SFault, ENvHwOpCount> gFaults;
// Counts calls that reach Injected, failing or not. A call turned away by its argument checks is
// not counted.
std::array<std::atomic<uint32_t>, ENvHwOpCount> gCalls{};


// The next injected failure of op, or 0.
NvStatus Injected(uint32_t op) {
    gCalls[op].fetch_add(1);
    uint32_t left = gFaults[op].times.load();
    // A failed exchange reloads left with the current count, so two threads cannot use up the same
    // failure and the count cannot wrap below zero.
    while (left != 0) {
        if (gFaults[op].times.compare_exchange_weak(left, left - 1)) return gFaults[op].code.load();
    }
    return ENvOk;
}

double Frequency(SNvAgpsHwContext* hw) {
    // The query's status is dropped. If hz stays 0, the fallback rate is used, which also keeps
    // the division in NvAgpsHwGetGpsTime away from zero.
    uint32_t hz = 0;
    NvAgpsHwGetClockFrequency(hw, &hz);
    return hz != 0 ? static_cast<double>(hz) : 16368000.0;
}

// Seconds of week (with the week folded in) of a time, as a double.
double Seconds(const SNvGpsTime& t) {
    // At week 2000 the total is about 1.2e9 s, where neighbouring doubles lie about 0.24
    // microseconds apart, so the nanoseconds do not survive exactly.
    return static_cast<double>(t.week) * kNvSecondsPerWeek + t.seconds + t.nanoseconds * 1e-9;
}

SNvGpsTime FromSeconds(double total) {
    SNvGpsTime t{};
    const double weeks = std::floor(total / kNvSecondsPerWeek);
    double rest = total - weeks * kNvSecondsPerWeek;
    double whole = std::floor(rest);
    uint32_t ns = static_cast<uint32_t>(std::llround((rest - whole) * 1e9));
    // Rounding can give a full second: a fraction of 0.9999999999 becomes 1,000,000,000 ns, which
    // is carried into whole.
    if (ns >= NV_NANOSECONDS_PER_SECOND) {
        ns -= NV_NANOSECONDS_PER_SECOND;
        whole += 1.0;
    }
    t.week = static_cast<uint16_t>(weeks);
    t.seconds = static_cast<uint32_t>(whole);
    t.nanoseconds = ns;
    // That carry can in turn complete the week, so the seconds are checked again here.
    if (t.seconds >= kNvSecondsPerWeek) {
        t.seconds -= kNvSecondsPerWeek;
        ++t.week;
    }
    return t;
}

}  // namespace

void NvAgpsHwStandInFault(uint32_t op, int32_t code, uint32_t times) {
    if (op >= ENvHwOpCount) return;
    // The code is stored before the count, so a call that sees the new count also finds the new
    // code. A code of 0 cancels the failures still pending.
    gFaults[op].code.store(code);
    gFaults[op].times.store(code == 0 ? 0 : times);
}

uint32_t NvAgpsHwStandInCalls(uint32_t op) { return op < ENvHwOpCount ? gCalls[op].load() : 0; }

NvStatus NvAgpsHwGetGpsTime(SNvAgpsHwContext* hw, const SNvAgpsHwTimeTag* reference, SNvGpsTime* out) {
    if (hw == nullptr || reference == nullptr || out == nullptr) return ENvInvalidArgument;
    // A suspended front end is refused before the counter is read.
    if (hw->suspended) return ENvGeneralFailure;
    uint64_t counter = 0;
    NvStatus st = NvAgpsHwReadCounter(hw, &counter);
    if (st != ENvOk) return st;
    if (counter == 0) return ENvHwTimerRollUp;
    // Each count becomes a double before the subtraction, so a counter below the reference gives a
    // negative time instead of an unsigned wrap.
    const double elapsed =
        (static_cast<double>(counter) - static_cast<double>(reference->counter)) / Frequency(hw);
    *out = FromSeconds(Seconds(reference->time) + elapsed);
    return ENvOk;
}

NvStatus NvAgpsHwTimeTag(SNvAgpsHwContext* hw, const SNvAgpsHwTimeTag* lastReference,
                         const uint8_t* periodsTenths, const double* offsets, float driftPpm,
                         const double* margins, SNvAgpsHwTimeTag* timeTags, uint32_t* startDelaysMs,
                         uint32_t count, void*) {
    if (hw == nullptr || lastReference == nullptr || periodsTenths == nullptr || offsets == nullptr ||
        margins == nullptr || timeTags == nullptr || startDelaysMs == nullptr) {
        return ENvInvalidArgument;
    }
    // Runs after the argument checks, so a rejected call does not use up an injected failure.
    NvStatus st = Injected(ENvHwOpTimeTag);
    if (st != ENvOk) return st;
    SNvGpsTime now{};
    st = NvAgpsHwGetGpsTime(hw, lastReference, &now);
    if (st != ENvOk) return st;
    // Drift scales the nominal rate: 1 ppm on 16,368,000 Hz adds 16.368 Hz.
    const double hz = Frequency(hw) * (1.0 + driftPpm * 1e-6);
    const double nowS = Seconds(now);
    // Each start is searched from the one before it, so the snapshots are planned as a chain and
    // margins[k] is the gap kept after the previous start.
    double earliest = nowS;
    for (uint32_t k = 0; k < count; ++k) {
        // Codes are tenths of a second, so 20 means 2.0 s. Code 0 is taken as 1 s, because a zero
        // period would keep the search loop below from ending.
        const double period = periodsTenths[k] == 0 ? 1.0 : periodsTenths[k] / 10.0;
        // With earliest 100.9, period 1, offset 0 and margin 0.1, the first candidate 100.68 is
        // below 101.0, so the start becomes 101.68.
        double start = std::floor(earliest / period) * period + kAlignmentS - offsets[k];
        while (start < earliest + margins[k]) start += period;
        timeTags[k].time = FromSeconds(start);
        const double fromReference = start - Seconds(lastReference->time);
        timeTags[k].counter = lastReference->counter + static_cast<uint64_t>(std::llround(fromReference * hz));
        // Delays count from the time of the call, not from the previous start.
        startDelaysMs[k] = static_cast<uint32_t>(std::llround((start - nowS) * 1000.0));
        earliest = start;
    }
    return ENvOk;
}

NvStatus NvAgpsHwCounterAtOffset(SNvAgpsHwContext* hw, SNvAgpsHwTimeTag* timeTag, double seconds,
                                 float driftPpm) {
    if (hw == nullptr || timeTag == nullptr) return ENvInvalidArgument;
    const double samples = seconds * Frequency(hw) * (1.0 + driftPpm * 1e-6);
    // The sum is signed, so negative seconds move the counter back. Only the counter changes; the
    // tag's time stays as it was.
    timeTag->counter = static_cast<uint64_t>(static_cast<int64_t>(timeTag->counter) + std::llround(samples));
    return ENvOk;
}

NvStatus NvAgpsHwStartCapture(SNvAgpsHwContext* hw, const void* request, void* virtualAddress, uint32_t) {
    if (hw == nullptr || request == nullptr || virtualAddress == nullptr) return ENvInvalidArgument;
    // Nothing is written to the caller's buffer; the injected code alone decides the result.
    return Injected(ENvHwOpStartCapture);
}

NvStatus NvAgpsHwReadBlock(SNvAgpsHwContext* hw, const void*, uint32_t, uint8_t** block, uint32_t) {
    if (hw == nullptr || block == nullptr) return ENvInvalidArgument;
    NvStatus st = Injected(ENvHwOpReadBlock);
    if (st != ENvOk) return st;
    // Zero-filled static storage shared by every call: the pointer stays valid and must not be
    // freed. After an injected failure *block is left unchanged.
    static uint8_t empty[kBlockBytes];
    *block = empty;
    return ENvOk;
}

NvStatus NvAgpsHwAbortCapture(SNvAgpsHwContext* hw) { return hw == nullptr ? ENvInvalidArgument : ENvOk; }

NvStatus NvAgpsHwRecover(SNvAgpsHwContext* hw, float, int32_t, uint32_t, uint32_t* suspendedWord) {
    if (hw == nullptr) return ENvInvalidArgument;
    NvStatus st = Injected(ENvHwOpRecover);
    // The caller's word is cleared only on success, so a failed recovery leaves it as it was.
    if (st == ENvOk && suspendedWord != nullptr) *suspendedWord = 0;
    return st;
}

NvStatus NvAgpsHwRestart(SNvAgpsHwContext* hw, float driftPpm, uint32_t) {
    if (hw == nullptr) return ENvInvalidArgument;
    // Restarting here means only setting the channel registers again for the given drift, and
    // their status is the result.
    return NvAgpsHwSetChannelRegs(hw, driftPpm);
}
