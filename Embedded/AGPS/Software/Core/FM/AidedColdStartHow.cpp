// The aided cold start's hand-over-word search over its own snapshot: each
// measured satellite compressed to three taps, its predicted word found in
// the 2-ms series, the consensus turned into the clock correction, and with
// coarse time the bits synchronised and the word decoded.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "AidedColdStart.h"
#include "BitDetect.h"
#include "FmContext.h"
#include "FmLevels.h"
#include "FmTime.h"
#include "NvAidingEphemeris.h"
#include "NvCompress.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvLog.h"
#include "NvNavBits.h"

// Finds, for one measured satellite at a time, where the predicted word lies in the snapshot, and
// from that corrects the engine's clocks. The initial state builds the predicted bits, and the
// loop guard then sets currentSat, which the per-satellite states use to pick the measurement and
// the word record. Compression must come first, as it fills the series that correlation and bit
// synchronisation read; correlation then supplies the tap, offset and range that the bit states
// need. The 1-ms buffer is used twice: bit synchronisation consumes its samples, after which it
// holds the input and output of the bit detection, so those states cannot change places.
// AidedUpdateBias finally applies the correction that CheckHowCorrelation stored.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr int32_t kDpmPriority = 4;
constexpr int32_t kDpmRequestLevel = 7;
constexpr int32_t kTaps = 3;
constexpr int32_t kPromptTap = 1;
// Each value holds two bytes for each of the three taps, so value 10 of tap 2 starts at byte 10 *
// 6 + 4 = 64.
constexpr int32_t kValueBytes = 2 * kTaps;
constexpr int32_t kOneMsValues = 3072;
constexpr float kMinOffsetMs = -60.0f;
constexpr uint32_t kKindEphemeris = 2;
constexpr NvStatus kHowBeyondWeek = -2559;
constexpr int32_t kWindowValues = 330;
constexpr int32_t kValuesPerBit = 10;
// These offsets divide the reused 1-ms buffer. The 330 values take bytes 0 to 659, the transitions
// start at 1024 and the confidences at 2048, so a longer window must still end before 1024.
constexpr uint32_t kTransitionsAt = 1024;
constexpr uint32_t kConfidencesAt = 2048;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}
SNvAidedColdStartArea& Area(SNvEngineContext* c) {
    return c->flow->aided;
}

uint32_t SnapSeconds(const SNvEngineContext* c) {
    return c->snapRequest.timeTag.seconds;
}

const SNvSatPrediction* Predicted(const SNvSatPredictionList& list, uint8_t prn) {
    for (uint32_t i = 0; i < std::min<uint32_t>(list.count, kNvPredMaxEntries); ++i)
        if (list.entries[i].prn == prn) return &list.entries[i];
    return nullptr;
}

// The satellite clock less the group delay (ms) from the active ephemeris; 0
// without one.
float SatelliteClockMs(SNvEngineContext* c, uint8_t prn) {
    void* data = nullptr;
    if (NvFmFlowServices().aiding.admGetActiveData(c->admRecord, kKindEphemeris, &data) < 0 ||
        data == nullptr)
        return 0.0f;
    const auto* eph = static_cast<const SNvEphemerisCollection*>(data);
    // The PRN indexes the slot array, so it is checked before use.
    if (prn >= NV_AIDING_SLOT_COUNT) return 0.0f;
    const SNvPackedEphemeris& e = eph->ephemeris[prn];
    // A slot that does not carry this satellite's own number is not used, and the word offset then
    // stays without a clock term.
    if (e.svId != prn) return 0.0f;
    return NvFmAcsSatClockMs({e.af0, e.af1, e.af2, e.toc, e.tgd}, SnapSeconds(c));
}

uint8_t* TwoMsSeries(SNvAidedColdStartArea& a) {
    return a.compressBuffer;
}

}  // namespace

