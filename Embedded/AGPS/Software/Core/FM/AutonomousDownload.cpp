// The subframe-download job of the autonomous start (JOBE).
#include "AutonomousDownload.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "AutonomousSearch.h"
#include "AutonomousTime.h"
#include "BitDetect.h"
#include "FmContext.h"
#include "FmLevels.h"
#include "FmSatLists.h"
#include "FmSlots.h"
#include "FmSubframes.h"
#include "FmTime.h"
#include "NvAidingBits.h"
#include "NvAidingCallbacks.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvFmTimeReference.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "NvNavBits.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kKindBits = 512;
constexpr int32_t kBitSyncLengthMs = 3072;
constexpr int32_t kMsPerBit = 20;
constexpr uint32_t kValuesPerBlock = 512;
constexpr uint8_t kEarlyBlocksForSync = 2;    // more than this
constexpr uint8_t kEphemerisAttemptsMin = 3;  // more than this
// The raw bits kept of a subframe: words 3 to 10.
constexpr int32_t kRawFirstBit = 60;
constexpr int32_t kRawBits = 240;
static_assert(offsetof(SNvBitsSubframeUpdate, data) == 4,
              "the packer writes from byte 4 of the entry");

std::atomic_ref<uint32_t> Collected(SNvEngineContext* c, uint32_t index) {
    return std::atomic_ref<uint32_t>(c->flow->autonomous.collectedMasks[index]);
}

// Empty entries ahead of the detected bits: a capture that begins inside a
// subframe still holds that subframe's place, before its first bit.
constexpr int32_t kLead = 64;
constexpr uint32_t kBufferEntries = kLead + kNvDownloadBitsRoom;
constexpr double kTravelS = 0.075;
constexpr int32_t kSubframeS = 6;

// The two bit buffers of a job, freed however the job ends; their entries
// count from the lead on.
struct BitBuffers {
    void* block = nullptr;
    ~BitBuffers() {
        if (block != nullptr) NvMemoryFree(&block, __FILE__, __LINE__);
    }
    uint8_t* transitions() { return static_cast<uint8_t*>(block); }
    uint8_t* confidences() { return static_cast<uint8_t*>(block) + kBufferEntries; }
};

// The data bits of the capture from its first whole bit on, behind the lead:
// the number of entries, the lead included, or a negative code.
NvStatus DetectBits(const SNvSubframeData& in, int16_t edgeMs, uint8_t* workPad, uint32_t size,
                    BitBuffers* buffers) {
    NvStatus st = NvFmDiffBitsAllocate(&buffers->block, kBufferEntries);
    if (st < 0) return st;
    const int32_t maxValues = kNvBitDetectMaxBits * kMsPerBit;
    const int32_t count = std::min(in.lengthMs - edgeMs, maxValues);
    if (edgeMs < 0 || count <= 0) return ENvGeneralFailure;
    std::memset(workPad, 0, size);
    const SNvBitDetectInput bits{in.values + 2 * edgeMs, count, in.dopplerOffset, kMsPerBit};
    SNvBitDetectResult r{};
    std::memset(buffers->block, 0, 2 * kBufferEntries);
    r.transitions = buffers->transitions() + kLead;
    r.confidences = buffers->confidences() + kLead;
    st = NvFmFlowServices().sp.bitDetect(workPad, static_cast<int32_t>(size), &bits, 1, &r);
    if (st < 0) return st;
    if (r.valid != 1 || r.count <= 0) return ENvGeneralFailure;
    return kLead + std::min<int32_t>(r.count, static_cast<int32_t>(kNvDownloadBitsRoom));
}

// The entry at which the job's subframe starts, placed from the time of the
// first detected bit (the subframe sent at 6 s steps arrives about 75 ms
// later); false when neither the subframe under way at the first bit nor
// the next one is the job's, or it lies before the lead.
bool PlacedSubframeEntry(const SNvSubframeData& in, int16_t dataEdgeMs, int32_t* entry) {
    const double first = static_cast<double>(in.captureTime.seconds) +
                         in.captureTime.nanoseconds * 1e-9 +
                         (dataEdgeMs - static_cast<double>(in.remainderMs)) * 1e-3;
    const auto under = static_cast<int64_t>(std::floor((first - kTravelS) / kSubframeS));
    for (int64_t m = under; m <= under + 1; ++m) {
        if (NvFmSubframeIndex(m * kSubframeS) != in.subframeIndex) continue;
        const auto bit = static_cast<int32_t>(
            std::llround((m * kSubframeS + kTravelS - first) * 1000.0 / kMsPerBit));
        if (bit < -kLead) continue;
        *entry = bit + kLead;
        return true;
    }
    return false;
}

