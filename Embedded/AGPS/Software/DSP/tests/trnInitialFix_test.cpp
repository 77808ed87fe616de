// Initial position fix on synthetic skies from broadcast orbits against a
// long-double weighted least squares of the same model written here, its
// outlier exclusion, and the quality gate with its DOPs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NavSim.h"
#include "NvEngineTypes.h"
#include "NvGeodesy.h"
#include "support/NvFakeSatService.h"
#include "support/NvFixScenario.h"
#include "trnInitialFix.h"
#include "trnNavRecord.h"

namespace {
namespace trninitialfix_test {

namespace {

using namespace navfix;
using LD = long double;
constexpr double kPi = 3.141592653589793;
constexpr LD kC = 299792458.0L;

// Inverse variances in 1/m²: sigmas of 7, 15, 20, 40 and 70 m as the level falls. The limits are
// strict, so a level of exactly 32 takes 15 m.
LD Weight(float level) {
    if (level > 32.0f) return 1.0L / 49;
    if (level > 25.0f) return 1.0L / 225;
    if (level > 18.0f) return 1.0L / 400;
    if (level > 15.0f) return 1.0L / 1600;
    return 1.0L / 4900;
}

LD Norm(const LD v[3]) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The fixed point of the fix's model in long double: pseudoranges rebuilt
// around the estimate with the common offset taken out, rows scaled by the
// rebuilt pseudorange, the altitude row along the aiding point's radius,
// solved by the normal equations until the step is below a micrometre.
void ReferenceFix(const Cycle& c, const std::set<int>& excluded, bool altitudeRow,
                  float aidingHeight, LD p[3], LD* clock) {
    for (int i = 0; i < 3; ++i) p[i] = c.apriori[i];
    // The aiding point keeps the a-priori latitude and longitude and takes the aiding height. It
    // is worked out once, so the altitude row pulls towards the same radius in each iteration.
    LD lat, lon, h;
    const LD a0[3] = {c.apriori[0], c.apriori[1], c.apriori[2]};
    navsim::EcefToGeodetic(a0, &lat, &lon, &h);
    LD pA[3];
    navsim::GeodeticToEcef(lat, lon, aidingHeight, pA);
    const LD RA = Norm(pA);
    // The fix uses at most the first 15 measurements, so the reference has to stop there too.
    const size_t n = std::min<size_t>(c.meas.size(), 15);
    for (int iter = 0; iter < 60; ++iter) {
        // Both are indexed by measurement, and excluded ones keep their zeros; the second loop
        // skips the same indices and so never reads them.
        std::vector<LD> PR(n), MR(n);
        LD sc = 0, ss = 0;
        int count = 0;
        for (size_t j = 0; j < n; ++j) {
            if (excluded.count(static_cast<int>(j))) continue;
            const Meas& m = c.meas[j];
            const LD d[3] = {m.sat[0] - p[0], m.sat[1] - p[1], m.sat[2] - p[2]};
            // Predicted pseudorange: the geometric distance less the satellite clock turned into
            // metres.
            PR[j] = Norm(d) - kC * m.clock;
            // The code phase gives the range only within one light millisecond, so the whole
            // milliseconds come from the prediction. For a prediction of 22,000,000 m that is 73,
            // or 21,884,849.4 m; a code phase of 115,300 m then makes 22,000,149.4 m.
            MR[j] = static_cast<LD>(m.codePhase) + std::floor(PR[j] / kLightMs) * kLightMs;
            // The difference is averaged as an angle because it wraps at a millisecond: 100 m and
            // one millisecond less 100 m average to 0 this way, where a plain mean would give half
            // a millisecond.
            const LD a = (MR[j] - PR[j]) * 2 * static_cast<LD>(kPi) / kLightMs;
            sc += std::cos(a);
            ss += std::sin(a);
            ++count;
        }
        // The mean direction turned back into metres: the offset common to the measurements,
        // within half a light millisecond either way.
        const LD O = std::atan2(ss / count, sc / count) * kLightMs / (2 * static_cast<LD>(kPi));
        std::vector<std::array<LD, 4>> H;
        std::vector<LD> z, w;
        for (size_t j = 0; j < n; ++j) {
            if (excluded.count(static_cast<int>(j))) continue;
            // Satellites on different sides of a millisecond boundary can be a whole millisecond
            // apart after the floor above. Once the offset is out, moving R to within half a
            // millisecond of the prediction brings them together.
            LD R = MR[j] - O;
            if (R - PR[j] < -kLightMs / 2) R += kLightMs;
            if (R - PR[j] > kLightMs / 2) R -= kLightMs;
            const Meas& m = c.meas[j];
            // Derivatives of the range by position, pointing from the satellite to the receiver,
            // and 1 for the clock.
            H.push_back(
                {(p[0] - m.sat[0]) / R, (p[1] - m.sat[1]) / R, (p[2] - m.sat[2]) / R, 1.0L});
            z.push_back(R - PR[j]);
            w.push_back(Weight(m.level));
            *clock = O;
        }
        if (altitudeRow) {
            // A row along the radius with no clock term: its misclosure is the aiding point's
            // radius less the estimate's, both from the Earth's centre.
            H.push_back({pA[0] / RA, pA[1] / RA, pA[2] / RA, 0.0L});
            z.push_back(RA - Norm(p));
            // The inverse variance of a 25 m sigma: 1 / 625 = 0.0016.
            w.push_back(0.0016L);
        }
        // The normal matrix in the first four columns, the right-hand side in the fifth.
        LD N[4][5] = {};
        for (size_t r = 0; r < H.size(); ++r)
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) N[i][j] += H[r][i] * w[r] * H[r][j];
                N[i][4] += H[r][i] * w[r] * z[r];
            }
        // Gauss-Jordan elimination with row pivoting, which leaves a diagonal matrix to divide by.
        // It needs four independent rows, counting the altitude row.
        for (int col = 0; col < 4; ++col) {
            int piv = col;
            for (int r = col + 1; r < 4; ++r)
                if (std::fabs(N[r][col]) > std::fabs(N[piv][col])) piv = r;
            for (int j = 0; j < 5; ++j) std::swap(N[col][j], N[piv][j]);
            for (int r = 0; r < 4; ++r) {
                if (r == col) continue;
                const LD f = N[r][col] / N[col][col];
                for (int j = 0; j < 5; ++j) N[r][j] -= f * N[col][j];
            }
        }
        LD dx[4];
        for (int i = 0; i < 4; ++i) dx[i] = N[i][4] / N[i][i];
        // Position is what carries over to the next iteration. The clock is set afresh to the
        // common offset each time and then takes this step's correction.
        for (int i = 0; i < 3; ++i) p[i] += dx[i];
        *clock += dx[3];
        // At least four iterations run, however small the early steps are.
        if (std::sqrt(dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2]) < 1e-6L && iter > 2) break;
    }
}

