// The 192-byte ephemeris record: its layout, and the conversions of week,
// accuracy, epoch and health from a RINEX record.
#include "EphemerisRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Puts the eight bytes together lowest first, whatever the byte order of the host, then copies the
// bit pattern into a double; memcpy does this without breaking the aliasing rules.
double F64At(const uint8_t* b, size_t offset) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(b[offset + i]) << (8 * i);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
uint32_t U32At(const uint8_t* b, size_t offset) {
    // The top byte is widened to unsigned before its shift: as a promoted int, a value of 128 or
    // more shifted by 24 would reach the sign bit.
    return b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) |
           (static_cast<uint32_t>(b[offset + 3]) << 24);
}

// The finite cases from 2 m up agree with 2 * log2(accuracy / 2) with the fraction dropped: 2.8 m
// gives 0.97 and so 0, 6 m gives 3.17 and so 3, 2048 m gives 20. NaN must come out as 0, and
// infinity as the largest 16-bit value.
TEST(EphemerisRecordUra, IndexFromAccuracy) {
    const struct {
        double accuracy;
        uint16_t index;
    } cases[] = {
        {2.0, 0},
        {2.8, 0},
        {4.0, 2},
        {6.0, 3},
        {32.0, 8},
        {2048.0, 20},
        // below 2 m the logarithm gives a negative index: 0
        {1.9, 0},
        {0.5, 0},
        {0.0, 0},
        {-3.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accuracy);
        EXPECT_EQ(UraIndex(c.accuracy), c.index);
    }
}

// Days count from Sunday as 0, so Friday 10:00 is 5 * 86400 + 36000 = 468000. A day that does not
// exist loses its weekday but keeps its time of day, 12 * 3600 for 29 February 2021.
TEST(EphemerisRecordToc, SecondsOfTheWeekOfTheEpoch) {
    const struct {
        int y, mo, d, h, mi, s;
        int32_t toc;
    } cases[] = {
        {9, 12, 18, 10, 0, 0, 5 * 86400 + 36000},          // a Friday
        {22, 1, 1, 0, 0, 0, 6 * 86400},                    // a Saturday
        {22, 1, 2, 23, 59, 44, 23 * 3600 + 59 * 60 + 44},  // Sunday
        {20, 2, 29, 12, 0, 0, 6 * 86400 + 12 * 3600},      // leap day, a Saturday
        {21, 2, 29, 12, 0, 0, 12 * 3600},                  // no such day: Sunday
        {21, 13, 1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d);
        EXPECT_EQ(TocSeconds(c.y, c.mo, c.d, c.h, c.mi, c.s), c.toc);
    }
}

// An epoch and toe that name the same moment, Friday 10:00 or second 468000 of the week. The IODE
// of 300 does not fit a byte, which lets the layout test see it cut to 44.
RinexNavRecord Sample() {
    RinexNavRecord r;
    r.prn = 5;
    r.yearTwoDigits = 9, r.year = 2009, r.month = 12, r.day = 18, r.hour = 10, r.minute = 0,
    r.second = 0.0;
    r.af0 = 1e-4, r.af1 = -2e-12, r.af2 = 0.0;
    r.iode = 300.0, r.crs = 12.5, r.deltaN = 4.5e-9, r.m0 = -1.25;
    r.cuc = 1e-6, r.e = 0.01, r.cus = 2e-6, r.sqrtA = 5153.7;
    r.toe = 468000.0, r.cic = 3e-8, r.omega0 = 2.5, r.cis = -4e-8;
    r.i0 = 0.95, r.crc = 250.0, r.omega = -0.5, r.omegaDot = -8e-9;
    r.idot = 1e-10, r.week = 1545.0, r.accuracy = 4.0, r.health = 0.0, r.tgd = -1.1e-8,
    r.iodc = 44.0;
    r.fitInterval = 4.0;
    return r;
}

TEST(EphemerisRecordLayout, FieldsAtTheirOffsets) {
    const EphemerisRecord e = EphemerisRecordFromRinex(Sample());
    uint8_t b[kEphemerisRecordSize];
    // Fills the buffer with a non-zero pattern, so a byte the writer skips shows up, above all in
    // the ranges expected to be 0 at offsets 32 to 39 and 188 to 191.
    std::memset(b, 0xEE, sizeof b);
    EphemerisRecordToBytes(e, b);
    EXPECT_EQ(b[0] | (b[1] << 8), 5);
    EXPECT_EQ(b[2] | (b[3] << 8), 521) << "week 1545 minus 1024";
    EXPECT_EQ(b[4] | (b[5] << 8), 2) << "4 m";
    EXPECT_EQ(b[6], 300 & 0xFF) << "IODE truncated to 8 bits";
    EXPECT_EQ(b[7], 300 & 0xFF);
    const struct {
        size_t offset;
        double value;
    } doubles[] = {{8, -1.25},     {16, 4.5e-9}, {24, 0.01},    {40, 5153.7}, {48, 2.5},
                   {56, 0.95},     {64, -0.5},   {72, -8e-9},   {80, 1e-10},  {88, 1e-6},
                   {96, 2e-6},     {104, 250.0}, {112, 12.5},   {120, 3e-8},  {128, -4e-8},
                   {136, -1.1e-8}, {144, 1e-4},  {152, -2e-12}, {160, 0.0}};
    // Compared exactly: the doubles are stored unscaled, so no rounding is allowed for.
    for (const auto& d : doubles) {
        SCOPED_TRACE(d.offset);
        EXPECT_EQ(F64At(b, d.offset), d.value);
    }
    for (size_t i = 32; i < 40; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(U32At(b, 168), 44u);
    EXPECT_EQ(U32At(b, 172), 0u);
    EXPECT_EQ(U32At(b, 176), 468000u) << "Friday 18 December 2009, 10:00";
    EXPECT_EQ(U32At(b, 180), 468000u);
    EXPECT_EQ(b[184], 1);
    EXPECT_EQ(b[185], 1);
    EXPECT_EQ(b[186], 1);
    EXPECT_EQ(b[187], 4);
    for (size_t i = 188; i < 192; ++i) EXPECT_EQ(b[i], 0) << i;

    // Bytes to record and back to bytes: a field that the reader drops or misplaces changes the
    // second buffer, without a comparison of the records member by member.
    const EphemerisRecord back = EphemerisRecordFromBytes(b);
    uint8_t again[kEphemerisRecordSize];
    EphemerisRecordToBytes(back, again);
    EXPECT_EQ(std::memcmp(b, again, sizeof b), 0) << "read back whole";
}

TEST(EphemerisRecordLayout, UnhealthySatelliteClearsTheThreeFlags) {
    RinexNavRecord r = Sample();
    // Health is the one change from the sample, so the cleared flags can come from nothing else.
    r.health = 1.0;
    const EphemerisRecord e = EphemerisRecordFromRinex(r);
    EXPECT_EQ(e.health, 1);
    EXPECT_EQ(e.healthy[0] + e.healthy[1] + e.healthy[2], 0);
}

}  // namespace
