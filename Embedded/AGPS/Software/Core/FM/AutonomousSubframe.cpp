// After the time synchronisation: the subframe jobs (JOBE) that decode the
// hand-over-word capture's data from the next subframe on, and the
// operations they share with the subframe-download jobs.
#include "AutonomousSubframe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "AutonomousDownload.h"
#include "AutonomousHowSearch.h"
#include "AutonomousPosition.h"
#include "AutonomousTime.h"
#include "FmContext.h"
#include "FmSatLists.h"
#include "FmSubframes.h"
#include "FmTime.h"
#include "NvAidingBits.h"
#include "NvAidingCallbacks.h"
#include "NvAidingTlm.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvHowCorrelate.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "NvNavBits.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kKindTlm = 0x400;
constexpr uint8_t kHowQualityGood = 45;
constexpr int16_t kUnsyncedHowStart = 30;
constexpr uint32_t kUnsyncedHowTries = 5;
constexpr uint32_t kWeekSeconds = 604800;
constexpr double kTravelS = 0.075;
constexpr uint32_t kSubframeS = 6;
constexpr double kPlanOffsetS = 0.72;
constexpr uint32_t kLongSubframeMs = 6220;
constexpr uint32_t kShortSubframeMs = 3072;
// From the planned point 0.72 s into a subframe to the end of its word 10.
constexpr uint32_t kNextSubframeWordsMs = 5320;
// From the planned point to the start of word 3 (1.2 s into the subframe).
constexpr int32_t kWordsAheadMs = 480;
constexpr int32_t kBitMs = 20;
constexpr uint8_t kSubframeJobPriority = 3;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

}  // namespace

NvStatus NvFmDiffBitsAllocate(void** block, uint32_t n) {
    return NvMemoryAllocate(block, 2 * n, "EPHDL", "DiffBits", __FILE__, __LINE__);
}

uint32_t NvFmSubframeStartSeconds(const SNvGpsTime& captureTime, float edgeMs,
                                  int32_t frameOffset) {
    const double t = static_cast<double>(captureTime.seconds) + captureTime.nanoseconds * 1e-9 +
                     (static_cast<double>(edgeMs) + 20.0 * frameOffset) * 1e-3 - kTravelS;
    const int64_t start = std::llround(t / kSubframeS) * kSubframeS;
    return static_cast<uint32_t>(((start % kWeekSeconds) + kWeekSeconds) % kWeekSeconds);
}

bool NvFmHowSearch(SNvEngineContext* c, uint8_t* workPad, uint32_t size, uint8_t prn,
                   uint32_t expectedSeconds, int16_t frameOffset, bool frameSynchronised,
                   const uint8_t* transitions, const uint8_t* confidences, int32_t bitCount) {
    // The word search reads the hand-over word two bits into its stream, and
    // takes the entry before a bit's own as that bit's reference: the word
    // that starts 30 bits after the frame is read from 27 bits on.
    const int32_t first = frameSynchronised ? frameOffset + 27 : kUnsyncedHowStart;
    if (static_cast<int8_t>(first) <= 0 || first >= bitCount || workPad == nullptr) return false;
    const uint32_t tries = frameSynchronised ? 1 : kUnsyncedHowTries;
    std::memset(workPad, 0, size);
    uint8_t lowest = 0xFF;
    bool found = false;
    for (uint32_t k = 0; k < tries && !found; ++k) {
        const int32_t g = first + static_cast<int32_t>(k);
        if (bitCount - g < 32) break;
        uint32_t seconds = 0;
        int16_t offset = 0;
        uint8_t quality = 0;
        const NvStatus st = NvFmFlowServices().nav.navBitsFindHow(
            workPad, nullptr, &c->spThresholds, expectedSeconds, nullptr, nullptr,
            static_cast<uint16_t>(bitCount - g), transitions + g, confidences + g, &seconds,
            &offset, &quality);
        lowest = std::min(lowest, quality);
        found = st >= 0;
        if (found) FM_TRACE(NVLOG_DEBUG2, "aS0,%d,%u,%d", prn, seconds, g);
        if (quality < kHowQualityGood) break;
    }
    if (!found && lowest != 0xFF && lowest >= kHowQualityGood) {
        std::atomic_ref<uint32_t>(c->flow->autonomous.failedHowSearches).fetch_add(1);
        FM_TRACE(NVLOG_DEBUG2, "aS1,%d,%u,%u", prn, expectedSeconds,
                 c->flow->autonomous.failedHowSearches);
    }
    return found;
}

