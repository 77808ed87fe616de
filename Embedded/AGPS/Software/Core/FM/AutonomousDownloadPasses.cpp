// The autonomous start's download passes: the tracking pass that keeps the
// download list's code phases and Dopplers current, the streamed subframe
// capture whose blocks become subframe-download jobs, and the search for
// more satellites, one of them per multi-snapshot plan.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "AutomaticMode.h"
#include "AutonomousDownload.h"
#include "AutonomousPosition.h"
#include "AutonomousSearch.h"
#include "AutonomousTimeSync.h"
#include "FlowChannels.h"
#include "FmContext.h"
#include "FmHardware.h"
#include "FmLevels.h"
#include "FmSatLists.h"
#include "FmSharedStates.h"
#include "FmSlots.h"
#include "FmTime.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

// The tracking pass captures and processes this length in one piece; the subframe pass uses it as
// the length of one streamed block.
constexpr uint16_t kPassLengthMs = 512;
// Added to the start delay and the block length when waiting for a block: with a delay of 1500 ms
// the wait is 1500 + 512 + 300 = 2312 ms.
constexpr uint32_t kReadMarginMs = 300;
constexpr uint8_t kTaps = 15;
// Measurements whose source has this value count as not measured in MeasuredIn.
constexpr uint16_t kRejected = 2;
constexpr uint32_t kSubframeDelayLimitMs = 1500;
constexpr uint32_t kSlotKindShort = kNvSnapSubframeShort;
constexpr uint32_t kSlotKindLong = kNvSnapSubframeLong;
// Where in a subframe capture its subframe is judged: the short capture
// starts half a second before its subframe, the long one 0.72 s into it.
constexpr double kSlotSubframeOffsetS = 1.0;
// Blocks 0 to 5 count as early, which is the first 6 * 512 = 3072 ms of a capture.
constexpr uint32_t kEarlyBlocks = 6;
// One past the subframe indices 0 to 4, so it matches no real subframe while no capture is
// running.
constexpr uint32_t kNoSubframe = 5;
// The one scheduling status for which DownloadDataCalculateMultiSnapsTime sleeps before it reports
// the failure.
constexpr int32_t kTimerRollUp = -4107;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

// The planned slot of kind into the request (time tag and start delay).
NvStatus TakeSlot(SNvEngineContext* c, uint32_t kind) {
    // The slot is looked up before anything is written, so a plan without this kind leaves the
    // request and snapSlot as they were and hands the lookup's status back. The copy kept in
    // snapSlot and the time tag in the request come from the same record and have to stay in step.
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;
    uint32_t slot = 0;
    const NvStatus st = NvFmMultiSnapSlotFind(&f, kind, &slot);
    if (st != ENvOk) return st;
    const SNvSnapSlotRecord& s = f.multiSnapSlots[slot].record;
    f.snapSlot = s;
    r.timeTag.counter = s.counterLow;
    r.timeTag.week = s.week;
    r.timeTag.seconds = s.seconds;
    r.timeTag.nanoseconds = s.nanoseconds;
    r.startDelayMs = f.multiSnapSlots[slot].delayMs;
    return ENvOk;
}

// Returns the first entry for the satellite that was not rejected and has a nonzero level, or
// null. The pointer leads into the set itself, so it holds only until the next detection
// overwrites the entries.
const SNvSvMeasurement* MeasuredIn(const SNvMeasurementSet& set, uint8_t prn) {
    for (uint32_t i = 0; i < std::min<uint32_t>(set.count, kNvMaxMeasurements); ++i)
        if (set.entries[i].prn == prn && set.entries[i].source != kRejected &&
            set.entries[i].level != 0.0f)
            return &set.entries[i];
    return nullptr;
}

