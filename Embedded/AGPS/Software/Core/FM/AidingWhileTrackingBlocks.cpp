// Aiding while tracking: each block of a download snapshot is detected, the
// correlator output of the satellites to download goes into their job
// records, and every other block gets a navigation solution. Also the
// machines of the mode.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "AidingWhileTracking.h"
#include "FlowChannels.h"
#include "FmHardware.h"
#include "FmLevels.h"
#include "FmSatLists.h"
#include "FmSharedStates.h"
#include "FmTime.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvLog.h"
#include "Tracking.h"
#include "VerifyHow.h"

// Runs each capture through nested state machines: the mode loop repeats a cycle, the cycle picks
// one sub-flow, and a download sub-flow repeats its block machine until a guard ends the loop and
// the job records are queued. Within a block, a detection handler fills the shared measurement
// set, a save handler copies correlator taps into the records, and NavSolution may then solve for
// position and clock. The handlers share their state through the engine context, with
// awt.blockIndex naming the current block. Block 0 must come first, because channels are merged
// and records opened there. Clock bias found on the way is summed in awt.biasNs.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kBlockMs = 512;
// A subframe download of 5320 ms is ten full blocks (5120 ms) and a last one, index 10, of only
// 200 ms. NavSolution treats that short block apart.
constexpr uint32_t kLastBlock = 10;
constexpr float kExtraSatLevel = 5.0f;
// Value pairs a record reserves per block: 512 ms at one output each 2 ms gives 256. The spacing
// is fixed, so block 3 starts at value 768 even when a block before it was not saved.
constexpr uint32_t kValuesPerBlock = 256;
constexpr uint32_t kFixValid = 0;
// Light needs 1e9 / 299792458 = 3.33564 ns for one metre, so a clock bias of 30 m becomes about
// 100 ns.
constexpr double kMetresToNs = 3.3356409519815204;
// A drift of 1 m/s is 1 / 299792458 of the speed of light, about 0.0033356 ppm; 300 m/s comes to
// roughly 1 ppm.
constexpr float kMsToPpm = 0.0033356410f;
constexpr double kDegToRad = 0.0174532925;
// Indices into navTerms. The factors above take the bias in metres and the drift in m/s.
constexpr int kTermClockBias = 0, kTermClockDrift = 1;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

// Returns a pointer into the set itself, so it holds only until the next detection rewrites the
// set. A satellite the block did not see gives nullptr, which the caller has to handle.
const SNvSvMeasurement* FindMeasurement(const SNvMeasurementSet& set, uint8_t prn) {
    for (uint32_t i = 0; i < std::min<uint32_t>(set.count, kNvMaxMeasurements); ++i)
        if (set.entries[i].prn == prn) return &set.entries[i];
    return nullptr;
}

// The index found is also the channel's place in a row of the block samples. It is therefore only
// right for tap addressing once BlockStart has merged the satellite's channels.
int32_t ChannelOf(const SNvEngineContext* c, uint8_t prn) {
    for (uint32_t j = 0;
         j < std::min<uint32_t>(c->flow->tracking.channelCount, kNvMaxCaptureChannels); ++j)
        if (c->snapRequest.channels[j].prn == prn) return static_cast<int32_t>(j);
    return -1;
}

// selectedSubframe is a zero-based index, held to 4 so that it cannot run past the need table. The
// mask is an atomic that other code can change, so a handler loads it once and works with that one
// copy throughout.
uint32_t Candidates(const SNvAwtArea& a, const SNvFlowInputs& n) {
    return n.sfNeed[std::min<uint8_t>(a.selectedSubframe, 4)].candidates.load();
}

// What is left of the snapshot from this block on.
uint32_t Remaining(const SNvEngineContext* c) {
    const SNvSnapRequest& r = c->snapRequest;
    const uint32_t done = c->flow->awt.blockIndex * r.blockLengthMs;
    return r.snapLengthMs > done ? r.snapLengthMs - done : 0;
}

// Steps shared by the detections of a download block: the board value, the
// satellite's channels merged once per snapshot, the block length. Returns
// the board read's result.
NvStatus BlockStart(SNvEngineContext* c, const char* lengthTrace, uint32_t* lengthMs,
                    uint32_t* board) {
    SNvAwtArea& a = c->flow->awt;
    SNvTrackingArea& t = c->flow->tracking;
    SNvSnapRequest& r = c->snapRequest;
    // The board value is read first, but its failure does not stop the work here: the result is
    // only handed back, and the detection handlers return it after they have detected.
    const NvStatus st = NvFmBlockBoardValue(c, board);
    const uint32_t P = t.channelsPerSat;
    // The merge rewrites the shared channel count and taps, and channelsPerSat keeps its value, so
    // only the block 0 test stops a second merge. With P = 2, 12 channels of 8 taps become 6
    // channels of 16: a row of samples still holds 96 pairs, only its division changes. P times
    // the taps has to fit in 8 bits.
    if (P > 1 && a.blockIndex == 0) {
        t.channelCount = static_cast<uint16_t>(t.channelCount / P);
        t.tapsPerChannel = static_cast<uint8_t>(t.tapsPerChannel * P);
        // Each satellite keeps the entry of its first channel, whose code phase then stands for
        // the whole widened window. Copying in place works because P * i is never below i. The
        // entries behind the merged ones are cleared so that a search by PRN does not find
        // leftovers.
        for (uint32_t i = 0; i < t.channelCount; ++i) r.channels[i] = r.channels[P * i];
        for (uint32_t i = t.channelCount; i < kNvMaxCaptureChannels; ++i)
            r.channels[i] = SNvCaptureChannel{};
    }
    // The last block may hold less than the usual processing length. At block 10 of a 5320-ms
    // capture the detector gets at most 200 ms, so it does not read beyond the samples.
    const uint32_t remaining = Remaining(c);
    *lengthMs = std::min<uint32_t>(r.processLengthMs, remaining);
    if (*lengthMs != r.processLengthMs)
        FM_TRACE(5, lengthTrace, *lengthMs, r.snapLengthMs, a.blockIndex, r.blockLengthMs,
                 remaining, *lengthMs);
    return st;
}

// Detects the block's channels into the measurement set (the detector
// writes the set afresh), then the extra satellites. The correlator's steps
// inside the block fall where they do from the capture's start; the code
// phases stay on the windows where they have moved to, for the tap copies.
void BlockDetect(SNvEngineContext* c, uint32_t lengthMs, uint32_t board) {
    SNvFlowState& f = *c->flow;
    SNvTrackingArea& t = f.tracking;
    SNvMeasurementSet& m = f.measurements;
    const SNvAgpsHwTimeTag& tag = c->snapRequest.timeTag;
    // The set is emptied before the detector runs, so a detection that writes nothing leaves no
    // satellites of the previous block for the save step to use.
    m.kind = 0;
    m.count = 0;
    // The board value plus the block's distance from the start of the capture: block 3 adds 1536,
    // block 10 adds 5120.
    const auto start = static_cast<int16_t>(board + f.awt.blockIndex * kBlockMs);
    NvFmFlowServices().sp.trackDetectBlock(c, f.awt.blockSamples, t.tapsPerChannel, t.channelCount,
                                           lengthMs, start, 0, &m);
    m.kind = 1;
    m.detectionPass = 1;
    m.week = static_cast<int16_t>(tag.week);
    m.seconds = tag.seconds;
    m.nanoseconds = tag.nanoseconds;
    m.lengthMs = static_cast<uint16_t>(lengthMs);
    // Must come after the detection and the stamping above, since it adds to the set the detector
    // has just written and would otherwise be overwritten.
    NvFmExtraSatsCollect(&f.extraSats, &m, static_cast<int32_t>(f.awt.blockIndex * kBlockMs),
                         t.spareChannelPrn, kExtraSatLevel);
}

