// Height check: checks run on fixes along the circle truth with a held height
// off by 150 m and by 30 m, the readiness table, the regression's models and
// limits, arming and finishing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "support/NvFakeSatService.h"
#include "support/NvFixScenario.h"
#include "trnHeightCheck.h"
#include "trnRegression.h"

namespace {
namespace trnheightcheck_test {

namespace {

using namespace navfix;
const std::string kTruth = std::string(NV_GPS_DATA_DIR) + "/circle-dynamic-60s.truth.csv";
// Base second for both the generated measurements and fix_time in RunAlongTheCircle; cycle k adds
// k to it in each place, so the two clocks agree.
constexpr double kCircleTow = 523800.0;

// Turns the commas of each line into spaces and lets the stream split the fields. The time column
// is parsed and dropped, so a row's index stands for its time: RunAlongTheCircle advances ten rows
// per one-second cycle.
std::vector<Place> CircleTruth() {
    std::vector<Place> rows;
    std::ifstream in(kTruth);
    std::string line;
    while (std::getline(in, line)) {
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream s(line);
        double t;
        Place p{"circle", 0, 0, 0};
        // A line that does not start with four numbers, such as a column heading, fails the
        // extraction and adds no row. Further columns are ignored.
        if (s >> t >> p.lat >> p.lon >> p.height) rows.push_back(p);
    }
    return rows;
}

// Values copied out of the navigation record, which goes away with its Cycle when
// RunAlongTheCircle returns.
struct CheckRun {
    int cycles = 0;
    int32_t state = 0;
    float hold = 0, aiding = 0, result = 0;
    int16_t divergence = 0;
    double pComb = 0;
};

// One cycle a second along the circle, each with the reference one second
// behind, until the requested check ends (at most 55 cycles).
CheckRun RunAlongTheCircle(float heldOffset) {
    const std::vector<Place> truth = CircleTruth();
    EXPECT_EQ(truth.size(), 600u);
    std::vector<uint8_t> pad(NvLsqGetWorkPadSize());
    CheckRun run;
    Cycle c;
    // This one record lives through the whole run. The history ring, the check state and the held
    // heights build up in it, so a fresh cycle may hand over its measurements and satellite
    // positions but must not replace the record.
    SNvNavRecord* nav = c.nav.get();
    // The truth height becomes a float before the offset is added. The 150 m test repeats this
    // arithmetic in the same order, because it compares the held height exactly.
    nav->hold_height = nav->aiding_height = static_cast<float>(truth[0].height) + heldOffset;
    nav->height_known = 1;
    nav->height_check_state = kNvHeightCheckRequested;
    // The last possible cycle reads row 10 x 55 = 550 of the 600. A check still running after it
    // leaves run.cycles at 55, so the 150 m test asks for less than 55.
    for (int k = 1; k <= 55 && nav->height_check_state == kNvHeightCheckRequested; ++k) {
        Cycle fresh =
            MakeCycle(truth[10 * k], 3.0, static_cast<uint32_t>(k), 0.0, 0.0, 33, kCircleTow + k);
        // Carry the check's own state into this cycle's measurements.
        nav->nav_meas = fresh.nav->nav_meas;
        std::memcpy(nav->sat_pos, fresh.nav->sat_pos, sizeof nav->sat_pos);
        // In cycle 1 the reference is row 0 while the measurements belong to row 10. Latitude and
        // longitude go in as radians, the height in metres.
        const double geo[3] = {truth[10 * (k - 1)].lat * kDeg, truth[10 * (k - 1)].lon * kDeg,
                               truth[10 * (k - 1)].height};
        NvGeodeticToEcef(geo, nav->reference_ecef);
        // Has to come after the new reference, from which the local satellite vectors are formed.
        // sat_pos counts from 0 and meas_corr from 1, hence j + 1.
        for (int j = 0; j < nav->nav_meas.n_used; ++j)
            NvEcefDifferenceToLocal(nav->sat_pos[j], nav->reference_ecef, nav->meas_corr[j + 1]);
        nav->fix_time.seconds = static_cast<uint32_t>(kCircleTow) + static_cast<uint32_t>(k);
        // Fast enough to count as moving; at 2.5 the standing test below expects no records at
        // all, and this check would have nothing to fit.
        nav->smoothed_speed = 7.5;
        nav->work_pad = pad.data();
        nav->work_pad_size = static_cast<uint32_t>(pad.size());
        NvNavHeightCheck(nav, &nav->kalman);
        run.cycles = k;
    }
    run.state = nav->height_check_state;
    run.hold = nav->hold_height;
    run.aiding = nav->aiding_height;
    run.result = nav->height_check_result;
    run.divergence = nav->divergence_reported;
    run.pComb = nav->kalman.cov.p_comb[1][1];
    // The covariance must come out without a cross term beside the variance the callers compare.
    EXPECT_EQ(nav->kalman.cov.p_comb[1][2], 0.0);
    EXPECT_EQ(nav->height_history_count, 0) << "the ring emptied at the end";
    EXPECT_EQ(nav->height_aid_mode, 0) << "kept";
    return run;
}

class HeightCheck : public ::testing::Test {
protected:
    // The sink is installed before the test body runs, so that traces such as a1em are captured
    // from the first cycle on.
    void SetUp() override { log_.Install(); }
    NvLogSinkCapture log_;
};

TEST_F(HeightCheck, HeldHeightFarOffIsReportedAsDivergence) {
    const CheckRun run = RunAlongTheCircle(150.0f);
    EXPECT_LT(run.cycles, 55) << "the check ended";
    EXPECT_TRUE(run.state == kNvHeightCheckEnded || run.state == kNvHeightCheckEndedWeak);
    EXPECT_EQ(run.divergence, 1);
    // A variance: 2500 is 50 m squared. The 30 m case ends at 600 instead, a sigma of about 24.5
    // m.
    EXPECT_EQ(run.pComb, 2500.0);
    EXPECT_EQ(run.hold, static_cast<float>(99.999) + 150.0f) << "only the result changes";
    EXPECT_NEAR(run.result, 100.0f, 15.0f) << "the fitted height: 3-m code noise";
    EXPECT_TRUE(log_.Traced("a1em"));
}

TEST_F(HeightCheck, ThirtyMetresReplaceTheHeldHeights) {
    const CheckRun run = RunAlongTheCircle(30.0f);
    EXPECT_EQ(run.divergence, 0);
    EXPECT_EQ(run.pComb, 600.0);
    EXPECT_NEAR(run.hold, 100.0f, 15.0f);
    // Compared exactly on purpose: the held height, the aiding height and the result must carry
    // one and the same fitted value, not merely close ones.
    EXPECT_EQ(run.hold, run.aiding);
    EXPECT_EQ(run.hold, run.result);
}

TEST_F(HeightCheck, NoRecordsWhileStandingOrWithFewMeasurements) {
    for (int sats : {4, 8}) {
        SCOPED_TRACE(testing::Message() << sats << " satellites");
        Cycle c = MakeCycle(kWorld[0], 3.0, 1, 5.0, 5.0, sats);
        std::vector<uint8_t> pad(NvLsqGetWorkPadSize());
        c.nav->work_pad = pad.data();
        c.nav->work_pad_size = static_cast<uint32_t>(pad.size());
        c.nav->height_check_state = kNvHeightCheckRequested;
        std::memcpy(c.nav->reference_ecef, c.truth, sizeof c.truth);
        c.nav->smoothed_speed = 2.5;  // not moving
        // Having nothing to record is no error, so the status is still 0.
        EXPECT_EQ(NvNavHeightCheck(c.nav.get(), &c.nav->kalman), 0);
        EXPECT_EQ(c.nav->height_history_count, 0);
    }
}

// Records of n satellites and a VDOP each, written straight into the ring.
void FillRing(SNvNavRecord* nav, int count, int16_t sats, double vdop) {
    // Records lie one second apart in slots 0 to count - 1, all with the same height and level, so
    // that the caller's count, satellites and VDOP are what varies. Slots beyond count keep what
    // they held.
    for (int i = 0; i < count; ++i) {
        SNvHeightRecord r{};
        r.satellites = sats;
        r.vdop = vdop;
        r.height = 100.0;
        r.time = i;
        r.level = 30.0f;
        NvNavHeightRecordPut(nav->height_history, i, r);
    }
    nav->height_history_count = static_cast<int16_t>(count);
}

TEST(HeightCheckReady, ReadinessTable) {
    struct Case {
        int16_t runs;
        int count;
        int16_t sats;
        double vdop;
        int32_t ready;
    };
    // With 6 satellites 13 records are enough, with 5 it takes 18, and each earlier run adds two:
    // 15 and 20 after one run, 22 for 5 satellites after two. Four satellites are not ready even
    // with 40 records. A VDOP of 13.5 holds back 13 records, while 29 passes with 30 records of 7
    // satellites.
    const Case cases[] = {
        {0, 13, 6, 5.0, 1}, {0, 12, 6, 5.0, 0},  {0, 18, 5, 5.0, 1},  {0, 17, 5, 5.0, 0},
        {0, 40, 4, 5.0, 0}, {1, 15, 6, 5.0, 1},  {1, 14, 6, 5.0, 0},  {1, 20, 5, 5.0, 1},
        {1, 19, 5, 5.0, 0}, {0, 13, 6, 13.5, 0}, {0, 30, 7, 29.0, 1}, {2, 21, 5, 5.0, 0},
        {2, 22, 5, 5.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " records of " << c.sats
                                        << " satellites, VDOP " << c.vdop << ", runs " << c.runs);
        auto nav = std::make_unique<SNvNavRecord>();
        std::memset(static_cast<void*>(nav.get()), 0, sizeof *nav);
        nav->height_check_runs = c.runs;
        FillRing(nav.get(), c.count, c.sats, c.vdop);
        EXPECT_EQ(NvNavHeightCheckReady(nav.get()), c.ready);
    }
}

TEST(HeightRegression, OffsetFitUpToFortySecondsThenSlope) {
    NvLogSinkCapture log;
    log.Install();
    std::vector<uint8_t> area(NvLsqGetWorkPadSize());
    // Eleven records span ten steps: 40 s still gets the offset fit, 44 s the fit with a slope.
    for (double step : {4.0, 4.4}) {
        SCOPED_TRACE(testing::Message() << "span " << 10 * step << " s");
        uint8_t ring[55][40] = {};
        for (int i = 0; i < 11; ++i) {
            SNvHeightRecord r{};
            r.satellites = 7;
            r.time = 1000.0 + step * i;
            r.height = 100.0 + 0.5 * step * i;  // climbing 0.5 m/s
            r.vdop = 1.5;
            r.level = 30.0f;
            NvNavHeightRecordPut(ring, i, r);
        }
        double e = 0;
        // Starts at -1, a value the fit does not report here, so the later check for 0 shows that
        // it was written.
        int16_t reject = -1, sats = 0;
        float vdop = 0;
        ASSERT_EQ(NvNavHeightRegression(area.data(), static_cast<uint32_t>(area.size()), ring, 10,
                                        10, &e, &reject, &vdop, &sats),
                  0);
        // The true height at the newest record: 120 m for the 40 s span, 122 m for 44 s. Over 40 s
        // the heights average 110 m, which is why a constant falls short of the climb.
        const double newest = 100.0 + 0.5 * step * 10;
        if (step == 4.0) {
            EXPECT_GT(std::fabs(e - newest), 1.0) << "an offset alone cannot follow the climb";
        } else {
            EXPECT_NEAR(e, newest, 1e-3) << "slope and offset";
        }
        EXPECT_EQ(reject, 0);
        EXPECT_EQ(sats, 7);
        // Of 11 records 40 % is 4.4, so four whole records are summed: 4 x 1.5 = 6.0, and 6.0 /
        // 4.4 gives about 1.36, below the VDOP of any single record.
        EXPECT_FLOAT_EQ(vdop, static_cast<float>(1.5 * 4 / 4.4)) << "the best 40 % over 0.4 n";
    }
    // Fewer than 3 records, and a short area.
    uint8_t ring[55][40] = {};
    double e = 0;
    int16_t reject = 0, sats = 0;
    float vdop = 0;
    // The index arguments are the record count minus one, as in the calls with 10 for eleven
    // records; 1 therefore means two records.
    EXPECT_EQ(NvNavHeightRegression(area.data(), static_cast<uint32_t>(area.size()), ring, 1, 1, &e,
                                    &reject, &vdop, &sats),
              -6);
    EXPECT_TRUE(log.Traced("a1eq,1"));
    // One byte too small, and filled with a pattern so that a write before the size check would
    // show. Index 5 below means six records, enough for a fit, which leaves the size as the reason
    // for -6.
    std::vector<uint8_t> small(NvNavRegressionAreaSize() - 1, 0x5A);
    EXPECT_EQ(NvNavHeightRegression(small.data(), static_cast<uint32_t>(small.size()), ring, 5, 5,
                                    &e, &reject, &vdop, &sats),
              -6);
    EXPECT_TRUE(log.Traced("a1er,156880,"));
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0x5A; }))
        << "nothing written";
}