// The detection over the current block (the whole capture for a tracking
// pass) into the current measurement set.
NvStatus DetectBlock(SNvEngineContext* c) {
    // Shared by the tracking pass and the subframe blocks. It detects over one stretch of samples,
    // then spreads the result to the satellite table, the last measurements, the download list and
    // the extra satellites. The measurement set is overwritten on each call, so whoever needs a
    // block's result has to read it before the next detection.
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;
    const uint32_t board = NvFmBoardOffset(c);
    // The detector starts from a zeroed work pad. DownloadBlockSaveCodePhase later passes the same
    // pad to codePhaseSave, so the pad must not be reused between the two.
    if (c->fmWorkPad.pointer != nullptr) std::memset(c->fmWorkPad.pointer, 0, c->fmWorkPad.size);
    SNvMeasurementSet& set = f.measurements;
    set.count = 0;
    // Milliseconds of the capture that lie before this block. The tracking pass sets the block
    // length to 0, so this is 0 there and the whole capture is processed.
    const uint32_t done = static_cast<uint32_t>(f.blockIndex) * r.blockLengthMs;
    const uint32_t left = r.snapLengthMs > done ? r.snapLengthMs - done : 0;
    // The last block may be shorter than the others: in a capture of 5020 ms block 9 starts at 9 *
    // 512 = 4608, leaving 412 ms to process. Past the end the length becomes 0 instead of wrapping
    // around.
    const int32_t length = static_cast<int32_t>(std::min<uint32_t>(r.processLengthMs, left));
    const SNvGpsTime captured = NvFmTagTime(r.timeTag);
    int16_t integrated = 0;
    NvStatus result = NvFmFlowServices().sp.detectStcNc(
        r.tapsPerChannel, &set.count, set.entries, r.channels, r.channelCount, r.slotCount,
        reinterpret_cast<const int8_t*>(f.sampleData), length, 0, 0, r.subBlockMs,
        c->fmWorkPad.pointer, c->fmWorkPad.size, &c->spThresholds, &captured,
        static_cast<int16_t>(board + done), 0, &integrated);
    NvFmSetTimeTo(&set, captured);
    set.lengthMs = static_cast<uint16_t>(r.snapLengthMs);
    // Runs before an empty set is turned into a failure, so a detection that succeeds without
    // finding satellites still reaches the table update, while the publishing further down is left
    // out.
    if (result >= 0)
        NvFmFlowServices().core.satTableUpdate(c, set.entries, 1, captured.week, captured.seconds,
                                               captured.nanoseconds);
    set.detectionPass = 1;
    // An empty set after a successful detection is reported as a general failure, so the state
    // tables can treat "nothing found" like other failures. A failure the detector reported itself
    // keeps its own status.
    if (set.count != 0)
        set.kind = 1;
    else if (result >= 0)
        result = ENvGeneralFailure;
    SNvDownloadList& d = f.downloadList;
    for (uint32_t i = 0; i < set.count && i < kNvMaxMeasurements; ++i) {
        const SNvSvMeasurement& m = set.entries[i];
        // Kept for satellites with a level of 0 too, unlike the download list below.
        // DownloadBlockSaveCodePhase falls back on this entry when a later block does not measure
        // the satellite.
        if (m.prn >= 1 && m.prn <= kNvSatSlots) f.autonomous.lastMeasurements[m.prn - 1] = m;
        if (m.level == 0.0f || NvFmPrnBit(m.prn) == 0) continue;
        // Only satellites already in the download list are refreshed; a newly seen one is not
        // added here. The stored time is the capture's time tag, from which
        // NvFmDownloadSnapPrepare later works out how old the code phase and Doppler are, so entry
        // and time have to be replaced together.
        for (uint32_t k = 0; k < d.set.count && k < kNvMaxMeasurements; ++k) {
            if (d.set.entries[k].prn != m.prn) continue;
            d.set.entries[k] = m;
            d.times[m.prn - 1] = captured;
            d.ages[m.prn - 1] = 0;
        }
    }
    if (result >= 0)
        NvFmFlowServices().core.navInfoPublish(c, &set, &c->navSolution, &r.predictedList);
    // Collected whatever the detection's status was. NvFmFirstFixDetect, by contrast, collects
    // only after a success.
    NvFmExtraSatsCollect(&f.extraSats, &set, static_cast<int32_t>(done), r.noisePrn, 0.0f);
    return result;
}

}  // namespace

// ---- Channels --------------------------------------------------------------------

NvStatus NvFmDownloadSnapPrepare(void* context) {
    // Runs as the prepare callback of both the tracking and the subframe request. It turns the
    // download list into channel records for the capture time already in the request, so the time
    // tag, capture length, sub-block length and board argument must be set before the request is
    // made.
    SNvEngineContext* c = Ctx(context);
    if (c == nullptr) return ENvInvalidArgument;
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;
    const SNvDownloadList& d = f.downloadList;
    const SNvGpsTime capture = NvFmTagTime(r.timeTag);
    SNvChannelInput inputs[kNvMaxChannels] = {};
    uint32_t n = 0;
    NvStatus last = ENvOk;
    for (uint32_t i = 0; i < std::min<uint32_t>(d.set.count, kNvMaxMeasurements); ++i) {
        const SNvSvMeasurement& m = d.set.entries[i];
        // A PRN without a bit in the satellite masks is skipped before it is used as an index into
        // the times.
        if (NvFmPrnBit(m.prn) == 0) continue;
        // Room for the noise channels: the records never run past 16.
        if (n + 2 > kNvMaxChannels) {
            FM_TRACE(NVLOG_WARNING, "aW0,%d", m.prn);
            continue;
        }
        // The age of the stored measurement at the new capture. It goes along with the old code
        // phase and Doppler, which are passed on unchanged as of their own time.
        float dt = 0.0f;
        last = NvTimeDiffSeconds(&capture, &d.times[m.prn - 1], &dt);
        SNvChannelInput& in = inputs[n++];
        in.prn = m.prn;
        in.doppler = m.doppler;
        in.codePhase = m.codePhase;
        in.elapsedS = dt;
        in.captureLengthMs = r.snapLengthMs;
        in.boardOffset = r.boardParamArg != 0;
        in.subBlockMs = r.subBlockMs;
        // Satellites without an entry among the solution levels keep hasCn0 false, so a missing
        // level is not mistaken for a level of zero. If a PRN is listed twice, the later entry
        // wins.
        for (uint32_t k = 0; k < f.solutionLevels.count && k < std::size(f.solutionLevels.entries);
             ++k) {
            if (f.solutionLevels.entries[k].prn != m.prn) continue;
            in.hasCn0 = true;
            in.cn0 = f.solutionLevels.entries[k].cn0;
        }
    }
    const uint8_t noise = NvFmNoisePrn(&r.predictedList);
    uint32_t count = 0;
    NvFmChannelsFill(r.channels, kNvMaxChannels, inputs, n, noise, &count);
    // The plan knows no ranges: its records carry no bit phase.
    for (uint32_t i = 0; i < count; ++i) r.channels[i].bitPhaseMs = 0;
    uint8_t noiseChannels = 1;
    // With an even number of satellites the last record is duplicated as a second noise channel,
    // which evens out the total: four satellites and one noise record make 5, and the copy makes
    // 6. Five satellites and one noise record are 6 already. The copy comes after the bit phases
    // are cleared, so it carries 0 as well.
    if (n % 2 == 0 && count < kNvMaxChannels) {
        r.channels[count] = r.channels[count - 1];
        ++count;
        noiseChannels = 2;
    }
    // Recorded because the channel count alone does not tell whether one or two of the records are
    // noise.
    f.autonomous.noiseChannels = noiseChannels;
    r.channelCount = static_cast<uint16_t>(count);
    r.slotCount = r.channelCount;
    r.noisePrn = noise;
    r.tapsPerChannel = kTaps;
    return last;
}

