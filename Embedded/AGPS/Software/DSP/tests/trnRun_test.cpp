// The whole tracking navigation run over 1-Hz streams of the synthetic sky,
// each from a clearing reset 50 km off the truth, with pseudorange noise 3 m
// and Doppler noise 0.1 m/s; the published results against the truth; and
// the run's own edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <string>
#include <thread>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "support/NvFakeSatService.h"
#include "support/NvFixScenario.h"
#include "support/NvTrackStream.h"
#include "trnRun.h"
#include "trnWarmStart.h"

namespace {
namespace trnrun_test {

namespace {

using namespace navstream;

std::vector<Published> RunAll(RunStream& stream, int cycles) {
    std::vector<Published> out;
    for (int k = 0; k < cycles; ++k) out.push_back(stream.Step(k));
    return out;
}

double Horizontal(const double a[3], const double b[3]) {
    double local[3];
    NvEcefDifferenceToLocal(a, b, local);
    return std::hypot(local[0], local[1]);
}

// The first cycle publishes the initialisation's fix, far from the a-priori
// position; from cycle 10 every cycle with measurements publishes a fix
// within 25 m and, faster than 2 m/s, a course within 15 degrees.
void ExpectTracked(RunStream& stream, const std::vector<Published>& run,
                   const std::vector<bool>& fullSky) {
    ASSERT_FALSE(run.empty());
    EXPECT_GE(run[0].status, 0);
    EXPECT_EQ(run[0].result.fixState, 0u);
    EXPECT_LT(run[0].horizontalError, 100.0) << "the initialisation's fix";
    EXPECT_GT(Horizontal(stream.apriori(), run[0].truth.ecef), 49000.0);
    for (size_t k = 10; k < run.size(); ++k) {
        if (!fullSky[k]) continue;
        const Published& p = run[k];
        SCOPED_TRACE(testing::Message() << "cycle " << k);
        EXPECT_GE(p.status, 0);
        EXPECT_EQ(p.result.fixState, 0u);
        EXPECT_EQ(p.result.flags & kNvNavResultEstimated, 0);
        EXPECT_EQ(p.result.satellitesUsed, p.satellites);
        EXPECT_LT(p.horizontalError, 25.0);
        if (std::hypot(p.truth.velocity[0], p.truth.velocity[1]) > 2.0) {
            EXPECT_LT(p.courseError, 15.0);
        }
    }
    EXPECT_TRUE(stream.GuardIntact()) << "the runs stay inside the work pad";
}

// The sweep's moving receiver: 20 s straight at heading 60 degrees, a half
// turn at 12 degrees a second, then straight on.
TruthState HalfTurnAt(double kSpeed, int second) {
    constexpr double kRate = 12.0 * navfix::kDeg;
    const double h0 = 60.0 * navfix::kDeg, radius = kSpeed / kRate;
    const double t = second, straight = std::min(t, 20.0);
    const double h = h0 + kRate * std::clamp(t - 20.0, 0.0, 15.0);
    const double after = std::max(t - 35.0, 0.0);
    const double local[3] = {kSpeed * (std::cos(h0) * straight + std::cos(h) * after) +
                                 radius * (std::sin(h) - std::sin(h0)),
                             kSpeed * (std::sin(h0) * straight + std::sin(h) * after) -
                                 radius * (std::cos(h) - std::cos(h0)),
                             0.0};
    const double start[3] = {46.5 * navfix::kDeg, 6.6 * navfix::kDeg, 400.0};
    TruthState origin, s;
    NvGeodeticToEcef(start, origin.ecef);
    SNvLocalScratch scratch;
    NvLocalToEcef(local, origin.ecef, s.ecef, &scratch);
    s.velocity[0] = kSpeed * std::cos(h);
    s.velocity[1] = kSpeed * std::sin(h);
    return s;
}

// The sweep's car: 25 m/s through the half turn (5.2 m/s^2).
TruthState CarHalfTurn(int second) {
    return HalfTurnAt(25.0, second);
}

// Along-track error (ahead positive) of a position against the truth.
double AlongTrack(const double ecef[3], const TruthState& truth) {
    double local[3];
    NvEcefDifferenceToLocal(ecef, truth.ecef, local);
    const double* v = truth.velocity;
    return (local[0] * v[0] + local[1] * v[1]) / std::hypot(v[0], v[1]);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

TEST(NavigationRun, StreamsFromFiftyKilometresOff) {
    struct Case {
        const char* name;
        TruthState (*truth)(int);
        double tow;
        int cycles;
    } cases[] = {
        {"static at Lausanne", Lausanne, navfix::kTow, 90},
        {"straight at 8 m/s", Straight, kCircleTow, 60},
        {"the 100-m circle", CircleAt, kCircleTow, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunStream stream(c.truth, c.tow);
        const std::vector<Published> run = RunAll(stream, c.cycles);
        ExpectTracked(stream, run, std::vector<bool>(run.size(), true));
        for (size_t k = 0; k < run.size(); ++k) {
            const SNvGpsTime& t = run[k].result.time;
            EXPECT_EQ(t.week, navfix::kWeek);
            EXPECT_EQ(t.seconds, static_cast<uint32_t>(c.tow) + k);
        }
        std::vector<double> speed;
        for (size_t k = 10; k < run.size(); ++k) speed.push_back(run[k].speedError);
        RecordProperty(std::string(c.name) + " median speed error (mm/s)",
                       static_cast<int>(Median(speed) * 1000.0));
    }
}

// A receiver driving straight on, seen without noise: its published fixes
// neither lead nor lag it. A fix time, a measurement epoch or a filter step
// a tenth of a second apart would put the car 2.5 m ahead or behind.
TEST(NavigationRun, AStraightDriveIsNeitherLedNorLagged) {
    struct Case {
        double speed, headingDeg;
    } cases[] = {{25.0, 60.0}, {25.0, 240.0}, {7.5, 0.0}, {7.5, 135.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.speed << " m/s heading " << c.headingDeg);
        const double h = c.headingDeg * navfix::kDeg;
        const double north = c.speed * std::cos(h), east = c.speed * std::sin(h);
        TruthState start;
        const double geo[3] = {46.5 * navfix::kDeg, 6.6 * navfix::kDeg, 400.0};
        NvGeodeticToEcef(geo, start.ecef);
        auto drive = [&](int second) {
            const double local[3] = {north * second, east * second, 0.0};
            TruthState s;
            SNvLocalScratch scratch;
            NvLocalToEcef(local, start.ecef, s.ecef, &scratch);
            s.velocity[0] = north;
            s.velocity[1] = east;
            return s;
        };
        Options o;
        o.codeNoise = 0.0;
        o.dopplerNoise = 0.0;
        o.maxSatellites = 9;
        RunStream stream(drive, 556200.0, o, 200.0);
        const std::vector<Published> run = RunAll(stream, 40);
        double sum = 0.0;
        int count = 0;
        for (size_t k = 12; k < run.size(); ++k) {
            const Published& p = run[k];
            SCOPED_TRACE(testing::Message() << "cycle " << k);
            ASSERT_GE(p.status, 0);
            double local[3];
            NvEcefDifferenceToLocal(p.result.ecef, p.truth.ecef, local);
            const double along = (local[0] * north + local[1] * east) / c.speed;
            EXPECT_LT(std::fabs(along), 0.5);
            sum += along;
            ++count;
        }
        EXPECT_LT(std::fabs(sum / count), 0.2) << "mean along-track error";
    }
}

// A receiver turning at constant speed, seen without noise: the smoother
// neither leads nor lags it along the track, nor strays from the filter's
// position. It carries its track with straight-line rates over up to 11
// epochs, which are the velocity of the window's middle; sized for a straight
// drive, they lag a turn by metres. The circle of the engine's end-to-end
// recording (100 m, 8.3 m/s, 0.7 m/s^2), the sweep's car (25 m/s, a half turn
// at 12 deg/s, 5.2 m/s^2) and a faster one (40 m/s, 8.4 m/s^2), whose
// velocity filter loses the turn halfway: its least-squares velocity carries
// no acceleration, and sized from that the track ran outside the turn at the
// leash, 25 m, and took twenty seconds to come back.
TEST(NavigationRun, ATurningDriveIsNeitherLedNorLaggedByTheSmoother) {
    struct Case {
        const char* name;
        std::function<TruthState(int)> truth;
        double tow;
        double publishedMean;  // bound on the published along-track mean (m)
    } cases[] = {
        {"the 100-m circle", CircleAt, kCircleTow, 0.3},
        {"the car's half turn", CarHalfTurn, 556200.0, 1.2},
        // The combined filter's own lag in the turn's first half: 4.4 m.
        {"the half turn at 40 m/s", [](int k) { return HalfTurnAt(40.0, k); }, 556200.0, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.codeNoise = 0.0;
        o.dopplerNoise = 0.0;
        o.maxSatellites = 9;
        RunStream stream(c.truth, c.tow, o, 200.0);
        NvNavSetPlatformType(stream.nav(), 2, 2520);  // the engine's vehicle
        double published = 0.0, added = 0.0, apart = 0.0;
        int count = 0;
        for (int k = 0; k < 60; ++k) {
            const Published p = stream.Step(k);
            if (k < 13) continue;  // the smoother's start-up
            SCOPED_TRACE(testing::Message() << "cycle " << k);
            ASSERT_GE(p.status, 0);
            const double error = AlongTrack(p.result.ecef, p.truth);
            published += error;
            added += error - AlongTrack(stream.nav()->ecef_position, p.truth);
            apart = std::max(apart, Horizontal(p.result.ecef, stream.nav()->ecef_position));
            ++count;
        }
        EXPECT_LT(std::fabs(added / count), 0.2) << "the smoother's own along-track mean";
        EXPECT_LT(apart, 3.0) << "the published fix from the filter's position (m)";
        EXPECT_LT(std::fabs(published / count), c.publishedMean) << "published along-track mean";
    }
}

// The combined filter through the car's sharp half turn, with and without
// noise: its acceleration must follow the turn, or its track falls behind
// along the road through the turn and for twenty seconds after it (8 m at
// the worst, 2.3 m on average, where 0.1 is a straight drive's).
TEST(NavigationRun, TheCombinedFilterFollowsACarThroughASharpTurn) {
    struct Case {
        double codeNoise, dopplerNoise;
        uint32_t seed;
    } cases[] = {{0.0, 0.0, 11}, {3.0, 0.1, 12}, {3.0, 0.1, 13}, {3.0, 0.1, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "noise " << c.codeNoise << " m, seed " << c.seed);
        Options o;
        o.codeNoise = c.codeNoise;
        o.dopplerNoise = c.dopplerNoise;
        o.seed = c.seed;
        o.maxSatellites = 9;
        RunStream stream(CarHalfTurn, 556200.0, o, 200.0);
        NvNavSetPlatformType(stream.nav(), 2, 2520);
        double sum = 0.0, worst = 0.0;
        int count = 0;
        for (int k = 0; k < 60; ++k) {
            const Published p = stream.Step(k);
            if (k < 15) continue;  // the young filter follows anything
            ASSERT_GE(p.status, 0) << "cycle " << k;
            const double along = AlongTrack(stream.nav()->ecef_position, p.truth);
            sum += along;
            worst = std::max(worst, std::fabs(along));
            ++count;
        }
        EXPECT_LT(std::fabs(sum / count), 1.2) << "mean along-track error";
        EXPECT_LT(worst, 6.5) << "worst along-track error";
    }
}

// A receiver at 70 m/s through the same half turn (14.7 m/s^2): the motion
// model of both filters trails it, the velocity filter drops most Dopplers and
// the combined filter's track ran 80-95 m off the road, published up to 110 m
// off as good, while its own pseudoranges agreed on where the receiver was.
TEST(NavigationRun, AFastReceiverThroughASharpTurnStaysWithItsPseudoranges) {
    for (uint32_t seed : {11u, 12u, 13u, 14u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Options o;
        o.seed = seed;
        o.maxSatellites = 9;
        RunStream stream([](int k) { return HalfTurnAt(70.0, k); }, 556200.0, o, 200.0);
        NvNavSetPlatformType(stream.nav(), 2, 2520);
        double worstTrack = 0.0, worstPublished = 0.0;
        for (int k = 0; k < 60; ++k) {
            const Published p = stream.Step(k);
            if (k < 15) continue;  // the young filter follows anything
            ASSERT_EQ(p.result.fixState, static_cast<uint32_t>(kNvFixStateFix)) << "cycle " << k;
            double local[3];
            NvEcefDifferenceToLocal(stream.nav()->ecef_position, p.truth.ecef, local);
            worstTrack = std::max(worstTrack, std::hypot(local[0], local[1]));
            worstPublished = std::max(worstPublished, p.horizontalError);
        }
        EXPECT_LT(worstTrack, 50.0) << "the filter's position: the rows are moved to beyond 50 m";
        EXPECT_LT(worstPublished, 100.0) << "the goal for every published fix";
    }
}

// The aided start's first fix comes from one channel capture on the 100-ms
// grid, its time tag a few nanoseconds short of the millisecond once a clock
// bias is committed. Where the capture falls (in the 20-ms bit, on the grid,
// by the millisecond) must not move the fix: noise-free skies seen at each
// place fix on one point.
TEST(NavigationRun, TheFirstFixDoesNotMoveWithItsPlaceOnTheCaptureGrid) {
    Options quiet;
    quiet.codeNoise = 0.0;
    quiet.dopplerNoise = 0.0;
    const double base = navfix::kTow + 9.0;
    const double offsets[] = {0.69, 0.79, 0.799999982, 0.89, 0.99, 1.0};
    std::vector<Published> fixes;
    for (double offset : offsets) {
        SCOPED_TRACE(testing::Message()
                     << "capture at +" << std::fixed << std::setprecision(9) << offset << " s");
        RunStream stream(Lausanne, base + offset, quiet, 3000.0);
        const Published p = stream.Step(0);
        EXPECT_GE(p.status, 0);
        EXPECT_LT(p.horizontalError, 1.0);
        EXPECT_LT(std::fabs(p.verticalError), 6.0)
            << "6 m: the troposphere and night-time ionosphere the engine corrects for and the "
               "synthetic sky lacks";
        if (!fixes.empty()) {
            double d[3];
            NvEcefDifferenceToLocal(p.result.ecef, fixes.front().result.ecef, d);
            EXPECT_LT(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 0.1)
                << "0.1 m: rounding only";
        }
        fixes.push_back(p);
    }
}

TEST(NavigationRun, StaticAcrossTheWeekEnd) {
    RunStream stream(Lausanne, 604770.0);
    const std::vector<Published> run = RunAll(stream, 90);
    ExpectTracked(stream, run, std::vector<bool>(run.size(), true));
    for (size_t k = 0; k < run.size(); ++k) {
        const double tow = 604770.0 + static_cast<double>(k);
        const SNvGpsTime& t = run[k].result.time;
        EXPECT_EQ(t.week, tow < 604800.0 ? 2190 : 2191) << k;
        EXPECT_EQ(t.seconds, static_cast<uint32_t>(tow < 604800.0 ? tow : tow - 604800.0)) << k;
    }
}

TEST(NavigationRun, CircleWithAnOutageAndThreeSatellites) {
    RunStream stream(CircleAt, kCircleTow);
    constexpr int kOutage = 25, kOutageEnd = 30, kThree = 42, kThreeEnd = 47;
    stream.fault = [](int k, SNvMeasurementSet& set) {
        if (k >= kOutage && k < kOutageEnd) set.count = 0;
        if (k >= kThree && k < kThreeEnd) set.count = std::min<uint16_t>(set.count, 3);
    };
    const std::vector<Published> run = RunAll(stream, 60);
    std::vector<bool> full(run.size(), true);
    for (int k = kOutage; k < kOutageEnd + 2; ++k)
        full[k] = false;  // and the re-initialisation after it
    for (int k = kThree; k < kThreeEnd; ++k) full[k] = false;
    ExpectTracked(stream, run, full);
    int coasted = 0;
    for (int k = kOutage; k < kOutageEnd; ++k) {
        const Published& p = run[k];
        SCOPED_TRACE(testing::Message() << "outage cycle " << k);
        EXPECT_NE(p.result.flags & kNvNavResultEstimated, 0)
            << "every cycle of the outage is marked";
        if (p.result.fixState == 0) {
            ++coasted;
            EXPECT_EQ(p.result.hdop, 60.0);
            EXPECT_EQ(p.result.satellitesUsed, 0);
            EXPECT_LT(p.horizontalError, 50.0);
            EXPECT_EQ(p.status, 0) << "bridged by the prediction";
        } else {
            EXPECT_EQ(p.result.fixState, 2u);
            EXPECT_LT(p.status, 0);
        }
    }
    EXPECT_EQ(coasted, 3) << "three coasted cycles, then the filters wait for measurements";
    for (int k = kThree; k < kThreeEnd; ++k) {
        SCOPED_TRACE(testing::Message() << "three satellites, cycle " << k);
        EXPECT_LT(run[k].horizontalError, 50.0);
    }
}

// Four satellites fix on the first cycle only where their geometry passes
// the first fix's gate. The recordings' skies seen through the four orbits a
// short start decodes: on the circle, 12, 15, 23 and 24, all between 40 and
// 75 degrees (HDOP 13.6, VDOP 36.6); at Lausanne 20 minutes later, 5, 7, 13
// and 30 (HDOP 7.5, just past the 7.0 that four satellites may have). With
// no height known such a fix would be hundreds of metres off in height, so
// it is refused; a known height holds it, and the gate judges the held fix
// by its geometry with the altitude row. A fifth satellite, or four spread
// over the sky, fixes within metres either way.
TEST(NavigationRun, FourSatellitesFixOnlyWhereTheirGeometryPassesTheGate) {
    struct Case {
        const char* name;
        TruthState (*truth)(int);
        double tow;
        std::vector<uint8_t> prns;
        bool heightKnown;
        bool fixes;
    } cases[] = {
        {"circle, the four high ones, no height known",
         CircleAt,
         kCircleTow,
         {12, 15, 23, 24},
         false,
         false},
        {"circle, the four high ones at a known height",
         CircleAt,
         kCircleTow,
         {12, 15, 23, 24},
         true,
         true},
        {"circle, the four high ones and 10",
         CircleAt,
         kCircleTow,
         {10, 12, 15, 23, 24},
         true,
         true},
        {"circle, four spread ones", CircleAt, kCircleTow, {10, 15, 23, 25}, true, true},
        {"Lausanne at 10:20, the four high ones, no height known",
         Lausanne,
         555600.0,
         {5, 7, 13, 30},
         false,
         false},
        {"Lausanne at 10:20, the four high ones at a known height",
         Lausanne,
         555600.0,
         {5, 7, 13, 30},
         true,
         true},
        {"Lausanne at 10:20, the four high ones and 20",
         Lausanne,
         555600.0,
         {5, 7, 13, 20, 30},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options quiet;
        quiet.codeNoise = 0.0;
        quiet.dopplerNoise = 0.0;
        quiet.heightKnown = c.heightKnown;
        RunStream stream(c.truth, c.tow, quiet, 300.0);
        stream.fault = [&c](int, SNvMeasurementSet& set) {
            uint16_t kept = 0;
            for (uint16_t i = 0; i < set.count; ++i)
                if (std::find(c.prns.begin(), c.prns.end(), set.entries[i].prn) != c.prns.end())
                    set.entries[kept++] = set.entries[i];
            set.count = kept;
        };
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "cycle " << k);
            const Published p = stream.Step(k);
            ASSERT_EQ(p.satellites, static_cast<int>(c.prns.size()))
                << "the sky holds every satellite asked for";
            if (c.fixes) {
                EXPECT_EQ(p.status, 0);
                EXPECT_EQ(p.result.fixState, static_cast<uint32_t>(kNvFixStateFix));
                EXPECT_EQ(p.result.satellitesUsed, c.prns.size());
                EXPECT_LT(p.horizontalError, 5.0);
                EXPECT_LT(std::fabs(p.verticalError), 6.0)
                    << "6 m: the troposphere the synthetic sky lacks";
            } else {
                EXPECT_LT(p.status, 0);
                EXPECT_EQ(p.result.fixState, kNvFixStateNoFix);
                EXPECT_EQ(p.result.satellitesUsed, 0);
                EXPECT_EQ(stream.nav()->comb_reset_flag, 1) << "the initialisation goes on";
            }
        }
    }
}

// Three satellites fix only with a height to hold. A height the host gave
// (here the truth's, 2,850 m up) holds them within metres. A height nobody
// knows is not guessed (the reset's default of 50 m put such fixes kilometres
// off): no fix until one of four satellites gives a height, which three then
// hold to.
TEST(NavigationRun, ThreeSatellitesHoldOnlyAHeightSomebodyKnows) {
    struct Case {
        const char* name;
        TruthState (*truth)(int);
        bool heightKnown;
        int fourCycles;  // cycles with a fourth satellite before the three alone
        bool fixes;
    } cases[] = {
        {"Alps, the host's height, three satellites", Alpine, true, 0, true},
        {"Alps, no height, three satellites", Alpine, false, 0, false},
        {"Lausanne, no height, three satellites", Lausanne, false, 0, false},
        {"Alps, no height, four satellites first", Alpine, false, 3, true},
    };
    const std::vector<uint8_t> four = {5, 7, 20, 30};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.codeNoise = 0.0;
        o.dopplerNoise = 0.0;
        o.heightKnown = c.heightKnown;
        RunStream stream(c.truth, 555600.0, o, 300.0);
        stream.fault = [&](int k, SNvMeasurementSet& set) {
            const size_t n = k < c.fourCycles ? 4 : 3;
            uint16_t kept = 0;
            for (uint16_t i = 0; i < set.count; ++i)
                if (std::find(four.begin(), four.begin() + n, set.entries[i].prn) !=
                    four.begin() + n)
                    set.entries[kept++] = set.entries[i];
            set.count = kept;
        };
        for (int k = 0; k < 12; ++k) {
            SCOPED_TRACE(testing::Message() << "cycle " << k);
            const Published p = stream.Step(k);
            ASSERT_EQ(p.satellites, k < c.fourCycles ? 4 : 3)
                << "the sky holds every satellite asked for";
            if (!c.fixes) {
                EXPECT_NE(p.result.fixState, kNvFixStateFix) << "a fix held to a guessed height";
                EXPECT_EQ(p.result.satellitesUsed, 0);
                continue;
            }
            EXPECT_EQ(p.result.fixState, static_cast<uint32_t>(kNvFixStateFix));
            EXPECT_LT(p.horizontalError, 50.0)
                << "50 m: three satellites and a height held at 25 m";
            EXPECT_LT(std::fabs(p.verticalError), 30.0)
                << "30 m: the troposphere the synthetic sky has";
        }
    }
}

TEST(NavigationRun, TheOutputThreadExtrapolatesBesideTheRuns) {
    RunStream stream(Straight, kCircleTow);
    std::atomic<bool> stop{false};
    std::atomic<int> extrapolated{0}, failed{0};
    std::thread output([&] {
        std::vector<uint8_t> buffer(NvKalmanGetObjectSize());
        SNvNavResult last{};
        last.velocity[1] = 8.0;
        const TruthState from = Straight(0);
        while (!stop.load()) {
            SNvNavResult copy = last;
            if (NvKalmanExtrapolateSolution(buffer.data(), static_cast<uint32_t>(buffer.size()),
                                            from.ecef, 1.0, &copy, 0, nullptr, 6) != 0)
                failed.fetch_add(1);
            extrapolated.fetch_add(1);
        }
    });
    std::vector<Published> run;
    for (int k = 0; k < 15; ++k) run.push_back(stream.Step(k));
    while (extrapolated.load() == 0) std::this_thread::yield();
    stop = true;
    output.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_LT(run.back().horizontalError, 25.0);
    EXPECT_TRUE(stream.GuardIntact());
}

// Twelve trials of the first cycle, each from a clearing reset, on one set
// whose time tag is 0.4 s late.
TEST(NavigationRun, WarmStartPicksTheTrialNearestTheTrueOffset) {
    const TruthState truth = Lausanne(0);
    const navsim::StreamOptions options;
    const SNvMeasurementSet measured = navsim::ToMeasurementSet(
        navsim::MeasureStream(navfix::TheSky(), truth, navfix::kWeek, navfix::kTow, 0, options),
        navfix::kWeek, navfix::kTow + 0.4);
    if (!gFakeSatService.orbitMode()) gFakeSatService.LoadRinex(navfix::kNav);
    double geo[3], apriori[3];
    NvEcefToGeodetic(truth.ecef, geo);
    const double off[3] = {20000.0, -10000.0, 0.0};
    SNvLocalScratch scratch;
    NvLocalToEcef(off, truth.ecef, apriori, &scratch);
    SNvWarmStartTrial trials[12];
    double values[12][kNvWarmStartValues] = {};
    int32_t counts[12] = {};
    for (int j = 0; j < 12; ++j) {
        trials[j].time_offset = -1.2 + 0.2 * j;
        navsim::NavRun run(nullptr, apriori, geo[2], kNvNavWorkPadMinimum);
        SNvMeasurementSet set =
            navsim::ToMeasurementSet({}, navfix::kWeek, navfix::kTow + 0.4 + trials[j].time_offset);
        const SNvMeasurementSet tagged = set;
        set = measured;
        set.seconds = tagged.seconds;
        set.nanoseconds = tagged.nanoseconds;
        // Trials far off the true time fail the fix's gate; their residuals still count.
        run.Run(set);
        NvNavCopyWarmStartMeasurements(static_cast<SNvNavRecord*>(run.record()), &counts[j],
                                       values[j]);
        EXPECT_GE(counts[j], 5) << j;
    }
    std::vector<uint8_t> area(NvNavWarmStartAreaSize());
    int32_t index = -1;
    double offset = 0.0;
    ASSERT_GE(NvNavWarmStartTimeFit(area.data(), static_cast<uint32_t>(area.size()), trials, 12,
                                    values, counts, &index, &offset),
              0);
    // The spread grows about linearly with the time error on both sides (a
    // V, smallest at the trial at -0.4 s), and a cubic through a V over the
    // trials' uneven span (-1.2 to +1.0 s) puts its minimum about a quarter
    // of a second to the long side: the fit picks the neighbouring trial at
    // -0.6 s. Both are checked as they are, so that a change shows.
    EXPECT_NEAR(offset, -0.64, 0.05);
    EXPECT_EQ(index, 3) << "the trial at -0.6 s, next to the true -0.4 s";
}

// ---- The run's own edges ---------------------------------------------------

class RunEdges : public ::testing::Test {
protected:
    void SetUp() override { log_.Install(); }
    NvLogSinkCapture log_;
};

TEST_F(RunEdges, LatencyUpToOneSecond) {
    for (const auto& [ms, seconds] :
         {std::pair<uint16_t, double>{1000, 1.0}, {1001, 0.0}, {250, 0.25}}) {
        RunStream stream(Lausanne, navfix::kTow);
        stream.run().latencyMs = ms;
        stream.Step(0);
        EXPECT_EQ(stream.nav()->latency, seconds) << ms;
    }
}

TEST_F(RunEdges, APadOneByteShortIsTracedAndTheRunGoesOn) {
    RunStream stream(Lausanne, navfix::kTow, {}, 50000.0, kNvNavWorkPadMinimum - 1);
    const Published p = stream.Step(0);
    EXPECT_TRUE(log_.Traced("a1dC,165344,165343"));
    EXPECT_EQ(stream.nav()->cycle_count, 1) << "the machine ran";
    EXPECT_TRUE(stream.GuardIntact());
    (void)p;
}

TEST_F(RunEdges, TheFirstCycleSkipsBothFiltersAndPublishesTheInitialisation) {
    RunStream stream(Lausanne, navfix::kTow);
    const Published p = stream.Step(0);
    SNvNavRecord* nav = stream.nav();
    EXPECT_FALSE(log_.Traced("a1dC"));
    EXPECT_TRUE(log_.Traced("a1dA,"));
    EXPECT_EQ(nav->cycle_count, 1);
    double geo[3];
    NvEcefToGeodetic(nav->reference_ecef, geo);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(nav->fix_geodetic[i], geo[i]);
        EXPECT_EQ(nav->output_geodetic[i], geo[i]);
    }
    EXPECT_EQ(p.result.latitude, geo[0]);
    EXPECT_EQ(p.result.longitude, geo[1]);
    EXPECT_EQ(nav->fusion.initialised, 0) << "no fusion in the first cycle";
    EXPECT_EQ(nav->cycle_disabled, 0) << "the next cycle runs the filters";
    const Published second = stream.Step(1);
    EXPECT_EQ(nav->fusion.initialised, 1);
    EXPECT_EQ(second.result.fixState, 0u);
}

TEST_F(RunEdges, TheCallersSetStaysAsItWas) {
    RunStream stream(Lausanne, navfix::kTow);
    stream.Step(0);
    SNvMeasurementSet set = stream.lastSet;
    set.seconds += 1;
    set.entries[1].level = 0.1f;  // dropped by the preparation
    const SNvMeasurementSet before = set;
    SNvNavResult result{};
    int32_t accuracy = 0, io = 0;
    uint16_t height = 0;
    uint32_t status = 0;
    EXPECT_GE(
        NvNavRunTrackingSolution(stream.nav(), 0, &set, &result, &accuracy,
                                 SNvNavExternalSolution{}, 0, 0, 0x10, 0, &io, &height, &status),
        0);
    EXPECT_EQ(stream.nav()->nav_meas.used_satellite_count, set.count - 1)
        << "one entry dropped in preparation";
    EXPECT_EQ(std::memcmp(&set, &before, sizeof set), 0);
    EXPECT_EQ(stream.nav()->meas_set, nullptr) << "no pointer to the run's own copy survives it";
}

TEST_F(RunEdges, AnOversizedSetIsRefusedBeforeAnythingChanges) {
    RunStream stream(Lausanne, navfix::kTow);
    stream.Step(0);
    SNvNavRecord* nav = stream.nav();
    SNvMeasurementSet set = stream.lastSet;
    set.count = kNvMaxMeasurements + 1;
    SNvNavResult result{};
    result.fixState = 77;
    result.latitude = 1.25;
    const SNvNavResult before = result;
    const int32_t cycles = nav->cycle_count;
    int32_t accuracy = 5, io = 9;
    uint16_t height = 3;
    uint32_t status = 0x1;
    EXPECT_EQ(NvNavRunTrackingSolution(nav, 0, &set, &result, &accuracy, SNvNavExternalSolution{},
                                       0, 0, 0x10, 0, &io, &height, &status),
              -6);
    EXPECT_TRUE(log_.Traced("a1dB,34"));
    EXPECT_EQ(std::memcmp(&result, &before, sizeof result), 0);
    EXPECT_EQ(nav->cycle_count, cycles);
    EXPECT_EQ(accuracy, 5);
    EXPECT_EQ(io, 9);
    EXPECT_EQ(status, 0x1u);
}

TEST_F(RunEdges, StatusBitsFollowTheRecord) {
    RunStream stream(Lausanne, navfix::kTow);
    stream.Step(0);
    SNvNavRecord* nav = stream.nav();
    nav->divergence_reported = 1;
    const Published p = stream.Step(1);
    EXPECT_NE(p.statusWord & kNvNavStatusResetNavigation, 0u);
    EXPECT_EQ(nav->divergence_reported, 0) << "reported once";
    EXPECT_EQ((p.statusWord & kNvNavStatusResetFilter) != 0, nav->clock_adjust_request == 1);
}

// ---- The velocity handler's stored solutions -------------------------------

SNvNavSolution Marked(double v) {
    SNvNavSolution s{};
    for (double& x : s.value) x = v;
    return s;
}

class VelocityHold : public ::testing::Test {
protected:
    void SetUp() override {
        stream_.Step(0);
        stream_.Step(1);
        nav_ = stream_.nav();
        Mark();
    }
    void Mark() {
        nav_->velocity_solution = Marked(1.0);
        nav_->saved_sol_a = Marked(2.0);
        nav_->saved_sol_b = Marked(3.0);
        nav_->saved_sol_c = Marked(4.0);  // the least-squares velocity
        nav_->nav_meas.used_satellite_count = 6;
        nav_->vel_from_lsq = 0;
    }
    RunStream stream_{Lausanne, navfix::kTow};
    SNvNavRecord* nav_ = nullptr;
};

TEST_F(VelocityHold, ChoiceOfTheStoredSolution) {
    struct Case {
        const char* name;
        int16_t used;  // vel_filter_used; 0 after a failed filter
        double trust;
        int16_t satellites, fromLsq, hold, count;
        int16_t wantHold, wantCount;
        bool stored;   // saved_sol_b took saved_sol_a
        bool applied;  // velocity_solution and saved_sol_a took saved_sol_b
    };
    const Case cases[] = {
        {"trusted: stored and held", 1, 1.19, 6, 0, 0, 0, 1, 1, true, false},
        {"trust exactly 1.2 is not trusted", 1, 1.2, 6, 0, 0, 0, 0, 0, false, false},
        {"very good: stored, no hold", 1, 0.5, 6, 0, 0, 0, 0, 0, true, false},
        {"three measurements are not enough", 1, 1.0, 3, 0, 0, 0, 0, 0, false, false},
        {"a counted hold is not restarted by a good cycle", 1, 1.0, 6, 0, 0, 2, 0, 2, true, false},
        {"least squares restart the count", 1, 1.0, 6, 1, 0, 2, 1, 1, true, false},
        {"failed filter while holding: applied and counted", 0, 2.0, 6, 0, 1, 1, 1, 2, false, true},
        {"failed filter after least squares: applied", 0, 10.0, 6, 1, 0, 0, 1, 1, false, true},
        {"untrusted filter after least squares: applied", 1, 3.11, 9, 1, 0, 0, 1, 1, false, true},
        {"failed filter after least squares while holding", 0, 2.0, 6, 1, 1, 2, 1, 3, false, true},
        {"untrusted while holding: applied and counted", 1, 1.5, 6, 0, 1, 2, 1, 3, false, true},
        {"the third held cycle ends the hold", 0, 2.0, 6, 0, 1, 3, 0, 0, false, true},
        {"failed filter, no hold: nothing applied", 0, 2.0, 6, 0, 0, 2, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mark();
        nav_->vel_filter_used = c.used;
        nav_->vel_trust = c.trust;
        nav_->nav_meas.used_satellite_count = c.satellites;
        nav_->vel_from_lsq = c.fromLsq;
        nav_->vel_hold = c.hold;
        nav_->vel_hold_count = c.count;
        NvNavHoldVelocitySolution(nav_);
        EXPECT_EQ(nav_->vel_hold, c.wantHold);
        EXPECT_EQ(nav_->vel_hold_count, c.wantCount);
        EXPECT_EQ(nav_->saved_sol_b.value[0], c.stored ? 2.0 : 3.0);
        // What is applied after least squares is their velocity, newer than
        // the filter's kept one; the rest of the kept solution stays.
        const double held = c.fromLsq == 1 ? 4.0 : 3.0;
        for (int i : {3, 4, 5, 11}) {
            EXPECT_EQ(nav_->velocity_solution.value[i], c.applied ? held : 1.0) << i;
            EXPECT_EQ(nav_->saved_sol_a.value[i], c.applied ? held : 2.0) << i;
        }
        EXPECT_EQ(nav_->velocity_solution.value[9], c.applied ? 3.0 : 1.0);
    }
}

// The velocity filter fails (its prediction finds no room in the pad) in
// three cycles in a row after a trusted one: each applies the held solution
// and counts, and the third ends the hold.
TEST_F(VelocityHold, FilterFailuresAfterATrustedCycleHoldForThreeCycles) {
    nav_->vel_filter_used = 1;
    nav_->vel_trust = 1.0;
    NvNavHoldVelocitySolution(nav_);
    ASSERT_EQ(nav_->vel_hold, 1);
    ASSERT_EQ(nav_->vel_hold_count, 1);
    const SNvNavSolution held = nav_->saved_sol_b;
    nav_->work_pad_size = 0;
    const int16_t want[3][2] = {{1, 2}, {1, 3}, {0, 0}};
    for (const auto& w : want) {
        nav_->vel_from_lsq = 0;
        nav_->saved_sol_b = held;
        EXPECT_EQ(RunKalmanVelocity(0, nav_, 0, 0), 0)
            << "the height hold's result: the cycle goes on";
        EXPECT_EQ(nav_->vel_filter_used, 0);
        EXPECT_EQ(nav_->vel_hold, w[0]);
        EXPECT_EQ(nav_->vel_hold_count, w[1]);
        EXPECT_EQ(std::memcmp(&nav_->saved_sol_a, &held, sizeof held), 0)
            << "the held solution was applied";
    }
}

TEST_F(VelocityHold, OnlyTrustAboveNineRestartsTheVelocityCovariance) {
    for (const auto& [trust, reset] :
         {std::pair{9.0, false}, {9.0001, true}, {10.0, true}, {3.0, false}}) {
        SCOPED_TRACE(trust);
        SNvKalmanCov& cov = nav_->kalman.cov;
        for (int i = 1; i <= 12; ++i)
            for (int j = 1; j <= 12; ++j) cov.p_vel[i][j] = 7.0;
        nav_->vel_trust = trust;
        NvNavResetUntrustedVelocity(nav_);
        for (int i = 1; i <= 12; ++i)
            for (int j = 1; j <= 12; ++j)
                ASSERT_EQ(cov.p_vel[i][j], reset ? (i == j ? 100.0 : 0.0) : 7.0) << i << j;
    }
}

}  // namespace

// A start from three satellites, one of them 1,000 m long (a wrong code phase
// the fix cannot see), holds the filter about 810 m off. When the whole sky
// comes (9 satellites) every pseudorange disagrees with it by hundreds of
// metres: the filter must say so and ask for a restart, also for a receiver
// at rest (the engine's platform, motion level 3), which it never did. Until
// the restart, a position its own pseudoranges refuse is not published.
TEST(NavigationRun, AFilterHeldOffByAWrongStartAsksForARestartOnceItsSatellitesDisagree) {
    RunStream stream(Alpine, 555600.0, Options{}, 300.0);
    NvNavSetPlatformType(stream.nav(), 2, 2520);  // the engine's vehicle, 0.7 m/s at rest
    constexpr int kWrong = 14;                    // cycles from the three satellites
    const std::vector<uint8_t> three = {5, 7, 20};
    stream.fault = [&](int k, SNvMeasurementSet& set) {
        if (k >= kWrong) return;
        uint16_t kept = 0;
        for (uint16_t i = 0; i < set.count; ++i) {
            SNvSvMeasurement& e = set.entries[i];
            if (std::find(three.begin(), three.end(), e.prn) == three.end()) continue;
            if (e.prn == 7)
                e.codePhase = std::fmod(e.codePhase + 1000.0f / 293.05224609375f, 1023.0f);
            set.entries[kept++] = e;
        }
        set.count = kept;
    };
    for (int k = 0; k < kWrong; ++k) {
        const Published p = stream.Step(k);
        ASSERT_EQ(p.result.fixState, static_cast<uint32_t>(kNvFixStateFix)) << "cycle " << k;
        ASSERT_GT(p.horizontalError, 700.0) << "cycle " << k << ": the wrong start holds";
    }
    ASSERT_EQ(stream.nav()->motion_level, 3.0) << "the receiver is seen at rest";
    int restart = -1;
    for (int k = kWrong; k < kWrong + 8 && restart < 0; ++k) {
        const Published p = stream.Step(k);
        ASSERT_EQ(p.satellites, 9);
        if (p.result.fixState == static_cast<uint32_t>(kNvFixStateFix)) {
            EXPECT_LE(std::hypot(p.horizontalError, p.verticalError), 100.0)
                << "cycle " << k << " published a fix its pseudoranges disagree with";
        }
        if (p.result.fixState == 9u) {
            EXPECT_NE(p.statusWord & 0x20u, 0u) << "the run reports the reset to the flows";
            restart = k;
        }
    }
    EXPECT_GE(restart, 0) << "the filter kept a position 800 m off with 9 satellites";
    EXPECT_LE(restart, kWrong + 5);
}

}  // namespace trnrun_test
}  // namespace
