// The machines of aiding while tracking on the real interpreter: the
// download channel plans, the block loops, the correlator capture and whole
// download cycles down to the decoding jobs on JOBE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AidingWhileTracking.h"
#include "BitDetect.h"
#include "NvFlowHarness.h"
#include "NvFmFlows.h"
#include "NvFmTimeReference.h"
#include "NvAidingBits.h"
#include "NvMathFixed.h"
#include "NvNavBits.h"
#include "NvNavWords.h"
#include "NvReprocess.h"
#include "NvStcNc.h"
#include "Tracking.h"
#include "VerifyHow.h"
#include "support/NvBitSyncStream.h"
#include "support/NvChannelSnapshotSynth.h"
#include "support/NvNavBitsTestSupport.h"

namespace {
namespace aidingwhiletrackingcycle_test {

namespace {

using namespace nvnavbits;

constexpr uint16_t kWeek = 2190;
constexpr uint32_t kCaptureSecond = 501000;
// Light time of 70 ms: the first whole bit 10 ms into a capture on a whole second.
constexpr float kRange = 70.0f / 1000.0f / 3.335641e-9f;
constexpr uint32_t kTaps = 15;
constexpr uint32_t kOutputs = 256;  // 2-ms outputs of a 512-ms block

SNvSatPrediction Sat(uint8_t prn, uint16_t source, float range = kRange, float doppler = 1000.0f) {
    SNvSatPrediction p{};
    p.prn = prn;
    p.source = source;
    p.range = range;
    p.doppler = doppler;
    p.elevation = 20000;
    return p;
}

SNvSatPredictionList List(std::initializer_list<SNvSatPrediction> sats) {
    SNvSatPredictionList l{};
    for (const SNvSatPrediction& s : sats) l.entries[l.count++] = s;
    return l;
}

uint32_t Bit(uint8_t prn) {
    return 1u << (prn - 1);
}

class AwtCycleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { NvMathFixedInit(); }

    void SetUp() override {
        SNvEngineContext& c = C();
        c.spThresholds = Thresholds();
        c.working.trackingPeriod = 10;
        c.working.snapDurationMs = 512;
        c.navigationRunning = 1;
        c.flow->tracking.channelsPerSat = 1;
        // A download's plan is of a channel capture (its prepare state sets it).
        c.snapRequest.snapTracking = 1;
        Awt().jobCount = kNvAwtJobRecords;
        // JOBE with the decoding handlers registered before it starts.
        NvJobsExecutorDestroy(&c.jobe);
        NvJobsExecutorCreate(&c.jobe, jobeCapacity, nullptr, nullptr);
        const uint32_t pad = std::max(NvBitDetectGetWorkPadSize(), NvNavBitsGetWorkPadSize());
        for (uint8_t type : {0, 1, 2})
            NvJobsExecutorRegister(c.jobe, type, NvFmAwtEphemerisSubframeJob, &c, pad, 8, 0, 0);
        for (uint8_t type : {3, 4})
            NvJobsExecutorRegister(c.jobe, type, NvFmAwtAlmanacSubframeJob, &c, pad, 8, 0, 0);
        NvJobsExecutorRegister(c.jobe, kNvAwtTlmJobType, NvFmAwtTlmJob, &c, pad, 8, 0, 0);
        NvJobsExecutorStart(c.jobe, 0, 1, "JOBE", 3, 8);
        // A correlator block of 16 channels; as large as the NC fix's copy.
        block.assign(
            std::max<size_t>(2 * kOutputs * kNvMaxCaptureChannels * kTaps, kNvAwtNcfixSampleBytes),
            0);
        h.fakes.samples = reinterpret_cast<uint8_t*>(block.data());
        h.fakes.onSnapRequest = [](SNvEngineContext* ctx) {
            ctx->snapRequest.timeTag.week = kWeek;
            ctx->snapRequest.timeTag.seconds = kCaptureSecond;
            ctx->snapRequest.timeTag.nanoseconds = 0;
        };
    }

    SNvEngineContext& C() { return *h.context; }
    SNvAwtArea& Awt() { return h.context->flow->awt; }
    SNvFlowInputs& Needs() { return h.context->flowInputs; }
    SNvTrackingArea& T() { return h.context->flow->tracking; }

    // The scheduler's plan: a tracking slot and one of kind at seconds.
    void Schedule(uint8_t kind, uint32_t seconds, uint32_t delayMs) {
        SNvSnapSchedule& s = h.fakes.schedule;
        s = SNvSnapSchedule{};
        s.kinds[0] = ENvSnapTracking;
        s.timeTags[0].seconds = seconds;
        s.startDelaysMs[0] = 900;
        s.kinds[1] = kind;
        s.timeTags[1].week = kWeek;
        s.timeTags[1].seconds = seconds;
        s.startDelaysMs[1] = delayMs;
        s.count = 2;
    }

    // Subframe 1 of the candidates wanted from a 5,320-ms capture at the
    // given time, processed in 512-ms blocks; the caller lists the visible
    // satellites and makes the plan.
    SNvSnapRequest& Download(uint32_t candidates, uint32_t seconds, uint32_t nanoseconds) {
        Awt().selectedSubframe = 0;
        Needs().sfNeed[0].candidates = candidates;
        SNvSnapRequest& r = C().snapRequest;
        r.timeTag = SNvAgpsHwTimeTag{0, kWeek, seconds, nanoseconds};
        r.snapLengthMs = 5320;
        r.blockLengthMs = 512;
        r.processLengthMs = 512;
        return r;
    }

    int32_t ChannelOf(uint8_t prn) {
        for (uint32_t j = 0; j < T().channelCount; ++j)
            if (C().snapRequest.channels[j].prn == prn) return static_cast<int32_t>(j);
        return -1;
    }

    // Every tap of prn's channel carries outputs [from, from + 256) of values.
    void FillBlock(uint8_t prn, const std::vector<int8_t>& values, size_t from) {
        const int32_t j = ChannelOf(prn);
        ASSERT_GE(j, 0) << "a channel for " << int(prn);
        const uint32_t channels = T().channelCount, taps = T().tapsPerChannel;
        for (uint32_t o = 0; o < kOutputs; ++o) {
            for (uint32_t t = 0; t < taps; ++t) {
                const size_t at = 2 * ((static_cast<size_t>(o) * channels + j) * taps + t);
                const size_t v = 2 * (from + o);
                block[at] = v + 1 < values.size() ? values[v] : 0;
                block[at + 1] = v + 1 < values.size() ? values[v + 1] : 0;
            }
        }
    }

    std::vector<uint32_t> Blocks(const std::string& call) {
        std::vector<uint32_t> out;
        for (const std::string& s : h.fakes.Calls())
            if (s.rfind(call, 0) == 0)
                out.push_back(static_cast<uint32_t>(std::stoul(s.substr(call.size()))));
        return out;
    }

    // A subframe download of two satellites from a mark at kCaptureSecond -
    // 6 s + 0.8 s, each solved block's solution from `solve`.
    void RunEphDownload(std::function<void(SNvEngineContext*)> solve) {
        h.fakes.visible = List({Sat(3, ENvSatFromEphemeris), Sat(9, ENvSatFromEphemeris)});
        h.fakes.trackLevels = {{3, 20.0f}, {9, 18.0f}};
        Needs().sfNeed[0].candidates = Bit(3) | Bit(9);
        Awt().selectedSubframe = 0;
        C().lastTimeReference =
            SNvTimeReferenceMark{5000000, {kWeek, kCaptureSecond - 6, 800000000}, 1};
        h.fakes.navSolution = std::move(solve);
        C().snapshotKind = ENvSnapSubframe;
        ASSERT_EQ(NvStateMachineRun(&HandleEphSF, &C(), 0, 0), ENvOk);
        h.DrainJobe();
    }

