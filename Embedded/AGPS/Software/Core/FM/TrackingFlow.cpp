// The tracking flow's machines: set-up and end, the loop, and one cycle's
// snapshot, detection, solution and checks.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "AutomaticMode.h"
#include "FlowChannels.h"
#include "FmClockDrift.h"
#include "FmContext.h"
#include "FmHardware.h"
#include "FmLevels.h"
#include "FmSatLists.h"
#include "FmSharedStates.h"
#include "FmSlots.h"
#include "FmTime.h"
#include "NvAidingAlmanac.h"
#include "NvAidingBits.h"
#include "NvAidingTlm.h"
#include "NvCommMessage.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvLog.h"
#include "NvNavBits.h"
#include "NvOsSystemServices.h"
#include "Tracking.h"

// Runs continuous tracking as three nested, table-driven state machines: Tracking puts set-up and
// end around TrackLoop, which plans the next snapshots and runs SingleTrack for an ordinary cycle.
// A cycle plans channels from predicted satellites, requests a capture, detects coherently where
// enough data bits are predicted and non-coherently elsewhere, then solves for position and clock.
// The handlers share the engine context and its tracking area, whose goodRun and solutionRun
// decide whether a measurement set is solved in its own cycle or after the next capture has been
// requested. Each handler returns a status, and failures lead to recovery or end the loop.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

// The bits are 0x1, 0x2, 0x4 and 0x400. The first three are the same values as the kAidingKind
// constants for almanac, ephemeris and ionosphere.
constexpr uint32_t kRequiredAiding = 0x407;  // almanac, ephemeris, ionosphere, TLM
constexpr uint32_t kTrackingJobMode = 4;
constexpr uint32_t kSettleSeconds = 30;
constexpr uint32_t kSlotPeriodMs = 50;
constexpr uint16_t kMaxProcessingMs = 512;
// Upper limit for snapshots other than the long ultra-high-sensitivity ones: a configured 1024 ms
// is cut to 512 ms in SingleTrackPrepareSnap.
constexpr uint32_t kNormalSnapMaxMs = 512;
// Written as the position uncertainty after each cycle that runs SingleTrackNavSolution to its
// publishing step.
constexpr uint32_t kTrackedUncertaintyM = 30;
constexpr uint32_t kUhsSnapMs = 1280;
constexpr uint32_t kImmediateSnapMs = 256;
// Fewer predicted satellites than this make NvFmChannelsDecide widen the search; reaching it again
// ends the widening.
constexpr uint32_t kPredictedKeepMin = 4;
constexpr NvStatus kTimerRollUp = -4107;
constexpr NvStatus kTooFewPredicted = -2050;
// The navigation's statuses: 7 while its regression collects (no fix yet),
// 8 a regression solution (taken as a fix), 9 a reset it asks for.
constexpr uint32_t kFixValid = kNvFixStateFix, kFixKept = kNvFixStateNoFix,
                   kFixCollecting = kNvFixStateCollecting, kFixRegression = kNvFixStateRegression,
                   kFixNavReset = kNvFixStateReset;
// Accepted range of the solved clock drift in m/s. The range is not centred on zero, and a value
// outside it fails the cycle even when the navigation itself succeeded.
constexpr double kDriftLowMs = -450.0, kDriftHighMs = 6000.0;
// One m/s divided by the speed of light, in parts per million: a drift of 100 m/s becomes about
// 0.33 ppm.
constexpr float kMsToPpm = 0.0033356410f;
// Light needs about 3.34 ns per metre, so a clock bias of 300 m is about 1001 ns.
constexpr double kMetresToNs = 3.3356409519815204;
constexpr double kDegToRad = 0.0174532925;
constexpr double kRadToDeg = 57.29577957855229;
// The solution's clock terms: bias (m) and drift (m/s).
constexpr int kTermClockBias = 0, kTermClockDrift = 1;
// Compared with ">" after the increment, so five failed cycles in a row are tolerated and the
// sixth is fatal.
constexpr uint32_t kMaxFailedCycles = 5;
// Compared with ">=", unlike kMaxFailedCycles: the tenth collecting cycle in a row already ends
// tracking.
constexpr uint32_t kMaxNoFixRun = 10;
constexpr uint32_t kMaxHowFailRounds = 3;
// A clock step of this many whole seconds or more forces a save of the last position even inside
// the save period.
constexpr uint32_t kSaveMaxClockStepS = 6;
constexpr uint32_t kRestartHop = 1;
// Taps lie half a chip apart, as the phase arithmetic in NvFmTrackChannelPlan assumes, so 9 taps
// span 4 chips and 15 taps span 7.
constexpr uint32_t kNarrowTaps = 9, kWideTaps = 15;
// The narrow window is first allowed at a goodRun of 21, and only when none of the other widening
// conditions in SingleTrackPrepareSnap holds.
constexpr uint32_t kWideUntilGoodRun = 20;
constexpr float kExtraSatLevel = 5.0f;
// Tap rows the coherent detector holds: wider merged windows (two 15-tap
// half-ranges) are detected without their bits.
constexpr uint32_t kCoherentMaxTaps = kNvFmCoherentMaxTaps;
constexpr uint32_t kPredictSources = 11;
constexpr uint32_t kSetUpSources = 10;
constexpr uint32_t kAidingKindEphemeris = 0x2;
constexpr uint32_t kAidingKindBits = 512;
// Depth class by signal class (column of the tracking channel mode).
constexpr uint8_t kDepthClass[7] = {1, 2, 3, 4, 4, 4, 4};
// Used for quiet channels only; no entry of kDepthClass has this value.
constexpr uint32_t kSpareDepthClass = 5;
// Subtracted from a level estimate to give the negative scale on which SignalClass has its limits
// of -123 and -159.
constexpr double kLevelOffset = 168.09270;
// Metres light travels in one millisecond, which is the length of one 1023-chip code period.
// Ranges are reduced modulo this value to find the code phase.
constexpr float kLightMs = 299792.46875f;
// 1023 chips divided by kLightMs; one chip is about 293 m.
constexpr double kChipsPerMetre = 0.0034123607;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

// Index of the ACTIVATE (0) or DEACTIVATE (2) window of the sensitivity mode.
uint32_t Window(const SNvEngineContext* c, uint32_t base) {
    // Activate windows are 0 and 1, deactivate windows 2 and 3, the odd one for ultra-high
    // sensitivity. Index 4 is the extra window that NvFmOutputFilterDecide reads directly.
    return base + (c->ultraHighSensitivity == 1 ? 1 : 0);
}

// Level added to the estimate by snapshot kind; false for kinds without one.
bool LevelIncrement(uint32_t kind, double* increment) {
    if (kind == ENvSnapTracking) {
        *increment = 0.0;
        return true;
    }
    if (kind == 1 || kind == 2 || kind == ENvSnapSingle) {
        *increment = 3.0;
        return true;
    }
    return false;
}

// Signal class of a satellite from its level estimate; 0 when not estimated
// or the kind has no increment.
uint32_t SignalClass(const SNvLevelList* levels, uint8_t prn, uint32_t kind) {
    double increment = 0.0;
    if (levels == nullptr || !LevelIncrement(kind, &increment)) return 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(levels->count, kNvLevelListMax); ++i) {
        if (levels->entries[i].prn != prn) continue;
        const double l = static_cast<double>(levels->entries[i].level) + increment - kLevelOffset;
        // Has to come before the division: above -123 the expression below is negative, and
        // converting a negative value of -1 or less to uint32_t is undefined.
        if (l >= -123.0) return 0;
        // Caps the class at 6, the last index of kDepthClass.
        if (l <= -159.0) return 6;
        // Classes are 6 units wide. A tracking level of 30 gives l = -138.09, then 6 - 20.91 / 6 =
        // 2.52, so class 2; a level of 20 gives -148.09 and class 4.
        return static_cast<uint32_t>(6.0 - (l + 159.0) / 6.0);
    }
    return 0;
}

double Wrap1023(double chips) {
    // fmod keeps the sign of its argument, so a phase of -3.5 stays -3.5 here and becomes 1019.5
    // below.
    double c = std::fmod(chips, 1023.0);
    // A half-range below the first chip belongs to the end of the code.
    if (c < 0.0) c += 1023.0;
    return c;
}

// Rebuilds the channel from nothing, so anything the caller stored in it before is lost. The code
// phase may lie outside 0 to 1023 because it is wrapped here; Doppler, bit offset and predicted
// bits come from the prediction and the plan input.
void FillChannel(SNvCaptureChannel& ch, const SNvSatPrediction& p, double codePhase,
                 float dopplerOffset, bool bitsOn, const SNvTrackPlanInput& in) {
    ch = SNvCaptureChannel{};
    ch.prn = p.prn;
    ch.doppler = p.doppler + dopplerOffset;
    ch.codePhase = Wrap1023(codePhase);
    // Uses the Doppler with the offset already added, so it has to follow that assignment.
    ch.halfChipDriftMs = NvFmHalfChipDriftMs(ch.doppler, in.snapLengthMs);
    const int16_t bitPhase = NvFmChannelBitOffset(p.range);
    // A bit has 20 ms, so offsets beyond 19 either way have no meaning. Such a result is traced
    // and the channel goes on with offset 0 rather than being dropped.
    if (bitPhase < -19 || bitPhase > 19) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvFmTrackChannelFill", "aNu,%d,%f", p.prn,
                   static_cast<double>(p.range));
        ch.bitPhaseMs = 0;
    } else {
        ch.bitPhaseMs = bitPhase;
    }
    // -1 stands for no predicted bits. NvFmChannelBitCount turns it into 0, which keeps the
    // channel out of the coherent pass.
    ch.bitsKnown = -1;
    if (in.bitsMode != 0 && bitsOn && in.bits != nullptr)
        ch.bitsKnown =
            NvFmPredictChannelBits(in.bitsMode, p.prn, *in.bits, in.snapLengthMs, ch.predictedBits);
    // SignalClass answers 0 to 6, which matches the seven entries of the table. A satellite with
    // no level estimate therefore gets depth class 1, not 0.
    ch.depthClass = in.oldDriver ? 0 : kDepthClass[SignalClass(in.levels, p.prn, in.snapshotKind)];
    ch.ncoWord = NvFmCarrierWord(ch.doppler);
}

// Makes a channel for a PRN that is not expected in view. It leaves ncoWord as cleared, and
// SingleTrackSTC relies on that to see that such channels alone do not call for a non-coherent
// pass.
void FillQuiet(SNvCaptureChannel& ch, uint8_t prn) {
    ch = SNvCaptureChannel{};
    ch.prn = prn;
    ch.bitsKnown = -1;
    ch.halfChipDriftMs = kNvNoStepInterval;
    ch.depthClass = kSpareDepthClass;
}

// Lowest PRN neither in the list nor equal to other.
uint8_t FreePrn(const SNvSatPredictionList& list, uint8_t other) {
    // A value of 0 for other, or one above 32, excludes nothing. The range test also keeps the
    // shift within the 32 bits of the mask.
    uint32_t used = other >= 1 && other <= 32 ? 1u << (other - 1) : 0u;
    for (uint32_t i = 0; i < std::min<uint32_t>(list.count, kNvPredMaxEntries); ++i)
        if (list.entries[i].prn >= 1 && list.entries[i].prn <= 32)
            used |= 1u << (list.entries[i].prn - 1);
    for (uint8_t prn = 1; prn <= 32; ++prn)
        if (!((used >> (prn - 1)) & 1u)) return prn;
    // No PRN is free. ChannelPass skips channels with PRN 0, so channels filled with this value
    // are not detected.
    return 0;
}

// Brings forward, position by position, a recently used satellite with the
// smallest |Doppler| (or any with the smallest when none was used).
void PredictedReorder(SNvSatPredictionList& list, const SNvTrackingArea& t) {
    uint32_t used = 0;
    // Merges the remembered cycles, so a satellite measured in just one of them still counts as
    // recently used.
    for (uint32_t m : t.satMaskHistory) used |= m;
    const uint32_t n = std::min<uint32_t>(list.count, kNvPredMaxEntries);
    for (uint32_t i = 0; i < n; ++i) {
        int best = -1;
        bool bestUsed = false;
        // A selection sort: used satellites come first, each group by rising |Doppler|. With A
        // unused at 100 Hz, B used at 2000 Hz and C used at -500 Hz the result is C, B, A. The
        // order matters because the plan takes satellites from the front until its channels run
        // out.
        for (uint32_t k = i; k < n; ++k) {
            const uint8_t prn = list.entries[k].prn;
            const bool u = prn >= 1 && prn <= 32 && ((used >> (prn - 1)) & 1u);
            const float d = std::fabs(list.entries[k].doppler);
            if (best < 0 || (u && !bestUsed) ||
                (u == bestUsed && d < std::fabs(list.entries[best].doppler))) {
                best = static_cast<int>(k);
                bestUsed = u;
            }
        }
        std::swap(list.entries[i], list.entries[best]);
    }
}

