// The hand-over-word search of the autonomous start and its bits job.
#include "AutonomousHowSearch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "AutonomousDownload.h"
#include "AutonomousSearch.h"
#include "AutonomousTime.h"
#include "AutonomousTimeSync.h"
#include "FlowChannels.h"
#include "FmContext.h"
#include "FmHardware.h"
#include "FmLevels.h"
#include "FmSharedStates.h"
#include "FmSlots.h"
#include "FmSubframes.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvLog.h"

// A macro rather than a function, so that __func__ expands to the name of the calling function.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kEdgeLengthMs = 1024;
// 6220 ms is 311 bits of 20 ms, 11 bits more than one 300-bit subframe; the 3072 ms below is three
// blocks of 1024 ms.
constexpr uint32_t kFirstSubframesEndMs = 6220;
constexpr uint32_t kLaterSubframesEndMs = 3072;
constexpr uint32_t kBitMs = 20;
constexpr uint16_t kShortLastBlockMs = 128;
constexpr uint32_t kHalfBlockMs = 512;
constexpr uint32_t kSubframe3ReadTimeoutMs = 200;
constexpr int16_t kBitsPerSubframe = 300;
constexpr uint8_t kSubframesPerFrame = 5;
// From the bit ahead of a subframe to the end of its hand-over word.
constexpr uint32_t kHowEndBits = 61;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

// What one bits job learned: the subframe's index, counted from 0 to 4, and the shift in data bits
// from the capture's start to that subframe.
struct HowFound {
    uint8_t subframeIndex;
    int16_t shift;
};

// Edge, bits and hand-over word of a bits job's blocks.
NvStatus DecodeHow(SNvEngineContext* c, const SNvFlowJobRecord* record, uint8_t* workPad,
                   uint32_t size, HowFound* out) {
    const SNvBitsJobFields* job = NvFmJobFields<SNvBitsJobFields>(record);
    // The blocks hold two bytes per millisecond, so the record's own size caps the count and a
    // larger blockCount cannot make the detector read past the array.
    const uint32_t blocks =
        std::min<uint32_t>(job->blockCount, sizeof(record->blocks) / (2 * kNvHowBlockMs));
    const uint32_t detectorPad = NvBitDetectGetWorkPadSize();
    // This check also keeps the subtraction for padForDetector below from wrapping round.
    if (workPad == nullptr || size < detectorPad + kNvBitsAreaHead) return ENvNoMemory;
    int16_t unreliable = 0;
    // The edge search uses the whole pad as scratch, so it has to finish before the pad is divided
    // and cleared for the bit detection.
    const float edge = NvFmFlowServices().sp.bitSyncFindEdge(
        reinterpret_cast<const int8_t*>(record->blocks), 0, 0, job->dopplerOffset, kEdgeLengthMs, 1,
        workPad, &unreliable);
    // Adding 0.5 and truncating rounds to the nearest whole number: 7.6 becomes 8.1 and then 8.
    // The step through int32_t matters because converting a negative float straight to an unsigned
    // type is undefined.
    const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(edge + 0.5f));
    // The detector's pad first, then the bits area behind it.
    const uint32_t padForDetector = size - kNvBitsAreaHead;
    uint8_t* area = workPad + padForDetector;
    // Wipes what the edge search left, in the detector's part as well as in the area at the end
    // that receives the transitions and confidences.
    std::memset(workPad, 0, size);
    SNvBitDetectInput input{};
    SNvBitDetectResult result{};
    // The results point into the caller's pad, so they hold only until that pad is used again;
    // NvFmHowDecode reads them before this function returns.
    result.transitions = area + kNvBitsTransitionsAt;
    result.confidences = area + kNvBitsConfidencesAt;
    NvStatus st =
        NvFmBitsFromValues(reinterpret_cast<const int8_t*>(record->blocks), blocks * kNvHowBlockMs,
                           u, job->dopplerOffset, "BITS", workPad, padForDetector, &input, &result);
    if (st < 0) return st;
    uint32_t start = 0;
    int16_t shift = 0;
    st = NvFmHowDecode(c, input, result, &start, &shift);
    if (st < 0) return st;
    c->flow->autonomous.dataBitShift = shift;
    out->shift = shift;
    out->subframeIndex = NvFmSubframeIndex(start);
    FM_TRACE(NVLOG_INFO, "aF1,%d,%d,%d", record->prn, shift, out->subframeIndex);
    return ENvOk;
}

// The time calculation on the job's own pad when no one started it yet
// (over timeBlocks blocks when given); true when it ran (*result its outcome).
bool TimeCalculationRun(SNvEngineContext* c, uint8_t* workPad, uint32_t size, int16_t timeBlocks,
                        NvStatus* result) {
    SNvAutonomousRecord& a = c->flow->autonomous;
    // The exchange is the claim: it takes bitsReady from 1 to 0 in one step, so of two threads
    // arriving together just one sees the 1 and calculates. The loser returns false and leaves
    // *result untouched.
    if (a.bitsReady.exchange(0) != 1) return false;
    // Has to be stored ahead of the call below; a timeBlocks of 0 keeps the count the caller has
    // already put in the record.
    if (timeBlocks > 0) a.timeBlocks.store(timeBlocks);
    *result = NvFmCalculateTime(c, workPad, size);
    // A computed time makes further word searches needless, and frameFound is the flag that
    // NvFmDetectHowJobGuard and later bits jobs test.
    if (a.timeComputed.load() != 0) a.frameFound.store(1);
    return true;
}

}  // namespace

