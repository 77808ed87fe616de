// The tracking flow's solution and quality steps.
#include "Tracking.h"

#include <algorithm>
#include <cmath>

#include "NvFmContext.h"
#include "NvLog.h"

// Holds the tracking flow's decision rules, mostly small functions that work on plain inputs.
// NvFmCriteriaStep keeps a score in the flow's tracking area from one solution to the next and
// from it widens the code search, narrows it or gives up. Others choose how data bits are
// predicted, the drift time of the code and the number of filler channels. The elevation filter
// thins the measurement set in place, and FilterByElevation applies it to the engine's own set as
// a state.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

// At this value of navResetRequest three satellites no longer lower the score, and the outage
// watch no longer keeps the search wide.
constexpr uint32_t kNavResetSettled = 4;

// Kinds that download data rather than track: the search stays as it is.
bool DownloadKind(uint32_t kind) {
    return kind == 1 || kind == 2 || kind == 3 || kind == 10;
}

}  // namespace

// Fewer than three satellites raise the score, three lower it and more clear it. The score is kept
// when the search widens, so the weights add up: one channel widens at 300, two at 900, and three
// reach their limit at 1100.
NvStatus NvFmCriteriaStep(SNvEngineContext* context, uint32_t satsUsed, uint32_t captureSecond) {
    if (context == nullptr) return ENvInvalidArgument;
    SNvEngineContext* c = context;
    SNvTrackingArea& t = c->flow->tracking;
    // A setting above the widest layout acts as that layout.
    const uint16_t maxChannels =
        std::clamp<uint16_t>(c->working.maxHalfrangesFactor, 1, kNvTrackMaxChannelsPerSat);
    t.channelsPerSat = std::clamp<uint16_t>(t.channelsPerSat, 1, kNvTrackMaxChannelsPerSat);
    uint32_t limit = 0;
    for (uint16_t k = 0; k < t.channelsPerSat; ++k) limit += kNvTrackChannelWeights[k];

    // Scales the score to the cycle length: a trackingPeriod of 60 counts 6 times, and anything
    // below 10 counts once. While the settle countdown runs, it drops by this factor and the score
    // then grows twice as fast.
    uint32_t factor = c->working.trackingPeriod < 10 ? 1 : c->working.trackingPeriod / 10u;
    if (t.settleCountdown != 0) {
        t.settleCountdown =
            static_cast<uint8_t>(t.settleCountdown > factor ? t.settleCountdown - factor : 0);
        factor *= 2;
    }
    // Zero means no earlier step, and the first step counts as one second. Without this the whole
    // time of week would be taken as elapsed.
    const uint32_t elapsed = t.lastCriteriaSecond == 0 ? 1 : captureSecond - t.lastCriteriaSecond;
    t.lastCriteriaSecond = captureSecond;

    if (satsUsed < 3) {
        t.criteriaScore += c->exitWeights[satsUsed] * elapsed * factor;
    } else if (satsUsed == 3 && c->navResetRequest != kNavResetSettled) {
        // A third of the current layout's weight: 100, 200 or 66. The comparison below stops the
        // unsigned score from wrapping under zero.
        const uint32_t drop = kNvTrackChannelWeights[t.channelsPerSat - 1] / 3;
        t.criteriaScore = t.criteriaScore > drop ? t.criteriaScore - drop : 0;
    } else if (satsUsed > 3) {
        t.criteriaScore = 0;
    }
    if (t.criteriaScore == 0 && t.fewSatsWidening == 0 &&
        (t.outageWatch == 0 || c->navResetRequest == kNavResetSettled) &&
        !DownloadKind(c->snapshotKind))
        t.channelsPerSat = 1;
    // Download kinds leave here with their layout unchanged, though their score has moved and can
    // act once the kind changes.
    if (t.criteriaScore < limit || DownloadKind(c->snapshotKind)) return ENvOk;
    if (t.channelsPerSat >= maxChannels) {
        FM_TRACE(NVLOG_WARNING, "aNv,%d", t.channelsPerSat);
        FM_TRACE(NVLOG_INFO, "aMX");
        return ENvFatalError;
    }
    ++t.channelsPerSat;
    FM_TRACE(NVLOG_INFO, "aNw,%d", t.channelsPerSat);
    // At the widest layout the few-satellites mark is dropped; while set, it would keep a zero
    // score from narrowing the search again.
    if (t.channelsPerSat > 2) t.fewSatsWidening = 0;
    return ENvOk;
}

