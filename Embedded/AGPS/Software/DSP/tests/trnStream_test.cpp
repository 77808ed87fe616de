// Both tracking filters over 1-Hz streams of the synthetic sky, started by
// the initialisation from a fix kilometres off: a receiver on a 100-m circle
// at about 8 m/s and one at rest, with pseudorange noise 3 m and Doppler
// noise 0.1 m/s, clean and with faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/NvFakeSatService.h"
#include "support/NvFixScenario.h"
#include "support/NvTrackStream.h"

namespace {
namespace trnstream_test {

namespace {

using namespace navstream;

std::vector<CycleResult> RunCycles(Stream& stream, int cycles) {
    std::vector<CycleResult> out;
    for (int k = 0; k < cycles; ++k) out.push_back(stream.Step(k));
    return out;
}

// From cycle 10 on: every velocity within the bound, every position within 20 m.
// A fault's first cycle (onset) may leave the velocity up to 1 m/s off.
void ExpectTracked(const std::vector<CycleResult>& run, double velocityBound = 0.5,
                   int onset = -1) {
    for (size_t k = 0; k < run.size(); ++k) {
        const CycleResult& r = run[k];
        SCOPED_TRACE(testing::Message() << "cycle " << k);
        ASSERT_EQ(r.init, 0);
        if (k < 10) continue;
        EXPECT_EQ(r.velocity, 0);
        EXPECT_EQ(r.combined, 0);
        EXPECT_LT(r.velocityError, static_cast<int>(k) == onset ? 1.0 : velocityBound);
        EXPECT_LT(r.positionError, 20.0);
    }
}

TEST(TrackingStream, StraightRunIsTrackedAfterTenCycles) {
    Stream stream(Straight, kCircleTow);
    const std::vector<CycleResult> run = RunCycles(stream, 40);
    ExpectTracked(run);
    EXPECT_NEAR(run.back().drift, 40.0, 0.3);
}

TEST(TrackingStream, CircleIsTrackedAfterTenCycles) {
    // The velocity filter moves its heading by half the turn it sees in each
    // cycle and its acceleration trails the turning one, so on this circle
    // (about 4.8 degrees a second) the velocity trails the truth by up to
    // about 2 m/s; the positions stay within 20 m.
    Stream stream(CircleAt, kCircleTow);
    const std::vector<CycleResult> run = RunCycles(stream, 60);
    ExpectTracked(run, 2.2);
    double worst = 0.0;
    for (size_t k = 10; k < run.size(); ++k) worst = std::max(worst, run[k].velocityError);
    EXPECT_GT(worst, 0.5) << "the heading step's lag shows; the bound above is loose on purpose";
    EXPECT_GT(run.back().speed, 7.0) << "moving";
    EXPECT_NEAR(run.back().drift, 40.0, 0.5);
}

TEST(TrackingStream, StaticStreamEndsAtRest) {
    Options o;
    o.drift = -25.0;
    Stream stream(Lausanne, navfix::kTow, o);
    const std::vector<CycleResult> run = RunCycles(stream, 40);
    ExpectTracked(run);
    for (size_t k = 10; k < run.size(); ++k)
        EXPECT_EQ(run[k].speed, 0.0) << "forced rest, cycle " << k;
    EXPECT_NEAR(run.back().drift, -25.0, 0.1) << "the drift is the Dopplers' common term";
}

TEST(TrackingStream, FaultsOnTheStraightRun) {
    struct Case {
        const char* name;
        Fault fault;
        double driftAfter;  // m/s at the end
        int onset;
        std::function<void(const std::vector<CycleResult>&)> check;
    };
    const Case cases[] = {
        {"one Doppler 15 m/s off for five cycles",
         [prn = 0](int k, std::vector<Meas>& m) mutable {
             if (k == 20) prn = m[2].prn;
             for (Meas& x : m)
                 if (k >= 20 && k < 25 && x.prn == prn) x.rangeRate += 15.0;
         },
         40.0, 20, nullptr},
        {"a common 5 m/s step lands in the drift",
         [](int k, std::vector<Meas>& m) {
             if (k >= 20)
                 for (Meas& x : m) x.rangeRate += 5.0;
         },
         45.0, 20, nullptr},
        {"a 300-m pseudorange outlier from cycle 12",
         [](int k, std::vector<Meas>& m) {
             if (k >= 12) m[4].codePhase = ShiftCodePhase(m[4].codePhase, 300.0);
         },
         40.0, 12,
         [](const std::vector<CycleResult>& run) {
             for (size_t k = 12; k < run.size(); ++k)
                 EXPECT_EQ(run[k].combinedUsed, run[k].satellites - 1) << "screened, cycle " << k;
             EXPECT_EQ(run[11].combinedUsed, run[11].satellites);
         }},
        // Well above the 3,000-m line, so that the noise cannot pull the median under it.
        {"a common pseudorange jump of 3,050 m",
         [](int k, std::vector<Meas>& m) {
             if (k >= 25)
                 for (Meas& x : m) x.codePhase = ShiftCodePhase(x.codePhase, 3050.0);
         },
         40.0, 25,
         [](const std::vector<CycleResult>& run) {
             EXPECT_EQ(run[24].rangeBias, 0.0);
             EXPECT_NEAR(run[25].rangeBias, 3050.0, 10.0) << "absorbed as a clock jump";
             EXPECT_EQ(run[25].combinedUsed, run[25].satellites) << "nothing screened";
         }},
        {"two satellites drop out for fifteen cycles",
         [](int k, std::vector<Meas>& m) {
             if (k >= 15 && k < 30) m.resize(m.size() - 2);
         },
         40.0, 15, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream stream(Straight, kCircleTow);
        stream.fault = c.fault;
        const std::vector<CycleResult> run = RunCycles(stream, 40);
        ExpectTracked(run, 0.5, c.onset);
        EXPECT_NEAR(run.back().drift, c.driftAfter, 0.3);
        if (c.check) c.check(run);
    }
}

TEST(TrackingStream, FewerThanElevenSatellitesBringTheHeightRow) {
    Options o;
    o.elevationMaskDeg = 0.0;  // twelve satellites over Lausanne
    for (int satellites : {12, 11, 10, 6}) {
        SCOPED_TRACE(testing::Message() << satellites << " satellites");
        Stream stream(Lausanne, navfix::kTow, o);
        stream.fault = [satellites](int, std::vector<Meas>& m) {
            if (static_cast<int>(m.size()) > satellites) m.resize(satellites);
        };
        const std::vector<CycleResult> run = RunCycles(stream, 15);
        ASSERT_EQ(run.back().satellites, satellites);
        ExpectTracked(run);
        for (size_t k = 1; k < run.size(); ++k)
            EXPECT_EQ(run[k].heightRow, satellites < 11) << "cycle " << k;
    }
}

}  // namespace

}  // namespace trnstream_test
}  // namespace
