// Satellites in view against the simulator's sky of each recording, and the
// edges of the prediction list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvGeodesy.h"
#include "support/NvFakeSatService.h"
#include "trnPredict.h"

namespace {
namespace trnpredict_test {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
// NV_GPS_DATA_DIR has to be defined by the build as a string literal; the fixture file names are
// appended to it with a slash.
const std::string kData = NV_GPS_DATA_DIR;
const std::string kNav = kData + "/brdc0010.22n";

struct Sky {
    double azimuth, elevation;  // degrees
};

// Reads five columns a row and keeps three; range and iono are parsed only so that the next row
// starts at its PRN. Reading stops at the first row that does not parse, and a file that cannot be
// opened gives an empty map, which callers must check for. The map also sorts by PRN, whatever the
// order in the file.
std::map<int, Sky> ReadSats(const std::string& path) {
    std::map<int, Sky> out;
    std::ifstream in(path);
    int prn;
    double az, el, range, iono;
    while (in >> prn >> az >> el >> range >> iono) out[prn] = {az, el};
    return out;
}

// A receiver record at a geodetic position given as latitude and longitude in radians and height
// in metres. The buffer has the size the library reports, not sizeof SNvNavRecord, and its bytes
// are indeterminate until NvNavReset has run.
struct Record {
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[NvNavGetRecordSize()]};
    // This initialiser reads bytes, so bytes must stay declared before nav: members are
    // initialised in declaration order.
    SNvNavRecord* nav = reinterpret_cast<SNvNavRecord*>(bytes.get());
    uint8_t pad[256];
    explicit Record(const double geodetic[3]) {
        double ecef[3];
        NvGeodeticToEcef(geodetic, ecef);
        NvNavReset(nav, pad, sizeof pad, nullptr, 0.0f, ecef[0], ecef[1], ecef[2], nullptr, 0, 0,
                   nullptr, 1, 0, 0, 0);
    }
};

class PredictTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_.Install();
        // The fake service is one global object. Replacing it whole drops the satellites, loaded
        // orbits and call counters of the test before.
        gFakeSatService = FakeSatService{};
    }
    NvLogSinkCapture log_;
};

// Table mode: one satellite at a local offset (north, east, up, m) from the
// receiver, with a velocity (ECEF m/s).
void PlaceSatellite(const SNvNavRecord* nav, int prn, const double neu[3],
                    const double velocity[3] = nullptr, uint32_t source = 0) {
    double geodetic[3];
    NvEcefToGeodetic(nav->reference_ecef, geodetic);
    const double sp = std::sin(geodetic[0]), cp = std::cos(geodetic[0]);
    const double sl = std::sin(geodetic[1]), cl = std::cos(geodetic[1]);
    const double n = neu[0], e = neu[1], u = neu[2];
    SNvSatState& s = gFakeSatService.states[prn];
    // Clearing first means that a second placement of the same PRN keeps no velocity or clock term
    // from the earlier one.
    s = SNvSatState{};
    s.position[0] = nav->reference_ecef[0] - sp * cl * n - sl * e + cp * cl * u;
    s.position[1] = nav->reference_ecef[1] - sp * sl * n + cl * e + cp * sl * u;
    s.position[2] = nav->reference_ecef[2] + cp * n + sp * u;
    for (int i = 0; i < 3; ++i) s.velocity[i] = velocity != nullptr ? velocity[i] : 0.0;
    // Radians. Equal north and up offsets give 45 degrees, and a pure up offset gives pi/2. Tests
    // that need an exact value overwrite this afterwards.
    s.elevation = std::atan2(u, std::sqrt(n * n + e * e));
    s.satellite = static_cast<uint8_t>(prn);
    gFakeSatService.available[prn] = true;
    gFakeSatService.source[prn] = source;
}

}  // namespace