// ---- The choice of the pass ----------------------------------------------------

bool NvFmSubframeSlotUsable(SNvEngineContext* c, uint32_t kind, bool stale, uint32_t* index) {
    // Checks in turn that the plan has the kind, that its slot can be found, that its delay is
    // within the limit and that the subframe it would catch is wanted. The index is written only
    // when all of this holds, so callers must not read it after a false result.
    SNvFlowState& f = *c->flow;
    if ((c->multiSnapSlotMask & (1u << kind)) == 0) return false;
    uint32_t slot = 0;
    if (NvFmMultiSnapSlotFind(&f, kind, &slot) != ENvOk) return false;
    const uint32_t delay = f.multiSnapSlots[slot].delayMs;
    if (NvFmLimitCheck(0, kSubframeDelayLimitMs, delay) != ENvOk) return false;
    const SNvSnapSlotRecord& s = f.multiSnapSlots[slot].record;
    const double at = static_cast<double>(s.seconds) + s.nanoseconds * 1e-9 + kSlotSubframeOffsetS;
    // The remainder keeps the time inside the week: a slot at 604799.5 s is judged at 604800.5 s,
    // which becomes second 0 of the week.
    const uint32_t i = NvFmSubframeOfTime(static_cast<uint32_t>(at) % 604800u);
    if (stale) {
        // For stale data the long capture serves indices 0 and 4 and the short one 1 to 3, so each
        // index belongs to exactly one kind. The need masks are not consulted here.
        if (kind == kSlotKindLong ? (i != 0 && i != 4) : (i < 1 || i > 3)) return false;
    } else {
        // Outside the stale case only indices 0 to 2 qualify, and only while some satellite still
        // needs that subframe. The range test comes first because sfNeed is read with the index.
        if (i > 2 || f.sfNeed[i] == 0) return false;
        if (kind == kSlotKindLong ? i != 0 : (i != 1 && i != 2)) return false;
    }
    *index = i;
    FM_TRACE(NVLOG_DEBUG1, "aW1,%s,%u,%u,%u", kind == kSlotKindLong ? "LONG" : "SHORT", i, delay,
             kSubframeDelayLimitMs);
    return true;
}

namespace {

// Tries the long capture before the short one and stores the choice as a side effect:
// DownloadSubFramePrepareSnap reads both the subframe index and the snapshot kind. Returns 0 when
// a slot was chosen and 1 when none fits, leaving the stored choice alone in that case.
int SubframeChoice(SNvEngineContext* c, bool stale) {
    for (uint32_t kind : {kSlotKindLong, kSlotKindShort}) {
        uint32_t index = 0;
        if (!NvFmSubframeSlotUsable(c, kind, stale, &index)) continue;
        c->flow->autonomous.processingSubframe = static_cast<uint8_t>(index);
        c->snapshotKind = static_cast<uint8_t>(kind);
        return 0;
    }
    return 1;
}

}  // namespace

int NvFmSubframeDownloadGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    return SubframeChoice(Ctx(context), false);
}

int NvFmStaleSubframeGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    SNvEngineContext* c = Ctx(context);
    // Without a stale satellite the guard declines before SubframeChoice can change the stored
    // subframe and kind.
    if (c->flow->autonomousFix.staleMask.load() == 0) return 1;
    return SubframeChoice(c, true);
}

NvStatus DownloadDataCalculateMultiSnapsTime(uintptr_t, void* context, NvStatus previousResult,
                                             uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    const NvStatus st = NvFmFlowServices().core.multiSnapSchedule(c);
    // The sleep holds up the retry that may follow; the status is still returned as a failure, and
    // the table sends it to the hardware recovery.
    if (st == kTimerRollUp) NvOsSleep(10000);
    // The flow's slots are replaced only by a schedule that was computed successfully. The pass
    // guards and TakeSlot read the slots taken here, so this has to come before them.
    if (st == ENvOk) NvFmMultiSnapScheduleTake(c->flow, &c->snapRequest.schedule);
    return st;
}

// ---- The tracking pass -------------------------------------------------------------

