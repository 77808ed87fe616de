// Multi-epoch velocity solution on Dopplers of the circle scenario from
// broadcast orbits, its outlier marks, row limits, speed gate and the
// stationary shortcut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvDspServices.h"
#include "NvGeodesy.h"
#include "NvLsqVelocity.h"
#include "support/NvFakeSatService.h"

namespace {
namespace nvlsqvelocity_test {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
constexpr double kWavelength = 0.19029367;  // m
const std::string kData = NV_TEST_DATA_DIR;
const std::string kNav = std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n";
const std::string kTruth = std::string(NV_GPS_DATA_DIR) + "/circle-dynamic-60s.truth.csv";
// Time of week at t = 0 of the truth file; MakeEpoch adds a row's t to it.
constexpr double kCircleTow = 523800.0;

struct TruthRow {
    double t, geo[3], ecef[3];
};

const std::vector<TruthRow>& Truth() {
    // Read once at the first call and kept, so the tests share one table and its rows can be held
    // by reference.
    static const std::vector<TruthRow> rows = [] {
        std::vector<TruthRow> out;
        std::ifstream in(kTruth);
        std::string line;
        while (std::getline(in, line)) {
            // Commas become blanks so that stream extraction can split the fields. A line that
            // does not start with four numbers, such as a heading, is skipped.
            std::replace(line.begin(), line.end(), ',', ' ');
            std::istringstream s(line);
            TruthRow r{};
            double lat, lon;
            if (!(s >> r.t >> lat >> lon >> r.geo[2])) continue;
            // The file has degrees, the geodesy functions take radians.
            r.geo[0] = lat * kDeg;
            r.geo[1] = lon * kDeg;
            NvGeodeticToEcef(r.geo, r.ecef);
            out.push_back(r);
        }
        return out;
    }();
    return rows;
}

// Truth velocity (north, east, up) at a 10-Hz row, by central differences.
void TruthVelocity(int row, double v[3]) {
    // Needs a row on both sides, so neither the first nor the last row can be asked for. The two
    // places are 0.2 s apart.
    NvEcefDifferenceToLocal(Truth()[row + 1].ecef, Truth()[row - 1].ecef, v);
    for (int i = 0; i < 3; ++i) v[i] /= 0.2;
}

// ECEF vector to north, east, up at a geodetic place.
void ToLocal(const double geo[3], const double d[3], double out[3]) {
    // A pure rotation, for vectors such as a velocity that have no second point to subtract. At
    // latitude and longitude 0 the vector (1, 0, 0) comes out as (0, 0, 1), straight up.
    const double sp = std::sin(geo[0]), cp = std::cos(geo[0]), sl = std::sin(geo[1]),
                 cl = std::cos(geo[1]);
    out[0] = -sp * cl * d[0] - sp * sl * d[1] + cp * d[2];
    out[1] = -sl * d[0] + cl * d[1];
    out[2] = cp * cl * d[0] + cp * sl * d[1] + sp * d[2];
}

// One epoch as the navigation hands it: the set (Dopplers in Hz) and the
// geometry lists in the satellites' own order.
struct Epoch {
    SNvMeasurementSet set{};
    // These lists run in parallel, one element a satellite. Their order may differ from that of
    // the set, so the two have to be matched by PRN and not by index.
    std::vector<int16_t> sats;
    std::vector<std::array<double, 3>> los, vel;
    std::vector<double> sigmas;
};

struct Options {
    double speedScale = 1.0;    // multiplies the truth velocity
    // Any value other than 0 leaves the receiver velocity at zero, and speedScale then has no
    // effect.
    double staticReceiver = 0;  // 1: the receiver stands at the row's place
    double noise = 0.1;         // m/s
    double drift = 35.0;        // m/s
    int maxSats = 12;
    bool reverseSet = false;  // the set lists the satellites in reverse order
};

// The generator is the caller's and moves on with each epoch, so successive epochs get different
// noise while a whole test stays repeatable.
Epoch MakeEpoch(int row, const Options& o, std::mt19937* random) {
    // The fake satellite service is shared by the tests, so the broadcast file is loaded only if
    // orbits are not in use yet.
    if (!gFakeSatService.orbitMode()) gFakeSatService.LoadRinex(kNav);
    const TruthRow& r = Truth()[row];
    double vrx[3] = {0, 0, 0};
    if (o.staticReceiver == 0) {
        TruthVelocity(row, vrx);
        for (double& v : vrx) v *= o.speedScale;
    }
    std::normal_distribution<double> gauss(0.0, o.noise);
    Epoch e;
    const double tow = kCircleTow + r.t;
    e.set.week = 2190;
    e.set.seconds = static_cast<uint32_t>(tow);
    e.set.nanoseconds = static_cast<uint32_t>(std::lround((tow - std::floor(tow)) * 1e9));
    std::vector<SNvSvMeasurement> meas;
    // Satellites are taken in PRN order until maxSats are found. Those without a position or below
    // 5 degrees do not count towards it.
    for (int prn = 1; prn <= 32 && static_cast<int>(e.sats.size()) < o.maxSats; ++prn) {
        SNvSatState s{};
        if (!gFakeSatService.Compute(prn, tow, r.ecef, &s)) continue;
        if (s.elevation < 5.0 * kDeg) continue;
        double g[3], v[3];
        NvEcefDifferenceToLocal(s.position, r.ecef, g);
        ToLocal(r.geo, s.velocity, v);
        const double norm = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
        double rr = o.drift + gauss(*random);
        // The range rate is the relative velocity along the unit line of sight, on top of clock
        // drift and noise. Satellite and receiver velocity must both be in local axes at the
        // receiver for this.
        for (int i = 0; i < 3; ++i) rr += (v[i] - vrx[i]) * g[i] / norm;
        SNvSvMeasurement m{};
        m.prn = static_cast<uint8_t>(prn);
        // A growing range lowers the frequency, hence the minus sign. The drift of 35 m/s alone is
        // about -184 Hz.
        m.doppler = static_cast<float>(-rr / kWavelength);
        m.level = 30.0f;
        meas.push_back(m);
        e.sats.push_back(static_cast<int16_t>(prn));
        e.los.push_back({g[0], g[1], g[2]});
        e.vel.push_back({v[0], v[1], v[2]});
        e.sigmas.push_back(0.5);
    }
    // Only the set is turned round; the geometry lists stay in PRN order.
    if (o.reverseSet) std::reverse(meas.begin(), meas.end());
    e.set.count = static_cast<uint16_t>(meas.size());
    for (size_t j = 0; j < meas.size(); ++j) e.set.entries[j] = meas[j];
    return e;
}

class Velocity : public ::testing::Test {
protected:
    void SetUp() override {
        log_.Install();
        // Entries are sized for a whole velocity epoch, larger than the measurement set that Store
        // adds first.
        ASSERT_EQ(
            NvHistoryCreate(&history_, sizeof(SNvVelocityEpoch), kNvVelocityEpochHistoryEntries),
            0);
        work_.resize(NvLsqGetWorkPadSize());
    }
    void TearDown() override { NvHistoryDestroy(&history_); }
    // The order counts: the bare set becomes the newest history entry, then
    // NvLsqVelocityStoreEpoch completes that entry with geometry and sigmas. The casts rely on a
    // vector of three-element arrays being laid out like rows of a plain array.
    NvStatus Store(const Epoch& e) {
        EXPECT_EQ(NvHistoryAdd(history_, &e.set, sizeof e.set), 0);
        const double values[3] = {1, 2, 3};
        return NvLsqVelocityStoreEpoch(
            work_.data(), Size(), reinterpret_cast<const double(*)[3]>(e.los.data()),
            reinterpret_cast<const double(*)[3]>(e.vel.data()), e.sats.data(), history_,
            e.sigmas.data(), e.sigmas.data(), e.sigmas.data(), values,
            static_cast<int32_t>(e.sats.size()));
    }
    NvStatus Solve() {
        const int16_t list[1] = {0};
        return NvLsqVelocitySolve(work_.data(), Size(), list, history_, velocity_, &drift_,
                                  &quality_);
    }
    // Index 0 is the newest entry and -1 the one before it.
    SNvVelocityEpoch* Entry(int index) {
        void* p = nullptr;
        EXPECT_EQ(NvHistoryGet(history_, index, &p), 0);
        return static_cast<SNvVelocityEpoch*>(p);
    }
    uint32_t Size() const { return static_cast<uint32_t>(work_.size()); }