void SummaryTrace(SNvEngineContext* c, bool postProcessed) {
    const SNvMeasurementSet& m = c->flow->measurements;
    const SNvNavResult& s = c->navSolution;
    if (postProcessed) {
        FM_TRACE(NVLOG_INFO, "aNz,%d,%d,%d,%d,%d,%03d,%d,%d,%d,%d,%.02f", 1, c->flow->blockIndex,
                 s.satellitesUsed, m.count, m.seconds, m.nanoseconds / 1000000u, 0, 0,
                 c->flow->tracking.channelsPerSat, c->navRunStatus,
                 static_cast<double>(c->navAccuracy));
    } else {
        FM_TRACE(NVLOG_INFO, "aNy,%s,%d,%d,%d,%d,%03d,%d,%d,%d,%d,%.02f", "TRK",
                 c->flow->blockIndex, s.satellitesUsed, m.count, m.seconds,
                 m.nanoseconds / 1000000u, 0, 0, c->flow->tracking.channelsPerSat, c->navRunStatus,
                 static_cast<double>(c->navAccuracy));
    }
}

// Both counters start with a cycle that succeeded with a valid fix, and from then on they grow in
// every cycle, good or bad, until something sets them to zero. It must run after lastCycleResult
// and the fix state are final for the cycle.
void Advance(SNvTrackingArea& t, const SNvEngineContext* c) {
    const bool good = t.lastCycleResult >= 0 && c->navSolution.fixState == kFixValid;
    if (t.goodRun != 0 || good) ++t.goodRun;
    if (t.solutionRun != 0 || good) ++t.solutionRun;
}

void WaitJobs(SNvJobsExecutor* e, uint8_t waitType, uint8_t abortType) {
    // A missing executor has no jobs, so there is nothing to wait for.
    if (e != nullptr) NvJobsExecutorWaitType(e, waitType, abortType);
}

}  // namespace

// ---- Plans
// ------------------------------------------------------------------------------------------------

double NvFmRangeCodePhase(float rangeM) {
    // Removes whole code periods from the range, leaving the metres within one period.
    const double modulo = static_cast<double>(std::fmod(rangeM, kLightMs));
    // Rounds to the nearest half chip, the tap spacing. A range of 300000 m leaves 207.5 m, or
    // 0.708 chips, and gives 0.5. Ranges close to a full period can round up to 1023.0, which
    // Wrap1023 later brings back to 0.
    return std::floor(modulo * kChipsPerMetre * 2.0 + 0.5) * 0.5;
}

uint32_t NvFmChannelBitCount(const SNvCaptureChannel& channel) {
    // bitsKnown holds the index of the last known bit, not a count: -1 means no bits, 0 means one
    // bit, 59 means sixty.
    return channel.bitsKnown < 0 ? 0u : static_cast<uint32_t>(channel.bitsKnown) + 1u;
}

uint32_t NvFmCoherentLengthMs(uint32_t snapLengthMs, uint32_t bitCount) {
    // Each bit lasts 20 ms and one more bit length is added: 10 bits give 220 ms, while 25 bits
    // give 520 ms and are cut to a 512 ms snapshot.
    return std::min<uint32_t>(snapLengthMs, 20u * bitCount + 20u);
}

// Fills bits60 with the data bits expected during the snapshot and returns the index of the last
// one, or -1 when none can be predicted. Mode 1 builds one word from the time, mode 2 the TLM and
// HOW words, mode 4 takes bits from the stored record; other modes predict nothing.
int32_t NvFmPredictChannelBits(uint32_t bitsMode, uint8_t prn, const SNvTrackBitsSource& source,
                               uint32_t snapLengthMs, int8_t* bits60) {
    if (bits60 == nullptr || prn < 1 || prn > 32) return -1;
    // Cleared before the mode is looked at, so an early return below leaves zeros and not the bits
    // of a previous snapshot.
    std::fill(bits60, bits60 + kNvChannelNavBits, int8_t{0});
    uint32_t valid = 0, count = 0;
    const uint8_t antiSpoof = source.antiSpoof != 0 ? 1 : 0;
    if (bitsMode == 1) {
        NvNavBitsPredictWord(source.seconds, source.nanoseconds, antiSpoof, bits60, &valid, &count);
    } else if (bitsMode == 2) {
        // The subframe's TLM word as stored, its HOW from the time, and the
        // HOW's parity from the TLM's last two bits.
        if (source.tlm == nullptr) return -1;
        uint32_t preamble = 0;
        NvNavBitsCheckPreamble(prn, source.tlm, bits60, &preamble);
        // Rounds the time down to the start of its six-second subframe, for example 345608 to
        // 345606. The HOW is placed directly after the TLM word.
        NvNavBitsBuildTlmHow(source.seconds - source.seconds % 6, antiSpoof, bits60 + kNvWordBits,
                             &valid);
        // Needs both words in place, because the parity of the second depends on the end of the
        // first.
        NvNavBitsParity(bits60, 1);
        // Both words or neither: without a recognised preamble or a valid HOW the count is 0, and
        // the bits already written are wiped below.
        count = preamble == 1 && valid == 1 ? kNvTwoWordBits : 0;
    } else if (bitsMode == 4 && (source.bitsEnable & 0x2u) && source.record != nullptr) {
        NvNavBitsPredictSnap(source.seconds, source.nanoseconds, prn, source.record, bits60,
                             snapLengthMs, &count);
    }
    count = std::min<uint32_t>(count, kNvChannelNavBits);
    // The helpers may have written bits before failing, so a count of zero also clears the buffer.
    if (count == 0) std::fill(bits60, bits60 + kNvChannelNavBits, int8_t{0});
    return static_cast<int32_t>(count) - 1;
}

namespace {

// Collects what bit prediction needs for the current request. The time is read from the request's
// tag, so it must be called after that tag has been set for the snapshot in question. The two
// pointers are borrowed from the aiding service and are not released here.
SNvTrackBitsSource BitsSource(SNvEngineContext* c) {
    SNvTrackBitsSource b{c->snapRequest.timeTag.seconds,
                         c->snapRequest.timeTag.nanoseconds,
                         static_cast<uint8_t>(c->working.spoofBit),
                         c->working.bitsEnable,
                         nullptr,
                         nullptr};
    NvFmFlowServices().aiding.navBitsSources(c, &b.tlm, &b.record);
    return b;
}

}  // namespace

uint16_t NvFmChannelsAllowed(SNvEngineContext* context) {
    if (context == nullptr) return 0;
    // Asked of the request being planned: the last capture's may have been a
    // raw one (an NC fix), which the front end answers with no channels.
    const SNvAgpsHwCaptureRequest request = NvFmCaptureRequest(context->snapRequest);
    uint16_t allowed = 0;
    // A failed query counts as no channels. The plan then assigns no satellite, which is better
    // than using a number the front end did not confirm.
    if (NvFmFlowServices().hw.hwGetMaxChannels(context->hw, &request, &allowed) < 0) allowed = 0;
    return allowed;
}

int16_t NvFmBlockBitShift(const SNvAgpsHwTimeTag& tag) {
    // Position of the block's start on the 20 ms bit grid, moved on by one millisecond: a tag 45
    // ms into its second gives 6, one at 139 ms gives 0.
    return static_cast<int16_t>((tag.nanoseconds / 1000000u + 1u) % 20u);
}

// Length of one block; the last may be shorter. A 1280 ms capture in 512 ms blocks gives 512, 512
// and 256, then 0 for any later index, which the comparison ensures without unsigned wrap-around.
uint32_t NvFmBlockMs(const SNvSnapRequest& r, uint32_t index) {
    const uint32_t done = index * static_cast<uint32_t>(r.blockLengthMs);
    return r.snapLengthMs > done ? std::min<uint32_t>(r.blockLengthMs, r.snapLengthMs - done) : 0;
}

// Predicts the bits of one channel again from the request's present time tag and the tracking
// area's bits mode. The channel's PRN must already be set; its other fields stay as they are.
void NvFmChannelBitsPredict(SNvEngineContext* context, SNvCaptureChannel* channel) {
    if (context == nullptr || channel == nullptr) return;
    const SNvTrackBitsSource bits = BitsSource(context);
    channel->bitsKnown =
        NvFmPredictChannelBits(context->flow->tracking.bitsMode, channel->prn, bits,
                               context->snapRequest.snapLengthMs, channel->predictedBits);
}

// Appends one channel to the request outside the normal plan. The caller keeps
// tracking.channelCount right, since that is the place written next, and a full table is refused
// with ENvGeneralFailure.
NvStatus NvFmTrackChannelFill(SNvEngineContext* context, const SNvSatPrediction& satellite,
                              float dopplerOffset, uint32_t bitsOn, uint32_t snapshotKind) {
    if (context == nullptr) return ENvInvalidArgument;
    SNvEngineContext* c = context;
    SNvTrackingArea& t = c->flow->tracking;
    if (t.channelCount >= kNvMaxCaptureChannels) return ENvGeneralFailure;
    const SNvTrackBitsSource bits = BitsSource(c);
    // The members are given by position: the first 0 is channelsAllowed, which FillChannel does
    // not read, and the second is oldDriver, which selects depth classes from kDepthClass.
    const SNvTrackPlanInput in{t.channelsPerSat,
                               t.tapsPerChannel,
                               0,
                               t.bitsMode,
                               c->snapRequest.snapLengthMs,
                               0,
                               &c->flow->levels,
                               &bits,
                               snapshotKind};
    // The code phase is fixed at 0 here; unlike in NvFmTrackChannelPlan the predicted range is
    // used for the bit offset only.
    FillChannel(c->snapRequest.channels[t.channelCount++], satellite, 0.0, dopplerOffset,
                bitsOn != 0, in);
    return ENvOk;
}

// Lays out the channel table: n consecutive channels for each predicted satellite, then the spare
// group, then filler. SingleTrackSTC and ChannelPass step through the table in groups of n, so the
// grouping must be kept. The two PRN outputs are 0 when no such channels were made.
NvStatus NvFmTrackChannelPlan(const SNvSatPredictionList& predicted, const SNvTrackPlanInput& in,
                              SNvCaptureChannel* channels, uint16_t* count, uint8_t* sparePrn,
                              uint8_t* fillerPrn) {
    if (channels == nullptr || count == nullptr || sparePrn == nullptr || fillerPrn == nullptr)
        return ENvInvalidArgument;
    const uint32_t n = in.channelsPerSat;
    const double t = in.taps;
    uint32_t budget = std::min<uint32_t>(in.channelsAllowed, 13);
    // Keeps room for the spare group. With 12 channels allowed, n = 1 gives 11 satellites, n = 2
    // gives 5 and n = 3 gives 3, and the n spare channels bring each case to 12.
    budget = budget > 0 ? budget - 1 : 0;
    // The comparison comes first because the subtraction is unsigned: with a small budget it would
    // wrap to a huge number of satellites.
    if (n > 2) budget = budget + 2 > n ? budget - n + 2 : 0;
    // Also guards the division; with no channels per satellite no satellite is planned.
    const uint32_t satLimit = n == 0 ? 0 : budget / n;
    uint32_t used = 0;
    uint32_t sats = 0;
    for (uint32_t i = 0;
         i < std::min<uint32_t>(predicted.count, kNvPredMaxEntries) && sats < satLimit; ++i) {
        const SNvSatPrediction& p = predicted.entries[i];
        // Skipped entries do not count towards satLimit, so later satellites can take their place.
        if (!NvFmIsPredicted(p)) continue;
        const double c = NvFmRangeCodePhase(p.range);
        double phases[3];
        if (n == 1) {
            // Half the window's span: with 15 taps the phase is c + 3.5, which centres the 7-chip
            // window on the predicted phase c.
            phases[0] = c + (t - 1.0) * 0.25;
        } else if (n == 2) {
            // Two windows side by side: with 15 taps the phases are c + 7 and c - 0.5, which are
            // 7.5 chips or 15 half-chip taps apart, so no half chip is left out. The larger phase
            // comes first because ChannelPass keeps only the first channel of a group when it
            // joins them.
            phases[0] = c + (t - 1.0) * 0.5;
            phases[1] = phases[0] - t * 0.5;
        } else if (n == 3) {
            // Three adjoining windows around the prediction: with 15 taps c + 11, c + 3.5 and c -
            // 4.
            phases[0] = c + (t - 1.0) * 0.25 + t * 0.5;
            phases[1] = phases[0] - t * 0.5;
            phases[2] = phases[1] - t * 0.5;
        } else {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvFmTrackSnapPrepare", "aNq,%d", n);
            continue;
        }
        for (uint32_t k = 0; k < n && used < kNvMaxCaptureChannels; ++k)
            FillChannel(channels[used++], p, phases[k], 0.0f, true, in);
        ++sats;
    }
    *sparePrn = 0;
    *fillerPrn = 0;
    // In these modes n channels watch a PRN that is not predicted. Its measurements are not
    // removed by the filler test and go on to NvFmExtraSatsCollect through sparePrn.
    if (in.bitsMode == 0 || in.bitsMode == 2 || in.bitsMode == 4) {
        *sparePrn = FreePrn(predicted, 0);
        for (uint32_t k = 0; k < n && used < kNvMaxCaptureChannels; ++k)
            FillQuiet(channels[used++], *sparePrn);
    }
    // Filler channels bring the table up to the count NvFmFillerTarget asks for. Their PRN is
    // chosen to differ from the spare one, so that their measurements can be told apart and
    // dropped.
    const uint32_t target = std::min<uint32_t>(NvFmFillerTarget(used, n), kNvMaxCaptureChannels);
    if (used < target) {
        *fillerPrn = FreePrn(predicted, *sparePrn);
        while (used < target) FillQuiet(channels[used++], *fillerPrn);
    }
    *count = static_cast<uint16_t>(used);
    return ENvOk;
}