double Distance(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

struct FixOut {
    NvStatus status = 0;
    double p[3] = {};
    double clock = 0, sigma = 0;
    int rows = 0;  // rows of the last step
};

// Runs the fix from the a-priori position: p goes in as the starting point and comes back as the
// result, so a failed fix can leave the a-priori values there.
FixOut RunFix(Cycle& c) {
    FixOut out;
    for (int i = 0; i < 3; ++i) out.p[i] = c.apriori[i];
    out.status = NvNavInitialFix(c.nav.get(), &c.nav->kalman, &c.nav->kalman.cov, out.p, &out.clock,
                                 &out.sigma);
    // The number of rows the last step used, stored as a floating value and with the altitude row
    // counted: three satellites and the altitude give 4.
    out.rows = static_cast<int>(c.nav->kalman.row_contribution[17]);
    return out;
}

class InitialFix : public ::testing::Test {
protected:
    // Installed before each test body so that the trace tags the tests look for are captured.
    void SetUp() override { log_.Install(); }
    NvLogSinkCapture log_;
};

TEST_F(InitialFix, EqualsLongDoubleLeastSquaresOverTheWorld) {
    int runs = 0;
    for (const Place& place : kWorld) {
        for (int k = 0; k < 4; ++k) {
            const double distance = 10000.0 + 30000.0 * k;  // 10 to 100 km
            const double bearing = 1.1 + 1.7 * k;
            for (int mode = 0; mode <= 2; mode += 2) {
                SCOPED_TRACE(testing::Message() << place.name << " a-priori " << distance
                                                << " m off, aiding mode " << mode);
                // The altitude row holds the aiding height at the a-priori latitude: an
                // aided a-priori position lies east or west of the truth, where the
                // ellipsoid's radius is the truth's.
                const double north = mode == 2 ? 0.0 : distance * std::cos(bearing);
                // Odd k lies west and even k east, so aided runs approach the truth from both
                // sides.
                const double east =
                    mode == 2 ? (k % 2 ? -distance : distance) : distance * std::sin(bearing);
                // Aided runs are cut to 8 satellites. The seed changes with k, so the four
                // distances do not share one noise sample.
                Cycle c = MakeCycle(place, 10.0, 17 + k, north, east, mode == 2 ? 8 : 33);
                ASSERT_GE(c.meas.size(), 5u);
                c.nav->height_aid_mode = mode;
                c.nav->aiding_height = static_cast<float>(place.height);
                c.nav->height_known = 1;
                const FixOut fix = RunFix(c);
                ASSERT_EQ(fix.status, 0);
                const int m = static_cast<int>(c.meas.size());
                // The reference takes its altitude row on the engine's own decision, so this test
                // compares the solutions; which cases get the row is checked in
                // FewMeasurementsAndTheAltitudeRow.
                const bool altitude = NvNavFixAltitudeAided(m, mode) == 1;
                EXPECT_EQ(fix.rows, std::min(m, 15) + (altitude ? 1 : 0))
                    << "nothing excluded with 10-m noise";
                LD ref[3], refClock = 0;
                // Nothing is excluded here, and the row count above must agree: if the fix dropped
                // a measurement, the two solutions would no longer share a model.
                ReferenceFix(c, {}, altitude, c.nav->aiding_height, ref, &refClock);
                const double refD[3] = {static_cast<double>(ref[0]), static_cast<double>(ref[1]),
                                        static_cast<double>(ref[2])};
                EXPECT_LT(Distance(fix.p, refD), 0.01)
                    << "1 cm: the same estimator, stopped at convergence";
                EXPECT_LT(Distance(fix.p, c.truth), 60.0) << "10-m code noise";
                ++runs;
            }
        }
    }
    // Eight places, four distances and two aiding modes; a change to the list of places shows up
    // here.
    EXPECT_EQ(runs, 64);
}

TEST_F(InitialFix, NoiseFreeWithinThreeMetresOfTheTruth) {
    for (const Place& place : kWorld) {
        SCOPED_TRACE(place.name);
        // The start lies 50 km off: 40 km north and 30 km west.
        Cycle c = MakeCycle(place, 0.0, 1, 40000.0, -30000.0);
        c.nav->aiding_height = static_cast<float>(place.height);
        c.nav->height_known = 1;
        const FixOut fix = RunFix(c);
        ASSERT_EQ(fix.status, 0);
        EXPECT_LT(Distance(fix.p, c.truth), 3.0)
            << "3 m: states predicted at the a-priori position";
        // 0.25 ms of light travel is 74,948 m, well within the half millisecond that the common
        // offset can express.
        EXPECT_NEAR(fix.clock, 2.5e-4 * 299792458.0, 5.0) << "the receiver's 0.25-ms clock bias";
        // Compared exactly, since a good fix reports this fixed value and not a sigma computed
        // from its residuals.
        EXPECT_EQ(fix.sigma, 19.9) << "a good fix reports 19.9 m";
        EXPECT_TRUE(log_.Traced("a1eD"));
    }
}

TEST_F(InitialFix, ExcludesClearOutliersOnly) {
    struct Case {
        const char* what;
        int sats;
        std::vector<std::pair<int, double>> errors;  // measurement index, metres added
        std::set<int> excluded;                      // measurement indices expected out
        uint32_t optionFlags;
    };
    // The first two cases lie on either side of the exclusion limit. The next two have errors
    // large enough to exclude, but the option bit or the number of measurements prevents it.
    const Case cases[] = {
        {"200 m among 9 is excluded", 9, {{4, 200.0}}, {4}, 0},
        {"90 m among 9 stays", 9, {{4, 90.0}}, {}, 0},
        {"no exclusion with bit 0 of the options", 9, {{4, 200.0}}, {}, 1},
        {"no exclusion below 7 measurements", 6, {{2, 400.0}}, {}, 0},
        // Measurement 4 goes first; the rows after it move up, so the largest
        // misclosure in row 5 then belongs to measurement 6.
        {"a second exclusion after an earlier one", 10, {{3, 600.0}, {5, 250.0}}, {3, 5}, 0},
        {"three exclusions at most",
         10,
         {{6, 3000.0}, {7, 1000.0}, {8, 400.0}, {9, 200.0}},
         {6, 7, 8},
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Cycle c = MakeCycle(kWorld[0], 0.0, 1, 20000.0, 20000.0, k.sats);
        ASSERT_EQ(static_cast<int>(c.meas.size()), k.sats);
        for (const auto& e : k.errors) {
            // An added error can carry the code phase past one light millisecond, where it starts
            // again from 0. The errors in the table are positive, so wrapping at the upper end is
            // enough.
            double v = c.meas[e.first].codePhase + e.second;
            if (v >= static_cast<double>(kLightMs)) v -= static_cast<double>(kLightMs);
            c.meas[e.first].codePhase = static_cast<float>(v);
        }
        // The record was filled when the cycle was made; loading again takes the altered code
        // phases into it.
        c.Load();
        c.nav->option_flags = k.optionFlags;
        c.nav->height_aid_mode = 0;
        c.nav->aiding_height = 500.0f;
        c.nav->height_known = 1;
        const FixOut fix = RunFix(c);
        ASSERT_EQ(fix.status, 0);
        // Rows before any exclusion: the measurements, plus one if the altitude row is used.
        const int u = k.sats + NvNavFixAltitudeAided(k.sats, 0);
        EXPECT_EQ(fix.rows, u - static_cast<int>(k.excluded.size()));
        // The solution of the reference without exactly the expected measurements.
        LD ref[3], clock;
        // Leaving out exactly the expected indices tells a right exclusion from a wrong one, which
        // a row count alone cannot do.
        ReferenceFix(c, k.excluded, u > k.sats, 500.0f, ref, &clock);
        const double refD[3] = {static_cast<double>(ref[0]), static_cast<double>(ref[1]),
                                static_cast<double>(ref[2])};
        EXPECT_LT(Distance(fix.p, refD), 0.01) << "the expected measurements out";
        // Where an error stays in, as with the 90 m one or the fourth of four outliers, the
        // solution is pulled off the truth and has to match the reference instead.
        if (k.excluded.size() == k.errors.size()) {
            EXPECT_LT(Distance(fix.p, c.truth), 3.0)
                << "every outlier out: the noise-free solution";
        }
    }
}

TEST_F(InitialFix, FewMeasurementsAndTheAltitudeRow) {
    // Fewer than 3: -6, outputs untouched.
    Cycle two = MakeCycle(kWorld[0], 0.0, 1, 1000.0, 0.0, 2);
    // Filled with marker values and passed directly, because RunFix would put the a-priori
    // position into p.
    FixOut out;
    out.p[0] = 1.0, out.clock = -7.0, out.sigma = -7.0;
    EXPECT_EQ(NvNavInitialFix(two.nav.get(), &two.nav->kalman, &two.nav->kalman.cov, out.p,
                              &out.clock, &out.sigma),
              -6);
    EXPECT_EQ(out.p[0], 1.0);
    EXPECT_EQ(out.sigma, -7.0);
    EXPECT_TRUE(log_.Traced("a1eG,2"));
    EXPECT_TRUE(log_.Traced("a1eH,2"));

    // Three with no aiding mode still get the altitude row: four rows.
    Cycle three = MakeCycle(kWorld[0], 0.0, 1, 0.0, 7000.0, 3);
    // Three ranges cannot settle three coordinates and a clock; the known height supplies the
    // fourth equation.
    three.nav->aiding_height = 500.0f;
    three.nav->height_known = 1;
    const FixOut fix3 = RunFix(three);
    EXPECT_EQ(fix3.status, 0);
    EXPECT_EQ(fix3.rows, 4);
    // Three without a height anybody knows: no fix (a guessed one would be
    // off by the guess's error).
    Cycle unknown = MakeCycle(kWorld[0], 0.0, 1, 0.0, 7000.0, 3);
    // The same cycle without height_known set, so the altitude row is not available and three rows
    // remain.
    EXPECT_EQ(RunFix(unknown).status, -6);
    EXPECT_EQ(fix3.sigma, 19.9);
    LD ref[3], clock;
    ReferenceFix(three, {}, true, 500.0f, ref, &clock);
    const double refD[3] = {static_cast<double>(ref[0]), static_cast<double>(ref[1]),
                            static_cast<double>(ref[2])};
    EXPECT_LT(Distance(fix3.p, refD), 0.01);
    EXPECT_LT(Distance(fix3.p, three.truth), 5.0) << "height held at the truth";

    // Seven with mode 1: no altitude row; mode 2 adds it.
    for (int mode = 1; mode <= 2; ++mode) {
        // A new cycle for each mode, so that the second run does not start from a record the first
        // one has changed.
        Cycle seven = MakeCycle(kWorld[0], 0.0, 1, 5000.0, 5000.0, 7);
        seven.nav->height_aid_mode = mode;
        seven.nav->aiding_height = 500.0f;
        seven.nav->height_known = 1;
        EXPECT_EQ(RunFix(seven).rows, mode == 1 ? 7 : 8);
    }

    // More than 15: the first 15 take part.
    Cycle many = MakeCycle(kWorld[0], 0.0, 1, 5000.0, 5000.0);
    while (many.meas.size() < 18) many.meas.push_back(many.meas[many.meas.size() % 5]);
    // The cycle was padded to at least 18 with repeats of its first five measurements. Without
    // noise a repeat agrees with its original, so the bound on the truth holds even if one gets
    // into the first 15.
    many.Load();
    const FixOut fixMany = RunFix(many);
    EXPECT_EQ(fixMany.status, 0);
    EXPECT_EQ(fixMany.rows, 15);
    EXPECT_LT(Distance(fixMany.p, many.truth), 3.0);
}

TEST_F(InitialFix, SingularGeometryFailsEveryPass) {
    Cycle c = MakeCycle(kWorld[0], 0.0, 1, 5000.0, 5000.0, 5);
    // Equal rows have rank one, and even an altitude row would make it two, short of the four
    // unknowns.
    for (size_t j = 1; j < c.meas.size(); ++j) c.meas[j] = c.meas[0];  // one satellite five times
    c.Load();
    c.nav->height_aid_mode = 0;
    const FixOut fix = RunFix(c);
    EXPECT_LT(fix.status, 0);
    EXPECT_TRUE(log_.Traced("a1eI"));
    EXPECT_TRUE(log_.Traced("a1eF,20"));
    EXPECT_EQ(fix.p[0], c.apriori[0]) << "no step taken";
}

// ---- Quality gate and DOPs ------------------------------------------------

TEST(FixGate, DopGateTable) {
    struct Case {
        double dop, sigma;
        int16_t n;
        bool pass;
    };
    // The rows stand in pairs on either side of the limit. With sigma 15 and five satellites, 10.0
    // x 15 = 150 passes and 10.01 x 15 = 150.15 fails; with four, the factor is 21.4, so 7.0 gives
    // 149.8 and 7.01 gives 150.01.
    const Case cases[] = {
        {7.0, 19.9, 4, true},    {7.01, 19.9, 4, false},  {3.0, 19.9, 3, true},
        {3.01, 5.0, 3, false},   {15.0, 8.0, 6, true},    {15.01, 8.0, 6, false},
        {0.1, 300.0, 6, true},   {0.51, 300.0, 6, false}, {10.0, 15.0, 5, true},
        {10.01, 15.0, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "DOP " << c.dop << " sigma " << c.sigma << " n " << c.n);
        EXPECT_EQ(NvNavFixDopGate(c.dop, c.sigma, c.n) == 0, c.pass);
    }
}

TEST(FixGate, VerdictTable) {
    struct Case {
        const char* what;
        int16_t n;
        double sigma;
        NvStatus status;
        int16_t bit7, bit8;
        int32_t aidMode;
        double aided[3], plain[3];
        int16_t flag;
        // Defaulted so that a row has to name it only when the height is unknown.
        bool noHeight = false;  // nobody knows the height: no altitude row
    };
    // The DOPs a case must not use are chosen to give the opposite verdict. In the first row the
    // aided 9 would fail (21.4 x 9 = 192.6), in the second the aided 1 would pass, so reading the
    // wrong set turns the result around.
    const Case cases[] = {
        {"n = 4, HDOP 7.0 passes", 4, 19.9, 0, 0, 0, 0, {9, 9, 9}, {7.0, 8.0, 5.0}, 0},
        {"n = 4, HDOP 7.01 fails", 4, 19.9, 0, 0, 0, 0, {1, 1, 1}, {7.01, 8.0, 5.0}, 1},
        {"VDOP of exactly 30 fails", 6, 8.0, 0, 0, 0, 0, {1, 1, 1}, {2.0, 30.0, 30.0}, 1},
        {"the aided DOPs with altitude aiding",
         5,
         19.9,
         0,
         0,
         0,
         1,
         {2.0, 3.0, 2.0},
         {50.0, 60.0, 40.0},
         0},
        {"the plain DOPs without it", 5, 19.9, 0, 0, 0, 0, {2.0, 3.0, 2.0}, {50.0, 60.0, 40.0}, 1},
        {"the plain DOPs without a known height",
         5,
         19.9,
         0,
         0,
         0,
         1,
         {2.0, 3.0, 2.0},
         {50.0, 60.0, 40.0},
         1,
         true},
        {"bit 8: 20 x 15 = 300 fails", 6, 10.0, 0, 0, 1, 0, {15.0, 16.0, 5.0}, {1, 1, 1}, 1},
        {"bit 8: HDOP 14.9 passes", 6, 10.0, 0, 0, 1, 0, {14.9, 16.0, 5.0}, {1, 1, 1}, 0},
        {"bit 7 passes everything", 6, 140.0, 0, 1, 0, 0, {99, 99, 99}, {99, 99, 99}, 0},
        {"sigma 150 is a failed fix", 6, 150.0, 0, 1, 0, 0, {1, 1, 1}, {1, 1, 1}, 1},
        {"a negative status is a failed fix", 6, 19.9, -6, 1, 0, 0, {1, 1, 1}, {1, 1, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto nav = std::make_unique<SNvNavRecord>();
        std::memset(static_cast<void*>(nav.get()), 0, sizeof *nav);
        nav->nav_meas.n_used = c.n;
        nav->opt_bit7 = c.bit7;
        nav->opt_bit8 = c.bit8;
        nav->height_aid_mode = c.aidMode;
        nav->height_known = c.noHeight ? 0 : 1;
        for (int i = 0; i < 3; ++i) nav->dop_aided[i] = c.aided[i], nav->dop_plain[i] = c.plain[i];
        // Marker values: the position shows whether the reference was moved, and the 7 shows that
        // both verdicts write the flag.
        nav->reference_ecef[0] = 1.0;
        nav->comb_reset_flag = 7;
        const double p[3] = {4346000.0, 505000.0, 4617000.0};
        // The call returns 0 for a refused fix as well; the verdict is in comb_reset_flag, where 1
        // means refused.
        EXPECT_EQ(NvNavFixGate(nav.get(), p, c.sigma, c.status), 0);
        EXPECT_EQ(nav->comb_reset_flag, c.flag);
        // Moving the reference does not depend on the DOPs: with n = 4 and an HDOP of 7.01 the
        // flag is 1, yet the reference takes the new position. A sigma of 150 or a negative status
        // leaves it alone, even with bit 7 set.
        const bool moved = c.sigma < 150.0 && c.status >= 0;
        EXPECT_EQ(nav->reference_ecef[0], moved ? p[0] : 1.0)
            << "only a usable fix moves the reference";
    }
}

// DOPs of the fix geometry against long double, and the height uncertainty.
TEST(FixGate, DopsOfTheFixGeometry) {
    NvLogSinkCapture log;
    log.Install();
    const double sky[][2] = {{227.5, 10.8}, {286.4, 58.5}, {56.6, 45.4}, {97.8, 13.7},
                             {216.0, 12.6}, {148.2, 32.0}, {330.2, 8.0}, {20.0, 70.0}};
    // Covers the three ranges of behaviour: 2 is too few, 3 has DOPs only with the vertical row,
    // and from 4 on the plain geometry stands by itself.
    for (int n = 2; n <= 8; ++n) {
        SCOPED_TRACE(testing::Message() << n << " measurements");
        auto nav = std::make_unique<SNvNavRecord>();
        std::memset(static_cast<void*>(nav.get()), 0, sizeof *nav);
        // Has to follow the memset, which would wipe whatever the layout sets in the filter.
        NvKalmanLayout(&nav->kalman);
        SNvNavResult result{};
        nav->result = &result;
        nav->nav_meas.n_used = static_cast<int16_t>(n);
        NvGeodeticToEcef(std::array<double, 3>{46.5197 * kDeg, 6.6323 * kDeg, 500.0}.data(),
                         nav->reference_ecef);
        LD g[9][4] = {};
        for (int i = 0; i < n; ++i) {
            const double az = sky[i][0] * kDeg, el = sky[i][1] * kDeg, r = 2.2e7;
            const double N = r * std::cos(el) * std::cos(az), E = r * std::cos(el) * std::sin(az),
                         U = r * std::sin(el);
            // The record counts these from 1, so measurement i goes into slot i + 1; the
            // components are north, east and up in metres.
            nav->meas_corr[i + 1][0] = N, nav->meas_corr[i + 1][1] = E,
                               nav->meas_corr[i + 1][2] = U;
            // The reference row is the unit vector in the order east, north, up with its sign
            // turned. Neither the order of the two horizontal axes nor the sign changes the DOPs,
            // which use squares and the sum of both axes.
            g[i][0] = -E / r, g[i][1] = -N / r, g[i][2] = -U / r, g[i][3] = 1;
        }
        // A marker no DOP can equal, to show that the case of two measurements writes nothing.
        nav->dop_plain[0] = -1.0;
        EXPECT_EQ(NvNavFixDop(nav.get(), 19.9), 0);
        if (n < 3) {
            EXPECT_TRUE(log.Traced("a1ex,2"));
            EXPECT_EQ(nav->dop_plain[0], -1.0) << "DOPs untouched";
            continue;
        }
        // Aided: the geometry with the vertical row; plain: without it.
        auto dops = [&](int rows, bool vertical, LD out[3]) {
            // The normal matrix on the left and the identity on the right; elimination turns the
            // right half into the inverse, up to the division by the diagonal.
            LD N[4][8] = {};
            for (int r = 0; r < rows + (vertical ? 1 : 0); ++r) {
                // The vertical row touches the height alone and counts as much as one satellite,
                // since no weights enter the DOPs.
                LD row[4] = {0, 0, 1, 0};
                if (r < rows)
                    for (int j = 0; j < 4; ++j) row[j] = g[r][j];
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j) N[i][j] += row[i] * row[j];
            }
            for (int i = 0; i < 4; ++i) N[i][4 + i] = 1;
            // No pivoting is needed: with four independent rows the normal matrix is positive
            // definite, and its pivots stay above zero.
            for (int col = 0; col < 4; ++col) {
                for (int r = 0; r < 4; ++r) {
                    if (r == col) continue;
                    const LD f = N[r][col] / N[col][col];
                    for (int j = 0; j < 8; ++j) N[r][j] -= f * N[col][j];
                }
            }
            LD q[3];
            for (int i = 0; i < 3; ++i) q[i] = N[i][4 + i] / N[i][i];
            // Stored in the record's order: horizontal, position, vertical.
            out[0] = std::sqrt(q[0] + q[1]);
            out[1] = std::sqrt(q[0] + q[1] + q[2]);
            out[2] = std::sqrt(q[2]);
        };
        LD aided[3];
        dops(n, true, aided);
        // The tolerance is relative, one part in 10^9, because the DOPs of a poor geometry can be
        // large.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(nav->dop_aided[i], static_cast<double>(aided[i]),
                        1e-9 * static_cast<double>(aided[i]));
        // With three measurements the plain matrix has no inverse, so the plain DOPs repeat the
        // aided ones and the height uncertainty is a fixed 500.
        if (n >= 4) {
            LD plain[3];
            dops(n, false, plain);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(nav->dop_plain[i], static_cast<double>(plain[i]),
                            1e-9 * static_cast<double>(plain[i]));
            // The sigma of 19.9 counts as 20 here. A vertical DOP of 1.5 would give 2 x 20 x 1.5 +
            // 50 = 110.
            EXPECT_NEAR(result.navTerms[3], 2.0 * 20.0 * static_cast<double>(plain[2]) + 50.0,
                        1e-8);
        } else {
            EXPECT_EQ(result.navTerms[3], 500.0);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(nav->dop_plain[i], nav->dop_aided[i]);
        }
    }
    // The uncertainty takes the sigma above 20.
    auto nav = std::make_unique<SNvNavRecord>();
    std::memset(static_cast<void*>(nav.get()), 0, sizeof *nav);
    NvKalmanLayout(&nav->kalman);
    SNvNavResult result{};
    nav->result = &result;
    nav->nav_meas.n_used = 5;
    // Lines of sight of length 1 are enough, as the DOPs depend on directions.
    for (int i = 0; i < 5; ++i) {
        const double az = sky[i][0] * kDeg, el = sky[i][1] * kDeg;
        nav->meas_corr[i + 1][0] = std::cos(el) * std::cos(az);
        nav->meas_corr[i + 1][1] = std::cos(el) * std::sin(az);
        nav->meas_corr[i + 1][2] = std::sin(el);
    }
    // 45 lies above the floor of 20 and is used as it is: a vertical DOP of 1.5 would give 185.
    // The expected value takes the DOP from this same call, so the check is on the sigma.
    NvNavFixDop(nav.get(), 45.0);
    EXPECT_DOUBLE_EQ(result.navTerms[3], 2.0 * 45.0 * nav->dop_plain[2] + 50.0);
}

}  // namespace

}  // namespace trninitialfix_test
}  // namespace