// Words 3 to 10 of the subframe starting at transition entry `start`, as
// sent, into the raw-bits entry: the bit predictions read them from the
// subframe's bit 60 on. The hand-over word's last bit, 0 by its parity, is
// the reference. False when the reception does not reach them.
bool RawBits(const uint8_t* transitions, int32_t count, int32_t start, SNvBitsSubframeUpdate* raw) {
    const int32_t bitsHeld = count + 1;
    const int32_t from = start + kRawFirstBit - 1;
    if (start < kLead || from + 1 + kRawBits > bitsHeld) return false;
    uint8_t bits[kRawBits + 1] = {};
    NvFmFlowServices().nav.navBitsDifferentialDecode(transitions + from, bits, nullptr,
                                                     kRawBits + 1);
    std::memset(raw->data, 0, sizeof raw->data);
    return NvFmBitsToBytes(bits, reinterpret_cast<uint8_t*>(raw), kRawBits) == ENvOk;
}

// Subframes 1 to 3 of the satellite are in: its ephemeris is built and
// stored; enough of them end the streamed capture.
NvStatus EphemerisComplete(SNvEngineContext* c, uint8_t prn, const SNvSubframeData& d) {
    SNvFlowState& f = *c->flow;
    SNvAutonomousFixArea& fa = f.autonomousFix;
    SNvAutonomousRecord& a = f.autonomous;
    const uint32_t b = NvFmPrnBit(prn);
    for (uint32_t k = 0; k < 3; ++k) Collected(c, k).fetch_or(b);
    const SNvDecodeSlot* slot = nullptr;
    for (const SNvDecodeSlot& s : f.decodeSlots)
        if (s.prn == prn) slot = &s;
    if (slot == nullptr) {
        FM_TRACE(NVLOG_WARNING, "aD6,%d", prn);
        return ENvGeneralFailure;
    }
    // The broadcast week is 10 bits: the store resolves it near the capture's
    // week, the decoded one once known.
    SNvGpsTime time = d.captureTime;
    if (fa.weekKnown.load() != 0) time.week = fa.decodedWeek;
    std::atomic_ref<uint8_t> attempts(a.firstPositionAttempts);
    std::atomic_ref<uint8_t> required(a.requiredEphemeris);
    const uint8_t attempt = static_cast<uint8_t>(attempts.fetch_add(1) + 1);
    const NvStatus st = NvFmFlowServices().aiding.ephemerisStore(c, prn, &time);
    FM_TRACE(NVLOG_DEBUG2, "aD7,%d,%d,%d", prn, st, attempt);
    if (st >= 0) {
        if (fa.weekKnown.load() == 0) {
            fa.decodedWeek = NvFmEphemerisWeek(static_cast<uint16_t>(slot->ephemeris.week & 0x3FFu),
                                               time.week, slot->ephemeris.toe, time.seconds);
            fa.weekKnown.store(1);
            FM_TRACE(NVLOG_DEBUG1, "aD8,%d", fa.decodedWeek);
        }
        if (NvFmPositionIsSet(c) && c->driftKnown != 0) {
            uint32_t coarse = 1;
            fa.weekSyncStage.compare_exchange_strong(coarse, 2);
        }
        if (attempt >= required.load() && attempt > kEphemerisAttemptsMin)
            NvFmSubframeStreamStop(c);
    }
    for (uint32_t k = 0; k < 3; ++k) NvFmSubframeDownloadMark(&c->flowInputs, prn, k, false);
    if (st < 0) {
        const uint8_t wanted = static_cast<uint8_t>(attempt + 1);
        if (required.load() < wanted) required.store(wanted);
    } else {
        fa.ephemerisCompleteMask.fetch_or(b);
    }
    NvFmDecodeSlotClear(&f, prn);
    return st;
}

}  // namespace