// Subframe indices 0 to 2 keep the capture running for the longer span, 3 and 4 for the shorter
// one. For index 0 and shift 50 the end is 50 * 20 + 6220 = 7220 ms, which lies 52 ms into block
// 7; it moves on by 76 to 7296 and *lastBlockMs becomes 128. With shift 80 the end is 7820, 652 ms
// into its block, so both end and *lastBlockMs stay as they are.
uint32_t NvFmHowCaptureEnd(uint8_t subframeIndex, int16_t shift, uint16_t* lastBlockMs) {
    uint32_t end = static_cast<uint32_t>(shift) * kBitMs +
                   (subframeIndex <= 2 ? kFirstSubframesEndMs : kLaterSubframesEndMs);
    const uint32_t into = end % kNvHowBlockMs;
    if (into < kHalfBlockMs) {
        *lastBlockMs = kShortLastBlockMs;
        // An end between 128 and 511 ms into the block already leaves 128 ms of data to process
        // and needs no move.
        if (into < kShortLastBlockMs) {
            FM_TRACE(NVLOG_DEBUG1, "aF2,%u", end);
            end += kShortLastBlockMs - into;
            FM_TRACE(NVLOG_DEBUG1, "aF2,%u", end);
        }
    }
    return end;
}

void NvFmHowCaptureStop(SNvEngineContext* c) {
    SNvFlowState& f = *c->flow;
    // A non-zero request means a read size has already been changed and its time-out noted. A
    // second change would overwrite that time-out before HandleHardwareRecovery has run.
    if (f.hwRecoveryRequest != 0) return;
    FM_TRACE(NVLOG_INFO, "aFS,0");
    f.captureFlags |= 1u;
    uint32_t timeout = 0;
    NvFmFlowServices().hw.hwSetReadSize(c->hw, 0, &timeout);
    f.hwRecoveryRequest = timeout;
}

