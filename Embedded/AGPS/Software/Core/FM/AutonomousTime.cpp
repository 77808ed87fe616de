// The time of week from the time-sync slots.
#include "AutonomousTime.h"

#include <cmath>
#include <cstdlib>

#include "FmUtils.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvLog.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr int32_t kBitsPerSubframe = 300;
constexpr int64_t kSecondsPerSubframe = 6;
constexpr double kTravelTimeS = 0.075;
constexpr double kBitS = 0.02;
constexpr double kNanosecondScale = 999999999.9999999;
constexpr uint32_t kMaxResults = 4;
constexpr uint32_t kReferenceUncertaintyMs = 10;
constexpr int64_t kNanosPerMs = 1000000;

}  // namespace

NvStatus NvFmSlotShiftReconcile(int16_t* reference, int16_t* shift, int64_t* subframeStart) {
    if (reference == nullptr || shift == nullptr || subframeStart == nullptr) return ENvInvalidArgument;
    // The first decoded slot sets the reference.
    if (*reference == -1) {
        *reference = *shift;
        return ENvOk;
    }
    int32_t d = *shift;
    if (std::abs(*reference - d) <= kNvShiftTolerance) return ENvOk;
    const int32_t n = (*reference - d) / kBitsPerSubframe;
    d += kBitsPerSubframe * n;
    *subframeStart += kSecondsPerSubframe * n;
    if (std::abs(*reference - d) > kNvShiftTolerance) {
        FM_TRACE(NVLOG_WARNING, "aT2,%d,%d", *reference, d);
        return ENvGeneralFailure;
    }
    FM_TRACE(NVLOG_INFO, "aT3,%d,%d,%d", *reference, d, n);
    *shift = static_cast<int16_t>(d);
    return ENvOk;
}

void NvFmSlotFirstSampleTime(int64_t subframeStart, float edgeMs, int16_t shift, uint32_t boardOffsetMs,
                             uint32_t* seconds, uint32_t* nanoseconds) {
    double t = static_cast<double>(subframeStart) - static_cast<double>(edgeMs) * 0.001 -
               (static_cast<double>(shift) + 1.0) * kBitS + kTravelTimeS;
    t -= static_cast<double>(boardOffsetMs) * 0.001;
    *seconds = static_cast<uint32_t>(std::floor(t));
    *nanoseconds = static_cast<uint32_t>(std::fmod(t, 1.0) * kNanosecondScale);
}

NvStatus NvFmTimeResultAdd(double* results, uint32_t* count, uint32_t seconds, uint32_t nanoseconds) {
    if (results == nullptr || count == nullptr) return ENvInvalidArgument;
    if (*count >= kMaxResults) return ENvGeneralFailure;
    results[(*count)++] = static_cast<double>(seconds) + static_cast<double>(nanoseconds) * 1e-9;
    return ENvOk;
}

NvStatus NvFmTimeResultsCombine(const double* results, uint32_t count, double* time) {
    if (results == nullptr || time == nullptr) return ENvInvalidArgument;
    if (count == 0) return ENvGeneralError;
    if (count == 1) {
        *time = results[0];
        return ENvOk;
    }
    for (uint32_t j = 0; j < count; ++j) {
        for (uint32_t i = j + 1; i < count; ++i) {
            const float difference = static_cast<float>(results[i] - results[j]);
            if (difference > -kNvSlotTimeAgreement && difference < kNvSlotTimeAgreement) {
                *time = (results[i] + results[j]) * 0.5;
                return ENvOk;
            }
        }
    }
    return ENvGeneralError;
}

void NvFmTimeCorrectionOf(double x, uint32_t oldSeconds, uint32_t oldNanoseconds, uint32_t* newSeconds,
                          uint32_t* newNanoseconds, int32_t* correctionS, int32_t* correctionNs) {
    const uint32_t s = static_cast<uint32_t>(std::floor(x));
    const uint32_t v = static_cast<uint32_t>(std::fmod(x, 1.0) * kNanosecondScale);
    // Signed: a new value below the old one must not wrap to seconds away.
    const int64_t delta = static_cast<int64_t>(v) - static_cast<int64_t>(oldNanoseconds);
    *newSeconds = s;
    *newNanoseconds = static_cast<uint32_t>(static_cast<int64_t>(oldNanoseconds) + delta / kNanosPerMs * kNanosPerMs);
    *correctionS = static_cast<int32_t>(static_cast<int64_t>(s) - static_cast<int64_t>(oldSeconds));
    const int64_t ms = delta >= 0 ? (delta + kNanosPerMs / 2) / kNanosPerMs : -((-delta + kNanosPerMs / 2) / kNanosPerMs);
    *correctionNs = static_cast<int32_t>(ms * kNanosPerMs);
}

NvStatus AnalyzeTimeResults(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    auto* c = static_cast<SNvEngineContext*>(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAutonomousRecord& a = c->flow.autonomous;
    SNvTimeSyncArea& ts = c->flow.timeSync;
    a.timeComputed = 1;
    double x = 0.0;
    if (NvFmTimeResultsCombine(ts.results, ts.resultCount, &x) != ENvOk) {
        FM_TRACE(NVLOG_ERROR, "aT4,%u", ts.resultCount);
        return ENvGeneralError;
    }
    const SNvAgpsHwTimeTag& tag = c->snapRequest.timeTag;
    SNvGpsTime fixed{tag.week, 0, 0};
    NvFmTimeCorrectionOf(x, tag.seconds, tag.nanoseconds, &fixed.seconds, &fixed.nanoseconds, &a.timeCorrectionS,
                         &a.timeCorrectionNs);
    NvTimeSetCurrent(&fixed, 1);
    // The platform clock goes through the host's clock callback.
    if (c->updateSystemTime) NvTimeSyncSystemClock();
    c->flow.lastTimeEstimate = fixed;
    const NvStatus st = NvFmFlowServices().timeReferenceSet(c, static_cast<uint32_t>(tag.counter),
                                                            static_cast<uint32_t>(tag.counter >> 32), fixed.week,
                                                            fixed.seconds, fixed.nanoseconds, kReferenceUncertaintyMs);
    a.timeSynchronised = 1;
    FM_TRACE(NVLOG_INFO, "aT5,%u,%u,%d,%d", fixed.seconds, fixed.nanoseconds, a.timeCorrectionS, a.timeCorrectionNs);
    NvFmFlowServices().sendStatus(c, "TS");
    ts.newReferenceCounter = tag.counter;
    ts.newReferenceTime = fixed;
    return st < 0 ? st : ENvOk;
}