bool NvFmSubframeStreamStop(SNvEngineContext* c) {
    if (c->snapshotKind != kNvSnapSubframeShort && c->snapshotKind != kNvSnapSubframeLong)
        return false;
    if ((c->engineState.load() & kNvStateSubframeStream) == 0) return false;
    if (c->flow->autonomousFix.captureStop.exchange(1) != 0) return false;
    c->engineState.fetch_and(~kNvStateSubframeStream);
    FM_TRACE(NVLOG_DEBUG1, "aD9");
    uint32_t waitMs = 0;
    NvFmFlowServices().hw.hwSetReadSize(c->hw, 0, &waitMs);
    return true;
}

NvStatus NvFmSubframeBitsProcess(SNvEngineContext* c, const SNvSubframeData& in, uint8_t* workPad,
                                 uint32_t size) {
    SNvAutonomousFixArea& fa = c->flow->autonomousFix;
    const uint8_t prn = in.prn;
    const uint32_t b = NvFmPrnBit(prn);
    const uint32_t index = in.subframeIndex;
    if (b == 0 || index > 4 || in.values == nullptr) {
        FM_TRACE(NVLOG_WARNING, "aDa,%d,%u", prn, index);
        return ENvInvalidArgument;
    }

    std::memset(workPad, 0, size);
    int16_t unreliable = 0;
    float edge = NvFmFlowServices().sp.bitSyncFindEdge(in.values, 0, 2, in.dopplerOffset,
                                                       kBitSyncLengthMs, 1, workPad, &unreliable);
    // The edge counted from the planned capture's first sample.
    edge -= in.remainderMs;
    while (edge < 0.0f) edge += kMsPerBit;
    const uint32_t n = prn - 1u;
    if (in.earlyBlocks > kEarlyBlocksForSync && (fa.bitSyncMask.load() & b) == 0) {
        fa.bitEdgeMs[n] = edge;
        fa.bitEdgeRoundedMs[n] = static_cast<int16_t>(edge + 0.5f);
        fa.bitSyncTime[n] = in.captureTime;
        fa.bitSyncMask.fetch_or(b);
    }
    if ((fa.bitSyncMask.load() & b) == 0) {
        FM_TRACE(NVLOG_INFO, "aD1,%d,%u,%d,3", prn, index, in.earlyBlocks);
        return ENvOk;
    }

    BitBuffers buffers;
    // The edge in the data, which begin the remainder before the planned capture.
    const auto dataEdge =
        static_cast<int16_t>(std::fmod(fa.bitEdgeMs[n] + in.remainderMs, 20.0f) + 0.5f);
    const NvStatus e = DetectBits(in, dataEdge, workPad, size, &buffers);
    if (in.howCorrelation && in.earlyBlocks > kEarlyBlocksForSync) {
        int32_t offset = 0;
        NvFmHowCorrelation(c, in, dataEdge, workPad, size, &offset);
    }
    FM_TRACE(NVLOG_DEBUG2, "aD2,%d,%u,%d,%.2f", prn, index, e, fa.bitEdgeMs[n]);
    // Subframes 1 and 5 carry the frame start; without bits the subframe is
    // not counted as collected.
    if (e < 0 && index == 0) Collected(c, 0).fetch_and(~b);
    if (index <= 2 && (Collected(c, index).load() & b) != 0) {
        FM_TRACE(NVLOG_INFO, "aD3,%d,%u", prn, index);
        return ENvOk;
    }
    if (index > 2 || e < 0) {
        FM_TRACE(NVLOG_DEBUG2, "aD4,%d,%u,%.3f,%.2f,%.2f", prn, index, in.codePhase,
                 in.dopplerOffset, fa.bitEdgeMs[n]);
        return ENvOk;
    }

    std::memset(workPad, 0, size);
    uint32_t missing = 7;
    int32_t start = -1;
    NvStatus merged = NvFmFlowServices().aiding.subframeDecode(
        c, prn, index, buffers.transitions(), buffers.confidences(), static_cast<uint32_t>(e),
        workPad, size, &missing, &start);
    // A capture that begins after the subframe's hand-over word (the long
    // capture, 0.72 s into the subframe) holds no word to find: the subframe
    // is placed from the capture's time instead.
    bool placed = false;
    if (merged < 0 && start < 0 && PlacedSubframeEntry(in, dataEdge, &start)) {
        placed = true;
        std::memset(workPad, 0, size);
        missing = 7;
        merged = NvFmFlowServices().aiding.subframeDecode(
            c, prn, index, buffers.transitions(), buffers.confidences(), static_cast<uint32_t>(e),
            workPad, size, &missing, &start);
    }
    FM_TRACE(NVLOG_DEBUG2, "aD5,%d,%u,%d,%u,%d", prn, index, merged, missing, start - kLead);
    if (merged < 0) return merged;
    // The frame offset counts from the first detected bit.
    const int32_t frame = start - kLead;
    if (start >= 0) {
        // The frame lies where this capture's merge found it: it times the
        // hand-over word for the snapshot position fix.
        fa.frameOffset[n] = static_cast<int16_t>(frame);
        fa.frameSyncMask.fetch_or(b);
        if (frame + 27 >= 0)
            NvFmHowSearch(c, workPad, size, prn,
                          NvFmSubframeStartSeconds(in.captureTime, fa.bitEdgeMs[n], frame),
                          static_cast<int16_t>(frame), true, buffers.transitions() + kLead,
                          buffers.confidences() + kLead, e - kLead);
        // The fix's mark is the bit before the subframe's first (as the
        // hand-over word correlation times it). A placed subframe's first bit
        // is the clock's guess at the travel time, which can be a bit off: a
        // mark a bit off puts the snapshot fix 6,000 km off, which fails it.
        // The bits count from the data's first edge; where the remainder
        // carries the satellite's edge past a bit, that edge is the bit
        // before the satellite's own.
        const auto carried = static_cast<int32_t>((fa.bitEdgeMs[n] + in.remainderMs) / kMsPerBit);
        if (in.earlyBlocks > kEarlyBlocksForSync && !placed)
            NvFmFixTableTimeUpdate(c, in, fa.bitEdgeMs[n], frame - 1 - carried, 0);
    }
    if (frame >= 0 && fa.tlmWord[n] == 0) {
        uint32_t word = 0;
        if (NvFmFlowServices().nav.navBitsDecodeTlmWord(buffers.transitions() + start, &word) >= 0)
            fa.tlmWord[n] = word;
    }
    for (uint32_t k = 0; k < 3; ++k) {
        if ((missing >> k) & 1u)
            Collected(c, k).fetch_and(~b);
        else
            Collected(c, k).fetch_or(b);
    }
    if (Collected(c, index).load() & b) {
        SNvBitsSubframeUpdate raw{};
        raw.svId = prn;
        raw.subframe = static_cast<uint8_t>(index);
        // The words as the merge decoded them, checked by their parity. A
        // capture that began inside the subframe (as those of subframes 2
        // and 3 do) holds no reference for its own bits; the merge that
        // placed it holds them.
        if (NvFmDecodedSubframeBits(c, prn, index, raw.data) == ENvOk ||
            RawBits(buffers.transitions(), e, start, &raw)) {
            SNvGpsTime at = in.captureTime;
            NvFmFlowServices().aiding.aidingStore(c, kKindBits, NV_AIDING_SET_ONE, &raw, &at, 1);
        } else {
            FM_TRACE(NVLOG_INFO, "aDb,%d,%u,%d", prn, index, frame);
            if (frame >= 0) return merged;
        }
    }
    if ((missing & 7u) != 0) return merged;
    if (fa.tlmWord[n] != 0) NvFmTlmAidingStore(c, prn, fa.tlmWord[n], in.captureTime);
    return EphemerisComplete(c, prn, in);
}

NvStatus NvFmDownloadSubFrameJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size) {
    auto* c = static_cast<SNvEngineContext*>(context);
    auto* record = reinterpret_cast<SNvFlowJobRecord*>(job);
    const SNvDownloadJobFields& d = *NvFmJobFields<SNvDownloadJobFields>(record);
    if (job->abortRequest.load() != 0) {
        FM_TRACE(NVLOG_DEBUG2, "aD0,%d", record->prn);
        return ENvOk;
    }
    SNvSubframeData in{};
    in.prn = record->prn;
    in.subframeIndex = d.subframeIndex;
    in.values = reinterpret_cast<const int8_t*>(record->blocks);
    // Only the blocks the record holds and the capture reached.
    in.lengthMs =
        std::min<int32_t>(d.blockCount * static_cast<int32_t>(kValuesPerBlock), d.captureLengthMs);
    in.dopplerOffset = d.dopplerOffset;
    in.captureTime = d.captureTime;
    in.firstMeasurementTime = d.firstMeasurementTime;
    in.codePhase = d.codePhase;
    in.doppler = d.doppler;
    in.earlyBlocks = d.earlyBlocks;
    in.level = d.level;
    // Subframes 1 and 5 open the captures that time the hand-over word.
    in.howCorrelation = d.subframeIndex == 0 || d.subframeIndex == 4;
    return NvFmSubframeBitsProcess(c, in, workPad, size);
}