// Runs on the job executor while the capture goes on, and steers it through the shared autonomous
// record: frameFound ends the sending of jobs, while captureBlocks, lastBlockMs and captureEndMs
// shorten the remaining blocks. Failures show in that record and in the trace, not in the return
// value.
NvStatus NvFmBitsDetectJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size) {
    SNvEngineContext* c = Ctx(context);
    SNvAutonomousRecord& a = c->flow->autonomous;
    auto* record = reinterpret_cast<SNvFlowJobRecord*>(job);
    const uint32_t blocks = NvFmJobFields<SNvBitsJobFields>(record)->blockCount;
    // Set even when the frame is already known, so that a time calculation can still be claimed
    // through TimeCalculationRun.
    a.bitsReady.store(1);
    if (job->abortRequest.load() != 0) FM_TRACE(NVLOG_DEBUG1, "aF0,%d", record->prn);
    if (a.frameFound.load() != 0) return ENvOk;

    HowFound found{};
    NvStatus st = DecodeHow(c, record, workPad, size, &found);
    bool timeRan = false;
    // What a failed word search leads to depends on the data it had. With 2 blocks nothing is
    // counted, with 3 to 7 the failure counts towards the rotation in SendDetectHowJob, and from 8
    // on the time calculation is tried as well.
    if (st < 0) {
        if (blocks >= kNvBitsJobFailureBlocks) a.howJobFailures.fetch_add(1);
        if (blocks < kNvBitsJobTimeBlocks) return ENvOk;
        FM_TRACE(NVLOG_WARNING, "aF3,%d,%d,%u", record->prn, st, blocks);
        NvStatus timeResult = ENvOk;
        if (!TimeCalculationRun(c, workPad, size, static_cast<int16_t>(kNvBitsJobTimeBlocks),
                                &timeResult))
            return ENvOk;
        // Neither the word nor the time could be had from eight or more blocks, so the rest of the
        // capture is given up.
        if (timeResult < 0) {
            NvFmHowCaptureStop(c);
            return ENvOk;
        }
        timeRan = true;
        // No word was decoded on this path, so the shift and subframe come from the shared record
        // instead of from DecodeHow.
        found.shift = a.dataBitShift;
        found.subframeIndex = a.subframeIndex;
    }

    if (found.shift < kNvEarliestShift) {
        // A subframe that began this near the capture's start is not every
        // satellite's first whole one: the next subframe's word times the
        // capture once the blocks hold it, and the data are kept.
        const int16_t next = static_cast<int16_t>(found.shift + kBitsPerSubframe);
        // With shift 2 the next subframe starts at bit 302, and its word needs (302 + 61 + 1) * 20
        // = 7280 ms plus 20 ms for each bit of tolerance.
        const uint32_t needMs = (static_cast<uint32_t>(next) + kHowEndBits +
                                 static_cast<uint32_t>(kNvShiftTolerance) + 1) *
                                kBitMs;
        FM_TRACE(NVLOG_DEBUG1, "aF4,%d,%d,%d", found.subframeIndex, found.shift, kNvEarliestShift);
        // Leaves before the capture is shortened, so that a later job with more blocks can decode
        // the next subframe's word, provided frameFound is still 0.
        if (blocks * kNvHowBlockMs < needMs) return ENvOk;
        found.shift = next;
        // Indices wrap within the frame: after index 4 comes 0.
        found.subframeIndex = static_cast<uint8_t>((found.subframeIndex + 1) % kSubframesPerFrame);
        // After a time calculation the record's shift stays as it is; only a shift that DecodeHow
        // stored is moved on to the next subframe.
        if (!timeRan) a.dataBitShift = next;
    }

    // Set ahead of the slower steps below, so that the capture stops queuing bits jobs as early as
    // possible.
    a.frameFound.store(1);
    a.timeBlocks.store(static_cast<int16_t>(blocks));
    char text[32];
    std::snprintf(text, sizeof text, "FN, %02d [DBS, %03d]", found.subframeIndex, found.shift);
    FM_TRACE(NVLOG_INFO, "aF5,%u,13,%d,%u,%d", blocks, found.subframeIndex,
             (static_cast<uint32_t>(found.shift) * kBitMs + kFirstSubframesEndMs) / kNvHowBlockMs,
             found.shift);

    a.subframeIndex = found.subframeIndex;
    a.bitsJobRan = 1;
    // Loaded first because NvFmHowCaptureEnd writes the length only when the end lies in the first
    // half of a block; otherwise the current value has to go back unchanged.
    uint16_t lastBlockMs = a.lastBlockMs.load();
    const uint32_t end = NvFmHowCaptureEnd(found.subframeIndex, found.shift, &lastBlockMs);
    a.lastBlockMs.store(lastBlockMs);
    NvFmFlowServices().core.sendStatus(c, text);
    // The block that contains the end still has to be read, hence the + 1: an end at 7296 ms lies
    // in block 7, so 8 blocks are captured, 0 to 7.
    a.captureBlocks.store(static_cast<uint16_t>(end / kNvHowBlockMs + 1));
    a.captureEndMs.store(end);
    // Traces the end in thousandths of a block, for example 7125 for 7296 ms, and the end in bits
    // before any move within the block.
    FM_TRACE(NVLOG_INFO, "aF6,%d,%d", static_cast<int>(end * 1000 / kNvHowBlockMs),
             found.shift + 311);
    // If the capture has already been stopped or shortened, its read size and time-out stand. The
    // new block count and end above are stored all the same.
    if (c->flow->hwRecoveryRequest == 0) {
        uint32_t timeout = 0;
        NvFmFlowServices().hw.hwSetReadSize(c->hw, end, &timeout);
        if (found.subframeIndex == 2) timeout = std::max(timeout, kSubframe3ReadTimeoutMs);
        c->flow->hwRecoveryRequest = timeout;
    }
    // Indices 0 to 2 start the time calculation straight away on this job's pad, unless it has run
    // above. Passing 0 keeps the timeBlocks just stored, and a failure does not undo the shortened
    // capture.
    if (found.subframeIndex <= 2 && !timeRan) {
        NvStatus timeResult = ENvOk;
        TimeCalculationRun(c, workPad, size, 0, &timeResult);
    }
    return ENvOk;
}

// ---- The capture -------------------------------------------------------------

namespace {

constexpr uint32_t kCaptureMs = kNvHowCaptureBlocks * kNvHowBlockMs;
constexpr uint16_t kProcessMs = 512;
constexpr uint32_t kReadMarginMs = 300;
constexpr uint8_t kTaps = 15;
constexpr uint32_t kSubBlockMs = 1;
constexpr uint8_t kAlignmentTenths = 1;
constexpr float kAlignmentOffsetS = 0.68f;
constexpr uint32_t kSlotFill = 4;  // records of the first satellites may send bits jobs
constexpr uint32_t kEarlyBlocks = 6;
// Blocks count from 0, so the last job carries 12 blocks and the thirteenth block of a full
// capture sends none.
constexpr uint32_t kLastBitsJobBlock = 11;
// Value of a measurement's source that makes this code treat the entry as not detected.
constexpr uint16_t kRejected = 2;
constexpr uint32_t kBlockBytes = 2 * kNvHowBlockMs;

// The pointer leads into the set itself, so it holds only until the next detection rewrites the
// entries. The count is capped at the array's size before it is used as a bound.
const SNvSvMeasurement* DetectedIn(const SNvMeasurementSet& set, uint8_t prn) {
    for (uint32_t i = 0; i < std::min<uint32_t>(set.count, kNvMaxMeasurements); ++i)
        if (set.entries[i].prn == prn && set.entries[i].source != kRejected) return &set.entries[i];
    return nullptr;
}

SNvTimeSyncSlot* SlotOf(SNvTimeSyncArea& ts, uint8_t prn) {
    for (SNvTimeSyncSlot& s : ts.slots)
        if (s.prn == prn) return &s;
    return nullptr;
}

// A PRN of 0 marks a slot as free, so a slot is taken simply by writing its PRN.
SNvTimeSyncSlot* FreeSlot(SNvTimeSyncArea& ts) {
    for (SNvTimeSyncSlot& s : ts.slots)
        if (s.prn == 0) return &s;
    return nullptr;
}

}  // namespace