    uint32_t jobeCapacity = 8;
    NvFlowHarness h;
    std::vector<int8_t> block;
};

// ---- Channel plans
// ------------------------------------------------------------------------------------------

TEST_F(AwtCycleTest, EphemerisPlanDropsTheWeakestCandidatesOnlyWhileTheyExceedTheRoom) {
    // 16 channels: 11 usable with one channel a satellite, so 11 satellites.
    struct Case {
        const char* name;
        std::vector<uint8_t> nonCandidates;  // of PRN 1..13; the others need the subframe
        std::set<uint8_t> dropped;
    };
    const Case cases[] = {
        // 12 candidates for 11 places: the weakest goes although a candidate,
        // then the one satellite that is no candidate.
        {"candidates beyond the room", {7}, {1, 7}},
        // 10 candidates: only satellites that are no candidates go, the
        // weakest of them first; weak candidates stay.
        {"room for every candidate", {5, 9, 12}, {5, 9}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        h.fakes.visible = SNvSatPredictionList{};
        SNvMeasurementSet& m = C().flow->measurements;
        m = SNvMeasurementSet{};
        uint32_t candidates = 0;
        for (uint8_t prn = 1; prn <= 13; ++prn) {
            h.fakes.visible.entries[h.fakes.visible.count++] =
                Sat(prn, ENvSatFromEphemeris, 2.2e7f + prn * 1000.0f);
            // Weakest first: PRN 1 at level 10, PRN 13 at 22.
            m.entries[m.count] = SNvSvMeasurement{};
            m.entries[m.count].prn = prn;
            m.entries[m.count++].level = 9.0f + prn;
            if (std::find(k.nonCandidates.begin(), k.nonCandidates.end(), prn) ==
                k.nonCandidates.end())
                candidates |= Bit(prn);
        }
        Awt().selectedSubframe = 1;
        Needs().sfNeed[1].candidates = candidates;
        ASSERT_EQ(NvFmAwtEphSnapPrepare(&C()), ENvOk);
        EXPECT_EQ(Awt().downloadSats, 11);
        std::set<uint8_t> planned;
        for (uint32_t j = 0; j < Awt().downloadSats; ++j)
            planned.insert(C().snapRequest.channels[j].prn);
        for (uint8_t prn = 1; prn <= 13; ++prn)
            EXPECT_EQ(planned.count(prn) == 0, k.dropped.count(prn) == 1) << "PRN " << int(prn);
        EXPECT_TRUE(h.Traced("avO,13,11,2,"));
    }
}

TEST_F(AwtCycleTest, EphemerisPlanPlacesOneNcfixSatelliteAtAFullPlanWithItsCorrections) {
    h.fakes.visible = SNvSatPredictionList{};
    for (uint8_t prn = 1; prn <= 12; ++prn)
        h.fakes.visible.entries[h.fakes.visible.count++] =
            Sat(prn, ENvSatFromEphemeris, 2.2e7f + prn * 1000.0f);
    // Two satellites the NC fix measured, known only from the almanac.
    h.fakes.visible.entries[h.fakes.visible.count++] = Sat(20, ENvSatFromAlmanac, 2.3e7f, -500.0f);
    h.fakes.visible.entries[h.fakes.visible.count++] = Sat(21, ENvSatFromAlmanac, 2.4e7f, 700.0f);
    C().snapRequest.predictedList = h.fakes.visible;
    Awt().selectedSubframe = 0;
    Needs().sfNeed[0].candidates = Bit(20) | Bit(21) | Bit(3);
    // PRN 20 needs all three subframes, PRN 21 only the first: 21 goes first.
    Needs().sfNeed[0].required = Bit(20) | Bit(21);
    Needs().sfNeed[1].required = Bit(20);
    Needs().sfNeed[2].required = Bit(20);
    for (uint8_t prn : {20, 21}) {
        SNvSvMeasurement e{};
        e.prn = prn;
        e.level = 20.0f;
        e.doppler = prn == 20 ? -480.0f : 690.0f;
        std::lock_guard<std::mutex> hold(Awt().ncfixLock);
        ASSERT_EQ(NvFmAwtCodePhaseListPut(&Awt(), e), ENvOk);
        Awt().ncfixResult[prn] = {2.5f, -10.0f, SNvGpsTime{kWeek, kCaptureSecond, 0}, 20.0f};
    }
    // The download's time: 0.8 s into a subframe, the hand-over word's bits
    // that follow are known from the time alone.
    C().snapRequest.timeTag = SNvAgpsHwTimeTag{0, kWeek, 554400, 800000000};
    C().snapRequest.snapLengthMs = 5320;
    ASSERT_EQ(NvFmAwtEphSnapPrepare(&C()), ENvOk);
    // One place stays free for the NC fix: 10 download satellites, then one.
    EXPECT_EQ(Awt().downloadSats, 10);
    EXPECT_EQ(Awt().extraSats, 1);
    for (uint32_t j = 0; j < 10; ++j)
        EXPECT_GE(C().snapRequest.channels[j].bitsKnown, 11)
            << "download channel " << j << " carries predicted bits";
    const SNvCaptureChannel& extra = C().snapRequest.channels[10];
    EXPECT_EQ(extra.bitsKnown, -1) << "the NC fix's satellite carries none";
    EXPECT_EQ(extra.prn, 21);
    EXPECT_FLOAT_EQ(extra.doppler, 700.0f - 10.0f);
    const double centre = NvFmAwtRangeCentre(2.4e7f, 299792.458) + 2.5 - 1.5;
    EXPECT_NEAR(extra.codePhase, std::fmod((kTaps - 1) * 0.25 + centre, 1023.0), 1e-6);
    // 11 channels: one spare channel, on the first PRN nothing listed uses.
    EXPECT_EQ(Awt().spareChannels, 1);
    EXPECT_EQ(T().channelCount, 12);
    EXPECT_EQ(C().snapRequest.channels[11].prn, 13);
    EXPECT_EQ(C().snapRequest.channels[11].halfChipDriftMs, 0x7FFF);
}

TEST_F(AwtCycleTest, PlansEndWithOneSpareChannelWhenOddTwoWhenEven) {
    struct Case {
        const char* name;
        NvStatus (*plan)(SNvEngineContext*);
        uint8_t listed;  // PRN 1..listed predicted with ephemeris
        uint16_t perSat;
        uint16_t channels;  // the plan's, spares included
        uint8_t spare;
    };
    const Case cases[] = {
        {"almanac, PRN 1..15 listed: the spare is 16", NvFmAwtAlmanacSnapPrepare, 15, 1, 12, 16},
        {"almanac, three satellites: odd, one spare", NvFmAwtAlmanacSnapPrepare, 3, 1, 4, 4},
        {"ephemeris, two windows a satellite: even, two spares", NvFmAwtEphSnapPrepare, 4, 2, 10,
         5},
        {"TLM, two satellites: even, two spares", NvFmAwtTlmSnapPrepare, 2, 1, 4, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        h.fakes.visible = SNvSatPredictionList{};
        for (uint8_t prn = 1; prn <= k.listed; ++prn)
            h.fakes.visible.entries[h.fakes.visible.count++] =
                Sat(prn, ENvSatFromEphemeris, 2.0e7f + prn * 10.0f);
        T().channelsPerSat = k.perSat;
        Awt().selectedSubframe = 0;
        Needs().sfNeed[0].candidates = 0xFFFFFFFFu;
        // The layout the last tracking snapshot left in the request.
        C().snapRequest.channelCount = 13;
        C().snapRequest.tapsPerChannel = 30;
        C().snapRequest.subBlockMs = 1;
        ASSERT_EQ(k.plan(&C()), ENvOk);
        EXPECT_EQ(T().channelCount, k.channels);
        EXPECT_EQ(T().spareChannelPrn, k.spare);
        // The capture carries this plan's channels, as the blocks read them.
        EXPECT_EQ(C().snapRequest.channelCount, k.channels);
        EXPECT_EQ(C().snapRequest.tapsPerChannel, kTaps);
        EXPECT_EQ(C().snapRequest.subBlockMs, 2);
        for (uint32_t j = T().channelCount - Awt().spareChannels; j < T().channelCount; ++j) {
            EXPECT_EQ(C().snapRequest.channels[j].prn, k.spare);
            EXPECT_EQ(C().snapRequest.channels[j].depthClass, 5u);
        }
    }
    // The TLM plan's spare is the filler the detection leaves out.
    EXPECT_EQ(T().fillerPrn, 3);
}

TEST_F(AwtCycleTest, TwoWindowsASatelliteSitHalfAWindowApart) {
    h.fakes.visible = List({Sat(5, ENvSatFromEphemeris, 2.1e7f)});
    T().channelsPerSat = 2;
    ASSERT_EQ(NvFmAwtAlmanacSnapPrepare(&C()), ENvOk);
    const double centre = NvFmAwtRangeCentre(2.1e7f, 299792.46875);
    const auto& ch = C().snapRequest.channels;
    EXPECT_NEAR(ch[0].codePhase, std::fmod((kTaps - 1) * 0.5 + centre, 1023.0), 1e-6);
    EXPECT_NEAR(ch[1].codePhase, std::fmod((kTaps - 1) * 0.5 + centre - kTaps * 0.5, 1023.0), 1e-6);
    EXPECT_EQ(Awt().downloadSats, 1);
}

// The NC-fix job stores results on JENF's thread while the flow plans an
// ephemeris download from them: the plan reads them under the area's lock
// (run under ThreadSanitizer).
TEST_F(AwtCycleTest, ChannelPlanReadsTheNcfixResultsWhileTheJobStoresThem) {
    auto job = std::make_unique<SNvAwtNcfixJob>();
    job->request.timeTag = {0, kWeek, kCaptureSecond, 0};
    job->predictedRange[20] = 2.3e7f;
    job->predictedDoppler[20] = -500.0f;
    SNvMeasurementSet set{};
    set.count = 1;
    set.entries[0].prn = 20;
    set.entries[0].level = 9.0f;
    set.entries[0].codePhase = 100.0f;
    set.entries[0].doppler = -480.0f;
    h.fakes.visible = List({Sat(2, ENvSatFromEphemeris), Sat(3, ENvSatFromEphemeris),
                            Sat(20, ENvSatFromAlmanac, 2.3e7f, -500.0f)});
    Needs().sfNeed[0].required = Bit(20);
    Needs().sfNeed[0].candidates = Bit(20);
    Awt().selectedSubframe = 0;
    std::thread worker([&] {
        for (int i = 0; i < 300; ++i) NvFmAwtNcfixResultsStore(&C(), job.get(), set);
    });
    for (int i = 0; i < 300; ++i) ASSERT_EQ(NvFmAwtEphSnapPrepare(&C()), ENvOk);
    worker.join();
    ASSERT_EQ(NvFmAwtEphSnapPrepare(&C()), ENvOk);
    EXPECT_EQ(Awt().extraSats, 1);
    EXPECT_EQ(C().snapRequest.channels[Awt().downloadSats].prn, 20);
    EXPECT_FLOAT_EQ(C().snapRequest.channels[Awt().downloadSats].doppler, -480.0f);
}

// ---- Block loops
// ---------------------------------------------------------------------------------------------

TEST_F(AwtCycleTest, SubframeDownloadSolvesEveryOtherBlockAtItsPeriodAndEndsAfterBlock10) {
    struct Case {
        uint16_t period;
        std::vector<uint32_t> solved;
    };
    const Case cases[] = {
        {20, {0, 4, 8}},
        {10, {0, 2, 4, 6, 8, 10}},
        {5, {0, 2, 4, 6, 8, 10}},  // below one second: as at one second
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.period);
        h.fakes.Reset();
        SetUp();
        C().working.trackingPeriod = k.period;
        h.fakes.visible = List({Sat(3, ENvSatFromEphemeris), Sat(9, ENvSatFromEphemeris)});
        h.fakes.trackLevels = {{3, 20.0f}, {9, 18.0f}};
        Needs().sfNeed[0].candidates = Bit(3) | Bit(9);
        Awt().selectedSubframe = 0;
        std::vector<uint32_t> solved;
        h.fakes.navSolution = [&](SNvEngineContext* ctx) {
            solved.push_back(ctx->flow->awt.blockIndex);
            ctx->navSolution = SNvNavResult{};
            ctx->navSolution.satellitesUsed = ctx->measurementSet.count;
        };
        C().snapshotKind = ENvSnapSubframe;
        const NvStatus st = NvStateMachineRun(&HandleEphSF, &C(), 0, 0);
        EXPECT_EQ(st, ENvOk);
        EXPECT_EQ(solved, k.solved);
        // Each wait covers the start delay, a block and a margin, and names
        // the block it waits for.
        EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock:812:0"), 1);
        EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock:812:10"), 1);
        EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock:812:11"), 0) << "block 10 is the last";
        EXPECT_EQ(Blocks("NvCodePhaseSave:3:").size(), 11u) << "blocks 0..10 of PRN 3";
        // The filled records are queued after the loop.
        uint32_t queued = 0;
        for (const SNvAwtSubframeJob& j : Awt().jobs)
            if (j.header.state.load() == ENvJobQueued) {
                ++queued;
                EXPECT_EQ(j.blockCount, 11);
                EXPECT_EQ(j.header.type, 0);
            }
        EXPECT_EQ(queued, 2u);
        h.DrainJobe();
    }
}

// A solution that hands over the clock bias (the filter's reset after the
// bias of a crystal whose drift the engine does not know has grown to 10 km)
// moves the download's mark by it at the cycle's end. Tracking's next fix
// takes the mark from the fine reference: the two must agree, or one capture
// is tagged with the correction and the next ones without, 35 chips apart.
TEST_F(AwtCycleTest, ABiasHandedOverInADownloadMovesTheMarkAndTheFineReferenceAlike) {
    RunEphDownload([](SNvEngineContext* ctx) {
        ctx->navSolution = SNvNavResult{};
        ctx->navSolution.satellitesUsed = ctx->measurementSet.count;
        if (ctx->flow->awt.blockIndex == 4) ctx->navSolution.navTerms[0] = 10361.95;
    });
    const SNvTimeReferenceMark& mark = C().lastTimeReference;
    EXPECT_EQ(mark.counter, 5000000u);
    EXPECT_EQ(mark.time.seconds, kCaptureSecond - 6);
    EXPECT_EQ(mark.time.nanoseconds, 800000000u - 34564u) << "10,361.95 m";
    const SNvTimeReference& fine = C().timeReference;
    EXPECT_EQ(fine.counterLow, 5000000u);
    EXPECT_EQ(fine.counterHigh, 0u);
    EXPECT_EQ(fine.time.week, mark.time.week);
    EXPECT_EQ(fine.time.seconds, mark.time.seconds);
    EXPECT_EQ(fine.time.nanoseconds, mark.time.nanoseconds);
}

// The capture's later blocks still hold a bias handed over by an earlier one
// (their code phases follow the mark, which moves at the cycle's end): solved,
// they hand the navigation the whole bias back as a clock jump, and its bias
// stays put while a crystal whose drift the engine does not know runs on. The
// next capture's windows then miss every satellite.
TEST_F(AwtCycleTest, BlocksAfterABiasHandedOverAreNotSolved) {
    std::vector<uint16_t> solved;
    RunEphDownload([&solved](SNvEngineContext* ctx) {
        const uint16_t block = ctx->flow->awt.blockIndex;
        solved.push_back(block);
        ctx->navSolution = SNvNavResult{};
        ctx->navSolution.satellitesUsed = ctx->measurementSet.count;
        // After the hand-over every block would give the bias back.
        if (block >= 4) ctx->navSolution.navTerms[0] = 10361.95;
    });
    EXPECT_EQ(solved, (std::vector<uint16_t>{0, 2, 4})) << "a download solves every other block";
    EXPECT_EQ(C().lastTimeReference.time.nanoseconds, 800000000u - 34564u)
        << "the bias handed over once";
}

// A block whose solution failed reports its second as no fix: left out, the
// output thread carried the fix before it on along its velocity, which a
// receiver too fast for the navigation no longer kept (0.8 km off).
TEST_F(AwtCycleTest, EveryBlockSolutionIsPublishedAFailedOneAsNoFix) {
    const struct {
        uint32_t status;
        NvStatus navResult;
        uint32_t outageWatch;
        uint32_t published;
    } cases[] = {
        {kNvFixStateFix, ENvOk, 0, kNvFixStateFix},
        {kNvFixStateReset, EAgpsErrNav, 0, kNvFixStateNoFix},
        {kNvFixStateNoFix, EAgpsErrNav, 0, kNvFixStateNoFix},
        {kNvFixStateReset, EAgpsErrNav, 1, kNvFixStateReset},  // an outage: not a failure
    };
    // Five satellites a block never start an outage.
    for (auto& w : C().working.outputWindowLength) w = 4;
    for (auto& w : C().working.outputWindowWeight) w = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.status);
        SNvMeasurementSet& m = C().flow->measurements;
        m = SNvMeasurementSet{};
        for (uint8_t prn : {3, 9, 14, 22, 27}) m.entries[m.count++].prn = prn;
        T().outageWatch = k.outageWatch;
        Awt().biasNs = 0;
        const uint32_t status = k.status;
        h.fakes.navSolution = [status](SNvEngineContext* ctx) {
            ctx->navSolution = SNvNavResult{};
            ctx->navSolution.fixState = status;
        };
        h.fakes.Script("NvFmRunNavSolution", {k.navResult});
        h.fakes.publishedFixStates.clear();
        const NvStatus st = NavSolution(0, &C(), ENvOk, 0);
        EXPECT_EQ(st < 0, k.navResult < 0 && k.outageWatch == 0);
        ASSERT_EQ(h.fakes.publishedFixStates.size(), 1u);
        EXPECT_EQ(h.fakes.publishedFixStates[0], k.published);
    }
}

// The last tracking snapshot is solved only once the download's capture is
// under way, planned with the clock as it was. A bias that solution hands over
// is the download's like one of its blocks: its blocks are not solved and the
// cycle's end moves the mark. Left on the fine reference alone, the first
// block's solution set it back from the mark, the bias was lost, and the
// capture after the download missed every satellite (10 km at -0.5 ppm).
TEST_F(AwtCycleTest, ABiasThePendingTrackingSolutionHandsOverIsTheDownloads) {
    T().postProcessing = 1;
    C().flow->measurements = SNvMeasurementSet{};
    C().flow->measurements.count = 4;
    int calls = 0;
    std::vector<uint16_t> blocks;
    RunEphDownload([&](SNvEngineContext* ctx) {
        ctx->navSolution = SNvNavResult{};
        ctx->navSolution.satellitesUsed = ctx->measurementSet.count;
        if (calls++ == 0)
            ctx->navSolution.navTerms[0] = 10361.95;
        else
            blocks.push_back(ctx->flow->awt.blockIndex);
    });
    EXPECT_TRUE(h.Traced("auW")) << "the pending solution ran first";
    EXPECT_EQ(blocks, std::vector<uint16_t>{}) << "the blocks hold the bias";
    const SNvTimeReferenceMark& mark = C().lastTimeReference;
    EXPECT_EQ(mark.counter, 5000000u);
    EXPECT_EQ(mark.time.nanoseconds, 800000000u - 34564u) << "10,361.95 m";
    EXPECT_EQ(C().timeReference.time.nanoseconds, mark.time.nanoseconds);
    EXPECT_EQ(C().flow->awt.biasNs, 0) << "taken at the cycle's end";
}

// The sensitivity switch of tracking runs in the downloads too: the blocks'
// solutions count bad snapshots, the sub-flow switches to ultra-high
// sensitivity once they reach the limit, and a block's solution switches back
// from it when the plan is wider than one channel a satellite.
// A download's blocks solve for the block's time, so each satellite must be
// measured where its code is then. The channels of a 5,320-ms capture step
// with their Doppler: a negative Doppler's window stepped the wrong way and
// lost its satellite within a second or two, and the code phases stayed
// where the windows had started (6 chips off by block 8 at 2,400 Hz, about
// 2 km), so the solutions of the later blocks failed and tracking reset.
TEST_F(AwtCycleTest, DownloadBlocksMeasureEachSatelliteAtTheBlocksTime) {
    SNvEngineContext& c = C();
    const SNvFmFlowServices* fakes = &NvFmFlowServices();
    SNvFmFlowServices services = *fakes;
    services.sp.trackDetect = NvFmEngineFlowServices().sp.trackDetect;
    services.sp.trackDetectBlock = NvFmEngineFlowServices().sp.trackDetectBlock;
    NvFmFlowServicesInstall(&services);
    std::vector<uint8_t> pad(NvStcNcGetWorkPadSize());
    c.fmWorkPad = {pad.data(), static_cast<uint32_t>(pad.size()),
                   static_cast<uint32_t>(pad.size())};
    c.spThresholds = snapsynth::DefaultThresholds();

    struct Truth {
        uint8_t prn;
        float doppler;  // Hz
        float range;    // m
    };
    const Truth truth[] = {
        {3, 2400.0f, 2.1003e7f}, {9, -2400.0f, 2.2517e7f}, {14, -600.0f, 2.0421e7f}};
    h.fakes.visible = SNvSatPredictionList{};
    for (const Truth& k : truth)
        h.fakes.visible.entries[h.fakes.visible.count++] =
            Sat(k.prn, ENvSatFromEphemeris, k.range, k.doppler);
    // A subframe-4 time: no bits are predicted, every satellite is detected
    // non-coherently.
    const uint32_t second = kCaptureSecond + 19;
    SNvSnapRequest& r = Download(Bit(3) | Bit(9) | Bit(14), second, 800000000);
    ASSERT_EQ(NvFmAwtEphSnapPrepare(&c), ENvOk);

    // The signals a third of a chip off the windows' middle taps.
    std::vector<snapsynth::Channel> channels(T().channelCount);
    std::vector<double> codeAtStart(33, 0.0);
    for (uint32_t j = 0; j < T().channelCount; ++j) {
        channels[j].record = r.channels[j];
        channels[j].signal.present = false;
        for (const Truth& k : truth) {
            if (k.prn != r.channels[j].prn) continue;
            codeAtStart[k.prn] = r.channels[j].codePhase - (kTaps - 1) * 0.25 + 0.3;
            channels[j].signal.present = true;
            channels[j].signal.codePhaseChips = codeAtStart[k.prn];
            channels[j].signal.dopplerHz = k.doppler;
            channels[j].signal.cn0DbHz = 45.0;
        }
    }
    const uint32_t blockOutputs = kOutputs * T().channelCount * kTaps * 2;
    std::vector<int8_t> capture = snapsynth::Make(channels, kTaps, 2, 10 * 512, 11);
    for (uint16_t b : {0, 4, 8}) {
        SCOPED_TRACE(b);
        c.flow->blockIndex = b;
        Awt().blockIndex = b;
        c.flow->sampleData = reinterpret_cast<uint8_t*>(capture.data()) + b * blockOutputs;
        const uint32_t ms = 800 + b * 512u;
        r.timeTag = SNvAgpsHwTimeTag{0, kWeek, second + ms / 1000, (ms % 1000) * 1000000u};
        ASSERT_EQ(DetectSatellitesForNavSolution(0, &c, ENvOk, 0), ENvOk);
        const SNvMeasurementSet& m = c.flow->measurements;
        EXPECT_EQ(m.seconds, r.timeTag.seconds);
        for (const Truth& k : truth) {
            const SNvSvMeasurement* e = snapsynth::FindEntry(m.entries, m.count, k.prn);
            ASSERT_NE(e, nullptr) << "PRN " << int(k.prn) << " lost from its window";
            // The code runs f / 1540 chips a second earlier.
            const double now = codeAtStart[k.prn] - k.doppler * b * 512.0 / 1540000.0;
            EXPECT_NEAR(snapsynth::CodeError(e->codePhase, now), 0.0, 0.2)
                << "PRN " << int(k.prn) << ": 0.2 chip, a 45 dB-Hz detection's spread";
        }
    }
    NvFmFlowServicesInstall(fakes);
}

// The download's own detection of a block counts the correlator's steps
// inside the block from the capture's start (the block's offset), and leaves
// the code phases on the windows for the tap copies. It was handed start 0,
// so every block's steps fell as in the first.
TEST_F(AwtCycleTest, DownloadDetectionsTimeTheStepsInsideTheBlockFromTheCapturesStart) {
    SNvEngineContext& c = C();
    h.fakes.visible = List({Sat(3, ENvSatFromEphemeris), Sat(9, ENvSatFromEphemeris)});
    Download(Bit(3) | Bit(9), kCaptureSecond + 19, 679400000);
    ASSERT_EQ(NvFmAwtEphSnapPrepare(&c), ENvOk);
    const std::string channels = std::to_string(T().channelCount);
    const struct {
        const char* state;
        NvStatus (*handler)(uintptr_t, void*, NvStatus, uintptr_t);
        uint16_t block;
        std::string call;
    } cases[] = {
        {"ephemeris block 0", DetectSatellitesWithoutEphemeris, 0,
         "TrackDetectBlock:15:" + channels + ":512:0:0"},
        {"ephemeris block 3", DetectSatellitesWithoutEphemeris, 3,
         "TrackDetectBlock:15:" + channels + ":512:1536:0"},
        {"almanac block 7", AWTDetectSatellites, 7,
         "TrackDetectBlock:15:" + channels + ":512:3584:0"},
        {"the short last block", AWTDetectSatellites, 10,
         "TrackDetectBlock:15:" + channels + ":200:5120:0"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.state);
        c.flow->blockIndex = k.block;
        Awt().blockIndex = k.block;
        const int before = h.fakes.Count(k.call);
        k.handler(0, &c, ENvOk, 0);
        EXPECT_EQ(h.fakes.Count(k.call) - before, 1);
    }
}

// A block's solution detects the download channels whose bits are known
// with those bits: predicted anew for the block's time, their edges moved from
// the capture's start to the block's (512 ms is 12 ms past the 20-ms grid a
// block), over the block's own samples. The other download channels and the
// channels after the NC-fix satellites go to the non-coherent pass. Before,
// every channel went to the non-coherent pass, and the bits verification of
// block 2 took the capture's first bits with their edges at the capture's
// start.
TEST_F(AwtCycleTest, BlockSolutionsDetectTheChannelsWithBitsCoherentlyAtTheBlock) {
    SNvEngineContext& c = C();
    c.working.bitsEnable = 0x2;
    SNvBitsRecord& bits = h.fakes.bitsRecord;
    for (uint8_t prn : {3, 9}) {
        bits.satMask |= Bit(prn);
        for (uint32_t s = 0; s < 3; ++s)
            for (uint32_t k = 0; k < sizeof bits.subframes[prn][s]; ++k)
                bits.subframes[prn][s][k] = static_cast<uint8_t>(37 * k + 11 * prn + s);
    }
    h.fakes.visible = List(
        {Sat(3, ENvSatFromEphemeris), Sat(9, ENvSatFromEphemeris), Sat(14, ENvSatFromEphemeris)});
    h.fakes.trackLevels = {{3, 30.0f}, {9, 30.0f}, {14, 30.0f}};
    T().deltaRangeSats = Bit(9);  // its stored bits are on probation
    // The capture starts 1 ms short of the bit grid, in subframe 2.
    const uint32_t second = kCaptureSecond + 8;
    SNvSnapRequest& r = Download(Bit(3) | Bit(9) | Bit(14), second, 679400000);
    ASSERT_EQ(NvFmAwtEphSnapPrepare(&c), ENvOk);
    ASSERT_EQ(ChannelOf(14), 2);
    Awt().downloadSats = 2;  // PRN 14's channel stands for an NC-fix satellite
    Awt().extraSats = 1;
    const uint8_t spare = T().spareChannelPrn;
    const struct {
        uint16_t block;
        const char* shift;  // ms past the grid
    } cases[] = {{0, "0"}, {2, "4"}, {5, "0"}, {10, "0"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.block);
        h.fakes.trackPasses.clear();
        c.flow->blockIndex = k.block;
        Awt().blockIndex = k.block;
        const uint32_t ms = 679 + k.block * 512u;
        r.timeTag = SNvAgpsHwTimeTag{0, kWeek, second + ms / 1000, (ms % 1000) * 1000000u + 400000};
        ASSERT_EQ(DetectSatellitesForNavSolution(0, &c, ENvOk, 0), ENvOk);
        const uint32_t blockMs = std::min<uint32_t>(512, 5320 - k.block * 512u);
        const std::string coherent =
            "TrackReprocessBlock:15:" + std::to_string(T().channelCount) + ":" +
            std::to_string(std::min<uint32_t>(460, blockMs)) + ":" + std::to_string(k.block * 512) +
            ":" + std::to_string(NvFmBlockBitShift(r.timeTag)) + ":" + std::to_string(k.block);
        EXPECT_EQ(std::to_string(NvFmBlockBitShift(r.timeTag)),
                  (ms + 1) % 20 == 0 ? "0" : std::to_string((ms + 1) % 20));
        if (k.block == 2) {
            EXPECT_EQ(std::to_string(NvFmBlockBitShift(r.timeTag)), k.shift);
        }
        EXPECT_EQ(h.fakes.Count(coherent), 1)
            << "22 bits and the lead to the first edge, within the block";
        ASSERT_EQ(h.fakes.trackPasses.size(), 2u);
        EXPECT_EQ(h.fakes.trackPasses[0].pass, "COH");
        EXPECT_EQ(h.fakes.trackPasses[0].prns, std::vector<uint8_t>({3}));
        EXPECT_EQ(h.fakes.trackPasses[1].pass, "NC");
        EXPECT_EQ(h.fakes.trackPasses[1].prns, std::vector<uint8_t>({9, spare}))
            << "PRN 9 by the delta-range mask; the NC-fix channel left out";
        EXPECT_EQ(h.fakes.trackPasses[1].lengthMs, blockMs);
        // PRN 3's bits are those of the block's time.
        int8_t expected[kNvChannelNavBits] = {};
        uint32_t count = 0;
        NvNavBitsPredictSnap(r.timeTag.seconds, r.timeTag.nanoseconds, 3, &bits, expected, 5320,
                             &count);
        const SNvCaptureChannel& ch = r.channels[0];
        EXPECT_EQ(ch.bitsKnown, static_cast<int32_t>(count) - 1);
        EXPECT_TRUE(std::equal(expected, expected + count, ch.predictedBits));
        EXPECT_EQ(r.channels[1].prn, 9);
        EXPECT_EQ(r.channels[2].prn, 14) << "the channels are as they were";
        EXPECT_EQ(c.flow->measurements.count, 2)
            << "3 coherently, 9 not; the spare measures nothing";
    }
    // On a board whose name differs, both passes start at its board value
    // on top of the block's place in the capture.
    c.boardNameDiffers = 1;
    h.fakes.boardOffsetMs = 3;
    c.flow->blockIndex = Awt().blockIndex = 2;
    h.fakes.trackPasses.clear();
    ASSERT_EQ(DetectSatellitesForNavSolution(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvAgpsHwGetBoardParam:1"), 1);
    const std::string channels = ":" + std::to_string(T().channelCount) + ":";
    EXPECT_EQ(h.fakes.Count("TrackReprocessBlock:15" + channels +
                            "460:1027:" + std::to_string(NvFmBlockBitShift(r.timeTag)) + ":2"),
              1);
    EXPECT_EQ(h.fakes.Count("TrackDetectBlock:15" + channels + "512:1027:1"), 1);
    c.boardNameDiffers = 0;
    h.fakes.boardOffsetMs = 0;
    // The coherent pass's result is the state's.
    h.fakes.Script("TrackDetect", {ENvGeneralFailure});
    EXPECT_EQ(DetectSatellitesForNavSolution(0, &c, ENvOk, 0), ENvOk);
    h.fakes.Script("TrackReprocess", {-6});
    EXPECT_EQ(DetectSatellitesForNavSolution(0, &c, ENvOk, 0), -6);
}

// The same on a signal: a satellite whose data bits are the stored ones,
// at 24 dB-Hz, weak enough that only the coherent pass with the bits where
// the block holds them finds it. Block 6 of a capture at x.679 starts 12 ms past the bit grid
// its channel's offset was set for.
TEST_F(AwtCycleTest, BlockSolutionsFindAWeakSatelliteWithItsBitsAtTheBlock) {
    SNvEngineContext& c = C();
    const SNvFmFlowServices* fakes = &NvFmFlowServices();
    SNvFmFlowServices services = *fakes;
    services.sp.trackDetectBlock = NvFmEngineFlowServices().sp.trackDetectBlock;
    services.sp.trackReprocessBlock = NvFmEngineFlowServices().sp.trackReprocessBlock;
    NvFmFlowServicesInstall(&services);
    std::vector<uint8_t> pad(
        std::max(NvStcNcGetWorkPadSize(), NvDetectReprocessGetWorkPadSize(0, 0)));
    c.fmWorkPad = {pad.data(), static_cast<uint32_t>(pad.size()),
                   static_cast<uint32_t>(pad.size())};
    c.spThresholds = snapsynth::DefaultThresholds();
    c.working.bitsEnable = 0x2;

    constexpr uint8_t kPrn = 3;
    SNvBitsRecord& record = h.fakes.bitsRecord;
    record.satMask = Bit(kPrn);
    std::mt19937 rng(5);
    for (auto& subframe : record.subframes[kPrn])
        for (uint8_t& b : subframe) b = static_cast<uint8_t>(rng());
    // The capture starts on a subframe-2 boundary; the bit it starts in is
    // the stored subframe's bit -31 (the earlier ones are the TLM and HOW).
    const uint32_t second = kCaptureSecond + 6;
    const int32_t firstStored = -31;
    const int kEdgeMs = 6;                                        // the channel's bit offset
    const float range = (86.0f + 0.1f) / 1000.0f / 3.335641e-9f;  // 6 ms past the 80-ms grid
    h.fakes.visible = List({Sat(kPrn, ENvSatFromEphemeris, range, 1200.0f)});
    Awt().selectedSubframe = 1;
    Needs().sfNeed[1].candidates = Bit(kPrn);
    SNvSnapRequest& r = c.snapRequest;
    r.timeTag = SNvAgpsHwTimeTag{0, kWeek, second, 679400000};
    r.snapLengthMs = 5320;
    r.blockLengthMs = 512;
    r.processLengthMs = 512;
    ASSERT_EQ(NvFmAwtEphSnapPrepare(&c), ENvOk);
    ASSERT_EQ(r.channels[0].bitPhaseMs, kEdgeMs);

    std::vector<snapsynth::Channel> channels(T().channelCount);
    for (uint32_t j = 0; j < T().channelCount; ++j) {
        channels[j].record = r.channels[j];
        channels[j].signal.present = j == 0;
    }
    snapsynth::Signal& signal = channels[0].signal;
    signal.codePhaseChips = r.channels[0].codePhase - (kTaps - 1) * 0.25 + 0.3;
    signal.dopplerHz = 1200.0;
    signal.cn0DbHz = 24.0;
    signal.bitEdgeMs = kEdgeMs;
    for (int32_t i = firstStored; i < 240; ++i) {
        int8_t bit = rng() & 1u ? 1 : -1;
        uint32_t n = 0;
        if (i >= 0) NvNavBitsExtract(record.subframes[kPrn][1], &bit, 1, i, &n);
        signal.bits.push_back(bit);
    }
    constexpr uint16_t kBlock = 6;
    const std::vector<int8_t> capture = snapsynth::Make(channels, kTaps, 2, (kBlock + 1) * 512, 21);
    c.flow->blockIndex = kBlock;
    Awt().blockIndex = kBlock;
    c.flow->sampleData = reinterpret_cast<uint8_t*>(const_cast<int8_t*>(capture.data())) +
                         kBlock * kOutputs * T().channelCount * kTaps * 2;
    const uint32_t ms = 679 + kBlock * 512u;
    r.timeTag = SNvAgpsHwTimeTag{0, kWeek, second + ms / 1000, (ms % 1000) * 1000000u + 400000};
    ASSERT_EQ(NvFmBlockBitShift(r.timeTag), 12);
    ASSERT_EQ(DetectSatellitesForNavSolution(0, &c, ENvOk, 0), ENvOk);
    ASSERT_GE(r.channels[0].bitsKnown, 11) << "the block's bits are predicted";
    const SNvMeasurementSet& m = c.flow->measurements;
    const SNvSvMeasurement* e = snapsynth::FindEntry(m.entries, m.count, kPrn);
    ASSERT_NE(e, nullptr);
    // About 14 dB: 4.8 dB from the non-coherent detector over the block.
    EXPECT_GT(e->level, 11.5f) << "the coherent detector's threshold over 440 ms";
    EXPECT_NEAR(snapsynth::CodeError(e->codePhase,
                                     signal.codePhaseChips - 1200.0 * kBlock * 512 / 1540000.0),
                0.0, 0.5)
        << "at the block's time; half a chip, one tap, for a 14-dB detection";
    // Left at the capture's edges, the same bits are 12 ms late: nothing.
    SNvMeasurementSet late{};
    services.sp.trackReprocessBlock(&c, c.flow->sampleData, kTaps, T().channelCount, 440,
                                    kBlock * 512, 0, kBlock, &late);
    EXPECT_EQ(snapsynth::FindEntry(late.entries, late.count, kPrn), nullptr);
    NvFmFlowServicesInstall(fakes);
}

TEST_F(AwtCycleTest, DownloadsRunTrackingsSensitivitySwitch) {
    struct Case {
        const char* name;
        uint32_t enabled;
        uint32_t ultraHigh;
        uint16_t badSnaps;
        uint32_t minSatsWithTlm;  // 33: the blocks never judge the level
        uint8_t channelsPerSat;
        uint32_t ultraHighAfter;
        const char* trace;  // of the guard that let the switch run, or null
    };
    const Case cases[] = {
        {"the download's weak blocks reach the limit", 1, 0, 0, 0, 1, 1, "aMk"},
        {"bad snapshots at the limit", 1, 0, 3, 33, 1, 1, "aMk"},
        {"one bad snapshot short", 1, 0, 2, 33, 1, 0, nullptr},
        {"switching disabled", 0, 0, 3, 0, 1, 0, nullptr},
        {"ultra-high with two channels a satellite", 1, 1, 0, 33, 2, 0, "aMf,2"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        h.fakes.Reset();
        h.trace.records.clear();
        SetUp();
        C().sensitivityHigh[0] = 3;    // MAX-BAD-SNAPS
        C().sensitivityHigh[1] = 10;   // MIN-SATS-IN-USE: two are too few
        C().sensitivityHigh[2] = 100;  // MIN-AVR-SNR: every level is below
        C().sensitivityHigh[3] = k.minSatsWithTlm;
        C().flow->sensitivitySwitchEnabled = k.enabled;
        C().ultraHighSensitivity = k.ultraHigh;
        T().badSnaps = k.badSnaps;
        T().channelsPerSat = k.channelsPerSat;
        h.fakes.visible = List({Sat(3, ENvSatFromEphemeris), Sat(9, ENvSatFromEphemeris)});
        h.fakes.trackLevels = {{3, 20.0f}, {9, 18.0f}};
        Needs().sfNeed[0].candidates = Bit(3) | Bit(9);
        Awt().selectedSubframe = 0;
        h.fakes.navSolution = [](SNvEngineContext* ctx) {
            ctx->navSolution = SNvNavResult{};
            ctx->navSolution.satellitesUsed = ctx->measurementSet.count;
        };
        C().snapshotKind = ENvSnapSubframe;
        EXPECT_EQ(NvStateMachineRun(&HandleEphSF, &C(), 0, 0), ENvOk);
        EXPECT_EQ(C().ultraHighSensitivity, k.ultraHighAfter);
        if (k.trace != nullptr) {
            EXPECT_TRUE(h.Traced(k.trace));
            EXPECT_EQ(C().working.trackingPeriod, 10);
            EXPECT_EQ(T().badSnaps, 0) << "the switch starts counting afresh";
        } else {
            EXPECT_FALSE(h.Traced("aMa")) << "no switch";
        }
        h.DrainJobe();
    }
}

TEST_F(AwtCycleTest, AlmanacCaptureTakesOneTapOnlyWhenItLiesInTheChannel) {
    // Channel window start against measured code phase; 15 taps.
    struct Case {
        const char* name;
        double window;
        float measured;
        bool copied;
        int32_t tap;
    };
    const Case cases[] = {
        {"window start below the code phase wraps the code", 0.2, 1022.9f, true, 1},
        {"first tap", 500.0, 500.0f, true, 0},
        {"last tap", 507.0, 500.0f, true, 14},
        {"one past the last tap", 507.5, 500.0f, false, 15},
        {"far outside", 900.0, 100.0f, false, 1600},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(NvFmVhStartTap(k.window, k.measured), k.tap);
        h.fakes.Reset();
        for (SNvAwtSubframeJob& j : Awt().jobs) j.header.state = ENvJobFree;
        SNvSnapRequest& r = C().snapRequest;
        r.channels[0] = SNvCaptureChannel{};
        r.channels[0].prn = 7;
        r.channels[0].codePhase = k.window;
        r.channels[0].doppler = 100.0f;
        r.snapLengthMs = 5320;
        r.blockLengthMs = 512;
        T().channelCount = 2;  // the satellite's and a spare
        T().tapsPerChannel = kTaps;
        T().channelMode = 2;
        Awt().blockIndex = 0;
        Awt().currentPage = 12;
        Awt().selectedSubframe = 4;
        // Each output's value k + 1 at tap t of channel 0: t, k.
        for (uint32_t o = 0; o < kOutputs; ++o)
            for (uint32_t t = 0; t < kTaps; ++t) {
                block[2 * ((o * 2 + 0) * kTaps + t)] = static_cast<int8_t>(t);
                block[2 * ((o * 2 + 0) * kTaps + t) + 1] = static_cast<int8_t>(o % 100);
            }
        Awt().blockSamples = reinterpret_cast<const uint8_t*>(block.data());
        SNvMeasurementSet& m = C().flow->measurements;
        m = SNvMeasurementSet{};
        m.count = 1;
        m.entries[0].prn = 7;
        m.entries[0].level = 15.0f;
        m.entries[0].codePhase = k.measured;
        m.entries[0].doppler = 104.0f;
        ASSERT_EQ(SaveCodePhase(0, &C(), ENvOk, 0), ENvOk);
        const int32_t r0 = NvFmAwtJobSlot(&C(), 7, 1);
        ASSERT_GE(r0, 0) << "the record is open";
        const SNvAwtSubframeJob& j = Awt().jobs[r0];
        EXPECT_EQ(j.page, 12);
        EXPECT_FLOAT_EQ(j.dopplerOffset, 4.0f);
        EXPECT_EQ(j.blockCount, k.copied ? 1 : 0);
        EXPECT_EQ(h.Traced("avs,7,"), !k.copied);
        if (k.copied) {
            EXPECT_EQ(j.values[0][0], k.tap);
            EXPECT_EQ(j.values[255][0], k.tap);
            EXPECT_EQ(j.values[255][1], 55);
        }
    }
}

// ---- Whole download cycles
// ------------------------------------------------------------------------------------

// The 2-ms correlator outputs of a satellite sending bits (first whole bit
// 10 ms in), averaged from the 1-ms stream.
std::vector<int8_t> TwoMsOutputs(const std::vector<uint8_t>& bits, uint32_t blocks, uint32_t seed) {
    nvbitsync::StreamSpec s;
    s.edgeMs = 10;
    s.carrierHz = 0.0;
    s.cn0DbHz = 48.0;
    s.seed = seed;
    s.lengthMs = static_cast<int32_t>(blocks * 512);
    for (uint8_t b : bits) s.bits.push_back(b != 0 ? -1 : 1);
    const std::vector<int8_t> ms = nvbitsync::MakeStream(s);
    std::vector<int8_t> out(ms.size() / 2);
    for (size_t o = 0; o + 1 < out.size(); o += 2) {
        out[o] = static_cast<int8_t>((ms[2 * o] + ms[2 * o + 2]) / 2);
        out[o + 1] = static_cast<int8_t>((ms[2 * o + 1] + ms[2 * o + 3]) / 2);
    }
    return out;
}

// Three ephemeris download cycles of one satellite, subframes 1, 2, 3 in
// turn: chosen from the subframe timing of the kind-10 slot, captured block
// by block into the satellite's record, decoded on JOBE. Each record's bits
// are the encoder's, stored raw; the ephemeris is stored once all three are in.
TEST_F(AwtCycleTest, EphemerisDownloadCyclesCaptureDecodeAndStoreEachSubframe) {
    const lnav::Message m = MessageOf(File().records.at(5));
    const uint8_t prn = m.prn;
    const uint32_t bit = Bit(prn);
    for (uint32_t k = 0; k < 3; ++k) Needs().sfNeed[k].required = bit;
    // Four satellites: tracking keeps one window a satellite.
    const uint8_t other = prn == 30 ? 29 : 30;
    C().snapRequest.predictedList =
        List({Sat(prn, ENvSatFromEphemeris), Sat(other, ENvSatFromEphemeris),
              Sat(31, ENvSatFromEphemeris), Sat(32, ENvSatFromEphemeris)});
    h.fakes.visible = C().snapRequest.predictedList;
    h.fakes.trackLevels = {{prn, 25.0f}, {other, 20.0f}};

    // The engine's subframe decoding: the capture holds no hand-over word,
    // the capture's time places the subframe in it.
    const NvEngineDecodeEntries engineDecode;

    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // The scheduler starts a subframe download 0.8 s into the subframe
        // (0.68 s after the epoch less the kind's -0.12 s): the 5,320 ms
        // capture reads from its bit 37 on, past the hand-over word.
        const uint32_t sow = kStartSow + 6 * k;
        Schedule(ENvSnapSubframe, sow, 400);
        h.fakes.schedule.timeTags[1].nanoseconds = 800000000;
        h.fakes.onSnapRequest = [sow](SNvEngineContext* ctx) {
            ctx->snapRequest.timeTag.week = kWeek;
            ctx->snapRequest.timeTag.seconds = sow;
            ctx->snapRequest.timeTag.nanoseconds = 800000000;
        };
        const std::vector<uint8_t> bits = lnav::Bits(m, sow, 2);
        std::vector<int8_t> values =
            TwoMsOutputs(std::vector<uint8_t>(bits.begin() + 37, bits.end()), 11, 40 + k);
        std::fill(values.begin() + std::min<size_t>(values.size(), 2 * 2660), values.end(),
                  int8_t{0});
        uint32_t reads = 0;
        h.fakes.onCall = [&](const std::string& call) {
            if (call == "NvFmSnapReadBlock") FillBlock(prn, values, kOutputs * reads++);
        };
        const NvStatus st = NvStateMachineRun(&AidingWhileTracking, &C(), 0, 0);
        h.fakes.onCall = nullptr;
        EXPECT_EQ(st, ENvOk);
        EXPECT_EQ(Awt().lastDownloadSubframe, k);
        EXPECT_EQ(reads, 11u);
        EXPECT_TRUE(h.Traced("avl," + std::to_string(k) + ",400"));
        EXPECT_EQ(h.fakes.Count("NvFmTimeReferenceForce:0:0"), 0);
        h.DrainJobe();
        EXPECT_EQ(Needs().sfNeed[k].required.load() & bit, 0u) << "downloaded";
        for (uint32_t later = k + 1; later < 3; ++later)
            EXPECT_EQ(Needs().sfNeed[later].required.load() & bit, bit);
        // The raw bits the job stored are the encoder's words 3 to 10.
        std::vector<NvFlowFakes::Stored> raw;
        for (const auto& s : h.fakes.Stores())
            if (s.kind == 512) raw.push_back(s);
        ASSERT_EQ(raw.size(), k + 1);
        SNvBitsSubframeUpdate u{};
        std::memcpy(&u, raw.back().data.data(), sizeof(u));
        uint8_t want[NV_BITS_SUBFRAME_SIZE] = {};
        for (int i = 0; i < 240; ++i)
            if (bits[60 + i] != 0) want[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        EXPECT_EQ(std::memcmp(u.data, want, sizeof(want)), 0);
        // The second satellite needs nothing: its channel is quiet, no record.
        EXPECT_TRUE(Blocks("NvCodePhaseSave:" + std::to_string(other) + ":").empty());
        // The cycle after a download plans a tracking snapshot after it.
        EXPECT_EQ(Awt().downloadSnapTaken, 1u);
    }
    std::vector<SNvFlowAidingStore> stored;
    for (const SNvFlowAidingStore& each : h.fakes.aidingStores)
        if (each.kindMask == 2) stored.push_back(each);
    ASSERT_EQ(stored.size(), 1u) << "the ephemeris once all three are in";
    SNvPackedEphemeris e{};
    ASSERT_EQ(stored[0].data.size(), sizeof(e));
    std::memcpy(&e, stored[0].data.data(), sizeof(e));
    SNvPackedEphemeris want = Expected(m);
    want.week = m.ephemeris.eph.week;
    want.svId = prn;
    ExpectSameEphemeris(e, want);
    for (const SNvAwtSubframeJob& j : Awt().jobs) EXPECT_EQ(j.header.state.load(), ENvJobFree);
}

TEST_F(AwtCycleTest, TlmDownloadQueuesSatellitesWithThreeBlocksAndFreesTheOthers) {
    // 12 needs its TLM only, 4 also an ephemeris subframe: 12 gets the first channel.
    h.fakes.visible = List(
        {Sat(4, ENvSatFromEphemeris), Sat(12, ENvSatFromEphemeris), Sat(6, ENvSatFromEphemeris)});
    Needs().tlmRequired = Bit(4) | Bit(12);
    Needs().sfNeed[1].required = Bit(4);
    NvFmAwtTlmOnlyMask(&Awt(), Needs());
    // 4 is rejected in block 1: two usable blocks only.
    h.fakes.detect = [](SNvEngineContext* ctx, uint16_t channels, SNvMeasurementSet* set) {
        for (uint16_t j = 0; j < channels; ++j) {
            const SNvCaptureChannel& ch = ctx->snapRequest.channels[j];
            if (ch.prn == 0 || ch.prn == ctx->flow->tracking.spareChannelPrn) continue;
            SNvSvMeasurement& e = set->entries[set->count++];
            e = SNvSvMeasurement{};
            e.prn = ch.prn;
            e.level = 12.0f;
            e.codePhase = static_cast<float>(ch.codePhase);
            e.doppler = ch.doppler;
            e.source = ch.prn == 4 && ctx->flow->awt.blockIndex == 1 ? 2 : 0;
        }
    };
    C().snapshotKind = ENvSnapTlmDownload;
    EXPECT_EQ(NvStateMachineRun(&DownloadTlm, &C(), 0, 0), ENvOk);
    EXPECT_EQ(Awt().selectedSubframe, 99);
    EXPECT_EQ(C().snapRequest.snapLengthMs, 1344u);
    EXPECT_EQ(C().snapRequest.channels[0].prn, 12);
    EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock:812:2"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock:812:3"), 0) << "three blocks";
    EXPECT_TRUE(h.Traced("av6,4,2,"));
    EXPECT_TRUE(h.Traced("av4,4,2,3"));
    uint32_t queued = 0;
    for (const SNvAwtSubframeJob& j : Awt().jobs) {
        if (j.header.state.load() != ENvJobQueued) continue;
        ++queued;
        EXPECT_EQ(j.prn, 12);
        EXPECT_EQ(j.header.type, kNvAwtTlmJobType);
        EXPECT_EQ(j.blockCount, 3);
    }
    EXPECT_EQ(queued, 1u) << "6 needs no TLM: no record";
    h.DrainJobe();
}

// A cycle whose NC fix measures a satellite the ephemeris cannot predict;
// the next ephemeris download gives it a channel from that measurement.
TEST_F(AwtCycleTest, NcfixCycleMeasuresASatelliteThatTheNextDownloadPlaces) {
    SNvEngineContext& c = C();
    NvJobsExecutorCreate(&c.jenf, 1, nullptr, nullptr);
    NvJobsExecutorRegister(c.jenf, kNvAwtNcfixJobType, NvFmAwtNcfixJob, &c, 0, 8, 0, 0);
    NvJobsExecutorStart(c.jenf, 0, 1, "JENF", 3, 8);
    struct Jenf {
        SNvEngineContext& c;
        ~Jenf() { NvJobsExecutorDestroy(&c.jenf); }
    } jenf{c};
    const SNvSatPrediction nine = Sat(9, ENvSatFromAlmanac, 2.31e7f, -1200.0f);
    h.fakes.visible = List({Sat(2, ENvSatFromEphemeris), Sat(5, ENvSatFromEphemeris),
                            Sat(7, ENvSatFromEphemeris), Sat(11, ENvSatFromEphemeris), nine});
    c.snapRequest.predictedList = h.fakes.visible;
    Needs().sfNeed[0].required = Bit(9);
    c.snapRequest.timeTag = {0, kWeek, kCaptureSecond, 0};

    // Cycle 1: nothing can be downloaded; the NC fix is due at once.
    Schedule(ENvSnapNcFix, kCaptureSecond + 1, 300);
    EXPECT_EQ(NvStateMachineRun(&AidingWhileTracking, &c, 0, 0), ENvOk);
    EXPECT_TRUE(h.Traced("avh,300"));
    EXPECT_EQ(Awt().ncfixJob.header.state.load(), ENvJobQueued);
    ASSERT_EQ(Awt().ncfixJob.request.predictedList.count, 1);
    EXPECT_EQ(Awt().ncfixJob.request.predictedList.entries[0].prn, 9);
    h.fakes.trackLevels = {{9, 14.0f}};
    h.fakes.trackCodePhases = {{9, 300.0f}};
    h.fakes.trackDopplerOffset = 25.0f;
    bool ran = false;
    NvJobsExecutorRunOne(c.jenf, &ran);
    ASSERT_TRUE(ran);
    EXPECT_EQ(Awt().ncfixResults.load(), Bit(9));
    h.fakes.trackLevels = {{2, 20.0f}, {9, 14.0f}};

    // Cycle 2: the measured satellite is a candidate of subframe 1.
    Schedule(ENvSnapSubframe, kCaptureSecond + 31, 300);
    EXPECT_EQ(NvStateMachineRun(&AidingWhileTracking, &c, 0, 0), ENvOk);
    EXPECT_EQ(Needs().sfNeed[0].candidates.load(), Bit(9));
    EXPECT_EQ(Awt().extraSats, 1);
    const SNvCaptureChannel& ch = c.snapRequest.channels[Awt().downloadSats];
    EXPECT_EQ(ch.prn, 9);
    EXPECT_FLOAT_EQ(ch.doppler, nine.doppler + Awt().ncfixResult[9].dopplerCorrection);
    // Its record was captured over the 11 blocks and queued as subframe 1.
    EXPECT_EQ(Blocks("NvCodePhaseSave:9:").size(), 11u);
    uint32_t queued = 0;
    for (const SNvAwtSubframeJob& j : Awt().jobs)
        if (j.header.state.load() == ENvJobQueued && j.prn == 9 && j.header.type == 0) ++queued;
    EXPECT_EQ(queued, 1u);
    h.DrainJobe();
}

// An almanac download cycle in the frame of the wanted page: each
// satellite's record holds the tap at its code phase, block after block,
// with nothing past the short last block.
TEST_F(AwtCycleTest, AlmanacDownloadCapturesThePageOfTheFrameIntoEachRecord) {
    SNvEngineContext& c = C();
    // GPS second 501001 lies in the frame of page 1: PRN 1's almanac, subframe 5.
    c.snapRequest.timeTag = {0, kWeek, kCaptureSecond, 0};
    Needs().almanacRequiredMask = Bit(1);
    c.snapRequest.predictedList = List({Sat(6, ENvSatFromEphemeris), Sat(3, ENvSatFromEphemeris),
                                        Sat(5, ENvSatFromEphemeris), Sat(8, ENvSatFromEphemeris)});
    h.fakes.visible = c.snapRequest.predictedList;
    h.fakes.trackLevels = {{6, 20.0f}, {3, 20.0f}};
    Schedule(ENvSnapSubframe, kCaptureSecond + 25, 200);
    std::vector<int8_t> values(2 * 11 * kOutputs);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int8_t>((i * 7) % 251 - 125);
    uint32_t reads = 0;
    h.fakes.onCall = [&](const std::string& call) {
        if (call != "NvFmSnapReadBlock") return;
        FillBlock(6, values, kOutputs * reads);
        FillBlock(3, values, kOutputs * reads++);
    };
    EXPECT_EQ(NvStateMachineRun(&AidingWhileTracking, &c, 0, 0), ENvOk);
    h.fakes.onCall = nullptr;
    EXPECT_EQ(Awt().currentPage, 1);
    EXPECT_EQ(Needs().sfNeed[4].candidates.load(), 1u);
    EXPECT_TRUE(h.Traced("avk,4,200"));
    EXPECT_EQ(T().spareChannelPrn, 1) << "the first of PRN 1..15 not listed";
    uint32_t queued = 0;
    for (const SNvAwtSubframeJob& j : Awt().jobs) {
        if (j.header.state.load() != ENvJobQueued) continue;
        ++queued;
        SCOPED_TRACE(int(j.prn));
        EXPECT_EQ(j.header.type, 4);
        EXPECT_EQ(j.page, 1);
        EXPECT_EQ(j.blockCount, 11);
        EXPECT_EQ(j.channelMode, 2);
        // Ten full blocks and the 200 ms of the last one.
        const size_t held = 10 * kOutputs + 100;
        EXPECT_EQ(std::memcmp(j.values, values.data(), 2 * held), 0);
        bool rest = true;
        for (size_t v = held; v < 11 * kOutputs; ++v)
            rest = rest && j.values[v][0] == 0 && j.values[v][1] == 0;
        EXPECT_TRUE(rest) << "nothing read past the capture";
    }
    EXPECT_EQ(queued, 2u);
    h.DrainJobe();
}

// An abort in the middle of a download ends the mode; the record of the
// capture is not queued, and the next download of the satellite starts
// its record afresh instead of writing into the old one.
TEST_F(AwtCycleTest, AbortInADownloadEndsTheModeAndTheNextDownloadStartsAFreshRecord) {
    SNvEngineContext& c = C();
    const uint8_t prn = 14;
    Needs().sfNeed[2].required = Bit(prn);
    c.snapRequest.predictedList = List({Sat(prn, ENvSatFromEphemeris), Sat(3, ENvSatFromEphemeris),
                                        Sat(5, ENvSatFromEphemeris), Sat(8, ENvSatFromEphemeris)});
    h.fakes.visible = c.snapRequest.predictedList;
    h.fakes.trackLevels = {{prn, 20.0f}};
    Schedule(ENvSnapSubframe, kCaptureSecond + 13, 300);
    uint32_t reads = 0;
    h.fakes.onCall = [&](const std::string& call) {
        if (call == "NvFmSnapReadBlock" && ++reads == 4) c.abortWord = ENvAbortFlow;
    };
    EXPECT_EQ(NvStateMachineRun(&FmAidingWhileTrackingMode, &c, 0, 0), ENvAborted);
    EXPECT_EQ(reads, 4u);
    EXPECT_EQ(Awt().logHeld, 0u) << "the log is let go";
    EXPECT_EQ(Awt().currentPage, 0) << "the mode's termination ran";
    int32_t old = NvFmAwtJobSlot(&c, prn, 1);
    ASSERT_GE(old, 0) << "the record stays open";
    EXPECT_EQ(Awt().jobs[old].blockCount, 4);

    c.abortWord = 0;
    reads = 0;
    h.fakes.onCall = nullptr;
    EXPECT_EQ(NvStateMachineRun(&AidingWhileTracking, &c, 0, 0), ENvOk);
    EXPECT_TRUE(h.Traced("avd," + std::to_string(prn) + ",4"));
    uint32_t queued = 0;
    for (const SNvAwtSubframeJob& j : Awt().jobs) {
        if (j.prn != prn || j.header.state.load() == ENvJobFree) continue;
        EXPECT_EQ(j.header.state.load(), ENvJobQueued);
        EXPECT_EQ(j.blockCount, 11) << "every block in one record";
        ++queued;
    }
    EXPECT_EQ(queued, 1u);
    h.DrainJobe();
}

// JOBE refuses what it has no room for: the records come back free, the
// satellites still need the subframe, and the next cycle downloads them.
TEST_F(AwtCycleTest, RecordsJobeRefusesAreDownloadedByTheNextCycle) {
    SNvEngineContext& c = C();
    NvJobsExecutorDestroy(&c.jobe);
    NvJobsExecutorCreate(&c.jobe, 1, nullptr, nullptr);
    std::vector<uint8_t> decoded;
    static std::vector<uint8_t>* sink = nullptr;
    sink = &decoded;
    NvJobsExecutorRegister(
        c.jobe, 1,
        [](void*, SNvJob* job, uint8_t*, uint32_t) -> NvStatus {
            sink->push_back(reinterpret_cast<SNvAwtSubframeJob*>(job)->prn);
            return ENvOk;
        },
        &c, 0, 8, 0, 0);
    NvJobsExecutorStart(c.jobe, 0, 1, "JOBE", 3, 8);
    Needs().sfNeed[1].required = Bit(3) | Bit(8);
    c.snapRequest.predictedList = List({Sat(3, ENvSatFromEphemeris), Sat(8, ENvSatFromEphemeris),
                                        Sat(5, ENvSatFromEphemeris), Sat(6, ENvSatFromEphemeris)});
    h.fakes.visible = c.snapRequest.predictedList;
    h.fakes.trackLevels = {{3, 20.0f}, {8, 20.0f}};
    Schedule(ENvSnapSubframe, kCaptureSecond + 7, 300);
    NvStateMachineRun(&AidingWhileTracking, &c, 0, 0);
    EXPECT_TRUE(h.Traced("av5,8,1,"));
    h.DrainJobe();
    EXPECT_EQ(decoded, std::vector<uint8_t>{3});
    for (const SNvAwtSubframeJob& j : Awt().jobs) EXPECT_EQ(j.header.state.load(), ENvJobFree);
    EXPECT_EQ(Needs().sfNeed[1].required.load() & Bit(8), Bit(8));

    // The handler here decodes nothing: both are downloaded again.
    NvStateMachineRun(&AidingWhileTracking, &c, 0, 0);
    h.DrainJobe();
    EXPECT_EQ(decoded, (std::vector<uint8_t>{3, 3}));
    EXPECT_EQ(Blocks("NvCodePhaseSave:8:").size(), 22u);
    sink = nullptr;
}

TEST_F(AwtCycleTest, ModeTracksWhenNothingIsDueAndEndsWhenTrackingNoLongerAllowsIt) {
    SNvEngineContext& c = C();
    c.snapRequest.predictedList = List({Sat(3, ENvSatFromEphemeris), Sat(5, ENvSatFromEphemeris),
                                        Sat(6, ENvSatFromEphemeris), Sat(8, ENvSatFromEphemeris)});
    h.fakes.visible = c.snapRequest.predictedList;
    h.fakes.trackLevels = {{3, 20.0f}, {5, 20.0f}, {6, 20.0f}, {8, 20.0f}};
    // Each tracking cycle of so few measurements watches for an outage,
    // which ends the mode; the first cycle's watch is lifted by the time the
    // cycle ends.
    uint32_t cycles = 0;
    h.fakes.onCall = [&](const std::string& call) {
        if (call == "NvFmMultiSnapSchedule") ++cycles;
        if (call == "NvFmAidingUpdatesApply" && cycles == 1) c.flow->tracking.outageWatch = 0;
    };
    NvStateMachineRun(&FmAidingWhileTrackingMode, &c, 0, 0);
    h.fakes.onCall = nullptr;
    EXPECT_EQ(cycles, 2u);
    EXPECT_EQ(c.flow->tracking.outageWatch, 1u);
    EXPECT_TRUE(h.Traced("av3"));
    EXPECT_TRUE(h.Traced("auX"));
    EXPECT_EQ(c.snapshotKind, ENvSnapSingle);
    EXPECT_EQ(Awt().jobCount, kNvAwtJobRecords);
    EXPECT_TRUE(Blocks("NvCodePhaseSave:").empty()) << "no download";
    int detections = 0;
    for (const std::string& call : h.fakes.Calls())
        detections += call.rfind("TrackDetect:", 0) == 0 ? 1 : 0;
    EXPECT_EQ(detections, 2) << "one tracking cycle each";
}

}  // namespace

namespace {

// The tracking fixes of a download cycle come from its channels. Capped at
// what the snap buffer holds whole (9 channels at 5,320 ms), the plans kept 6
// or 7 of 10 tracked satellites, a different few each cycle. A capture longer
// than the buffer streams through it, so the plans take the clock's room.
TEST_F(AwtCycleTest, DownloadPlansTakeTheClocksRoomAndStreamThroughTheSnapBuffer) {
    struct Case {
        const char* name;
        NvStatus (*plan)(SNvEngineContext*);
        uint32_t lengthMs;
        bool streamed;
    };
    const Case cases[] = {
        {"almanac subframe, 5,320 ms", NvFmAwtAlmanacSnapPrepare, 5320, true},
        {"ephemeris subframe, 5,320 ms", NvFmAwtEphSnapPrepare, 5320, true},
        {"almanac, a 512-ms capture", NvFmAwtAlmanacSnapPrepare, 512, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        h.fakes.visible = SNvSatPredictionList{};
        for (uint8_t prn = 1; prn <= 15; ++prn)
            h.fakes.visible.entries[h.fakes.visible.count++] =
                Sat(prn, ENvSatFromEphemeris, 2.0e7f + prn * 10.0f);
        T().channelsPerSat = 1;
        Awt().selectedSubframe = 0;
        Needs().sfNeed[0].candidates = 0xFFFFFFFFu;
        C().snapRequest.snapLengthMs = k.lengthMs;
        C().snapRequest.blockLengthMs = 512;
        ASSERT_EQ(k.plan(&C()), ENvOk);
        // min(16, 13) - 2 = 11 download satellites and one spare.
        EXPECT_EQ(Awt().downloadSats, 11);
        EXPECT_EQ(T().channelCount, 12);
        const SNvAgpsHwCaptureRequest q =
            NvFmCaptureRequest(C().snapRequest, kNvAgpsSnapBufferSize - 32);
        EXPECT_EQ(q.channelCount, 12);
        const uint32_t bytesPerMs = q.channelCount * kTaps * 2 / 2;
        if (k.streamed) {
            EXPECT_EQ(q.lengthMs % 512, 0u) << "a ring of whole blocks";
            EXPECT_EQ(q.lengthMs + q.continuationMs, k.lengthMs);
            EXPECT_LE((q.lengthMs + 512) * bytesPerMs, kNvAgpsSnapBufferSize);
        } else {
            EXPECT_EQ(q.continuationMs, 0u);
            EXPECT_EQ(q.lengthMs, k.lengthMs);
        }
    }
}

// The front end answers how many channels its clock allows for a channel
// capture only. Asked of the last capture, a plan that followed a raw one
// (the NC fix's) got none: a tracking cycle or a download without satellites.
TEST_F(AwtCycleTest, PlansAfterARawCaptureGetTheChannelsTheClockAllows) {
    struct Case {
        const char* name;
        NvStatus (*plan)(SNvEngineContext*);
    };
    const Case cases[] = {
        {"ephemeris download", NvFmAwtEphSnapPrepare},
        {"almanac download", NvFmAwtAlmanacSnapPrepare},
        {"TLM download", NvFmAwtTlmSnapPrepare},
        {"tracking", NvFmTrackSnapPrepare},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        h.fakes.visible = SNvSatPredictionList{};
        for (uint8_t prn = 1; prn <= 6; ++prn)
            h.fakes.visible.entries[h.fakes.visible.count++] =
                Sat(prn, ENvSatFromEphemeris, 2.0e7f + prn * 10.0f);
        Awt().selectedSubframe = 0;
        Needs().sfNeed[0].candidates = 0xFFFFFFFFu;
        T().tapsPerChannel = kTaps;
        C().snapRequest.snapLengthMs = 512;
        C().captureRequest = SNvAgpsHwCaptureRequest{};
        C().captureRequest.mode = 0;  // the last capture took raw samples
        ASSERT_EQ(k.plan(&C()), ENvOk);
        std::set<uint8_t> planned;
        for (uint32_t i = 0; i < T().channelCount; ++i)
            planned.insert(C().snapRequest.channels[i].prn);
        for (uint8_t prn = 1; prn <= 6; ++prn)
            EXPECT_EQ(planned.count(prn), 1u) << "PRN " << int(prn);
    }
}

}  // namespace

}  // namespace aidingwhiletrackingcycle_test
}  // namespace