// Broadcast orbits are loaded once and each recording's start is predicted with a zero mask. The
// words of the list are turned back into degrees for comparison with the simulator, while Doppler
// and range are recomputed from the satellite state left in the record.
TEST_F(PredictTest, SkyOfEachRecordingMatchesTheSimulator) {
    struct Scenario {
        const char* sats;
        double geodetic[3];
        uint32_t seconds;
    };
    // Times are seconds of GPS week 2190: 554400 is 6 * 86400 + 36000, ten hours into the last day
    // of the week.
    const Scenario scenarios[] = {
        {"lausanne-static-46s.sats.txt", {46.5197 * kDeg, 6.6323 * kDeg, 500.0}, 554400},
        {"lausanne-weak-7s.sats.txt", {46.5197 * kDeg, 6.6323 * kDeg, 500.0}, 555600},
        {"circle-dynamic-1s.sats.txt", {35.274015965 * kDeg, 137.014864092 * kDeg, 99.999}, 523800},
    };
    ASSERT_TRUE(gFakeSatService.LoadRinex(kNav)) << kNav;
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.sats);
        const std::map<int, Sky> sky = ReadSats(kData + "/" + s.sats);
        ASSERT_FALSE(sky.empty());
        Record r(s.geodetic);
        SNvSatPredictionList list{};
        const SNvGpsTime t{2190, s.seconds, 0};
        ASSERT_EQ(NvNavPredictVisibleSatellites(r.nav, &t, 0.0, &list, kNvSourceEphemeris, 1, 0),
                  0);
        // An equal count, strictly increasing PRNs and the lookup of each PRN in the sky together
        // prove that the two sets are the same.
        ASSERT_EQ(list.count, sky.size()) << "the satellites above the horizon";
        int last = 0;
        for (int i = 0; i < list.count; ++i) {
            const SNvSatPrediction& e = list.entries[i];
            SCOPED_TRACE(testing::Message() << "PRN " << int(e.prn));
            EXPECT_GT(e.prn, last) << "increasing PRN";
            last = e.prn;
            ASSERT_EQ(sky.count(e.prn), 1u);
            EXPECT_EQ(e.zero, 0);
            EXPECT_EQ(e.source, kNvSourceUsedEphemeris);
            const Sky& want = sky.at(e.prn);
            // The elevation word spreads 0 to 90 degrees over 0 to 65535, so one step is about
            // 0.0014 degrees and adds next to nothing to the tolerance.
            EXPECT_NEAR(e.elevation * 90.0 / 65535.0, want.elevation, 0.1)
                << "0.1 deg: the simulator's own geometry";
            // The azimuth word is signed, with 180 degrees at 32767.5. A word of -16383 is about
            // -90 degrees and becomes 270, the simulator's convention.
            double az = e.azimuth * 180.0 / 32767.5;
            if (az < 0) az += 360.0;
            double daz = std::fabs(az - want.azimuth);
            // Takes the short way round the circle: 359.95 against 0.02 differs by 359.93, which
            // becomes 0.07.
            if (daz > 180.0) daz = 360.0 - daz;
            EXPECT_LT(daz, 0.1);
            // Doppler and range from the state the service gave, in long double.
            const SNvSatState& st = r.nav->pred_sat_state[e.prn];
            long double d[3], rho = 0, rate = 0;
            for (int k = 0; k < 3; ++k) {
                d[k] = static_cast<long double>(st.position[k]) - r.nav->reference_ecef[k];
                rho += d[k] * d[k];
            }
            rho = std::sqrt(rho);
            // Projection of the satellite velocity on the line of sight, positive when the
            // distance grows. Doppler has the opposite sign: receding at 190.3 m/s gives about
            // -1000 Hz at a wavelength of 0.1903 m.
            for (int k = 0; k < 3; ++k) rate += st.velocity[k] * d[k] / rho;
            const long double wavelength = 299792458.0L / 1575.42e6L;
            EXPECT_NEAR(e.doppler, static_cast<double>(-rate / wavelength), 2e-3)
                << "single precision of the Hz";
            // The satellite clock correction is in seconds and shortens the predicted range when
            // positive; 0.0001 s is already about 30 km.
            const long double range =
                rho - static_cast<long double>(st.clockCorrection) * 299792458.0L;
            // Between 16777216 and 33554432 a float moves in steps of 2 m, so 4 m is two steps at
            // GPS distances.
            EXPECT_NEAR(e.range, static_cast<double>(range), 4.0)
                << "single precision of the metres";
        }
        EXPECT_EQ(gFakeSatService.clearForceCalls, 1);
        // The fake outlives the loop pass, so the counter has to go back to zero for the next
        // recording.
        gFakeSatService.clearForceCalls = 0;

        SNvSatPredictionList light{};
        ASSERT_EQ(NvNavListSatsAboveMask(r.nav, &t, 10.0 * kDeg, &light, kNvSourceEphemeris), 0);
        int above = 0;
        // A recording added here should have no satellite close to 10 degrees, since the computed
        // elevation may differ slightly from the tabulated one and the count must match exactly.
        for (const auto& [prn, where] : sky) above += where.elevation > 10.05 ? 1 : 0;
        EXPECT_EQ(light.count, above) << "strictly above a 10 degree mask";
    }
}

