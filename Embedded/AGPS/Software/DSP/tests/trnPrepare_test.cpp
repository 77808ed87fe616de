// Measurement preparation: prepared pseudoranges, range rates and local
// geometry at the Lausanne truth from broadcast orbits, the edge cases of the
// preparation, and the time step of the measurement history.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvGeodesy.h"
#include "NvVelocityEpoch.h"
#include "support/NvFakeSatService.h"
#include "trnPrepare.h"

namespace {
namespace trnprepare_test {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
const std::string kData = NV_GPS_DATA_DIR;
const std::string kNav = kData + "/brdc0010.22n";
// Latitude and longitude in radians, height in metres.
const double kLausanne[3] = {46.5197 * kDeg, 6.6323 * kDeg, 500.0};

// What a case chooses for each measurement; MakeSet derives or fixes the other fields.
struct Entry {
    int prn;
    float level;
};

// Record and history at exactly their getters' sizes, reset at Lausanne.
class PrepareTest : public ::testing::Test {
public:  // the edge table reaches the fixture from its lambdas
    // The history has to exist before NvNavReset, which is handed the pointer.
    // EdgesOfThePreparation also calls this by hand, so it must restore everything a case may have
    // changed.
    void SetUp() override {
        log_.Install();
        gFakeSatService = FakeSatService{};
        ASSERT_EQ(
            NvHistoryCreate(&history_, sizeof(SNvVelocityEpoch), kNvVelocityEpochHistoryEntries),
            0);
        NvGeodeticToEcef(kLausanne, ecef_);
        ASSERT_EQ(NvNavReset(nav_, pad_, sizeof pad_, nullptr, 0.0f, ecef_[0], ecef_[1], ecef_[2],
                             history_, 0, 0, nullptr, 1, 500, 0, 0),
                  -1);
        // The record points at the fixture's own set. MakeSet assigns into that same object, so
        // the pointer stays valid from one set to the next.
        nav_->meas_set = &set_;
    }
    void TearDown() override { NvHistoryDestroy(&history_); }

    // Code phase and Doppler depend on the PRN, so a value that lands at the wrong index shows up.
    // PRN 3 gets 103.25 chips and 889.5 Hz; such values are exact in a float, which allows
    // comparisons without tolerance.
    void MakeSet(const std::vector<Entry>& entries, uint32_t seconds = 554400,
                 int16_t week = 2190) {
        // Clears the nanoseconds too, so a test that wants them must set them after this call.
        set_ = SNvMeasurementSet{};
        set_.kind = 1;
        set_.week = week;
        set_.seconds = seconds;
        set_.count = static_cast<uint16_t>(entries.size());
        for (size_t j = 0; j < entries.size(); ++j) {
            SNvSvMeasurement& e = set_.entries[j];
            e.prn = static_cast<uint8_t>(entries[j].prn);
            e.level = entries[j].level;
            e.codePhase = 100.25f + entries[j].prn;
            e.doppler = 1000.5f - 37.0f * entries[j].prn;
            e.source = 3;
            e.detail = -4;
            e.coherent = 1;
        }
    }
    // Table mode: the satellite at a local north, east, up offset.
    void Place(int prn, double n, double e, double u) {
        const double sp = std::sin(kLausanne[0]), cp = std::cos(kLausanne[0]);
        const double sl = std::sin(kLausanne[1]), cl = std::cos(kLausanne[1]);
        SNvSatState& s = gFakeSatService.states[prn];
        s = SNvSatState{};
        s.position[0] = ecef_[0] - sp * cl * n - sl * e + cp * cl * u;
        s.position[1] = ecef_[1] - sp * sl * n + cl * e + cp * sl * u;
        s.position[2] = ecef_[2] + cp * n + sp * u;
        s.satellite = static_cast<uint8_t>(prn);
        gFakeSatService.available[prn] = true;
    }
    // One preparation cycle on the set last built by MakeSet.
    NvStatus Run() { return PrepareForNavSolutionCalculation(0, nav_, 0, 0); }
    int HistoryCount() {
        // Stays -1 if the getter writes nothing, which no expected count matches.
        int32_t n = -1;
        NvHistoryGetCount(history_, &n);
        return n;
    }