NvStatus NvFmTlmAidingStore(SNvEngineContext* c, uint8_t prn, uint32_t word,
                            const SNvGpsTime& time) {
    SNvTlmEntry entry{};
    entry.svId = prn;
    entry.state = 1;
    entry.tlmWord = word;
    entry.time = time;
    FM_TRACE(NVLOG_INFO, "aS2,%d,%08X", prn, word);
    SNvGpsTime at = time;
    return NvFmFlowServices().aiding.aidingStore(c, kKindTlm, NV_AIDING_SET_ONE, &entry, &at, 1);
}

bool NvFmFixTableTimeUpdate(SNvEngineContext* c, const SNvSubframeData& d, float edgeMs,
                            int32_t frameOffset, int32_t nanoseconds) {
    SNvFixSatTable& table = c->flow->fixSats;
    if (frameOffset == 0 || frameOffset == kNvFrameOffsetNone || !(edgeMs > 1e-7f)) return false;
    // A capture that began inside its subframe holds no subframe start the
    // snapshot fix can time it by: timed by the one before (a negative frame
    // time) or the next (seconds into the capture) the fix came out seconds
    // off in time, which the first position then took off every stored epoch
    // and the clock. The satellite keeps its mark from a capture that held
    // the start, or stays to be timed.
    if (frameOffset < 0) return false;
    SNvFixSatEntry* entry = nullptr;
    for (SNvFixSatEntry& e : table.entries)
        if (e.prn == d.prn) entry = &e;
    if (entry == nullptr) {
        for (SNvFixSatEntry& e : table.entries) {
            if (e.prn != 0) continue;
            entry = &e;
            break;
        }
        if (entry == nullptr) return false;
        *entry = SNvFixSatEntry{};
        table.count = static_cast<uint8_t>(std::min<int>(table.count + 1, kNvFixSatEntries));
    }
    entry->prn = d.prn;
    if (d.subframeIndex < 8)
        entry->subframeSeen = static_cast<uint8_t>(entry->subframeSeen | (1u << d.subframeIndex));
    entry->bitEdgeMs = edgeMs;
    entry->captureTime = d.captureTime;
    NvFmTimeAddNanoseconds(&entry->captureTime, 0, nanoseconds);
    entry->firstMeasurementTime = d.firstMeasurementTime;
    entry->howBitOffset = static_cast<int16_t>(frameOffset);
    entry->doppler = d.doppler;
    entry->codePhase = d.codePhase;
    entry->frameTimeMs = static_cast<float>(frameOffset) * 20.0f + edgeMs;
    entry->valid = 1;
    const uint32_t b = NvFmPrnBit(d.prn);
    table.retimeMask &= ~b;
    c->flow->autonomousFix.staleMask.fetch_and(~b);
    FM_TRACE(NVLOG_DEBUG2, "aS3,%d,%d,%.2f", d.prn, frameOffset, edgeMs);
    return true;
}

namespace {

constexpr float kHowFirstMs = 660.0f;
constexpr float kHowLastMs = 760.0f;
// A fix-table mark is the bit before the subframe's first one, counted in
// whole bits from the first detected bit: the hand-over word begins 31 bits
// after it.
constexpr int32_t kHowFrameBits = 31;
constexpr int32_t kHowSpanMs = 3072;
constexpr int32_t kHowMinValues = 1024;  // one block of 2-ms sums
constexpr uint32_t kTwoWords = 60;

}  // namespace

bool NvFmHowFrameOffset(float positionMs, float edgeMs, int32_t* frameOffset) {
    if (!(positionMs > kHowFirstMs && positionMs < kHowLastMs)) return false;
    // Whole bits counted from the satellite's own bit edge: counted from the
    // start of the data, a word found a tenth of a millisecond past a bit
    // boundary whose edge lies just before it (edge 19.94 ms, word at
    // 720.1 ms) was taken one bit late, and the mark put the satellite
    // 20 ms, 6,000 km, off.
    *frameOffset = static_cast<int32_t>(std::lround((positionMs - edgeMs) * 0.05f)) - kHowFrameBits;
    return true;
}