// Copies the records that the earlier searches gathered, under their lock. The sort below touches
// the measurement set alone; the requested list keeps the order of the records.
NvStatus NvFmFindHowListBuild(SNvEngineContext* c) {
    SNvFlowState& f = *c->flow;
    SNvMeasurementSet& set = f.measurements;
    SNvSatPredictionList& requested = c->snapRequest.predictedList;
    set = SNvMeasurementSet{};
    requested = SNvSatPredictionList{};
    {
        std::lock_guard<std::mutex> hold(f.extraSats.lock);
        for (const SNvExtraSat& e : f.extraSats.records) {
            // Both lists are checked before either grows, so a satellite enters both or neither.
            // PRNs above 32 are left out, as later code uses the PRN as a bit position and as an
            // index into 32 records.
            if (e.prn == 0 || e.prn > 32 || set.count >= kNvMaxMeasurements ||
                requested.count >= kNvPredMaxEntries)
                continue;
            SNvSvMeasurement& m = set.entries[set.count++];
            m.prn = e.prn;
            m.codePhase = e.codePhase;
            m.doppler = e.doppler;
            m.level = e.level;
            SNvSatPrediction& p = requested.entries[requested.count++];
            p.prn = e.prn;
            p.doppler = e.doppler;
            for (uint32_t k = 0; k < 3; ++k)
                NvFmSubframeDownloadMark(&c->flowInputs, e.prn, k, true);
        }
    }
    // Strongest first matters later: when the channels run out the weakest satellites are dropped,
    // and the order of the channels decides who gets the time-sync slots in block 0.
    for (uint32_t i = 0; i < set.count; ++i)
        for (uint32_t j = i + 1; j < set.count; ++j)
            if (set.entries[j].level > set.entries[i].level)
                std::swap(set.entries[i], set.entries[j]);
    return ENvOk;
}

NvStatus FindHowPrepareSnapNew(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    // The additional search works on the snapshot just taken: the capture
    // lists what it adds only once it has ended.
    if (c->flow->autonomous.additionSent != 0 && c->jenf != nullptr)
        NvJobsExecutorWaitType(c->jenf, kNvAdditionSearchJobType, kNvJobTypeNone);
    NvFmFindHowListBuild(c);
    SNvSnapRequest& r = c->snapRequest;
    c->flow->blockIndex = 0;
    r.snapTracking = 1;
    r.snapLengthMs = kCaptureMs;
    r.blockLengthMs = kNvHowBlockMs;
    r.processLengthMs = kProcessMs;
    // The bits jobs write these three values during the capture, so they are reset before the
    // first block. A captureEndMs of 0 means no early end, as FmWaitBlockCompletion then finds it
    // before any block.
    c->flow->autonomous.lastBlockMs.store(kProcessMs);
    c->flow->autonomous.captureEndMs.store(0);
    c->flow->autonomous.howJobFailures.store(0);
    r.subBlockMs = kSubBlockMs;
    r.tapsPerChannel = kTaps;
    r.snapPeriodTenths = kAlignmentTenths;
    r.timingOffsetS = kAlignmentOffsetS;
    r.detectOnly = 1;
    r.boardParamArg = 0;
    return ENvOk;
}

// Turns the measurement set into channels. The satellites come first and the noise channels last,
// an order SaveCodePhaseFromBlock relies on when it leaves the noise channels out by count.
NvStatus NvFmFindHowSnapPrepare(void* context) {
    SNvEngineContext* c = Ctx(context);
    if (c == nullptr) return ENvInvalidArgument;
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;
    const SNvMeasurementSet& set = f.measurements;
    const SNvGpsTime capture = NvFmTagTime(r.timeTag);
    SNvChannelInput inputs[kNvMaxChannels] = {};
    uint32_t n = 0;
    // Bit prn - 1 stands for a satellite that is measured or requested; the noise channel must use
    // a PRN outside this mask so that it correlates with no expected signal.
    uint32_t used = 0;
    NvStatus last = ENvOk;
    {
        std::lock_guard<std::mutex> hold(f.extraSats.lock);
        for (uint32_t i = 0;
             i < std::min<uint32_t>(set.count, kNvMaxMeasurements) && n < kNvMaxChannels; ++i) {
            const SNvSvMeasurement& m = set.entries[i];
            if (m.prn < 1 || m.prn > 32) continue;
            used |= 1u << (m.prn - 1);
            float dt = 0.0f;
            last = NvTimeDiffSeconds(&capture, &f.extraSats.records[m.prn - 1].time, &dt);
            SNvChannelInput& in = inputs[n++];
            in.prn = m.prn;
            in.doppler = m.doppler;
            in.codePhase = m.codePhase;
            in.elapsedS = dt;
            in.captureLengthMs = r.snapLengthMs;
            in.hasCn0 = true;
            in.cn0 = m.level;
            in.subBlockMs = r.subBlockMs;
        }
    }
    for (uint32_t i = 0; i < r.predictedList.count && i < kNvPredMaxEntries; ++i) {
        const uint8_t p = r.predictedList.entries[i].prn;
        if (p >= 1 && p <= 32) used |= 1u << (p - 1);
    }
    // Takes the lowest free PRN: with 1, 2 and 5 in use the mask is binary 10011 and the noise PRN
    // is 3. The test against 32 comes first so that the shift stays within the mask's width.
    uint8_t noise = 1;
    while (noise <= 32 && ((used >> (noise - 1)) & 1u)) ++noise;
    uint32_t count = 0;
    NvFmChannelsFill(r.channels, kNvMaxChannels, inputs, n, noise, &count);
    for (uint32_t i = 0; i + 1 < count; ++i) r.channels[i].bitPhaseMs = 0;
    // An even number of channels: a second noise channel, room allowing.
    uint8_t noiseChannels = 1;
    // Seven satellites and one noise channel already make eight. Eight satellites and one make
    // nine, so the noise channel is copied to give ten.
    if ((count - 1) % 2 == 0 && count < kNvMaxChannels) {
        r.channels[count] = r.channels[count - 1];
        ++count;
        noiseChannels = 2;
    }
    // Kept for SaveCodePhaseFromBlock, which takes this number off the channel count to find the
    // satellites.
    f.autonomous.noiseChannels = noiseChannels;
    r.channelCount = static_cast<uint16_t>(count);
    r.slotCount = r.channelCount;
    r.noisePrn = noise;
    return last;
}