NvStatus CSTrackSatellitesPrepareSnap(uintptr_t, void* context, NvStatus previousResult,
                                      uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvSnapRequest& r = c->snapRequest;
    // DetectBlock derives its offset from the block index, so an index left over from a streamed
    // capture must not survive into this pass.
    c->flow->blockIndex = 0;
    r.snapTracking = 1;
    r.snapLengthMs = kPassLengthMs;
    r.blockLengthMs = 0;
    r.processLengthMs = kPassLengthMs;
    r.snapPeriodTenths = 10;
    r.timingOffsetS = 0.0f;
    r.subBlockMs = 2;
    r.boardParamArg = 1;
    r.detectOnly = 0;
    // Without a multi-snapshot plan the request keeps the time tag and start delay it already has.
    if (c->multiSnapSlotMask == 0) return ENvOk;
    const NvStatus st = TakeSlot(c, ENvSnapTracking);
    if (st != ENvOk) return st;
    c->snapshotKind = ENvSnapTracking;
    FM_TRACE(NVLOG_DEBUG1, "aW2,%u", r.startDelayMs);
    return ENvOk;
}

NvStatus TrackSatellitesDetect(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    return DetectBlock(c);
}

// ---- The subframe pass -------------------------------------------------------------

uint32_t NvFmSubframeCaptureMs(uint32_t subframeIndex, bool passEmpty) {
    // An empty pass wins over the index. Cut into blocks of 512 ms, 3072 ms are exactly 6 blocks,
    // 5020 ms are 9 full blocks and one of 412 ms, and 6220 ms are 12 full blocks and one of 76
    // ms.
    if (passEmpty) return 3072;
    if (subframeIndex == 0) return 6220;
    if (subframeIndex <= 2) return 5020;
    return 3072;
}

NvStatus DownloadSubFramePrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvAutonomousRecord& a = f.autonomous;
    SNvSnapRequest& r = c->snapRequest;
    const uint32_t index = a.processingSubframe;
    c->engineState.fetch_or(kNvStateSubframeStream);
    // Cleared before the capture is requested, because a stop left from the previous one would
    // make DownloadBlockSnapWait cancel the first block.
    f.autonomousFix.captureStop.store(0);
    f.blockIndex = 0;
    r.snapTracking = 1;
    r.boardParamArg = 0;
    r.subBlockMs = 1;
    r.detectOnly = 1;
    r.processLengthMs = kPassLengthMs;
    r.blockLengthMs = kPassLengthMs;
    r.snapPeriodTenths = 60;
    // The index is tested first, so sfNeed is not read for indices 3 and 4. Those, and subframes
    // that no satellite needs, get the capture of 3072 ms.
    r.snapLengthMs = NvFmSubframeCaptureMs(index, index > 2 || f.sfNeed[index] == 0);
    // The tracking pass fills these too. Without the reset a satellite not yet measured in this
    // capture would be saved with values from an earlier one.
    for (SNvSvMeasurement& m : f.autonomous.lastMeasurements) m = SNvSvMeasurement{};
    if (c->multiSnapSlotMask == 0) return ENvOk;
    const NvStatus st = TakeSlot(c, c->snapshotKind);
    if (st != ENvOk) return st;
    // The length doubles as the mark of a pass without needed subframes, so it must stay equal to
    // the value NvFmSubframeCaptureMs returns for an empty pass. The time is read after TakeSlot
    // because that call sets the time tag.
    if (r.snapLengthMs == 3072) a.staleCaptureTime = NvFmTagTime(r.timeTag);
    return ENvOk;
}

NvStatus DownloadSubFrameRequestSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    const NvStatus st = NvFmFlowServices().core.snapRequest(
        c, 1, reinterpret_cast<PFNvSnapPrepare>(&NvFmDownloadSnapPrepare));
    NvLogHoldFlushOn();
    // The block handlers go by this copy, not by processingSubframe, which the pass guards may set
    // anew. It is set even when the request failed; DownloadSubFrameTermination clears it on that
    // path too.
    c->flow->autonomous.subframeInCapture = c->flow->autonomous.processingSubframe;
    FM_TRACE(NVLOG_DEBUG2, "aW3,%u,%d", c->snapRequest.snapLengthMs, st);
    return st;
}

NvStatus DownloadBlockSnapWait(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    const SNvSnapRequest& r = c->snapRequest;
    // The status message goes out once per capture, with its first block.
    if (f.blockIndex == 0) {
        char text[16];
        std::snprintf(text, sizeof text, "FN, %02d", f.autonomous.subframeInCapture);
        FM_TRACE(NVLOG_DEBUG1, "aW4,%d", f.autonomous.subframeInCapture);
        NvFmFlowServices().core.sendStatus(c, text);
    }
    // The fix job that found the position while this capture was set up
    // found no stream to end: it ends here, as the job would have ended it.
    if ((c->engineState.load() & kNvStateNoPositionYet) == 0) NvFmSubframeStreamStop(c);
    // A job ended the streamed capture: its remaining blocks are not waited
    // for, and a block read meanwhile is not processed.
    if (f.autonomousFix.captureStop.load() != 0) return ENvOperationCanceled;
    const NvStatus st = NvFmFlowServices().core.snapReadBlock(
        c, r.startDelayMs + r.blockLengthMs + kReadMarginMs, &f.sampleData, nullptr, f.blockIndex);
    if (f.autonomousFix.captureStop.load() != 0) return ENvOperationCanceled;
    return st;
}

NvStatus DownloadBlockDetect(uintptr_t, void* context, NvStatus, uintptr_t) {
    return DetectBlock(Ctx(context));
}

