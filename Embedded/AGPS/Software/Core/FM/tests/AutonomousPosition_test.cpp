// The first position's epoch checks and grade, the drift correction of the
// history, and the snapshot position fix's judgement.
#include "AutonomousPosition.h"

#include <gtest/gtest.h>

#include "NvFmMeasurement.h"
#include "NvStatus.h"

namespace {
namespace autonomousposition_test {

namespace {

// Table-driven and direct checks of the position helpers' pure decisions: which epochs and fix
// statuses count, how a first fix is graded, how stored measurements follow a drift, and how a
// snapshot solution is judged. Cases sit on both sides of a limit, so a moved threshold or a
// changed comparison fails here. Only the drift test carries state, as its set passes through
// successive corrections.
TEST(FirstFixEpochs, HeightSatellitesAndResultDecide) {
    struct Case {
        const char* name;
        NvStatus result;
        double altitude;
        uint32_t used;
        bool usable;
    } cases[] = {
        {"6000.5 m", ENvOk, 6000.5, 5, false},
        {"6000 m", ENvOk, 6000.0, 5, true},
        {"-450 m", ENvOk, -450.0, 5, true},
        {"-450.5 m", ENvOk, -450.5, 5, false},
        {"2 satellites", ENvOk, 300.0, 2, false},
        {"3 satellites", ENvOk, 300.0, 3, true},
        {"failed solution", ENvGeneralFailure, 300.0, 6, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(NvFmFirstFixEpochUsable(k.result, k.altitude, k.used), k.usable) << k.name;
    EXPECT_TRUE(NvFmFixStatusAccepted(0));
    EXPECT_TRUE(NvFmFixStatusAccepted(5));
    EXPECT_FALSE(NvFmFixStatusAccepted(2));
    EXPECT_FALSE(NvFmFixStatusAccepted(4));
}

TEST(FirstFixGrade, FewRichEpochsOrLowWeightDegrade) {
    struct Case {
        const char* name;
        uint32_t k, r;
        double weightSum;
        uint32_t grade;
    } cases[] = {
        {"one rich of three epochs: K / R = 3", 3, 1, 10.0, 2},
        {"two rich of three", 3, 2, 10.0, 1},
        {"no rich epoch", 3, 0, 10.0, 2},
        {"small weights: mean error above 3", 4, 2, 0.25, 2},
        {"weights near 1", 4, 2, 0.5, 1},
    };
    for (const Case& k : cases)
        EXPECT_EQ(NvFmFirstFixGrade(k.k, k.r, k.weightSum), k.grade) << k.name;
}

TEST(HistoryDrift, DopplersAndCodePhasesFollowTheDrift) {
    SNvMeasurementSet set{};
    set.count = 2;
    set.entries[0].doppler = 1000.0f;
    set.entries[0].codePhase = 1022.9f;
    set.entries[1].doppler = -500.0f;
    set.entries[1].codePhase = 0.05f;
    // A positive drift lowers every Doppler by the same amount whatever its sign: -500 - 787.71 =
    // -1287.71.
    NvFmMeasurementsDriftCorrect(&set, 0.5);  // 787.71 Hz
    EXPECT_NEAR(set.entries[0].doppler, 212.29f, 1e-2);
    EXPECT_NEAR(set.entries[1].doppler, -1287.71f, 1e-2);

    // 0.5 ppm for 2 s: 299.79 m, 1.023 chips later; past 1023 wraps, below 0
    // comes up from 1023.
    NvFmMeasurementsCodePhaseShift(&set, 0.5, 2.0f);
    // 1022.9 + 1.023 = 1023.923, which wraps to 0.923.
    EXPECT_NEAR(set.entries[0].codePhase, 0.9230f, 1e-3);
    EXPECT_NEAR(set.entries[1].codePhase, 1.0730f, 1e-3);
    // This shifts the already shifted set: 1.073 - 2.046 = -0.973, which comes up to 1022.027.
    NvFmMeasurementsCodePhaseShift(&set, -0.5, 4.0f);
    EXPECT_NEAR(set.entries[1].codePhase, 1022.027f, 1e-3);
}

TEST(SnapshotFix, JudgesItsSolution) {
    EXPECT_EQ(NvFmFixSatellitesCheck(3), ENvOk);
    EXPECT_EQ(NvFmFixSatellitesCheck(2), ENvGeneralFailure);

    struct HdopCase {
        double hdop;
        uint32_t quality;
    } hdops[] = {{1.1, 0}, {1.05, 2}, {0.9, 0}, {0.95, 2}, {5.0, 0}, {5.01, 2}, {2.0, 0}};
    for (const HdopCase& k : hdops) EXPECT_EQ(NvFmFixHdopQuality(k.hdop), k.quality) << k.hdop;

    // The sign flips: a positive frequency offset is a negative drift, matching the subtraction in
    // the Doppler correction.
    EXPECT_NEAR(NvFmFixDriftPpm(1575.42), -1.0, 1e-9) << "1575.42 Hz over L1 is 1 ppm";
    int32_t ms = 0, ns = 0;
    NvFmFixTimeBiasSplit(0.0123456789, &ms, &ns);
    EXPECT_EQ(ms, 12);
    EXPECT_NEAR(ns, 345678, 1);
    // The split truncates toward zero, so both parts carry the sign: -2.5 ms is -2 ms and -500000
    // ns, not -3 ms and +500000 ns.
    NvFmFixTimeBiasSplit(-0.0025, &ms, &ns);
    EXPECT_EQ(ms, -2);
    EXPECT_NEAR(ns, -500000, 1);

    EXPECT_TRUE(NvFmFixGivesUp(7));
    EXPECT_FALSE(NvFmFixGivesUp(6));
}

}  // namespace

}  // namespace autonomousposition_test
}  // namespace
