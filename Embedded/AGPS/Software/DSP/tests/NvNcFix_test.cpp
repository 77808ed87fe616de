// Snapshot position fix on synthetic skies of 2022-01-01 and on its worked
// values: pseudorange resolution, grid tables, bias wrap, validation limits,
// DOP pairs and the failure paths of the entry point.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NavSim.h"
#include "NavSimFix.h"
#include "NvGeodesy.h"
#include "NvNcFix.h"
#include "NvSampleFormat.h"

namespace {

constexpr double kPi = 3.141592653589793;
// Metres of range per millisecond of travel time. The pseudorange tests divide by it, so that an
// expected range can be read as a travel time: 21,704,973.84 m is 72.4 ms.
constexpr double kMetresPerMs = 299792.458;
const std::string kBrdc2022 = std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n";

using FixRun = navsim::NcFixRun;

// Takes the elevation mask in degrees and hands it on in radians. Callers build a new NcFixInputs
// for each run, because preparing a fix can clear usable flags in the list and a second run on the
// same inputs would then start from different data.
FixRun RunFix(navsim::Predictor* predictor, navsim::NcFixInputs* in,
              double elevationMaskDeg = 5.0) {
    return navsim::RunNcFix(predictor, in, elevationMaskDeg * kPi / 180.0);
}

// Horizontal and vertical error of an ECEF position against the truth.
void Errors(const double ecef[3], const double truth[3], double* horizontal, double* vertical) {
    // The first two local components are horizontal and the third points up. The vertical error
    // keeps its sign, so a limit on its size needs fabs at the caller: a local difference of (3,
    // 4, -2) gives 5 m horizontal and -2 m vertical.
    double local[3];
    NvEcefDifferenceToLocal(ecef, truth, local);
    *horizontal = std::hypot(local[0], local[1]);
    *vertical = local[2];
}

// Holds one sky, which makes the measurements, and one predictor, which gives the fix its
// satellite states. Both are loaded once and shared by the tests of the suite. A test that sets
// clockOverride, calls or failFromCall does so on its own copy of the predictor, or the setting
// would reach the tests that run after it.
class SyntheticSky : public ::testing::Test {
protected:
    // Both loads read the same ephemeris, so in this suite the predicted orbits agree with those
    // behind the measurements and the bounds need no room for orbit error. The test with precise
    // orbits further down covers that error.
    static void SetUpTestSuite() {
        sky_ = new navsim::Sky;
        predictor_ = new navsim::Predictor;
        std::string error;
        ASSERT_TRUE(sky_->LoadRinex(kBrdc2022, &error)) << error;
        ASSERT_TRUE(navsim::LoadPredictor(kBrdc2022, predictor_, &error)) << error;
    }
    static void TearDownTestSuite() {
        delete sky_;
        delete predictor_;
    }
    static navsim::Sky* sky_;
    static navsim::Predictor* predictor_;
};
navsim::Sky* SyntheticSky::sky_ = nullptr;
navsim::Predictor* SyntheticSky::predictor_ = nullptr;

}  // namespace

// ---- Whole fix on synthetic skies ------------------------------------------

TEST_F(SyntheticSky, AcceptsEveryPlaceOnEarthWithFiveSatellitesOrMore) {
    struct Place {
        const char* name;
        double lat, lon, height;
    };
    // The places sit where an index ends or wraps: a tenth of a degree from each pole, on the
    // equator, at longitude zero and on both sides of 180 degrees. The other two add ordinary
    // latitudes with a height above the ellipsoid.
    const Place places[] = {
        {"south pole", -89.9, 30.0, 0.0},     {"north pole", 89.9, -120.0, 0.0},
        {"equator", 0.0, 100.0, 500.0},       {"0/0", 0.0, 0.0, 0.0},
        {"east of 180", 10.0, 179.9, 500.0},  {"west of 180", -20.0, -179.9, 0.0},
        {"lausanne", 46.5197, 6.6323, 500.0}, {"high plateau", -16.5, -68.15, 2850.0},
    };
    // The last day of week 2190 starts at 518,400 s, so these epochs run from 00:01 to 23:30 of
    // that day. The last one is 1,800 s short of the week's end at 604,800 s; crossing it has a
    // test of its own.
    const double times[] = {518460.0, 540000.0, 561600.0, 583200.0, 603000.0};
    struct Noise {
        const char* name;
        double codeM, dopplerHz, commonMs, boundM;
    };
    const Noise noises[] = {
        {"noise-free", 0.0, 0.0, 0.0, 150.0},
        {"noisy, early", 10.0, 2.0, -0.5, 300.0},
        {"noisy, late", 10.0, 2.0, 0.5, 300.0},
    };
    int runs = 0;
    uint32_t seed = 7;
    for (const Place& p : places) {
        for (double tow : times) {
            for (const Noise& n : noises) {
                SCOPED_TRACE(testing::Message() << p.name << " at " << tow << ", " << n.name);
                navsim::Receiver rx{p.lat, p.lon, p.height, 0.000123, 0.0};
                // The seed moves on before the satellite count is looked at, so a skipped
                // combination still uses one up. The noise of a given place, time and noise level
                // therefore does not depend on which earlier combinations were skipped.
                const navsim::SnapshotOptions o =
                    navsim::Noisy(n.codeM, n.dopplerHz, n.commonMs, seed++);
                const navsim::Snapshot snap = navsim::MakeSnapshot(*sky_, rx, 2190, tow, o);
                if (snap.observations.size() < 5) continue;
                navsim::NcFixInputs in = navsim::ToNcFixInputs(snap);
                in.list.heightM = static_cast<float>(p.height);  // the caller knows the height
                const FixRun r = RunFix(predictor_, &in);
                ++runs;
                ASSERT_EQ(r.result, 0) << snap.observations.size() << " satellites";
                EXPECT_EQ(r.solution.status, 0);
                double h = 0, v = 0;
                const double at[3] = {r.solution.x, r.solution.y, r.solution.z};
                Errors(at, snap.truthEcef, &h, &v);
                EXPECT_LT(h, n.boundM)
                    << "horizontal error (m): coarse states from the Earth's centre";
                EXPECT_EQ(r.solution.week, in.measurementTime.week);
                EXPECT_EQ(r.solution.seconds, in.measurementTime.seconds);
                EXPECT_GE(r.satelliteCount, 5);
                // Index 0 is the DOP from the satellites alone and index 1 the one with the height
                // row added. One more row cannot make the geometry worse; the 1e-9 allows for
                // rounding where the two come out nearly equal.
                EXPECT_LE(r.hdop[1], r.hdop[0] + 1e-9) << "the height row can only help";
                EXPECT_LT(r.pdop[0], 100.0);
            }
        }
    }
    // Eight places, five times and three noise levels give at most 120 runs. Skipped snapshots are
    // not counted, so this floor keeps the test from passing because nearly everything was
    // skipped.
    EXPECT_GT(runs, 60) << "most places see five satellites or more";
}

// The Dopplers of a crystal off by the drift the search allows carry its
// clock drift (1,289 m/s at 4.3 ppm) in every range rate: the grid must
// still find the place.
TEST_F(SyntheticSky, FixesOnACrystalOffByTheDriftTheSearchAllows) {
    struct Place {
        const char* name;
        double lat, lon, height;
    };
    const Place places[] = {{"sea level, south", -34.0, -58.0, 0.0},
                            {"high plateau", -16.5, -68.1, 3640.0},
                            {"north", 61.0, 25.0, 100.0}};
    for (const Place& p : places) {
        // The drift shifts all the range rates by the same amount, so it shows in their mean and
        // not in their spread. At 4.3 ppm the Dopplers move by about 6,774 Hz at L1. Both signs
        // are run, since the shift can add to or work against the satellites' own Doppler.
        for (double ppm : {-4.3, -4.0, -2.0, 2.0, 4.0, 4.3}) {
            for (double tow : {540000.0, 594000.0}) {
                SCOPED_TRACE(testing::Message() << p.name << " at " << ppm << " ppm, " << tow);
                // The last receiver field is a fraction, not ppm: 4.3 ppm goes in as 4.3e-6.
                navsim::Receiver rx{p.lat, p.lon, p.height, 0.000123, ppm * 1e-6};
                const navsim::Snapshot snap =
                    navsim::MakeSnapshot(*sky_, rx, 2190, tow, navsim::Noisy(5.0, 2.0, 0.0, 11));
                if (snap.observations.size() < 5) continue;
                navsim::NcFixInputs in = navsim::ToNcFixInputs(snap);
                in.list.heightM = static_cast<float>(p.height);
                const FixRun r = RunFix(predictor_, &in);
                ASSERT_EQ(r.result, 0) << snap.observations.size() << " satellites";
                double h = 0, v = 0;
                const double at[3] = {r.solution.x, r.solution.y, r.solution.z};
                Errors(at, snap.truthEcef, &h, &v);
                EXPECT_LT(h, 150.0);
            }
        }
    }
}