// A second detection over the samples of the current block. It overwrites the same measurement
// set, so in the block table it has to come after DownloadBlockSaveCodePhase has used the first
// result. Unlike DetectBlock it does not clear the work pad, leaves the download list and last
// measurements alone, and returns an empty set with the detector's own status.
NvStatus NvFmFirstFixDetect(SNvEngineContext* c, int32_t lengthMs) {
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;
    const uint32_t board = f.common.boardOffsetSwitch ? r.boardParam : 0;
    const uint32_t done = static_cast<uint32_t>(f.blockIndex) * r.blockLengthMs;
    const SNvGpsTime captured = NvFmTagTime(r.timeTag);
    SNvMeasurementSet& set = f.measurements;
    set.count = 0;
    int16_t integrated = 0;
    const NvStatus result = NvFmFlowServices().sp.detectStcNc(
        r.tapsPerChannel, &set.count, set.entries, r.channels, r.channelCount, r.slotCount,
        reinterpret_cast<const int8_t*>(f.sampleData), lengthMs, 0, 0, r.subBlockMs,
        c->fmWorkPad.pointer, c->fmWorkPad.size, &c->spThresholds, &captured,
        static_cast<int16_t>(board + done), 1, &integrated);
    NvFmSetTimeTo(&set, captured);
    set.lengthMs = static_cast<uint16_t>(r.snapLengthMs);
    if (result >= 0)
        NvFmExtraSatsCollect(&f.extraSats, &set, static_cast<int32_t>(done), r.noisePrn, 0.0f);
    return result;
}

NvStatus DetectSatellitesForFirstFixSolution(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    const SNvSnapRequest& r = c->snapRequest;
    const uint32_t done = static_cast<uint32_t>(c->flow->blockIndex) * r.blockLengthMs;
    // The same limit as in DetectBlock: the last block is cut to what remains of the capture, and
    // a block past its end gets length 0.
    const uint32_t left = r.snapLengthMs > done ? r.snapLengthMs - done : 0;
    return NvFmFirstFixDetect(c, static_cast<int32_t>(std::min<uint32_t>(r.processLengthMs, left)));
}

NvStatus DownloadBlockSaveCodePhase(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;
    const uint32_t index = f.autonomous.subframeInCapture;
    // Satellites that need this subframe together with those whose data is stale. For indices 3
    // and 4 there is no need mask, so only the stale ones remain.
    const uint32_t wanted = (index < 3 ? f.sfNeed[index] : 0u) | f.autonomousFix.staleMask.load();
    const uint16_t block = f.blockIndex;
    const uint32_t board = f.common.boardOffsetSwitch ? r.boardParam : 0;
    // Two bytes for each millisecond, so a block of 512 ms takes 1024 bytes in the job record and
    // block 3 starts at byte 3072.
    const uint32_t bytesPerBlock = 2 * r.blockLengthMs;
    NvStatus result = ENvOk;
    for (uint32_t i = 0; i < r.channelCount && i < kNvMaxCaptureChannels; ++i) {
        const SNvCaptureChannel& ch = r.channels[i];
        if (ch.prn == r.noisePrn || (NvFmPrnBit(ch.prn) & wanted) == 0) continue;
        // One job record gathers the blocks of one satellite and subframe. If no record is
        // available only this satellite is skipped, and the others in the block are still saved.
        SNvFlowJobRecord* record = NvFmDownloadJobSlot(c, ch.prn, index, block);
        if (record == nullptr) {
            FM_TRACE(NVLOG_WARNING, "aW5,%d,%u", ch.prn, block);
            continue;
        }
        SNvDownloadJobFields& d = *NvFmJobFields<SNvDownloadJobFields>(record);
        const SNvSvMeasurement* m = MeasuredIn(f.measurements, ch.prn);
        const SNvGpsTime captured = NvFmTagTime(r.timeTag);
        if (block == 0) {
            d.captureTime = captured;
            d.captureLengthMs = static_cast<int32_t>(r.snapLengthMs);
            if (m != nullptr) {
                // How far the measured Doppler lies from the one the channel was set up with: 1250
                // measured on a channel at 1200 gives 50.
                d.dopplerOffset = m->doppler - ch.doppler;
                d.codePhase = m->codePhase;
                d.doppler = m->doppler;
                d.level = m->level;
                d.firstMeasurementTime = captured;
                d.firstMeasured = 1;
            } else {
                // Not measured in block 0: the Doppler offset comes from the download list, or is
                // 0 if the satellite is not in it. Since firstMeasured is not set here, a later
                // block can still supply the code phase, Doppler and level.
                const SNvDownloadList& list = f.downloadList;
                const SNvSvMeasurement* known = nullptr;
                for (uint32_t k = 0; k < std::min<uint32_t>(list.set.count, kNvMaxMeasurements);
                     ++k)
                    if (list.set.entries[k].prn == ch.prn) known = &list.set.entries[k];
                if (known == nullptr) FM_TRACE(NVLOG_ERROR, "aW6,%d", ch.prn);
                d.dopplerOffset = known != nullptr ? known->doppler - ch.doppler : 0.0f;
            }
        } else if (d.firstMeasured == 0 && m != nullptr) {
            // The time tag belongs to the start of the capture, so the first measurement is moved
            // on to the start of its block: for block 3 by 3 * 512 = 1536 ms. Later measurements
            // do not replace it.
            d.firstMeasurementTime = captured;
            NvTimeAddMilliseconds(&d.firstMeasurementTime,
                                  static_cast<int32_t>(block * r.blockLengthMs));
            d.codePhase = m->codePhase;
            d.doppler = m->doppler;
            d.level = m->level;
            d.firstMeasured = 1;
        }
        // Counted before the space check and with or without a measurement, so blockCount tells
        // how many blocks reached the job, not how many were detected or stored.
        ++d.blockCount;
        if (m != nullptr && block < kEarlyBlocks) ++d.earlyBlocks;
        // A block that would run past the end of the record's buffer is counted but not stored.
        // Block 9, for example, needs 10 * 1024 = 10240 bytes.
        if ((block + 1u) * bytesPerBlock > sizeof record->blocks) continue;
        // Without a measurement in this block the most recent one of this capture is used. If
        // there was none yet, it is the blank entry left by DownloadSubFramePrepareSnap.
        const SNvSvMeasurement& used =
            m != nullptr ? *m : f.autonomous.lastMeasurements[ch.prn - 1];
        result = NvFmFlowServices().sp.codePhaseSave(
            c->fmWorkPad.pointer, c->fmWorkPad.size,
            reinterpret_cast<int8_t*>(record->blocks + block * bytesPerBlock), &ch, &used,
            reinterpret_cast<const int8_t*>(f.sampleData), kTaps, r.channelCount,
            static_cast<int32_t>(r.blockLengthMs), static_cast<int32_t>(block),
            static_cast<int32_t>(board), 1, 1, static_cast<int32_t>(i));
    }
    return result;
}

