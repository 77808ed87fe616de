// The tracking flow's quality steps.
#include "Tracking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "NvFlowHarness.h"

namespace {
namespace tracking_test {

namespace {

// Runs the per-second criteria step on a harness-owned engine context and checks how its score
// widens or narrows the channels per satellite. Too few used satellites add a weight to the score
// each second, and reaching a limit that grows with the channel count widens the search or, at the
// widest setting, ends in an error. The tests steer a step through the shared context and tracking
// area before calling it, and the clock has to move forward between steps because elapsed seconds
// scale the score.
class TrackingTest : public ::testing::Test {
protected:
    TrackingTest() {
        c.working.trackingPeriod = 10;
        c.working.maxHalfrangesFactor = 3;
        c.exitWeights[0] = 30;
        c.exitWeights[1] = 20;
        c.exitWeights[2] = 10;
        c.snapshotKind = 0;
        t.channelsPerSat = 1;
    }
    // Cycles one second apart with satsUsed satellites until channelsPerSat
    // changes; the number of cycles it took.
    int CyclesToWiden(uint32_t satsUsed, int most = 200) {
        // The result tells three outcomes apart: a positive cycle count when the width changed, 0
        // when it held for all the cycles, and -i when the step failed in cycle i. A comparison
        // with an expected count therefore fails for the last two as well.
        const uint16_t before = t.channelsPerSat;
        for (int i = 1; i <= most; ++i) {
            if (NvFmCriteriaStep(&c, satsUsed, ++second) != ENvOk) return -i;
            if (t.channelsPerSat != before) return i;
        }
        return 0;
    }