NvStatus FindCorrelationSMInitialize(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    // The old registration is dropped before the new one is made with this search's priority and
    // level; FindCorrelationSMTerminate removes it again.
    NvFmFlowServices().core.dpmUnregister(c, c->threadFm);
    NvFmFlowServices().core.dpmRegister(c, c->threadFm, kDpmPriority, 0, kDpmRequestLevel);
    NvFmFlowServices().core.setBasePriority(c, c->basePriority[1]);
    SNvSnapRequest& r = c->snapRequest;
    int8_t bits[kNvHowPrefixBits] = {};
    uint32_t valid = 0;
    const uint8_t antiSpoof = static_cast<uint8_t>(c->working.spoofBit > 0 ? 1 : 0);
    // The word is built for the second after the snapshot's time tag. FindHow passes the same
    // second, and the two must stay in step.
    NvStatus st =
        NvFmFlowServices().nav.navBitsBuildTlmHow(SnapSeconds(c) + 1, antiSpoof, bits, &valid);
    // Zeroing the count first means that a failed build does not leave the bits of an earlier run
    // looking usable.
    r.predictedBitsCount = 0;
    if (st == ENvOk && valid == 1) {
        for (uint32_t i = 0; i < kNvHowPrefixBits; ++i)
            r.predictedBits[i] = static_cast<uint8_t>(bits[i]);
        r.predictedBitsCount = kNvHowPrefixBits;
    } else if (st == ENvOk) {
        // A successful call that does not report valid bits is turned into a failure, because the
        // correlation would have nothing to search for.
        st = ENvGeneralFailure;
    }
    const SNvBiasHistory& h = Area(c).biasHistory;
    FM_TRACE(NVLOG_INFO, "aAe0,%d,%d,%d,%d", h.failureCount, h.lastBiasMs, h.lastSuccess, st);
    return st;
}

int NvFmCorrelationGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    // Coarse time needs one satellite more than fine time before the search is worth starting.
    return NvFmAcsMeasuredCount(c) >= (NvFmAcsFineTime(c) ? 2u : 3u);
}

int NvFmCorrelateNextGuard(uintptr_t, void* context, uint32_t repeatCount,
                           NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    SNvAidedColdStartArea& a = Area(c);
    // The index is stored before any test, so it also changes when the loop ends, and
    // HowVerification relies on that to know how many records to score.
    a.currentSat = static_cast<uint16_t>(repeatCount);
    if (NvFmAborted(c, previousResult)) return 0;
    // The word records hold the first 16 measured satellites.
    if (a.currentSat >= kNvAidedHowRecords || a.currentSat >= NvFmAcsMeasuredCount(c)) return 0;
    // The loop goes on after a first consensus until it holds satTarget satellites, so later
    // passes can still enlarge it.
    return a.correlationDone == 0 || a.consensusCount < static_cast<int32_t>(a.satTarget);
}

int NvFmHowCorrelatedGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    // The flag alone decides and the previous result is ignored. SingleSatelliteCompressRaw clears
    // the flag for each new satellite, so a success of the one before does not carry over.
    return Area(Ctx(context)).satSuccess != 0;
}

int NvFmCoarseTimeGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    return !NvFmAcsFineTime(c);
}

int NvFmCorrelationDoneGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    return Area(Ctx(context)).correlationDone != 0;
}

NvStatus NvFmCodePhaseSplit(float codePhase, int32_t* whole, int32_t* quarter) {
    if (whole == nullptr || quarter == nullptr) return ENvInvalidArgument;
    // Adds half the three-tap span (0.5) to the code phase, and 0.125 so that rounding down yields
    // the nearest quarter. A phase of 100.30 becomes 100.925, giving whole 100 and quarter 3, that
    // is 100.75 for the exact 100.80. Because floor is used, the quarter stays within 0 to 3 for
    // negative phases too.
    const double d = static_cast<double>(codePhase) + (kTaps - 1) * 0.25 + 0.125;
    const double w = std::floor(d);
    *whole = static_cast<int32_t>(w);
    *quarter = static_cast<int32_t>(std::floor((d - w) * 4.0));
    return ENvOk;
}