// Adds the results of one detection pass to the cycle's set, leaving out the filler PRN; 0 means
// there is no filler. It appends and neither clears nor looks for duplicates, so the caller resets
// the count first and each satellite should be in one pass only. Entries beyond the set's capacity
// are dropped.
void NvFmAppendMeasured(SNvMeasurementSet* set, const SNvMeasurementSet& results, uint8_t fillerPrn,
                        const char* fillerTrace) {
    for (uint32_t i = 0; i < std::min<uint32_t>(results.count, kNvMaxMeasurements); ++i) {
        if (fillerPrn != 0 && results.entries[i].prn == fillerPrn) {
            NvLogTrace(NVLOG_DEBUG2, NVLOG_MODULE_FM, "NvFmAppendMeasured", fillerTrace, fillerPrn);
            continue;
        }
        if (set->count < kNvMaxMeasurements) set->entries[set->count++] = results.entries[i];
    }
}

// Chooses the channels per satellite for the next cycle from the last prediction. Three predicted
// satellites turn widening on with at least two channels each, and four turn it off and go back to
// one. A wider setting that did not come from widening is left alone.
NvStatus NvFmChannelsDecide(SNvEngineContext* context) {
    if (context == nullptr) return ENvInvalidArgument;
    SNvTrackingArea& t = context->flow->tracking;
    const SNvSatPredictionList& list = context->snapRequest.predictedList;
    uint32_t predicted = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(list.count, kNvPredMaxEntries); ++i)
        if (NvFmIsPredicted(list.entries[i])) ++predicted;
    FM_TRACE(NVLOG_DEBUG1, "aMD,%s,%d,%d", t.fewSatsWidening ? "TRUE" : "FALSE", t.channelsPerSat,
             predicted);
    if (t.fewSatsWidening || t.channelsPerSat > 2) {
        if (t.fewSatsWidening == 1 && predicted >= kPredictedKeepMin) {
            FM_TRACE(NVLOG_INFO, "aMB");
            t.fewSatsWidening = 0;
            t.channelsPerSat = 1;
        }
    } else if (predicted < kPredictedKeepMin && context->snapshotKind != ENvSnapNcFix) {
        FM_TRACE(NVLOG_INFO, "aMC");
        t.fewSatsWidening = 1;
        t.channelsPerSat = std::max<uint16_t>(t.channelsPerSat, 2);
    }
    return ENvOk;
}

NvStatus NvFmCheckSlotDelay(uint32_t, uint32_t delayMs, uint32_t limitMs) {
    // A delay equal to the limit is still accepted. The first argument has no influence.
    return delayMs > limitMs ? ENvGeneralFailure : ENvOk;
}

// Watches the satellite counts for an outage and its end, and asks for a navigation reset when
// reception returns. Each call enters one cycle into the history, so calling it twice for one set
// would count that set twice.
NvStatus NvFmOutputFilterDecide(SNvEngineContext* context) {
    if (context == nullptr) return ENvInvalidArgument;
    SNvEngineContext* c = context;
    SNvTrackingArea& t = c->flow->tracking;
    const SNvMeasurementSet& m = c->flow->measurements;
    const SNvFmSettings& w = c->working;
    // Moves the history back by one so that index 0 is always the newest cycle. Taking 1 from the
    // size in bytes is right because an entry is one byte.
    std::memmove(t.satCountHistory + 1, t.satCountHistory, sizeof t.satCountHistory - 1);
    t.satCountHistory[0] = static_cast<uint8_t>(std::min<uint32_t>(m.count, 255));
    const uint32_t a = Window(c, 0), d = Window(c, 2);
    // Window lengths come from the settings and are limited to the history's size, so that the
    // sums below stay inside the array.
    const uint32_t aLength = std::min<uint32_t>(w.outputWindowLength[a], sizeof t.satCountHistory);
    const uint32_t dLength = std::min<uint32_t>(w.outputWindowLength[d], sizeof t.satCountHistory);
    uint32_t sumA = 0, sumD = 0;
    for (uint32_t i = 0; i < aLength; ++i) sumA += t.satCountHistory[i];
    for (uint32_t i = 0; i < dLength; ++i) sumD += t.satCountHistory[i];
    t.satCountSums[0] = static_cast<uint16_t>(sumA);
    t.satCountSums[1] = static_cast<uint16_t>(sumD);
    // The record of used satellites stands still while criteriaScore is not zero. PredictedReorder
    // reads it to decide which satellites come first.
    if (t.criteriaScore == 0) {
        std::memmove(t.satMaskHistory + 1, t.satMaskHistory,
                     sizeof t.satMaskHistory - sizeof t.satMaskHistory[0]);
        uint32_t mask = 0;
        for (uint32_t i = 0; i < std::min<uint32_t>(m.count, kNvMaxMeasurements); ++i)
            if (m.entries[i].prn >= 1 && m.entries[i].prn <= 32)
                mask |= 1u << (m.entries[i].prn - 1);
        t.satMaskHistory[0] = mask;
    }
    // Stops at 1, not 0: a countdown of 10 is spent in nine calls and the tenth is judged. The
    // histories above keep filling in the meantime.
    if (t.outageCountdown > 1) {
        --t.outageCountdown;
        return ENvOk;
    }
    if (t.outageWatch == 0) {
        // An outage begins when the activate window holds too few satellites. Any pending reset
        // request is withdrawn, since it belongs to the reception before the outage.
        if (sumA <= w.outputWindowWeight[a]) {
            t.resetAttempts = 0;
            c->navResetRequest = 0;
            t.outageWatch = 1;
            FM_TRACE(NVLOG_INFO, "aNe");
        }
        return ENvOk;
    }
    // The outage ends when the deactivate window has reached its own threshold, which is separate
    // from the one that began it.
    bool recovered = sumD >= w.outputWindowWeight[d];
    // With ultra-high sensitivity there is a second way out: enough single cycles in window 4 that
    // each reach the threshold, even if the sum over the deactivate window is still too small.
    if (!recovered && c->ultraHighSensitivity == 1 && t.outageWatch == 1) {
        const uint32_t length =
            std::min<uint32_t>(w.outputWindowLength[4], sizeof t.satCountHistory);
        uint32_t strong = 0;
        for (uint32_t i = 0; i < length; ++i)
            if (t.satCountHistory[i] >= w.outputWindowWeight[4]) ++strong;
        if (strong >= w.outputWindowCount) {
            recovered = true;
            FM_TRACE(NVLOG_INFO, "aNf,%d,%d,%d", strong, w.outputWindowCount, length);
        }
    }
    if (!recovered) {
        FM_TRACE(NVLOG_INFO, "aNe");
        return ENvOk;
    }
    t.outageWatch = 0;
    // Holds off the next judgement for about one activate window, so the low counts of the outage
    // can leave the history first.
    t.outageCountdown = static_cast<uint16_t>(w.outputWindowLength[a]);
    // An existing request is kept, because its number selects different handling in
    // RequestNavReset and SingleTrackNavSolution.
    if (c->navResetRequest == 0) c->navResetRequest = 1;
    // The first three recoveries leave the watch on, so the reset can be asked for again if it has
    // not been carried out. The fourth in a row leaves it off.
    if (t.resetAttempts < 3) {
        ++t.resetAttempts;
        t.outageWatch = 1;
        FM_TRACE(NVLOG_INFO, "aNe");
    }
    return ENvOk;
}

// Takes a valid fix over as the engine's last and initial position and, when due, asks for it to
// be saved. Mode 1 also sets the clock from the request's tag, mode 2 from the front end's present
// time; other modes leave the clock alone. Without a valid fix it changes nothing and returns
// ENvOk.
NvStatus NvFmFixUpdate(SNvEngineContext* context, uint32_t mode) {
    if (context == nullptr) return ENvInvalidArgument;
    SNvEngineContext* c = context;
    SNvTrackingArea& t = c->flow->tracking;
    const SNvNavResult& s = c->navSolution;
    if (s.fixState != kFixValid) return ENvOk;
    SNvGpsTime time{};
    uint64_t timeCounter = 0;  // the counter the front end read the time for (mode 2)
    int64_t clockStepS = 0;
    if (mode == 1 || mode == 2) {
        const SNvAgpsHwTimeTag& capture = c->flowInputs.captureTag;
        if (mode == 2) {
            const SNvGpsTime& rt = c->timeReference.time;
            const SNvAgpsHwTimeTag reference{NvFmTimeRefCounter(c->timeReference), rt.week,
                                             rt.seconds, rt.nanoseconds};
            SNvAgpsHwTimeTag now{};
            const NvStatus st = NvFmFlowServices().hw.hwGetGpsTime(c->hw, &reference, &now);
            // The position is not taken over either when the front end cannot give the time.
            if (st != ENvOk) return st;
            // A counter behind the capture's cannot be a later moment of the same count, so the
            // time read with it is not used.
            if (now.counter < capture.counter) return ENvGeneralFailure;
            time = NvFmTagTime(now);
            timeCounter = now.counter;
        } else {
            time = NvFmTagTime(c->snapRequest.timeTag);
            // The tag marks the start, so one block length is added. The product is a 32-bit
            // nanosecond value, which limits the block to 2147 ms.
            NvFmTimeAddNanoseconds(&time, 0,
                                   static_cast<int32_t>(c->snapRequest.blockLengthMs) * 1000000);
        }
        // After an abort the clock and the time reference are left alone, while the position below
        // is still recorded.
        if (c->abortWord.load() != ENvAbortFlow) {
            SNvGpsTime engine{};
            NvTimeNow(&engine);
            // Measured before the clock is set; afterwards the difference would be close to zero
            // and a large step would go unnoticed.
            clockStepS = NvFmWholeSecondsBetween(time, engine);
            NvFmFlowServices().core.setSystemTime(c, &time, 1);
            if (mode == 2) {
                // The clock setter latches the counter again, later than the
                // time was read for: the next capture is tagged from this mark,
                // so it keeps the pair the front end gave.
                std::lock_guard<std::mutex> hold(c->timeReferenceLock);
                c->lastTimeReference.counter = timeCounter;
                c->lastTimeReference.time = time;
            }
            c->initialTime = time;
            NvFmClockDriftUpdate(c, &time, capture.counter);
        }
    }
    // The solution is in radians and the stored position in degrees. The dead-reckoning branch of
    // SingleTrackNavSolution converts back the other way.
    c->lastValidLatitude = s.latitude * kRadToDeg;
    c->lastValidLongitude = s.longitude * kRadToDeg;
    c->lastValidAltitude = s.altitude;
    // A restart while navigating holds this height.
    c->solutionAltitude = s.altitude;
    c->lastValidTime = s.time;
    c->initialLatitude = c->lastValidLatitude;
    c->initialLongitude = c->lastValidLongitude;
    c->initialAltitude = c->lastValidAltitude;
    c->initialPositionTime = s.time;
    c->positionSource = ENvPositionLast;
    // Unsigned, so when the week's seconds start again, for example from 604790 to 5, the
    // difference is huge and the save takes place.
    const uint32_t since = s.time.seconds - t.lastSaveSecond;
    // The save is skipped only if one was made before, the period has not passed, this is not the
    // first loop and the clock hardly moved. If any of these fails, the position is saved.
    if (t.lastSaveSecond != 0 && since < c->working.saveLastPositionPeriod && t.firstLoop == 0 &&
        std::llabs(clockStepS) < kSaveMaxClockStepS)
        return ENvOk;
    t.lastSaveSecond = s.time.seconds;
    // The request bits are set before maintenance is woken, so the woken side finds the work. Bit
    // 0x1 asks for the position, 0x2 for the time.
    c->mantSaveRequest.fetch_or((c->positionSave ? 0x1u : 0u) | (c->timeSave ? 0x2u : 0u));
    NvFmWakeMaintenance(c);
    return ENvOk;
}

// ---- Tracking: set-up and end
// -----------------------------------------------------------------------------

NvStatus UpdateRequiredFlags(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    // The bits are added atomically to those already pending, so no request from elsewhere is
    // lost.
    Ctx(context)->aidingUpdatedMask.fetch_or(kRequiredAiding);
    return previousResult;
}

// Puts both job executors in the tracking mode. Whether the mode changed is not used, and the step
// reports success in every case.
NvStatus TrackingCleanJobs(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    bool changed = false;
    if (c->jobe != nullptr) NvJobsExecutorSetMode(c->jobe, kTrackingJobMode, &changed);
    if (c->jenf != nullptr) NvJobsExecutorSetMode(c->jenf, kTrackingJobMode, &changed);
    return ENvOk;
}