bool NvFmHowCorrelation(SNvEngineContext* c, const SNvSubframeData& d, int16_t edgeMs,
                        uint8_t* workPad, uint32_t size, int32_t* frameOffset) {
    const uint32_t tow = (d.captureTime.seconds + 1) % kWeekSeconds;
    const SNvTlmCollection* tlm = nullptr;
    const SNvBitsRecord* stored = nullptr;
    if (NvFmFlowServices().aiding.navBitsSources != nullptr)
        NvFmFlowServices().aiding.navBitsSources(c, &tlm, &stored);
    int8_t predicted[kTwoWords] = {};
    uint32_t valid = 0;
    const uint8_t antiSpoof = static_cast<uint8_t>(c->working.spoofBit > 0 ? 1 : 0);
    NvNavBitsPredict(tow, antiSpoof, d.prn, stored != nullptr ? 1 : 0, stored, predicted, &valid);
    // The data from the edge in 2-ms sums, as long as the capture has them.
    const int32_t values =
        std::min<int32_t>(kHowSpanMs - static_cast<uint16_t>(edgeMs), d.lengthMs - edgeMs) / 2;
    if (valid == 0 || edgeMs < 0 || values < kHowMinValues || workPad == nullptr ||
        size < NvHowGetWorkSize()) {
        FM_TRACE(NVLOG_WARNING, "aSa,%d,%u,%u,%d", d.prn, tow, valid, values);
        return false;
    }
    void* block = nullptr;
    if (NvMemoryAllocate(&block, 2u * static_cast<uint32_t>(values), "EPHDL", "HowSeries", __FILE__,
                         __LINE__) != ENvOk ||
        block == nullptr)
        return false;
    auto* series = static_cast<int8_t*>(block);
    bool found = false;
    if (NvFmPairSum(series, d.values + 2 * edgeMs, 2u * static_cast<uint32_t>(values)) == ENvOk) {
        std::memset(workPad, 0, size);
        float peak = 0.0f, timeMs = 0.0f, frequency = 0.0f, margin = 0.0f;
        int8_t tap = 0;
        const int32_t st = NvFmFlowServices().sp.howCorrelateSeries(
            workPad, size, series, 0, 1, 1, values, 2, predicted + kNvWordBits, 0, 0.0f, d.level,
            &peak, &timeMs, &frequency, &margin, &tap);
        const float position = timeMs + edgeMs;
        const float edge = c->flow->autonomousFix.bitEdgeMs[d.prn - 1];
        if (st >= 0 && NvFmHowFrameOffset(position, edge, frameOffset)) {
            FM_TRACE(NVLOG_DEBUG2, "aSb,%d,%.1f,%d", d.prn, position, *frameOffset);
            NvFmFixTableTimeUpdate(c, d, edge, *frameOffset, 0);
            found = true;
        } else {
            FM_TRACE(NVLOG_WARNING, "aSc,%d,%d,%.1f", d.prn, st, position);
        }
    }
    NvMemoryFree(&block, __FILE__, __LINE__);
    return found;
}

// ---- After the time synchronisation ----------------------------------------------------

uint32_t NvFmSubframeJobLengthMs(uint32_t subframeIndex) {
    return subframeIndex <= 2 ? kLongSubframeMs : kShortSubframeMs;
}

void NvFmSubframePlan(const SNvGpsTime& reference, int32_t boardOffsetMs, SNvGpsTime* planned,
                      int32_t* captureOffsetMs, float* remainderMs) {
    // The next point of the 6-s grid, 0.72 s on, after the reference.
    const double t = static_cast<double>(reference.seconds) + reference.nanoseconds * 1e-9;
    double next = std::floor(t / kSubframeS) * kSubframeS + kPlanOffsetS;
    if (next <= t) next += kSubframeS;
    const double dt = (next - t) * 1000.0;
    *planned = reference;
    NvTimeAddSeconds(planned, next - t);
    *captureOffsetMs = static_cast<int32_t>(dt) - boardOffsetMs;
    *remainderMs = static_cast<float>(dt - *captureOffsetMs);
}

