// HOW verification: the machine over five blocks with scripted detections,
// the taps each record keeps, and job 13 on a real JOBE (external and
// threaded) with scripted correlation peaks.
#include "VerifyHow.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "NvFlowHarness.h"
#include "NvFmFlows.h"
#include "Tracking.h"

namespace {
namespace verifyhow_test {

namespace {

// Both the previous capture's tag and the new one carry this second, so the scripted peaks are
// judged against one fixed time.
constexpr uint32_t kSecond = 300000;

// Fixture for the jobs and the machine. Records are either filled by hand with Fill or left by a
// run of the machine; the peaks map then decides what each satellite's correlation reports.
class VerifyHowBase : public ::testing::Test {
protected:
    explicit VerifyHowBase(bool external = true, uint32_t capacity = 20)
        : h(external, capacity), external_(external) {
        // A 64-byte pad is enough here because the scripted correlation ignores its pad.
        NvJobsExecutorRegister(c.jobe, kNvVerifyHowJobType, NvFmVerifyHowJob, &c, 64, 18, 0, 0);
        c.working.snapDurationMs = 512;
        c.working.trackingPeriod = 10;
        c.working.maxHalfrangesFactor = 3;
        c.deadReckoningPoints = 10;
        c.flow->tracking.channelsPerSat = 1;
        c.flowInputs.captureTag = {1, 2100, kSecond, 0};
        c.flow->prevCaptureTag = c.flowInputs.captureTag;
        // The hook runs after the request's status and before the flow's prepare step, so prepare
        // already finds the time tag.
        h.fakes.onSnapRequest = [](SNvEngineContext* ctx) {
            ctx->snapRequest.timeTag = {1000, 2100, kSecond, 0};
            ctx->flowInputs.captureTag = ctx->snapRequest.timeTag;
        };
        // With the threaded JOBE this lookup runs on JOBE's threads, so peaks must be changed only
        // between attempts. A PRN without an entry fails and leaves peakMs unwritten.
        h.fakes.howCorrelate = [this](uint8_t prn, float* peakMs) {
            auto it = peaks.find(prn);
            if (it == peaks.end()) return ENvGeneralFailure;
            *peakMs = it->second;
            return ENvOk;
        };
    }

    // A filled record of prn with blocks strong blocks, as the machine leaves it.
    void Fill(uint8_t prn, uint32_t blocks) {
        // Takes the first free record. When none is free nothing is filled and no failure is
        // reported, so callers free the records first.
        for (SNvVhJob& j : c.flow->verifyHow.jobs) {
            if (j.use != ENvVhFree) continue;
            j.use = ENvVhFilled;
            j.prn = prn;
            j.strongBlocks = blocks;
            j.epochs = kNvVhEpochs;
            j.lastLevel = 20.0f;
            return;
        }
    }

    // Runs one attempt from the point where the capture is complete: state 2 with its counts at
    // zero and the block index at its end. failRounds is left alone, so failures add up over
    // attempts.
    void Attempt() {
        c.flow->how.state = 2;
        c.flow->how.good = 0;
        c.flow->how.usableSats = 0;
        c.flow->blockIndex = kNvVhBlocks;
        ASSERT_EQ(VerifyHowSendJobs(0, &c, ENvOk, 0), ENvOk);
        // The flow thread reads the HOW words while JOBE's threads write them.
        for (int polls = 0; !external_ && polls < 100000 && !NvJobsExecutorIsIdle(c.jobe); ++polls)
            if (c.flow->how.state.load() == 0 && c.flow->how.good.load() < 2)
                ADD_FAILURE() << "confirmed with one match";
        // With an external JOBE the jobs run only here, so the HOW words must not be checked
        // earlier.
        h.DrainJobe();
    }

