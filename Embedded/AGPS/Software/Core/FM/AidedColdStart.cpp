// Pieces of the aided cold start.
#include "AidedColdStart.h"

#include <algorithm>
#include <cmath>

#include "FlowChannels.h"
#include "FmContext.h"
#include "FmSatLists.h"
#include "FmSharedStates.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvLog.h"

// Turns the word timings gathered by the hand-over-word search into a clock correction and decides
// whether the engine's time can stand. CheckHowCorrelation reads the records that the search
// leaves in the flow's aided area and writes the consensus size, the correction and the done flag
// back there, where UpdateCorrelationFlags later picks them up for the history kept across runs.
// HowVerification, CheckVerifyHypo and CheckVerifyAiding are separate grounds for doubt that end
// alike, with the time invalidated and kTimeDoubtful returned. The small arithmetic helpers work
// on their arguments alone, and NvFmCompressSnapPrepare fills the snapshot request with a channel
// plan for a later capture.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr int32_t kBiasBaseMs = 80;
constexpr int32_t kNsPerMs = 1000000;
constexpr int32_t kHalfMsNs = 500000;
constexpr int32_t kHalfWeekS = 302400;
constexpr int32_t kWeekS = 604800;
constexpr float kGoodLevel = 5.0f;
constexpr int32_t kAgreeMs = 2;
constexpr float kSecondsPerMetre = 3.335641e-9f;
constexpr float kMinWordOffsetMs = 60.0f;
constexpr int32_t kBitsBefore = 30;  // three bits of ten 2-ms values
constexpr int32_t kWindowValues = 330;
constexpr uint8_t kDoubtSure = 35;
constexpr uint8_t kDoubtSome = 25;
constexpr uint32_t kDoubtLimit = 2;
constexpr NvStatus kTimeDoubtful = ENvFatalError;
constexpr double kChipsPerMetre = 0.0034123606939875047;
constexpr double kCodePeriodM = 299792.458;
constexpr uint32_t kCompressChannels = 11;
constexpr uint32_t kSubBlockMs = 2;
constexpr uint32_t kNoiseClass = 5;
constexpr int16_t kNoStep = 0x7FFF;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

}  // namespace

int32_t NvFmAcsBiasMs(int32_t e, int32_t f) {
    int32_t b = e + kBiasBaseMs;
    // The borrow makes a negative nanosecond part positive before rounding. It is skipped when b
    // is not above 0, and then the test against -kHalfMsNs does the rounding of a negative f.
    if ((e < 0 || f < 0) && e != -kBiasBaseMs && b > 0) {
        f += kNsPerMs;
        b -= 1;
    }
    if (f < -kHalfMsNs) b -= 1;
    if (f > kHalfMsNs) b += 1;
    return b;
}

NvStatus NvFmAcsBiasCheck(int32_t biasMs, uint32_t snapLengthMs) {
    // The sign is tested first, because a negative bias cast to unsigned would become a huge
    // number.
    return biasMs > 0 && static_cast<uint32_t>(biasMs) <= snapLengthMs ? ENvOk
                                                                       : kNvAcsCorrelationFailed;
}

void NvFmAcsBiasHistoryUpdate(SNvBiasHistory* h, uint32_t done, int32_t consensus, float firstLevel,
                              int32_t correctionMs, uint32_t goodSats) {
    if (h == nullptr) return;
    // A single strong satellite without a consensus says nothing against the time, so the failure
    // count starts afresh while the last bias and success flag stay as they are.
    if (!done && consensus == 1 && firstLevel > kGoodLevel) {
        FM_TRACE(NVLOG_INFO, "aAc0,%f", static_cast<double>(firstLevel));
        h->failureCount = 0;
    } else if (done) {
        // The first success after a failure has no earlier bias to be compared with, so it just
        // clears the count. After that, two successes in a row must agree within 2 ms: 100
        // followed by 102 passes, 100 followed by 103 counts as a failure.
        if (!h->lastSuccess) {
            h->lastSuccess = 1;
            h->failureCount = 0;
        } else if (std::abs(h->lastBiasMs - correctionMs) > kAgreeMs) {
            ++h->failureCount;
        }
        h->lastBiasMs = correctionMs;
    } else if (goodSats >= 4) {
        // Four or more good satellites without a consensus count as a failure. With fewer, none of
        // the branches applies and the history stays unchanged, since too few signals prove
        // nothing.
        h->lastSuccess = 0;
        h->lastBiasMs = 0;
        ++h->failureCount;
    }
    FM_TRACE(NVLOG_INFO, "aAc1,%d,%d,%d,%s,%d", h->failureCount, h->lastBiasMs, h->lastSuccess,
             done ? "Success" : "Failed", consensus);
}