// Decides before each block whether the capture goes on, and sets blockIndex, on which the states
// of the block pass depend. captureBlocks is read afresh each time, since a bits job may lower it
// while the capture runs.
int NvFmFindHowBlockGuard(uintptr_t, void* context, uint32_t repeatCount, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    c->flow->blockIndex = static_cast<uint16_t>(repeatCount);
    // These hardware errors end the loop at once. Other failures of a block let the next one be
    // read, so one poor block does not cost the whole capture.
    if (previousResult == ENvHwOverrun || previousResult == ENvHwTimerRollUp ||
        previousResult == ENvHwBusErrWatchdog) {
        FM_TRACE(NVLOG_ERROR, "aF7,%d", previousResult);
        return 0;
    }
    return repeatCount < c->flow->autonomous.captureBlocks.load();
}

NvStatus FmWaitBlockCompletion(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvSnapRequest& r = c->snapRequest;
    // The bits job ended the capture inside this block: its read waits for
    // the data up to that end, not for the whole block.
    const uint32_t end = c->flow->autonomous.captureEndMs.load();
    const uint32_t from = static_cast<uint32_t>(c->flow->blockIndex) * r.blockLengthMs;
    // For an end of 7296 and block 7, which starts at 7168, the snap length drops to 7296. The
    // comparisons are strict, so an end that falls exactly on a block's border shortens nothing.
    if (end > from && end < from + r.blockLengthMs && end < r.snapLengthMs) r.snapLengthMs = end;
    return NvFmFlowServices().core.snapReadBlock(
        c, r.startDelayMs + r.blockLengthMs + kReadMarginMs, &c->flow->sampleData, nullptr,
        c->flow->blockIndex);
}

// Detects over the block and spreads the result to the satellite table, the published navigation
// data and the extra-satellite records. It fails when no real satellite was measured, which makes
// the state table skip the rest of this block's pass.
NvStatus FindHowDetectSatellites(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvAutonomousRecord& a = f.autonomous;
    SNvSnapRequest& r = c->snapRequest;
    if (c->fmWorkPad.pointer != nullptr) std::memset(c->fmWorkPad.pointer, 0, c->fmWorkPad.size);
    const uint32_t board = NvFmBoardOffset(c);
    int32_t length = r.processLengthMs;
    // The test is >= and not ==, because a bits job may lower captureBlocks below the block now
    // being processed.
    if (f.blockIndex + 1u >= a.captureBlocks.load()) {
        length = a.lastBlockMs.load();
        FM_TRACE(NVLOG_DEBUG1, "aF8,%d,%d", f.blockIndex, length);
    }
    SNvMeasurementSet& set = f.measurements;
    set.count = 0;
    const SNvGpsTime captured = NvFmTagTime(r.timeTag);
    const uint32_t done = static_cast<uint32_t>(f.blockIndex) * r.blockLengthMs;
    int16_t integrated = 0;
    NvStatus result = NvFmFlowServices().sp.detectStcNc(
        r.tapsPerChannel, &set.count, set.entries, r.channels, r.channelCount, r.slotCount,
        reinterpret_cast<const int8_t*>(f.sampleData), length, 0, 0,
        static_cast<int32_t>(kSubBlockMs), c->fmWorkPad.pointer, c->fmWorkPad.size,
        &c->spThresholds, &captured, static_cast<int16_t>(board + done), 0, &integrated);
    NvFmSetTimeTo(&set, captured);
    if (result >= 0)
        NvFmFlowServices().core.satTableUpdate(c, set.entries, 1, captured.week, captured.seconds,
                                               captured.nanoseconds);
    bool measured = false;
    // The noise channel and rejected entries do not count, so a set that is not empty may still
    // hold no measured satellite.
    for (uint32_t i = 0; i < std::min<uint32_t>(set.count, kNvMaxMeasurements); ++i)
        measured =
            measured || (set.entries[i].prn != r.noisePrn && set.entries[i].source != kRejected);
    if (!measured) {
        // Once the frame is known, a block without satellites is tolerated and the capture runs to
        // its shortened end. Before that there is nothing to gain from going on, so it is stopped.
        if (a.frameFound.load() != 0) {
            FM_TRACE(NVLOG_WARNING, "aF9,%d", f.blockIndex);
        } else {
            FM_TRACE(NVLOG_ERROR, "aF9,%d", f.blockIndex);
            NvFmHowCaptureStop(c);
        }
        return ENvGeneralFailure;
    }
    set.lengthMs = static_cast<uint16_t>(r.snapLengthMs);
    if (result >= 0)
        NvFmFlowServices().core.navInfoPublish(c, &set, &c->navSolution, &r.predictedList);
    NvFmExtraSatsCollect(&f.extraSats, &set, static_cast<int32_t>(done), r.noisePrn, 0.0f);
    return result;
}