NvStatus SubFrameSendJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvAutonomousRecord& a = f.autonomous;
    SNvSnapRequest& r = c->snapRequest;
    NvStatus last = ENvOk;
    if (a.frameFound.load() != 0 && a.timeSynchronised.load() != 0) {
        r.snapTracking = 1;
        r.subBlockMs = 1;
        r.detectOnly = 1;
        r.processLengthMs = 512;
        r.blockLengthMs = 512;
        r.snapPeriodTenths = 60;
        r.timingOffsetS = static_cast<float>(kPlanOffsetS);
        r.boardParamArg = 0;
        const SNvGpsTime reference = f.timeSync.newReferenceTime;
        uint32_t board = 0;
        if (f.common.boardOffsetSwitch) NvFmFlowServices().hw.hwGetBoardParam(c->hw, &board, 1, 0);
        SNvGpsTime planned{};
        int32_t offsetMs = 0;
        float remainder = 0.0f;
        NvFmSubframePlan(reference, static_cast<int32_t>(board), &planned, &offsetMs, &remainder);
        a.subframeRemainderMs = remainder;
        const uint8_t index = NvFmSubframeIndex(static_cast<int64_t>(planned.seconds));
        FM_TRACE(NVLOG_DEBUG2, "aS4,%d,%.3f,%u", offsetMs, remainder, index);
        for (SNvFlowJobRecord& record : f.jobRecords) {
            if (record.header.state.load() != ENvJobPreparing || record.prn == 0 ||
                record.prn == r.noisePrn)
                continue;
            SNvBitsJobFields* job = NvFmJobFields<SNvBitsJobFields>(&record);
            job->subframeIndex = index;
            job->captureTime = planned;
            NvFmTimeAddNanoseconds(&job->firstDetectionTime,
                                   static_cast<int32_t>(reference.seconds),
                                   static_cast<int32_t>(reference.nanoseconds));
            job->firstDetectionTime.week = reference.week;
            job->captureOffsetMs = offsetMs;
            job->subMsRemainder = remainder;
            // The job's data begin seconds into the capture: their residual
            // carrier is the latest block's, not block 0's. On a turning car
            // the two lay 70-150 Hz apart, beyond the bit synchronisation's
            // +-40 Hz, which then put the edge half a bit off.
            job->dopplerOffset = job->latestDopplerOffset;
            record.header.type = kNvSubframeJobType;
            record.header.priority = kSubframeJobPriority;
            record.header.abortRequest = 0;
            record.header.state.store(ENvJobQueued);
            last = c->jobe != nullptr ? NvJobsExecutorSubmit(c->jobe, &record.header)
                                      : ENvGeneralFailure;
            if (last != ENvOk) {
                record.prn = 0;
                record.header.state.store(ENvJobFree);
            }
        }
    }
    for (SNvFlowJobRecord& record : f.jobRecords) {
        if (record.header.state.load() != ENvJobPreparing) continue;
        FM_TRACE(NVLOG_WARNING, "aS5,%d", record.prn);
        record.prn = 0;
        record.header.type = 0;
        std::memset(record.fields, 0, sizeof record.fields);
        record.header.state.store(ENvJobFree);
    }
    uint32_t jobe = 0, jenf = 0;
    if (c->jobe != nullptr) NvJobsExecutorGetQueued(c->jobe, &jobe);
    if (c->jenf != nullptr) NvJobsExecutorGetQueued(c->jenf, &jenf);
    FM_TRACE(NVLOG_DEBUG2, "aS6,%u,%u", jobe, jenf);
    return last;
}