NvStatus DownloadSubFrameTermination(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    const uint32_t index = c->flow->autonomous.subframeInCapture;
    // Only the stale choice can lead to these two indices; the captures for needed subframes end
    // without the pause.
    if (index == 3 || index == 4) NvOsSleep(500000);
    // Reset on the failure paths as well, since the table sends failed preparations and requests
    // here. The previous result is passed on, so the enclosing table still sees how the pass
    // ended.
    c->flow->autonomous.subframeInCapture = kNoSubframe;
    return previousResult;
}

// ---- Tables ------------------------------------------------------------------------

namespace {

// The handler and the nested machine share one field of SNvState; the two macros pick the member
// that matches the state's type.
#define H(fn) \
    { .handler = fn }
#define M(m) \
    { .machine = &m }
constexpr int32_t kAny = ENvAnyFailure;

namespace DownloadRow {
// These values are the row numbers of kDownloadStates and the targets of its transitions and
// guards, so both lists need the same order. The surrounding namespace keeps an enumerator from
// hiding the handler or machine of the same name.
enum : int16_t {
    DownloadDataPrepareFlags,
    DownloadDataCalculateMultiSnapsTime,
    CSTrackSatellitesSM,
    DownloadSubFrameSM,
    SearchMoreSatellitesSM,
    HandleHardwareRecovery,
    CheckDownloadList,
    DownloadDataSMTermination,
    End
};
}  // namespace DownloadRow
// Success and failure both lead to the recovery, so one pass is not followed by the next row's
// pass under the same plan.
const SNvStateTransition kDownloadAllToHandleHardwareRecovery[] = {
    {0, DownloadRow::HandleHardwareRecovery}, {kAny, DownloadRow::HandleHardwareRecovery}};
namespace BlockRow {
enum : int16_t {
    DownloadBlockSnapWait,
    DownloadBlockDetect,
    DownloadBlockSaveCodePhase,
    DetectSatellitesForFirstFixSolution,
    SaveSnapResultsSM,
    StateMachineTermination,
    End
};
}  // namespace BlockRow
// When the guard applies, the detection for the first fix is left out for this block and the block
// ends.
const SNvStateGuard kBlockHistoryToStateMachineTermination[] = {
    {NvFmHistoryEvenBlockGuard, BlockRow::StateMachineTermination}};

namespace TrackRow {
enum : int16_t {
    CSTrackSatellitesPrepareSnap,
    TrackSatellitesRequestSnap,
    CSTrackSatellitesSnapWait,
    TrackSatellitesDetect,
    SaveSnapResultsSM,
    HandleHardwareRecovery,
    End
};
}  // namespace TrackRow
// A failure at any step of the tracking pass skips the remaining steps; a success has no
// transition here and goes on to the next row.
const SNvStateTransition kTrackToHandleHardwareRecovery[] = {
    {kAny, TrackRow::HandleHardwareRecovery}};
// Leads past SaveSnapResultsSM to the recovery, which is also the row that follows it.
const SNvStateGuard kTrackNoPositionToHandleHardwareRecovery[] = {
    {NvFmNoPositionYetGuard, TrackRow::HandleHardwareRecovery}};
const SNvState kTrackStates[] = {
    {ENvStateActionTransitions, H(CSTrackSatellitesPrepareSnap), 0, nullptr, 1,
     kTrackToHandleHardwareRecovery, 0, "CSTrackSatellitesPrepareSnap"},
    {ENvStateActionTransitions, H(RequestNoneTrackingSnap), 0, nullptr, 1,
     kTrackToHandleHardwareRecovery, reinterpret_cast<uintptr_t>(&NvFmDownloadSnapPrepare),
     "TrackSatellitesRequestSnap"},
    {ENvStateActionTransitions, H(FmServiceSnapWait), 0, nullptr, 1, kTrackToHandleHardwareRecovery,
     0, "CSTrackSatellitesSnapWait"},
    {ENvStateActionTransitions, H(TrackSatellitesDetect), 0, nullptr, 1,
     kTrackToHandleHardwareRecovery, 0, "TrackSatellitesDetect"},
    {ENvStateNested, M(SaveSnapResultsSM), 1, kTrackNoPositionToHandleHardwareRecovery, 0, nullptr,
     0, ""},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
};
// Checks only the number of rows. Two rows swapped in one list but not in the other would still
// compile and send transitions to the wrong state.
static_assert(std::size(kTrackStates) == TrackRow::End);

// Every block is saved, also one whose detection found nothing or failed:
// the jobs take their records at block 0 and count every block of the
// capture. Only a cancel ends the block here.
const SNvStateTransition kBlockEmptyToDownloadBlockSaveCodePhase[] = {
    {ENvAborted, BlockRow::StateMachineTermination}, {kAny, BlockRow::DownloadBlockSaveCodePhase}};
// A failed or cancelled wait ends the block before detection and saving, so no job record counts a
// block that was not read.
const SNvStateTransition kBlockToStateMachineTermination[] = {
    {kAny, BlockRow::StateMachineTermination}};
const SNvStateGuard kBlockNoPositionToStateMachineTermination[] = {
    {NvFmNoPositionYetGuard, BlockRow::StateMachineTermination}};
const SNvState kBlockStates[] = {
    {ENvStateActionTransitions, H(DownloadBlockSnapWait), 0, nullptr, 1,
     kBlockToStateMachineTermination, 0, "DownloadBlockSnapWait"},
    {ENvStateActionTransitions, H(DownloadBlockDetect), 0, nullptr, 2,
     kBlockEmptyToDownloadBlockSaveCodePhase, 0, "DownloadBlockDetect"},
    {ENvStateAction, H(DownloadBlockSaveCodePhase), 0, nullptr, 0, nullptr, 0,
     "DownloadBlockSaveCodePhase"},
    {ENvStateActionTransitions, H(DetectSatellitesForFirstFixSolution), 1,
     kBlockHistoryToStateMachineTermination, 1, kBlockToStateMachineTermination, 0,
     "DetectSatellitesForFirstFixSolution"},
    {ENvStateNested, M(SaveSnapResultsSM), 1, kBlockNoPositionToStateMachineTermination, 0, nullptr,
     0, ""},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "StateMachineTermination"},
};
static_assert(std::size(kBlockStates) == BlockRow::End);

}  // namespace