    NvLogSinkCapture log_;
    SNvHistory* history_ = nullptr;
    std::vector<uint8_t> work_;
    // A quality of -1 before the call lets a test see that the solution has set it.
    double velocity_[3] = {}, drift_ = 0, quality_ = -1;
};

TEST_F(Velocity, FourEpochsAlongTheCircleWithinThirtyCentimetres) {
    for (int start : {100, 250, 400}) {
        SCOPED_TRACE(testing::Message() << "from row " << start);
        std::mt19937 random(static_cast<uint32_t>(start));
        NvHistoryClear(history_);
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(Store(MakeEpoch(start + 10 * k, Options{}, &random)), 0);
        ASSERT_EQ(Solve(), 0);
        double truth[3];
        // The solution is compared with the truth at the last epoch, start + 30, not at the middle
        // of the span.
        TruthVelocity(start + 30, truth);
        // Makes sure that the receiver really moves here, since an answer of zero would otherwise
        // come close to the truth.
        ASSERT_GT(std::hypot(truth[0], truth[1]), 7.0);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(velocity_[i], truth[i], 0.3) << "axis " << i << ": 0.1-m/s Doppler noise";
        EXPECT_NEAR(drift_, 35.0, 0.3);
        EXPECT_GT(quality_, 0.0);
        EXPECT_TRUE(log_.Traced("a19s"));
    }
}

TEST_F(Velocity, OutlierMarksItsOwnSatellite) {
    std::mt19937 random(3);
    Options o;
    o.reverseSet = true;  // rows follow the satellites' list, the set runs the other way
    for (int k = 0; k < 3; ++k) ASSERT_EQ(Store(MakeEpoch(100 + 10 * k, o, &random)), 0);
    Epoch faulty = MakeEpoch(130, o, &random);
    // Third in the satellites' list. With the set reversed its measurement is third from the end
    // there, which shows whether the mark follows the PRN or the row number.
    const int bad = faulty.sats[2];
    for (int j = 0; j < faulty.set.count; ++j)
        if (faulty.set.entries[j].prn == bad) {
            EXPECT_NE(j, 2) << "the outlier's row is not its set index";
            // Lowering the Doppler by about 63 Hz raises the range rate by 12 m/s, 120 times the
            // noise of 0.1 m/s.
            faulty.set.entries[j].doppler -= static_cast<float>(12.0 / kWavelength);
        }
    ASSERT_EQ(Store(faulty), 0);
    // Taken before solving, because the solution lowers the count in the stored epoch.
    const uint16_t usedBefore = Entry(0)->usedCount;
    ASSERT_EQ(Solve(), 0);
    const SNvVelocityEpoch* e = Entry(0);
    for (int j = 0; j < e->set.count; ++j) {
        SCOPED_TRACE(testing::Message() << "satellite " << int(e->set.entries[j].prn));
        EXPECT_EQ(e->set.entries[j].status, e->set.entries[j].prn == bad ? 127 : 0);
    }
    EXPECT_EQ(e->usedCount, usedBefore - 1);
    EXPECT_TRUE(log_.Traced("a1bz"));
    // The next solution leaves the marked measurement out.
    ASSERT_EQ(Store(MakeEpoch(140, o, &random)), 0);
    ASSERT_EQ(Solve(), 0);
    // After one more Store the marked epoch has moved from index 0 to -1.
    const SNvVelocityEpoch* older = Entry(-1);
    for (int k = 0; k < older->entryCount; ++k)
        EXPECT_EQ(older->rows[k].flag, older->rows[k].satellite == bad ? -1 : 0) << "entry " << k;
    double truth[3];
    TruthVelocity(140, truth);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(velocity_[i], truth[i], 0.3);
}

TEST_F(Velocity, RowLimitsAndSpeedGate) {
    struct Case {
        const char* what;
        // Satellites in the first and second epoch. Three constraint rows are added to the
        // measurements, so 3 + 2 gives 8 rows, which is refused, and 3 + 3 gives 9, which is
        // enough.
        int satsA, satsB;
        double speed;  // m/s
        NvStatus status;
        const char* trace;
    };
    const Case cases[] = {
        {"five measurements: 8 rows", 3, 2, 1.0, -6, "a1bu,8,6"},
        {"six measurements: 9 rows", 3, 3, 1.0, 0, "a19s"},
        {"91 m/s refused", 8, 8, 91.0, -6, "a19m"},
        {"89 m/s passes", 8, 8, 89.0, 0, "a19s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Traces of the case before would otherwise satisfy the check on this one.
        log_.records.clear();
        NvHistoryClear(history_);
        std::mt19937 random(9);
        Options o;
        o.noise = 0.01;
        double v[3];
        TruthVelocity(210, v);
        // Scales the horizontal truth speed at the newer row to the wanted value. The low noise of
        // 0.01 m/s keeps the estimates for 89 and 91 m/s on their own sides of the gate.
        o.speedScale = c.speed / std::hypot(v[0], v[1]);
        o.maxSats = c.satsA;
        ASSERT_EQ(Store(MakeEpoch(200, o, &random)), 0);
        o.maxSats = c.satsB;
        ASSERT_EQ(Store(MakeEpoch(210, o, &random)), 0);
        // Values that no solution would give, so the zeros expected after a refusal must have been
        // written by the call.
        velocity_[0] = drift_ = 99.0;
        EXPECT_EQ(Solve(), c.status);
        EXPECT_TRUE(log_.Traced(c.trace));
        if (c.status < 0) {
            EXPECT_EQ(velocity_[0], 0.0);
            EXPECT_EQ(drift_, 0.0);
        }
    }
}

TEST_F(Velocity, StaticReceiverTakesTheShortcut) {
    std::mt19937 random(4);
    Options o;
    o.staticReceiver = 1;
    o.noise = 0.05;
    o.drift = 0.2;
    int T = 0;
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(Store(MakeEpoch(100 + 10 * k, o, &random)), 0);
        // Adds up the measurement rows in use over the four epochs for the expected mean below.
        T += Entry(0)->usedCount;
    }
    ASSERT_EQ(Solve(), 0);
    for (double v : velocity_) EXPECT_EQ(v, 0.0);
    // The constraint rows count as zeros and pull the mean down: with 32 measurements it would be
    // 0.2 x 32 / 35, about 0.183 m/s.
    EXPECT_NEAR(drift_, 0.2 * T / (T + 3), 0.03)
        << "the mean of every row, the three zero constraint rows included";
    EXPECT_FALSE(log_.Traced("a1bA"));
    EXPECT_FALSE(log_.Traced("a1bz"));
}

TEST_F(Velocity, ArgumentsAndHistory) {
    std::mt19937 random(1);
    const Epoch e = MakeEpoch(100, Options{}, &random);
    EXPECT_EQ(Store(e), 0);
    // One epoch alone is refused, however many satellites it has.
    EXPECT_EQ(Solve(), -6);
    EXPECT_TRUE(log_.Traced("a19p,1"));
    const int16_t list[1] = {0};
    // One byte below the required size is already refused. This and the two null arguments after
    // it return the same status and differ in their trace.
    EXPECT_EQ(NvLsqVelocitySolve(work_.data(), NvLsqVelocityWorkSize() - 1, list, history_,
                                 velocity_, &drift_, &quality_),
              -6);
    EXPECT_TRUE(log_.Traced("a19C"));
    EXPECT_EQ(NvLsqVelocitySolve(nullptr, Size(), list, history_, velocity_, &drift_, &quality_),
              -6);
    EXPECT_TRUE(log_.Traced("a19F"));
    EXPECT_EQ(
        NvLsqVelocitySolve(work_.data(), Size(), nullptr, history_, velocity_, &drift_, &quality_),
        -6);
    EXPECT_TRUE(log_.Traced("a19D"));

    // A history of measurement sets cannot hold an epoch: refused, and
    // nothing is written past its entries.
    {
        SNvHistory* sets = nullptr;
        ASSERT_EQ(NvHistoryCreate(&sets, sizeof(SNvMeasurementSet), 2), 0);
        ASSERT_EQ(NvHistoryAdd(sets, &e.set, sizeof e.set), 0);
        const double values[3] = {1, 2, 3};
        EXPECT_EQ(NvLsqVelocityStoreEpoch(
                      work_.data(), Size(), reinterpret_cast<const double(*)[3]>(e.los.data()),
                      reinterpret_cast<const double(*)[3]>(e.vel.data()), e.sats.data(), sets,
                      e.sigmas.data(), e.sigmas.data(), e.sigmas.data(), values,
                      static_cast<int32_t>(e.sats.size())),
                  -6);
        EXPECT_TRUE(log_.Traced("a19E," + std::to_string(sizeof(SNvMeasurementSet))));
        // Solving from such a history is refused as well, not just storing into it.
        EXPECT_EQ(
            NvLsqVelocitySolve(work_.data(), Size(), list, sets, velocity_, &drift_, &quality_),
            -6);
        NvHistoryDestroy(&sets);
    }

    // More than 15 satellites: the first 15 stored.
    Options many;
    // More than the 32 PRNs searched, so the limit never stops the loop and every satellite in
    // view is taken.
    many.maxSats = 33;
    Epoch big = MakeEpoch(110, many, &random);
    // Copies of the first satellite fill the lists up to 17. The set keeps only its real
    // measurements.
    while (big.sats.size() < 17) {
        big.sats.push_back(big.sats[0]);
        big.los.push_back(big.los[0]);
        big.vel.push_back(big.vel[0]);
        big.sigmas.push_back(0.5);
    }
    EXPECT_EQ(Store(big), 0);
    EXPECT_TRUE(log_.Traced("a19I,17,15"));
    EXPECT_EQ(Entry(0)->entryCount, 15);
    // Undoes the division by the wavelength in MakeEpoch, in single precision, as the comparison
    // is exact. Entry 0 of the set belongs to row 0 because this set is not reversed.
    EXPECT_EQ(Entry(0)->rows[0].rangeRate, big.set.entries[0].doppler * -0.19029367f);

    // An entry whose satellite is not in its set stays out of the fit.
    Epoch missing = MakeEpoch(120, Options{}, &random);
    // PRN 0 matches none of the listed satellites, so row 0 finds no Doppler and is flagged -1,
    // the same flag that an outlier's row gets.
    missing.set.entries[0].prn = 0;  // the first satellite's measurement removed
    ASSERT_EQ(Store(missing), 0);
    ASSERT_EQ(Solve(), 0);
    EXPECT_EQ(Entry(0)->rows[0].flag, -1);
    for (double v : velocity_) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace

}  // namespace nvlsqvelocity_test
}  // namespace
