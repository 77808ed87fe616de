// WGS-84 conversions against reference values of an independent geodetic
// library, the polar axis and the local frame.
#include "NvGeodesy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace nvgeodesy_test {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
// The equatorial radius in metres, used to turn angular errors into distances on the ground.
constexpr double kA = 6378137.0;

struct GridPoint {
    double lat, lon, h;  // degrees, degrees, m
    double x, y, z;      // m
};

// A file that cannot be opened gives an empty list, not an error, and a line without six readable
// numbers is dropped. The caller has to check the count to notice either.
std::vector<GridPoint> LoadGrid() {
    std::ifstream in(std::string(NV_TEST_DATA_DIR) + "/geodetic_grid_cct.txt");
    std::vector<GridPoint> grid;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        GridPoint p{};
        s >> p.lat >> p.lon >> p.h >> p.x >> p.y >> p.z;
        if (s) grid.push_back(p);
    }
    return grid;
}

// Brings a difference into -pi to pi, so longitudes on both sides of the 180 degree meridian
// compare as close: 359.9998 degrees becomes -0.0002.
double WrapAngle(double a) {
    return std::remainder(a, 2.0 * kPi);
}

}  // namespace

// Reference: PROJ's cartesian conversion (cct +proj=cart +ellps=WGS84), whose
// semi-minor axis differs from ours by 0.05 mm.
TEST(Geodesy, WorldGridAgainstIndependentConversion) {
    const std::vector<GridPoint> grid = LoadGrid();
    // Without this check an empty grid would skip the loop and the test would pass without
    // comparing anything.
    ASSERT_EQ(grid.size(), 1092u) << "reference grid file";
    double worstEcef = 0.0, worstGeo = 0.0, worstH = 0.0;
    for (const GridPoint& p : grid) {
        SCOPED_TRACE(testing::Message() << p.lat << " " << p.lon << " " << p.h);
        // Geodetic triples are latitude, longitude and height, in radians and metres, while the
        // file holds degrees.
        const double geo[3] = {p.lat * kDeg, p.lon * kDeg, p.h};
        double ecef[3];
        NvGeodeticToEcef(geo, ecef);
        const double d = std::hypot(ecef[0] - p.x, ecef[1] - p.y, ecef[2] - p.z);
        worstEcef = std::max(worstEcef, d);
        EXPECT_LT(d, 1e-3) << "geodetic to ECEF below a millimetre";

        // The reverse conversion starts from the reference position, not from the result above, so
        // errors of the two directions cannot cancel.
        const double ref[3] = {p.x, p.y, p.z};
        double back[3];
        NvEcefToGeodetic(ref, back);
        // Angular errors as metres on the ground.
        const double north = std::fabs(back[0] - geo[0]) * (kA + p.h);
        // Circles of latitude shrink with the cosine: at 60 degrees the same longitude error
        // covers half the distance. At the poles the factor is practically zero, so longitude,
        // which has no meaning there, is not held against the result.
        const double east = std::fabs(WrapAngle(back[1] - geo[1])) * (kA + p.h) * std::cos(geo[0]);
        worstGeo = std::max({worstGeo, north, east});
        worstH = std::max(worstH, std::fabs(back[2] - p.h));
        EXPECT_LT(north, 1e-3) << "latitude below a millimetre";
        EXPECT_LT(east, 1e-3) << "longitude below a millimetre";
        EXPECT_LT(std::fabs(back[2] - p.h), 1e-3) << "height below a millimetre";
        // Longitude lies in a half-open range: 180 degrees is reported as pi, not as -pi.
        EXPECT_GT(back[1], -kPi);
        EXPECT_LE(back[1], kPi);
    }
    RecordProperty("worst_ecef_m", std::to_string(worstEcef));
    RecordProperty("worst_horizontal_m", std::to_string(worstGeo));
    RecordProperty("worst_height_m", std::to_string(worstH));
}

TEST(Geodesy, RoundTripToleranceFromMinusOneKmToTwentyThousandKm) {
    std::mt19937_64 rng(150);
    // Staying 0.1 degrees away from the poles keeps longitude well defined. The tolerance of 1e-9
    // rad is about 6 mm at the surface.
    std::uniform_real_distribution<double> lat(-89.9 * kDeg, 89.9 * kDeg), lon(-kPi, kPi),
        h(-1000.0, 2.0e7);
    for (int i = 0; i < 2000; ++i) {
        const double geo[3] = {lat(rng), lon(rng), h(rng)};
        double ecef[3], back[3];
        NvGeodeticToEcef(geo, ecef);
        NvEcefToGeodetic(ecef, back);
        EXPECT_LT(std::fabs(back[0] - geo[0]), 1e-9) << "rad";
        EXPECT_LT(std::fabs(WrapAngle(back[1] - geo[1])), 1e-9) << "rad";
        EXPECT_LT(std::fabs(back[2] - geo[2]), 1e-3) << "m";
    }
}

