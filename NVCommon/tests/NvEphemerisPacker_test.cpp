/*
 * Checks the conversion of a 192-byte engineering record into scaled integer ephemeris fields, the
 * resolving of 10-bit week numbers, and the conversion of ECEF positions to geodetic ones.
 * Broadcast orbits are read from a RINEX file, encoded into the host's layout by the helpers here,
 * converted, and scaled back for comparison with the source. Week numbers depend on the engine
 * clock, so the fixture installs a virtual one and removes it afterwards. The position tests use
 * reference data and do not need the clock.
 */
#include "NvEphemerisPacker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "NvOsClock.h"
#include "NvTime.h"
#include "RinexNav.h"

namespace {

// ---- Broadcast orbits from the shared RINEX 2 reader ----------------------
using RinexEphemeris = RinexNavRecord;

// A read failure is not reported here; the caller's check on the number of records keeps an unread
// file from passing as an empty loop.
std::vector<RinexEphemeris> ReadRinexNav(const std::string& path) {
    RinexNavFile file;
    ::ReadRinexNav(path, &file);
    return file.records;
}

// ---- The host's 192-byte record, written field by field, little-endian -----
void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Shifting writes the low byte first whatever the byte order of the machine running the test.
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies the bit pattern into an integer first, so the double goes out in the same low-byte-first
// order.
void PutF64(uint8_t* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// GPS weeks begin on Sunday and 1980-01-06 was one, so the day count modulo 7 is the day of the
// week. For 2022-01-01 that is 15336 days, remainder 6, or 518400 seconds at midnight. RINEX GPS
// epochs are already in GPS time, so no leap seconds are applied.
uint32_t SecondsOfWeek(const RinexEphemeris& r) {
    using namespace std::chrono;
    const sys_days day{year{r.year} / r.month / r.day};
    const auto fromEpoch = (day - sys_days{year{1980} / January / 6}).count();
    return static_cast<uint32_t>((fromEpoch % 7) * 86400 + r.hour * 3600 + r.minute * 60 +
                                 r.second);
}

std::vector<uint8_t> EngineeringRecord(const RinexEphemeris& r) {
    std::vector<uint8_t> rec(192, 0xEE);  // fields that are not read keep a marker
    PutU16(&rec[0], static_cast<uint16_t>(r.prn));
    // Week 2190 is stored as 142, which makes the converter recover the full week from the clock.
    PutU16(&rec[2], static_cast<uint16_t>(static_cast<int>(r.week) % 1024));  // as broadcast
    // The issue number is stored twice, and the converter refuses a record whose two copies
    // differ.
    rec[6] = rec[7] = static_cast<uint8_t>(r.iode);
    PutF64(&rec[8], r.m0);
    PutF64(&rec[16], r.deltaN);
    PutF64(&rec[24], r.e);
    PutF64(&rec[40], r.sqrtA);
    PutF64(&rec[48], r.omega0);
    PutF64(&rec[56], r.i0);
    PutF64(&rec[64], r.omega);
    PutF64(&rec[72], r.omegaDot);
    PutF64(&rec[80], r.idot);
    PutF64(&rec[88], r.cuc);
    PutF64(&rec[96], r.cus);
    PutF64(&rec[104], r.crc);
    PutF64(&rec[112], r.crs);
    PutF64(&rec[120], r.cic);
    PutF64(&rec[128], r.cis);
    PutF64(&rec[136], r.tgd);
    PutF64(&rec[144], r.af0);
    PutF64(&rec[152], r.af1);
    PutF64(&rec[160], r.af2);
    PutU32(&rec[172], static_cast<uint32_t>(r.health));
    PutU32(&rec[176], SecondsOfWeek(r));
    PutU32(&rec[180], static_cast<uint32_t>(r.toe));
    return rec;
}

// The engine clock on the day of the broadcast file, 2022-01-01.
class EphemerisPacker : public ::testing::Test {
protected:
    void SetUp() override { NvOsClockInstall(&clock_); }
    void TearDown() override { NvOsClockInstall(nullptr); }
    // Midnight UTC on 2022-01-01 in nanoseconds, which lies in GPS week 2190. The fixture owns the
    // clock and only lends its address to the engine.
    NvOsVirtualClock clock_{1640995200LL * 1000000000LL};
};

TEST_F(EphemerisPacker, BroadcastEphemerisKeepsItsIsGps200Values) {
    const auto ephemerides = ReadRinexNav(std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n");
    // Guards the loop below, which would pass without checking anything if the list were empty.
    ASSERT_GT(ephemerides.size(), 30u);
    const double sc = M_PI;  // semicircles to radians
    for (const auto& r : ephemerides) {
        SCOPED_TRACE(testing::Message() << "PRN " << r.prn << " toe " << r.toe);
        const auto rec = EngineeringRecord(r);
        SNvPackedEphemeris p{};
        ASSERT_EQ(NvEphemerisConvertRecord(rec.data(), 192, &p), 0);
        EXPECT_EQ(p.svId, r.prn);
        EXPECT_EQ(p.health, r.health);
        EXPECT_EQ(p.iode, r.iode);
        EXPECT_EQ(p.week, 2190) << "the 10-bit week resolves to the full week";
        // Both times are packed in units of 16 seconds. The toe is multiplied as a double because
        // the source value is one.
        EXPECT_EQ(p.toe * 16.0, r.toe);
        EXPECT_EQ(p.toc * 16u, SecondsOfWeek(r));

        // Each integer times its IS-GPS-200 scale gives the broadcast value
        // within one unit: truncation, plus the 10-digit scales' 1e-10 error.
        struct Check {
            const char* name;
            double packed, scale, value;
        };
        // Angles and their rates are packed in semicircles, so their scales carry a factor of pi;
        // the other scales are plain powers of two. A Crc of 100 metres at 2 to the power -5 packs
        // as 3200.
        const Check checks[] = {
            {"Crc", double(p.crc), std::ldexp(1, -5), r.crc},
            {"Crs", double(p.crs), std::ldexp(1, -5), r.crs},
            {"Cic", double(p.cic), std::ldexp(1, -29), r.cic},
            {"Cis", double(p.cis), std::ldexp(1, -29), r.cis},
            {"Cuc", double(p.cuc), std::ldexp(1, -29), r.cuc},
            {"Cus", double(p.cus), std::ldexp(1, -29), r.cus},
            {"e", double(p.e), std::ldexp(1, -33), r.e},
            {"M0", double(p.m0), std::ldexp(sc, -31), r.m0},
            {"sqrtA", double(p.sqrtA), std::ldexp(1, -19), r.sqrtA},
            {"delta n", double(p.deltaN), std::ldexp(sc, -43), r.deltaN},
            {"OMEGA0", double(p.omega0), std::ldexp(sc, -31), r.omega0},
            {"OMEGA dot", double(p.omegaDot), std::ldexp(sc, -43), r.omegaDot},
            {"i0", double(p.i0), std::ldexp(sc, -31), r.i0},
            {"IDOT", double(p.idot), std::ldexp(sc, -43), r.idot},
            {"omega", double(p.omega), std::ldexp(sc, -31), r.omega},
            {"TGD", double(p.tgd), std::ldexp(1, -31), r.tgd},
            {"af0", double(p.af0), std::ldexp(1, -31), r.af0},
            {"af1", double(p.af1), std::ldexp(1, -43), r.af1},
            {"af2", double(p.af2), std::ldexp(1, -55), r.af2},
        };
        for (const auto& c : checks) {
            EXPECT_NEAR(c.packed * c.scale, c.value, 1.05 * c.scale)
                << c.name << ": one unit of truncation plus the rounded scale";
            // Truncation toward zero never grows the magnitude.
            EXPECT_LE(std::fabs(c.packed * c.scale), std::fabs(c.value) * (1 + 1e-9) + 1e-30)
                << c.name;
        }
    }
}

// The least that the converter accepts: a nonzero satellite number and two equal issue bytes, with
// everything else zero.
std::vector<uint8_t> BlankRecord() {
    std::vector<uint8_t> rec(192, 0);
    PutU16(&rec[0], 5);
    rec[6] = rec[7] = 17;
    return rec;
}

TEST_F(EphemerisPacker, FieldEdgeCases) {
    auto rec = BlankRecord();
    // 345600 divides by 16 to exactly 21600, while 345599 gives 21599.94 and must drop to 21599
    // rather than round up.
    PutU32(&rec[180], 345600);
    PutU32(&rec[176], 345599);
    PutF64(&rec[104], 100.0);       // Crc
    PutF64(&rec[112], 2000.0);      // Crs: 64000 does not fit 16 bits
    PutF64(&rec[136], -4.6566e-9);  // TGD
    SNvPackedEphemeris p{};
    ASSERT_EQ(NvEphemerisFromEngineering(rec.data(), &p), 0);
    EXPECT_EQ(p.toe, 21600);
    EXPECT_EQ(p.toc, 21599);
    EXPECT_EQ(p.crc, 3200);
    // 2000 times 32 is 64000, and 64000 less 65536 is -1536.
    EXPECT_EQ(p.crs, -1536) << "low 16 bits of 64000";
    EXPECT_EQ(p.af2, 0);
    // The scaled value is about -9.99997, so rounding or flooring would give -10.
    EXPECT_EQ(p.tgd, -9) << "truncation toward zero";

    // The two issue bytes now disagree, 17 against 18.
    rec[7] = 18;
    EXPECT_EQ(NvEphemerisFromEngineering(rec.data(), &p), ENvInvalidArgument);
    EXPECT_EQ(p.iode, 17) << "filled even when refused";
    rec = BlankRecord();
    // Only the low byte counts as the satellite number, so 0x0100 reads as satellite 0 and is
    // refused.
    PutU16(&rec[0], 0x0100);  // low byte 0
    EXPECT_EQ(NvEphemerisFromEngineering(rec.data(), &p), ENvInvalidArgument);

    // The length must be exactly 192. The record still holds the bad satellite number, yet a
    // different code comes back, so the length is tested first.
    EXPECT_EQ(NvEphemerisConvertRecord(rec.data(), 191, &p), ENvGeneralError);
    EXPECT_EQ(NvEphemerisConvertRecord(rec.data(), 193, &p), ENvGeneralError);
    EXPECT_EQ(NvEphemerisFromEngineering(nullptr, &p), ENvInvalidArgument);

    // The limit applies to the magnitude, and 1e-5 itself passes.
    EXPECT_EQ(NvMathCheckNotZero(0.9e-5), ENvOutOfBounds);
    EXPECT_EQ(NvMathCheckNotZero(-0.9e-5), ENvOutOfBounds);
    EXPECT_EQ(NvMathCheckNotZero(1e-5), 0);
}

TEST_F(EphemerisPacker, WeekFollowsTheEngineClock) {
    auto rec = BlankRecord();
    PutU16(&rec[2], 142);  // 2190 as broadcast
    SNvPackedEphemeris p{};
    ASSERT_EQ(NvEphemerisFromEngineering(rec.data(), &p), 0);
    EXPECT_EQ(p.week, 2190);
    // On 2010-01-01 the candidates for 142 are 1166, which is 398 weeks from 1564, and 2190, which
    // is 626 away, so the nearer one wins.
    NvOsVirtualClock in2010{1262304000LL * 1000000000LL};
    NvOsClockInstall(&in2010);
    ASSERT_EQ(NvEphemerisFromEngineering(rec.data(), &p), 0);
    EXPECT_EQ(p.week, 1166) << "nearest to week 1564";
    // The local clock is destroyed before TearDown runs, so the engine must not be left pointing
    // at it.
    NvOsClockInstall(&clock_);
}

TEST(EphemerisWeek, BroadcastWeekResolvesToTheNearestFullWeek) {
    struct Case {
        uint16_t broadcast, reference, want;
    };
    // The result is the week nearest the reference that has the same remainder modulo 1024. For
    // 500 near 2190, 2548 is 358 weeks away and 1524 is 666. For 1000 near 100, -24 would be
    // closer but is negative, so 1000 stays.
    const Case cases[] = {
        {500, 1500, 1524},  // before the 2019 rollover
        {500, 2190, 2548},  // after it: +1024 would be 20 years off
        {142, 2190, 2190},  {142, 2450, 2190}, {1023, 1024, 1023},  // just before a rollover
        {0, 1023, 1024},                                            // just after one
        {2190, 2190, 2190},                     // a full week is taken modulo 1024 too
        {600, 100, 600},    {1000, 100, 1000},  // no week before 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.broadcast << " near " << c.reference);
        EXPECT_EQ(NvTimeResolveWeek(c.broadcast, c.reference), c.want);
    }
}

// ---- ECEF to geodetic -------------------------------------------------------

TEST(Ecef2Lla, AgreesWithProjOverAWorldGridBelowAMillimetre) {
    std::ifstream in(std::string(NV_TEST_DATA_DIR) + "/ecef_geodetic_cct.csv");
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        double latDeg, lonDeg, h, xyz[3];
        // A row that does not yield all six numbers stops the test, so no later check uses an
        // unset value.
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf", &latDeg, &lonDeg, &h,
                              &xyz[0], &xyz[1], &xyz[2]),
                  6);
        SCOPED_TRACE(line);
        double lla[3];
        ASSERT_EQ(Ecef2Lla(xyz, lla), 0);
        // Multiplying an angle in radians by this approximate radius turns it into metres along
        // the surface.
        const double r = 6378137.0 + h;
        const double lat = latDeg * M_PI / 180.0;
        // The remainder folds the difference into plus or minus pi, so longitudes on either side
        // of 0, or given as negative degrees, compare as neighbours.
        double dLon = std::remainder(lla[1] - lonDeg * M_PI / 180.0, 2 * M_PI);
        EXPECT_GE(lla[1], 0.0);
        EXPECT_LT(lla[1], 2 * M_PI);
        // 1 mm: the Newton steps stop below 0.1 m and converge quadratically;
        // the ellipsoid's b differs from PROJ's by 0.05 mm.
        EXPECT_NEAR((lla[0] - lat) * r, 0.0, 1e-3) << "north error in metres";
        // Meridians converge towards the poles, so the same longitude error covers less ground
        // there; the cosine accounts for that.
        EXPECT_NEAR(dLon * r * std::cos(lat), 0.0, 1e-3) << "east error in metres";
        EXPECT_NEAR(lla[2], h, 1e-3) << "height error in metres";
        ++rows;
    }
    // Catches a shortened data file, which would otherwise pass with fewer comparisons.
    EXPECT_EQ(rows, 810);
}