TEST(HeightRegression, SpreadAndLevelDecideTheRejection) {
    std::vector<uint8_t> area(NvLsqGetWorkPadSize());
    struct Case {
        const char* what;
        double scatter;  // m, alternating
        float level;
        int records;
        int16_t reject;
    };
    // The scatter is applied to either side of 200 m, so 130 gives heights of 70 and 330 m, 260 m
    // apart. A level of 15 rejects 20 records but not 51.
    const Case cases[] = {{"tight and strong", 10.0, 30.0f, 20, 0},
                          {"scattered by 260 m", 130.0, 30.0f, 20, 1},
                          {"weak signals", 10.0, 15.0f, 20, 1},
                          {"weak signals but 51 records", 10.0, 15.0f, 51, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t ring[55][40] = {};
        for (int i = 0; i < c.records; ++i) {
            SNvHeightRecord r{};
            r.satellites = 8;
            r.time = i;
            r.height = 200.0 + (i % 2 ? c.scatter : -c.scatter);
            r.vdop = 2.0;
            r.level = c.level;
            NvNavHeightRecordPut(ring, i, r);
        }
        double e = 0;
        int16_t reject = -1, sats = 0;
        float vdop = 0;
        NvNavHeightRegression(area.data(), static_cast<uint32_t>(area.size()), ring, c.records - 1,
                              c.records - 1, &e, &reject, &vdop, &sats);
        EXPECT_EQ(reject, c.reject);
    }
}

TEST(HeightCheckState, ArmAndFinish) {
    // One record serves all the steps below, so each step must set again the fields that the
    // previous arm or finish changed.
    auto nav = std::make_unique<SNvNavRecord>();
    std::memset(static_cast<void*>(nav.get()), 0, sizeof *nav);
    nav->height_check_armed = 1;
    nav->nav_meas.used_satellite_count = 8;
    nav->height_check_stats_count = 6;  // fewer than now: arm
    nav->height_check_stats_value = 1.0f;
    EXPECT_EQ(NvNavHeightCheckArm(nav.get()), 0);
    EXPECT_EQ(nav->height_check_state, kNvHeightCheckArmed);
    EXPECT_EQ(nav->height_check_runs, 1);
    EXPECT_EQ(nav->height_check_armed, 0);
    EXPECT_EQ(nav->height_check_stats_count, 0);

    // As many satellites as before: only a clearly better VDOP arms.
    for (double vdop : {0.6, 0.4}) {
        nav->height_check_state = kNvHeightCheckEnded;
        // The first arming cleared this flag and the stored count, so both are set again for each
        // VDOP.
        nav->height_check_armed = 1;
        nav->height_check_stats_count = 8;
        nav->height_check_stats_value = 1.0f;
        // Against the stored 1.0, a VDOP of 0.6 leaves the state at Ended, while 0.4 arms the
        // check again.
        nav->dop_plain[2] = vdop;
        NvNavHeightCheckArm(nav.get());
        EXPECT_EQ(nav->height_check_state, vdop < 0.5 ? kNvHeightCheckArmed : kNvHeightCheckEnded);
    }

    struct Case {
        int32_t state;
        double vdop;
        int16_t n;
        int32_t after;
    };
    // A requested check ends at full strength with VDOP 2.0 and 6 satellites; either VDOP 2.6 or 5
    // satellites makes it weak. A check that was merely armed returns to idle, however poor the
    // geometry.
    const Case cases[] = {{kNvHeightCheckRequested, 2.0, 6, kNvHeightCheckEnded},
                          {kNvHeightCheckRequested, 2.6, 6, kNvHeightCheckEndedWeak},
                          {kNvHeightCheckRequested, 2.0, 5, kNvHeightCheckEndedWeak},
                          {kNvHeightCheckArmed, 9.0, 3, kNvHeightCheckIdle}};
    for (const Case& c : cases) {
        nav->height_check_state = c.state;
        nav->dop_plain[2] = c.vdop;
        nav->nav_meas.used_satellite_count = c.n;
        // Refilled for every case, because finishing empties the ring and the checks below would
        // otherwise pass on an already empty one.
        FillRing(nav.get(), 5, 6, 1.0);
        NvNavHeightCheckFinish(nav.get());
        EXPECT_EQ(nav->height_check_state, c.after);
        EXPECT_EQ(nav->height_history_count, 0);
        // The stored slot itself must read as empty, not just the count.
        EXPECT_EQ(NvNavHeightRecordGet(nav->height_history, 0).satellites, 0);
    }
}

}  // namespace

}  // namespace trnheightcheck_test
}  // namespace