// With four or five satellites the height row decides the height, and the
// height's error goes into the position: a receiver at 2,850 m fixed with
// its row at the ellipsoid lies hundreds of metres off; held to the height
// its host gave, it lies where the pseudorange noise puts it. Without noise
// the height is the truth's (a row under the geocentric latitude missed it by
// 70 m at mid-latitudes), the position within the iterations' last step
// (they stop under 10 m).
TEST_F(SyntheticSky, FewSatellitesInTheMountainsFixAtTheGivenHeight) {
    struct Case {
        const char* name;
        double lat, lon, tow;
        int satellites;
        double codeNoiseM, horizontalWithin, verticalWithin;
    } cases[] = {
        {"Alps, four satellites", 46.02, 7.75, 554400.0, 4, 10.0, 150.0, 150.0},
        {"Alps, five satellites", 46.02, 7.75, 554400.0, 5, 10.0, 150.0, 150.0},
        {"Andes, four satellites", -16.5, -68.15, 540000.0, 4, 10.0, 150.0, 150.0},
        {"Andes, five satellites", -16.5, -68.15, 540000.0, 5, 10.0, 150.0, 150.0},
        {"Alps, four satellites, no noise", 46.02, 7.75, 554400.0, 4, 0.0, 25.0, 5.0},
        {"Caucasus, five satellites, no noise", 43.35, 42.44, 554400.0, 5, 0.0, 25.0, 5.0},
    };
    constexpr double kHeight = 2850.0;
    uint32_t seed = 21;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        navsim::Receiver rx{k.lat, k.lon, kHeight, 0.000123, 0.0};
        // A code noise of zero also turns off the Doppler noise and the common error, so the "no
        // noise" cases are free of all three and can be held to the tighter 25 m and 5 m limits.
        navsim::SnapshotOptions o = navsim::Noisy(k.codeNoiseM, k.codeNoiseM > 0.0 ? 2.0 : 0.0,
                                                  k.codeNoiseM > 0.0 ? 0.3 : 0.0, seed++);
        o.maxSatellites = k.satellites;
        o.elevationMaskDeg = 15.0;
        const navsim::Snapshot snap = navsim::MakeSnapshot(*sky_, rx, 2190, k.tow, o);
        // maxSatellites is only an upper limit. Without this check a sky with fewer satellites
        // above 15 degrees would run a four-satellite case under the name of five.
        ASSERT_EQ(static_cast<int>(snap.observations.size()), k.satellites);
        double horizontal[2] = {}, vertical[2] = {};
        // Both passes use the same snapshot and so the same noise; the height given to the row is
        // the one difference. Pass 0 puts the row at the ellipsoid, pass 1 at the receiver's 2,850
        // m, and the errors are kept side by side to be compared after the loop.
        for (int given = 0; given < 2; ++given) {
            navsim::NcFixInputs in = navsim::ToNcFixInputs(snap);
            in.list.heightM = given ? static_cast<float>(kHeight) : 0.0f;
            const FixRun r = RunFix(predictor_, &in, 15.0);
            ASSERT_GE(r.result, -2603) << "solved (accepted or refused by the validation)";
            const double at[3] = {r.solution.x, r.solution.y, r.solution.z};
            Errors(at, snap.truthEcef, &horizontal[given], &vertical[given]);
        }
        EXPECT_LT(horizontal[1], k.horizontalWithin)
            << "the code noise through a four- or five-satellite geometry";
        EXPECT_LT(std::fabs(vertical[1]), k.verticalWithin);
        EXPECT_GT(std::fabs(vertical[0]), 1000.0)
            << "at the ellipsoid the height is kilometres off";
        EXPECT_LT(horizontal[1], horizontal[0]);
    }
}