// ---- The download's bookkeeping ----------------------------------------------------

namespace {

constexpr uint16_t kStatusSearchAdded = 4;
constexpr uint8_t kAdditionSearchJobType = kNvAdditionSearchJobType;
constexpr uint32_t kPlanTracking = 0x1;
constexpr uint32_t kPlanSubframes = 0x6;
constexpr uint32_t kPlanSearchMore = 0x10;
constexpr uint32_t kSearchMoreMaxList = 9;
constexpr uint8_t kDownloadJobPriority = 3;
constexpr uint32_t kFailedHowSearchesToEnd = 2;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

bool TimeSet(const SNvGpsTime& t) {
    return t.week != 0 || t.seconds != 0 || t.nanoseconds != 0;
}

// Whether a measurement of the capture at that counter still carries the
// clock's time from before the time calculation: only the capture the time
// was calculated from and those before it do. Captured later (the download's
// own searches), it is tagged from the new reference already, and moved
// again it would lie the whole correction off its code phase.
bool TimeCorrectionPending(const SNvFlowState& f, uint64_t captureCounter) {
    const SNvAutonomousRecord& a = f.autonomous;
    return (a.timeCorrectionS != 0 || a.timeCorrectionNs != 0) &&
           captureCounter <= f.timeSync.newReferenceCounter;
}

SNvGpsTime SnapTime(const SNvEngineContext* c) {
    return NvFmTagTime(c->snapRequest.timeTag);
}

int32_t ListIndex(const SNvMeasurementSet& set, uint8_t prn) {
    for (uint32_t i = 0; i < set.count && i < kNvMaxMeasurements; ++i)
        if (set.entries[i].prn == prn) return static_cast<int32_t>(i);
    return -1;
}

// The measurement's time, moved by the time correction when it is pending.
SNvGpsTime MeasuredAt(const SNvAutonomousRecord& a, const SNvMeasurementSet& found, bool pending) {
    SNvGpsTime t{static_cast<uint16_t>(found.week), found.seconds, found.nanoseconds};
    if (pending) NvFmTimeCorrectionApply(a.timeCorrectionS, a.timeCorrectionNs, &t);
    return t;
}

// The satellite joins the requested-satellite list (PRN and Doppler, with its
// elevation and azimuth when it is predicted).
void Request(SNvEngineContext* c, const SNvSvMeasurement& m) {
    SNvSnapRequest& r = c->snapRequest;
    SNvSatPredictionList& list = r.predictedList;
    for (uint32_t i = 0; i < list.count && i < kNvPredMaxEntries; ++i)
        if (list.entries[i].prn == m.prn) return;
    uint32_t free = 0;
    while (free < list.count && free < kNvPredMaxEntries && list.entries[free].prn != 0) ++free;
    if (free >= kNvPredMaxEntries) return;
    SNvSatPrediction& p = list.entries[free];
    p = SNvSatPrediction{};
    p.prn = m.prn;
    p.doppler = m.doppler;
    const SNvSatPredictionList& predicted = r.searchPredictedList;
    for (uint32_t k = 0; k < predicted.count && k < kNvPredMaxEntries; ++k) {
        if (predicted.entries[k].prn != m.prn) continue;
        p.elevation = predicted.entries[k].elevation;
        p.azimuth = predicted.entries[k].azimuth;
    }
    if (free >= list.count) list.count = static_cast<uint16_t>(free + 1);
}

}  // namespace

int NvFmDownloadDataGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    NvFmRetryPace(&c->flow->downloadRetry, previousResult);
    SNvGpsTime now{};
    NvFmCurrentGpsTime(c, &now);
    const int64_t elapsed = NvFmWholeSecondsBetween(now, c->flow->autonomous.downloadStart);
    const uint32_t state = c->engineState.load();
    const int pass = elapsed < kNvDownloadLimitS && (state & kNvStateAttemptsExhausted) == 0 &&
                     (state & kNvStateNoPositionYet) != 0;
    FM_TRACE(NVLOG_DEBUG2, "aDc,%d,%lld", pass, static_cast<long long>(elapsed));
    return pass;
}