// The tests run in order and the first match wins. Second 36 at 700 ms starts a subframe and gives
// 1. Second 37 at 300 ms is past the TLM and HOW words, which fill the first 1.2 s, and lies in
// the second subframe, so it gives 4. Second 50 falls in the fourth subframe and gives 0.
uint32_t NvFmBitsModeDecide(const SNvSnapRequest& request, uint32_t ultraHighSensitivity) {
    if (request.snapLengthMs <= 219) return 0;
    if (ultraHighSensitivity == 1 && request.snapPeriodTenths == 60 && request.snapLengthMs == 1280)
        return 2;
    const uint32_t seconds = request.timeTag.seconds;
    const uint32_t ms = request.timeTag.nanoseconds / 1000000u;
    if (seconds % 6 == 0 && ms >= 678 && ms <= 900) return 1;
    const uint32_t subframe = (seconds % 30) / 6;
    if (subframe <= 2 && (seconds % 6 > 1 || (seconds % 6 == 1 && ms > 280))) return 4;
    return 0;
}

int16_t NvFmHalfChipDriftMs(float doppler, uint32_t snapLengthMs) {
    // The code runs at 1/1540 of the carrier, so half a chip takes 770000 / Doppler milliseconds:
    // 1000 Hz gives 770 and -1000 Hz gives -770. A Doppler of zero divides to infinity and ends in
    // the no-drift value.
    constexpr double kChipDriftPerHzS = 1.2987012e-6;
    constexpr double kNoDrift = 32767.0;
    if (snapLengthMs <= 512) return static_cast<int16_t>(kNoDrift);
    const double ms = 1.0 / (std::fabs(static_cast<double>(doppler)) * kChipDriftPerHzS) + 0.5;
    // A Doppler of 23 Hz or less drifts too slowly for 16 bits.
    if (ms >= kNoDrift) return static_cast<int16_t>(kNoDrift);
    // The correlator steps the way the sign says: a negative Doppler's code
    // comes later, and a window stepped the other way loses the satellite
    // within a second or two of a long capture.
    return static_cast<int16_t>(doppler < 0.0f ? -static_cast<int32_t>(ms)
                                               : static_cast<int32_t>(ms));
}

// Picks the first size that is not below the count, so the tables must stay ascending. Eight
// channels at one per satellite become 10, and 11 at two become 14. A count above the last entry
// comes back unchanged.
uint32_t NvFmFillerTarget(uint32_t channels, uint32_t channelsPerSat) {
    static constexpr uint32_t kOne[] = {7, 10, 13};
    static constexpr uint32_t kMore[] = {10, 14};
    if (channelsPerSat <= 1) {
        for (uint32_t v : kOne)
            if (v >= channels) return v;
    } else {
        for (uint32_t v : kMore)
            if (v >= channels) return v;
    }
    return channels;
}

NvStatus NvFmElevationFilter(SNvMeasurementSet* set, const SNvSatPredictionList* predicted,
                             double limitRad, SNvDroppedSats* dropped) {
    constexpr uint32_t kKeepAtLeast = 6;
    if (set == nullptr || predicted == nullptr || dropped == nullptr) return ENvInvalidArgument;
    // Emptied before the early return, so satellites dropped in an earlier cycle do not linger
    // when nothing is filtered now.
    dropped->count = 0;
    const uint32_t n = std::min<uint32_t>(set->count, kNvMaxMeasurements);
    if (n <= kKeepAtLeast) return ENvOk;
    const double limitWord = limitRad * kNvPredElevationScale;
    // Low entries with their elevation word, lowest first.
    struct Low {
        uint32_t index;
        uint16_t elevation;
    } low[kNvMaxMeasurements];
    uint32_t lowCount = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t prn = set->entries[i].prn;
        for (uint32_t k = 0; k < std::min<uint32_t>(predicted->count, kNvPredMaxEntries); ++k) {
            const SNvSatPrediction& p = predicted->entries[k];
            // A satellite without a prediction, or with PRN 0, does not enter the low list and so
            // stays in the set.
            if (p.prn != prn || prn == 0) continue;
            if (p.elevation <= limitWord) low[lowCount++] = {i, p.elevation};
            break;
        }
    }
    std::stable_sort(low, low + lowCount,
                     [](const Low& a, const Low& b) { return a.elevation < b.elevation; });
    // With 9 measurements of which 5 are low, 3 are removed and 6 remain. The dropped list's
    // capacity is a further cap.
    const uint32_t removing = std::min({lowCount, n - kKeepAtLeast, kNvDroppedLowSatsMax});
    // Entries are marked first and the set is closed up afterwards, because the low list holds
    // indices that would go stale if entries moved during the removal.
    bool removed[kNvMaxMeasurements] = {};
    for (uint32_t r = 0; r < removing; ++r) {
        removed[low[r].index] = true;
        dropped->entries[dropped->count++] = set->entries[low[r].index];
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (!removed[i]) set->entries[kept++] = set->entries[i];
    set->count = static_cast<uint16_t>(kept);
    return ENvOk;
}

// The filter's status can be ignored: it fails only on null pointers, and these are addresses of
// members.
NvStatus FilterByElevation(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    auto* c = static_cast<SNvEngineContext*>(context);
    NvFmElevationFilter(&c->flow->measurements, &c->snapRequest.predictedList,
                        c->working.elevationLimitRad, &c->flow->tracking.droppedLowSats);
    return previousResult;
}