// Without a height the row keeps the fix's own surface: the ellipsoid's
// radius at the geocentric latitude, tens of metres above the ellipsoid away
// from the equator and the poles. Four noiseless satellites of a receiver on
// that surface leave the row nothing to pull: the fix lands on the receiver.
// A row at the ellipsoid itself would put it as far below as the surface lies
// above, and move every autonomous fix that starts from it.
TEST_F(SyntheticSky, WithoutAHeightFourSatellitesLandOnTheRowsOwnSurface) {
    struct Case {
        const char* name;
        double lat, lon, tow, surfaceAboveAtLeast;
    } cases[] = {
        {"Lausanne", 46.5197, 6.6323, 554400.0, 60.0},
        {"Caucasus", 43.35, 42.44, 554400.0, 60.0},
        {"Andes", -16.5, -68.15, 540000.0, 20.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double ground[3], surface[3];
        const double place[3] = {k.lat * kPi / 180.0, k.lon * kPi / 180.0, 0.0};
        NvGeodeticToEcef(place, ground);
        // The geocentric latitude, the angle at the Earth's centre. It differs from the geodetic
        // latitude by up to about 0.19 degrees, with the largest gap near 45 degrees and none at
        // the equator and the poles.
        const double psi = std::atan(ground[2] / std::hypot(ground[0], ground[1]));
        // The geocentric angle is put in where a geodetic latitude is expected. This gives the
        // radius of an ellipsoid point slightly nearer the equator, which is larger than the
        // radius under the place itself. The excess is about 72 m times the squared sine of twice
        // the latitude: some 71 m at Lausanne and 21 m at -16.5 degrees, hence the limits of 60 m
        // and 20 m in the cases.
        const double onSurface[3] = {psi, 0.0, 0.0};
        NvGeodeticToEcef(onSurface, surface);
        const double radius =
            std::sqrt(surface[0] * surface[0] + surface[1] * surface[1] + surface[2] * surface[2]);
        // Builds the point with that radius along the geocentric direction of the place. The
        // longitude enters here only, as the radius does not depend on it. The receiver is given
        // in geodetic degrees, so the point is converted back before use.
        const double at[3] = {radius * std::cos(psi) * std::cos(place[1]),
                              radius * std::cos(psi) * std::sin(place[1]), radius * std::sin(psi)};
        double geodetic[3];
        NvEcefToGeodetic(at, geodetic);
        // Makes sure that the surface and the ellipsoid are far enough apart to be told apart by
        // the 5 m vertical limit below.
        ASSERT_GT(geodetic[2], k.surfaceAboveAtLeast) << "the surface above the ellipsoid (m)";

        navsim::Receiver rx{geodetic[0] * 180.0 / kPi, geodetic[1] * 180.0 / kPi, geodetic[2],
                            0.000123, 0.0};
        navsim::SnapshotOptions o = navsim::Noisy(0.0, 0.0, 0.0, 5);
        o.maxSatellites = 4;
        o.elevationMaskDeg = 15.0;
        const navsim::Snapshot snap = navsim::MakeSnapshot(*sky_, rx, 2190, k.tow, o);
        ASSERT_EQ(snap.observations.size(), 4u);
        navsim::NcFixInputs in = navsim::ToNcFixInputs(snap);
        in.list.heightM = 0.0f;
        const FixRun r = RunFix(predictor_, &in, 15.0);
        ASSERT_GE(r.result, -2603) << "solved (accepted or refused by the validation)";
        double horizontal = 0, vertical = 0;
        const double fix[3] = {r.solution.x, r.solution.y, r.solution.z};
        Errors(fix, snap.truthEcef, &horizontal, &vertical);
        EXPECT_LT(std::fabs(vertical), 5.0);
        EXPECT_LT(horizontal, 25.0) << "within the iterations' last step";
    }
}

TEST(NcFixOrbitError, PreciseSkyFixedWithTheBroadcastOfTheDay) {
    // Measurements from IGS final orbits and clocks of 2010-07-01; the fix
    // predicts from that day's broadcast ephemeris (metres of orbit error,
    // a few metres of clock error).
    navsim::Sky precise;
    navsim::Predictor predictor;
    std::string error;
    ASSERT_TRUE(precise.LoadSp3(std::string(NV_GPS_DATA_DIR) + "/igs15904.sp3", &error)) << error;
    ASSERT_TRUE(
        navsim::LoadPredictor(std::string(NV_GPS_DATA_DIR) + "/brdc1820.10n", &predictor, &error))
        << error;
    struct Place {
        const char* name;
        double lat, lon, height;
    };
    const Place places[] = {{"lausanne", 46.5197, 6.6323, 500.0},
                            {"south", -45.0, 170.0, 0.0},
                            {"equator", 0.0, -75.0, 0.0},
                            {"north", 70.0, -150.0, 200.0}};
    // These are 02:00, 08:00, 14:00 and 20:00 on day 4 of week 1590, so all the epochs lie within
    // the day that the orbit and broadcast files are for.
    const double times[] = {352800.0, 374400.0, 396000.0, 417600.0};
    int runs = 0;
    for (const Place& p : places) {
        for (double tow : times) {
            for (int noisy = 0; noisy < 2; ++noisy) {
                SCOPED_TRACE(testing::Message()
                             << p.name << " at " << tow << (noisy ? ", noisy" : ""));
                navsim::SnapshotOptions o;
                o.codeNoiseM = noisy ? 10.0 : 0.0;
                o.dopplerNoiseHz = noisy ? 2.0 : 0.0;
                o.commonErrorMs = noisy ? 0.4 : 0.0;
                // The seed follows the number of completed runs, so a skipped snapshot does not
                // use one up, and the runs still differ from one another in their noise.
                o.seed = static_cast<uint32_t>(runs + 1);
                const navsim::Snapshot snap = navsim::MakeSnapshot(
                    precise, {p.lat, p.lon, p.height, -0.0002, 0.0}, 1590, tow, o);
                if (snap.observations.size() < 5) continue;
                navsim::NcFixInputs in = navsim::ToNcFixInputs(snap);
                const FixRun r = RunFix(&predictor, &in);
                ++runs;
                ASSERT_EQ(r.result, 0);
                double h = 0, v = 0;
                const double at[3] = {r.solution.x, r.solution.y, r.solution.z};
                Errors(at, snap.truthEcef, &h, &v);
                EXPECT_LT(h, noisy ? 300.0 : 150.0) << "horizontal error (m)";
            }
        }
    }
    // Four places, four times and two noise settings give at most 32 runs; more than 20 of them
    // have to see five satellites.
    EXPECT_GT(runs, 20);
}

TEST_F(SyntheticSky, CaptureAcrossTheEndOfTheWeek) {
    // Observations 10 ms apart around the start of week 2191; the measurement
    // time is the first of them, still in week 2190.
    navsim::Receiver rx{46.5197, 6.6323, 500.0, 0.0, 0.0};
    navsim::SnapshotOptions o;
    o.observationSpacingS = -0.01;  // later satellites observed later
    // Only 25 ms of the week remain at this time, so three steps of 10 ms pass its end. That is
    // why the test first asks for enough satellites and then checks that the last observation is
    // in week 2191.
    const navsim::Snapshot snap = navsim::MakeSnapshot(*sky_, rx, 2190, 604799.975, o);
    ASSERT_GE(snap.observations.size(), 5u);
    ASSERT_EQ(snap.observations.back().week, 2191) << "the capture must cross the week's end";
    navsim::NcFixInputs in = navsim::ToNcFixInputs(snap);
    const FixRun r = RunFix(predictor_, &in);
    ASSERT_EQ(r.result, 0);
    // Seconds of the week drop from 604,799 to 0 between two observations. If the difference were
    // taken without the week, some satellites would seem a whole week away from the others and
    // would be rejected or badly predicted.
    EXPECT_EQ(r.rejected, 0u) << "observations of both weeks agree";
    // The fix prepares at most nine satellites, so a fuller sky still reports nine.
    EXPECT_EQ(r.solution.satelliteCount,
              static_cast<int16_t>(std::min<size_t>(9, snap.observations.size())));
    double h = 0, v = 0;
    const double at[3] = {r.solution.x, r.solution.y, r.solution.z};
    Errors(at, snap.truthEcef, &h, &v);
    EXPECT_LT(h, 150.0);
    EXPECT_EQ(r.solution.week, 2190);
    EXPECT_EQ(r.solution.seconds, 604799u);
}

TEST_F(SyntheticSky, TwelveMatchedEntriesUseTheFirstNine) {
    navsim::Receiver rx{46.5197, 6.6323, 500.0, 0.0, 0.0};
    navsim::SnapshotOptions o;
    o.elevationMaskDeg = -10.0;  // every satellite that rises soon, for twelve of them
    o.maxSatellites = 12;
    const navsim::Snapshot snap = navsim::MakeSnapshot(*sky_, rx, 2190, 554400.0, o);
    ASSERT_EQ(snap.observations.size(), 12u);
    navsim::NcFixInputs in = navsim::ToNcFixInputs(snap);
    // The fix gets the same mask of -10 degrees as the snapshot. With the usual 5 degrees the low
    // satellites would be screened out after the fix, and the DOP count below could fall short of
    // nine.
    const FixRun r = RunFix(predictor_, &in, -10.0);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.solution.satelliteCount, 9);
    // The nine are taken in list order, not by strength or elevation. The three left over keep
    // usable at 1 and are not reported as rejected: they are surplus, not faulty.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(r.solution.satellites[k], snap.observations[k].prn);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(in.list.entries[k].usable, 1);
    EXPECT_EQ(r.rejected, 0u);
    EXPECT_EQ(r.satelliteCount, 9) << "DOP rows: satellites with a prepared record";
}

TEST_F(SyntheticSky, TooFewSatellitesOrClocks) {
    navsim::Receiver rx{46.5197, 6.6323, 500.0, 0.0, 0.0};
    navsim::SnapshotOptions o;
    const navsim::Snapshot snap = navsim::MakeSnapshot(*sky_, rx, 2190, 554400.0, o);
    ASSERT_GE(snap.observations.size(), 4u);

    {
        SCOPED_TRACE("two satellites");
        // The cut-down copies come from one snapshot, so the cases differ in the number of
        // satellites and not in the sky or the epoch.
        navsim::Snapshot two = snap;
        two.observations.resize(2);
        navsim::NcFixInputs in = navsim::ToNcFixInputs(two);
        NvLogSinkCapture capture;
        capture.Install();
        const FixRun r = RunFix(predictor_, &in);
        EXPECT_EQ(r.result, -6);
        EXPECT_EQ(r.errorFlags, 2u);
        EXPECT_TRUE(capture.Traced("a11D"));
        EXPECT_TRUE(capture.Traced("a11b"));
    }
    {
        SCOPED_TRACE("three satellites, one clock unusable");
        navsim::Snapshot three = snap;
        three.observations.resize(3);
        navsim::NcFixInputs in = navsim::ToNcFixInputs(three);
        navsim::Predictor marked = *predictor_;
        // clockOverride is indexed by the satellite number itself, unlike dataTimes and
        // referenceBitPhases, which use the number less one. A clock of 10,000 s is unusable, so
        // three satellites are predicted but two remain to solve with. The fix therefore gets past
        // the first count, which stops the two-satellite case with -6, and ends with -2600
        // instead.
        marked.clockOverride[three.observations[1].prn] = 10000.0;
        NvLogSinkCapture capture;
        capture.Install();
        const FixRun r = RunFix(&marked, &in);
        EXPECT_EQ(r.result, -2600);
        // All three coordinates are set to exactly -1, so a caller can tell this result from a
        // position.
        EXPECT_EQ(r.solution.x, -1.0);
        EXPECT_EQ(r.solution.y, -1.0);
        EXPECT_EQ(r.solution.z, -1.0);
        EXPECT_TRUE(capture.Traced("a11D")) << "three predicted: the fix goes on";
        EXPECT_TRUE(capture.Traced("a11v,2"));
        EXPECT_TRUE(capture.Traced("a10K"));
        EXPECT_EQ(r.errorFlags, 0u);
    }
}