void NvFmDownloadListMerge(SNvEngineContext* c, const SNvMeasurementSet& found,
                           uint64_t captureCounter) {
    SNvFlowState& f = *c->flow;
    SNvAutonomousRecord& a = f.autonomous;
    SNvDownloadList& d = f.downloadList;
    const SNvGpsTime snap = SnapTime(c);
    const bool pending = TimeCorrectionPending(f, captureCounter);
    const uint32_t n = std::min<uint32_t>(found.count, kNvMaxMeasurements);
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSvMeasurement& m = found.entries[i];
        const uint32_t b = NvFmPrnBit(m.prn);
        if (m.source != kStatusSearchAdded || b == 0) continue;
        bool needed = false;
        for (uint32_t k = 0; k < 3; ++k)
            needed = needed || NvFmSubframeDownloadIsMarked(&c->flowInputs, m.prn, k);
        if (!needed)
            for (uint32_t k = 0; k < 3; ++k)
                NvFmSubframeDownloadMark(&c->flowInputs, m.prn, k, true);
        const int32_t at = ListIndex(d.set, m.prn);
        const uint32_t slot = m.prn - 1u;
        if (at >= 0 && found.seconds == d.times[slot].seconds) continue;
        Request(c, m);
        const SNvGpsTime measured = MeasuredAt(a, found, pending);
        if (at < 0) {
            if (d.set.count >= kNvMaxMeasurements) continue;
            d.set.entries[d.set.count++] = m;
            f.autonomousFix.staleMask.fetch_or(b);
            d.times[slot] = measured;
            d.ages[slot] = static_cast<int32_t>(NvFmWholeSecondsBetween(snap, measured));
        } else if (!pending && NvFmWholeSecondsBetween(measured, d.times[slot]) > 0) {
            d.set.entries[at] = m;
            d.times[slot] = measured;
            d.ages[slot] = static_cast<int32_t>(NvFmWholeSecondsBetween(snap, measured));
        }
    }
    a.additionDone = 0;
}

NvStatus NvFmDownloadListAge(SNvEngineContext* c) {
    SNvFlowState& f = *c->flow;
    SNvDownloadList& d = f.downloadList;
    SNvSatPredictionList& requested = c->snapRequest.predictedList;
    const SNvGpsTime snap = SnapTime(c);
    const uint32_t complete = f.autonomousFix.ephemerisCompleteMask.load();
    uint32_t dropped = 0;
    const uint32_t n = std::min<uint32_t>(d.set.count, kNvMaxMeasurements);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t prn = d.set.entries[i].prn;
        if (NvFmPrnBit(prn) == 0 || (NvFmPrnBit(prn) & complete)) continue;
        const uint32_t slot = prn - 1u;
        const int64_t age = NvFmWholeSecondsBetween(snap, d.times[slot]) - d.ages[slot];
        if (age <= kNvDownloadAgeLimitS) continue;
        for (uint32_t k = 0; k < requested.count && k < kNvPredMaxEntries; ++k) {
            if (requested.entries[k].prn != prn) continue;
            requested.entries[k] = SNvSatPrediction{};
            break;
        }
        d.times[slot] = SNvGpsTime{};
        d.ages[slot] = 0;
        d.set.entries[i] = SNvSvMeasurement{};
        ++dropped;
        FM_TRACE(NVLOG_WARNING, "aDd,%d,%lld", prn, static_cast<long long>(age));
    }
    for (uint32_t k = 0; k < dropped && d.set.count > 0; ++k) {
        uint32_t empty = 0;
        while (empty < d.set.count && d.set.entries[empty].prn != 0) ++empty;
        uint32_t last = d.set.count;
        while (last > 0 && d.set.entries[last - 1].prn == 0) --last;
        if (empty < d.set.count && last > 0 && empty < last - 1) {
            d.set.entries[empty] = d.set.entries[last - 1];
            d.set.entries[last - 1] = SNvSvMeasurement{};
            FM_TRACE(NVLOG_INFO, "aDe,%u,%u", last - 1, empty);
        }
        --d.set.count;
        FM_TRACE(NVLOG_DEBUG1, "aDf,%u", d.set.count);
    }
    return ENvOk;
}