const SNvStateMachine CSTrackSatellitesSM = {"CSTrackSatellitesSM", kTrackStates,
                                             std::size(kTrackStates)};
const SNvStateMachine DownloadBlockSM = {"DownloadBlockSM", kBlockStates, std::size(kBlockStates)};

namespace {

namespace SubframeRow {
enum : int16_t {
    DownloadSubFramePrepareSnap,
    DownloadSubFrameRequestSnap,
    DownloadBlockSM,
    DownloadSubFrameProcessJobs,
    SendInitialPositionJob,
    DownloadSubFrameTermination,
    End
};
}  // namespace SubframeRow
// A block that failed loops back just like one that succeeded, so a lost block does not end the
// capture. The only way out of the loop is the guard in kBlockG.
const SNvStateTransition kBlockLoop[] = {{0, SubframeRow::DownloadBlockSM},
                                         {kAny, SubframeRow::DownloadBlockSM}};
// Once the guard applies, the loop is left for the jobs, which by then hold the blocks saved so
// far.
const SNvStateGuard kBlockG[] = {
    {NvFmDownloadBlockGuard, SubframeRow::DownloadSubFrameProcessJobs}};

// If the preparation or the request fails there are no blocks to process, so the block loop and
// the jobs are skipped and only the termination runs.
const SNvStateTransition kSubframeToDownloadSubFrameTermination[] = {
    {kAny, SubframeRow::DownloadSubFrameTermination}};
const SNvStateGuard kSubframeNoPositionToDownloadSubFrameTermination[] = {
    {NvFmNoPositionYetGuard, SubframeRow::DownloadSubFrameTermination}};
const SNvState kSubframeStates[] = {
    {ENvStateActionTransitions, H(DownloadSubFramePrepareSnap), 0, nullptr, 1,
     kSubframeToDownloadSubFrameTermination, 0, "DownloadSubFramePrepareSnap"},
    {ENvStateActionTransitions, H(DownloadSubFrameRequestSnap), 0, nullptr, 1,
     kSubframeToDownloadSubFrameTermination, 0, "DownloadSubFrameRequestSnap"},
    {ENvStateNested, M(DownloadBlockSM), 1, kBlockG, 2, kBlockLoop, 0, ""},
    {ENvStateAction, H(DownloadSubFrameProcessJobs), 0, nullptr, 0, nullptr, 0,
     "DownloadSubFrameProcessJobs"},
    {ENvStateAction, H(SendInitialPositionJob), 1, kSubframeNoPositionToDownloadSubFrameTermination,
     0, nullptr, 0, "SendInitialPositionJob"},
    {ENvStateAction, H(DownloadSubFrameTermination), 0, nullptr, 0, nullptr, 0,
     "DownloadSubFrameTermination"},
};
static_assert(std::size(kSubframeStates) == SubframeRow::End);

namespace SearchMoreRow {
enum : int16_t {
    SatellitesSearchInitialize,
    SearchMoreSatellitesPrepareSnap,
    SearchMoreSatellitesRequestSnap,
    FmServiceSnapWait,
    SendAdditionSearchJob,
    HandleHardwareRecovery,
    SearchMoreSatellitesSMTerminate,
    End
};
}  // namespace SearchMoreRow
// Failures go to the recovery row, not straight to the termination row behind it. A search that
// succeeds reaches the same recovery after SendAdditionSearchJob, so both paths end alike.
const SNvStateTransition kSearchMoreSearchToSearchMoreSatellitesSMTerminate[] = {
    {kAny, SearchMoreRow::HandleHardwareRecovery}};
const SNvState kSearchMoreStates[] = {
    {ENvStateActionTransitions, H(SatellitesSearchInitialize), 0, nullptr, 1,
     kSearchMoreSearchToSearchMoreSatellitesSMTerminate, 0, "SatellitesSearchInitialize"},
    {ENvStateActionTransitions, H(SearchMoreSatellitesPrepareSnap), 0, nullptr, 1,
     kSearchMoreSearchToSearchMoreSatellitesSMTerminate, 0, "SearchMoreSatellitesPrepareSnap"},
    {ENvStateActionTransitions, H(SearchMoreSatellitesRequestSnap), 0, nullptr, 1,
     kSearchMoreSearchToSearchMoreSatellitesSMTerminate,
     reinterpret_cast<uintptr_t>(&NvFmSnapPrepareClear), "SearchMoreSatellitesRequestSnap"},
    {ENvStateActionTransitions, H(FmServiceSnapWait), 0, nullptr, 1,
     kSearchMoreSearchToSearchMoreSatellitesSMTerminate, 0, "FmServiceSnapWait"},
    {ENvStateAction, H(SendAdditionSearchJob), 0, nullptr, 0, nullptr, 0, "SendAdditionSearchJob"},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
    {ENvStateAction, H(SearchMoreSatellitesSMTerminate), 0, nullptr, 0, nullptr, 0,
     "SearchMoreSatellitesSMTerminate"},
};
static_assert(std::size(kSearchMoreStates) == SearchMoreRow::End);

}  // namespace