// Brings the tracking area, the request and the engine's flags to their starting state. The saved
// learning period and the slot scheduler started here are undone by TrackingTerminate, so the two
// have to be changed together.
NvStatus GlobalTrackInit(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvTrackingArea& t = f.tracking;
    NvStatus result = ENvOk;
    NvFmFlowServices().core.setBasePriority(c, c->basePriority[2]);
    NvFmFlowServices().core.dpmUnregister(c, c->threadFm);
    NvFmFlowServices().core.slotSchedulerStart(c, c->threadFm, kSlotPeriodMs, kSlotPeriodMs);
    // Clears everything left from an earlier run. Tracking fields must be set after this line, or
    // they are lost.
    t = SNvTrackingArea{};
    NvFmFlowServices().core.sendStatus(c, "TRK");
    const uint32_t duration = c->working.snapDurationMs;
    // The snapshot must be a non-zero multiple of 64 ms: 512 is accepted, 500 is not. The
    // remaining set-up still runs and the error is returned at the end, which leads to
    // TrackingTerminate.
    if (duration == 0 || duration % 64 != 0) {
        FM_TRACE(NVLOG_ERROR, "aMq,%d", duration);
        result = ENvInvalidArgument;
    }
    t.firstLoop = 1;
    t.firstCoherentCheck = 1;
    c->flowInputs.verifyAidingPending = 0;
    c->tagUpdatesReference = 1;
    c->navigationRunning = 1;
    t.settleCountdown = kSettleSeconds;
    t.plannedKinds = 0;
    {
        std::lock_guard<std::mutex> hold(c->settingsLock);
        // The old value is stored before 1 is written, both under the settings lock, so
        // TrackingTerminate can put it back.
        t.learningPeriodSaved = c->dpm.learningPeriod;
        c->dpm.learningPeriod = 1;
        c->working.aidingDisable = c->pending.aidingDisable;
    }
    t.channelsPerSat = 1;
    c->ultraHighSensitivity = 0;
    c->snapshotKind = ENvSnapSingle;
    if (result >= 0) {
        t.outageCountdown = static_cast<uint16_t>(c->working.outputWindowLength[Window(c, 0)]);
    }
    // All satellites start in this mask, so in the ephemeris-bits mode SingleTrackSTC first
    // measures them non-coherently, apart from the one second in thirty in which it ignores the
    // masks.
    t.deltaRangeSatsPrev = 0xFFFFFFFFu;
    t.maxProcessingMs = kMaxProcessingMs;
    NvFmFlowServices().nav.predictCacheClear(c);
    // Predicts for the time of the capture that led here. NvFmChannelsDecide below reads this
    // list, so it must come after the prediction.
    const SNvGpsTime at = NvFmTagTime(c->flowInputs.captureTag);
    NvFmFlowServices().nav.predictVisibleSatellites(
        NvFmNavRecord(c), &at, c->working.elevationLimitRad, &c->snapRequest.predictedList,
        kSetUpSources, 1, 0);
    NvFmChannelsDecide(c);
    f.prevCaptureTag = c->flowInputs.captureTag;
    f.captureFlags = 0;
    uint32_t running = 2;
    // Moves the state from 2 to 1 only; a state of 0, which NvFmAwtEntryGuard waits for, or any
    // other is left as it is.
    f.how.state.compare_exchange_strong(running, 1);
    f.how.good = 0;
    f.how.failRounds = 0;
    f.how.usableSats = 0;
    c->noLastPosition = 0;
    // A start that reaches tracking has fixed: the windows did not miss.
    f.hotStart.noFixSince = SNvGpsTime{};
    c->engineState.fetch_and(~kNvStateHardwareFailure);
    return result;
}

// Closes one turn of the loop and prepares the next. Its return value picks the next row of the
// outer machine: a failure goes to TrackingTerminate and 0 runs the loop again.
NvStatus TrackingLoopTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    SNvTrackingArea& t = f.tracking;
    uint32_t jobeQueued = 0, jenfQueued = 0;
    if (c->jobe != nullptr) NvJobsExecutorGetQueued(c->jobe, &jobeQueued);
    if (c->jenf != nullptr) NvJobsExecutorGetQueued(c->jenf, &jenfQueued);
    FM_TRACE(NVLOG_DEBUG2, "aMl,%d,%d", jobeQueued, jenfQueued);
    // Must come before snapshotKind is set back below, because the decision depends on the kind of
    // the snapshot just done.
    NvFmChannelsDecide(c);
    t.plannedKinds = 0;
    t.firstLoop = 0;
    c->snapshotKind = ENvSnapSingle;
    NvStatus result = previousResult;
    // The flagged capture cannot be carried on from: the time reference is forced back to the
    // previous capture's tag and the fatal result ends the loop.
    if (f.captureFlags & 1u) {
        const SNvAgpsHwTimeTag& p = f.prevCaptureTag;
        NvFmFlowServices().core.timeReferenceForce(c, static_cast<uint32_t>(p.counter),
                                                   static_cast<uint32_t>(p.counter >> 32), p.week,
                                                   p.seconds, p.nanoseconds);
        result = ENvFatalError;
    }
    // An abort takes precedence over the fatal result set above.
    if (result == ENvAborted || c->abortWord.load() == ENvAbortFlow) return ENvAborted;
    return result;
}

// Undoes GlobalTrackInit. The learning period is restored and the jobs are waited for before the
// tracking area is cleared, because the saved period is held in that area. The previous result is
// passed on so the caller still sees why tracking ended.
NvStatus TrackingTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvTrackingArea& t = c->flow->tracking;
    {
        std::lock_guard<std::mutex> hold(c->settingsLock);
        c->dpm.learningPeriod = t.learningPeriodSaved;
    }
    t.outageWatch = 0;
    NvFmFlowServices().core.driftRegressionReset(c);
    WaitJobs(c->jenf, 5, 5);
    // Download jobs are waited for; verify-HOW jobs aborted, then waited for.
    for (uint8_t type : {6, 0, 1, 2, 3, 4}) WaitJobs(c->jobe, type, 18);
    WaitJobs(c->jobe, 13, 13);
    t = SNvTrackingArea{};
    NvFmFlowServices().core.slotSchedulerStop(c);
    NvFmFlowServices().aiding.aidingUpdatesApply(c);
    return previousResult;
}

// ---- The loop
// ---------------------------------------------------------------------------------------------

int NvFmAwtEntryGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    SNvEngineContext* c = Ctx(context);
    const SNvTrackingArea& t = c->flow->tracking;
    return c->flow->how.state.load() == 0 && NvFmAwtContinueCheck(c) == 1 &&
           c->ultraHighSensitivity == 0 && t.firstLoop == 0 && t.goodRun > 4;
}

// When this returns 0 the loop goes on to SingleTrack. An abort also returns 0, so the handlers
// there see it and end the cycle.
int NvFmVerifyHowGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    return c->snapshotKind == ENvSnapVerifyHow;
}

// Plans the coming snapshots as a mask of kinds, one bit per kind. Ordinary tracking is always in
// it; one further kind is added, ultra-high taking precedence over the HOW check.
NvStatus SingleTrackRequestMultiSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvTrackingArea& t = c->flow->tracking;
    c->snapshotKind = ENvSnapTracking;
    t.plannedKinds = 1u << ENvSnapTracking;
    if (c->ultraHighSensitivity == 1)
        t.plannedKinds |= 1u << ENvSnapUltraHigh;
    else if (c->flow->how.state.load() == 1 && t.firstLoop == 0 && t.outageWatch == 0)
        t.plannedKinds |= 1u << ENvSnapVerifyHow;
    // The scheduler works from this mask, so it has to be stored before the call.
    c->multiSnapSlotMask = t.plannedKinds;
    const NvStatus st = NvFmFlowServices().core.multiSnapSchedule(c);
    // The pause comes before the failure is returned, so the loop does not try again at once. The
    // schedule is taken over only on success.
    if (st == kTimerRollUp) NvOsSleep(10000);
    if (st == ENvOk) NvFmMultiSnapScheduleTake(c->flow, &c->snapRequest.schedule);
    return st;
}

// Replaces the ordinary snapshot by the special one, if its slot was planned and is near enough.
// Otherwise the kind stays as SingleTrackRequestMultiSnap set it. The step reports success either
// way.
NvStatus SingleTrackMakeDecision(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    const SNvTrackingArea& t = c->flow->tracking;
    uint32_t kind = 0, factor = 0;
    if (c->ultraHighSensitivity == 1) {
        kind = ENvSnapUltraHigh;
        // The tracking period is in tenths of a second, so 100 stands for one period and 150 for
        // one and a half. With a period of 10 the limit is 1500 ms here and 1000 ms for the HOW
        // check.
        factor = 150;
    } else if (c->flow->how.state.load() == 1 && t.firstLoop == 0 && t.goodRun >= 5) {
        kind = ENvSnapVerifyHow;
        factor = 100;
    } else {
        return ENvOk;
    }
    uint32_t slot = 0;
    if (NvFmMultiSnapSlotFind(c->flow, kind, &slot) == ENvOk &&
        NvFmCheckSlotDelay(0, c->flow->multiSnapSlots[slot].delayMs,
                           c->working.trackingPeriod * factor) == ENvOk)
        c->snapshotKind = kind;
    return ENvOk;
}

// ---- One cycle: snapshot and detection
// --------------------------------------------------------------------

NvStatus SingleTrackPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvTrackingArea& t = f.tracking;
    SNvSnapRequest& r = c->snapRequest;
    f.blockIndex = 0;
    r.snapLengthMs = c->working.snapDurationMs;
    r.snapTracking = 1;
    r.blockLengthMs = 0;
    r.timingOffsetS = 0.0f;
    t.lastCycleResult = 0;
    t.channelMode = 2;
    // Any single sign of uncertainty selects the wide window: a start, a pending criteria score,
    // few satellites, a short good run, low power or ultra-high sensitivity.
    const bool wide = t.firstCoherentCheck || t.criteriaScore > 0 || t.fewSatsWidening == 1 ||
                      t.goodRun <= kWideUntilGoodRun || c->power.lowPower.load() == 1 ||
                      c->ultraHighSensitivity == 1;
    t.tapsPerChannel = static_cast<uint8_t>(wide ? kWideTaps : kNarrowTaps);
    if (c->ultraHighSensitivity == 1 && c->snapshotKind == ENvSnapUltraHigh) {
        r.snapLengthMs = kUhsSnapMs;
        r.snapPeriodTenths = 60;
    } else {
        r.snapPeriodTenths = static_cast<uint8_t>(c->working.trackingPeriod);
    }
    r.detectOnly = 0;
    // With ultra-high sensitivity on, cycles that are not at the six-second period take the other
    // branch and are limited to 512 ms like normal ones.
    if (c->ultraHighSensitivity == 1 && r.snapPeriodTenths == 60) {
        r.snapLengthMs = kUhsSnapMs;
        r.timingOffsetS = 0.6f;
    } else {
        r.snapLengthMs = std::min(r.snapLengthMs, kNormalSnapMaxMs);
    }
    // Copied after the limit above, so the processing length never exceeds what is captured.
    r.processLengthMs = static_cast<uint16_t>(r.snapLengthMs);
    if (c->snapshotKind == ENvSnapImmediate) {
        r.snapPeriodTenths = 1;
        r.timingOffsetS = 0.68f;
        r.snapLengthMs = r.processLengthMs = kImmediateSnapMs;
    }
    NvStatus result = ENvOk;
    // Without planned kinds there is no slot, and the start delay already in the request stays in
    // force.
    if (t.plannedKinds != 0) {
        uint32_t slot = 0;
        result = NvFmMultiSnapSlotFind(&f, c->snapshotKind, &slot);
        if (result == ENvOk) {
            f.snapSlot = f.multiSnapSlots[slot].record;
            r.startDelayMs = f.multiSnapSlots[slot].delayMs;
            if (c->snapshotKind == ENvSnapUltraHigh)
                FM_TRACE(NVLOG_DEBUG1, "aNb,%d", r.startDelayMs);
            else
                FM_TRACE(NVLOG_DEBUG1, "aNc,%s,%d",
                         c->snapshotKind == ENvSnapImmediate ? "Immediate " : "", r.startDelayMs);
        }
    }
    // The running capture is stopped before the restart, which hands over the present drift value.
    // This happens even when no slot was found; the failure is returned afterwards.
    NvFmFlowServices().hw.hwAbortCapture(c->hw);
    NvFmFlowServices().hw.hwRestart(c->hw, r.snapDrift, kRestartHop);
    return result;
}