// Five entries' PRN and signal of the set, from entry `from`.
void TraceEntries(const char* format, const SNvMeasurementSet& m, uint32_t from) {
    int v[10] = {};
    for (uint32_t k = 0; k < 5 && from + k < m.count; ++k) {
        v[2 * k] = m.entries[from + k].prn;
        v[2 * k + 1] = static_cast<int>(m.entries[from + k].level);
    }
    FM_TRACE(5, format, m.count, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
}

// At block 0 the record is opened for the satellite: the subframe, the time
// and range of the first block, the Doppler measured against the channel's.
void RecordOpen(SNvEngineContext* c, SNvAwtSubframeJob& job, uint8_t prn, float dopplerOffset) {
    SNvAwtArea& a = c->flow->awt;
    const SNvAgpsHwTimeTag& tag = c->snapRequest.timeTag;
    job.prn = prn;
    job.subframeIndex = a.selectedSubframe;
    job.snapTime = SNvGpsTime{tag.week, tag.seconds, tag.nanoseconds};
    job.range = a.satRange[prn];
    job.dopplerOffset = dopplerOffset;
    job.channelMode = c->flow->tracking.channelMode;
}

// The record's values of this block: none past the record's room.
int8_t* BlockSlot(SNvAwtSubframeJob& job, uint32_t blockIndex) {
    if ((blockIndex + 1) * kValuesPerBlock > kNvAwtJobValues) return nullptr;
    return &job.values[blockIndex * kValuesPerBlock][0];
}

// Copies the tap z of channel j, every output of the block, into the record.
// False (traced, nothing copied) when z is not one of the channel's taps.
bool CopyTap(SNvEngineContext* c, SNvAwtSubframeJob& job, int32_t z, uint32_t j) {
    const SNvAwtArea& a = c->flow->awt;
    const SNvTrackingArea& t = c->flow->tracking;
    int8_t* to = BlockSlot(job, a.blockIndex);
    if (z < 0 || z >= static_cast<int32_t>(t.tapsPerChannel) || to == nullptr ||
        a.blockSamples == nullptr) {
        FM_TRACE(3, "avs,%d,%d,%d", job.prn, z, a.blockIndex);
        return false;
    }
    // channelMode is used as the milliseconds per output, and 0 is raised to 1 to keep the
    // division below defined. In mode 2 a full block gives 256 outputs and a 200-ms one gives 100;
    // the other 156 values of that slot keep the zeros written when the record was taken. Mode 1
    // would give 512, of which the first 256 are copied.
    const uint32_t mode = std::max<uint32_t>(t.channelMode, 1);
    // The short last block holds fewer outputs: none is read past it.
    const uint32_t outputs = std::min<uint32_t>(kBlockMs, Remaining(c)) / mode;
    const auto* block = reinterpret_cast<const int8_t*>(a.blockSamples);
    const size_t row = static_cast<size_t>(t.channelCount) * t.tapsPerChannel;
    for (uint32_t k = 0; k < std::min(outputs, kValuesPerBlock); ++k) {
        const int8_t* pair = block + 2 * (z + static_cast<size_t>(t.tapsPerChannel) * j + row * k);
        to[2 * k] = pair[0];
        to[2 * k + 1] = pair[1];
    }
    return true;
}

// Almanac and TLM capture: one tap of each usable satellite's channel.
NvStatus SaveTaps(SNvEngineContext* c, bool tlm) {
    SNvFlowState& f = *c->flow;
    SNvAwtArea& a = f.awt;
    const SNvMeasurementSet& m = f.measurements;
    for (uint32_t i = 0; i < std::min<uint32_t>(m.count, kNvMaxMeasurements); ++i) {
        const SNvSvMeasurement& e = m.entries[i];
        const int32_t j = ChannelOf(c, e.prn);
        if (j < 0) {
            if (!tlm) FM_TRACE(2, "avt,%d", e.prn);
            continue;
        }
        // TLM capture takes only satellites whose word is still wanted. The almanac capture has no
        // such test, because its page can come from any usable satellite.
        if (tlm && (c->flowInputs.tlmRequired.load() & NvFmPrnBit(e.prn)) == 0) continue;
        const SNvCaptureChannel& ch = c->snapRequest.channels[j];
        if (tlm) {
            if (e.source == 1 || e.source == 2 || e.level == 0.0f) {
                FM_TRACE(3, "av6,%d,%d,%f", e.prn, e.source, static_cast<double>(e.level));
                continue;
            }
        } else if ((e.source != 0 && e.source != 3) || e.level == 0.0f || ch.codePhase == 0.0) {
            continue;
        }
        // The block index doubles as the find argument: at block 0 it is 0 and takes a fresh
        // record, later it is nonzero and looks up the open one. A satellite first seen at block 1
        // therefore has no record and is left out of the whole capture.
        const int32_t r = NvFmAwtJobSlot(c, e.prn, a.blockIndex);
        if (r < 0) {
            if (tlm)
                FM_TRACE(3, "av5");
            else
                FM_TRACE(3, "avr,%d", e.prn);
            continue;
        }
        SNvAwtSubframeJob& job = a.jobs[r];
        // Done once, while the channel still has the Doppler the capture started with, so the
        // offset in the record belongs to the first block's time and range.
        if (a.blockIndex == 0) {
            RecordOpen(c, job, e.prn, e.doppler - ch.doppler);
            if (!tlm) job.page = a.currentPage;
        }
        // The tap is worked out anew in each block from the channel's window and the measured code
        // phase. Only a real copy raises blockCount. A TLM record is queued with more than 2
        // blocks, and the loop runs blocks 0..2, so a satellite has to be copied in all three to
        // be decoded.
        if (CopyTap(c, job, NvFmVhStartTap(ch.codePhase, e.codePhase), static_cast<uint32_t>(j)))
            ++job.blockCount;
    }
    return ENvOk;
}

}  // namespace