    NvFlowHarness h;
    // Refers into h, so h must stay declared before it.
    SNvEngineContext& c = *h.context;
    std::map<uint8_t, float> peaks;
    bool external_;
};

// Jobs on an external JOBE (run by the test) and on JOBE's own threads.
class VerifyHowTest : public VerifyHowBase, public ::testing::WithParamInterface<bool> {
protected:
    VerifyHowTest() : VerifyHowBase(GetParam()) {}
};

TEST_P(VerifyHowTest, JobsConfirmTheTimeWithTwoMatches) {
    // The HOW is expected 920 ms into the capture. Peaks at 919.0 and 921.2 count as matches,
    // 940.0 does not. Two matches give state 0, fewer give state 1, and a round fails only when
    // three satellites were usable and none matched.
    const struct {
        const char* name;
        std::map<uint8_t, float> peaks;
        uint32_t strong[3];  // blocks of PRNs 3, 7, 12
        uint32_t state, good, failRounds;
    } cases[] = {
        {"two match", {{3, 920.0f}, {7, 921.2f}, {12, 400.0f}}, {5, 5, 5}, 0, 2, 0},
        {"one matches: still needed", {{3, 919.0f}, {7, 300.0f}, {12, 400.0f}}, {5, 5, 5}, 1, 1, 0},
        {"20 ms off: none matches", {{3, 940.0f}, {7, 940.0f}, {12, 940.0f}}, {5, 5, 5}, 1, 0, 1},
        {"no correlation at all", {}, {5, 5, 5}, 1, 0, 1},
        {"two usable: not a failed round",
         {{3, 940.0f}, {7, 940.0f}, {12, 940.0f}},
         {5, 4, 5},
         1,
         0,
         0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The count outlives an attempt, so a case would otherwise start with the failures of the
        // case before.
        c.flow->how.failRounds = 0;
        peaks = k.peaks;
        for (SNvVhJob& j : c.flow->verifyHow.jobs) j.use = ENvVhFree;
        Fill(3, k.strong[0]);
        Fill(7, k.strong[1]);
        Fill(12, k.strong[2]);
        Attempt();
        EXPECT_EQ(c.flow->how.state.load(), k.state);
        EXPECT_EQ(c.flow->how.good.load(), k.good);
        EXPECT_EQ(c.flow->how.failRounds.load(), k.failRounds);
        // Each job must hand its record back whatever its result, or later attempts would run out
        // of records.
        for (const SNvVhJob& j : c.flow->verifyHow.jobs)
            EXPECT_EQ(j.use, static_cast<uint32_t>(ENvVhFree));
    }
    EXPECT_TRUE(h.Traced("aLt"));
}

// Each round has three usable satellites whose peaks lie 20 ms from the expected 920, so
// failRounds goes 1, 2, 3 and the next counter update is fatal.
TEST_P(VerifyHowTest, ThreeFailedRoundsEndTracking) {
    peaks = {{3, 940.0f}, {7, 940.0f}, {12, 940.0f}};
    for (int round = 1; round <= 3; ++round) {
        for (SNvVhJob& j : c.flow->verifyHow.jobs) j.use = ENvVhFree;
        Fill(3, 5);
        Fill(7, 5);
        Fill(12, 5);
        Attempt();
        EXPECT_EQ(c.flow->how.failRounds.load(), static_cast<uint32_t>(round));
    }
    // Set to a known class first, so that the last check shows the update itself made the time
    // unknown.
    c.timeClass = ENvTimeClassMicrosecond;
    EXPECT_EQ(UpdateFailureCounter(0, &c, ENvOk, 0), ENvFatalError);
    EXPECT_TRUE(h.Traced("aMW,3,3"));
    EXPECT_EQ(c.timeClass.load(), static_cast<uint32_t>(ENvTimeClassUnknown));
}

// The external run drains the jobs in a fixed place; the threaded run adds the polling in Attempt,
// which looks for a confirmation published before the second match.
INSTANTIATE_TEST_SUITE_P(Jobe, VerifyHowTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "External" : "Threaded"; });

// Keeps the base's external JOBE, so that queued records can be inspected before their jobs run.
class VerifyHowMachineTest : public VerifyHowBase {};

// The machine over a capture of four satellites, each measured so that the
// taps it keeps start at i0 = 0, 1, 13 and 14 of its 15.
TEST_F(VerifyHowMachineTest, BlocksKeepTheTapsAroundTheMeasuredCodePhase) {
    SNvSatPredictionList& v = h.fakes.visible;
    // The map iterates in ascending PRN order, which gives the channel order 3, 7, 12, 15 expected
    // of the passes below.
    const std::map<uint8_t, int32_t> startTap = {{3, 0}, {7, 1}, {12, 13}, {15, 14}};
    for (const auto& [prn, i0] : startTap)
        v.entries[v.count++] = NvFlowEphemerisSat(prn, 500.0f, 2.0e7f + 1.0e5f * prn);
    h.fakes.detect = [&](SNvEngineContext* ctx, uint16_t channels, SNvMeasurementSet* set) {
        for (uint16_t k = 0; k < channels; ++k) {
            const SNvCaptureChannel& ch = ctx->snapRequest.channels[k];
            auto it = startTap.find(ch.prn);
            if (it == startTap.end()) continue;
            SNvSvMeasurement m{};
            m.prn = ch.prn;
            m.level = 20.0f;
            // Taps are half a chip apart, so a start tap of 13 needs a measured phase 6.5 chips
            // below the channel's. A result below zero wraps by the 1023 chips of the code.
            double code = ch.codePhase - it->second * 0.5;
            if (code < 0) code += 1023.0;
            m.codePhase = static_cast<float>(code);
            set->entries[set->count++] = m;
        }
    };
    // Four satellites and two spare channels, 15 taps, one output every 2 ms:
    // a value tells its channel, tap and epoch.
    const uint32_t channels = 6, taps = 15, epochs = kNvVhBlockMs / kNvVhMsPerEpoch;
    // With 256 epochs the largest value is 255 * 100 + 5 * 16 + 14 = 25594, which fits int16_t.
    // Channel and tap together stay below 100, so no two samples share a value.
    std::vector<int16_t> block(static_cast<size_t>(epochs) * channels * taps);
    for (uint32_t e = 0; e < epochs; ++e)
        for (uint32_t k = 0; k < channels; ++k)
            for (uint32_t t = 0; t < taps; ++t)
                block[(static_cast<size_t>(e) * channels + k) * taps + t] =
                    static_cast<int16_t>(e * 100 + k * 16 + t);
    // The fake returns this same buffer for each block, so block must outlive the machine's run
    // and sample values repeat from block to block.
    h.fakes.samples = reinterpret_cast<uint8_t*>(block.data());
    peaks = {{7, 920.0f}, {12, 920.0f}};
    c.flow->how.state = 1;
    c.flow->how.good = 1;          // left from an earlier attempt: never counts in this one
    c.flow->awt.downloadSats = 1;  // left from a download
    c.flow->awt.extraSats = 2;

    EXPECT_EQ(NvStateMachineRun(&VerifyHowSM, &c, 0, static_cast<uintptr_t>(h.modeSwitch)), ENvOk);
    EXPECT_EQ(c.flow->tracking.channelCount, channels);
    // The blocks' solutions detect the satellites' channels ahead of the spares.
    EXPECT_EQ(c.flow->awt.downloadSats, 4);
    EXPECT_EQ(c.flow->awt.extraSats, 0);
    EXPECT_EQ(c.flow->awt.spareChannels, 2);
    ASSERT_EQ(h.fakes.trackPasses.size(), 8u) << "five blocks, and solutions at blocks 0, 2 and 4";
    for (const NvFlowFakes::TrackPass& p : h.fakes.trackPasses)
        EXPECT_EQ(std::vector<uint8_t>(p.prns.begin(),
                                       p.prns.begin() + std::min<size_t>(4, p.prns.size())),
                  std::vector<uint8_t>({3, 7, 12, 15}));
    // The capture was asked for with the layout the detection reads.
    EXPECT_EQ(c.snapRequest.channelCount, channels);
    EXPECT_EQ(c.snapRequest.tapsPerChannel, taps);
    EXPECT_EQ(c.snapRequest.subBlockMs, 2);
    // Count compares whole strings, so the entries that also carry the timeout and block count are
    // not included.
    EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock"), 5);
    EXPECT_EQ(c.flow->how.state.load(), 2u) << "jobs queued, not run yet";

    int queued = 0;
    for (const SNvVhJob& j : c.flow->verifyHow.jobs) {
        if (j.use != ENvVhQueued) continue;
        ++queued;
        // Only the last record submitted carries the mark that ends the attempt, here PRN 15.
        EXPECT_EQ(j.lastJob, j.prn == 15 ? 1u : 0u);
        const int32_t i0 = startTap.at(j.prn);
        SCOPED_TRACE(static_cast<int>(j.prn));
        // A record keeps taps i0 - 1 to i0 + 1. Start 0 would need tap -1 and start 14 tap 15,
        // both outside 0 to 14; starts 1 and 13 are the outermost that fit.
        if (i0 == 0 || i0 == 14) {
            EXPECT_EQ(j.epochs, 0u) << "taps outside the channel are not read";
            EXPECT_EQ(j.strongBlocks, 0u);
            continue;
        }
        EXPECT_EQ(j.epochs, kNvVhEpochs) << "four full blocks and 256 ms of the fifth";
        EXPECT_EQ(j.strongBlocks, 5u);
        uint32_t k = 0;
        while (c.snapRequest.channels[k].prn != j.prn) ++k;
        // Covers both sides of the first block boundary and the very last epoch: 4 * 256 + 128 =
        // 1152 epochs, so epoch 1151 is number 127 of the fifth block.
        for (uint32_t e : {0u, 1u, 255u, 256u, kNvVhEpochs - 1}) {
            const uint32_t inBlock = e % epochs;
            for (uint32_t t = 0; t < 3; ++t)
                EXPECT_EQ(j.samples[e * 3 + t],
                          static_cast<int16_t>(inBlock * 100 + k * 16 + (i0 - 1 + t)))
                    << e;
        }
    }
    EXPECT_EQ(queued, 4);
    h.DrainJobe();
    EXPECT_EQ(c.flow->how.state.load(), 0u) << "PRNs 7 and 12 matched";
    EXPECT_EQ(c.flow->how.good.load(), 2u);
}

TEST_F(VerifyHowMachineTest, AbortDuringTheCaptureSendsNothing) {
    SNvSatPredictionList& v = h.fakes.visible;
    for (uint8_t prn : {4, 9, 17}) v.entries[v.count++] = NvFlowEphemerisSat(prn, 100.0f, 2.1e7f);
    h.fakes.trackLevels = {{4, 20.0f}, {9, 20.0f}, {17, 20.0f}};
    // Replaces the fixture's hook, so the abort arrives after the request succeeded but before a
    // block is read.
    h.fakes.onSnapRequest = [](SNvEngineContext* ctx) { ctx->abortWord = ENvAbortFlow; };
    c.flow->how.state = 1;
    NvStateMachineRun(&VerifyHowSM, &c, 0, static_cast<uintptr_t>(h.modeSwitch));
    EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock"), 0);
    EXPECT_EQ(c.flow->how.state.load(), 1u) << "needed again";
    bool queued = false;
    for (const SNvVhJob& j : c.flow->verifyHow.jobs) queued |= j.use == ENvVhQueued;
    EXPECT_FALSE(queued);
}

// Each way of ending without a queued job must take state 2 back to 1, otherwise the flow would
// wait for results that cannot come.
TEST_F(VerifyHowMachineTest, NoRecordSubmittedNeedsVerificationAgain) {
    c.flow->how.state = 2;
    c.flow->blockIndex = kNvVhBlocks;
    EXPECT_EQ(VerifyHowSendJobs(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.flow->how.state.load(), 1u);

    // Stopped before the jobs: needed again.
    c.flow->how.state = 2;
    // Fewer blocks than the capture needs, so the terminate step knows that no jobs were sent. It
    // passes the abort status through unchanged.
    c.flow->blockIndex = 3;
    EXPECT_EQ(VerifyHowSMTerminate(0, &c, ENvAborted, 0), ENvAborted);
    EXPECT_EQ(c.flow->how.state.load(), 1u);
}

// A JOBE with room for one job, so the second submission is refused.
class VerifyHowFullJobeTest : public VerifyHowBase {
protected:
    VerifyHowFullJobeTest() : VerifyHowBase(true, 1) {}
};

TEST_F(VerifyHowFullJobeTest, RefusedSubmissionFreesTheRecord) {
    Fill(3, 5);
    Fill(7, 5);
    c.flow->how.state = 2;
    c.flow->blockIndex = kNvVhBlocks;
    EXPECT_EQ(VerifyHowSendJobs(0, &c, ENvOk, 0), ENvOk);
    uint32_t queued = 0, free = 0;
    for (const SNvVhJob& j : c.flow->verifyHow.jobs) {
        queued += j.use == ENvVhQueued;
        // The PRN stays in a refused record, which tells it from records that were free from the
        // start.
        free += j.use == ENvVhFree && j.prn != 0;
    }
    EXPECT_EQ(queued, 1u);
    EXPECT_EQ(free, 1u) << "the refused record is free again";
    EXPECT_EQ(c.flow->how.state.load(), 1u) << "the job that ends the attempt was refused";
    h.DrainJobe();
}

// The start tap is the phase difference in half chips: (10 - 9) * 2 = 2 and (10 - 3.5) * 2 = 13.
// For 0.5 against 1022 the difference is -1021.5, wrapped to 1.5 chips, so tap 3.
TEST(VerifyHowTaps, StartTapWrapsAcrossTheCodeEnd) {
    EXPECT_EQ(NvFmVhStartTap(10.0, 9.0f), 2);
    EXPECT_EQ(NvFmVhStartTap(10.0, 3.5f), 13);
    EXPECT_EQ(NvFmVhStartTap(0.5, 1022.0f), 3) << "the channel's phase below the measured one";
}

}  // namespace

}  // namespace verifyhow_test
}  // namespace