// Called back by the snapshot request service once a request is being made. It depends on the
// request's time tag, because the satellites and their data bits are predicted for that time.
NvStatus NvFmTrackSnapPrepare(SNvEngineContext* context) {
    SNvEngineContext* c = context;
    SNvTrackingArea& t = c->flow->tracking;
    SNvSnapRequest& r = c->snapRequest;
    uint32_t n = t.channelsPerSat;
    if (n > 1 && c->ultraHighSensitivity == 1 && r.timeTag.seconds % 6 == 0) {
        FM_TRACE(NVLOG_INFO, "aNt,%d", n);
        n = 1;
    }
    // Clears the whole table, so channels of a longer earlier plan cannot remain behind the new
    // ones.
    for (SNvCaptureChannel& ch : r.channels) ch = SNvCaptureChannel{};
    t.channelCount = 0;
    r.predictedList = SNvSatPredictionList{};
    const SNvGpsTime at = NvFmTagTime(r.timeTag);
    NvFmFlowServices().nav.predictVisibleSatellites(NvFmNavRecord(c), &at,
                                                    c->working.elevationLimitRad, &r.predictedList,
                                                    kPredictSources, 0, 0);
    // Several channels per satellite leave room for fewer satellites, so the likeliest must be at
    // the front: 12 channels serve 11 satellites with one channel each but only 5 with two.
    if (n > 1) PredictedReorder(r.predictedList, t);
    if (NvFmPredictedCountCheck(&r.predictedList, c->working.ephemerisMinCount) == kTooFewPredicted)
        return ENvAborted;
    // Must be decided before the plan, which uses it for the predicted bits and for the spare
    // channels.
    t.bitsMode = NvFmBitsModeDecide(r, c->ultraHighSensitivity);
    const uint16_t allowed = NvFmChannelsAllowed(c);
    const SNvTrackBitsSource bits = BitsSource(c);
    const SNvTrackPlanInput in{n, t.tapsPerChannel, allowed, t.bitsMode,     r.snapLengthMs,
                               0, &c->flow->levels, &bits,   c->snapshotKind};
    const NvStatus st = NvFmTrackChannelPlan(r.predictedList, in, r.channels, &t.channelCount,
                                             &t.spareChannelPrn, &t.fillerPrn);
    // Follows the plan because it needs the final channel count.
    NvFmChannelLayoutSet(&r, t.channelCount, t.tapsPerChannel, t.channelMode);
    return st;
}

NvStatus SingleTrackRequestSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    // The preparation is passed as a function, so the channels are planned within the request and
    // not before it.
    const NvStatus st = NvFmFlowServices().core.snapRequest(c, 1, NvFmTrackSnapPrepare);
    if (c->flow->tracking.plannedKinds == 0)
        FM_TRACE(NVLOG_DEBUG1, "aN8,%d", c->snapRequest.startDelayMs);
    return st;
}

namespace {

enum class ETrackPass { Coherent, NonCoherent };

// One detection pass over the cycle's channels: the n half-ranges of a
// satellite are one wide window, channels take(record) refuses are left out
// (PRN 0). The channel table is as it was afterwards. *taking: channels in
// the pass.
template <typename Take>
NvStatus ChannelPass(SNvEngineContext* c, ETrackPass pass, uint32_t lengthMs, Take take,
                     SNvMeasurementSet* out, uint32_t* taking) {
    // Works on the request's own table, since the detectors read it there. The original is saved
    // first and put back at the end, whatever the detector returned.
    SNvTrackingArea& t = c->flow->tracking;
    SNvSnapRequest& r = c->snapRequest;
    const uint32_t n = std::max<uint32_t>(t.channelsPerSat, 1);
    uint16_t channels = std::min<uint16_t>(t.channelCount, kNvMaxCaptureChannels);
    uint8_t taps = t.tapsPerChannel;
    SNvCaptureChannel saved[kNvMaxCaptureChannels];
    std::copy(std::begin(r.channels), std::end(r.channels), saved);
    // Joins each group: 12 channels of 15 taps with n = 2 become 6 channels of 30 taps. The first
    // of a group has the largest phase, so it alone describes the joined window. The places left
    // over are cleared.
    if (n > 1) {
        channels = static_cast<uint16_t>(channels / n);
        taps = static_cast<uint8_t>(taps * n);
        for (uint16_t k = 0; k < channels; ++k) r.channels[k] = saved[k * n];
        for (uint16_t k = channels; k < kNvMaxCaptureChannels; ++k)
            r.channels[k] = SNvCaptureChannel{};
    }
    *taking = 0;
    for (uint16_t k = 0; k < channels; ++k) {
        SNvCaptureChannel& ch = r.channels[k];
        // The predicate sees the joined channel. Refused ones keep their place with PRN 0, so the
        // channel numbering stays the same.
        if (ch.prn != 0 && take(ch)) {
            ++*taking;
        } else {
            ch.prn = 0;
        }
        ch.keep = pass == ETrackPass::Coherent && ch.prn != 0 ? 1 : 0;
    }
    NvStatus st = ENvOk;
    // A block of a longer capture (a download's): its windows have stepped
    // since the capture began, its bits' edges lie where the block starts on
    // the bit grid, and the set is timed at the block.
    const bool block = r.blockLengthMs != 0 && r.blockLengthMs < r.snapLengthMs;
    const uint16_t index = c->flow->blockIndex;
    // Distance of the block from the start of the capture: block 1 of 512 ms starts at 512 ms.
    const int16_t start = static_cast<int16_t>(block ? index * r.blockLengthMs : 0);
    // The block's samples are all there is of the capture yet.
    if (block) lengthMs = std::min<uint32_t>(lengthMs, NvFmBlockMs(r, index));
    const uint8_t* samples = c->flow->sampleData;
    // With no channel left the detector is not called, the output stays as the caller passed it
    // and the pass counts as a success.
    if (*taking != 0) {
        // The detectors work with this length, so it is changed for the pass and not put back
        // here. The callers set it again themselves.
        r.processLengthMs = static_cast<uint16_t>(lengthMs);
        if (pass == ETrackPass::Coherent)
            st = block ? NvFmFlowServices().sp.trackReprocessBlock(
                             c, samples, taps, channels, lengthMs, start,
                             NvFmBlockBitShift(r.timeTag), static_cast<int16_t>(index), out)
                       : NvFmFlowServices().sp.trackReprocess(c, samples, taps, channels, lengthMs,
                                                              out);
        else
            st = block
                     ? NvFmFlowServices().sp.trackDetectBlock(c, samples, taps, channels, lengthMs,
                                                              start, 1, out)
                     : NvFmFlowServices().sp.trackDetect(c, samples, taps, channels, lengthMs, out);
    }
    std::copy(std::begin(saved), std::end(saved), r.channels);
    return st;
}

bool InMask(uint32_t mask, uint8_t prn) {
    // PRNs outside 1 to 32 have no bit and are never in a mask; the test also keeps the shift
    // valid.
    return prn >= 1 && prn <= 32 && ((mask >> (prn - 1)) & 1u);
}

// The cycle's windows fit the coherent detector.
bool CoherentFits(const SNvTrackingArea& t) {
    return static_cast<uint32_t>(t.tapsPerChannel) * std::max<uint32_t>(t.channelsPerSat, 1) <=
           kCoherentMaxTaps;
}

// A channel's predicted bits are enough for the coherent pass.
bool CoherentBits(const SNvCaptureChannel& ch) {
    return NvFmChannelBitCount(ch) >= kNvFmCoherentMinBits;
}

}  // namespace

// Detects every channel non-coherently and adds the results to the cycle's set without clearing it
// first, so a caller that starts a new set must reset the count. Afterwards the processing length
// is that of the whole snapshot again.
NvStatus NvFmTrackNonCoherentPass(SNvEngineContext* context, uint32_t lengthMs) {
    if (context == nullptr) return ENvInvalidArgument;
    SNvEngineContext* c = context;
    SNvMeasurementSet nc{};
    uint32_t taking = 0;
    const NvStatus st = ChannelPass(
        c, ETrackPass::NonCoherent, lengthMs, [](const SNvCaptureChannel&) { return true; }, &nc,
        &taking);
    NvFmAppendMeasured(&c->flow->measurements, nc, c->flow->tracking.fillerPrn, "aN6,%d");
    c->snapRequest.processLengthMs = static_cast<uint16_t>(c->snapRequest.snapLengthMs);
    return st;
}

// Detects the captured samples in up to two passes. Channels with enough predicted bits go through
// the coherent pass, the others through the non-coherent one, and both add to the same set. The
// set is then stamped with the capture's time and given to the level estimates and the outage
// filter.
NvStatus SingleTrackSTC(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    SNvTrackingArea& t = f.tracking;
    SNvSnapRequest& r = c->snapRequest;
    const uint32_t n = std::max<uint32_t>(t.channelsPerSat, 1);
    if (n > 1) FM_TRACE(NVLOG_DEBUG1, "aN7,%d", n);
    SNvMeasurementSet& m = f.measurements;
    m.kind = 0;
    // NvFmAppendMeasured only appends, so the count has to start from zero here.
    m.count = 0;
    const uint32_t s = r.timeTag.seconds;
    // True once in thirty seconds, at 8 s past the half minute (8 / 6 = 1 and 8 % 6 = 2), the same
    // second NvFmBitsVerifyGuard picks. In it the masks do not keep satellites out of the coherent
    // pass.
    const bool masksIgnored = (c->working.bitsEnable & 0x2u) && (s % 30) / 6 == 1 && s % 6 == 2;
    const uint32_t masks = masksIgnored ? 0u : (t.deltaRangeSats | t.deltaRangeSatsPrev);
    const bool ephemerisBits = t.bitsMode == 4;
    NvStatus result = previousResult;
    uint32_t coherent = 0, nonCoherent = 0;
    bool ncNeeded = true;
    if (t.bitsMode != 0 && CoherentFits(t)) {
        uint32_t lastCount = 0;
        uint32_t ncLeft = 0;
        // The predicate for the coherent pass. The one given to the non-coherent pass below is its
        // opposite, so a channel is measured in one of the two and not twice.
        auto takes = [&](const SNvCaptureChannel& ch) {
            return CoherentBits(ch) && !(ephemerisBits && InMask(masks, ch.prn));
        };
        // Steps by n and looks at the first channel of each group, which is the one ChannelPass
        // keeps.
        for (uint16_t k = 0; k < std::min<uint16_t>(t.channelCount, kNvMaxCaptureChannels);
             k += n) {
            const SNvCaptureChannel& ch = r.channels[k];
            if (ch.prn == 0) continue;
            if (takes(ch))
                lastCount = NvFmChannelBitCount(ch);
            else if (ch.ncoWord != 0)
                ++ncLeft;
        }
        if (lastCount != 0) {
            // One length serves the whole pass, taken from the last channel that qualified.
            const uint32_t length = NvFmCoherentLengthMs(r.snapLengthMs, lastCount);
            SNvMeasurementSet coh{};
            const NvStatus st =
                ChannelPass(c, ETrackPass::Coherent, length, takes, &coh, &coherent);
            // A failed pass is remembered, but its measurements are still added and the other pass
            // still runs. A later success does not overwrite the failure.
            if (st != ENvOk) result = st;
            NvFmAppendMeasured(&m, coh, t.fillerPrn, "aN6,%d");
        }
        ncNeeded = ncLeft != 0;
    }
    if (ncNeeded) {
        SNvMeasurementSet nc{};
        const NvStatus st = ChannelPass(
            c, ETrackPass::NonCoherent, r.snapLengthMs,
            [&](const SNvCaptureChannel& ch) {
                return t.bitsMode == 0 || !CoherentFits(t) || !CoherentBits(ch) ||
                       (ephemerisBits && InMask(masks, ch.prn));
            },
            &nc, &nonCoherent);
        if (st != ENvOk) result = st;
        NvFmAppendMeasured(&m, nc, t.fillerPrn, "aN6,%d");
    }
    // ChannelPass left the length of the last pass here, so the full length is restored for the
    // steps that follow.
    r.processLengthMs = static_cast<uint16_t>(r.snapLengthMs);
    FM_TRACE(NVLOG_INFO, "aN5,%s,%d,%d",
             coherent == 0   ? "NONE"
             : ephemerisBits ? "EPH"
                             : "HOW",
             nonCoherent, coherent);
    m.kind = m.count > 0 ? 1 : 0;
    m.week = static_cast<int16_t>(r.timeTag.week);
    m.seconds = r.timeTag.seconds;
    m.nanoseconds = r.timeTag.nanoseconds;
    m.lengthMs = static_cast<uint16_t>(r.snapLengthMs);
    m.detectionPass = 0;
    // After a failed detection the set says nothing about reception, so neither the levels nor the
    // outage history take it in.
    if (result >= 0) {
        NvFmLevelEstimates(&f.levels, &r.predictedList, &m);
        NvFmOutputFilterDecide(c);
    }
    NvFmExtraSatsCollect(&f.extraSats, &m, 0, t.spareChannelPrn, kExtraSatLevel);
    return result;
}

// ---- One cycle: checks and solution
// -----------------------------------------------------------------------

int NvFmEarlySolutionGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    SNvEngineContext* c = Ctx(context);
    SNvTrackingArea& t = c->flow->tracking;
    bool early = std::min(t.goodRun, t.solutionRun) > 1;
    // Works once: the flag is cleared as it is used, and the cycle after decides by the counters
    // again.
    if (t.skipPostProcessingOnce == 1) {
        t.skipPostProcessingOnce = 0;
        early = false;
    } else if (early) {
        FM_TRACE(NVLOG_DEBUG1, "aLB");
    }
    t.postProcessing = early ? 1 : 0;
    // The flag is cleared as soon as it has held back one solution, so it does not block the next
    // cycle too.
    if (c->engineState.load() & kNvStateHardwareFailure) {
        // Data captured before the failure is not solved.
        FM_TRACE(NVLOG_INFO, "a1y3");
        c->engineState.fetch_and(~kNvStateHardwareFailure);
        return 0;
    }
    return early;
}