    NvLogSinkCapture log_;
    SNvHistory* history_ = nullptr;
    std::unique_ptr<uint8_t[]> bytes_{new uint8_t[NvNavGetRecordSize()]};
    SNvNavRecord* nav_ = reinterpret_cast<SNvNavRecord*>(bytes_.get());
    SNvMeasurementSet set_{};
    uint8_t pad_[64];
    double ecef_[3];
};

// The iono delay is the fifth column, so the four before it have to be parsed as well. An
// unreadable file gives an empty map.
std::map<int, double> ReadSatsIono(const std::string& path) {
    std::map<int, double> out;
    std::ifstream in(path);
    int prn;
    double az, el, range, iono;
    while (in >> prn >> az >> el >> range >> iono) out[prn] = iono;
    return out;
}

}  // namespace

TEST_F(PrepareTest, PreparedMeasurementsAtTheLausanneTruth) {
    ASSERT_TRUE(gFakeSatService.LoadRinex(kNav));
    RinexNavFile file;
    ASSERT_TRUE(ReadRinexNav(kNav, &file));
    // The simulator's delays can only be met with the broadcast coefficients of the same
    // navigation file.
    for (int i = 0; i < 4; ++i) {
        nav_->iono_model.alpha[i] = file.ionAlpha[i];
        nav_->iono_model.beta[i] = file.ionBeta[i];
    }
    const std::map<int, double> sky = ReadSatsIono(kData + "/lausanne-static-46s.sats.txt");
    std::vector<Entry> entries;
    // The map yields ascending PRNs, and all of them are expected to be accepted, so index k means
    // the same satellite in entries and in the prepared arrays.
    for (const auto& [prn, iono] : sky) entries.push_back({prn, 40.0f});
    MakeSet(entries);
    ASSERT_EQ(Run(), 0);
    const SNvNavMeasurements& m = nav_->nav_meas;
    ASSERT_EQ(m.used_satellite_count, static_cast<int16_t>(entries.size()));
    EXPECT_EQ(m.n_used, m.used_satellite_count);
    EXPECT_EQ(nav_->comb_status, 0);
    EXPECT_EQ(HistoryCount(), 1);
    EXPECT_EQ(nav_->fix_time.seconds, 554400u);
    EXPECT_EQ(nav_->previous_fix_time.seconds, 554399u) << "one second before on the first cycle";

    const double sp = std::sin(kLausanne[0]), cp = std::cos(kLausanne[0]);
    const double sl = std::sin(kLausanne[1]), cl = std::cos(kLausanne[1]);
    for (int k = 0; k < m.used_satellite_count; ++k) {
        const int prn = entries[k].prn;
        SCOPED_TRACE(testing::Message() << "PRN " << prn);
        EXPECT_EQ(m.used_satellites[k], prn);
        const SNvSvMeasurement& p = m.meas[k];
        EXPECT_EQ(p.prn, prn);
        const float chips = 100.25f + prn;
        // These delays are stored by prepared index k, whereas atmo_corr_by_prn and sat_state are
        // indexed by PRN.
        const float io = nav_->iono_delay[k], tr = nav_->tropo_delay[k];
        // Chips become metres, then both delays come off. The comparison is exact in float, so the
        // order of the two subtractions matters.
        EXPECT_EQ(p.codePhase, chips * 293.05224609375f - io - tr);
        // Hz become a range rate through the negative L1 wavelength: PRN 3 with 889.5 Hz gives
        // about -169.27 m/s, the distance shrinking when the Doppler is positive.
        EXPECT_EQ(p.doppler, (1000.5f - 37.0f * prn) * -0.19029366970062256f);
        EXPECT_EQ(p.level, 40.0f);
        EXPECT_EQ(p.source, 3);
        EXPECT_EQ(p.detail, -4);
        EXPECT_EQ(p.coherent, 1);
        EXPECT_NEAR(io, sky.at(prn), 0.25) << "the simulator's Klobuchar delay, printed to 0.1 m";
        EXPECT_GT(tr, 2.0f);
        EXPECT_EQ(nav_->atmo_corr_by_prn[prn], io + tr);

        // Local vectors against a rotation written here.
        const SNvSatState& s = nav_->sat_state[prn];
        long double d[3], v[3];
        for (int i = 0; i < 3; ++i) {
            d[i] = static_cast<long double>(s.position[i]) - ecef_[i];
            v[i] = s.velocity[i];
        }
        // The inverse of the rotation in Place: rows are north, east and up. Long double keeps the
        // reference's own rounding well below the tolerances.
        auto rotate = [&](const long double x[3], long double out[3]) {
            out[0] = -sp * cl * x[0] - sp * sl * x[1] + cp * x[2];
            out[1] = -sl * x[0] + cl * x[1];
            out[2] = cp * cl * x[0] + cp * sl * x[1] + sp * x[2];
        };
        long double neu[3], vneu[3];
        rotate(d, neu);
        rotate(v, vneu);
        for (int i = 0; i < 3; ++i) {
            // Go by content, not by name: meas_corr holds the local position of the satellite,
            // shifted by one so that entry k is in row k + 1, while meas_los holds its local
            // velocity in row k.
            EXPECT_NEAR(nav_->meas_corr[k + 1][i], static_cast<double>(neu[i]), 1e-5)
                << "m, axis " << i;
            EXPECT_NEAR(nav_->meas_los[k][i], static_cast<double>(vneu[i]), 1e-8)
                << "m/s, axis " << i;
            EXPECT_EQ(nav_->sat_pos[k][i], s.position[i]);
            EXPECT_EQ(nav_->sat_vel[k][i], s.velocity[i]);
        }
        const long double r = std::sqrt(neu[0] * neu[0] + neu[1] * neu[1] + neu[2] * neu[2]);
        EXPECT_EQ(m.elevation_deg[k], static_cast<double>(static_cast<float>(
                                          static_cast<double>(neu[2] / r) * 57.29577951308232)));
        EXPECT_EQ(m.sat_clock_corr[k], s.clockCorrection);
    }
}

TEST_F(PrepareTest, EdgesOfThePreparation) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        // Changes the fixture after the default satellites are placed; a null function leaves them
        // as they are. The lambdas capture nothing, so the fixture comes in as the argument.
        std::function<void(PrepareTest*)> setup;
        NvStatus status;
        // PRNs expected after preparation, in the order of the input set.
        std::vector<int> prepared;
        std::vector<std::string> traces;
    };
    // Levels below 0.5 are dropped one by one, as are PRNs above 32, satellites below the horizon
    // and those without a state. A state that carries another satellite's number ends the whole
    // cycle instead: PRN 3 is good there, yet nothing is left prepared.
    const Case cases[] = {
        {"weak entries leave the set in order",
         {{3, 0.6f}, {5, 0.2f}, {7, 0.3f}, {9, 0.9f}},
         nullptr,
         0,
         {3, 9},
         {"a1dy,5,0.200", "a1dy,7,0.300", "a1gg,3,0.600"}},
        {"a quality of exactly 0.5 stays", {{3, 0.5f}, {9, 30.0f}}, nullptr, 0, {3, 9}, {}},
        {"only weak entries: an empty cycle", {{3, 0.4f}, {5, 0.1f}}, nullptr, -6, {}, {"a1dx,1"}},
        {"satellite number beyond the records",
         {{33, 40.0f}, {9, 40.0f}, {255, 40.0f}},
         nullptr,
         0,
         {9},
         {"a1dy,33", "a1dy,255"}},
        {"below the horizon",
         {{3, 40.0f}, {6, 40.0f}, {9, 40.0f}},
         [](PrepareTest* t) { t->Place(6, 2e7, 0.0, -1e6); },
         0,
         {3, 9},
         {"a1gb,", "a1do,6,1", "a1gf,6"}},
        {"no satellite state",
         {{3, 40.0f}, {8, 40.0f}, {9, 40.0f}},
         nullptr,
         0,
         {3, 9},
         {"a1gi,8"}},
        {"state of another satellite",
         {{3, 40.0f}, {9, 40.0f}},
         [](PrepareTest*) { gFakeSatService.states[9].satellite = 10; },
         -6,
         {},
         {"a1dq,9,10"}},
        {"no satellite accepted", {{8, 40.0f}}, nullptr, -6, {}, {"a1di,554400"}},
        {"no reference position",
         {{3, 40.0f}},
         [](PrepareTest* t) {
             // An all-zero ECEF vector is the centre of the Earth and counts as having no
             // position.
             std::memset(t->nav_->reference_ecef, 0, sizeof t->nav_->reference_ecef);
         },
         -6,
         {},
         {"a1du,"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Destroying first matters, because SetUp overwrites the history pointer. The framework's
        // own TearDown then releases the history of the last case.
        TearDown();  // a fresh record and history for each case
        SetUp();
        // PRN 8 is never placed, which is what the cases without a satellite state rely on. PRN 6
        // exists only where a setup places it.
        for (int prn : {3, 5, 7, 9}) Place(prn, 1e7 * prn, 2e6, 2e7);
        // Must follow the placement: Place would overwrite the changed satellite number of PRN 9.
        if (c.setup) c.setup(this);
        MakeSet(c.entries);
        // Drops whatever the reset logged, so that the traces checked below come from this run.
        log_.records.clear();
        EXPECT_EQ(Run(), c.status);
        const SNvNavMeasurements& m = nav_->nav_meas;
        ASSERT_EQ(m.used_satellite_count, static_cast<int16_t>(c.prepared.size()));
        for (size_t k = 0; k < c.prepared.size(); ++k) {
            EXPECT_EQ(m.meas[k].prn, c.prepared[k]);
            EXPECT_EQ(m.used_satellites[k], c.prepared[k]) << "consecutive indexes";
        }
        for (const std::string& t : c.traces) EXPECT_TRUE(log_.Traced(t)) << t;
        // The mismatched satellite number also returns -6 with nothing prepared, but the two
        // status fields are not checked for it.
        if (c.status < 0 && c.prepared.empty() &&
            std::string(c.name) != "state of another satellite") {
            EXPECT_EQ(nav_->comb_status, -1);
            EXPECT_EQ(nav_->vel_status, -1);
        }
    }
}

TEST_F(PrepareTest, FixTimesOfTheFirstAndLaterCycles) {
    struct Case {
        int32_t cycles;
        int16_t week;
        uint32_t seconds;
        int16_t previousWeek;
        uint32_t previousSeconds;
    };
    // On the first cycle the previous fix is one second back, and second 0 borrows from the week:
    // week 1500, second 0 becomes week 1499, second 604799. After five cycles the old fix time is
    // carried over instead.
    for (const Case& c :
         {Case{0, 1500, 0, 1499, 604799}, Case{0, 1500, 10, 1500, 9}, Case{5, 1500, 0, 1400, 77}}) {
        SCOPED_TRACE(testing::Message()
                     << c.cycles << " cycles, week " << c.week << " s " << c.seconds);
        Place(3, 1e7, 2e6, 2e7);
        nav_->cycle_count = c.cycles;
        // Recognisable old values: week 1400, second 77 may reappear as the previous fix only in
        // the third case.
        nav_->fix_time = {1400, 77, 5};
        MakeSet({{3, 40.0f}}, c.seconds, c.week);
        // Set after MakeSet, which clears the whole set.
        set_.nanoseconds = 250;
        Run();
        EXPECT_EQ(nav_->fix_time.week, c.week);
        EXPECT_EQ(nav_->fix_time.nanoseconds, 250u);
        EXPECT_EQ(nav_->previous_fix_time.week, c.previousWeek);
        EXPECT_EQ(nav_->previous_fix_time.seconds, c.previousSeconds);
    }
}

TEST_F(PrepareTest, EmptyCyclesFallBackAndDropTheHistory) {
    const SNvVelocityEpoch epoch{};
    for (int i = 0; i < 8; ++i) NvHistoryAdd(history_, &epoch, sizeof epoch);
    // Eight were added and six remain, so the history is full when the empty cycles begin.
    ASSERT_EQ(HistoryCount(), 6);
    struct Step {
        int refill;
        bool fallback;
        int historyAfter;
    };
    // The first two empty cycles change nothing, the third to fifth copy the previous reference to
    // the fallback and clear the history, and the sixth clears the history without copying.
    const Step steps[] = {{0, false, 6}, {0, false, 6}, {0, true, 0},
                          {2, true, 0},  {0, true, 0},  {3, false, 0}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(testing::Message() << "empty cycle " << i + 1);
        for (int k = 0; k < steps[i].refill; ++k) NvHistoryAdd(history_, &epoch, sizeof epoch);
        // A new value each cycle shows that the copy was made in this cycle; -1.0 shows that none
        // was made.
        const double marker = 1000.0 + i;
        nav_->previous_reference_ecef[0] = marker;
        nav_->fallback_reference_ecef[0] = -1.0;
        MakeSet({});
        EXPECT_EQ(Run(), -6);
        EXPECT_EQ(nav_->empty_cycles, i + 1);
        EXPECT_EQ(nav_->fallback_reference_ecef[0], steps[i].fallback ? marker : -1.0);
        // In the sixth cycle the three refilled epochs are dropped as well, so the count is 0, as
        // in the table.
        const int expected = i == 5 ? 3 - 3 : steps[i].historyAfter;
        EXPECT_EQ(HistoryCount(), expected);
    }
    // One accepted satellite is enough to end the run of empty cycles and reset their counter.
    Place(3, 1e7, 2e6, 2e7);
    MakeSet({{3, 40.0f}});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(nav_->empty_cycles, 0);
}

TEST_F(PrepareTest, FullStatesEarlyWhenOldAndForTheCyclePhase) {
    for (int prn : {3, 5, 7}) Place(prn, 1e7 * prn, 2e6, 2e7);
    // Set after Place, which clears the state. The three ages of 6, 7 and 1 s separate the age
    // rule from the phase rule.
    gFakeSatService.states[3].lastFullTime.seconds = 554400 - 6;  // 6 s: not older than 6 s
    gFakeSatService.states[5].lastFullTime.seconds = 554400 - 7;
    gFakeSatService.states[7].lastFullTime.seconds = 554400 - 1;
    MakeSet({{3, 40.0f}, {5, 40.0f}, {7, 40.0f}});
    // The last cycle of the early stretch, where even the state that is 1 s old is computed anew;
    // 20 is the first cycle that follows the age and phase rules.
    nav_->cycle_count = 19;
    Run();
    EXPECT_EQ(gFakeSatService.fullCalls, 3) << "the first 20 cycles compute in full";
    EXPECT_EQ(gFakeSatService.lastFlags, 10u) << "ephemeris or long-term ephemeris";
    gFakeSatService.fullCalls = 0;
    nav_->cycle_count = 20;
    nav_->cycle_phase = 7;
    Run();
    EXPECT_EQ(gFakeSatService.fullCalls, 2) << "PRN 5 too old, PRN 7 the cycle's phase";
    // PRN 3 is the one propagated. The counter covers both runs, so the first made no propagation.
    EXPECT_EQ(gFakeSatService.propagationCalls, 1);
}

TEST_F(PrepareTest, ThirtyThreePreparedEntries) {
    std::vector<Entry> entries;
    for (int prn = 1; prn <= 32; ++prn) {
        Place(prn, 1e6 * prn, -3e5 * prn, 2e7);
        entries.push_back({prn, 40.0f});
    }
    // A repeated PRN is neither merged nor refused; it takes an entry of its own.
    entries.push_back({17, 40.0f});
    MakeSet(entries);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(nav_->nav_meas.used_satellite_count, 33);
    // Rows start at 1: the 33rd entry is in row 33 and the first PRN 17 in row 17, so the array
    // needs at least 34 rows.
    EXPECT_EQ(nav_->meas_corr[33][0], nav_->meas_corr[17][0]) << "entry 33 is the second PRN 17";
}

// Needs no receiver record, so it uses neither the fixture nor its log capture and installs its
// own.
TEST(PrepareHistory, TimeStepBetweenTheTwoNewestSets) {
    NvLogSinkCapture log;
    log.Install();
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> sets;  // seconds, nanoseconds, oldest first
        double dt;
        bool traced;
    };
    // With fewer than two sets a default just under one second is returned. Otherwise a week is
    // added or taken away near the rollover: from 604799.5 to 0.5 the difference of -604799
    // becomes 1.0, and the reverse becomes -1.0. Steps of zero or less are traced but still
    // returned with status 0.
    const Case cases[] = {
        {"empty history", {}, 0.9999999819994, false},
        {"one set", {{100, 0}}, 0.9999999819994, false},
        {"1.25 s", {{100, 0}, {101, 250000000}}, 1.25, false},
        {"across the week's end", {{604799, 500000000}, {0, 500000000}}, 1.0, false},
        {"backwards over the week's end", {{0, 500000000}, {604799, 500000000}}, -1.0, true},
        {"same time", {{100, 0}, {100, 0}}, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SNvHistory* h = nullptr;
        ASSERT_EQ(NvHistoryCreate(&h, sizeof(SNvVelocityEpoch), 6), 0);
        for (const auto& [s, ns] : c.sets) {
            SNvVelocityEpoch e{};
            e.set.seconds = s;
            e.set.nanoseconds = ns;
            NvHistoryAdd(h, &e, sizeof e);
        }
        SNvMeasurementSet newest{}, previous{};
        // No case expects 42, so a step that was not written would fail.
        double dt = 42.0;
        log.records.clear();
        EXPECT_EQ(NvNavHistoryTimeStep(h, &newest, &previous, nullptr, &dt), 0);
        EXPECT_DOUBLE_EQ(dt, c.dt);
        EXPECT_EQ(log.Traced("a1g8"), c.traced);
        // The newest and previous sets are compared only where the history holds both.
        if (c.sets.size() >= 2) {
            EXPECT_EQ(newest.seconds, c.sets.back().first);
            EXPECT_EQ(previous.seconds, c.sets[c.sets.size() - 2].first);
        }
        NvHistoryDestroy(&h);
    }
    double dt = 0.0;
    SNvMeasurementSet a{}, b{};
    EXPECT_LT(NvNavHistoryTimeStep(nullptr, &a, &b, nullptr, &dt), 0);
    // A null history returns an error but still writes a step, and its value differs from the
    // default used for a short history.
    EXPECT_EQ(dt, 0.999999941);
}

}  // namespace trnprepare_test
}  // namespace