// Appends this block's correlation values to the job record of each satellite channel. A satellite
// that is not detected is stored too, with its last known code phase and doppler, so that its
// blocks follow each other without gaps for the bit detection.
NvStatus SaveCodePhaseFromBlock(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;
    SNvTimeSyncArea& ts = f.timeSync;
    const uint32_t board = NvFmBoardOffset(c);
    const uint32_t block = f.blockIndex;
    // The noise channels stand at the end and are left out; the comparison prevents a wrap below
    // zero.
    const uint32_t channels = r.channelCount > f.autonomous.noiseChannels
                                  ? r.channelCount - f.autonomous.noiseChannels
                                  : 0;
    uint32_t slotsTaken = 0;
    NvStatus result = ENvOk;
    for (uint32_t i = 0; i < channels && i < kNvMaxCaptureChannels; ++i) {
        const SNvCaptureChannel& ch = r.channels[i];
        // Block 0 asks for a record to start with; later blocks ask for the one already being
        // filled for this PRN.
        const int32_t index = NvFmBitsJobSlotFind(c, ch.prn, block);
        if (index < 0 || index >= kNvFlowJobRecords) {
            FM_TRACE(NVLOG_WARNING, "aFA,%d,%u", ch.prn, block);
            continue;
        }
        SNvFlowJobRecord& record = f.jobRecords[index];
        SNvBitsJobFields* job = NvFmJobFields<SNvBitsJobFields>(&record);
        const SNvSvMeasurement* detected = DetectedIn(f.measurements, ch.prn);
        SNvSvMeasurement last{};
        {
            // The shared record is copied into last, so the lock is not held while the code phases
            // are saved.
            std::lock_guard<std::mutex> hold(f.extraSats.lock);
            const SNvExtraSat& e = f.extraSats.records[ch.prn - 1];
            if (block == 0 && detected == nullptr) {
                if (e.prn == 0) FM_TRACE(NVLOG_ERROR, "aFB,%d", ch.prn);
                // Without a detection in block 0 the offset comes from the earlier search's
                // record, or is 0 when there is none. It is relative to the channel: a doppler of
                // 1520 on a channel set to 1500 gives 20.
                job->dopplerOffset = e.prn != 0 ? e.doppler - ch.doppler : 0.0f;
                job->latestDopplerOffset = job->dopplerOffset;
            }
            last.prn = ch.prn;
            last.codePhase = e.codePhase;
            last.doppler = e.doppler;
            last.level = e.level;
        }
        if (block == 0) {
            job->captureTime = NvFmTagTime(r.timeTag);
            record.prn = ch.prn;
            if (detected != nullptr) {
                job->dopplerOffset = detected->doppler - ch.doppler;
                job->firstCodePhase = detected->codePhase;
                job->firstDoppler = detected->doppler;
                job->level = detected->level;
                // The channels come strongest first, so when more satellites are detected than
                // there are slots, the strongest ones get them.
                if (slotsTaken < kNvTimeSyncSlots) {
                    ts.slots[slotsTaken].prn = ch.prn;
                    ts.slots[slotsTaken].dopplerOffset = job->dopplerOffset;
                    ++slotsTaken;
                }
                job->firstDetected = 1;
                job->firstDetectionTime = SNvGpsTime{};
            }
        } else if (detected != nullptr) {
            if (job->firstDetected == 0) {
                job->firstDetected = 1;
                const uint32_t ms = block * r.blockLengthMs;
                // Time since the capture's start, not GPS time: for block 3 with 1024 ms blocks it
                // is 3072 ms, stored as 3 s and 72000000 ns.
                job->firstDetectionTime = SNvGpsTime{0, ms / 1000, (ms % 1000) * 1000000u};
                job->firstCodePhase = detected->codePhase;
                job->firstDoppler = detected->doppler;
            }
            SNvTimeSyncSlot* free = FreeSlot(ts);
            // Both tests are needed: a satellite keeps its one slot for the whole capture, and a
            // late one gets a slot only while one is free.
            if (SlotOf(ts, ch.prn) == nullptr && free != nullptr) {
                free->prn = ch.prn;
                free->dopplerOffset = job->dopplerOffset;
            }
        }
        // Follows every detection, while dopplerOffset keeps its value from block 0, the one
        // SendDetectHowJob hands to the bits job.
        if (detected != nullptr) job->latestDopplerOffset = detected->doppler - ch.doppler;
        if (detected != nullptr && block < kEarlyBlocks) ++job->earlyDetections;
        const SNvSvMeasurement& used = detected != nullptr ? *detected : last;
        // A block that would run past the record's array is not stored, and the counters below do
        // not count it either.
        if ((block + 1) * kBlockBytes > sizeof record.blocks) continue;
        result = NvFmFlowServices().sp.codePhaseSave(
            c->fmWorkPad.pointer, c->fmWorkPad.size,
            reinterpret_cast<int8_t*>(record.blocks + block * kBlockBytes), &ch, &used,
            reinterpret_cast<const int8_t*>(f.sampleData), kTaps, r.channelCount,
            static_cast<int32_t>(r.blockLengthMs), static_cast<int32_t>(block),
            static_cast<int32_t>(board), 1, 1, static_cast<int32_t>(i));
        ++job->blockCount;
        if (SNvTimeSyncSlot* slot = SlotOf(ts, ch.prn)) ++slot->blockCounter;
    }
    return result;
}