void NvFmDownloadPassMasks(SNvEngineContext* c) {
    SNvFlowState& f = *c->flow;
    for (uint32_t j = 0; j < 3; ++j) f.sfNeed[j] = 0;
    const SNvMeasurementSet& list = f.downloadList.set;
    for (uint32_t i = 0; i < list.count && i < kNvMaxMeasurements; ++i) {
        const uint8_t prn = list.entries[i].prn;
        const uint32_t b = NvFmPrnBit(prn);
        if (b == 0) continue;
        for (uint32_t j = 0; j < 3; ++j) {
            const bool needed = NvFmSubframeDownloadIsMarked(&c->flowInputs, prn, j);
            const bool collected = (Collected(c, j).load() & b) != 0;
            // Subframe 2 carries the hand-over word the fix is timed by.
            const bool mark = j == 1 ? (collected || needed) : (needed && !collected);
            if (mark) f.sfNeed[j] |= b;
        }
    }
}

void NvFmStaleFixSatellitesMark(SNvEngineContext* c) {
    SNvFlowState& f = *c->flow;
    const SNvGpsTime snap = SnapTime(c);
    uint32_t marked = 0;
    for (const SNvFixSatEntry& e : f.fixSats.entries) {
        const uint32_t b = NvFmPrnBit(e.prn);
        if (b == 0) continue;
        marked |= b;
        const SNvGpsTime& mark =
            TimeSet(e.firstMeasurementTime) ? e.firstMeasurementTime : e.captureTime;
        if (NvFmWholeSecondsBetween(snap, mark) >= kNvFixMarkStaleS || (f.fixSats.retimeMask & b)) {
            f.autonomousFix.staleMask.fetch_or(b);
            FM_TRACE(NVLOG_DEBUG1, "aDg,%d", e.prn);
        }
    }
    // A satellite whose ephemeris came complete before any capture timed it
    // (known from aiding: its subframes are collected at once, and their
    // captures end before the timing) has no mark to fix with: it is timed
    // as a stale one is.
    const uint32_t complete = f.autonomousFix.ephemerisCompleteMask.load();
    const SNvMeasurementSet& list = f.downloadList.set;
    for (uint32_t i = 0; i < list.count && i < kNvMaxMeasurements; ++i) {
        const uint32_t b = NvFmPrnBit(list.entries[i].prn);
        if (b == 0 || (marked & b) || !(complete & b)) continue;
        f.autonomousFix.staleMask.fetch_or(b);
        FM_TRACE(NVLOG_DEBUG1, "aDg,%d", list.entries[i].prn);
    }
    const uint32_t stale = f.autonomousFix.staleMask.load();
    if (stale != 0) FM_TRACE(NVLOG_DEBUG2, "aDh,0x%x", stale);
}

uint32_t NvFmDownloadPlanSet(SNvEngineContext* c) {
    SNvFlowState& f = *c->flow;
    SNvAutonomousRecord& a = f.autonomous;
    uint32_t plan = 0;
    if (f.downloadList.set.count != 0) plan = kPlanSubframes;
    if (a.additionJob.header.state.load() == ENvJobFree &&
        (c->engineState.load() & kNvStateSnapJobInFlight) == 0 && a.additionDone == 0 &&
        f.downloadList.set.count < kSearchMoreMaxList)
        plan |= kPlanSearchMore;
    SNvGpsTime now{};
    if (NvFmCurrentGpsTime(c, &now) == ENvOk && f.autonomousFix.staleMask.load() != 0)
        plan |= kPlanSubframes;
    plan |= kPlanTracking;
    c->multiSnapSlotMask = plan;
    return plan;
}

NvStatus DownloadDataPrepareFlags(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvAutonomousRecord& a = f.autonomous;
    SNvAutonomousFixArea& fa = f.autonomousFix;
    if (fa.weekSyncStage.load() == 2) {
        const bool unknown = c->noLastPosition == 1;
        if (unknown) {
            c->noLastPosition = 0;
            a.positionUnknown = 0;
            if (c->jenf != nullptr) NvJobsExecutorAbortType(c->jenf, kAdditionSearchJobType);
        }
        a.downloadStart.week = fa.decodedWeek;
        {
            std::lock_guard<std::mutex> hold(c->timeReferenceLock);
            c->timeReference.time.week = fa.decodedWeek;
        }
        fa.weekSyncStage.store(3);
        FM_TRACE(NVLOG_INFO, "aDi,%d,%d", unknown ? 1 : 0, fa.decodedWeek);
    }
    if (a.additionJob.results.count != 0)
        NvFmDownloadListMerge(c, a.additionJob.results, a.additionJob.request.timeTag.counter);
    const NvStatus aged = NvFmDownloadListAge(c);
    if (f.downloadList.set.count == 0) a.resultsListByte = 0;
    NvFmDownloadPassMasks(c);
    NvFmStaleFixSatellitesMark(c);
    NvFmDownloadPlanSet(c);
    return aged;
}