NvStatus UpdateCorrelationFlags(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAidedColdStartArea& a = c->flow->aided;
    uint32_t good = 0;
    for (uint32_t i = 0; i < NvFmAcsMeasuredCount(c); ++i)
        if (NvFmAcsMeasurementAt(c, i).level > kGoodLevel) ++good;
    // The correction is taken from the shared area, and AidedUpdateBias sets it to 0 once applied,
    // so the history gets the real bias only while that has not yet happened.
    NvFmAcsBiasHistoryUpdate(&a.biasHistory, a.correlationDone, a.consensusCount, a.firstLevel,
                             a.correctionMs, good);
    return ENvOk;
}

float NvFmAcsSatClockMs(const SNvAcsClockWords& w, uint32_t secondOfWeek) {
    // Taken into -302,400..302,400 s so that a reference time in the other
    // week still counts from the nearer side.
    int32_t u = static_cast<int32_t>(secondOfWeek) - 16 * static_cast<int32_t>(w.toc16);
    // With toc16 = 37799 (604,784 s) and second 100 the difference is -604,684, which the week
    // step turns into 116 s after the reference.
    if (u > kHalfWeekS) u -= kWeekS;
    if (u < -kHalfWeekS) u += kWeekS;
    const float t = static_cast<float>(u);
    // The polynomial gives seconds from the words' power-of-two scales; the group delay is then
    // taken off and the result turned into milliseconds.
    const float dtsv = static_cast<float>(w.af0) * std::ldexp(1.0f, -31) +
                       static_cast<float>(w.af1) * std::ldexp(1.0f, -43) * t +
                       static_cast<float>(w.af2) * std::ldexp(1.0f, -55) * t * t;
    return (dtsv - static_cast<float>(w.tgd) * std::ldexp(1.0f, -31)) * 1000.0f;
}

NvStatus NvFmBitWindowStart(float offsetMs, float rangeM, float divisor, int32_t* start) {
    if (start == nullptr) return ENvInvalidArgument;
    // The negated comparisons also refuse NaN, which a plain "rangeM <= 0" would let through.
    if (!(rangeM > 0.0f) || !(divisor >= 1.0f)) return ENvGeneralFailure;
    *start = static_cast<int32_t>(
        std::floor((offsetMs + rangeM * kSecondsPerMetre * 1000.0f) / divisor + 0.5f));
    return ENvOk;
}

NvStatus NvFmAcsBitWindow(float offsetMs, float rangeM, int32_t* first) {
    if (first == nullptr) return ENvInvalidArgument;
    // More than 60 ms of offset means more than 30 two-millisecond values before the word, which
    // is the lead-in that is subtracted further down.
    if (!(offsetMs > kMinWordOffsetMs)) return ENvOutOfBounds;
    int32_t s = 0;
    // An offset of 1000 ms and a range of 21,000,000 m (about 70.05 ms of travel) give value 535.
    // The window then starts at 505 and ends at 834. Start values from 30 to 1236 pass the bounds
    // test.
    const NvStatus st = NvFmBitWindowStart(offsetMs, rangeM, 2.0f, &s);
    if (st != ENvOk) return st;
    // The 330 values must lie inside the 1,536 of the 2-ms series.
    if (s - kBitsBefore < 0 || s - kBitsBefore + kWindowValues > kNvAcsTwoMsValues)
        return ENvOutOfBounds;
    *first = s - kBitsBefore;
    return ENvOk;
}