TEST_F(PredictTest, ListWordsAtTheirEdges) {
    EXPECT_EQ(NvSatPredElevationWord(kPi / 2), 65535) << "90 degrees stays inside 16 bits";
    // As a float, pi/2 is slightly larger than the true value, yet the word must not reach 65536,
    // which would wrap to 0 in 16 bits.
    EXPECT_EQ(NvSatPredElevationWord(static_cast<float>(kPi / 2)), 65535);
    // The exact product is 32767.5; the fraction is cut off, not rounded up.
    EXPECT_EQ(NvSatPredElevationWord(kPi / 4), 32767);
    EXPECT_EQ(NvSatPredAzimuthWord(-kPi), -32767) << "truncated toward zero";
    EXPECT_EQ(NvSatPredAzimuthWord(static_cast<float>(-kPi)), -32767);
    EXPECT_EQ(NvSatPredAzimuthWord(kPi), 32767);
    // The product is about -0.01. Truncation gives 0, where rounding down would give -1.
    EXPECT_EQ(NvSatPredAzimuthWord(-1e-6), 0);
}

TEST_F(PredictTest, ZenithMaskSourceAndMotion) {
    const double geodetic[3] = {46.5197 * kDeg, 6.6323 * kDeg, 500.0};
    Record r(geodetic);
    const double zenith[3] = {0.0, 0.0, 20200e3};
    const double atMask[3] = {20200e3, 0.0, 20200e3};  // 45 degrees
    const double moving[3] = {1000.0, -2000.0, 500.0};
    PlaceSatellite(r.nav, 4, zenith, moving);
    PlaceSatellite(r.nav, 9, atMask);
    PlaceSatellite(r.nav, 17, atMask, nullptr, kNvSourceUsedAlmanac);
    // PRN 9 and 17 share one position and differ only in the elevation stated here. Expecting one
    // in and one out shows that the mask is applied to the service's elevation, not to one
    // recomputed from the position. The exact 45 degrees also removes any rounding from atan2.
    gFakeSatService.states[9].elevation = 45.0 * kDeg;
    gFakeSatService.states[17].elevation = 50.0 * kDeg;
    const SNvGpsTime t{2190, 554400, 0};
    SNvSatPredictionList list{};
    ASSERT_EQ(NvNavPredictVisibleSatellites(r.nav, &t, 45.0 * kDeg, &list, 3, 1, 0), 0);
    ASSERT_EQ(list.count, 2) << "the satellite exactly at the mask is left out";
    EXPECT_EQ(list.entries[0].prn, 4);
    EXPECT_EQ(list.entries[0].elevation, 65535);
    EXPECT_EQ(list.entries[1].prn, 17);
    EXPECT_EQ(list.entries[1].source, kNvSourceUsedAlmanac);
    // Baseline that holds the satellite's own motion, so that the later differences contain the
    // receiver's term alone.
    const float still = list.entries[0].doppler;

    // A receiver moving up at 10 m/s closes on the zenith satellite.
    r.nav->velocity_solution.value[5] = 10.0;
    r.nav->vel_trust = 0.0;
    ASSERT_EQ(NvNavPredictVisibleSatellites(r.nav, &t, 45.0 * kDeg, &list, 3, 1, 0), 0);
    // The factor is the L1 frequency over the speed of light, in Hz per m/s: 10 m/s of closing
    // speed raises the Doppler by about 52.55 Hz.
    EXPECT_NEAR(list.entries[0].doppler - still, 10.0 * 5.2550354685707275, 1e-2);
    r.nav->motion_level = 1.0;
    ASSERT_EQ(NvNavPredictVisibleSatellites(r.nav, &t, 45.0 * kDeg, &list, 3, 1, 0), 0);
    // Exact equality is intended: the term must be left out altogether, not merely made small.
    EXPECT_EQ(list.entries[0].doppler, still)
        << "no receiver motion term while the motion level is set";

    SNvSatPredictionList light{};
    ASSERT_EQ(NvNavListSatsAboveMask(r.nav, &t, 45.0 * kDeg, &light, 3), 0);
    ASSERT_EQ(light.count, 2);
    EXPECT_EQ(light.entries[1].source, kNvSourceUsedAlmanac);
    EXPECT_EQ(light.entries[1].doppler, 0.0f)
        << "the light list fills PRN, source and elevation only";
}

