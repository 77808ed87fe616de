// Snapshot preparation and commit shared by the hot start and the aided.
#include "FmSnapSolution.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "FlowChannels.h"
#include "FmContext.h"
#include "FmSatLists.h"
#include "NvAgpsADM.h"
#include "NvAidingCallbacks.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvLog.h"
#include "NvNavBits.h"
#include "NvThread.h"

// Prepares the capture request for two kinds of snapshot and takes the finished solution back into
// the engine. Both prepare functions predict the visible satellites for the request's time tag;
// the range and Doppler one also builds the channels from the last measurement set.
// NvFmSnapSolutionCommit corrects that tag, stores position, drift and signal levels, and can
// publish the result and attach the navigation. The levels it stores feed the channels of the next
// range and Doppler capture.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

// A committed snapshot fix: good enough for tracking to take over.
constexpr uint32_t kCommittedUncertaintyM = 500;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

// Restarts the navigation, then predicts the satellites above the elevation limit. Fewer than
// ephemerisMinCount end in ENvAborted. The predicted bits are optional: when the time does not fit
// or the prediction fails, the count stays 0 and the result is still ENvOk.
NvStatus NvFmHotStartSnapPrepare(SNvEngineContext* context) {
    if (context == nullptr) return ENvInvalidArgument;
    SNvSnapRequest& r = context->snapRequest;
    NvFmFlowServices().core.navigationRestart(context);
    SNvGpsTime tag = NvFmTagTime(r.timeTag);
    const double mask = static_cast<double>(context->agpsElevationLimitDeg) * kPi / 180.0;
    r.predictedList = SNvSatPredictionList{};
    NvFmFlowServices().nav.predictVisibleSatellites(NvFmNavRecord(context), &tag, mask,
                                                    &r.predictedList, kNvFlowSourcesAll, 1, 1);
    if (NvFmPredictedCountCheck(&r.predictedList, context->working.ephemerisMinCount) != ENvOk)
        return ENvAborted;
    // A capture just before the hand-over word: its time-only bits are known.
    r.predictedBitsCount = 0;
    const uint32_t ms = tag.nanoseconds / 1000000u;
    // The tag must lie on a multiple of 6 s plus 678 to 681 ms. Second 345606 with 679500000 ns
    // passes, as 345606 is 6 * 57601 and the division gives 679.
    if (tag.seconds % 6 != 0 || ms < 678 || ms > 681) return ENvOk;
    int8_t bits[kNvHowPrefixBits] = {};
    uint32_t valid = 0, count = 0;
    if (NvFmFlowServices().nav.navBitsPredictWord(tag.seconds, tag.nanoseconds,
                                                  static_cast<uint8_t>(context->working.spoofBit),
                                                  bits, &valid, &count) != ENvOk ||
        valid != 1)
        return ENvOk;
    count = std::min<uint32_t>(count, kNvSnapPredictedBits);
    for (uint32_t i = 0; i < count; ++i) r.predictedBits[i] = static_cast<uint8_t>(bits[i]);
    r.predictedBitsCount = count;
    return ENvOk;
}

// Needs the last measurement set and works out one channel input per satellite in it. The noise
// PRN is chosen from the fresh prediction, so that has to come first. The channel counts are
// written after a successful fill; on failure they keep their old values, although the list and
// tap settings have changed.
NvStatus NvFmRangeDopplerSnapPrepare(SNvEngineContext* context) {
    if (context == nullptr) return ENvInvalidArgument;
    SNvEngineContext* c = context;
    SNvSnapRequest& r = c->snapRequest;
    const SNvMeasurementSet& set = c->measurementSet;
    constexpr uint8_t kSubBlockMs = 2;
    constexpr uint32_t kSources = ENvSatFromAlmanac | ENvSatMeasured;
    r.tapsPerChannel = 15;
    r.subBlockMs = kSubBlockMs;
    uint32_t n = std::min<uint32_t>(set.count, kNvMaxMeasurements);
    // A set of 12 is used whole, while one of 13 loses its last entry and also gives 12.
    if (n > 12) --n;
    SNvGpsTime capture = NvFmTagTime(r.timeTag);
    const double mask = static_cast<double>(c->agpsElevationLimitDeg) * kPi / 180.0;
    r.predictedList = SNvSatPredictionList{};
    NvFmFlowServices().nav.predictVisibleSatellites(NvFmNavRecord(c), &capture, mask,
                                                    &r.predictedList, kSources, 0, 0);
    const SNvGpsTime measured{static_cast<uint16_t>(set.week), set.seconds, set.nanoseconds};
    float elapsedS = 0.0f;
    NvTimeDiffSeconds(&capture, &measured, &elapsedS);
    const SNvSolutionLevels& levels = c->flow->solutionLevels;
    SNvChannelInput inputs[kNvMaxMeasurements] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSvMeasurement& m = set.entries[i];
        SNvChannelInput& in = inputs[i];
        in.prn = m.prn;
        in.doppler = m.doppler;
        in.codePhase = m.codePhase;
        in.elapsedS = elapsedS;
        in.captureLengthMs = r.snapLengthMs;
        // A satellite that is measured but not predicted keeps the initial range.
        for (uint16_t k = 0; k < r.predictedList.count && k < kNvPredMaxEntries; ++k)
            if (r.predictedList.entries[k].prn == m.prn)
                in.rangeM = r.predictedList.entries[k].range;
        // The levels come from the last committed solution. A satellite missing there keeps hasCn0
        // unset, which sets it apart from one with a stored level of 0.
        for (uint32_t k = 0; k < levels.count && k < std::size(levels.entries); ++k)
            if (levels.entries[k].prn == m.prn) {
                in.hasCn0 = true;
                in.cn0 = levels.entries[k].cn0;
            }
        in.boardOffset = c->flow->common.boardOffsetSwitch != 0;
        in.subBlockMs = kSubBlockMs;
    }
    r.noisePrn = NvFmNoisePrn(&r.predictedList);
    c->flow->sparePrn = r.noisePrn;  // what the detection leaves out of its results
    uint32_t count = 0;
    const NvStatus filled =
        NvFmChannelsFill(r.channels, kNvMaxCaptureChannels, inputs, n, r.noisePrn, &count);
    if (filled != ENvOk) return filled;
    r.channelCount = static_cast<uint16_t>(count);
    r.slotCount = static_cast<uint16_t>(count);
    r.channelWord = count;  // the detection's channel count
    return ENvOk;
}