NvStatus CheckHowCorrelation(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAidedColdStartArea& a = c->flow->aided;
    uint8_t prns[kNvAidedHowRecords];
    float offsets[kNvAidedHowRecords];
    float levels[kNvAidedHowRecords];
    int32_t n = 0;
    // The loop includes currentSat itself because this state runs on the satellite just
    // correlated; the cap keeps the index inside the record array.
    for (uint32_t i = 0; i <= std::min<uint32_t>(a.currentSat, kNvAidedHowRecords - 1); ++i) {
        const SNvAidedHowRecord& r = a.how[i];
        // A zero PRN marks a record without a usable correlation. The arrays are packed past such
        // gaps, so the indices in winners refer to the packed arrays.
        if (r.prn == 0) continue;
        prns[n] = r.prn;
        offsets[n] = r.transmitOffsetMs;
        levels[n] = r.level;
        FM_TRACE(NVLOG_DEBUG1, "aAc9,%d,%f,%f", r.prn, static_cast<double>(r.transmitOffsetMs),
                 static_cast<double>(r.level));
        ++n;
    }
    // The consensus size tested here is the one left by the previous pass, since howCheckConsensus
    // updates it further down.
    if (a.consensusCount == 1 && n > 0) a.firstLevel = levels[0];
    // One satellite has nothing to agree with, so at least two are needed.
    if (n < 2) return kNvAcsCorrelationFailed;
    int32_t winners[kNvAidedHowRecords] = {};
    int32_t common[2] = {};
    if (NvFmFlowServices().sp.howCheckConsensus(nullptr, offsets, levels, n, &a.consensusCount,
                                                winners, common) == 0) {
        FM_TRACE(NVLOG_WARNING, "aAcA,%d", n);
        return kNvAcsCorrelationFailed;
    }
    if (a.consensusCount < n) {
        for (int32_t i = 0; i < n; ++i) {
            bool won = false;
            for (int32_t k = 0; k < a.consensusCount; ++k)
                won = won || prns[winners[k]] == a.how[i].prn;
            // Satellites outside the consensus are marked so that NvFmAcsHowScore passes over
            // them, unless FindHow later gives the record a new status.
            if (!won) a.how[i].status = ENvHowUnverified;
        }
    }
    // The done flag and the correction are stored before the range check, so they remain set even
    // when the function returns kNvAcsCorrelationFailed for a bias outside the snapshot.
    a.correlationDone = 1;
    a.correctionMs = NvFmAcsBiasMs(common[0], common[1]);
    a.correctionNs = 0;
    FM_TRACE(NVLOG_DEBUG1, "aAcB,%d,%d,%d,%d", common[0], common[1], a.correctionMs,
             a.consensusCount);
    return NvFmAcsBiasCheck(a.correctionMs, kNvAcsSnapLengthMs);
}

// Adds up doubt over the records, where one decoded word outweighs any amount of it. Two words not
// found at confidence 30 score 1 each and reach the limit of 2; one at confidence 40 reaches it
// alone; one at confidence 25 adds nothing.
NvStatus NvFmAcsHowScore(const SNvAidedHowRecord* records, uint32_t tried) {
    if (records == nullptr) return ENvInvalidArgument;
    uint32_t score = 0;
    for (uint32_t i = 0; i < std::min(tried, kNvAidedHowRecords); ++i) {
        const SNvAidedHowRecord& r = records[i];
        switch (r.status) {
            case ENvHowFound:
                FM_TRACE(NVLOG_DEBUG1, "aAc2,%d", r.prn);
                return ENvOk;
            case ENvHowBeyondWeek:
                FM_TRACE(NVLOG_WARNING, "aAc3,%d", r.prn);
                // This reaches the limit at once, but the loop goes on because a found word in a
                // later record still clears the time.
                score = kDoubtLimit;
                break;
            case ENvHowNotFound:
                if (r.confidence > kDoubtSure)
                    score = kDoubtLimit;
                else if (r.confidence > kDoubtSome)
                    ++score;
                FM_TRACE(NVLOG_DEBUG1, "aAc4,%d,%d,%d", r.prn, r.confidence, score);
                break;
            default:
                break;
        }
    }
    return score >= kDoubtLimit ? kTimeDoubtful : ENvOk;
}

NvStatus HowVerification(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    const SNvAidedColdStartArea& a = c->flow->aided;
    // NvFmCorrelateNextGuard stores the index before it tests it, so after the loop currentSat is
    // the index it refused and serves as the count of the records before it.
    const NvStatus st = NvFmAcsHowScore(a.how, a.currentSat);
    if (st == kTimeDoubtful) NvFmFlowServices().core.timeInvalidate(c);
    return st;
}

// The value 2 is what CheckVerifyAiding acts on. With fineTime the answer is 2 or 0 straight away;
// without it, a moderate mismatch has to occur twice in a row, as every other outcome resets the
// count to 0.
uint32_t NvFmAcsAidingCounter(uint32_t counter, bool fineTime, uint32_t p, uint32_t k, uint32_t n) {
    // Satellites found where the aiding predicted none count against it.
    if (fineTime) return p < 6 && n >= k + 2 ? 2 : 0;
    // This must come before the weaker test, which the same inputs would also pass. With p = 5, k
    // = 2, n = 5 it returns 2 at once, while p = 7, k = 2, n = 4 merely raises the counter by 1.
    if (p < 6 && n >= k + 3) return 2;
    if (p < 8 && n >= k + 2) return counter + 1;
    return 0;
}

NvStatus CheckVerifyHypo(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    // There is no abort test: without the flag the previous result goes on unchanged, an abort
    // included.
    if ((c->engineState.load() & kNvStateTrackReplaced) == 0) return previousResult;
    FM_TRACE(NVLOG_WARNING, "aAc6");
    // Clearing the bit makes the event count once, and the atomic operation leaves the other state
    // bits alone. The verification counter goes too, since it was gathered under the time now
    // being dropped.
    c->engineState.fetch_and(~kNvStateTrackReplaced);
    c->flow->hotStart.verifyCounter = 0;
    NvFmFlowServices().core.timeInvalidate(c);
    return kTimeDoubtful;
}