// Lets a job be sent from the second block on, so that it has at least two blocks of data, and
// stops once a job or the time calculation has found the frame.
int NvFmDetectHowJobGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    const uint32_t block = c->flow->blockIndex;
    return block >= 1 && block <= kLastBitsJobBlock && c->flow->autonomous.frameFound.load() == 0;
}

// Gives the bits job its own copy of the satellite's blocks, so that the capture can go on writing
// to the original record while the job runs. Having no suitable satellite or no free record is not
// an error; the next block tries again.
NvStatus SendDetectHowJob(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    const SNvSnapRequest& r = c->snapRequest;
    // The strongest satellite detected in this block; once its words failed
    // twice where a whole word was in the data (bit errors of its own), the
    // others detected with it in turn, so that the time is not left to the
    // eighth block's calculation and set a subframe late.
    uint8_t candidates[kSlotFill] = {};
    uint32_t count = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(f.measurements.count, kNvMaxMeasurements); ++i) {
        const SNvSvMeasurement& m = f.measurements.entries[i];
        if (m.source == kRejected || m.prn == r.noisePrn) continue;
        const int32_t record = NvFmBitsJobSlotFind(c, m.prn, 1);
        // The first candidate is taken whatever its record is, the others only if theirs is among
        // the first kSlotFill. A first candidate outside that range is turned away further down
        // and no job is sent for it.
        if (count == 0 || (record >= 0 && record < static_cast<int32_t>(kSlotFill)))
            candidates[count++] = m.prn;
        if (count == kSlotFill) break;
    }
    const uint8_t failures = f.autonomous.howJobFailures.load();
    uint8_t prn = count > 0 ? candidates[0] : 0;
    // With three candidates, two failures pick the second, three the third, four the first again.
    if (failures >= kNvBitsJobFailuresToRotate && count > 1)
        prn = candidates[(failures - kNvBitsJobFailuresToRotate + 1) % count];
    const int32_t filled = prn != 0 ? NvFmBitsJobSlotFind(c, prn, 1) : -1;
    if (filled < 0 || filled >= static_cast<int32_t>(kSlotFill)) return ENvOk;
    // The 0 asks for a fresh record to hold the copy, whereas the 1 above looked up the one being
    // filled.
    const int32_t index = NvFmBitsJobSlotFind(c, prn, 0);
    if (index < 0 || index >= kNvFlowJobRecords) return ENvOk;
    const SNvFlowJobRecord& from = f.jobRecords[filled];
    SNvFlowJobRecord& job = f.jobRecords[index];
    const uint32_t blocks = f.blockIndex + 1u;
    SNvBitsJobFields* fields = NvFmJobFields<SNvBitsJobFields>(&job);
    *fields = SNvBitsJobFields{};
    fields->captureTime = NvFmTagTime(r.timeTag);
    fields->dopplerOffset = NvFmJobFields<SNvBitsJobFields>(&from)->dopplerOffset;
    fields->blockCount = static_cast<uint16_t>(blocks);
    const uint32_t bytes = std::min<uint32_t>(blocks * r.blockLengthMs * 2, sizeof job.blocks);
    std::memcpy(job.blocks, from.blocks, bytes);
    job.header.type = kNvBitsJobType;
    job.header.priority = kNvBitsJobPriority;
    // Set before the submit, because the executor may start the job at once and change the state
    // itself.
    job.header.state.store(ENvJobQueued);
    if (c->jobe == nullptr || NvJobsExecutorSubmit(c->jobe, &job.header) != ENvOk) {
        FM_TRACE(NVLOG_WARNING, "aFC,%d", prn);
        // The executor did not take the job, so nothing else would release the record; clearing
        // PRN and state makes it usable for a later block.
        job.prn = 0;
        job.header.state.store(ENvJobFree);
    }
    return ENvOk;
}

// ---- Tables -----------------------------------------------------------------