// The other half of NvFmEarlySolutionGuard. With both counters above zero the set is left for the
// next cycle and the table goes on to the criteria check. With either at zero it is solved at
// once.
int NvFmLateSolutionGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    SNvTrackingArea& t = Ctx(context)->flow->tracking;
    if (std::min(t.goodRun, t.solutionRun) != 0) {
        t.postProcessing = 1;  // solved at the start of the next cycle
        return 0;
    }
    FM_TRACE(NVLOG_DEBUG1, "aLA");
    t.postProcessing = 0;
    return 1;
}

// Looks at the early solution's result. Setting goodRun to zero makes NvFmLateSolutionGuard solve
// this cycle's own set instead of postponing it. The failure itself is not passed on, so the new
// capture is still waited for.
NvStatus SwitchToPostProcessingOnFailure(uintptr_t, void* context, NvStatus previousResult,
                                         uintptr_t) {
    if (previousResult < 0) Ctx(context)->flow->tracking.goodRun = 0;
    return ENvOk;
}

NvStatus FirstCoherentSnapSanity(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    // Lets the check run once in a tracking run and removes one of the reasons for the wide
    // window. An empty set is only traced, not treated as a failure.
    c->flow->tracking.firstCoherentCheck = 0;
    if (c->flow->measurements.count == 0) FM_TRACE(NVLOG_WARNING, "aLR,%d", 0);
    return ENvOk;
}

int NvFmFirstCoherentGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    SNvEngineContext* c = Ctx(context);
    const bool run =
        c->flow->measurements.detectionPass == 0 && c->flow->tracking.firstCoherentCheck == 1;
    if (run) FM_TRACE(NVLOG_DEBUG2, "aLQ");
    return run;
}

int NvFmElevationFilterGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    // Elevation filtering needs at least seven measurements; with fewer, the table goes on to
    // LookForNewSatsAbove.
    return Ctx(context)->flow->measurements.count > 6;
}

int NvFmNavResetGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    return Ctx(context)->navResetRequest != 0;
}

// Tells whether reception is good enough to risk a navigation reset. Request 2 needs six strong
// satellites and requests 0, 1 and 6 need three. Other requests have no such minimum, and for all
// of them the average level must also reach sensitivityHigh[2].
bool NvFmTrackingSolutionAcceptable(SNvEngineContext* context, const SNvMeasurementSet* set) {
    if (context == nullptr || set == nullptr) return false;
    float average = 0.0f;
    uint32_t strong = 0;
    NvFmAverageLevel(set, &average, &strong);
    const uint32_t request = context->navResetRequest;
    if (request == 2 && strong < 6) {
        FM_TRACE(NVLOG_DEBUG1, "aNk,%d", strong);
        return false;
    }
    if ((request == 0 || request == 1 || request == 6) && strong < 3) {
        FM_TRACE(NVLOG_DEBUG1, "aNj,%d,%d", strong, 3);
        return false;
    }
    const float minimum = static_cast<float>(context->sensitivityHigh[2]);
    if (average >= minimum) {
        FM_TRACE(NVLOG_DEBUG1, "aNh,%d,%f", strong, static_cast<double>(average));
        return true;
    }
    FM_TRACE(NVLOG_DEBUG1, "aNi,%d,%f,%d", strong, static_cast<double>(average),
             context->sensitivityHigh[2]);
    return false;
}

// Carries out a pending navigation reset when the present set can support a new solution.
// Otherwise it returns ENvOk and leaves navResetRequest as it is, so the request is tried again in
// a later cycle.
NvStatus RequestNavReset(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvTrackingArea& t = c->flow->tracking;
    const bool acceptable = NvFmTrackingSolutionAcceptable(c, &c->flow->measurements);
    // With ultra-high sensitivity no reset is made in a snapshot whose second is a multiple of
    // six, even when the set is good enough.
    const bool uhsBoundary =
        c->ultraHighSensitivity == 1 && c->snapRequest.timeTag.seconds % 6 == 0;
    if (!acceptable || uhsBoundary) {
        FM_TRACE(NVLOG_DEBUG1, acceptable ? "aLP" : "aLK");
        return ENvOk;
    }
    SNvHdopReset& hdop = c->flow->hdopReset;
    const uint32_t measured = c->flow->measurements.count;
    // Request 7 also waits until as many satellites are measured as the HDOP check asked for.
    if (c->navResetRequest == 7 && measured < hdop.newSatsTarget) {
        FM_TRACE(NVLOG_DEBUG1, "aLO,%d,%d", measured, hdop.newSatsTarget);
        return ENvOk;
    }
    if (c->navResetRequest == 6) {
        FM_TRACE(NVLOG_INFO, "aLN");
        c->trackingResetWord |= 0x1u;
    } else if (c->navResetRequest == 7) {
        hdop.satsAtReset = static_cast<uint16_t>(measured);
        hdop.request = ENvHdopResetDone;
    }
    FM_TRACE(NVLOG_INFO, "aLM,%d", c->navResetRequest);
    const NvStatus st = NvFmFlowServices().core.navigationRestart(c);
    // The request counts as done even if the restart failed. With goodRun at zero,
    // NvFmLateSolutionGuard solves this same set right after the reset.
    c->navResetRequest = 0;
    t.outageWatch = 0;
    t.goodRun = 0;
    t.resetAttempts = 0;
    return st;
}

// Solves the current measurement set and feeds the result back into the time reference, the drift
// correction and the reset requests, then publishes it. Two rows of SingleTrack use it: the early
// one for the previous cycle's set and the late one for the cycle's own.
NvStatus SingleTrackNavSolution(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvTrackingArea& t = f.tracking;
    SNvNavResult& s = c->navSolution;
    c->measurementSet = f.measurements;
    NvStatus result = NvFmFlowServices().nav.runNavSolution(c);
    // r is the navigation's own verdict and steers the branches below, while result can also
    // become a failure for other reasons, such as a time that was not kept.
    NvStatus r = result;
    // Tested before a regression solution is turned into a valid fix further down, so such a fix
    // still resets the drift regression instead of feeding it.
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
    // Counts collecting cycles in a row. Any other state sets it to zero, and UpdateFailureCounter
    // ends tracking when it reaches ten.
    t.noFixRun = s.fixState == kFixCollecting ? t.noFixRun + 1 : 0;
    if (s.fixState == kFixCollecting) {
        t.goodRun = 0;
    } else if (s.fixState == kFixRegression) {
        // The solution is used as a valid fix, but the run starts again from zero, so the next
        // sets are solved in their own cycles until it has grown.
        t.goodRun = 0;
        s.fixState = kFixValid;
        FM_TRACE(NVLOG_INFO, "aN4");
    } else if (s.fixState == kFixNavReset) {
        result = r = ENvGeneralFailure;
    }
    NvFmUhsFixKeep(c);
    if (r < 0 && t.outageWatch == 0 && f.measurements.count > 2 && s.fixState != kFixCollecting)
        result = ENvGeneralFailure;
    const double drift = s.navTerms[kTermClockDrift];
    // Drift outside the range means the whole solution is wrong, so r is failed too. That keeps
    // the time reference and the drift correction from being updated with it.
    if (drift < kDriftLowMs || drift > kDriftHighMs) {
        FM_TRACE(NVLOG_ERROR, "aN3,%lf,%lf,%lf", drift, kDriftLowMs, kDriftHighMs);
        result = r = ENvGeneralFailure;
        if (c->navResetRequest != 0 && c->navResetRequest != 1 && c->navResetRequest != 6)
            c->navResetRequest = 0;
    } else if (r >= 0 && c->abortWord.load() != ENvAbortFlow) {
        // Converts the bias from metres to nanoseconds. A bias of 300 m gives about 1001 ns, and
        // the capture's time is moved 1001 ns earlier.
        const double correctionNs = s.navTerms[kTermClockBias] * kMetresToNs;
        // A positive bias is a receiver clock ahead: the true time is earlier,
        // as the snapshot commit and the download blocks take it.
        SNvGpsTime captured = NvFmTagTime(c->flowInputs.captureTag);
        NvFmTimeAddNanoseconds(&captured, 0, static_cast<int32_t>(-std::llround(correctionNs)));
        // The counter is passed as two 32-bit halves, the low one first. It stays the capture's
        // own, and only the time belonging to it is corrected.
        NvFmFlowServices().core.timeReferenceSetFine(
            c, static_cast<uint32_t>(c->flowInputs.captureTag.counter),
            static_cast<uint32_t>(c->flowInputs.captureTag.counter >> 32), captured.week,
            captured.seconds, captured.nanoseconds, 1);
        // The jump filter keeps its state in the tracking area, so it starts anew when that area
        // is cleared.
        c->snapRequest.driftCorrection =
            NvFmJumpFilter(&t.driftJump, static_cast<float>(drift) * kMsToPpm);
        if (correctionNs != 0.0)
            FM_TRACE(NVLOG_DEBUG1, "aN2,%f,%d", static_cast<double>(c->snapRequest.driftCorrection),
                     static_cast<int>(std::llround(correctionNs)));
        // Request 3 asks to look at the geometry: an HDOP above 5 turns it into request 4 and
        // starts the outage watch, a better one ends it.
        if (c->navResetRequest == 3) {
            if (s.hdop > 5.0) {
                FM_TRACE(NVLOG_INFO, "aN1,%f,%f", s.hdop, 5.0);
                t.outageWatch = 1;
                c->navResetRequest = 4;
            } else {
                c->navResetRequest = 0;
            }
        } else if (c->navResetRequest == 5) {
            FM_TRACE(NVLOG_INFO, "aN0,%d,%d", f.measurements.count, 6);
            c->navResetRequest = 4;
            t.outageWatch = 1;
        }
    } else if (r < 0 && c->navResetRequest != 0 && c->navResetRequest != 1 &&
               c->navResetRequest != 6) {
        // After a failed solution only requests 1 and 6 stay pending.
        c->navResetRequest = 0;
    }
    // Past the allowed number of dead-reckoning points the last valid position is shown instead,
    // converted back to radians. The state is not a valid fix and no satellites are used, so
    // neither NvFmFixUpdate nor Advance takes it for a new one.
    if (c->deadReckoningCount.load() > c->deadReckoningPoints) {
        s.fixState = kFixKept;
        s.latitude = c->lastValidLatitude * kDegToRad;
        s.longitude = c->lastValidLongitude * kDegToRad;
        s.altitude = c->lastValidAltitude;
        s.satellitesUsed = 0;
    }
    // Published after all changes to the state and position above, so listeners see the final
    // values.
    NvFmFlowServices().core.navInfoPublish(c, &f.measurements, &s, &c->snapRequest.predictedList);
    if (r >= 0) f.measurements.driftCorrection = c->snapRequest.driftCorrection;
    // The uncertainty the automatic mode and the stop read (a stop saves the
    // time and position at 30 m or better).
    c->initialPositionMaxErr = kTrackedUncertaintyM;
    c->positionUncertainty = kTrackedUncertaintyM;
    // Comes before the flag is cleared, because the trace shows which of the two ways the set was
    // solved.
    SummaryTrace(c, t.postProcessing == 1);
    t.postProcessing = 0;
    if (r < 0) {
        t.lastCycleResult = result;
        return result;
    }
    // Aiding updates are applied only after a successful solution. Their result becomes the
    // cycle's result.
    result = NvFmFlowServices().aiding.aidingUpdatesApply(c);
    t.lastCycleResult = result;
    return result;
}

NvStatus SingleTrackCheckCriteria(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvTrackingArea& t = c->flow->tracking;
    if (previousResult >= 0) t.lastCycleResult = previousResult;
    // One good cycle is enough to forget earlier failures, so failCount counts failures in a row.
    if (t.lastCycleResult >= 0) t.failCount = 0;
    // The only failure this step raises itself. It is fatal, and UpdateFailureCounter then ends
    // the loop.
    if (NvFmCriteriaStep(c, c->navSolution.satellitesUsed, c->snapRequest.timeTag.seconds) != ENvOk)
        return ENvFatalError;
    return previousResult;
}

