// Ionospheric and tropospheric delays and their per-satellite cache.
#include "trnAtmosphere.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {
namespace trnatmosphere_test {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

// Broadcast coefficients of 2010-07-01 (header of brdc1820.10n).
SNvIonoModel Iono2010() {
    // The brace order puts alpha before beta, each with its constant term first. At a geomagnetic
    // latitude of zero only those first terms remain: an amplitude of 4.657 ns and a period of
    // 81,920 s.
    return {0,
            0,
            {0.4657e-08, 0.1490e-07, -0.5960e-07, -0.1192e-06},
            {0.8192e+05, 0.8192e+05, -0.6554e+05, -0.5243e+06}};
}

// IS-GPS-200 ionospheric model (figure 20-4), written from the interface
// specification: all angles in semicircles, result in seconds.
double IcdKlobuchar(const SNvIonoModel& m, double latSc, double lonSc, double elSc, double azRad,
                    double gpsTime) {
    // Earth-centred angle from the receiver to the point where the ray crosses the ionosphere. It
    // shrinks with elevation: about 0.1025 semicircles at the horizon (elSc 0), about 0.0005 at
    // the zenith (elSc 0.5).
    const double psi = 0.0137 / (elSc + 0.11) - 0.022;
    double phiI = latSc + psi * std::cos(azRad);
    // The clamp has to come before the division by cos(phiI) below. Latitude 89 deg is 0.494
    // semicircles, where that cosine nears zero; held at 0.416 it stays near 0.26.
    phiI = std::clamp(phiI, -0.416, 0.416);
    const double lamI = lonSc + psi * std::sin(azRad) / std::cos(phiI * kPi);
    const double phiM = phiI + 0.064 * std::cos((lamI - 1.617) * kPi);
    // Local time at the crossing point, 43,200 s per semicircle of longitude. fmod keeps the sign
    // of its dividend, so western longitudes can come out negative: -170 deg at time 0 gives about
    // -40,800 s, which the next line turns into 45,600 s.
    double t = std::fmod(4.32e4 * lamI + gpsTime, 86400.0);
    if (t < 0) t += 86400.0;
    // Slant factor, from about 1.0004 at the zenith to about 3.38 at the horizon.
    const double F = 1.0 + 16.0 * std::pow(0.53 - elSc, 3);
    double amp = 0, per = 0;
    for (int n = 0; n < 4; ++n) {
        amp += m.alpha[n] * std::pow(phiM, n);
        per += m.beta[n] * std::pow(phiM, n);
    }
    amp = std::max(amp, 0.0);
    per = std::max(per, 72000.0);
    const double x = 2.0 * kPi * (t - 50400.0) / per;
    // 1.57 lies just below pi/2. The truncated cosine is still about 0.02 there, so the delay
    // takes a small step down to the night constant instead of meeting it exactly.
    if (std::fabs(x) >= 1.57) return F * 5e-9;
    return F * (5e-9 + amp * (1.0 - x * x / 2.0 + std::pow(x, 4) / 24.0));
}

}  // namespace

TEST(Klobuchar, AgreesWithTheInterfaceSpecificationAlgorithm) {
    const SNvIonoModel m = Iono2010();
    int daytime = 0;
    for (double lat : {-80.0, -46.0, -10.0, 0.0, 23.0, 46.5, 70.0, 89.0})
        for (double lon : {-170.0, -75.0, 0.0, 6.6, 100.0, 179.0})
            for (double el : {0.0, 5.0, 20.0, 45.0, 90.0})
                for (double az : {-170.0, -90.0, 0.0, 45.0, 135.0})
                    for (double t :
                         {0.0, 30000.0, 50400.0, 86399.0, 345600.0 + 43200.0, 604799.0}) {
                        const double geo[3] = {lat * kDeg, lon * kDeg, 300.0};
                        float delay = -1;
                        ASSERT_EQ(NvKlobucharDelay(geo, &m, static_cast<float>(el * kDeg),
                                                   static_cast<float>(az * kDeg), 0.0f, t, &delay),
                                  ENvOk);
                        // The reference gets the same float-rounded elevation and azimuth as the
                        // call under test, so rounding of the inputs does not count against the
                        // tolerance. Elevation goes in as semicircles, azimuth stays in radians,
                        // and the speed of light turns seconds into metres.
                        const double ref = IcdKlobuchar(m, lat / 180.0, lon / 180.0,
                                                        static_cast<float>(el * kDeg) / kPi,
                                                        static_cast<float>(az * kDeg), t) *
                                           299792458.0;
                        if (ref > 5e-9 * 299792458.0 * 1.2) ++daytime;
                        EXPECT_NEAR(delay, ref, 1e-6 * ref)
                            << lat << " " << lon << " " << el << " " << az << " " << t
                            << ": single-precision result";
                    }
    EXPECT_GT(daytime, 1000) << "the grid covers the daytime term, not only the night constant";
}

