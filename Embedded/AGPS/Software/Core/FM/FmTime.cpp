// Time arithmetic of the flows.
#include "FmTime.h"

#include <algorithm>
#include <cmath>

#include "NvAgpsADM.h"
#include "NvAidingCallbacks.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvLog.h"
#include "NvThread.h"

namespace {

constexpr uint32_t kSecondsPerWeek = 604800;

}  // namespace

int64_t NvFmWholeSecondsBetween(const SNvGpsTime& a, const SNvGpsTime& b) {
    return (static_cast<int64_t>(a.week) - b.week) * kSecondsPerWeek +
           static_cast<int64_t>(a.seconds) - static_cast<int64_t>(b.seconds);
}

NvStatus NvFmTimeAddNanoseconds(SNvGpsTime* time, int32_t seconds, int32_t nanoseconds) {
    if (time == nullptr) return ENvInvalidArgument;
    const double shift = static_cast<double>(seconds) + static_cast<double>(nanoseconds) * 1e-9;
    if (NvTimeAddSeconds(time, shift) == ENvOk) return ENvOk;
    time->week = 1;  // before week 0: start again from week 1
    return NvTimeAddSeconds(time, shift);
}

uint32_t NvFmSubframeOfTime(uint32_t seconds) {
    return (seconds % 30) / 6;
}

NvStatus NvFmSlotTimeWord(uint32_t slotSeconds, uint32_t slotNanoseconds, double offset,
                          uint32_t* seconds, uint32_t* nanoseconds, uint32_t* index) {
    if (seconds == nullptr || nanoseconds == nullptr || index == nullptr) return ENvInvalidArgument;
    const double t =
        static_cast<double>(slotSeconds) + static_cast<double>(slotNanoseconds) * 1e-9 + offset;
    if (t < 0.0) return ENvInvalidArgument;
    const double whole = std::floor(t);
    *seconds = static_cast<uint32_t>(whole);
    *nanoseconds = static_cast<uint32_t>(std::fmod(t, 1.0) * 999999999.9999999);
    *index = NvFmSubframeOfTime(*seconds);
    return ENvOk;
}

uint16_t NvFmEphemerisWeek(uint16_t week10, uint16_t referenceWeek, uint16_t toe16,
                           uint32_t referenceSeconds) {
    uint16_t week = NvTimeResolveWeek(week10, referenceWeek);
    if (toe16 >= 37351 && referenceSeconds <= 7199)
        --week;  // toe late in the week before the reference week started
    else if (referenceSeconds >= 597601 && toe16 < 450)
        ++week;  // toe early in the week after
    return week;
}

NvStatus NvFmSetTimeAdvance(SNvMeasurementSet* set, uint32_t ms) {
    if (set == nullptr || ms > INT32_MAX) return ENvInvalidArgument;
    if (ms == 0) return ENvOk;
    // Whole milliseconds carried exactly into seconds and, past the week end, the week.
    SNvGpsTime t{static_cast<uint16_t>(set->week), set->seconds, set->nanoseconds};
    const NvStatus status = NvTimeAddMilliseconds(&t, static_cast<int32_t>(ms));
    if (status != ENvOk) return status;
    set->week = static_cast<int16_t>(t.week);
    set->seconds = t.seconds;
    set->nanoseconds = t.nanoseconds;
    return ENvOk;
}

uint64_t NvFmTimeRefCounter(const SNvTimeReference& reference) {
    return (static_cast<uint64_t>(reference.counterHigh) << 32) | reference.counterLow;
}

double NvFmTimeRefUncertaintyMs(const SNvTimeReference& reference) {
    return static_cast<double>(reference.uncertainty.week) * 604800000.0 +
           static_cast<double>(reference.uncertainty.seconds) * 1000.0 +
           static_cast<double>(reference.uncertainty.nanoseconds) / 1e6;
}

void NvFmTimeRefSetUncertaintyMs(SNvTimeReference* reference, double ms) {
    if (!(ms > 0.0)) ms = 0.0;
    const double whole = std::floor(ms / 1000.0);
    reference->uncertainty.week = 0;
    reference->uncertainty.seconds = static_cast<uint32_t>(whole);
    reference->uncertainty.nanoseconds = std::min<uint32_t>(
        999999999u, static_cast<uint32_t>(std::llround((ms - whole * 1000.0) * 1e6)));
}

NvStatus NvFmCurrentGpsTime(SNvEngineContext* context, SNvGpsTime* time) {
    if (context == nullptr || time == nullptr) return ENvInvalidArgument;
    SNvFlowState& f = *context->flow;
    const SNvGpsTime& t = context->timeReference.time;
    const SNvAgpsHwTimeTag reference{NvFmTimeRefCounter(context->timeReference), t.week, t.seconds,
                                     t.nanoseconds};
    SNvAgpsHwTimeTag now{};
    NvStatus status = NvFmFlowServices().hw.hwGetGpsTime(context->hw, &reference, &now);
    if (status != ENvOk) {
        NvFmFlowServices().core.hardwareEventReport(context, status);
        status = NvFmFlowServices().hw.hwGetGpsTime(context->hw, &reference, &now);
    }
    if (status == ENvOk)
        *time = NvFmTagTime(now);
    else
        NvTimeNow(time);
    f.lastTimeEstimate = *time;
    return status;
}