// Works in two stages. Time tag, drift, position and levels are stored on each call; the fine time
// reference, the uncertainty and the navigation follow when publish is 1. The tag is corrected in
// place, so a second call for the same capture would apply the bias twice.
NvStatus NvFmSnapSolutionCommit(SNvEngineContext* context, uint32_t publish) {
    if (context == nullptr) return ENvInvalidArgument;
    SNvEngineContext* c = context;
    const SNvNavResult& sol = c->navSolution;
    SNvMeasurementSet& set = c->measurementSet;
    SNvSnapRequest& r = c->snapRequest;
    FM_TRACE(NVLOG_DEBUG1, "aSc,%d,%u,%f", sol.satellitesUsed, set.seconds,
             static_cast<double>(c->navAccuracy));
    // The capture's tag is what the solution's clock bias corrects.
    SNvGpsTime tag = NvFmTagTime(r.timeTag);
    // The bias is rounded to whole nanoseconds and must fit 32 bits, about 2.1 s either way.
    NvFmTimeAddSeconds(&tag, static_cast<int32_t>(std::llround(c->timeBiasNs)), 0, 0.0);
    r.timeTag.week = tag.week;
    r.timeTag.seconds = tag.seconds;
    r.timeTag.nanoseconds = tag.nanoseconds;
    constexpr double kPpmPerMetrePerS = 0.0033356409519815205;
    constexpr int kClockDriftTerm = 1;
    // The factor is one million divided by the speed of light in m/s, so a clock drift of 150 m/s
    // becomes about 0.5 ppm. The value passes the jump filter before it is stored.
    const float driftPpm = static_cast<float>(sol.navTerms[kClockDriftTerm] * kPpmPerMetrePerS);
    r.driftCorrection = NvFmJumpFilter(&c->flow->tracking.driftJump, driftPpm);
    std::memcpy(c->initialPositionEcef, sol.ecef, sizeof(c->initialPositionEcef));
    SNvSolutionLevels& levels = c->flow->solutionLevels;
    levels.count = static_cast<uint8_t>(std::min<uint32_t>(set.count, std::size(levels.entries)));
    for (uint32_t i = 0; i < levels.count; ++i)
        levels.entries[i] = {set.entries[i].prn, set.entries[i].level};
    set.driftCorrection = r.driftCorrection;
    // The lock keeps counter and time together, so a reader that holds it does not pair a new
    // counter with an old time.
    if (c->tagUpdatesReference) {
        // The next capture is tagged from the last one: from its corrected time.
        std::lock_guard<std::mutex> lock(c->timeReferenceLock);
        c->lastTimeReference.counter = r.timeTag.counter;
        c->lastTimeReference.time = tag;
    }
    if (publish != 1) return ENvOk;
    // The 64-bit counter goes over as its low and high halves. A failure here does not stop the
    // steps below; its status is returned at the end.
    const NvStatus result = NvFmFlowServices().core.timeReferenceSetFine(
        c, static_cast<uint32_t>(r.timeTag.counter), static_cast<uint32_t>(r.timeTag.counter >> 32),
        tag.week, tag.seconds, tag.nanoseconds, 1);
    c->positionUncertainty = kCommittedUncertaintyM;
    if (!c->flow->common.navigationAttached && sol.fixState == 0) {
        // The pad loses the Kalman object's room once: it stays with the navigation.
        const uint32_t kalman = NvFmFlowServices().nav.kalmanGetObjectSize();
        // navPadShortened guards against a second subtraction if the navigation is attached again,
        // and the size test keeps the unsigned size from wrapping below zero.
        if (!c->flow->navPadShortened && c->fmWorkPad.size >= kalman) {
            c->fmWorkPad.size -= kalman;
            c->flow->navPadShortened = 1;
        }
        NvFmFlowServices().nav.navAttach(c->navRecord, c->fmWorkPad.pointer, c->fmWorkPad.size,
                                         c->predictedSatInfo, c->resultHistory, &c->timeReference);
        c->flow->common.navigationAttached = 1;
    }
    // The navigation runs from here on: the output thread reports its fixes.
    c->navInactive = 0;
    NvFmFlowServices().core.navInfoPublish(c, &set, &sol, &r.predictedList);
    return result;
}