// Turns the cycle's result into the decision to go on or leave. Up to five failures in a row come
// out as ENvOk so that the loop continues; more than that, too many HOW failures or a long run
// without a fix come out as ENvFatalError.
NvStatus UpdateFailureCounter(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvTrackingArea& t = c->flow->tracking;
    NvStatus result = previousResult;
    if (result >= 0) t.lastCycleResult = result;
    if (c->flow->how.failRounds.load() >= kMaxHowFailRounds) {
        FM_TRACE(NVLOG_INFO, "aMW,%d,%d", c->flow->how.failRounds.load(), kMaxHowFailRounds);
        NvFmFlowServices().core.timeInvalidate(c);
        // Cleared here so that the next tracking run does not stop at once for the same failures.
        c->flow->how.failRounds = 0;
        return ENvFatalError;
    }
    if (result < 0) {
        if (++t.failCount > kMaxFailedCycles) {
            FM_TRACE(NVLOG_WARNING, "aMV,%d", t.failCount);
            result = ENvFatalError;
        }
    } else if (c->abortWord.load() != ENvAbortFlow) {
        // Mode 2 sets the clock from the front end's present time. Its result is not looked at, so
        // a failed update does not count as a failed cycle.
        NvFmFixUpdate(c, 2);
    }
    if (t.noFixRun >= kMaxNoFixRun) {
        FM_TRACE(NVLOG_WARNING, "aMU,%d", t.noFixRun);
        // The recovery time reference is set up before leaving, here and on the other fatal path
        // below.
        NvFmRecoveryTimeReference(c);
        FM_TRACE(NVLOG_INFO, "aMT");
        return ENvFatalError;
    }
    if (result == ENvFatalError) {
        NvFmRecoveryTimeReference(c);
        FM_TRACE(NVLOG_INFO, "aMT");
        return ENvFatalError;
    }
    return ENvOk;
}

NvStatus SingleTrackTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    // The last step of a cycle, after the result has been settled. The counters it moves on decide
    // in the next cycle when the set is solved.
    Advance(c->flow->tracking, c);
    return previousResult;
}

// Publishes a copy marked as having no fix, so the engine's own solution keeps its state.
void NvFmPublishFailedCycle(SNvEngineContext* c, SNvMeasurementSet* set, const SNvNavResult& s,
                            const SNvSatPredictionList* list) {
    SNvNavResult failed = s;
    failed.fixState = kNvFixStateNoFix;
    NvFmFlowServices().core.navInfoPublish(c, set, &failed, list);
}

// A solution step without the correction for clock bias: the capture's tag becomes the time
// reference unchanged, and no drift correction is derived. Otherwise it follows
// SingleTrackNavSolution, with the outage filter and the counters handled here because it does not
// run as part of that cycle.
NvStatus DisableBiasNavSolution(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    SNvTrackingArea& t = f.tracking;
    SNvNavResult& s = c->navSolution;
    // Must run before the outage watch is tested below, since it may change it.
    NvFmOutputFilterDecide(c);
    c->measurementSet = f.measurements;
    const NvStatus r = NvFmFlowServices().nav.runNavSolution(c);
    NvStatus result = ENvOk;
    if (r < 0 && t.outageWatch == 0 && f.measurements.count >= 3) result = ENvGeneralFailure;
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
    if (c->deadReckoningCount.load() > c->deadReckoningPoints) {
        s.fixState = kFixKept;
        s.latitude = c->lastValidLatitude * kDegToRad;
        s.longitude = c->lastValidLongitude * kDegToRad;
        s.altitude = c->lastValidAltitude;
        s.satellitesUsed = 0;
    }
    if (r >= 0) {
        const SNvAgpsHwTimeTag& tag = c->flowInputs.captureTag;
        NvFmFlowServices().core.timeReferenceSetFine(c, static_cast<uint32_t>(tag.counter),
                                                     static_cast<uint32_t>(tag.counter >> 32),
                                                     tag.week, tag.seconds, tag.nanoseconds, 1);
    }
    if (result >= 0)
        NvFmFlowServices().core.navInfoPublish(c, &f.measurements, &s,
                                               &c->snapRequest.predictedList);
    else
        NvFmPublishFailedCycle(c, &f.measurements, s, &c->snapRequest.predictedList);
    SummaryTrace(c, t.postProcessing == 1);
    // Mode 0 takes over the position only and leaves the clock alone. The condition looks at the
    // earlier step's result, not at this solution's; an invalid fix is turned away inside the
    // call.
    if (previousResult >= 0 && c->abortWord.load() != ENvAbortFlow) NvFmFixUpdate(c, 0);
    t.postProcessing = 0;
    t.lastCycleResult = result;
    // Advance reads lastCycleResult, so it has to follow the assignment.
    Advance(t, c);
    return result;
}

NvStatus AdvanceDebugFileName(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    // Nothing is renamed here. The step checks for an abort and otherwise replaces the earlier
    // result by ENvOk, so the loop's next steps start without it.
    return NvFmAborted(Ctx(context), previousResult) ? ENvAborted : ENvOk;
}

int NvFmBitsVerifyGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    const SNvEngineContext* c = Ctx(context);
    const uint32_t s = c->snapRequest.timeTag.seconds;
    // True in the second 8 s past each half minute, for example at 345608, and only with bit 0x2
    // of bitsEnable set. SingleTrackSTC uses the same test to ignore its masks, so the two must
    // stay alike.
    return (c->working.bitsEnable & 0x2u) && (s % 30) / 6 == 1 && s % 6 == 2;
}

// The channels with predicted bits detected coherently against the
// non-coherent measurements: a satellite whose coherent level is not 7 dB
// below its measurement enters deltaRangeSats, or, already there, has its
// stored bits invalidated and leaves; a weaker one leaves both masks.
NvStatus EphemerisBitsVerification(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    SNvTrackingArea& t = f.tracking;
    SNvSnapRequest& r = c->snapRequest;
    constexpr float kCoherentMarginDb = 7.0f;
    FM_TRACE(NVLOG_INFO, "aM0");
    if (!CoherentFits(t)) return previousResult;
    // Unlike the pass in SingleTrackSTC this one ignores the masks, because satellites already in
    // them are to be checked too. Quiet channels are kept out by their missing carrier word.
    auto takes = [](const SNvCaptureChannel& ch) { return CoherentBits(ch) && ch.ncoWord != 0; };
    uint32_t lastCount = 0;
    uint32_t withBits = 0;
    const uint32_t n = std::max<uint32_t>(t.channelsPerSat, 1);
    for (uint16_t k = 0; k < std::min<uint16_t>(t.channelCount, kNvMaxCaptureChannels); k += n) {
        if (r.channels[k].prn == 0 || !takes(r.channels[k])) continue;
        lastCount = NvFmChannelBitCount(r.channels[k]);
        ++withBits;
    }
    if (withBits == 0) return previousResult;
    const uint32_t length = NvFmCoherentLengthMs(r.snapLengthMs, lastCount);
    SNvMeasurementSet coh{};
    uint32_t taking = 0;
    // A download block processes 512 ms of a longer capture: its length is
    // not the capture's, and the next blocks must not read past their own.
    const uint16_t processLength = r.processLengthMs;
    // The pass's status is not used: whatever was measured is compared, and an empty set changes
    // nothing.
    ChannelPass(c, ETrackPass::Coherent, length, takes, &coh, &taking);
    r.processLengthMs = processLength;
    SNvMeasurementSet& m = f.measurements;
    for (uint32_t i = 0; i < std::min<uint32_t>(coh.count, kNvMaxMeasurements); ++i) {
        const SNvSvMeasurement& e = coh.entries[i];
        // The range test keeps the shift below valid, and the filler PRN never stands for a real
        // satellite.
        if (e.prn < 1 || e.prn > 32 || e.prn == t.fillerPrn) continue;
        const uint32_t bit = 1u << (e.prn - 1);
        int found = -1;
        for (uint32_t k = 0; k < std::min<uint32_t>(m.count, kNvMaxMeasurements); ++k)
            if (m.entries[k].prn == e.prn) found = static_cast<int>(k);
        if (found < 0) NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, __func__, "aLZ,%d", e.prn);
        // A satellite missing from the measurements counts as level 0 and is not treated as
        // weaker, so it goes on to the second part of the loop.
        const float measured = found < 0 ? 0.0f : m.entries[found].level;
        // With a measured level of 40, a coherent level of 33 takes the satellite out of both
        // masks, while 34 keeps it in the check.
        if (found >= 0 && e.level + kCoherentMarginDb <= measured) {
            t.deltaRangeSats &= ~bit;
            t.deltaRangeSatsPrev &= ~bit;
            continue;
        }
        const bool known = (t.deltaRangeSats & bit) != 0;
        FM_TRACE(NVLOG_DEBUG1, "aLY,%d,%d,%f,%f,%d", e.prn, withBits, static_cast<double>(e.level),
                 static_cast<double>(measured), known ? 1 : 0);
        if (known) {
            // The stored bits disagree with the signal: they are fetched anew.
            NvFmFlowServices().aiding.admClear(c->admRecord, kAidingKindBits, bit);
            FM_TRACE(NVLOG_INFO, "aLX,%d,%d", e.prn, t.deltaRangeSats);
            // The bit is set before maintenance is woken, so that it finds the ephemeris among the
            // updated kinds.
            c->aidingUpdatedMask.fetch_or(kAidingKindEphemeris);
            NvFmWakeMaintenance(c);
            t.deltaRangeSats &= ~bit;
        } else {
            t.deltaRangeSats |= bit;
        }
        // The coherent measurement takes the place of the old one or is added if there is room, so
        // a satellite still appears only once.
        if (found >= 0)
            m.entries[found] = e;
        else if (m.count < kNvMaxMeasurements)
            m.entries[m.count++] = e;
    }
    return previousResult;
}

int NvFmAlmanacUpdateGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    // True during the first loop only, since TrackingLoopTerminate clears firstLoop. The almanac
    // is therefore compared once per tracking run.
    return Ctx(context)->flow->tracking.firstLoop != 0;
}

namespace {

constexpr uint32_t kAidingKindAlmanac = 0x1;
constexpr uint32_t kAidingKindIonosphere = 0x4;
constexpr uint32_t kAidingKindBuiltInAlmanac = 2048;

// Complete: the almanac predicts every satellite the ephemerides do. Consistent: some are missing,
// but their almanac has expired. Inconsistent: one is missing although its almanac has not
// expired.
enum class EAlmanacCheck { Complete, Consistent, Inconsistent };

// The satellites the ephemerides predict against the almanac's prediction:
// one missing from the almanac's while its almanac has not expired means the
// almanac is wrong.
EAlmanacCheck AlmanacCheck(SNvEngineContext* c, const SNvGpsTime& at) {
    // Two predictions for the same time and elevation limit, so a difference between them comes
    // from the orbit data and not from the conditions.
    SNvSatPredictionList almanac{}, orbits{};
    NvFmFlowServices().nav.predictVisibleSatellites(
        NvFmNavRecord(c), &at, c->working.elevationLimitRad, &almanac, kNvFlowSourceAlmanac, 1, 0);
    NvFmFlowServices().nav.predictVisibleSatellites(
        NvFmNavRecord(c), &at, c->working.elevationLimitRad, &orbits, kSetUpSources, 1, 0);
    uint32_t inAlmanac = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(almanac.count, kNvPredMaxEntries); ++i)
        if (almanac.entries[i].prn >= 1 && almanac.entries[i].prn <= 32)
            inAlmanac |= 1u << (almanac.entries[i].prn - 1);
    EAlmanacCheck result = EAlmanacCheck::Complete;
    for (uint32_t i = 0; i < std::min<uint32_t>(orbits.count, kNvPredMaxEntries); ++i) {
        const uint8_t prn = orbits.entries[i].prn;
        // Only satellites missing from the almanac's prediction are of interest; those it has in
        // addition are not looked at.
        if (prn < 1 || prn > 32 || ((inAlmanac >> (prn - 1)) & 1u)) continue;
        result = EAlmanacCheck::Consistent;
        uint32_t expired = 0;
        NvFmFlowServices().aiding.admCheckExpired(c->admRecord, kAidingKindAlmanac, &at, &expired,
                                                  1u << (prn - 1));
        if ((expired & kAidingKindAlmanac) == 0) {
            FM_TRACE(NVLOG_INFO, "aMJ,%d", prn);
            // One such satellite settles the matter, so the rest are not examined.
            return EAlmanacCheck::Inconsistent;
        }
    }
    return result;
}

// Drops the almanac and the ionosphere data together, for all satellites.
void AlmanacClear(SNvEngineContext* c) {
    NvFmFlowServices().aiding.admClear(c->admRecord, kAidingKindAlmanac | kAidingKindIonosphere,
                                       0xFFFFFFFFu);
    // Predictions made from the dropped almanac must not outlive it.
    NvFmFlowServices().nav.predictCacheClear(c);
}

// The almanac in use is no longer trusted, whether or not the new one comes.
void AlmanacMarkInvalid(SNvEngineContext* c) {
    void* data = nullptr;
    // Nothing is marked if no almanac is active.
    if (NvFmFlowServices().aiding.admGetActiveData(c->admRecord, kAidingKindAlmanac, &data) < 0 ||
        data == nullptr)
        return;
    static_cast<SNvAlmanacCollection*>(data)->valid = 0;
}

}  // namespace