TEST(Klobuchar, NightConstantAtTheEdgeOfTheCosine) {
    // Coefficients zero: PER = 72000 s, AMP = 0; zenith at lon 0, lat 0.
    SNvIonoModel m{};
    const double geo[3] = {0, 0, 0};
    const float zenith = static_cast<float>(kPi / 2);
    // |x| = 1.57 at t = 50400 + 1.57 * 72000 / (2 pi)
    const double edge = 50400.0 + 1.57 * 72000.0 / (2.0 * kPi);
    const double F = 1.0 + 16.0 * std::pow(0.53 - static_cast<double>(zenith) / kPi, 3);
    for (double t : {edge + 1e-6, edge + 100.0, 0.0}) {
        float d = 0;
        NvKlobucharDelay(geo, &m, zenith, 0.0f, 0.0f, t, &d);
        EXPECT_FLOAT_EQ(d, static_cast<float>(F * 1.4989622900000001)) << t;
    }
    float d = 0;
    NvKlobucharDelay(geo, &m, zenith, 0.0f, 0.0f, 50400.0, &d);
    EXPECT_FLOAT_EQ(d, static_cast<float>(F * 5e-9 * 299792458.0))
        << "AMP 0 leaves the 5 ns floor by day";
}

TEST(Troposphere, StandardAtmosphere) {
    SNvTropoModel t{};
    const double wet = NvTroposphereInit(&t, 60.0f);
    EXPECT_NEAR(t.dry_refractivity, 266.870, 1e-3);
    EXPECT_NEAR(t.wet_refractivity, 65.254, 1e-3);
    EXPECT_NEAR(t.dry_height, 43.216, 1e-3) << "km";
    EXPECT_NEAR(t.wet_height, 11.572, 1e-3) << "km";
    // The return value is the height of the wet layer, in km.
    EXPECT_EQ(wet, t.wet_height);
}

// Reference: the straight-line integral of the model's refractivity profiles
// N_i0 ((h_i - h) / h_i)^4 from the receiver to the top of each layer, by
// Simpson's rule (20,000 steps) in an independent program, for the standard
// atmosphere at 60 % humidity.
TEST(Troposphere, AgreesWithTheIntegralOfItsRefractivityProfile) {
    struct Case {
        double height_m, elevation_deg, delay_m;
    };
    // The zenith rows can be checked by hand, since each profile integrates to N h / 5 times 1e-6.
    // At height 0, 266.870 x 43,216 m gives 2.3066 m dry and 65.254 x 11,572 m gives 0.1510 m wet,
    // together the 2.4576 m listed.
    const Case cases[] = {
        {0, 5, 25.219661},    {0, 10, 13.703072},   {0, 15, 9.358632},    {0, 30, 4.899515},
        {0, 45, 3.471871},    {0, 60, 2.836798},    {0, 90, 2.457619},    {500, 5, 23.584180},
        {500, 10, 12.811219}, {500, 15, 8.748828},  {500, 30, 4.580002},  {500, 45, 3.245422},
        {500, 60, 2.651760},  {500, 90, 2.297310},  {2000, 5, 19.315499}, {2000, 10, 10.481791},
        {2000, 15, 7.155879}, {2000, 30, 3.745298}, {2000, 45, 2.653834}, {2000, 60, 2.168356},
        {2000, 90, 1.878507},
    };
    SNvTropoModel model{};
    NvTroposphereInit(&model, 60.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.height_m << " m, " << c.elevation_deg << " deg");
        const double geo[3] = {0.8, 0.1, c.height_m};
        float d = -1;
        ASSERT_EQ(NvTroposphereDelay(geo, &model, static_cast<float>(c.elevation_deg * kDeg), 0.0f,
                                     0.0, &d),
                  ENvOk);
        // The series takes the height along the path to second order in the
        // path length (curvature with 2R): exact at the zenith, about 6 mm low
        // at 5 degrees.
        EXPECT_NEAR(d, c.delay_m, 1e-3 + 4e-4 * c.delay_m) << "m";
    }
    const double geo[3] = {0.8, 0.1, 0.0};
    float d = 7.0f;
    EXPECT_EQ(NvTroposphereDelay(geo, &model, -0.01f, 0.0f, 0.0, &d), ENvGeneralError);
    EXPECT_EQ(d, 7.0f) << "refused: output untouched";
}