// Records move from free to preparing here and are queued or freed by the job steps. The PRN test
// matters beyond this function: callers rely on -1 for anything outside 1..32 before they index
// per-satellite arrays. With no free record the satellite is skipped, not queued for later.
int32_t NvFmAwtJobSlot(SNvEngineContext* context, uint8_t prn, uint32_t find) {
    if (context == nullptr || prn < 1 || prn > 32) return -1;
    SNvAwtArea& a = context->flow->awt;
    const uint32_t n = std::min<uint32_t>(a.jobCount, kNvAwtJobRecords);
    // Runs as a pass of its own before a record is taken. If record 2 were still open from a
    // failed download and the new one became record 4, the search at block 1 would meet record 2
    // first and split the capture over both.
    if (find == 0) {
        // A record of the satellite left open by a download that failed
        // would take this capture's later blocks: it is given up.
        for (uint32_t i = 0; i < n; ++i) {
            SNvAwtSubframeJob& job = a.jobs[i];
            if (job.header.state.load() != ENvJobPreparing || job.prn != prn) continue;
            FM_TRACE(3, "avd,%d,%d", prn, job.blockCount);
            job.header.state.store(ENvJobFree);
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        SNvAwtSubframeJob& job = a.jobs[i];
        const uint8_t state = job.header.state.load();
        if (find != 0) {
            if (state == ENvJobPreparing && job.prn == prn) return static_cast<int32_t>(i);
        } else if (state == ENvJobFree) {
            job.prn = prn;
            job.subframeIndex = 0;
            job.page = 0;
            job.blockCount = 0;
            job.snapTime = SNvGpsTime{};
            // Blocks that are skipped or short leave gaps, and these must read as zero, not as
            // another satellite's bits.
            std::memset(job.values, 0, sizeof(job.values));
            job.range = 0.0f;
            job.dopplerOffset = 0.0f;
            // The state changes last, when all fields are cleared, so whoever sees the record as
            // preparing does not find old contents in it.
            job.header.state.store(ENvJobPreparing);
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// The channel array starts with the download channels, downloadSats of them, and the others
// follow. Detection runs over all of them, with the unneeded download channels blanked for the
// call alone.
NvStatus DetectSatellitesWithoutEphemeris(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    SNvAwtArea& a = f.awt;
    SNvTrackingArea& t = f.tracking;
    SNvSnapRequest& r = c->snapRequest;
    uint32_t length = 0, board = 0;
    const NvStatus st = BlockStart(c, "avC,%d,%d,%d,%d,%d,%d", &length, &board);
    const uint32_t candidates = Candidates(a, c->flowInputs);
    // Download channels of satellites this subframe does not need stay quiet.
    uint8_t saved[kNvMaxCaptureChannels] = {};
    // Has to follow BlockStart, which moves channel entries at block 0; PRNs saved before that
    // would be put back into the wrong channels. Only the PRN is blanked, so window and Doppler
    // stay as planned.
    for (uint32_t i = 0; i < std::min<uint32_t>(a.downloadSats, kNvMaxCaptureChannels); ++i) {
        saved[i] = r.channels[i].prn;
        if ((candidates & NvFmPrnBit(saved[i])) == 0) r.channels[i].prn = 0;
    }
    if (a.blockIndex == 0) {
        FM_TRACE(5, "avB,%x,%x,%x,%x", c->flowInputs.sfNeed[0].required.load(),
                 c->flowInputs.sfNeed[1].required.load(), c->flowInputs.sfNeed[2].required.load(),
                 a.ncfixResults.load());
        int p[10] = {};
        for (uint32_t k = 0; k < 10 && a.downloadSats + k < t.channelCount && k < 7; ++k)
            p[k] = r.channels[a.downloadSats + k].prn;
        FM_TRACE(5, "avA,%d,%d,%d,%d,%d,%d,%d,%d", t.channelCount - a.downloadSats, p[0], p[1],
                 p[2], p[3], p[4], p[5], p[6]);
        int d[10] = {};
        uint32_t kept = 0;
        for (uint32_t i = 0; i < a.downloadSats && i < kNvMaxCaptureChannels; ++i)
            if (r.channels[i].prn != 0 && kept < 10) d[kept++] = r.channels[i].prn;
        FM_TRACE(5, "avz,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", kept, d[0], d[1], d[2], d[3], d[4],
                 d[5], d[6], d[7], d[8], d[9]);
    }
    BlockDetect(c, length, board);
    // Put back before the loop below, because ChannelOf looks PRNs up in this array, and because
    // the save step and the later blocks need the complete plan.
    for (uint32_t i = 0; i < std::min<uint32_t>(a.downloadSats, kNvMaxCaptureChannels); ++i)
        r.channels[i].prn = saved[i];
    const SNvMeasurementSet& m = f.measurements;
    // Keeps the latest measurement of each satellite across blocks. SaveEphemerisCodePhase falls
    // back on it when a satellite fades for one block. The PRN range test guards the array index.
    for (uint32_t i = 0; i < std::min<uint32_t>(m.count, kNvMaxMeasurements); ++i) {
        const uint8_t prn = m.entries[i].prn;
        if (prn >= 1 && prn <= 32 && ChannelOf(c, prn) >= 0) a.satMeasurement[prn] = m.entries[i];
    }
    TraceEntries("avy,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", m, 0);
    if (m.count > 5) TraceEntries("avx,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", m, 5);
    if (m.count > 10) TraceEntries("avw,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", m, 10);
    // Levels are updated only for satellites this subframe needs. The blanked ones could not be
    // detected, and leaving them in the list would make them look like predicted satellites that
    // were not seen.
    SNvSatPredictionList wanted{};
    for (uint32_t i = 0; i < std::min<uint32_t>(r.predictedList.count, kNvPredMaxEntries); ++i)
        if (candidates & NvFmPrnBit(r.predictedList.entries[i].prn))
            wanted.entries[wanted.count++] = r.predictedList.entries[i];
    NvFmLevelEstimates(&f.levels, &wanted, &m);
    return st;
}

// Goes through the channels instead of the measurements, unlike the almanac and TLM save, so a
// satellite whose signal was missed in this block still gets its correlator output stored.
NvStatus SaveEphemerisCodePhase(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    SNvAwtArea& a = f.awt;
    const SNvTrackingArea& t = f.tracking;
    const SNvSnapRequest& r = c->snapRequest;
    const uint32_t candidates = Candidates(a, c->flowInputs);
    // Covers the download channels and the extra ones after them, held to the merged channel count
    // so that no channel outside the sample rows is read.
    const uint32_t n = std::min<uint32_t>({static_cast<uint32_t>(a.downloadSats + a.extraSats),
                                           t.channelCount, kNvMaxCaptureChannels});
    for (uint32_t i = 0; i < n; ++i) {
        const SNvCaptureChannel& ch = r.channels[i];
        if ((candidates & NvFmPrnBit(ch.prn)) == 0) continue;
        const int32_t slot = NvFmAwtJobSlot(c, ch.prn, a.blockIndex);
        if (slot < 0 || slot >= static_cast<int32_t>(kNvAwtJobRecords)) {
            FM_TRACE(3, "avv,%d", ch.prn);
            continue;
        }
        SNvAwtSubframeJob& job = a.jobs[slot];
        const SNvSvMeasurement* e = FindMeasurement(f.measurements, ch.prn);
        // The Doppler offset is settled once, from the best source at hand: the block's own
        // measurement, else the NC-fix result for the satellite, else 0 with a trace. Later blocks
        // do not change it.
        if (a.blockIndex == 0) {
            float offset = 0.0f;
            if (e != nullptr) {
                offset = e->doppler - ch.doppler;
            } else {
                bool listed = false;
                {
                    // The NC-fix job writes this list from its own task. The lock covers just the
                    // scan, and the values needed are copied out, so the job is not held up during
                    // the slower save below.
                    std::lock_guard<std::mutex> hold(a.ncfixLock);
                    for (uint32_t k = 0; k < std::min<uint32_t>(a.codePhaseList.count, 32); ++k) {
                        if (a.codePhaseList.entries[k].prn != ch.prn) continue;
                        offset = a.codePhaseList.entries[k].doppler - ch.doppler;
                        listed = true;
                    }
                }
                if (!listed) FM_TRACE(3, "avu");
            }
            RecordOpen(c, job, ch.prn, offset);
        }
        int8_t* to = BlockSlot(job, a.blockIndex);
        if (to == nullptr || a.blockSamples == nullptr) continue;
        // With no measurement in this block, the last one kept for the satellite gives the code
        // phase. A satellite measured in block 4 but not in block 5 is thus saved in block 5 from
        // its block 4 values.
        const SNvSvMeasurement* from = e != nullptr ? e : &a.satMeasurement[ch.prn];
        const SNvFmWorkPad& pad = c->fmWorkPad;
        // Cleared for each satellite, since the pad is shared and would otherwise still hold the
        // work of the previous channel.
        if (pad.pointer != nullptr) std::memset(pad.pointer, 0, pad.size);
        // A failed save leaves blockCount alone, and the next good one sets it to its own
        // position. If block 4 fails and block 5 succeeds the count becomes 6, so the slots stay
        // in step with time. It is a position, not a tally as in SaveTaps.
        const NvStatus st = NvFmFlowServices().sp.codePhaseSave(
            pad.pointer, pad.size, to, &ch, from, reinterpret_cast<const int8_t*>(a.blockSamples),
            t.tapsPerChannel, t.channelCount, static_cast<int32_t>(kBlockMs), a.blockIndex, 0, 2,
            t.channelMode, static_cast<int32_t>(i));
        // The decoding job reads the blocks the record holds from its start.
        if (st == ENvOk) job.blockCount = static_cast<uint16_t>(a.blockIndex + 1);
    }
    return ENvOk;
}

// Shared by the almanac and TLM block machines. In both, a failure returned here skips the save
// and goes straight to PredictNextBlockSnapTime, so the capture goes on with the next block.
NvStatus AWTDetectSatellites(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    uint32_t length = 0, board = 0;
    const NvStatus st = BlockStart(c, "av7,%d,%d,%d,%d,%d,%d", &length, &board);
    BlockDetect(c, length, board);
    return st;
}

NvStatus SaveCodePhase(uintptr_t, void* context, NvStatus, uintptr_t) {
    return SaveTaps(Ctx(context), false);
}

NvStatus SaveCodePhaseForTlm(uintptr_t, void* context, NvStatus, uintptr_t) {
    return SaveTaps(Ctx(context), true);
}

// Solves the block, corrects the capture's time tag by the clock bias and publishes the outcome.
// It needs the measurement set filled by the detection of the same block.
NvStatus NavSolution(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    SNvAwtArea& a = f.awt;
    SNvTrackingArea& t = f.tracking;
    SNvSnapRequest& r = c->snapRequest;
    SNvMeasurementSet& m = f.measurements;
    SNvNavResult& s = c->navSolution;
    // The time is stamped again from the capture's tag, because that tag, and not the one in the
    // set, is what this function corrects.
    m.week = static_cast<int16_t>(r.timeTag.week);
    m.seconds = r.timeTag.seconds;
    m.nanoseconds = r.timeTag.nanoseconds;
    NvFmLevelEstimates(&f.levels, &r.predictedList, &m);
    NvFmOutputFilterDecide(c);
    // The copy is taken after the level and filter steps, and also when the solve is skipped
    // below, so the context's set follows each block that reaches this point.
    c->measurementSet = m;
    // A bias handed over by an earlier block moves the capture's mark only at
    // the cycle's end: this block's code phases still hold it. Solved, they
    // would hand the navigation the whole bias back as a clock jump, and its
    // bias would stay put while the clock runs on, until the next capture's
    // windows miss every satellite.
    if (a.biasNs != 0) return ENvOk;
    const NvStatus solved = NvFmFlowServices().nav.runNavSolution(c);
    // A failed solve counts as a failure only with at least 3 measurements and no outage watch.
    // With 2 satellites, or while an outage is being watched, the result stays ENvOk and the block
    // goes through the normal publishing path.
    NvStatus result = solved < 0 && t.outageWatch == 0 && m.count >= 3 ? ENvGeneralFailure : ENvOk;
    // The drift regression lives on consecutive valid fixes: one without a fix starts it over.
    // When the update reports that time was not kept, the reference is restored and the block
    // fails even though the position was solved.
    if (s.fixState != kFixValid) {
        NvFmFlowServices().core.driftRegressionReset(c);
    } else {
        uint32_t timeNotKept = 0;
        NvFmFlowServices().core.driftRegressionUpdate(c, &timeNotKept);
        if (timeNotKept) {
            NvFmFlowServices().core.timeReferenceRestore(c);
            result = ENvGeneralFailure;
        }
    }
    if (solved >= 0) {
        // The short last block keeps the satellites of a full block when it sees fewer.
        const bool fullBlock = Remaining(c) >= kBlockMs;
        // If block 9 used 8 satellites and the 200-ms block 10 only 5, the outcome shows 8, with
        // the list and DOP values of block 9 so that they match. A TLM capture's third block is
        // short too (320 ms), but its index is 2, so it neither stores nor restores.
        if (fullBlock && a.blockIndex <= 9) {
            a.keptUsed = s.satellitesUsed;
            std::memcpy(a.keptUsedList, s.satellitesUsedList, sizeof a.keptUsedList);
            a.keptPdop = s.navPdop;
            a.keptHdop = s.hdop;
            a.keptVdop = s.vdop;
        } else if (a.blockIndex == kLastBlock && s.satellitesUsed < a.keptUsed) {
            s.satellitesUsed = a.keptUsed;
            std::memcpy(s.satellitesUsedList, a.keptUsedList, sizeof a.keptUsedList);
            s.navPdop = a.keptPdop;
            s.hdop = a.keptHdop;
            s.vdop = a.keptVdop;
        }
    }
    // Once more cycles were dead-reckoned than allowed, the position goes back to the last valid
    // one, turned from degrees into radians, with no fix and no satellites. It comes after the
    // restore above, which would otherwise put satellites back.
    if (c->deadReckoningCount.load() > c->deadReckoningPoints) {
        s.fixState = kNvFixStateNoFix;
        s.latitude = c->lastValidLatitude * kDegToRad;
        s.longitude = c->lastValidLongitude * kDegToRad;
        s.altitude = c->lastValidAltitude;
        s.satellitesUsed = 0;
        std::memset(s.satellitesUsedList, 0, sizeof s.satellitesUsedList);
    }
    if (solved >= 0) {
        // The mark is copied under its lock and used outside it, so the lock is not held during
        // the call. Its 64-bit counter is passed as low and high halves.
        SNvTimeReferenceMark last{};
        {
            std::lock_guard<std::mutex> hold(c->timeReferenceLock);
            last = c->lastTimeReference;
        }
        NvFmFlowServices().core.timeReferenceSetFine(
            c, static_cast<uint32_t>(last.counter), static_cast<uint32_t>(last.counter >> 32),
            last.time.week, last.time.seconds, last.time.nanoseconds, 1);
    }
    if (result >= 0) {
        // A bias of 30 m gives 100 ns: the sum grows by 100 and the tag moves back by 100 ns. From
        // then on the test above ends the later blocks early. A bias below about 0.15 m rounds to
        // 0 ns, leaves the sum as it was and lets the next block be solved again.
        const int64_t biasNs = std::llround(s.navTerms[kTermClockBias] * kMetresToNs);
        a.biasNs += biasNs;
        ++a.biasCount;
        SNvGpsTime tag{r.timeTag.week, r.timeTag.seconds, r.timeTag.nanoseconds};
        // From here on the result is that of the time arithmetic, and it is what the function
        // returns. The negated bias passes through 32 bits, which hold about 2.1 s either way.
        result = NvFmTimeAddNanoseconds(&tag, 0, static_cast<int32_t>(-biasNs));
        r.timeTag.week = tag.week;
        r.timeTag.seconds = tag.seconds;
        r.timeTag.nanoseconds = tag.nanoseconds;
        NvFmFlowServices().core.navInfoPublish(c, &m, &s, &r.predictedList);
        // The drift goes through the jump filter in ppm; the filter keeps its state in the
        // tracking area from block to block.
        r.driftCorrection = NvFmJumpFilter(
            &t.driftJump, static_cast<float>(s.navTerms[kTermClockDrift]) * kMsToPpm);
    } else {
        NvFmPublishFailedCycle(c, &m, s, &r.predictedList);
    }
    // Left out when the step before failed or an abort is pending, so the fix is not updated from
    // a cycle that is being given up.
    if (previousResult >= 0 && c->abortWord.load() == 0) NvFmFixUpdate(c, 0);
    t.lastCycleResult = result;
    // The run can start only with a valid fix. After that it grows with each block solved here,
    // valid or not.
    if (t.goodRun != 0 || s.fixState == kFixValid) ++t.goodRun;
    return result;
}

// The last state of all three download machines, reached on success and failure alike. Clearing
// the flag makes the release happen once per hold, and passing the result on keeps the failure
// visible to the cycle.
NvStatus NvFmAwtDownloadEnd(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvAwtArea& a = Ctx(context)->flow->awt;
    // A download that failed before queuing its jobs still lets the log go.
    if (a.logHeld != 0) {
        NvLogHoldFlushOff();
        a.logHeld = 0;
    }
    return previousResult;
}

// ---- Machines
// -----------------------------------------------------------------------------------------------

namespace {

// H and M pick the member of the state's union that is set: a handler function or a nested
// machine. The choice has to fit the row's kind, since ENvStateNested rows use the machine.
#define H(fn) \
    { .handler = fn }
#define M(m) \
    { .machine = &m }
constexpr int32_t kAny = ENvAnyFailure;

// Gives guards a row to jump to and returns ENvOk whatever came before, so a failed bias solution
// does not count against the steps that follow.
NvStatus Nop(uintptr_t, void*, NvStatus, uintptr_t) {
    return ENvOk;
}

// The NC fix's capture plans no channel.
NvStatus NcfixPrepareClear(SNvEngineContext* context) {
    return NvFmSnapPrepareClear(context);
}

// The tracking solution still pending when a download's capture was planned
// (with the clock bias that solution hands over still in it): the bias is the
// download's, like one a block hands over, and the cycle's end moves the mark
// by it. Set on the fine reference alone, the blocks set it back from the
// mark and the capture after the download lost every satellite.
NvStatus PendingNavSolution(uintptr_t data, void* context, NvStatus previousResult,
                            uintptr_t argument) {
    SNvEngineContext* c = Ctx(context);
    const NvStatus result = DisableBiasNavSolution(data, context, previousResult, argument);
    // Read after DisableBiasNavSolution has run, so the term is that solution's. Once the sum is
    // nonzero, NavSolution skips the solve in each block of this download. A bias that rounds to 0
    // ns is neither added nor counted.
    const int64_t biasNs = std::llround(c->navSolution.navTerms[kTermClockBias] * kMetresToNs);
    if (result >= 0 && biasNs != 0) {
        SNvAwtArea& a = c->flow->awt;
        a.biasNs += biasNs;
        ++a.biasCount;
        FM_TRACE(4, "auV,%d", static_cast<int>(biasNs));
    }
    return result;
}

namespace ModeRow {
// Row numbers are positions in the state array below and have to follow its order; the
// static_assert only compares the counts and would not notice two swapped rows. The namespace
// keeps the names apart from the handlers and machines of the same name.
enum : int16_t {
    AidingWhileTrackingInitilize,
    AidingWhileTracking,
    AidingWhileTrackingLoopTermination,
    End
};
}  // namespace ModeRow
const SNvStateTransition kModeInitT[] = {{kAny, ModeRow::AidingWhileTrackingLoopTermination}};
// A fatal error leaves the mode. Success and other failures both start another cycle, so one
// failed download does not end it.
const SNvStateTransition kModeLoopT[] = {
    {ENvFatalError, ModeRow::AidingWhileTrackingLoopTermination},
    {0, ModeRow::AidingWhileTracking},
    {kAny, ModeRow::AidingWhileTracking}};
// A guard that answers 0 sends control to its row instead of running the state. Here that ends the
// loop, as the guard is asked before each cycle.
const SNvStateGuard kLoopG[] = {{NvFmAwtLoopGuard, ModeRow::AidingWhileTrackingLoopTermination}};

// A row holds kind, handler or machine, guard count and table, transition count and table, the
// handler's user data and a name. The counts are written by hand, so a longer guard or transition
// table needs its count changed too. A row that names no transition for a result goes on to the
// next one.
const SNvState kModeStates[] = {
    {ENvStateActionTransitions, H(AidingWhileTrackingInitilize), 0, nullptr, 1, kModeInitT, 0,
     "AidingWhileTrackingInitilize"},
    {ENvStateNested, M(AidingWhileTracking), 1, kLoopG, 3, kModeLoopT, 0, ""},
    {ENvStateAction, H(AidingWhileTrackingLoopTermination), 0, nullptr, 0, nullptr, 0,
     "AidingWhileTrackingLoopTermination"},
};
static_assert(std::size(kModeStates) == ModeRow::End);

namespace CycleRow {
enum : int16_t {
    PrepareFlags,
    CalculateMultiSnapsTime,
    ChooseTrackingSnapType,
    SingleTrack,
    HandleEphSF,
    HandleAlmanacSF,
    DownloadTlm,
    Ncfix,
    HandleHardwareRecovery,
    AidingWhileTrackingTerminate,
    End
};
}  // namespace CycleRow
const SNvStateTransition kCycleAnyToHandleHardwareRecovery[] = {
    {0, CycleRow::HandleHardwareRecovery}, {kAny, CycleRow::HandleHardwareRecovery}};
const SNvStateTransition kCycleAnyToAidingWhileTrackingTerminate[] = {
    {0, CycleRow::AidingWhileTrackingTerminate}, {kAny, CycleRow::AidingWhileTrackingTerminate}};
// The handler of ChooseTrackingSnapType runs only when all four guards decline, and SingleTrack
// then follows as the next row. At most one sub-flow is taken per cycle.
const SNvStateGuard kChooseG[] = {{NvFmAwtGuardEphSf, CycleRow::HandleEphSF},
                                  {NvFmAwtGuardAlmanacSf, CycleRow::HandleAlmanacSF},
                                  {NvFmAwtGuardTlm, CycleRow::DownloadTlm},
                                  {NvFmAwtGuardNcfix, CycleRow::Ncfix}};

const SNvStateTransition kCycleFailToHandleHardwareRecovery[] = {
    {kAny, CycleRow::HandleHardwareRecovery}};
// The sub-flow rows lie one after another, so each has to jump past the rest when done. Ncfix is
// the last and simply runs on into HandleHardwareRecovery. SingleTrack goes directly to
// AidingWhileTrackingTerminate.
const SNvState kCycleStates[] = {
    {ENvStateActionTransitions, H(PrepareFlags), 0, nullptr, 1, kCycleFailToHandleHardwareRecovery,
     0, "PrepareFlags"},
    {ENvStateActionTransitions, H(CalculateMultiSnapsTime), 0, nullptr, 1,
     kCycleFailToHandleHardwareRecovery, 0, "CalculateMultiSnapsTime"},
    {ENvStateAction, H(ChooseTrackingSnapType), 4, kChooseG, 0, nullptr, 0,
     "ChooseTrackingSnapType"},
    {ENvStateNested, M(SingleTrack), 0, nullptr, 2, kCycleAnyToAidingWhileTrackingTerminate, 0, ""},
    {ENvStateNested, M(HandleEphSF), 0, nullptr, 2, kCycleAnyToHandleHardwareRecovery, 0, ""},
    {ENvStateNested, M(HandleAlmanacSF), 0, nullptr, 2, kCycleAnyToHandleHardwareRecovery, 0, ""},
    {ENvStateNested, M(DownloadTlm), 0, nullptr, 2, kCycleAnyToHandleHardwareRecovery, 0, ""},
    {ENvStateNested, M(Ncfix), 0, nullptr, 0, nullptr, 0, ""},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
    {ENvStateAction, H(AidingWhileTrackingTerminate), 0, nullptr, 0, nullptr, 0,
     "AidingWhileTrackingTerminate"},
};
static_assert(std::size(kCycleStates) == CycleRow::End);

namespace TlmRow {
enum : int16_t {
    DownloadTlmPrepareSnap,
    RequestSnapOnHow,
    DisableBiasNavSolution,
    DummyState,
    ProcessTlmBlocks,
    ProcessTlmJob,
    UpdateBias,
    SwitchSensitivity,
    TempTermination,
    End
};
}  // namespace TlmRow
// Ends the block loop by going on to the job step, so the records are queued only after the last
// block.
const SNvStateGuard kTlmBlockG[] = {{NvFmAwtTlmBlockGuard, TlmRow::ProcessTlmJob}};

namespace EphRow {
enum : int16_t {
    PrepareSnap,
    RequestSnap,
    DisableBiasNavSolution,
    DummyState,
    ProcessEphBlock,
    ProcessJobs,
    UpdateBias,
    SwitchSensitivity,
    TempTermination,
    End
};
}  // namespace EphRow
const SNvStateTransition kEphFailToTempTermination[] = {{kAny, EphRow::TempTermination}};
// A good block returns to the same row, where the guard decides about another one. A failed block
// leaves for TempTermination without ProcessJobs; records still open then stay in the preparing
// state until NvFmAwtJobSlot gives them up at the satellite's next download.
const SNvStateTransition kEphBlocksT[] = {{kAny, EphRow::TempTermination},
                                          {0, EphRow::ProcessEphBlock}};
const SNvStateGuard kEphBiasG[] = {{NvFmAwtBiasGuard, EphRow::DummyState}};
const SNvStateGuard kEphBlockG[] = {{NvFmAwtBlockGuard, EphRow::ProcessJobs}};
const SNvStateGuard kEphSensitivityBadG[] = {{NvFmSensitivityBadGuard, EphRow::TempTermination}};
// Order matters: the capture is requested with the channel plan as user data, a pending solution's
// bias is taken over before the first block, and UpdateBias runs after the jobs are queued, when
// no block needs the old mark any longer.
const SNvState kEphStates[] = {
    {ENvStateActionTransitions, H(PrepareSnap), 0, nullptr, 1, kEphFailToTempTermination, 0,
     "PrepareSnap"},
    {ENvStateActionTransitions, H(RequestSnap), 0, nullptr, 1, kEphFailToTempTermination,
     reinterpret_cast<uintptr_t>(&NvFmAwtEphSnapPrepare), "RequestSnap"},
    {ENvStateAction, H(PendingNavSolution), 1, kEphBiasG, 0, nullptr, 0, "DisableBiasNavSolution"},
    {ENvStateAction, H(Nop), 0, nullptr, 0, nullptr, 0, "DummyState"},
    {ENvStateNested, M(ProcessEphBlock), 1, kEphBlockG, 2, kEphBlocksT, 0, ""},
    {ENvStateActionTransitions, H(ProcessJobs), 0, nullptr, 1, kEphFailToTempTermination, 0,
     "ProcessJobs"},
    {ENvStateActionTransitions, H(UpdateBias), 0, nullptr, 1, kEphFailToTempTermination, 0,
     "UpdateBias"},
    {ENvStateAction, H(SwitchSensitivity), 1, kEphSensitivityBadG, 0, nullptr, 0,
     "SwitchSensitivity"},
    {ENvStateAction, H(NvFmAwtDownloadEnd), 0, nullptr, 0, nullptr, 0, "TempTermination"},
};
static_assert(std::size(kEphStates) == EphRow::End);

namespace AlmanacRow {
enum : int16_t {
    PrepareSnap,
    RequestSnap,
    DisableBiasNavSolution,
    DummyState,
    ProcessAlmanacBlock,
    ProcessJobs,
    UpdateBias,
    SwitchSensitivity,
    TempTermination,
    End
};
}  // namespace AlmanacRow
const SNvStateTransition kAlmanacFailToTempTermination[] = {{kAny, AlmanacRow::TempTermination}};
const SNvStateTransition kAlmanacBlocksT[] = {{kAny, AlmanacRow::TempTermination},
                                              {0, AlmanacRow::ProcessAlmanacBlock}};
const SNvStateGuard kAlmanacBiasG[] = {{NvFmAwtBiasGuard, AlmanacRow::DummyState}};
const SNvStateGuard kAlmanacBlockG[] = {{NvFmAwtBlockGuard, AlmanacRow::ProcessJobs}};
const SNvStateGuard kAlmanacSensitivityBadG[] = {
    {NvFmSensitivityBadGuard, AlmanacRow::TempTermination}};
// Same course as the ephemeris download with its own channel plan and block machine. The bias
// guard's 0 jumps to DummyState, so the pending solution is left out and the block loop starts
// directly.
const SNvState kAlmanacStates[] = {
    {ENvStateActionTransitions, H(PrepareSnap), 0, nullptr, 1, kAlmanacFailToTempTermination, 0,
     "PrepareSnap"},
    {ENvStateActionTransitions, H(RequestSnap), 0, nullptr, 1, kAlmanacFailToTempTermination,
     reinterpret_cast<uintptr_t>(&NvFmAwtAlmanacSnapPrepare), "RequestSnap"},
    {ENvStateAction, H(PendingNavSolution), 1, kAlmanacBiasG, 0, nullptr, 0,
     "DisableBiasNavSolution"},
    {ENvStateAction, H(Nop), 0, nullptr, 0, nullptr, 0, "DummyState"},
    {ENvStateNested, M(ProcessAlmanacBlock), 1, kAlmanacBlockG, 2, kAlmanacBlocksT, 0, ""},
    {ENvStateActionTransitions, H(ProcessJobs), 0, nullptr, 1, kAlmanacFailToTempTermination, 0,
     "ProcessJobs"},
    {ENvStateAction, H(UpdateBias), 0, nullptr, 0, nullptr, 0, "UpdateBias"},
    {ENvStateAction, H(SwitchSensitivity), 1, kAlmanacSensitivityBadG, 0, nullptr, 0,
     "SwitchSensitivity"},
    {ENvStateAction, H(NvFmAwtDownloadEnd), 0, nullptr, 0, nullptr, 0, "TempTermination"},
};
static_assert(std::size(kAlmanacStates) == AlmanacRow::End);

const SNvStateTransition kTlmFailToTempTermination[] = {{kAny, TlmRow::TempTermination}};
const SNvStateTransition kTlmBlocksT[] = {{kAny, TlmRow::TempTermination},
                                          {0, TlmRow::ProcessTlmBlocks}};
const SNvStateGuard kTlmBiasG[] = {{NvFmAwtBiasGuard, TlmRow::DummyState}};
const SNvStateGuard kTlmSensitivityBadG[] = {{NvFmSensitivityBadGuard, TlmRow::TempTermination}};
// Same course again for the shorter TLM capture, which has at most 3 blocks. ProcessTlmJob frees
// the records that did not get all of them.
const SNvState kTlmStates[] = {
    {ENvStateActionTransitions, H(DownloadTlmPrepareSnap), 0, nullptr, 1, kTlmFailToTempTermination,
     0, "DownloadTlmPrepareSnap"},
    {ENvStateActionTransitions, H(RequestSnapOnHow), 0, nullptr, 1, kTlmFailToTempTermination,
     reinterpret_cast<uintptr_t>(&NvFmAwtTlmSnapPrepare), "RequestSnapOnHow"},
    {ENvStateAction, H(PendingNavSolution), 1, kTlmBiasG, 0, nullptr, 0, "DisableBiasNavSolution"},
    {ENvStateAction, H(Nop), 0, nullptr, 0, nullptr, 0, "DummyState"},
    {ENvStateNested, M(ProcessTlmBlocks), 1, kTlmBlockG, 2, kTlmBlocksT, 0, ""},
    {ENvStateActionTransitions, H(ProcessTlmJob), 0, nullptr, 1, kTlmFailToTempTermination, 0,
     "ProcessTlmJob"},
    {ENvStateActionTransitions, H(UpdateBias), 0, nullptr, 1, kTlmFailToTempTermination, 0,
     "UpdateBias"},
    {ENvStateAction, H(SwitchSensitivity), 1, kTlmSensitivityBadG, 0, nullptr, 0,
     "SwitchSensitivity"},
    {ENvStateAction, H(NvFmAwtDownloadEnd), 0, nullptr, 0, nullptr, 0, "TempTermination"},
};
static_assert(std::size(kTlmStates) == TlmRow::End);

namespace NcfixRow {
enum : int16_t {
    CreateReqSatsList,
    NCFixPrepareSnap,
    RequestNcfixSnap,
    DisableBiasNavSolution,
    FmServiceSnapWait,
    CheckSnapHoldupTime,
    NCFixCreateReqSatsList,
    SendNcfixJob,
    TempTermination,
    End
};
}  // namespace NcfixRow
const SNvStateGuard kNcfixBiasG[] = {{NvFmAwtBiasGuard, NcfixRow::FmServiceSnapWait}};
const SNvStateGuard kNcfixFirstBlockG[] = {{NvFmFirstBlockGuard, NcfixRow::NCFixCreateReqSatsList}};

const SNvStateTransition kNcfixFailToTempTermination[] = {{kAny, NcfixRow::TempTermination}};
// One raw block is captured, so there is no block loop, no block navigation and no UpdateBias. For
// that reason the plain DisableBiasNavSolution stands here: a bias added to the download's sum
// would have no step in this flow to apply it.
const SNvState kNcfixStates[] = {
    {ENvStateActionTransitions, H(CreateReqSatsList), 0, nullptr, 1, kNcfixFailToTempTermination, 0,
     "CreateReqSatsList"},
    {ENvStateActionTransitions, H(NCFixPrepareSnap), 0, nullptr, 1, kNcfixFailToTempTermination, 0,
     "NCFixPrepareSnap"},
    {ENvStateActionTransitions, H(RequestNcfixSnap), 0, nullptr, 1, kNcfixFailToTempTermination,
     reinterpret_cast<uintptr_t>(&NcfixPrepareClear), "RequestNcfixSnap"},
    {ENvStateAction, H(DisableBiasNavSolution), 1, kNcfixBiasG, 0, nullptr, 0,
     "DisableBiasNavSolution"},
    {ENvStateActionTransitions, H(FmServiceSnapWait), 0, nullptr, 1, kNcfixFailToTempTermination, 0,
     "FmServiceSnapWait"},
    {ENvStateActionTransitions, H(CheckSnapHoldupTime), 1, kNcfixFirstBlockG, 1,
     kNcfixFailToTempTermination, 0, "CheckSnapHoldupTime"},
    {ENvStateActionTransitions, H(NCFixCreateReqSatsList), 0, nullptr, 1,
     kNcfixFailToTempTermination, 0, "NCFixCreateReqSatsList"},
    {ENvStateAction, H(SendNcfixJob), 0, nullptr, 0, nullptr, 0, "SendNcfixJob"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "TempTermination"},
};
static_assert(std::size(kNcfixStates) == NcfixRow::End);

namespace EphBlockRow {
enum : int16_t {
    SnapWait,
    CheckSnapHoldupTime,
    ProcessForSatellitesWithoutEphemeris,
    ProcessAndNavSolution,
    PredictNextBlockSnapTime,
    TempTermination,
    End
};
}  // namespace EphBlockRow
// When the wait fails there are no samples, so the block ends with that failure and the download
// stops. A failed detection only moves on to the prediction of the next block, which has to run
// for the capture to continue.
const SNvStateTransition kEphWaitT[] = {{kAny, EphBlockRow::TempTermination}};
const SNvStateTransition kEphDetectT[] = {{kAny, EphBlockRow::PredictNextBlockSnapTime}};
const SNvStateGuard kEphNavG[] = {{NvFmAwtNavBlockGuard, EphBlockRow::PredictNextBlockSnapTime}};

const SNvStateGuard kEphBlockFirstBlockG[] = {
    {NvFmFirstBlockGuard, EphBlockRow::ProcessForSatellitesWithoutEphemeris}};
// Download satellites are detected and saved before the navigation part, which runs its own
// detection into the same measurement set. With the two swapped, the save would see the
// navigation's satellites.
const SNvState kEphBlockStates[] = {
    {ENvStateActionTransitions, H(SnapWait), 0, nullptr, 1, kEphWaitT, 0, "SnapWait"},
    {ENvStateActionTransitions, H(CheckSnapHoldupTime), 1, kEphBlockFirstBlockG, 1, kEphWaitT, 0,
     "CheckSnapHoldupTime"},
    {ENvStateNested, M(ProcessForSatellitesWithoutEphemeris), 0, nullptr, 1, kEphDetectT, 0, ""},
    {ENvStateNested, M(ProcessAndNavSolution), 1, kEphNavG, 0, nullptr, 0, ""},
    {ENvStateAction, H(PredictNextBlockSnapTime), 0, nullptr, 0, nullptr, 0,
     "PredictNextBlockSnapTime"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "TempTermination"},
};
static_assert(std::size(kEphBlockStates) == EphBlockRow::End);

namespace AlmanacBlockRow {
enum : int16_t {
    SnapWait,
    CheckSnapHoldupTime,
    AWTDetectSatellites,
    SaveCodePhase,
    ProcessAndNavSolution,
    PredictNextBlockSnapTime,
    TempTermination,
    End
};
}  // namespace AlmanacBlockRow
const SNvStateTransition kAlmanacBlockFailToTempTermination[] = {
    {kAny, AlmanacBlockRow::TempTermination}};
const SNvStateTransition kAlmanacBlockFailToPredictNextBlockSnapTime[] = {
    {kAny, AlmanacBlockRow::PredictNextBlockSnapTime}};
const SNvStateGuard kAlmanacBlockFirstBlockG[] = {
    {NvFmFirstBlockGuard, AlmanacBlockRow::AWTDetectSatellites}};
const SNvStateGuard kAlmanacBlockNavG[] = {
    {NvFmAwtNavBlockGuard, AlmanacBlockRow::PredictNextBlockSnapTime}};
// SaveCodePhase reads the set AWTDetectSatellites has just written, so nothing that detects may
// come between them. If either fails, the navigation of this block is skipped and only the time
// prediction remains.
const SNvState kAlmanacBlockStates[] = {
    {ENvStateActionTransitions, H(SnapWait), 0, nullptr, 1, kAlmanacBlockFailToTempTermination, 0,
     "SnapWait"},
    {ENvStateActionTransitions, H(CheckSnapHoldupTime), 1, kAlmanacBlockFirstBlockG, 1,
     kAlmanacBlockFailToTempTermination, 0, "CheckSnapHoldupTime"},
    {ENvStateActionTransitions, H(AWTDetectSatellites), 0, nullptr, 1,
     kAlmanacBlockFailToPredictNextBlockSnapTime, 0, "AWTDetectSatellites"},
    {ENvStateActionTransitions, H(SaveCodePhase), 0, nullptr, 1,
     kAlmanacBlockFailToPredictNextBlockSnapTime, 0, "SaveCodePhase"},
    {ENvStateNested, M(ProcessAndNavSolution), 1, kAlmanacBlockNavG, 0, nullptr, 0, ""},
    {ENvStateAction, H(PredictNextBlockSnapTime), 0, nullptr, 0, nullptr, 0,
     "PredictNextBlockSnapTime"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "TempTermination"},
};
static_assert(std::size(kAlmanacBlockStates) == AlmanacBlockRow::End);

namespace TlmBlockRow {
enum : int16_t {
    SnapWait,
    CheckSnapHoldupTime,
    AWTDetectSatellites,
    SaveCodePhaseForTlm,
    ProcessAndNavSolution,
    PredictNextBlockSnapTime,
    TempTermination,
    End
};
}  // namespace TlmBlockRow
const SNvStateTransition kTlmBlockFailToTempTermination[] = {{kAny, TlmBlockRow::TempTermination}};
const SNvStateTransition kTlmBlockFailToPredictNextBlockSnapTime[] = {
    {kAny, TlmBlockRow::PredictNextBlockSnapTime}};
const SNvStateGuard kTlmBlockFirstBlockG[] = {
    {NvFmFirstBlockGuard, TlmBlockRow::AWTDetectSatellites}};
const SNvStateGuard kTlmBlockNavG[] = {
    {NvFmAwtNavBlockGuard, TlmBlockRow::PredictNextBlockSnapTime}};
// Differs from the almanac block in its save step, which takes only satellites whose TLM word is
// wanted.
const SNvState kTlmBlockStates[] = {
    {ENvStateActionTransitions, H(SnapWait), 0, nullptr, 1, kTlmBlockFailToTempTermination, 0,
     "SnapWait"},
    {ENvStateActionTransitions, H(CheckSnapHoldupTime), 1, kTlmBlockFirstBlockG, 1,
     kTlmBlockFailToTempTermination, 0, "CheckSnapHoldupTime"},
    {ENvStateActionTransitions, H(AWTDetectSatellites), 0, nullptr, 1,
     kTlmBlockFailToPredictNextBlockSnapTime, 0, "AWTDetectSatellites"},
    {ENvStateActionTransitions, H(SaveCodePhaseForTlm), 0, nullptr, 1,
     kTlmBlockFailToPredictNextBlockSnapTime, 0, "SaveCodePhaseForTlm"},
    {ENvStateNested, M(ProcessAndNavSolution), 1, kTlmBlockNavG, 0, nullptr, 0, ""},
    {ENvStateAction, H(PredictNextBlockSnapTime), 0, nullptr, 0, nullptr, 0,
     "PredictNextBlockSnapTime"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "TempTermination"},
};
static_assert(std::size(kTlmBlockStates) == TlmBlockRow::End);

namespace WithoutEphemerisRow {
enum : int16_t { DetectSatellitesWithoutEphemeris, SaveEphemerisCodePhase, TempTermination, End };
}  // namespace WithoutEphemerisRow
// The two steps have to stay together: the first leaves the measurements and the per-satellite
// fallback that the second reads.
const SNvState kWithoutEphemerisStates[] = {
    {ENvStateAction, H(DetectSatellitesWithoutEphemeris), 0, nullptr, 0, nullptr, 0,
     "DetectSatellitesWithoutEphemeris"},
    {ENvStateAction, H(SaveEphemerisCodePhase), 0, nullptr, 0, nullptr, 0,
     "SaveEphemerisCodePhase"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "TempTermination"},
};
static_assert(std::size(kWithoutEphemerisStates) == WithoutEphemerisRow::End);

namespace NavRow {
enum : int16_t {
    DetectSatellitesForNavSolution,
    UpdateExitTrackingTables,
    PrepareForNavSolution,
    EphemerisBitsVerification,
    DummyState,
    FilterByElevation,
    NavSolution,
    SwitchSensitivity,
    TempTermination,
    End
};
}  // namespace NavRow
// Outside block 2 of a subframe 2 download the verification is passed over, and control goes to
// DummyState.
const SNvStateGuard kBitsVerifyG[] = {{NvFmAwtBitsVerifyGuard, NavRow::DummyState}};
const SNvStateGuard kElevationG[] = {{NvFmElevationFilterGuard, NavRow::NavSolution}};
const SNvStateGuard kSensitivitySwitchG[] = {{NvFmSensitivitySwitchGuard, NavRow::TempTermination}};

const SNvStateTransition kNavFailToTempTermination[] = {{kAny, NavRow::TempTermination}};
// A failed detection leaves the machine at once, so NavSolution does not solve on a set without
// fresh measurements. The elevation filter comes before the solve, because satellites it removes
// must not take part.
const SNvState kNavStates[] = {
    {ENvStateActionTransitions, H(DetectSatellitesForNavSolution), 0, nullptr, 1,
     kNavFailToTempTermination, 0, "DetectSatellitesForNavSolution"},
    {ENvStateAction, H(UpdateExitTrackingTables), 0, nullptr, 0, nullptr, 0,
     "UpdateExitTrackingTables"},
    {ENvStateAction, H(Nop), 0, nullptr, 0, nullptr, 0, "PrepareForNavSolution"},
    {ENvStateAction, H(EphemerisBitsVerification), 1, kBitsVerifyG, 0, nullptr, 0,
     "EphemerisBitsVerification"},
    {ENvStateAction, H(Nop), 0, nullptr, 0, nullptr, 0, "DummyState"},
    {ENvStateAction, H(FilterByElevation), 1, kElevationG, 0, nullptr, 0, "FilterByElevation"},
    {ENvStateAction, H(NavSolution), 0, nullptr, 0, nullptr, 0, "NavSolution"},
    {ENvStateAction, H(SwitchSensitivity), 1, kSensitivitySwitchG, 0, nullptr, 0,
     "SwitchSensitivity"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "TempTermination"},
};
static_assert(std::size(kNavStates) == NavRow::End);

}  // namespace

const SNvStateMachine FmAidingWhileTrackingMode = {"FmAidingWhileTrackingMode", kModeStates,
                                                   std::size(kModeStates)};
// A const object at namespace scope is private to its file unless an extern declaration comes
// first. Those in AidingWhileTracking.h make these machines visible elsewhere, and also let the
// state tables above take their addresses before they are defined here.
const SNvStateMachine AidingWhileTracking = {"AidingWhileTracking", kCycleStates,
                                             std::size(kCycleStates)};
const SNvStateMachine HandleEphSF = {"HandleEphSF", kEphStates, std::size(kEphStates)};
const SNvStateMachine HandleAlmanacSF = {"HandleAlmanacSF", kAlmanacStates,
                                         std::size(kAlmanacStates)};
const SNvStateMachine DownloadTlm = {"DownloadTlm", kTlmStates, std::size(kTlmStates)};
const SNvStateMachine Ncfix = {"Ncfix", kNcfixStates, std::size(kNcfixStates)};
const SNvStateMachine ProcessEphBlock = {"ProcessEphBlock", kEphBlockStates,
                                         std::size(kEphBlockStates)};
const SNvStateMachine ProcessAlmanacBlock = {"ProcessAlmanacBlock", kAlmanacBlockStates,
                                             std::size(kAlmanacBlockStates)};
const SNvStateMachine ProcessTlmBlocks = {"ProcessTlmBlocks", kTlmBlockStates,
                                          std::size(kTlmBlockStates)};
const SNvStateMachine ProcessForSatellitesWithoutEphemeris = {
    "ProcessForSatellitesWithoutEphemeris", kWithoutEphemerisStates,
    std::size(kWithoutEphemerisStates)};
const SNvStateMachine ProcessAndNavSolution = {"ProcessAndNavSolution", kNavStates,
                                               std::size(kNavStates)};