NvStatus SingleSatelliteCompressRaw(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAidedColdStartArea& a = Area(c);
    // Cleared before the buffer test, so that a missing buffer also leaves the satellite marked as
    // not correlated.
    a.satSuccess = 0;
    if (a.compressBuffer == nullptr) return ENvNoMemory;
    const SNvSvMeasurement m = NvFmAcsMeasurementAt(c, a.currentSat);
    SNvCompressRequest q{};
    const NvStatus st = NvFmCodePhaseSplit(m.codePhase, &q.codePhase[0], &q.quarter[0]);
    q.count = 1;
    q.prn[0] = m.prn;
    q.spacing = 0;
    q.taps = kTaps;
    q.doppler[0] = static_cast<int32_t>(m.doppler);
    q.blockWord = 2;
    q.lengthMs = static_cast<int32_t>(kNvAcsSnapLengthMs);
    // Without this, samples of the previous satellite could remain wherever the compression writes
    // nothing.
    std::memset(TwoMsSeries(a), 0, kNvAidedTwoMsBytes);
    int32_t shifts[kNvCompressMaxSats] = {};
    // The 1-ms series serves the bit synchronisation, which is needed with coarse time alone, so
    // fine time saves that work.
    const uint32_t flags =
        NvFmAcsFineTime(c) ? kNvCompressTwoMs : kNvCompressOneMs | kNvCompressTwoMs;
    const int32_t done = NvFmFlowServices().sp.compressSingleSatelliteRaw(
        reinterpret_cast<int8_t*>(a.oneMsSeries), reinterpret_cast<int8_t*>(TwoMsSeries(a)), &q,
        a.firstSample, c->fmWorkPad.pointer, shifts, flags);
    FM_TRACE(NVLOG_DEBUG1, "aAe1,%d,%d,%d,%d,%d", m.prn, q.codePhase[0], q.quarter[0], q.doppler[0],
             done);
    return st;
}

NvStatus SingleSatellitesHowCorrelation(uintptr_t, void* context, NvStatus previousResult,
                                        uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAidedColdStartArea& a = Area(c);
    const SNvSvMeasurement m = NvFmAcsMeasurementAt(c, a.currentSat);
    // The index is in range because NvFmCorrelateNextGuard ends the loop at kNvAidedHowRecords.
    SNvAidedHowRecord& rec = a.how[a.currentSat];
    const SNvSatPrediction* p = Predicted(c->snapRequest.predictedList, m.prn);
    // A satellite missing from the prediction gets range 0, which NvFmBitWindowStart later
    // refuses, so no bit window is read for it.
    const float range = p != nullptr ? p->range : 0.0f;
    float frequency = 0.0f, margin = 0.0f;
    const int32_t st = NvFmFlowServices().sp.howCorrelateSeries(
        c->fmWorkPad.pointer, c->fmWorkPad.size, reinterpret_cast<const int8_t*>(TwoMsSeries(a)),
        kPromptTap, kTaps, kTaps, kNvAcsTwoMsValues, 2,
        reinterpret_cast<const int8_t*>(c->snapRequest.predictedBits), 0, range, m.level,
        &rec.level, &rec.transmitOffsetMs, &frequency, &margin, &rec.tap);
    // Shifts the returned tap by one before it is stored; AcsBitSync and AcsCopyTheBits clamp the
    // stored value to 0..2 and use it as the tap index in the series.
    ++rec.tap;
    if (st >= 0 && rec.transmitOffsetMs > kMinOffsetMs) {
        // The PRN is written on success alone, and CheckHowCorrelation treats a zero PRN as no
        // result.
        rec.prn = m.prn;
        rec.codePhase = m.codePhase;
        rec.rangeM = range;
        // The limit above is tested on the raw offset; the satellite clock comes off afterwards,
        // so that offsets of different satellites can be compared. A clock of 0.3 ms turns 1000.0
        // into 999.7.
        rec.transmitOffsetMs -= SatelliteClockMs(c, m.prn);
        FM_TRACE(NVLOG_DEBUG1, "aAe2,%d,%f,%d,%f", m.prn, static_cast<double>(rec.transmitOffsetMs),
                 rec.tap, static_cast<double>(rec.level));
        a.satSuccess = 1;
    } else {
        FM_TRACE(NVLOG_WARNING, "aAe3,%d,%d,%f", m.prn, st,
                 static_cast<double>(rec.transmitOffsetMs));
    }
    return st;
}