// The windows are placed at the clock the receiver has at the predicted
// time: a prediction seconds after the last fix (a download's blocks left
// unsolved) carries the bias on at the kept drift, or every window misses.
TEST_F(PredictTest, TheClockBiasRunsOnAtItsDriftToThePredictedTime) {
    struct Case {
        const char* name;
        int16_t fixWeek;
        uint32_t fixSeconds;
        double carried;  // m added to the bias of the last fix
    };
    // The drift is a range rate: -1.2e-6 times the speed of light is about -360 m/s.
    constexpr double kDrift = -360.0;  // m/s, a crystal 1.2 ppm slow
    // With 4 s to bridge, the bias of 100 m becomes 100 - 1440 = -1340 m. In the other rows the
    // expected bias stays at 100 m.
    const Case cases[] = {
        {"a fix at the predicted time", 2190, 554400, 0.0},
        {"a fix 4 s before", 2190, 554396, 4.0 * kDrift},
        {"no fix yet", 0, 0, 0.0},
        {"a fix a minute before: the drift is no guide", 2190, 554340, 0.0},
        {"a fix after the predicted time", 2190, 554402, 0.0},
    };
    const double geodetic[3] = {46.5197 * kDeg, 6.6323 * kDeg, 500.0};
    const double zenith[3] = {0.0, 0.0, 20200e3};
    const SNvGpsTime t{2190, 554400, 0};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Record r(geodetic);
        PlaceSatellite(r.nav, 4, zenith);
        // The first prediction runs with no bias, drift or fix time. Subtracting its range cancels
        // the geometry and leaves only the clock term.
        r.nav->comb_clock_bias = 0.0;
        r.nav->clock_drift_d = 0.0;
        r.nav->fix_time = {};
        SNvSatPredictionList list{};
        ASSERT_EQ(NvNavPredictVisibleSatellites(r.nav, &t, 0.0, &list, 3, 1, 0), 0);
        const float still = list.entries[0].range;
        r.nav->comb_clock_bias = 100.0;
        r.nav->clock_drift_d = kDrift;
        r.nav->fix_time = {k.fixWeek, k.fixSeconds, 0};
        ASSERT_EQ(NvNavPredictVisibleSatellites(r.nav, &t, 0.0, &list, 3, 1, 0), 0);
        ASSERT_EQ(list.count, 1);
        // Both ranges are floats near 20200 km, each rounded to a multiple of 2 m, hence the 4 m.
        EXPECT_NEAR(list.entries[0].range - still, 100.0 + k.carried, 4.0);
    }
}

TEST_F(PredictTest, NothingVisibleAndRefusedSatellites) {
    const double geodetic[3] = {0.0, 0.0, 0.0};
    Record r(geodetic);
    const SNvGpsTime t{2190, 1000, 0};
    SNvSatPredictionList list{};
    // A stale count, to show that the call resets it even when it fails.
    list.count = 9;
    EXPECT_EQ(NvNavPredictVisibleSatellites(r.nav, &t, 0.0, &list, 2, 0, 0), -6);
    EXPECT_EQ(list.count, 0);
    EXPECT_TRUE(log_.Traced("a1f4"));
    EXPECT_EQ(gFakeSatService.clearForceCalls, 0);
    // An empty sky is a success for this function, with a count of 0, while the full prediction
    // reports -6.
    EXPECT_EQ(NvNavListSatsAboveMask(r.nav, &t, 0.0, &list, 2), 0);
    EXPECT_EQ(list.count, 0);

    // A state without position, and one whose Doppler is beyond 10 kHz.
    const double up[3] = {0.0, 0.0, 20200e3};
    // At latitude 0, longitude 0 up is ECEF x, so all 3000 m/s lie on the line of sight: about
    // 15765 Hz in size, over the 10 kHz limit.
    const double fast[3] = {3000.0, 0.0, 0.0};  // along the line of sight
    PlaceSatellite(r.nav, 3, up);
    // Only the position is cleared. The elevation stays at 90 degrees, so the mask cannot be what
    // drops PRN 3.
    gFakeSatService.states[3].position[0] = gFakeSatService.states[3].position[1] =
        gFakeSatService.states[3].position[2] = 0.0;
    PlaceSatellite(r.nav, 5, up, fast);
    EXPECT_EQ(NvNavPredictVisibleSatellites(r.nav, &t, 0.0, &list, 2, 0, 0), -6);
    EXPECT_TRUE(log_.Traced("a1fc"));
    EXPECT_TRUE(log_.Traced("a1fb,"));
    EXPECT_TRUE(log_.Traced("a1f6,3"));
    EXPECT_TRUE(log_.Traced("a1f6,5"));
}