namespace {

// The first-fix detection over the block, the last block as long as the
// capture was shortened to.
NvStatus FindHowFirstFixDetect(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    const SNvFlowState& f = *c->flow;
    int32_t length = c->snapRequest.processLengthMs;
    if (f.blockIndex + 1u >= f.autonomous.captureBlocks.load())
        length = f.autonomous.lastBlockMs.load();
    return NvFmFirstFixDetect(c, length);
}

#define H(fn) \
    { .handler = fn }
constexpr int32_t kAny = ENvAnyFailure;

namespace BlockRow {
// These values are the row numbers of kBlockStates and serve as jump targets, so both must keep
// the same order. The static_assert after the table compares the number of rows, not their order.
enum : int16_t {
    FmWaitBlockCompletion,
    FindHowDetectSatellites,
    SaveCodePhaseFromBlock,
    SendDetectHowJob,
    DetectSatellitesForFirstFixSolution,
    SaveMeasureHistory,
    SaveBestSnapResults,
    FindHowBlockDataSMTerminate,
    End
};
}  // namespace BlockRow
const SNvStateTransition kBlockToFindHowBlockDataSMTerminate[] = {
    {kAny, BlockRow::FindHowBlockDataSMTerminate}};
// The second member is the row to go to when the guard returns 0: without a bits job the pass
// still continues with the first-fix detection.
const SNvStateGuard kJobG[] = {
    {NvFmDetectHowJobGuard, BlockRow::DetectSatellitesForFirstFixSolution}};
const SNvStateGuard kFirstFixG[] = {{NvFmHistoryGuard, BlockRow::FindHowBlockDataSMTerminate}};
const SNvStateGuard kBestG[] = {{NvFmBetterSnapGuard, BlockRow::FindHowBlockDataSMTerminate}};

const SNvState kBlockStates[] = {
    {ENvStateActionTransitions, H(FmWaitBlockCompletion), 0, nullptr, 1,
     kBlockToFindHowBlockDataSMTerminate, 0, "FmWaitBlockCompletion"},
    {ENvStateActionTransitions, H(FindHowDetectSatellites), 0, nullptr, 1,
     kBlockToFindHowBlockDataSMTerminate, 0, "FindHowDetectSatellites"},
    {ENvStateActionTransitions, H(SaveCodePhaseFromBlock), 0, nullptr, 1,
     kBlockToFindHowBlockDataSMTerminate, 0, "SaveCodePhaseFromBlock"},
    {ENvStateAction, H(SendDetectHowJob), 1, kJobG, 0, nullptr, 0, "SendDetectHowJob"},
    {ENvStateActionTransitions, H(FindHowFirstFixDetect), 1, kFirstFixG, 1,
     kBlockToFindHowBlockDataSMTerminate, 0, "DetectSatellitesForFirstFixSolution"},
    {ENvStateAction, H(SaveMeasureHistory), 0, nullptr, 0, nullptr, 0, "SaveMeasureHistory"},
    {ENvStateAction, H(SaveBestSnapResults), 1, kBestG, 0, nullptr, 0, "SaveBestSnapResults"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0,
     "FindHowBlockDataSMTerminate"},
};
static_assert(std::size(kBlockStates) == BlockRow::End);

}  // namespace

// One block's pass: wait for the data, detect, store the code phases, send a bits job if allowed,
// then do the first-fix work and keep the history and the best snap. The order matters, as the job
// copies blocks that SaveCodePhaseFromBlock has just written, for a satellite picked from this
// block's detections.
const SNvStateMachine FindHowBlockDataSM = {"FindHowBlockDataSM", kBlockStates,
                                            std::size(kBlockStates)};

namespace {

namespace FindHowRow {
// Row numbers of kFindHowStates, to be kept in the table's order just like those of BlockRow.
enum : int16_t {
    FindHowPrepareSnapNew,
    RequestNoneTrackingSnap,
    FindHowBlockDataSM,
    HandleHardwareRecovery,
    StateMachineTermination,
    End
};
}  // namespace FindHowRow
const SNvStateTransition kFindHowToStateMachineTermination[] = {
    {kAny, FindHowRow::StateMachineTermination}};
// A time-out leaves for the end without passing through the hardware recovery. Success and any
// other failure enter the block machine again, where the guard decides whether there is a next
// block.
const SNvStateTransition kBlockLoop[] = {{ENvTimeout, FindHowRow::StateMachineTermination},
                                         {0, FindHowRow::FindHowBlockDataSM},
                                         {kAny, FindHowRow::FindHowBlockDataSM}};
const SNvStateGuard kBlockG[] = {{NvFmFindHowBlockGuard, FindHowRow::HandleHardwareRecovery}};

const SNvState kFindHowStates[] = {
    {ENvStateAction, H(FindHowPrepareSnapNew), 0, nullptr, 0, nullptr, 0, "FindHowPrepareSnapNew"},
    {ENvStateActionTransitions, H(RequestNoneTrackingSnap), 0, nullptr, 1,
     kFindHowToStateMachineTermination, reinterpret_cast<uintptr_t>(&NvFmFindHowSnapPrepare),
     "RequestNoneTrackingSnap"},
    {ENvStateNested, {.machine = &FindHowBlockDataSM}, 1, kBlockG, 3, kBlockLoop, 0, ""},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "StateMachineTermination"},
};
static_assert(std::size(kFindHowStates) == FindHowRow::End);

#undef H

}  // namespace

// The whole search: build the lists and the snap request, start the snap with
// NvFmFindHowSnapPrepare as its channel set-up, then repeat the block pass until its guard
// refuses. That exit leads through HandleHardwareRecovery, whereas a failed snap request goes
// straight to the last row.
const SNvStateMachine FindHowSM = {"FindHowSM", kFindHowStates, std::size(kFindHowStates)};