TEST(Ecef2Lla, EdgeCases) {
    struct Case {
        const char* name;
        double xyz[3];
        double lat, lon, h;
    };
    // The WGS 84 semi-axes in metres, used to place points exactly on the ellipsoid.
    const double a = 6378137.0, b = 6356752.3142;
    // Longitude is expected in the range 0 to two pi, so the negative y axis gives 1.5 pi and not
    // minus half pi. On the polar axis and at the centre longitude has no meaning and 0 is
    // expected; the centre also gets latitude 0 and a height of minus the equatorial radius.
    const Case cases[] = {
        {"equator, prime meridian", {a, 0, 0}, 0, 0, 0},
        {"equator, 180 degrees", {-a, 0, 0}, 0, M_PI, 0},
        {"equator, 270 degrees", {0, -a, 0}, 0, 1.5 * M_PI, 0},
        {"equator, inside", {a - 50, 0, 0}, 0, 0, -50},
        {"north pole, 100 m up", {0, 0, b + 100}, M_PI / 2, 0, 100},
        {"south pole", {0, 0, -b}, -M_PI / 2, 0, 0},
        {"centre", {0, 0, 0}, 0, 0, -a},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects 9, so an output left unwritten fails the comparison.
        double lla[3] = {9, 9, 9};
        ASSERT_EQ(Ecef2Lla(c.xyz, lla), 0);
        EXPECT_FALSE(std::isnan(lla[0]) || std::isnan(lla[1]) || std::isnan(lla[2]));
        EXPECT_NEAR(lla[0], c.lat, 1e-12);
        EXPECT_NEAR(lla[1], c.lon, 1e-12);
        EXPECT_NEAR(lla[2], c.h, 1e-6);
    }
    EXPECT_EQ(Ecef2Lla(nullptr, nullptr), ENvInvalidArgument);
}

}  // namespace