TEST_F(PredictTest, FullComputationsEarlyAndForTheCyclePhase) {
    const double geodetic[3] = {0.5, 0.1, 0.0};
    Record r(geodetic);
    const double up[3] = {1e6, 0.0, 20200e3};
    for (int prn = 1; prn <= 32; ++prn) PlaceSatellite(r.nav, prn, up);
    const SNvGpsTime t{2190, 1000, 0};
    SNvSatPredictionList list{};
    // Cycle 14 still computes all 32 satellites in full; cycle 15 leaves it to the phase, which
    // picks one.
    r.nav->cycle_count = 14;
    ASSERT_EQ(NvNavPredictVisibleSatellites(r.nav, &t, 0.0, &list, 2, 1, 1), 0);
    EXPECT_EQ(gFakeSatService.fullCalls, 32);
    EXPECT_EQ(gFakeSatService.lastForce, 1);
    EXPECT_EQ(gFakeSatService.lastNoCache, 1);
    gFakeSatService.fullCalls = 0;
    r.nav->cycle_count = 15;
    r.nav->cycle_phase = 12;
    r.nav->cycle_disabled = 1;
    ASSERT_EQ(NvNavPredictVisibleSatellites(r.nav, &t, 0.0, &list, 2, 0, 1), 0);
    EXPECT_EQ(gFakeSatService.fullCalls, 1);
    // This counter is not cleared between the two calls, so 31 also shows that the first call
    // propagated none.
    EXPECT_EQ(gFakeSatService.propagationCalls, 31);
    EXPECT_EQ(gFakeSatService.lastHold, 1) << "cycle_disabled handed on";
    EXPECT_EQ(list.count, 32);
}

// The entry is stored at 1000 s for PRN 7 and holds for 37 s: at 1037 s the age is not yet over
// the limit, at 1038 s it is. As the limit grows with the PRN, satellites cached together are
// refreshed at different seconds.
TEST_F(PredictTest, ElevationAndAzimuthCachedForPrnPlus30Seconds) {
    SNvElevAzCacheEntry cache[33] = {};
    const double geodetic[3] = {0.0, 0.0, 0.0};
    // The vectors run from the receiver to the satellite, and the 1000.0 passed along is their
    // length.
    const double north[3] = {0.0, 0.0, 1000.0};  // at (lat 0, lon 0) ECEF z is north
    const double east[3] = {0.0, 1000.0, 0.0};
    double el, az;
    SNvGpsTime t{2190, 1000, 0};
    ASSERT_EQ(NvNavSatElevationAzimuth(north, geodetic, &t, cache, 1000.0, 0, 7, &el, &az), 0);
    EXPECT_NEAR(az, 0.0, 1e-9);
    for (uint32_t s : {1001u, 1037u}) {
        t.seconds = s;
        // The east vector should give 90 degrees, so an azimuth of 0 can only come from the cached
        // north result.
        NvNavSatElevationAzimuth(east, geodetic, &t, cache, 1000.0, 0, 7, &el, &az);
        EXPECT_NEAR(az, 0.0, 1e-9) << s << " s: cached";
    }
    t.seconds = 1038;
    NvNavSatElevationAzimuth(east, geodetic, &t, cache, 1000.0, 0, 7, &el, &az);
    EXPECT_NEAR(az, kPi / 2, 1e-6) << "refreshed after PRN + 30 s, clockwise from north";
    NvNavSatElevationAzimuth(north, geodetic, &t, cache, 1000.0, 1, 7, &el, &az);
    EXPECT_NEAR(az, 0.0, 1e-9) << "forced";
    EXPECT_EQ(cache[7].time.seconds, 1038u);
}

}  // namespace trnpredict_test
}  // namespace