const SNvStateMachine DownloadSubFrameSM = {"DownloadSubFrameSM", kSubframeStates,
                                            std::size(kSubframeStates)};
const SNvStateMachine SearchMoreSatellitesSM = {"SearchMoreSatellitesSM", kSearchMoreStates,
                                                std::size(kSearchMoreStates)};

namespace {

// Only an abort leaves the machine here; other results of DownloadDataPrepareFlags go on to the
// planning of the snapshots.
const SNvStateTransition kDownloadToDownloadDataSMTermination[] = {
    {ENvAborted, DownloadRow::DownloadDataSMTermination}};
// The ways from the tracking row to another pass, listed as needed subframes, then the search for
// more satellites, then stale subframes. Both subframe guards store their choice when they accept,
// so the entry of DownloadSubFrameSM relies on one of them having run just before.
const SNvStateGuard kPassG[] = {{NvFmSubframeDownloadGuard, DownloadRow::DownloadSubFrameSM},
                                {NvFmSearchMoreGuard, DownloadRow::SearchMoreSatellitesSM},
                                {NvFmStaleSubframeGuard, DownloadRow::DownloadSubFrameSM}};

// Used where success may simply continue with the next row. After SearchMoreSatellitesSM that next
// row is the recovery as well, so a success needs no entry of its own.
const SNvStateTransition kDownloadToHandleHardwareRecovery[] = {
    {kAny, DownloadRow::HandleHardwareRecovery}};
const SNvState kDownloadStates[] = {
    {ENvStateActionTransitions, H(DownloadDataPrepareFlags), 0, nullptr, 1,
     kDownloadToDownloadDataSMTermination, 0, "DownloadDataPrepareFlags"},
    {ENvStateActionTransitions, H(DownloadDataCalculateMultiSnapsTime), 0, nullptr, 1,
     kDownloadToHandleHardwareRecovery, 0, "DownloadDataCalculateMultiSnapsTime"},
    {ENvStateNested, M(CSTrackSatellitesSM), 3, kPassG, 2, kDownloadAllToHandleHardwareRecovery, 0,
     ""},
    {ENvStateNested, M(DownloadSubFrameSM), 0, nullptr, 2, kDownloadAllToHandleHardwareRecovery, 0,
     ""},
    {ENvStateNested, M(SearchMoreSatellitesSM), 0, nullptr, 1, kDownloadToHandleHardwareRecovery, 0,
     ""},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
    {ENvStateAction, H(CheckDownloadList), 0, nullptr, 0, nullptr, 0, "CheckDownloadList"},
    {ENvStateAction, H(DownloadDataSMTermination), 0, nullptr, 0, nullptr, 0,
     "DownloadDataSMTermination"},
};
static_assert(std::size(kDownloadStates) == DownloadRow::End);

#undef H
#undef M

}  // namespace

const SNvStateMachine DownloadDataSM = {"DownloadDataSM", kDownloadStates,
                                        std::size(kDownloadStates)};