NvStatus AcsBitSync(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvAidedColdStartArea& a = Area(c);
    SNvAidedHowRecord& rec = a.how[a.currentSat];
    int8_t* values = reinterpret_cast<int8_t*>(a.oneMsSeries);
    if (values == nullptr) return ENvOk;
    // The tap comes from the correlation, and a value outside 0..2 would read bytes of a
    // neighbouring value.
    const int32_t tap = std::clamp<int32_t>(rec.tap, 0, kTaps - 1);
    // Front to back, so that nothing is overwritten before it is read.
    for (int32_t v = 0; v < kOneMsValues; ++v) {
        // Packs the chosen tap to the front of the same buffer. With tap 2, value 5 moves from
        // bytes 34 and 35 to 10 and 11. The other taps are overwritten on the way, so this state
        // cannot run twice on one compression.
        values[2 * v] = values[v * kValueBytes + 2 * tap];
        values[2 * v + 1] = values[v * kValueBytes + 2 * tap + 1];
    }
    int16_t reliability = 0;
    // The edge is kept in the record, since the samples it was found from are wiped by the next
    // state.
    rec.bitEdgeMs = NvFmFlowServices().sp.bitSyncFindEdge(values, 0, 2, 0.0f, kOneMsValues, 1,
                                                          c->fmWorkPad.pointer, &reliability);
    FM_TRACE(NVLOG_DEBUG1, "aAe4,%d,%f", rec.prn, static_cast<double>(rec.bitEdgeMs));
    return ENvOk;
}

// The word search's values and outputs live behind the 1-ms series' first
// values, which the bit synchronisation has used by then.
NvStatus AcsBitDetectInitilize(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAidedColdStartArea& a = Area(c);
    // The detector starts from a cleared work pad, so nothing left there by the earlier signal
    // processing reaches it.
    if (c->fmWorkPad.pointer != nullptr) std::memset(c->fmWorkPad.pointer, 0, c->fmWorkPad.size);
    if (a.oneMsSeries == nullptr) return ENvNoMemory;
    // One clear covers the values, the transitions and the confidences, up to the end of the last
    // area.
    std::memset(a.oneMsSeries, 0, kConfidencesAt + kNvBitDetectMaxBits);
    return NvFmFlowServices().sp.detectSetDataPointer(c->fmWorkPad.pointer, 0);
}

NvStatus AcsCopyTheBits(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAidedColdStartArea& a = Area(c);
    const SNvAidedHowRecord& rec = a.how[a.currentSat];
    int32_t first = 0;
    const NvStatus st = NvFmAcsBitWindow(rec.transmitOffsetMs, rec.rangeM, &first);
    if (st != ENvOk) {
        FM_TRACE(NVLOG_WARNING, "aAe5,%d,%f,%d", rec.prn, static_cast<double>(rec.transmitOffsetMs),
                 st);
        // Whatever the window helper refused, including a range of 0, is reported as out of
        // bounds; the trace keeps the original status.
        return ENvOutOfBounds;
    }
    const int32_t tap = std::clamp<int32_t>(rec.tap, 0, kTaps - 1);
    // The source is the 2-ms series, which the bit synchronisation leaves intact, unlike the 1-ms
    // one.
    const uint8_t* series = TwoMsSeries(a);
    uint8_t* values = a.oneMsSeries;
    for (int32_t k = 0; k < kWindowValues; ++k) {
        // With first = 505 and tap 1 the copy starts at byte 505 * 6 + 2 = 3032. The bounds check
        // in NvFmAcsBitWindow keeps the last value read below 1536.
        const uint8_t* pair = series + (first + k) * kValueBytes + 2 * tap;
        values[2 * k] = pair[0];
        values[2 * k + 1] = pair[1];
    }
    return ENvOk;
}

NvStatus AcsBitDetect(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAidedColdStartArea& a = Area(c);
    // 330 values at 10 per bit make 33 bits of 20 ms.
    const SNvBitDetectInput in{reinterpret_cast<const int8_t*>(a.oneMsSeries), kWindowValues, 0.0f,
                               kValuesPerBit};
    SNvBitDetectResult out{};
    // The outputs go into the shared buffer rather than onto the stack because FindHow reads them
    // in a later state.
    out.transitions = a.oneMsSeries + kTransitionsAt;
    out.confidences = a.oneMsSeries + kConfidencesAt;
    return NvFmFlowServices().sp.bitDetect(c->fmWorkPad.pointer,
                                           static_cast<int32_t>(c->fmWorkPad.size), &in, 1, &out);
}