    // The order of these members matters: both references bind into the context that the harness
    // holds, so it has to be constructed before them. Writing through c or t changes the very
    // state the step reads.
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    SNvTrackingArea& t = h.context->flow->tracking;
    uint32_t second = 1000;
};

TEST_F(TrackingTest, TwoSatellitesWidenAfterTheScoreReachesTheLimit) {
    EXPECT_EQ(CyclesToWiden(2), 30) << "10 a second against the one-channel limit of 300";
    EXPECT_EQ(t.channelsPerSat, 2);
    EXPECT_TRUE(h.Traced("aNw,2"));

    // Settling doubles the factor: 20 a second, half the cycles.
    t = SNvTrackingArea{};
    // The fresh area holds zero channels per satellite, so the starting width has to be set again
    // after each reset.
    t.channelsPerSat = 1;
    t.settleCountdown = 30;
    EXPECT_EQ(CyclesToWiden(2), 15);
    // The countdown drops by one per one-second cycle, 30 - 15 = 15, so the doubled factor lasted
    // for the whole run.
    EXPECT_EQ(t.settleCountdown, 15);
}

TEST_F(TrackingTest, FactorAndElapsedScaleTheScore) {
    // The expected score is the period factor times the weight for the satellite count times the
    // gap. One satellite for 4 s at period 10 gives 1 x 20 x 4 = 80; period 5 would divide down to
    // 0 and is raised to 1.
    const struct {
        uint16_t period;
        uint32_t satsUsed;
        uint32_t gap;  // s between the two cycles
        uint32_t expected;
    } cases[] = {
        {5, 2, 1, 10},   // a period below 10 counts once
        {30, 2, 1, 30},  // period / 10
        {10, 1, 4, 80},  // elapsed seconds
        {10, 0, 2, 60},
    };
    for (const auto& k : cases) {
        // Clearing the area also forgets the previous step's time, which lets each row start again
        // at second 500 although the row before ended later.
        t = SNvTrackingArea{};
        t.channelsPerSat = 1;
        c.working.trackingPeriod = k.period;
        ASSERT_EQ(NvFmCriteriaStep(&c, 4, 500), ENvOk);  // the first step: elapsed 1, score cleared
        ASSERT_EQ(NvFmCriteriaStep(&c, k.satsUsed, 500 + k.gap), ENvOk);
        EXPECT_EQ(t.criteriaScore, k.expected) << k.period << "," << k.satsUsed << "," << k.gap;
    }
}

TEST_F(TrackingTest, ThreeSatellitesLowerTheScore) {
    t.criteriaScore = 250;
    ASSERT_EQ(NvFmCriteriaStep(&c, 3, ++second), ENvOk);
    EXPECT_EQ(t.criteriaScore, 150u) << "300 / 3 with one channel";
    t.channelsPerSat = 2;
    t.criteriaScore = 250;
    ASSERT_EQ(NvFmCriteriaStep(&c, 3, ++second), ENvOk);
    EXPECT_EQ(t.criteriaScore, 50u) << "600 / 3 with two";
    // The step would take off 200 with only 50 left, so the unsigned score has to stop at 0
    // instead of wrapping round.
    ASSERT_EQ(NvFmCriteriaStep(&c, 3, ++second), ENvOk);
    EXPECT_EQ(t.criteriaScore, 0u) << "never below 0";
    EXPECT_EQ(t.channelsPerSat, 1) << "a clean score narrows the search again";

    // After an outage's reset the score stays where it is.
    t.criteriaScore = 250;
    c.navResetRequest = 4;
    ASSERT_EQ(NvFmCriteriaStep(&c, 3, ++second), ENvOk);
    EXPECT_EQ(t.criteriaScore, 250u);
    // Five satellites clear the whole 250 in one step even with the reset request still set,
    // whereas three left it untouched.
    ASSERT_EQ(NvFmCriteriaStep(&c, 5, ++second), ENvOk);
    EXPECT_EQ(t.criteriaScore, 0u);
}

TEST_F(TrackingTest, NarrowingWaitsForWideningAndOutages) {
    // Narrowing goes from 3 channels straight to 1, not by way of 2. An outage watch blocks it
    // until navResetRequest reads 4, as the two outage rows show.
    const struct {
        const char* name;
        uint32_t fewSatsWidening, outageWatch, navResetRequest, kind;
        uint16_t expected;
    } cases[] = {
        {"clean", 0, 0, 0, 0, 1},
        {"widened for few satellites", 1, 0, 0, 0, 3},
        {"watching an outage", 0, 1, 0, 0, 3},
        {"outage reset done", 0, 1, 4, 0, 1},
        {"download snapshot", 0, 0, 0, 10, 3},
    };
    for (const auto& k : cases) {
        t = SNvTrackingArea{};
        t.channelsPerSat = 3;
        t.fewSatsWidening = k.fewSatsWidening;
        t.outageWatch = k.outageWatch;
        // These two fields live in the context, which resetting the area does not touch, so every
        // row sets both or would inherit the previous row's values.
        c.navResetRequest = k.navResetRequest;
        c.snapshotKind = k.kind;
        ASSERT_EQ(NvFmCriteriaStep(&c, 6, ++second), ENvOk) << k.name;
        EXPECT_EQ(t.channelsPerSat, k.expected) << k.name;
    }
}

TEST_F(TrackingTest, GivesUpAtTheChannelLimit) {
    const struct {
        uint16_t setting;
        // A setting of 7 still stops at 3 channels, so the setting can lower the widest search but
        // not raise it past 3.
        uint16_t widest;  // channels per satellite before giving up
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {7, 3}};
    for (const auto& k : cases) {
        t = SNvTrackingArea{};
        t.channelsPerSat = 1;
        c.working.maxHalfrangesFactor = k.setting;
        int cycles = 0;
        NvStatus st = ENvOk;
        // With no satellites the score grows by 30 a second, so one channel reaches its limit of
        // 300 in the tenth cycle. The bound of 1000 only keeps a step that never fails from
        // looping forever.
        while (st == ENvOk && cycles < 1000) {
            st = NvFmCriteriaStep(&c, 0, ++second);
            ++cycles;
        }
        EXPECT_EQ(st, ENvFatalError) << k.setting;
        EXPECT_EQ(t.channelsPerSat, k.widest) << k.setting;
        EXPECT_TRUE(h.Traced("aNv," + std::to_string(k.widest))) << k.setting;
    }
    // Download snapshots never widen nor give up.
    t = SNvTrackingArea{};
    t.channelsPerSat = 3;
    // 5000 is far past the limits of 300 and 600 for one and two channels, so it is the snapshot
    // kind, not a low score, that holds the step back.
    t.criteriaScore = 5000;
    c.snapshotKind = 2;
    EXPECT_EQ(NvFmCriteriaStep(&c, 0, ++second), ENvOk);
    EXPECT_EQ(t.channelsPerSat, 3);
}

}  // namespace

namespace {

TEST(TrackingPlanTest, BitsModeByLengthAndTime) {
    // The rows come in pairs around the edges: 219 against 220 ms of length, and 280 against 281
    // ms into second 1 of a six-second subframe. Second 9 lies in subframe 1 (6 to 12 s) and gives
    // 4, while second 20 lies in subframe 3 (18 to 24 s) and gives 0.
    const struct {
        const char* name;
        uint32_t lengthMs, uhs, periodTenths, seconds, ms;
        uint32_t expected;
    } cases[] = {
        {"short snapshot", 219, 0, 10, 6, 700, 0},
        {"6-s aligned at 700 ms", 220, 0, 10, 6, 700, 1},
        {"6-s aligned at 678 ms", 256, 0, 10, 12, 678, 1},
        {"6-s aligned at 901 ms, subframe 0", 256, 0, 10, 6, 901, 0},
        {"ultra-high sensitivity", 1280, 1, 60, 7, 100, 2},
        {"inside subframe 1", 256, 0, 10, 9, 100, 4},
        {"second 1 after 280 ms", 256, 0, 10, 7, 281, 4},
        {"second 1 at 280 ms", 256, 0, 10, 7, 280, 0},
        {"subframe 3", 256, 0, 10, 20, 100, 0},
    };
    for (const auto& k : cases) {
        SNvSnapRequest r{};
        r.snapLengthMs = k.lengthMs;
        r.snapPeriodTenths = static_cast<uint8_t>(k.periodTenths);
        r.timeTag.week = 2190;
        r.timeTag.seconds = k.seconds;
        r.timeTag.nanoseconds = k.ms * 1000000u;
        EXPECT_EQ(NvFmBitsModeDecide(r, k.uhs), k.expected) << k.name;
    }
}

TEST(TrackingPlanTest, HalfChipDrift) {
    // The code's Doppler is the carrier's over 1540 (cycles a chip): it
    // slips |f| / 1540 chips a second, half a chip in 0.5 x 1540 / |f| s,
    // earlier for a positive Doppler, later for a negative one (the sign).
    const auto fromFirstPrinciples = [](double f) { return 0.5 * 1540.0 / f; };
    // 32767 is the largest signed 16-bit value and stands for no drift step. Zero Doppler has to
    // yield it without a division, and a drift time too long for 16 bits yields it too, positive
    // even for a negative Doppler.
    EXPECT_EQ(NvFmHalfChipDriftMs(0.0f, 1024), 32767);
    EXPECT_EQ(NvFmHalfChipDriftMs(23.0f, 1024), 32767) << "33,478 ms do not fit";
    EXPECT_EQ(NvFmHalfChipDriftMs(-23.0f, 1024), 32767) << "no step either way";
    EXPECT_EQ(NvFmHalfChipDriftMs(24.0f, 1024), 32083);
    // 0.5 x 1540 / 2500 is 0.308 s, so about 308 ms here and -308 ms below; the tolerance of 1 ms
    // leaves room for rounding.
    EXPECT_NEAR(NvFmHalfChipDriftMs(2500.0f, 1024), fromFirstPrinciples(2500.0) * 1e3, 1.0);
    EXPECT_NEAR(NvFmHalfChipDriftMs(-2500.0f, 1024), fromFirstPrinciples(-2500.0) * 1e3, 1.0);
    EXPECT_EQ(NvFmHalfChipDriftMs(2500.0f, 512), 32767) << "short snapshots do not drift";
}

TEST(TrackingPlanTest, FillerTargets) {
    const struct {
        uint32_t channels, perSat, expected;
    } cases[] = {{3, 1, 7},   {7, 1, 7},  {8, 1, 10},  {13, 1, 13},
                 {14, 1, 14}, {6, 2, 10}, {11, 3, 14}, {15, 2, 15}};
    for (const auto& k : cases)
        EXPECT_EQ(NvFmFillerTarget(k.channels, k.perSat), k.expected)
            << k.channels << "," << k.perSat;
}

}  // namespace

namespace {

SNvSatPrediction At(uint8_t prn, double elevationDeg) {
    SNvSatPrediction p{};
    p.prn = prn;
    p.source = ENvSatFromEphemeris;
    p.elevation = NvSatPredElevationWord(elevationDeg * 3.141592653589793 / 180.0);
    return p;
}

TEST(TrackingPlanTest, ElevationFilterKeepsSix) {
    // Converted with the same formula as the elevations in At, so that the 10 degree row sits on
    // the limit itself.
    constexpr double kLimit = 10.0 * 3.141592653589793 / 180.0;
    const struct {
        const char* name;
        std::vector<double> elevations;  // of PRN 1, 2, ... measured in order
        std::vector<uint8_t> dropped;    // PRNs removed, lowest first
    } cases[] = {
        {"8 with 4 low: the 2 lowest", {40, 9, 50, 3, 60, 7, 70, 8}, {4, 6}},
        {"8 with 1 low", {40, 9, 50, 30, 60, 70, 80, 20}, {2}},
        {"at the limit is low", {10, 20, 30, 40, 50, 60, 70}, {1}},
        {"6 measurements stay", {1, 2, 3, 4, 5, 6}, {}},
    };
    for (const auto& k : cases) {
        SNvMeasurementSet set{};
        SNvSatPredictionList predicted{};
        for (size_t i = 0; i < k.elevations.size(); ++i) {
            const uint8_t prn = static_cast<uint8_t>(i + 1);
            set.entries[set.count++].prn = prn;
            predicted.entries[predicted.count++] = At(prn, k.elevations[i]);
        }
        SNvDroppedSats dropped{};
        ASSERT_EQ(NvFmElevationFilter(&set, &predicted, kLimit, &dropped), ENvOk) << k.name;
        std::vector<uint8_t> out;
        for (uint8_t i = 0; i < dropped.count; ++i) out.push_back(dropped.entries[i].prn);
        EXPECT_EQ(out, k.dropped) << k.name;
        EXPECT_EQ(set.count, k.elevations.size() - k.dropped.size()) << k.name;
        // A matching count alone would not show that the right entries went, so the remaining ones
        // are searched for each dropped PRN.
        for (uint16_t i = 0; i < set.count; ++i)
            for (uint8_t d : k.dropped) EXPECT_NE(set.entries[i].prn, d) << k.name;
    }
}

}  // namespace

}  // namespace tracking_test
}  // namespace