TEST_F(SyntheticSky, RejectedSolutionStillReportsItsGeometry) {
    navsim::Receiver rx{46.5197, 6.6323, 500.0, 0.0, 0.0};
    navsim::SnapshotOptions o;
    const navsim::Snapshot snap = navsim::MakeSnapshot(*sky_, rx, 2190, 554400.0, o);
    ASSERT_GE(snap.observations.size(), 6u);
    navsim::NcFixInputs in = navsim::ToNcFixInputs(snap);
    // One Doppler 2 kHz off: a range-rate spread far above 80 m/s.
    in.set.entries[2].doppler += 2000.0f;
    navsim::Predictor counting = *predictor_;
    counting.calls = 0;
    const FixRun r = RunFix(&counting, &in);
    // An offset of 2,000 Hz is about 381 m/s at L1. One such value among nine otherwise equal
    // rates has a sample standard deviation of 381 / 3 = 127 m/s, above the limit of 80. With
    // fewer satellites the spread is larger still.
    EXPECT_EQ(r.result, -2603);
    EXPECT_EQ(r.solution.status, 2);
    EXPECT_EQ(r.solution.clockBias, 0.0);
    // The first pass asks for each measured satellite at most once, so more calls than
    // measurements would show that a refused position had been used for a second prediction.
    EXPECT_LE(counting.calls, static_cast<int>(in.set.count)) << "no second prediction";
    // Flag 8 stands for a second prediction that failed. Here it was not tried at all, so the flag
    // has to stay clear.
    EXPECT_EQ(r.errorFlags & 8u, 0u);
    EXPECT_EQ(r.aboveMask, 0u) << "no elevation screening without the second prediction";
    EXPECT_GE(r.satelliteCount, 6);
    EXPECT_LT(r.pdop[0], 100.0);
}

TEST_F(SyntheticSky, SecondPredictionFailureKeepsTheFixAndScreensNothing) {
    navsim::Receiver rx{46.5197, 6.6323, 500.0, 0.0, 0.0};
    const navsim::Snapshot snap = navsim::MakeSnapshot(*sky_, rx, 2190, 554400.0, {});
    navsim::NcFixInputs in = navsim::ToNcFixInputs(snap);
    navsim::Predictor clean = *predictor_;
    // This run only counts predictor calls. A successful fix predicts the satellites twice, so
    // half the count is where the second pass begins: with 18 calls, nine belong to the first pass
    // and failFromCall becomes 9. Changing the number of passes in the fix would break this
    // division.
    clean.calls = 0;
    navsim::NcFixInputs first = navsim::ToNcFixInputs(snap);
    ASSERT_EQ(RunFix(&clean, &first).result, 0);
    navsim::Predictor failing = *predictor_;
    failing.calls = 0;
    failing.failFromCall = clean.calls / 2;  // the second of two equal passes
    const FixRun r = RunFix(&failing, &in);
    // By the time the second prediction fails the position has been solved and accepted, so it is
    // kept and the failure shows in flag 8 alone. Elevations need that prediction, so the mask of
    // satellites above the limit stays empty.
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.errorFlags, 8u);
    EXPECT_EQ(r.aboveMask, 0u);

    navsim::NcFixInputs again = navsim::ToNcFixInputs(snap);
    const FixRun screened = RunFix(predictor_, &again, 30.0);
    ASSERT_EQ(screened.result, 0);
    // Satellite n has bit n - 1. The bits expected are those of satellites at least half a degree
    // above the mask, because the fix works out elevations from its own position and may decide
    // differently close to 30 degrees. For the same reason the result must contain these bits but
    // need not equal them.
    uint32_t expected = 0;
    for (const navsim::Observation& ob : snap.observations)
        if (ob.elevationDeg >= 30.0 + 0.5) expected |= 1u << (ob.prn - 1);
    EXPECT_EQ(screened.aboveMask & expected, expected) << "satellites well above 30 degrees";
    EXPECT_LT(screened.satelliteCount, static_cast<int32_t>(snap.observations.size()));
    EXPECT_EQ(screened.satelliteCount, __builtin_popcount(screened.aboveMask));
}