NvStatus CheckVerifyAiding(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    // The hot start's verification counter is the same word.
    const uint32_t counter = c->flow->hotStart.verifyCounter.load();
    FM_TRACE(NVLOG_INFO, "aAc7,%d", counter);
    if (counter < 2) return previousResult;
    FM_TRACE(NVLOG_WARNING, "aAc8,%d", counter);
    // The aliasing flag is cleared here as well, so that CheckVerifyHypo does not invalidate the
    // time a second time on old evidence.
    c->engineState.fetch_and(~kNvStateTrackReplaced);
    c->flow->hotStart.verifyCounter = 0;
    NvFmFlowServices().core.timeInvalidate(c);
    return kTimeDoubtful;
}

// ---- Channel records ----------------------------------------------------------------

NvStatus NvFmCompressSnapPrepare(SNvEngineContext* context) {
    SNvEngineContext* c = Ctx(context);
    SNvSnapRequest& r = c->snapRequest;
    // The prediction is made for the request's time tag, so the tag must be set before this call.
    SNvGpsTime at = NvFmTagTime(r.timeTag);
    const NvStatus st = NvFmFlowServices().nav.predictVisibleSatellites(
        NvFmNavRecord(c), &at, NvFmAgpsElevationLimit(c), &r.predictedList, 10, 0, 0);
    // Returning here leaves the channels and counts of the earlier plan untouched.
    if (st < 0) return st;
    const SNvSatPredictionList& list = r.predictedList;
    uint32_t n = 0;
    uint32_t listed = 0;
    for (uint32_t i = 0;
         i < std::min<uint32_t>(list.count, kNvPredMaxEntries) && n < kCompressChannels; ++i) {
        const SNvSatPrediction& p = list.entries[i];
        if (!NvFmIsPredicted(p)) continue;
        SNvCaptureChannel& ch = r.channels[n++];
        // The reset keeps fields of an earlier plan from surviving in a reused slot.
        ch = SNvCaptureChannel{};
        ch.prn = p.prn;
        ch.doppler = p.doppler;
        // Whole code periods drop out before scaling. A range of 21,000,000 m leaves about 14,528
        // m, or 49.6 chips.
        const float chips = static_cast<float>(
            std::fmod(static_cast<double>(p.range), kCodePeriodM) * kChipsPerMetre);
        ch.codePhase = NvFmChannelCodePhase(chips, 0.0f, 0.0f);  // the range is at the capture time
        ch.halfChipDriftMs = kNoStep;                            // 512-ms captures never step
        ch.bitPhaseMs = NvFmChannelBitOffset(p.range);
        ch.depthClass = NvFmIntegrationClass(true, 0.0f, kSubBlockMs);
        ch.ncoWord = NvFmChannelCarrierWord(p.doppler);
    }
    // The mask covers the whole predicted list, including satellites without an orbit or beyond
    // the 11 channels, so that the noise channel does not land on a signal that may be present.
    // The range test also keeps the shift within 0 to 31.
    for (uint32_t i = 0; i < std::min<uint32_t>(list.count, kNvPredMaxEntries); ++i)
        if (list.entries[i].prn >= 1 && list.entries[i].prn <= 32)
            listed |= 1u << (list.entries[i].prn - 1);
    // The lowest unlisted PRN is used: with 1, 2 and 4 listed it is 3. If all 32 are listed, 33
    // remains.
    uint8_t noise = 33;
    for (uint8_t prn = 1; prn <= 32; ++prn) {
        if (!((listed >> (prn - 1)) & 1u)) {
            noise = prn;
            break;
        }
    }
    c->flow->sparePrn = noise;
    // At most 11 satellites precede it, so the noise channel has index 11 at the highest; with no
    // satellite predicted it is the sole channel.
    SNvCaptureChannel& ch = r.channels[n++];
    ch = SNvCaptureChannel{};
    ch.prn = noise;
    ch.halfChipDriftMs = kNoStep;
    ch.depthClass = kNoiseClass;
    // The board captures as many channels as the plan holds: a count left by
    // the plan before would have it lay the taps out with another stride.
    r.channelCount = static_cast<uint16_t>(n);
    r.slotCount = static_cast<uint16_t>(n);
    r.channelWord = n;
    FM_TRACE(NVLOG_INFO, "aAc5,%d,%d", n, noise);
    return ENvOk;
}
