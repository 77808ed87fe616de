// The tracking flow's solution and quality steps.
#include "Tracking.h"

#include <algorithm>

#include "NvFmContext.h"
#include "NvLog.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kNavResetSettled = 4;

// Kinds that download data rather than track: the search stays as it is.
bool DownloadKind(uint32_t kind) { return kind == 1 || kind == 2 || kind == 3 || kind == 10; }

}  // namespace

NvStatus NvFmCriteriaStep(SNvEngineContext* context, uint32_t satsUsed, uint32_t captureSecond) {
    if (context == nullptr) return ENvInvalidArgument;
    SNvEngineContext* c = context;
    SNvTrackingArea& t = c->flow.tracking;
    // A setting above the widest layout acts as that layout.
    const uint16_t maxChannels =
        std::clamp<uint16_t>(c->working.maxHalfrangesFactor, 1, kNvTrackMaxChannelsPerSat);
    t.channelsPerSat = std::clamp<uint16_t>(t.channelsPerSat, 1, kNvTrackMaxChannelsPerSat);
    uint32_t limit = 0;
    for (uint16_t k = 0; k < t.channelsPerSat; ++k) limit += kNvTrackChannelWeights[k];

    uint32_t factor = c->working.trackingPeriod < 10 ? 1 : c->working.trackingPeriod / 10u;
    if (t.settleCountdown != 0) {
        t.settleCountdown = static_cast<uint8_t>(t.settleCountdown > factor ? t.settleCountdown - factor : 0);
        factor *= 2;
    }
    const uint32_t elapsed = t.lastCriteriaSecond == 0 ? 1 : captureSecond - t.lastCriteriaSecond;
    t.lastCriteriaSecond = captureSecond;

    if (satsUsed < 3) {
        t.criteriaScore += c->exitWeights[satsUsed] * elapsed * factor;
    } else if (satsUsed == 3 && c->navResetRequest != kNavResetSettled) {
        const uint32_t drop = kNvTrackChannelWeights[t.channelsPerSat - 1] / 3;
        t.criteriaScore = t.criteriaScore > drop ? t.criteriaScore - drop : 0;
    } else if (satsUsed > 3) {
        t.criteriaScore = 0;
    }
    if (t.criteriaScore == 0 && t.fewSatsWidening == 0 &&
        (t.outageWatch == 0 || c->navResetRequest == kNavResetSettled) && !DownloadKind(c->snapshotKind))
        t.channelsPerSat = 1;
    if (t.criteriaScore < limit || DownloadKind(c->snapshotKind)) return ENvOk;
    if (t.channelsPerSat >= maxChannels) {
        FM_TRACE(NVLOG_WARNING, "aNv,%d", t.channelsPerSat);
        FM_TRACE(NVLOG_INFO, "aMX");
        return ENvFatalError;
    }
    ++t.channelsPerSat;
    FM_TRACE(NVLOG_INFO, "aNw,%d", t.channelsPerSat);
    if (t.channelsPerSat > 2) t.fewSatsWidening = 0;
    return ENvOk;
}