// Each case fills the entry of satellite 5 with one geometry, then asks for the same satellite
// with the other. The tropospheric delay that comes back tells whether the entry was reused or
// computed afresh.
TEST(AtmosphereCache, AgeOfTheCachedDelays) {
    const SNvIonoModel iono = Iono2010();
    SNvTropoModel tropo{};
    NvTroposphereInit(&tropo, 60.0f);
    const double geo[3] = {46.5 * kDeg, 6.6 * kDeg, 400.0};
    // Elevation about 86.8 degrees; the low geometry below is at about 11.3.
    const double high[1][3] = {{1000.0, 500.0, 20000.0}};  // north, east, up
    const double low[1][3] = {{10000.0, 500.0, 2000.0}};
    float ionoHigh, tropoHigh, ionoLow, tropoLow;
    {
        SNvDelayCacheEntry fresh[kNvDelayCacheEntries]{};
        // Both calls share satellite 5's entry at the same time, so the no-cache flag is needed:
        // without it the second would get the first one's delays.
        NvNavAtmosphericDelays(high, geo, &iono, &tropo, 1000.0, fresh, 1, 0, 5, &ionoHigh,
                               &tropoHigh);
        NvNavAtmosphericDelays(low, geo, &iono, &tropo, 1000.0, fresh, 1, 0, 5, &ionoLow,
                               &tropoLow);
        ASSERT_GT(tropoLow, tropoHigh + 1.0f)
            << "the two geometries are told apart by their delays";
    }
    struct Case {
        const char* name;
        double cachedAt, now;
        int32_t noCache;
        bool reused;
    };
    // For satellite 5 the limit is 5 + 100 = 105 s, itself still accepted. Across the week's end
    // the age is 5 - 604,790 + 604,800 = 15 s. An entry 10 s in the future is not reused.
    const Case cases[] = {
        {"105 s old: prn + 100", 1000.0, 1105.0, 0, true},
        {"105.5 s old", 1000.0, 1105.5, 0, false},
        {"no-cache flag", 1000.0, 1000.0, 1, false},
        {"15 s old across the week's end", 604790.0, 5.0, 0, true},
        {"ahead of the current time", 1000.0, 990.0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SNvDelayCacheEntry cache[kNvDelayCacheEntries]{};
        float io, tr;
        ASSERT_EQ(
            NvNavAtmosphericDelays(high, geo, &iono, &tropo, c.cachedAt, cache, 0, 0, 5, &io, &tr),
            ENvOk);
        // Confirms that the first call stamped the entry, so the second call really tests its age.
        EXPECT_EQ(cache[5].time, c.cachedAt);
        ASSERT_EQ(NvNavAtmosphericDelays(low, geo, &iono, &tropo, c.now, cache, c.noCache, 0, 5,
                                         &io, &tr),
                  ENvOk);
        if (c.reused) {
            // Exact equality holds although the references were computed at time 1000, because the
            // tropospheric delay does not vary with time. The ionospheric one does, so it gives no
            // fixed value to compare.
            EXPECT_EQ(tr, tropoHigh);
            // A hit keeps the original stamp: age counts from the computation, and repeated reuse
            // does not extend an entry's life.
            EXPECT_EQ(cache[5].time, c.cachedAt);
        } else {
            EXPECT_EQ(tr, tropoLow);
            EXPECT_EQ(cache[5].time, c.now);
        }
    }
    // A satellite below the horizon: the troposphere refuses, the entry is stamped.
    SNvDelayCacheEntry cache[kNvDelayCacheEntries]{};
    // About 2.9 degrees below the horizon.
    const double below[1][3] = {{1000.0, 0.0, -50.0}};
    float io = 0, tr = 3.0f;
    EXPECT_EQ(NvNavAtmosphericDelays(below, geo, &iono, &tropo, 500.0, cache, 0, 0, 7, &io, &tr),
              ENvGeneralError);
    EXPECT_EQ(tr, 3.0f);
    EXPECT_EQ(cache[7].time, 500.0);
    EXPECT_EQ(NvNavAtmosphericDelays(below, geo, &iono, &tropo, 500.0, cache, 0, 0, 33, &io, &tr),
              ENvGeneralError)
        << "PRN outside the cache";
}

}  // namespace trnatmosphere_test
}  // namespace