NvStatus FindHow(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAidedColdStartArea& a = Area(c);
    SNvAidedHowRecord& rec = a.how[a.currentSat];
    uint32_t time = 0;
    int16_t word = 0;
    // The confidence is written straight into the record, where NvFmAcsHowScore weighs it if the
    // word is not found.
    const NvStatus st = NvFmFlowServices().nav.navBitsFindHow(
        c->fmWorkPad.pointer, nullptr, &c->spThresholds, SnapSeconds(c) + 1, nullptr, nullptr,
        kWindowValues / kValuesPerBit - 1, a.oneMsSeries + kTransitionsAt,
        a.oneMsSeries + kConfidencesAt, &time, &word, &rec.confidence);
    if (st < 0) {
        // The week case is kept apart because it alone makes NvFmAcsHowScore reach the doubt limit
        // regardless of the confidence.
        rec.status = st == kHowBeyondWeek ? ENvHowBeyondWeek : ENvHowNotFound;
        FM_TRACE(NVLOG_WARNING, "aAe6,%d,%d,%d", rec.prn, st, rec.confidence);
    } else {
        rec.status = ENvHowFound;
        FM_TRACE(NVLOG_DEBUG1, "aAe7,%d,%d,%d", rec.prn, time, rec.confidence);
    }
    return st;
}

// Moves the engine's clocks and stored times by the snapshot's timing offset less the consensus
// correction. The time reference, the measurement set, the time delta and the extra-satellite
// table must move together, or times taken from them would no longer agree.
NvStatus AidedUpdateBias(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAidedColdStartArea& a = Area(c);
    const double o = c->snapRequest.timingOffsetS;
    const int32_t ms = a.correctionMs;
    const int32_t ns = a.correctionNs;
    {
        // The reference is shared, so it is changed under its lock, which is released before the
        // remaining updates.
        std::lock_guard<std::mutex> hold(c->timeReferenceLock);
        NvFmTimeAddSeconds(&c->timeReference.time, ns, ms, o);
    }
    {
        SNvGpsTime t{static_cast<uint16_t>(c->measurementSet.week), c->measurementSet.seconds,
                     c->measurementSet.nanoseconds};
        NvFmTimeAddSeconds(&t, ns, ms, o);
        c->measurementSet.week = static_cast<int16_t>(t.week);
        c->measurementSet.seconds = t.seconds;
        c->measurementSet.nanoseconds = t.nanoseconds;
    }
    // The delta is in microseconds: an offset of 0.5 s and a correction of 179 ms give 500,000 -
    // 179,000 = 321,000.
    NvTimeDeltaAdjust(static_cast<int32_t>(std::lround(o * 1e6 - ms * 1000.0 - ns / 1000.0)));
    SNvGpsTime now{};
    // The time is read after the reference and the delta have moved, so the time tag set at the
    // end rests on the corrected clock.
    NvFmCurrentGpsTime(c, &now);
    // The table's times move as the engine's did: o less the correction.
    const int32_t shiftMs = static_cast<int32_t>(std::lround(o * 1000.0)) - ms;
    // Division and remainder truncate toward zero, so both parts carry the same sign: a shift of
    // -1500 ms becomes -1 s and -500 ms.
    NvFmExtraSatsShift(&c->flow->extraSats, shiftMs / 1000, shiftMs % 1000, 0.0f);
    // Cleared so that the same correction is not applied again by a later pass.
    a.correctionMs = 0;
    FM_TRACE(NVLOG_INFO, "aAe8,%d,%d,%d,%d", ms, now.week, now.seconds, now.nanoseconds);
    return NvFmFlowServices().core.timeTagFromCounter(c, now.week, now.seconds, now.nanoseconds, 1);
}

// There is no abort test, as the priority and the registration taken at the start must be given
// back on each way out.
NvStatus FindCorrelationSMTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    NvStatus st = previousResult;
    // A run that ended without error but also without a consensus is reported as failed; an
    // earlier error is passed on as it is.
    if (st >= 0 && !Area(c).correlationDone) st = kNvAcsCorrelationFailed;
    NvFmFlowServices().core.setBasePriority(c, c->basePriority[2]);
    NvFmFlowServices().core.dpmUnregister(c, c->threadFm);
    return st;
}