int NvFmDownloadBlockGuard(uintptr_t, void* context, uint32_t repeat, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    const SNvSnapRequest& r = c->snapRequest;
    c->flow->blockIndex = static_cast<uint16_t>(repeat);
    if (previousResult == -4110 || previousResult == -4107 || previousResult == -4104) {
        FM_TRACE(NVLOG_WARNING, "aDj,%d,%u", previousResult, repeat);
        return 0;
    }
    if (r.snapLengthMs == 0 || r.blockLengthMs == 0) return 0;
    const uint32_t blocks = (r.snapLengthMs + r.blockLengthMs - 1) / r.blockLengthMs;
    return repeat < blocks ? 1 : 0;
}

SNvFlowJobRecord* NvFmDownloadJobSlot(SNvEngineContext* c, uint8_t prn, uint32_t subframeIndex,
                                      uint16_t blockIndex) {
    SNvFlowState& f = *c->flow;
    for (SNvFlowJobRecord& r : f.jobRecords) {
        const uint8_t state = r.header.state.load();
        if (blockIndex == 0) {
            if (state != ENvJobFree) continue;
            r.header.id = 0;
            r.header.type = kNvDownloadSubFrameJobType;
            r.header.abortRequest = 0;
            r.prn = prn;
            *NvFmJobFields<SNvDownloadJobFields>(&r) = SNvDownloadJobFields{};
            NvFmJobFields<SNvDownloadJobFields>(&r)->subframeIndex =
                static_cast<uint8_t>(subframeIndex);
            r.header.state = ENvJobPreparing;
            return &r;
        }
        if (state == ENvJobPreparing && r.prn == prn &&
            NvFmJobFields<SNvDownloadJobFields>(&r)->subframeIndex == subframeIndex)
            return &r;
    }
    FM_TRACE(NVLOG_INFO, "aDk,%d,%u,%u", prn, subframeIndex, blockIndex);
    return nullptr;
}

NvStatus DownloadSubFrameProcessJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    NvLogHoldFlushOff();
    for (SNvFlowJobRecord& r : c->flow->jobRecords) {
        if (r.header.state.load() != ENvJobPreparing) continue;
        if (r.header.type != kNvDownloadSubFrameJobType) continue;
        if (NvFmJobFields<SNvDownloadJobFields>(&r)->subframeIndex >= 5) continue;
        r.header.priority = kDownloadJobPriority;
        r.header.abortRequest = 0;
        r.header.state = ENvJobQueued;
        if (c->jobe == nullptr || NvJobsExecutorSubmit(c->jobe, &r.header) != ENvOk)
            r.header.state = ENvJobFree;
    }
    return previousResult;
}

NvStatus DownloadDataSMTermination(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    uint32_t jobe = 0, jenf = 0;
    if (c->jobe != nullptr) {
        NvJobsExecutorThrottle(c->jobe, kNvJobTypeNone);
        NvJobsExecutorGetQueued(c->jobe, &jobe);
    }
    if (c->jenf != nullptr) NvJobsExecutorGetQueued(c->jenf, &jenf);
    FM_TRACE(NVLOG_DEBUG2, "aDl,%u,%u", jobe, jenf);
    SNvAutonomousRecord& a = c->flow->autonomous;
    if (previousResult >= 0 && a.failedHowSearches >= kFailedHowSearchesToEnd) {
        NvFmFlowServices().core.sendStatus(c, "IVHO");
        FM_TRACE(NVLOG_WARNING, "aDm,%u", a.failedHowSearches);
        c->noLastPosition = 1;
        NvFmFlowServices().core.timeInvalidate(c);
        NvFmExtraSatsClear(&c->flow->extraSats);
        return ENvAborted;
    }
    return previousResult;
}