TEST(Geodesy, AxesAndPoles) {
    double ecef[3];
    const double origin[3] = {0, 0, 0};
    NvGeodeticToEcef(origin, ecef);
    // Exact equality is reasonable because the sines of zero are 0 and the cosines are 1, which
    // leaves the equatorial radius unrounded.
    EXPECT_EQ(ecef[0], 6378137.0);
    EXPECT_EQ(ecef[1], 0.0);
    EXPECT_EQ(ecef[2], 0.0);

    const double pole[3] = {kPi / 2, 0, 0};
    NvGeodeticToEcef(pole, ecef);
    EXPECT_NEAR(ecef[0], 0.0, 1e-6) << "rounding of tan(pi/2)";
    EXPECT_NEAR(ecef[1], 0.0, 1e-6);
    // At the pole the distance from the centre is the polar radius, about 21 km less than the
    // equatorial one.
    EXPECT_NEAR(ecef[2], 6356752.3142, 1e-6);

    struct Case {
        const char* name;
        double ecef[3];
        double lat, lon, h;  // expected
    };
    // Points on the polar axis, or within 1e-10 m of it, give zeros for all three values, whatever
    // their distance from the centre. An all-zero result can thus mean a pole as well as the point
    // on the equator. The two cases at the negative x axis show the jump in longitude: pi for y =
    // 0, but almost -pi one millimetre below.
    const Case cases[] = {
        {"centre", {0, 0, 0}, 0, 0, 0},
        {"north pole", {0, 0, 6356752.3142}, 0, 0, 0},
        {"south pole far out", {0, 0, -7e6}, 0, 0, 0},
        {"next to the axis", {1e-10, 0, 6356752.0}, 0, 0, 0},
        {"negative x axis", {-6378137.0, 0, 0}, 0, kPi, 0},
        {"just below the negative x axis", {-6378137.0, -1e-3, 0}, 0, -kPi + 1e-3 / 6378137.0, 0},
        {"y axis", {0, 6378137.0, 0}, 0, kPi / 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from 9 shows that the zeros are written by the conversion.
        double geo[3] = {9, 9, 9};
        NvEcefToGeodetic(c.ecef, geo);
        EXPECT_NEAR(geo[0], c.lat, 1e-12);
        EXPECT_NEAR(geo[1], c.lon, 1e-12);
        EXPECT_NEAR(geo[2], c.h, 1e-6) << "m";
    }
}

TEST(Geodesy, LocalFrame) {
    SNvLocalScratch scratch{};
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> lat(-89 * kDeg, 89 * kDeg), lon(-kPi, kPi),
        off(-5e4, 5e4);
    for (int i = 0; i < 200; ++i) {
        const double refGeo[3] = {lat(rng), lon(rng), 300.0};
        double ref[3];
        NvGeodeticToEcef(refGeo, ref);
        const double phi = refGeo[0], lam = refGeo[1];
        // Independent north, east, up unit vectors at the reference.
        const double n[3] = {-std::sin(phi) * std::cos(lam), -std::sin(phi) * std::sin(lam),
                             std::cos(phi)};
        const double e[3] = {-std::sin(lam), std::cos(lam), 0.0};
        const double u[3] = {std::cos(phi) * std::cos(lam), std::cos(phi) * std::sin(lam),
                             std::sin(phi)};
        // Offsets reach 50 km horizontally and 5 km vertically, in the order north, east, up that
        // both conversions use.
        const double local[3] = {off(rng), off(rng), off(rng) / 10};
        double p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = ref[k] + local[0] * n[k] + local[1] * e[k] + local[2] * u[k];

        double got[3];
        // The result is the first point minus the second, turned into the frame of the second. The
        // 1e-6 m tolerance leaves room for subtracting coordinates of millions of metres.
        NvEcefDifferenceToLocal(p, ref, got);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], local[k], 1e-6) << "m, rounding over 50 km";

        double back[3] = {0, 0, 0};
        // Feeds the computed offset back with the same reference and expects the absolute
        // position, not a difference.
        ASSERT_EQ(NvLocalToEcef(got, ref, back, &scratch), ENvOk);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], p[k], 1e-6) << "m, rounding over 50 km";
    }

    // 100 m up the local vertical.
    const double refGeo[3] = {0.8, -1.9, 50.0};
    double ref[3], top[3], local[3];
    NvGeodeticToEcef(refGeo, ref);
    // Latitude and longitude are unchanged, and height is measured along the normal of the
    // ellipsoid, so the whole 100 m must appear in the up component. A vertical taken from the
    // Earth's centre would leave a horizontal part.
    const double topGeo[3] = {0.8, -1.9, 150.0};
    NvGeodeticToEcef(topGeo, top);
    NvEcefDifferenceToLocal(top, ref, local);
    EXPECT_NEAR(local[0], 0.0, 1e-8);
    EXPECT_NEAR(local[1], 0.0, 1e-8);
    EXPECT_NEAR(local[2], 100.0, 1e-8);
}

}  // namespace nvgeodesy_test
}  // namespace