NvStatus NvFmSubFrameJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size) {
    SNvEngineContext* c = Ctx(context);
    auto* record = reinterpret_cast<SNvFlowJobRecord*>(job);
    const SNvBitsJobFields& d = *NvFmJobFields<SNvBitsJobFields>(record);
    if (job->abortRequest.load() != 0) {
        FM_TRACE(NVLOG_DEBUG2, "aS7,%d", record->prn);
        return ENvOk;
    }
    // The hand-over-word capture's data from the planned capture's start.
    const int32_t blocksMs =
        static_cast<int32_t>(d.blockCount) * static_cast<int32_t>(kNvHowBlockMs);
    const int32_t room = static_cast<int32_t>(sizeof record->blocks / 2);
    const int32_t available = std::min(blocksMs, room);
    const int32_t from = d.captureOffsetMs;
    const int32_t left = available - from;
    if (from < 0 || left <= 0) {
        FM_TRACE(NVLOG_WARNING, "aS8,%d,%d,%d", record->prn, from, blocksMs);
        return ENvOk;
    }
    SNvSubframeData in{};
    in.prn = record->prn;
    in.subframeIndex = d.subframeIndex;
    in.values = reinterpret_cast<const int8_t*>(record->blocks) + 2 * from;
    in.lengthMs =
        std::min<int32_t>(left, static_cast<int32_t>(NvFmSubframeJobLengthMs(d.subframeIndex)));
    in.dopplerOffset = d.dopplerOffset;
    in.remainderMs = d.subMsRemainder;
    in.captureTime = d.captureTime;
    in.firstMeasurementTime = d.firstDetectionTime;
    in.codePhase = d.firstCodePhase;
    in.doppler = d.firstDoppler;
    in.earlyBlocks = d.earlyDetections;
    in.level = d.level;
    in.howCorrelation = true;
    const int32_t captureEnd = static_cast<int32_t>(c->flow->autonomous.captureEndMs.load());
    const int32_t held = captureEnd > 0 ? std::min(available, captureEnd) : available;
    // A capture that began after the planned point of its subframe, but
    // before word 3, still holds that subframe's words 3 to 10 although the
    // plan moved on to the next one. Its data keep the plan's bit phase (a
    // whole number of bits from the planned point) and hold no hand-over word.
    const int32_t before = from - static_cast<int32_t>(kSubframeS * 1000);
    if (before < 0 && before > -kWordsAheadMs && d.subframeIndex >= 1 && d.subframeIndex <= 3) {
        const int32_t bits = (-before + kBitMs - 1) / kBitMs;
        const int32_t start = before + bits * kBitMs;
        SNvSubframeData earlier = in;
        earlier.subframeIndex = static_cast<uint8_t>(d.subframeIndex - 1);
        earlier.values = reinterpret_cast<const int8_t*>(record->blocks) + 2 * start;
        earlier.lengthMs = std::min(from, held) - start;
        earlier.howCorrelation = false;
        NvTimeAddSeconds(&earlier.captureTime, (bits * kBitMs) * 1e-3 - kSubframeS);
        const NvStatus first = NvFmSubframeBitsProcess(c, earlier, workPad, size);
        FM_TRACE(NVLOG_DEBUG2, "aS9,%d,%u,%d", record->prn, earlier.subframeIndex, first);
    }
    const NvStatus st = NvFmSubframeBitsProcess(c, in, workPad, size);
    FM_TRACE(NVLOG_DEBUG2, "aS9,%d,%u,%d", record->prn, d.subframeIndex, st);
    // A capture that began late enough to miss one hand-over word ran on
    // through the next subframe: its words are decoded too, or that subframe
    // waits a whole frame for its own pass.
    const int32_t next = from + static_cast<int32_t>(kSubframeS * 1000);
    if (d.subframeIndex < 2 && held - next >= static_cast<int32_t>(kNextSubframeWordsMs)) {
        in.subframeIndex = static_cast<uint8_t>(d.subframeIndex + 1);
        in.values = reinterpret_cast<const int8_t*>(record->blocks) + 2 * next;
        in.lengthMs = std::min<int32_t>(held - next, static_cast<int32_t>(kLongSubframeMs));
        NvTimeAddSeconds(&in.captureTime, kSubframeS);
        const NvStatus second = NvFmSubframeBitsProcess(c, in, workPad, size);
        FM_TRACE(NVLOG_DEBUG2, "aS9,%d,%u,%d", record->prn, in.subframeIndex, second);
    }
    return ENvOk;
}

namespace {

#define H(fn) \
    { .handler = fn }

namespace SendJobsRow {
enum : int16_t { SubFrameSendJobs, SendInitialPositionJob, End };
}  // namespace SendJobsRow
const SNvState kSendJobsStates[] = {
    {ENvStateAction, H(SubFrameSendJobs), 0, nullptr, 0, nullptr, 0, "SubFrameSendJobs"},
    {ENvStateAction, H(SendInitialPositionJob), 0, nullptr, 0, nullptr, 0,
     "SendInitialPositionJob"},
};
static_assert(std::size(kSendJobsStates) == SendJobsRow::End);

#undef H

}  // namespace

const SNvStateMachine SendJobsToProcessSM = {"SendJobsToProcessSM", kSendJobsStates,
                                             std::size(kSendJobsStates)};