TEST_F(SyntheticSky, DataAgeAndScreening) {
    navsim::Receiver rx{46.5197, 6.6323, 500.0, 0.0, 0.0};
    const navsim::Snapshot snap = navsim::MakeSnapshot(*sky_, rx, 2190, 554400.0, {});
    ASSERT_GE(snap.observations.size(), 7u);
    struct Case {
        const char* name;
        double ageS;  // measurement time minus data time
        bool kept;
        const char* trace;
    };
    // The limit of 900 s is inclusive in both directions, and one millisecond more drops the
    // satellite. The trace tells the two sides apart: a11e for data older than the measurement,
    // a11f for data newer than it.
    const Case cases[] = {
        {"900 s before", 900.0, true, nullptr},
        {"900 s after", -900.0, true, nullptr},
        {"900.001 s before", 900.001, false, "a11e"},
        {"900.001 s after", -900.001, false, "a11f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        navsim::NcFixInputs in = navsim::ToNcFixInputs(snap);
        // The first observation gets the altered data time, because an entry beyond the ninth
        // would be missing from the solution whatever its age.
        const int prn = snap.observations[0].prn;
        const double data =
            in.measurementTime.seconds + in.measurementTime.nanoseconds * 1e-9 - c.ageS;
        // Splits the data time into whole seconds and nanoseconds so that the single millisecond
        // past the limit survives. The week can stay at 2190, as 900 s either side of 554,400 s
        // does not reach its ends.
        const uint32_t s = static_cast<uint32_t>(std::floor(data));
        in.dataTimes[prn - 1] = {2190, s, static_cast<uint32_t>(std::llround((data - s) * 1e9))};
        NvLogSinkCapture capture;
        capture.Install();
        const FixRun r = RunFix(predictor_, &in);
        ASSERT_EQ(r.result, 0);
        // Looks through the first satelliteCount numbers only; the array beyond that count is not
        // part of the solution.
        const bool used =
            std::find(r.solution.satellites, r.solution.satellites + r.solution.satelliteCount,
                      prn) != r.solution.satellites + r.solution.satelliteCount;
        EXPECT_EQ(used, c.kept);
        if (c.trace) {
            EXPECT_TRUE(capture.Traced(c.trace));
        }
    }

    // Screening: quality 0.99 and numbers outside 1..32 leave; the last
    // measurement takes the gap.
    SNvMeasurementSet set{};
    const uint8_t prns[] = {3, 0, 7, 33, 9, 12};
    const float levels[] = {5, 5, 0.99f, 5, 5, 5};
    for (int k = 0; k < 6; ++k) set.entries[k] = {0, prns[k], 0, 1.0f, 0.0f, levels[k], 0, 0, 0};
    set.count = 6;
    // Of 3, 0, 7, 33, 9, 12, the numbers 0 and 33 are out of range, 7 is too weak and bit 8
    // forbids 9. With the last entry moved into each gap, 12 replaces 0, 9 replaces 7, 33 replaces
    // 9 and then leaves itself, so 3 and 12 remain. A moved entry has to be examined too before
    // the scan goes on.
    NvNcFixScreenMeasurements(&set, 0xFFFFFFFFu & ~(1u << 8));  // 9 not allowed
    ASSERT_EQ(set.count, 2);
    EXPECT_EQ(set.entries[0].prn, 3);
    EXPECT_EQ(set.entries[1].prn, 12);
}

TEST(NcFixEntry, WorkPadChecks) {
    EXPECT_GE(NvNcFixGetWorkPadSize(), 14000u);
    // The tests place an SNvNcFixWorkPad in storage of the reported size, so that size must cover
    // the whole structure.
    EXPECT_GE(NvNcFixGetWorkPadSize(), sizeof(SNvNcFixWorkPad));
    navsim::NcFixInputs in;
    FixRun r;
    struct Case {
        const char* name;
        bool nullPad;
        uint32_t size;
    };
    const Case cases[] = {{"null pad", true, 14000}, {"pad smaller than its tables", false, 64}};
    // Eight 64-bit words are exactly the 64 bytes announced in the second case, and they are
    // aligned like a real pad.
    std::vector<uint64_t> small(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NvLogSinkCapture capture;
        capture.Install();
        // The third argument is null in both cases, so the test relies on the pad being checked
        // before that argument is used.
        const NvStatus st = NvNcFixComputePosition(
            c.nullPad ? nullptr : small.data(), c.size, nullptr, in.referenceBitPhases,
            in.dataTimes, &in.set, &in.measurementTime, &in.list, &r.solution, ~0u, &r.rejected,
            &r.errorFlags, r.pdop, r.hdop, r.vdop, 0.0, &r.satelliteCount, &r.aboveMask);
        EXPECT_EQ(st, -6);
        EXPECT_TRUE(capture.Traced("a11i"));
    }
}

// ---- Pseudorange preparation -----------------------------------------------

TEST(NcFixPseudorange, MillisecondDecisions) {
    struct Case {
        const char* name;
        float bitPhase, codePhase, predicted;
        int tight;
        bool accepted;
        double rangeMs;  // expected E
        double tolerance;
    };
    // The code phase gives the fraction, the bit phase the whole milliseconds within 20, the
    // prediction the multiple of 20. For 12.4, 409.2 chips and 72.3: 409.2 / 1023 = 0.4, the
    // nearest match to 12.4 is 12 + 0.4, and 60 more brings it next to 72.3, giving 72.4. With bit
    // phase 7.01 and 1020 chips the fraction is 0.997, so the whole part is 6 and not 7.
    const Case cases[] = {
        {"whole ms from the bit phase", 7.5f, 511.0f, 7.0f, 0, true, 7.4995112, 1e-6},
        {"code phase one ms behind", 7.01f, 1020.0f, 7.0f, 0, true, 6.9970675, 1e-6},
        {"72.3 ms prediction", 12.4f, 409.2f, 72.3f, 0, true, 72.39999961853027, 1e-9},
        {"next bit", 0.05f, 51.15f, 79.9f, 0, true, 80.05, 1e-5},
        {"previous bit", 19.95f, 971.85f, 80.1f, 0, true, 79.95, 1e-5},
        {"chips disagree by 400", 7.5f, 911.5f, 7.0f, 0, false, 0.0, 0.0},
        {"prediction 2.6 ms off", 12.4f, 409.2f, 75.0f, 0, false, 0.0, 0.0},
        {"1.2 ms off, normal", 12.4f, 409.2f, 73.6f, 0, true, 72.4, 1e-5},
        {"1.2 ms off, tight", 12.4f, 409.2f, 73.6f, 1, false, 0.0, 0.0},
        {"200 chips, normal", 7.5f, 311.5f, 7.0f, 0, true, 7.3045, 1e-4},
        {"200 chips, tight", 7.5f, 311.5f, 7.0f, 1, false, 0.0, 0.0},
        // A capture placed before its frame's start gave this; the range
        // came out negative and was taken.
        {"negative prediction", 0.2f, 204.6f, -1100.3f, 0, false, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SNvNcFixPrepared p{};
        p.accepted = 1;
        p.satellite = 5;
        // A rejected satellite must end with a range of exactly zero. Starting from -1 shows that
        // the function writes that zero and does not just leave the argument alone.
        double range = -1.0;
        NvNcFixResolveMilliseconds(&p, c.bitPhase, c.codePhase, c.predicted, c.tight, &range);
        EXPECT_EQ(p.accepted == 1, c.accepted);
        EXPECT_NEAR(range / kMetresPerMs, c.rangeMs, c.tolerance);
    }
    SNvNcFixPrepared p{};
    p.accepted = 1;
    double range = 0;
    NvNcFixResolveMilliseconds(&p, 12.4f, 409.2f, 72.3f, 0, &range);
    // Exactly 72.4 ms would be 21,704,973.96 m. In single precision 12.4 is 12.3999996, which
    // takes off about 0.11 m, and the tolerance of 0.01 m is fine enough to hold the result to
    // that rounding.
    EXPECT_NEAR(range, 21704973.84, 0.01);

    NvLogSinkCapture capture;
    capture.Install();
    NvNcFixResolveMilliseconds(&p, 7.5f, 911.5f, 7.0f, 0, &range);
    // The traced 511.5 is the code phase that the bit phase implies: 7.5 ms has a fraction of 0.5,
    // times 1023 chips. The measured 911.5 is 400 chips away from it.
    EXPECT_TRUE(capture.Traced("a10f,0,511.5000")) << capture.records.size();
}

TEST(NcFixPseudorange, BitPhaseCheckAgreesAcrossTheBitEdgeWithoutMovingTheRange) {
    struct Case {
        const char* name;
        float bitPhase, reference;
        bool accepted;
    };
    // The difference is taken around the 20-ms bit: 0.2 against 19.9 is 0.3 ms, not 19.7. In the
    // same way 18 against 1 is 3 ms and not 17, which is still too much. The limit lies between
    // the 1.4 ms that passes and the 2 ms that does not.
    const Case cases[] = {
        {"reference 19.9, bit phase 0.2", 0.2f, 19.9f, true},
        {"reference 0.2, bit phase 19.9", 19.9f, 0.2f, true},
        {"1.4 ms apart", 6.4f, 5.0f, true},
        {"2 ms apart", 7.0f, 5.0f, false},
        {"17 ms apart", 18.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SNvNcFixPrepared p{};
        p.accepted = 1;
        // An arbitrary value that has to come back unchanged, whether the satellite is accepted or
        // not: this check judges and does not correct.
        double range = 1234.5;
        NvNcFixCheckBitPhase(&p, c.bitPhase, c.reference, &range);
        EXPECT_EQ(p.accepted == 1, c.accepted);
        EXPECT_EQ(range, 1234.5);
    }
}

namespace {

// A list and set of satellites whose observations are given directly.
struct Observed {
    uint8_t prn;
    float bitPhase, codePhase, predicted, reference;
    uint32_t seconds, nanoseconds;
    float doppler;
};

// Everything a call needs, with the pad laid over zeroed storage. The 64-bit words give it
// alignment, and dividing by 8 and adding 1 rounds the size up. storage must be declared before
// pad, whose initialiser reads its address. Hand the object on by pointer: a copy's pad would
// still point into the storage of the original.
struct Prepared {
    std::vector<uint64_t> storage = std::vector<uint64_t>(NvNcFixGetWorkPadSize() / 8 + 1);
    SNvNcFixWorkPad* pad = reinterpret_cast<SNvNcFixWorkPad*>(storage.data());
    SNvNcFixSatList list{};
    SNvMeasurementSet set{};
    float references[kNvNcFixSatellites] = {};
    SNvGpsTime reference{2190, 554400, 0};
    uint32_t rejected = 0;
};

// Appends to the list and the set without clearing them, so a test can put in extra measurements
// or change the reference time beforehand. The list entry and the measurement get the same code
// phase and Doppler. The reference time is both input and output: the call moves it to the latest
// observation.
void Prepare(const std::vector<Observed>& sats, Prepared* p) {
    for (const Observed& o : sats) {
        SNvNcFixSatEntry& e = p->list.entries[p->list.count++];
        e.satellite = o.prn;
        e.usable = 1;
        e.observation = {o.seconds, o.nanoseconds, o.bitPhase, o.doppler, o.codePhase, o.predicted};
        p->set.entries[p->set.count++] = {0, o.prn, 0, o.codePhase, o.doppler, 10.0f, 0, 0, 0};
        p->references[o.prn - 1] = o.reference;
    }
    NvNcFixPreparePseudoranges(&p->list, p->pad, p->references, &p->reference, &p->set,
                               &p->rejected);
}

// A satellite whose observations agree: pseudo travel time ms, prediction
// off by errorMs.
Observed Agreeing(uint8_t prn, double ms, double errorMs, uint32_t seconds = 554400,
                  uint32_t ns = 0) {
    // For ms = 80.05 and errorMs = -0.15 this gives a bit phase of 0.05 ms, 0.05 * 1023 = 51.15
    // chips, a prediction of 79.9 ms and a reference bit phase of 19.9 ms. Both bit phases are
    // reduced to 0..20, which is how a small error can put them on opposite sides of a bit edge.
    const double chips = (ms - std::floor(ms)) * 1023.0;
    const double predicted = ms + errorMs;
    return {prn,
            static_cast<float>(std::fmod(ms, 20.0)),
            static_cast<float>(chips),
            static_cast<float>(predicted),
            static_cast<float>(std::fmod(predicted, 20.0)),
            seconds,
            ns,
            0.0f};
}

}  // namespace

TEST(NcFixPseudorange, PassesListsAndTheReferenceTime) {
    {
        SCOPED_TRACE("near the bit edge the range keeps the prediction's 20 ms");
        Prepared p;
        // Satellite 2 has a bit phase of 19.95 ms and a prediction of 80.1 ms. Adding the 80 ms of
        // the prediction's own bit would give 99.95, so the bit before it has to be chosen: 60 +
        // 19.95 = 79.95. Satellite 1 is the opposite case.
        Prepare({Agreeing(1, 80.05, -0.15), Agreeing(2, 79.95, 0.15), Agreeing(3, 71.3, 0.0)}, &p);
        ASSERT_EQ(p.pad->preparedCount, 3);
        EXPECT_NEAR(p.pad->pseudoranges[0] / kMetresPerMs, 80.05, 1e-4);
        EXPECT_NEAR(p.pad->pseudoranges[1] / kMetresPerMs, 79.95, 1e-4);
        EXPECT_NEAR(p.pad->pseudoranges[2] / kMetresPerMs, 71.3, 1e-4);
        EXPECT_EQ(p.rejected, 0u);
    }
    {
        SCOPED_TRACE("three entries: tight tolerances from the start");
        Prepared p;
        // An error of 1.2 ms passes the normal tolerance but not the tight one. With three
        // satellites there is none to spare for outvoting a bad one, and satellite 1 goes in the
        // first pass.
        Prepare({Agreeing(1, 70.0, 1.2), Agreeing(2, 75.0, 0.0), Agreeing(3, 68.0, 0.0)}, &p);
        EXPECT_EQ(p.pad->prepared[0].accepted, 0);
        EXPECT_EQ(p.rejected, 1u);
    }
    {
        SCOPED_TRACE("five entries, two rejected: a tight second pass");
        NvLogSinkCapture capture;
        capture.Install();
        Prepared p;
        // The two errors of 3 ms fail the normal tolerance and leave three of five. The pass is
        // then repeated with tight limits, which also removes satellite 1 with its 1.2 ms.
        Prepare({Agreeing(1, 70.0, 1.2), Agreeing(2, 75.0, 0.0), Agreeing(3, 68.0, 0.0),
                 Agreeing(4, 72.0, 3.0), Agreeing(5, 74.0, 3.0)},
                &p);
        EXPECT_TRUE(capture.Traced("a106,5,2,1"));
        EXPECT_EQ(p.pad->prepared[0].accepted, 0) << "1.2 ms is beyond the tight 1.0 ms";
        EXPECT_EQ(p.rejected, (1u << 0) | (1u << 3) | (1u << 4));
    }
    {
        SCOPED_TRACE("five entries, one rejected: no second pass");
        Prepared p;
        // One rejection out of five leaves four, so the normal tolerance stands and satellite 1
        // keeps its place in spite of its 1.2 ms.
        Prepare({Agreeing(1, 70.0, 1.2), Agreeing(2, 75.0, 0.0), Agreeing(3, 68.0, 0.0),
                 Agreeing(4, 72.0, 0.0), Agreeing(5, 74.0, 3.0)},
                &p);
        EXPECT_EQ(p.pad->prepared[0].accepted, 1);
        EXPECT_EQ(p.rejected, 1u << 4);
    }
    {
        SCOPED_TRACE("a satellite measured twice is not usable");
        NvLogSinkCapture capture;
        capture.Install();
        Prepared p;
        // This goes in before Prepare, which then appends the regular measurement of satellite 2.
        // Two measurements of one satellite cannot be told right from wrong, so neither is used
        // and two satellites are left.
        p.set.entries[p.set.count++] = {0, 2, 0, 1.0f, 0.0f, 10.0f, 0, 0, 0};
        Prepare({Agreeing(1, 70.0, 0.0), Agreeing(2, 75.0, 0.0), Agreeing(3, 68.0, 0.0)}, &p);
        EXPECT_EQ(p.list.entries[1].usable, 0);
        EXPECT_EQ(p.pad->preparedCount, 2);
        EXPECT_TRUE(capture.Traced("a10o,1,2"));
    }
    {
        SCOPED_TRACE("twelve matched entries: the first nine are prepared");
        NvLogSinkCapture capture;
        capture.Install();
        Prepared p;
        std::vector<Observed> sats;
        for (uint8_t k = 1; k <= 12; ++k) sats.push_back(Agreeing(k, 66.0 + k, 0.0));
        Prepare(sats, &p);
        EXPECT_EQ(p.pad->preparedCount, 9);
        for (int k = 0; k < 12; ++k) EXPECT_EQ(p.list.entries[k].usable, 1);
        EXPECT_EQ(p.rejected, 0u);
        EXPECT_TRUE(capture.Traced("a10n,9,10"));
        // Satellite k has a travel time of 66 + k ms, so index 8 has to hold satellite 9 with 75
        // ms. This ties the order of the ranges to that of the list.
        EXPECT_NEAR(p.pad->pseudoranges[8] / kMetresPerMs, 75.0, 1e-4);
    }
    {
        SCOPED_TRACE("reference time: the latest observation; earlier ones carried forward");
        Prepared p;
        Observed late = Agreeing(2, 75.0, 0.0, 554400, 500000000);
        Observed early = Agreeing(1, 70.0, 0.0, 554400, 0);
        early.doppler = 3150.84f;  // 1 ms per 500 s: +0.001 ms over 0.5 s
        // The latest observation stands in the middle, so taking the first or the last one as the
        // reference would fail.
        Prepare({early, late, Agreeing(3, 68.0, 0.0, 554400, 250000000)}, &p);
        EXPECT_EQ(p.reference.seconds, 554400u);
        EXPECT_EQ(p.reference.nanoseconds, 500000000u);
        // dt is an observation's own time less the reference time, so it is negative for those
        // carried forward. A positive Doppler means a shrinking range: 3150.84 Hz is 2e-6 of L1,
        // which over 0.5 s shortens the travel time by 0.001 ms, or 1.023 chips.
        EXPECT_DOUBLE_EQ(p.pad->prepared[0].dt, -0.5);
        EXPECT_NEAR(p.pad->prepared[0].bitPhaseAtReference - p.pad->prepared[0].bitPhase, -0.001,
                    1e-6);
        EXPECT_NEAR(p.pad->prepared[0].codePhaseAtReference - p.pad->prepared[0].codePhase, -1.023,
                    1e-3);
    }
    {
        SCOPED_TRACE("observations across the week's end");
        Prepared p;
        // Observations carry seconds but no week, so the week of the one at 0.010 s must be
        // inferred from this reference. Taken as the following week it is the latest, 20 ms after
        // the first and 15 ms after the third; taken as the same week it would be almost a week
        // too early.
        p.reference = {2190, 604799, 990000000};
        Prepare({Agreeing(1, 70.0, 0.0, 604799, 990000000), Agreeing(2, 75.0, 0.0, 0, 10000000),
                 Agreeing(3, 68.0, 0.0, 604799, 995000000)},
                &p);
        EXPECT_EQ(p.reference.week, 2191);
        EXPECT_EQ(p.reference.seconds, 0u);
        EXPECT_NEAR(p.reference.nanoseconds, 10000000u, 1000u);
        EXPECT_NEAR(p.pad->prepared[0].dt, -0.02, 1e-6);
        EXPECT_NEAR(p.pad->prepared[2].dt, -0.015, 1e-6);
    }
}

// ---- Grid tables and search ------------------------------------------------

TEST(NcFixGrid, TablesAndRowIndexes) {
    EXPECT_EQ(NvNcFixRadius(0), 6378137.0);
    EXPECT_NEAR(NvNcFixRadius(45), 6367489.54384106, 1e-6);
    EXPECT_EQ(NvNcFixRadius(90), 6356752.3142);
    // Entry k holds the sine of -90 + 2.5 * k degrees: 1 is -87.5, 36 is 0, 38 is 5, 72 is 90 and
    // 108 is 180 degrees. The comparisons are exact, so the entries must be the rounded constants
    // and not freshly computed sines.
    EXPECT_EQ(NvNcFixSine(1), -0.99905f) << "sin(-87.5)";
    EXPECT_EQ(NvNcFixSine(38), 0.087156f) << "sin(5)";
    EXPECT_EQ(NvNcFixSine(36), 0.0f);
    EXPECT_EQ(NvNcFixSine(72), 1.0f);
    EXPECT_EQ(NvNcFixSine(108), 0.0f) << "sin(180) is no rounding residue";
    // Row t lies at -87.5 + 5 * t degrees, so each row falls halfway between two whole degrees.
    // The southern rows go to the larger index, 87.5 to 88, and most northern ones to the smaller,
    // but 32.5, 37.5 and 42.5 go to 33, 38 and 43. Single-precision rounding settles these ties,
    // so a change of type or of the order of operations can move them.
    const int expected[36] = {88, 83, 78, 73, 68, 63, 58, 53, 48, 43, 38, 33,
                              28, 23, 18, 13, 8,  3,  2,  7,  12, 17, 22, 27,
                              33, 38, 43, 47, 52, 57, 62, 67, 72, 77, 82, 87};
    for (int t = 0; t < 36; ++t) {
        SCOPED_TRACE(t);
        const float lat = static_cast<float>(t) * 0.0872664600610733f + -1.5271631479263306f;
        EXPECT_EQ(NvNcFixRadiusIndex(lat), expected[t]);
    }
    const double values[] = {1.0, 2.0, 4.0};
    // The mean is 7/3 and the squared deviations add up to 14/3; dividing by n - 1 = 2 gives 7/3.
    // A single value would divide by zero there and returns 0 instead.
    EXPECT_NEAR(NvNcFixStdDev(values, 3), std::sqrt(7.0 / 3.0), 1e-12);
    EXPECT_EQ(NvNcFixStdDev(values, 1), 0.0);
}

TEST_F(SyntheticSky, GridRefinesOneSidedAtThePolesAndWrapsAtColumnZero) {
    struct Case {
        const char* name;
        double lat, lon;
        int row, column;  // the best grid point expected, -1 for any
    };
    // A longitude of 0.5 degrees is nearest to column 0, and -4.5 degrees, which is 355.5, to
    // column 71 at 355. Latitudes near the poles fall to the outermost rows at -87.5 and 87.5
    // degrees.
    const Case cases[] = {{"south pole row", -89.9, 45.0, 0, -1},
                          {"north pole row", 89.9, 45.0, 35, -1},
                          {"column 0", 20.0, 0.5, -1, 0},
                          {"column 71", 20.0, -4.5, -1, 71},
                          {"inside", 40.0, 100.0, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        navsim::Receiver rx{c.lat, c.lon, 0.0, 0.0, 0.0};
        const navsim::Snapshot snap = navsim::MakeSnapshot(*sky_, rx, 2190, 554400.0, {});
        navsim::NcFixInputs in = navsim::ToNcFixInputs(snap);
        Prepared p;
        // The calls depend on this order: screening trims the set, preparation fills the prepared
        // satellites and their ranges, prediction adds their states, and the table joins all of it
        // for the grid. The prediction starts from the Earth's centre because no position is known
        // yet.
        NvNcFixScreenMeasurements(&in.set, ~0u);
        SNvGpsTime reference = in.measurementTime;
        NvNcFixPreparePseudoranges(&in.list, p.pad, in.referenceBitPhases, &reference, &in.set,
                                   &p.rejected);
        const double origin[3] = {0, 0, 0};
        ASSERT_EQ(NvNcFixPredictSatellites(predictor_, p.pad, &in.set, origin, &reference), 0);
        ASSERT_EQ(NvNcFixBuildMeasurementTable(p.pad, &in.set), 0);
        const float step = 0.0872664600610733f, first = -1.5271631479263306f;
        // The best acceptable point, found the long way.
        int bt = -1, bi = -1;
        double best = 1e10;
        auto cost = [&](int t, int i, float* mean, int32_t* low) {
            double cst, pos[3];
            NvNcFixGridCost(p.pad, static_cast<float>(t) * step + first, t, i, &cst, mean, pos,
                            low);
            return cst;
        };
        // Scans 36 rows by 72 columns, 2,592 points five degrees apart. A point counts only if its
        // mean range rate is within the limit and low is zero, and the strict comparison keeps the
        // first of equal points in row order.
        for (int t = 0; t < 36; ++t)
            for (int i = 0; i < 72; ++i) {
                float mean;
                int32_t low;
                const double cst = cost(t, i, &mean, &low);
                if (std::fabs(mean) < kNvNcFixGridMaxRangeRate && !low &&
                    cst < static_cast<float>(best))
                    best = cst, bt = t, bi = i;
            }
        ASSERT_GE(bt, 0);
        float mean;
        int32_t low;
        const double c0 = cost(bt, bi, &mean, &low);
        float dp;
        // The outermost rows have a neighbour on one side only, so no parabola can be laid through
        // three points. The step towards that neighbour is c0 / (c0 + c1): costs of 1 and 3 give
        // 0.25 of a row, or 1.25 degrees. On row 35 it is negated, since the neighbour lies to the
        // south.
        if (bt == 0)
            dp = static_cast<float>(c0 / (c0 + cost(1, bi, &mean, &low)));
        else if (bt == 35)
            dp = static_cast<float>(-c0 / (c0 + cost(34, bi, &mean, &low)));
        else
            dp =
                NvParabolicOffset(cost(bt - 1, bi, &mean, &low), c0, cost(bt + 1, bi, &mean, &low));
        // Columns close into a circle, so column 0 has 71 on its left and 71 has 0 on its right.
        // Adding 71 instead of subtracting 1 keeps the remainder from going negative.
        const float dl = NvParabolicOffset(cost(bt, (bi + 71) % 72, &mean, &low), c0,
                                           cost(bt, (bi + 1) % 72, &mean, &low));
        double expected[3];
        NvNcFixGridPointPosition((static_cast<float>(bi) + dl) * step,
                                 (static_cast<float>(bt) + dp) * step + first, expected);
        double position[3], bestCost = 0;
        ASSERT_EQ(NvNcFixGridSearch(p.pad, 0.0f, 6.2831854820251465f, first, 1.5707963705062866f,
                                    step, position, &bestCost),
                  0);
        // Cost and position are compared for exact equality. The expected values above must
        // therefore keep the same float arithmetic and the same order of operations as the search.
        EXPECT_EQ(bestCost, c0);
        for (int a = 0; a < 3; ++a) EXPECT_EQ(position[a], expected[a]);
        if (c.row >= 0) {
            EXPECT_EQ(bt, c.row);
        }
        if (c.column >= 0) {
            EXPECT_EQ(bi, c.column);
        }
        double h, v;
        Errors(position, snap.truthEcef, &h, &v);
        // A row is five degrees, about 556 km on the ground, so 600 km allows an error of roughly
        // one cell. That is a starting point for the iterations and not yet a fix.
        EXPECT_LT(h, 600000.0) << "within about a grid cell";
    }
}

// ---- Iterative solution ----------------------------------------------------

TEST(NcFixSolve, BiasIsTheCircularMeanAndRangesWrapToThePrediction) {
    Prepared p;
    const double rx[3] = {4345000.0, 500000.0, 4620000.0};
    const double sats[4][3] = {{15600e3, 7540e3, 20140e3},
                               {18760e3, 2750e3, 18610e3},
                               {17610e3, 14630e3, 13480e3},
                               {19170e3, 610e3, 18390e3}};
    // A period of 600 ms is about 179,875 km, far longer than the ranges to these satellites, so
    // the fmod below leaves them whole.
    const double L = 600.0 * kMetresPerMs;
    struct Case {
        const char* name;
        double offsetM;
        int periodsOff;  // on satellite 2
    };
    const Case cases[] = {{"1000 m everywhere", 1000.0, 0},
                          {"one a period long", 1000.0, 1},
                          {"one a period short", -2500.0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.pad->tableCount = 4;
        for (int k = 0; k < 4; ++k) {
            SNvNcFixMeasurement& t = p.pad->table[k];
            t = {};
            for (int a = 0; a < 3; ++a) t.position[a] = sats[k][a];
            // Each satellite gets a different clock, 10 microseconds or about 2,998 m apart, so
            // the bias comes out right only if every clock is applied to its own range.
            t.clock = 1e-5 * k;
            const double range =
                std::sqrt(std::pow(sats[k][0] - rx[0], 2) + std::pow(sats[k][1] - rx[1], 2) +
                          std::pow(sats[k][2] - rx[2], 2)) -
                t.clock * 299792458.0;
            // Whole periods vanish in a circular mean, as they are full turns. An arithmetic mean
            // would be pulled a quarter of a period, about 44,969 km, by the one satellite that is
            // a period off.
            t.pseudorange = std::fmod(range, L) + c.offsetM + (k == 2 ? c.periodsOff * L : 0.0);
        }
        NvNcFixResolveBias(p.pad, rx[0], rx[1], rx[2], 600.0);
        EXPECT_NEAR(p.pad->clockBias, c.offsetM, 1e-6);
        // Once the bias is known, the pseudorange that was a period out must be wrapped back next
        // to its predicted range, leaving no difference for any of the four.
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(p.pad->table[k].fullPseudorange - p.pad->table[k].correctedRange, 0.0, 1e-6)
                << k;
    }
}

namespace {

// A pad whose prepared satellites and predicted states are given directly:
// satellites at the positions, pseudoranges that agree with the receiver.
void SolvableTable(Prepared* p, const std::vector<std::array<double, 3>>& sats,
                   const double rx[3]) {
    // Starts both lists afresh and numbers the satellites from 1. States are indexed by satellite
    // number, but prepared entries and pseudoranges by position in the list, so the two indexes
    // differ by one here. The pseudoranges are plain geometric distances without a clock bias.
    p->pad->preparedCount = 0;
    p->set.count = 0;
    for (size_t k = 0; k < sats.size(); ++k) {
        const uint8_t prn = static_cast<uint8_t>(k + 1);
        SNvNcFixPrepared& pr = p->pad->prepared[p->pad->preparedCount];
        pr.accepted = 1;
        pr.satellite = prn;
        SNvSatState& s = p->pad->states[prn];
        s.usable = 1;
        for (int a = 0; a < 3; ++a) {
            s.position[a] = sats[k][a];
            s.velocity[a] = 1000.0;
        }
        p->pad->pseudoranges[p->pad->preparedCount++] =
            std::sqrt(std::pow(sats[k][0] - rx[0], 2) + std::pow(sats[k][1] - rx[1], 2) +
                      std::pow(sats[k][2] - rx[2], 2));
        p->set.entries[p->set.count++] = {0, prn, 0, 0.0f, 0.0f, 10.0f, 0, 0, 0};
    }
}

}  // namespace

TEST(NcFixSolve, WeakOrSingularGeometryIsReported) {
    // A point on the equator at the ellipsoid's own radius, so the height row agrees with the
    // satellites' ranges and the exact answer is this point.
    const double rx[3] = {6378137.0, 0.0, 0.0};
    struct Case {
        const char* name;
        std::vector<std::array<double, 3>> sats;
        NvStatus result;
        bool keepsStart;
    };
    // Satellites in one place give three equal rows, which with the height row cannot determine a
    // position and a clock: the inversion fails and the start is kept. One metre of separation at
    // some 19,600 km turns the directions by about 5e-8 radians. The result is -6 here too, but
    // with keepsStart false nothing is claimed about where the position ends up.
    const Case cases[] = {
        {"three spread satellites and the height row",
         {{26000e3, 0, 0}, {20000e3, 15000e3, 5000e3}, {20000e3, -5000e3, 15000e3}},
         0,
         false},
        {"three satellites in one place",
         {{26000e3, 0, 0}, {26000e3, 0, 0}, {26000e3, 0, 0}},
         -6,
         true},
        {"three satellites nearly in line",
         {{26000e3, 0, 0}, {26000e3, 1.0, 0}, {26000e3, 0, 1.0}},
         -6,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepared p;
        SolvableTable(&p, c.sats, rx);
        SNvNcFixSolution s{};
        // The start is about 3.7 km from the receiver, so ending within a metre shows that the
        // solver moved there and did not just return its input.
        s.x = rx[0] + 3000.0;
        s.y = rx[1] - 2000.0;
        s.z = rx[2] + 1000.0;
        uint32_t flags = 0;
        int32_t n = 0;
        NvLogSinkCapture capture;
        capture.Install();
        const NvStatus st = NvNcFixSolve(p.pad, &p.set, &p.reference, &s, &flags, &n);
        EXPECT_EQ(st, c.result);
        EXPECT_EQ(n, 3);
        EXPECT_EQ(s.satelliteCount, 3);
        if (c.result == 0) {
            EXPECT_NEAR(s.x, rx[0], 1.0);
            EXPECT_NEAR(s.y, rx[1], 1.0);
            EXPECT_NEAR(s.z, rx[2], 1.0);
        } else {
            EXPECT_EQ(flags, 1u);
            EXPECT_TRUE(capture.Traced("a10t"));
        }
        if (c.keepsStart) {
            EXPECT_EQ(s.x, rx[0] + 3000.0) << "a failed inversion gives no correction";
            EXPECT_EQ(s.y, rx[1] - 2000.0);
            EXPECT_EQ(s.z, rx[2] + 1000.0);
        }
    }
}

// ---- Validation and DOP ----------------------------------------------------

TEST(NcFixValidate, LimitsAndConversions) {
    struct Case {
        const char* name;
        double spread, mean, residual;
        int16_t satellites;
        NvStatus result;
    };
    // The limits themselves still pass. The mean is bounded from above only, so -5000 is accepted.
    // The residual limit depends on the satellites: 1,000 m with five, 3,000 m with four or fewer,
    // which is why 2,500 m passes with four and fails with five.
    const Case cases[] = {
        {"all at their limits", 80.0, 4000.0, 1000.0, 5, 0},
        {"range-rate spread 80.1", 80.1, 0.0, 10.0, 5, -2603},
        {"mean 4000.1", 10.0, 4000.1, 10.0, 5, -2603},
        {"mean -5000", 10.0, -5000.0, 10.0, 5, 0},
        {"2500 m with four", 10.0, 0.0, 2500.0, 4, 0},
        {"2500 m with five", 10.0, 0.0, 2500.0, 5, -2603},
        {"3000 m with four", 10.0, 0.0, 3000.0, 4, 0},
        {"3000.5 m with three", 10.0, 0.0, 3000.5, 3, -2603},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepared p;
        // The statistics begin with the mean and then the spread, the reverse of the order in
        // Case. The three numbers in braces are the position, which an accepted solution takes
        // over as x = 1.
        p.pad->stats = {c.mean, c.spread, c.residual, {1.0, 2.0, 3.0}, c.satellites, 0};
        SNvNcFixSolution s{};
        s.satelliteCount = c.satellites;
        // This is 0.1 s times the speed of light in metres. An accepted solution turns the bias
        // into seconds and takes off 0.02 s, leaving 0.08; a refused one reports a bias of zero.
        s.clockBias = 29979245.8;
        EXPECT_EQ(NvNcFixValidate(p.pad, &s), c.result);
        if (c.result == 0) {
            EXPECT_NEAR(s.clockBias, 0.08, 1e-9) << "0.1 s less the 0.02 s offset";
            EXPECT_NEAR(s.clockDrift, c.mean * 5.2550354685707275, 1e-9);
            EXPECT_EQ(s.lastClockUpdate, c.residual);
            EXPECT_EQ(s.x, 1.0);
            EXPECT_EQ(s.status, 0);
        } else {
            EXPECT_EQ(s.status, 2);
            EXPECT_EQ(s.clockBias, 0.0);
        }
    }
}

TEST_F(SyntheticSky, DopPairsWithAndWithoutTheHeightRow) {
    navsim::Receiver rx{46.5197, 6.6323, 0.0, 0.0, 0.0};
    const navsim::Snapshot snap = navsim::MakeSnapshot(*sky_, rx, 2190, 554400.0, {});
    struct Case {
        const char* name;
        size_t satellites;
        bool equalPairs;
    };
    const Case cases[] = {{"three rows", 3, true}, {"four rows", 4, false}, {"all rows", 9, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        navsim::Snapshot part = snap;
        // Without the min, resize would pad a short snapshot with empty observations, which would
        // then count as satellites.
        part.observations.resize(std::min(c.satellites, part.observations.size()));
        navsim::NcFixInputs in = navsim::ToNcFixInputs(part);
        Prepared p;
        NvNcFixScreenMeasurements(&in.set, ~0u);
        SNvGpsTime reference = in.measurementTime;
        NvNcFixPreparePseudoranges(&in.list, p.pad, in.referenceBitPhases, &reference, &in.set,
                                   &p.rejected);
        // Predicting from the true position takes the grid and the iterations out of the test, so
        // the DOPs depend on the satellites' geometry alone.
        ASSERT_EQ(NvNcFixPredictSatellites(predictor_, p.pad, &in.set, snap.truthEcef, &reference),
                  0);
        ASSERT_EQ(NvNcFixBuildMeasurementTable(p.pad, &in.set), 0);
        // The pairs start at 100, so the check that pdop[1] is below 100 shows that a value was
        // really computed.
        double pdop[2] = {100, 100}, hdop[2] = {100, 100}, vdop[2] = {100, 100};
        int32_t count = 0;
        uint32_t bits = 0;
        NvNcFixComputeDop(p.pad, &in.set, p.pad->tableCount, snap.truthEcef, pdop, hdop, vdop, 0.0,
                          1, &count, &bits);
        EXPECT_EQ(count, static_cast<int32_t>(part.observations.size()));
        EXPECT_EQ(__builtin_popcount(bits), count);
        EXPECT_LT(pdop[1], 100.0);
        // The position DOP is the root of the squared horizontal and vertical parts: 1.2 and 1.6
        // would give 2.0.
        EXPECT_NEAR(pdop[1] * pdop[1], hdop[1] * hdop[1] + vdop[1] * vdop[1], 1e-9);
        // Three satellites cannot solve for three coordinates and a clock on their own, so there
        // is no separate figure without the height row and both places carry the same one. From
        // four satellites on each pair has two figures, and the row brings the vertical one down.
        if (c.equalPairs) {
            EXPECT_EQ(pdop[0], pdop[1]);
            EXPECT_EQ(hdop[0], hdop[1]);
            EXPECT_EQ(vdop[0], vdop[1]);
        } else {
            EXPECT_LT(vdop[1], vdop[0]) << "the height row narrows the vertical";
        }
    }
}