// First loop: a satellite the ephemerides predict and the almanac does not
// makes the engine ask for the built-in almanac; a wrong almanac is dropped.
NvStatus CheckAndUpdateAlmanacData(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    const SNvGpsTime at = NvFmTagTime(c->flowInputs.captureTag);
    const EAlmanacCheck check = AlmanacCheck(c, at);
    // Nothing is missing, so no request is made and the almanac in use stays.
    if (check == EAlmanacCheck::Complete) return ENvOk;
    if (check == EAlmanacCheck::Inconsistent) {
        FM_TRACE(NVLOG_INFO, "aMI");
        AlmanacClear(c);
    } else {
        FM_TRACE(NVLOG_INFO, "aME");
    }
    FM_TRACE(NVLOG_INFO, "aMH");
    SNvCommMessageList list{};
    // An empty list counts as not built, so that no empty message is sent.
    const bool built = NvFmFlowServices().aiding.admBuildRequest(
                           c->admRecord, kAidingKindBuiltInAlmanac, &list) == ENvOk &&
                       list.count != 0;
    const bool sent = built && NvFmFlowServices().core.commSend(c, &list) == ENvOk;
    SNvAwtArea& a = c->flow->awt;
    // From here on the almanac for all satellites and the ionosphere data are marked as needed,
    // whether or not the request could be sent.
    c->flowInputs.almanacRequiredMask = 0xFFFFFFFFu;
    a.needWord.fetch_or(kAidingKindAlmanac | kAidingKindIonosphere);
    c->flowInputs.ionosphereRequired = 1;
    if (built) AlmanacMarkInvalid(c);
    NvFmFlowServices().aiding.admMarkPublish(c->admRecord,
                                             kAidingKindAlmanac | kAidingKindIonosphere);
    if (sent) {
        FM_TRACE(NVLOG_INFO, "aMG");
        // Compared once more after a successful send, with the almanac held by then. If it still
        // disagrees it is dropped too.
        if (AlmanacCheck(c, at) == EAlmanacCheck::Inconsistent) {
            FM_TRACE(NVLOG_INFO, "aMF");
            AlmanacClear(c);
        }
    }
    NvFmWakeMaintenance(c);
    return ENvOk;
}

// ---- Machines
// ---------------------------------------------------------------------------------------------

namespace {

// These two macros fill either the handler or the nested machine of a state row, to match the
// state type given in front of it.
#define H(fn) \
    { .handler = fn }
#define M(m) \
    { .machine = &m }
constexpr int32_t kAny = ENvAnyFailure;

namespace TrackingRow {
// Guards and transitions name their target by these row numbers, so the order here must be that of
// kTrackingStates. The static_assert below the table compares only the number of rows, not their
// order.
enum : int16_t {
    UpdateRequiredFlags,
    TrackingCleanJobs,
    GlobalTrackInit,
    TrackLoop,
    TrackingTerminate,
    End
};
}  // namespace TrackingRow
const SNvStateTransition kTrackingFailToTrackingTerminate[] = {
    {kAny, TrackingRow::TrackingTerminate}};
// What keeps tracking running: a result of 0 from the loop starts it again, any failure goes to
// the clean-up.
const SNvStateTransition kLoopT[] = {{kAny, TrackingRow::TrackingTerminate},
                                     {0, TrackingRow::TrackLoop}};
namespace TrackLoopRow {
enum : int16_t {
    FmAidingWhileTrackingMode,
    AdvanceDebugFileName,
    SingleTrackRequestMultiSnap,
    SingleTrackMakeDecision,
    VerifyHowSM,
    HandleHardwareRecovery,
    SingleTrack,
    TrackingLoopTerminate,
    End
};
}  // namespace TrackLoopRow
const SNvStateTransition kTrackLoopFailToHandleHardwareRecovery[] = {
    {kAny, TrackLoopRow::HandleHardwareRecovery}};
// A successful HOW check replaces the ordinary cycle and goes directly to the end of the loop. A
// failed one passes through hardware recovery, with SingleTrack as the row after it.
const SNvStateTransition kVerifyT[] = {{kAny, TrackLoopRow::HandleHardwareRecovery},
                                       {0, TrackLoopRow::TrackingLoopTerminate}};
namespace SingleTrackRow {
// SingleTrackNavSolution2 is the second use of the same handler. It has its own number so that
// guards can point to the late solution.
enum : int16_t {
    SingleTrackPrepareSnap,
    SingleTrackRequestSnap,
    SingleTrackNavSolution,
    SwitchToPostProcessingOnFailure,
    FmServiceSnapWait,
    CheckSnapHoldupTime,
    SingleTrackSTC,
    SwitchSensitivity,
    FirstCoherentSnapSanity,
    EphemerisBitsVerification,
    FilterByElevation,
    LookForNewSatsAbove,
    CheckHDopResetReq,
    RequestNavReset,
    SingleTrackNavSolution2,
    SingleTrackCheckCriteria,
    HandleHardwareRecovery,
    UpdateFailureCounter,
    CheckAndUpdateAlmanacData,
    SingleTrackTerminate,
    End
};
}  // namespace SingleTrackRow
const SNvStateTransition kSingleTrackFailToHandleHardwareRecovery[] = {
    {kAny, SingleTrackRow::HandleHardwareRecovery}};
// A guard that returns 0 skips its row and goes to the row named here; otherwise the row runs.
const SNvStateGuard kAwtG[] = {{NvFmAwtEntryGuard, TrackLoopRow::AdvanceDebugFileName}};
const SNvStateGuard kVerifyG[] = {{NvFmVerifyHowGuard, TrackLoopRow::SingleTrack}};
const SNvStateGuard kEarlyG[] = {{NvFmEarlySolutionGuard, SingleTrackRow::FmServiceSnapWait}};
const SNvStateGuard kFirstCoherentG[] = {
    {NvFmFirstCoherentGuard, SingleTrackRow::EphemerisBitsVerification}};
const SNvStateGuard kElevationG[] = {
    {NvFmElevationFilterGuard, SingleTrackRow::LookForNewSatsAbove}};
const SNvStateGuard kNavResetG[] = {{NvFmNavResetGuard, SingleTrackRow::SingleTrackNavSolution2}};
// A postponed solution goes to the criteria check, so the counters and the failure handling still
// run in that cycle.
const SNvStateGuard kLateG[] = {{NvFmLateSolutionGuard, SingleTrackRow::SingleTrackCheckCriteria}};
const SNvStateGuard kSwitchG[] = {
    {NvFmSensitivitySwitchGuard, SingleTrackRow::FirstCoherentSnapSanity}};
const SNvStateGuard kBitsVerifyG[] = {{NvFmBitsVerifyGuard, SingleTrackRow::FilterByElevation}};
const SNvStateGuard kHdopG[] = {{NvFmHdopResetGuard, SingleTrackRow::RequestNavReset}};
const SNvStateGuard kAlmanacG[] = {{NvFmAlmanacUpdateGuard, SingleTrackRow::SingleTrackTerminate}};

// Failures before the loop go to TrackingTerminate, so the clean-up runs however tracking ends.
const SNvState kTrackingStates[] = {
    {ENvStateActionTransitions, H(UpdateRequiredFlags), 0, nullptr, 1,
     kTrackingFailToTrackingTerminate, 0, "UpdateRequiredFlags"},
    {ENvStateAction, H(TrackingCleanJobs), 0, nullptr, 0, nullptr, 0, "TrackingCleanJobs"},
    {ENvStateActionTransitions, H(GlobalTrackInit), 0, nullptr, 1, kTrackingFailToTrackingTerminate,
     0, "GlobalTrackInit"},
    {ENvStateNested, M(TrackLoop), 0, nullptr, 2, kLoopT, 0, ""},
    {ENvStateAction, H(TrackingTerminate), 0, nullptr, 0, nullptr, 0, "TrackingTerminate"},
};
static_assert(std::size(kTrackingStates) == TrackingRow::End);

// The handlers before the cycle send failures to HandleHardwareRecovery, after which SingleTrack
// follows. TrackingLoopTerminate is last on every path.
const SNvState kTrackLoopStates[] = {
    {ENvStateNested, M(FmAidingWhileTrackingMode), 1, kAwtG, 0, nullptr, 0, ""},
    {ENvStateActionTransitions, H(AdvanceDebugFileName), 0, nullptr, 1,
     kTrackLoopFailToHandleHardwareRecovery, 0, "AdvanceDebugFileName"},
    {ENvStateActionTransitions, H(SingleTrackRequestMultiSnap), 0, nullptr, 1,
     kTrackLoopFailToHandleHardwareRecovery, 0, "SingleTrackRequestMultiSnap"},
    {ENvStateActionTransitions, H(SingleTrackMakeDecision), 0, nullptr, 1,
     kTrackLoopFailToHandleHardwareRecovery, 0, "SingleTrackMakeDecision"},
    {ENvStateNested, M(VerifyHowSM), 1, kVerifyG, 2, kVerifyT, 0, ""},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
    {ENvStateNested, M(SingleTrack), 0, nullptr, 0, nullptr, 0, ""},
    {ENvStateAction, H(TrackingLoopTerminate), 0, nullptr, 0, nullptr, 0, "TrackingLoopTerminate"},
};
static_assert(std::size(kTrackLoopStates) == TrackLoopRow::End);

// The early solution row has no failure transition, so its result reaches
// SwitchToPostProcessingOnFailure right after it. The late one does go to HandleHardwareRecovery
// on failure. From there every path passes UpdateFailureCounter, which decides whether the loop
// goes on.
const SNvState kSingleTrackStates[] = {
    {ENvStateActionTransitions, H(SingleTrackPrepareSnap), 0, nullptr, 1,
     kSingleTrackFailToHandleHardwareRecovery, 0, "SingleTrackPrepareSnap"},
    {ENvStateActionTransitions, H(SingleTrackRequestSnap), 0, nullptr, 1,
     kSingleTrackFailToHandleHardwareRecovery, 0, "SingleTrackRequestSnap"},
    {ENvStateAction, H(SingleTrackNavSolution), 1, kEarlyG, 0, nullptr, 0,
     "SingleTrackNavSolution"},
    {ENvStateAction, H(SwitchToPostProcessingOnFailure), 0, nullptr, 0, nullptr, 0,
     "SwitchToPostProcessingOnFailure"},
    {ENvStateActionTransitions, H(FmServiceSnapWait), 0, nullptr, 1,
     kSingleTrackFailToHandleHardwareRecovery, 0, "FmServiceSnapWait"},
    {ENvStateActionTransitions, H(CheckSnapHoldupTime), 0, nullptr, 1,
     kSingleTrackFailToHandleHardwareRecovery, 0, "CheckSnapHoldupTime"},
    {ENvStateActionTransitions, H(SingleTrackSTC), 0, nullptr, 1,
     kSingleTrackFailToHandleHardwareRecovery, 0, "SingleTrackSTC"},
    {ENvStateActionTransitions, H(SwitchSensitivity), 1, kSwitchG, 1,
     kSingleTrackFailToHandleHardwareRecovery, 1, "SwitchSensitivity"},
    {ENvStateActionTransitions, H(FirstCoherentSnapSanity), 1, kFirstCoherentG, 1,
     kSingleTrackFailToHandleHardwareRecovery, 0, "FirstCoherentSnapSanity"},
    {ENvStateActionTransitions, H(EphemerisBitsVerification), 1, kBitsVerifyG, 1,
     kSingleTrackFailToHandleHardwareRecovery, 0, "EphemerisBitsVerification"},
    {ENvStateAction, H(FilterByElevation), 1, kElevationG, 0, nullptr, 0, "FilterByElevation"},
    {ENvStateAction, H(LookForNewSatsAbove), 0, nullptr, 0, nullptr, 0, "LookForNewSatsAbove"},
    {ENvStateActionTransitions, H(CheckHDopResetReq), 1, kHdopG, 1,
     kSingleTrackFailToHandleHardwareRecovery, 0, "CheckHDopResetReq"},
    {ENvStateActionTransitions, H(RequestNavReset), 1, kNavResetG, 1,
     kSingleTrackFailToHandleHardwareRecovery, 0, "RequestNavReset"},
    {ENvStateActionTransitions, H(SingleTrackNavSolution), 1, kLateG, 1,
     kSingleTrackFailToHandleHardwareRecovery, 0, "SingleTrackNavSolution"},
    {ENvStateAction, H(SingleTrackCheckCriteria), 0, nullptr, 0, nullptr, 0,
     "SingleTrackCheckCriteria"},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
    {ENvStateAction, H(UpdateFailureCounter), 0, nullptr, 0, nullptr, 0, "UpdateFailureCounter"},
    {ENvStateAction, H(CheckAndUpdateAlmanacData), 1, kAlmanacG, 0, nullptr, 0,
     "CheckAndUpdateAlmanacData"},
    {ENvStateAction, H(SingleTrackTerminate), 0, nullptr, 0, nullptr, 0, "SingleTrackTerminate"},
};
static_assert(std::size(kSingleTrackStates) == SingleTrackRow::End);

}  // namespace

// The row counts here and in the two machines below are written as numbers, so adding a row means
// changing the table, its enum and this count together.
const SNvStateMachine Tracking = {"Tracking", kTrackingStates, 5};
const SNvStateMachine TrackLoop = {"TrackLoop", kTrackLoopStates, 8};
const SNvStateMachine SingleTrack = {"SingleTrack", kSingleTrackStates, 20};
