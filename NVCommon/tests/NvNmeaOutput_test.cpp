/*
 * Drives the sentence writer with made-up results and messages and compares the text that reaches
 * the port. A test builds a payload, calls a writer directly or goes through NvNmeaSendBegin,
 * NvNmeaSendMessage and NvNmeaSendEnd, and then collects the sentences, usually with Bodies, which
 * verifies the checksums and empties the port. A mask in the protocol object decides which
 * sentences a result yields. The object also remembers the last satellite order and whether the
 * banner has gone out, so steps within a test depend on those before them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NvNmea.h"
#include "support/NvLogSinkCapture.h"
#include "support/NvNmeaTestPort.h"

namespace {

// The sentences made from a navigation result. GSV is kept apart because it is written from the
// satellite report.
constexpr uint32_t kAllPosition =
    NV_NMEA_GGA | NV_NMEA_GSA | NV_NMEA_RMC | NV_NMEA_GLL | NV_NMEA_VTG | NV_NMEA_ZDA;

// A result in readable units: degrees, metres and metres per second. The tables fill it by
// position, so the order of its fields must not change without them.
struct ResultSpec {
    SNvGpsTime time;
    double latDeg, lonDeg, altitude;
    double vEast, vNorth;
    double course;
    std::vector<uint8_t> used;
    // 0 is a fix and 2 is none. With 7 the position is still printed as quality 1, but RMC carries
    // V and a speed of 0.
    uint32_t fixState;
    double hdop, pdop, vdop;
    // The value 1 marks an estimated position, which GGA shows as quality 6 while drReport is on
    // and as 1 while it is off.
    uint8_t flags;
};

// Converts the two angles to radians and copies the rest as it is, the course staying in degrees.
// Fields without a counterpart remain 0.
SNvNavResult MakeResult(const ResultSpec& s) {
    SNvNavResult r{};
    r.fixState = s.fixState;
    r.time = s.time;
    r.latitude = NvTestRadians(s.latDeg);
    r.longitude = NvTestRadians(s.lonDeg);
    r.altitude = s.altitude;
    r.velocity[0] = s.vEast;
    r.velocity[1] = s.vNorth;
    r.course = s.course;
    r.satellitesUsed = static_cast<uint16_t>(s.used.size());
    // The list is cut at its capacity, while satellitesUsed above keeps the full number asked for.
    for (size_t i = 0; i < s.used.size() && i < kNvNavUsedListSize; ++i)
        r.satellitesUsedList[i] = s.used[i];
    r.hdop = s.hdop;
    r.pdop = s.pdop;
    r.vdop = s.vdop;
    r.flags = s.flags;
    return r;
}

class NmeaOutput : public ::testing::Test {
protected:
    void SetUp() override {
        log.Install();
        // GPS time was 15 s ahead of UTC in 2010, the year of the dates used here.
        NvTestSetLeapSeconds(15);
        port.nmea.sentenceMask = kAllPosition | NV_NMEA_GSV;
    }
    // Runs after a failed assertion too, so the leap seconds set above do not reach other tests.
    void TearDown() override { NvTimeUtcParamsSet(0); }

    // Bodies of the sentences written since the last call, checksums checked.
    std::vector<std::string> Bodies() {
        std::vector<std::string> out;
        for (const auto& s : port.Sentences()) {
            std::string body, why;
            // A bad checksum is recorded as a failure without stopping, so the caller still gets
            // to compare the bodies.
            EXPECT_TRUE(NvTestSplitSentence(s, &body, &why)) << why;
            out.push_back(body);
        }
        port.writes.clear();
        return out;
    }

    NvLogSinkCapture log;
    NvNmeaTestPort port;
};

TEST_F(NmeaOutput, PositionSentencesMatchGoldenTexts) {
    // Each row is one result with the six sentences it must give, in the order GGA, GSA, RMC, GLL,
    // VTG, ZDA.
    struct Case {
        const char* name;
        // Speed is the length of the east and north parts: 3 and 4 give 5 m/s, printed as 9.72
        // knots and 18.0 km/h. It is held to 10000 knots, so 10000 m/s prints as 10000.0 and
        // 18520.0 km/h. VTG rounds the course to one decimal, which turns 359.99 into 360.0, while
        // RMC keeps two.
        ResultSpec spec;
        // Copied into the protocol object before the row is written; it matters for rows whose
        // flags mark an estimated position.
        uint32_t drReport;
        // GSA has twelve satellite places. Unused ones stay empty, and a 0 inside the list keeps
        // its place as an empty field: {5, 0, 7} gives 05,,07. The mode digit is 3 from four
        // satellites, 2 for the row with three, and 1 without a fix.
        std::vector<std::string> want;
    };
    // Angles print as degrees and minutes: 48.125 gives 48 and 0.125 * 60 = 7.5, so 4807.5000. A
    // longitude of 350 is 360 - 350 = 10 degrees west, and a course of -90 is 270. Dilutions stop
    // at 99.0; when all three are 0 their fields stay empty, but a single 0 beside others prints
    // 0.0. Without a fix a position of 0,0 is left empty, while a known one is still printed with
    // quality 0.
    const Case cases[] = {
        {"north and east, fix, 5 m/s",
         {NvTestGpsTime(2010, 3, 5, 12, 35, 19),
          48.125,
          11.5,
          545.4,
          3,
          4,
          36.87,
          {3, 6, 9, 12, 15, 18, 21, 24},
          0,
          0.9,
          1.8,
          1.5,
          0},
         1,
         {"$GPGGA,123519.00,4807.5000,N,01130.0000,E,1,08,0.9,545.4,M,,M,,0000",
          "$GPGSA,A,3,03,06,09,12,15,18,21,24,,,,,1.8,0.9,1.5",
          "$GPRMC,123519.00,A,4807.5000,N,01130.0000,E,9.72,36.87,050310,,A",
          "$GPGLL,4807.5000,N,01130.0000,E,123519.00,A,A", "$GPVTG,36.9,T,,,9.7,N,18.0,K,A",
          "$GPZDA,123519.00,05,03,2010,,"}},
        {"south and west (350 degrees east), end of a year, clamped dilutions",
         {NvTestGpsTime(2010, 12, 31, 23, 59, 59),
          -33.5,
          350.0,
          -12.3,
          0,
          0,
          -90.0,
          {1, 2, 3, 4},
          0,
          150,
          150,
          0,
          0},
         1,
         {"$GPGGA,235959.00,3330.0000,S,01000.0000,W,1,04,99.0,-12.3,M,,M,,0000",
          "$GPGSA,A,3,01,02,03,04,,,,,,,,,99.0,99.0,0.0",
          "$GPRMC,235959.00,A,3330.0000,S,01000.0000,W,0.00,270.00,311210,,A",
          "$GPGLL,3330.0000,S,01000.0000,W,235959.00,A,A", "$GPVTG,270.0,T,,,0.0,N,0.0,K,A",
          "$GPZDA,235959.00,31,12,2010,,"}},
        {"negative longitude, fractional minutes, three satellites, navigation status 7",
         {NvTestGpsTime(2010, 1, 3, 0, 0, 0),
          12.0625,
          -70.25,
          100.0,
          3,
          4,
          10.0,
          {5, 0, 7},
          7,
          2.5,
          3.5,
          4.5,
          0},
         1,
         {"$GPGGA,000000.00,1203.7500,N,07015.0000,W,1,03,2.5,100.0,M,,M,,0000",
          "$GPGSA,A,2,05,,07,,,,,,,,,,3.5,2.5,4.5",
          "$GPRMC,000000.00,V,1203.7500,N,07015.0000,W,0.00,10.00,030110,,A",
          "$GPGLL,1203.7500,N,07015.0000,W,000000.00,A,A", "$GPVTG,10.0,T,,,0.0,N,0.0,K,A",
          "$GPZDA,000000.00,03,01,2010,,"}},
        {"no fix at 0,0: empty position fields",
         {NvTestGpsTime(2010, 3, 5, 0, 0, 0), 0, 0, 0, 1, 1, 0, {}, 2, 0, 0, 0, 0},
         1,
         {"$GPGGA,000000.00,,,,,0,0,,0.0,M,,M,,0000", "$GPGSA,A,1,,,,,,,,,,,,,,,",
          "$GPRMC,000000.00,V,,,,,0.00,0.00,050310,,A", "$GPGLL,,,,,000000.00,V,N",
          "$GPVTG,0.0,T,,,0.0,N,0.0,K,N", "$GPZDA,000000.00,05,03,2010,,"}},
        {"no fix keeps a known position and hides the satellites",
         {NvTestGpsTime(2010, 3, 5, 6, 7, 8),
          48.125,
          11.5,
          20.0,
          0,
          0,
          0,
          {1, 2, 3, 4, 5},
          2,
          1.0,
          2.0,
          3.0,
          0},
         1,
         {"$GPGGA,060708.00,4807.5000,N,01130.0000,E,0,0,1.0,20.0,M,,M,,0000",
          "$GPGSA,A,1,,,,,,,,,,,,,2.0,1.0,3.0",
          "$GPRMC,060708.00,V,4807.5000,N,01130.0000,E,0.00,0.00,050310,,A",
          "$GPGLL,4807.5000,N,01130.0000,E,060708.00,V,N", "$GPVTG,0.0,T,,,0.0,N,0.0,K,N",
          "$GPZDA,060708.00,05,03,2010,,"}},
        {"estimated position reported as quality 6",
         {NvTestGpsTime(2010, 3, 5, 1, 2, 3),
          1.5,
          2.25,
          0.5,
          0,
          0.001,
          0,
          {1, 2, 3, 4, 5},
          0,
          0,
          0,
          0,
          1},
         1,
         {"$GPGGA,010203.00,0130.0000,N,00215.0000,E,6,05,,0.5,M,,M,,0000",
          "$GPGSA,A,3,01,02,03,04,05,,,,,,,,,,",
          "$GPRMC,010203.00,A,0130.0000,N,00215.0000,E,0.00,0.00,050310,,A",
          "$GPGLL,0130.0000,N,00215.0000,E,010203.00,A,A", "$GPVTG,0.0,T,,,0.0,N,0.0,K,A",
          "$GPZDA,010203.00,05,03,2010,,"}},
        {"estimated position with DR-REPORT off, speed clamped to 10000 knots",
         {NvTestGpsTime(2010, 3, 5, 1, 2, 3),
          1.5,
          2.25,
          0.5,
          10000,
          0,
          359.99,
          {1, 2, 3, 4, 5},
          0,
          0,
          0,
          0,
          1},
         0,
         {"$GPGGA,010203.00,0130.0000,N,00215.0000,E,1,05,,0.5,M,,M,,0000",
          "$GPGSA,A,3,01,02,03,04,05,,,,,,,,,,",
          "$GPRMC,010203.00,A,0130.0000,N,00215.0000,E,10000.00,359.99,050310,,A",
          "$GPGLL,0130.0000,N,00215.0000,E,010203.00,A,A", "$GPVTG,360.0,T,,,10000.0,N,18520.0,K,A",
          "$GPZDA,010203.00,05,03,2010,,"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port.nmea.drReport = c.drReport;
        const SNvNavResult r = MakeResult(c.spec);
        ASSERT_EQ(NvNmeaWriteNavResult(&port.nmea, &r), 0);
        EXPECT_EQ(Bodies(), c.want);
    }
}

// Checks that the leap seconds are taken off before the calendar date is worked out, so that day,
// month and year agree with the UTC time on both sides of a week's start.
TEST_F(NmeaOutput, GpsWeekAndLeapSecondBoundaries) {
    struct Case {
        const char* name;
        // Week, second of week and nanosecond. In {1565, 5, 0}, 5 - 15 = -10 reaches back into
        // Saturday, giving 23:59:50 on 2 January. In {1564, 604799, 0}, 604799 - 15 leaves 16 s to
        // the end of the week, giving 23:59:44.
        SNvGpsTime time;
        // For week 1573, 432015 - 15 = 432000 s is exactly five days after Sunday, so midnight on
        // Friday 5 March. Hundredths are cut and not rounded: 999999999 ns prints as .99, since
        // rounding would carry into the next second.
        const char* zda;
        const char* rmcDate;
    };
    // Week 1565 starts on Sunday 3 January 2010; UTC is 15 s behind GPS time.
    const Case cases[] = {
        {"last UTC second of the week", {1565, 14, 0}, "$GPZDA,235959.00,02,01,2010,,", "020110"},
        {"first UTC second of the week", {1565, 15, 0}, "$GPZDA,000000.00,03,01,2010,,", "030110"},
        {"GPS week start lies in the previous UTC week",
         {1565, 5, 0},
         "$GPZDA,235950.00,02,01,2010,,",
         "020110"},
        {"last GPS second of a week", {1564, 604799, 0}, "$GPZDA,235944.00,02,01,2010,,", "020110"},
        // The position's own time: its hundredths, cut (with .00 a moving
        // receiver's fix was stamped up to a second early).
        {"a fraction of a second to the hundredth",
         {1573, 432015, 999999999},
         "$GPZDA,000000.99,05,03,2010,,",
         "050310"},
        {"a tracking fix's time",
         {1573, 432015, 679999964},
         "$GPZDA,000000.67,05,03,2010,,",
         "050310"},
    };
    port.nmea.sentenceMask = NV_NMEA_RMC | NV_NMEA_ZDA;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SNvNavResult r = MakeResult({c.time, 1, 1, 0, 0, 0, 0, {}, 0, 1, 1, 1, 0});
        ASSERT_EQ(NvNmeaWriteNavResult(&port.nmea, &r), 0);
        const auto bodies = Bodies();
        ASSERT_EQ(bodies.size(), 2u);
        EXPECT_EQ(bodies[1], c.zda);
        // The body ends with the six digits of the date and then ",,A", so the date begins nine
        // characters before the end.
        EXPECT_EQ(bodies[0].substr(bodies[0].size() - 9, 6), c.rmcDate) << bodies[0];
    }
}

// A value outside its limits does not make the writer fail: it returns 0 and still writes the
// sentence, but as one without a fix.
TEST_F(NmeaOutput, OutOfRangeResultsAreReportedWithoutFixAndThePayloadIsKept) {
    struct Case {
        const char* name;
        ResultSpec spec;
        const char* trace;  // null: none
    };
    const Case cases[] = {
        {"altitude above 16000 m",
         {{1573, 432015, 0}, 10, 10, 16000.5, 0, 0, 0, {1, 2, 3, 4}, 0, 1, 1, 1, 0},
         "a5Y,"},
        {"altitude below -600 m",
         {{1573, 432015, 0}, 10, 10, -600.5, 0, 0, 0, {1, 2, 3, 4}, 0, 1, 1, 1, 0},
         "a5X,"},
        {"latitude beyond 90",
         {{1573, 432015, 0}, 90.5, 10, 0, 0, 0, 0, {1, 2, 3, 4}, 0, 1, 1, 1, 0},
         "a5V,"},
        {"longitude beyond 360",
         {{1573, 432015, 0}, 10, 400, 0, 0, 0, 0, {1, 2, 3, 4}, 0, 1, 1, 1, 0},
         "a5V,"},
        {"longitude below -180",
         {{1573, 432015, 0}, 10, -180.5, 0, 0, 0, 0, {1, 2, 3, 4}, 0, 1, 1, 1, 0},
         "a5V,"},
        {"seconds of week beyond 604800",
         {{1573, 604801, 0}, 10, 10, 0, 0, 0, 0, {1, 2, 3, 4}, 0, 1, 1, 1, 0},
         nullptr},
    };
    port.nmea.sentenceMask = NV_NMEA_GGA;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.records.clear();
        const SNvNavResult r = MakeResult(c.spec);
        SNvNavResult copy = r;
        ASSERT_EQ(NvNmeaWriteNavResult(&port.nmea, &copy), 0);
        const auto bodies = Bodies();
        ASSERT_EQ(bodies.size(), 1u);
        // Quality 0 followed by a satellite count of 0, although the result names four satellites
        // and a valid fix.
        EXPECT_NE(bodies[0].find(",0,0,"), std::string::npos) << bodies[0];
        EXPECT_EQ(std::memcmp(&copy, &r, sizeof r), 0) << "the shared payload must not change";
        if (c.trace) {
            EXPECT_TRUE(log.Traced(c.trace));
        } else {
            // Seconds of week out of range are handled without any trace, unlike the other limits.
            EXPECT_TRUE(log.records.empty());
        }
    }
    // The limits themselves are valid.
    log.records.clear();
    // 604800 is one more than the last second of a week, 604799, and still accepted; latitude,
    // longitude and altitude also sit exactly on a limit here.
    const SNvNavResult edge =
        MakeResult({{1573, 604800, 0}, -90, -180, 16000, 0, 0, 0, {1, 2, 3, 4}, 0, 1, 1, 1, 0});
    ASSERT_EQ(NvNmeaWriteNavResult(&port.nmea, &edge), 0);
    EXPECT_NE(Bodies()[0].find(",1,04,"), std::string::npos);
    EXPECT_TRUE(log.records.empty());
}

TEST_F(NmeaOutput, MaskSelectsSentencesInFixedOrder) {
    const SNvNavResult r = MakeResult(
        {NvTestGpsTime(2010, 3, 5, 12, 0, 0), 10, 10, 0, 0, 0, 0, {1, 2, 3, 4}, 0, 1, 1, 1, 0});
    struct Case {
        uint32_t mask;
        std::vector<std::string> words;
    };
    // The writer sets the order and the mask merely leaves sentences out. GSV alone gives nothing,
    // since a navigation result does not produce it.
    const Case cases[] = {
        {0, {}},
        {NV_NMEA_ZDA | NV_NMEA_GGA, {"$GPGGA", "$GPZDA"}},
        {NV_NMEA_VTG | NV_NMEA_GLL | NV_NMEA_RMC, {"$GPRMC", "$GPGLL", "$GPVTG"}},
        {NV_NMEA_GSV, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        port.nmea.sentenceMask = c.mask;
        ASSERT_EQ(NvNmeaWriteNavResult(&port.nmea, &r), 0);
        std::vector<std::string> words;
        // Six characters are the '$' and the five-letter word.
        for (const auto& b : Bodies()) words.push_back(b.substr(0, 6));
        EXPECT_EQ(words, c.words);
    }
}

TEST_F(NmeaOutput, FirstFailingSentenceEndsTheResult) {
    const SNvNavResult r = MakeResult(
        {NvTestGpsTime(2010, 3, 5, 12, 0, 0), 10, 10, 0, 0, 0, 0, {1, 2, 3, 4}, 0, 1, 1, 1, 0});
    // The port now answers each write with this error but still records it, which is how the
    // attempt can be counted below.
    port.writeStatus = ENvFileRead;
    EXPECT_EQ(NvNmeaWriteNavResult(&port.nmea, &r), ENvFileRead);
    EXPECT_EQ(port.writes.size(), 1u)
        << "each failing sentence is written once, the rest not at all";
}

// The default 0xFFFF means that the count is taken from the list. Any other value goes in
// unchanged, so a report can claim more satellites than it holds, as the 300 further down does.
SNvSatInfoResult Sats(std::vector<SNvSatInfoEntry> entries, uint16_t count = 0xFFFF) {
    SNvSatInfoResult r{};
    r.count = count == 0xFFFF ? static_cast<uint16_t>(entries.size()) : count;
    for (size_t i = 0; i < entries.size() && i < kNvSatInfoMax; ++i) r.entries[i] = entries[i];
    return r;
}

// The writer keeps the order of the last set in the protocol object, so these calls build on one
// another and cannot be reordered.
TEST_F(NmeaOutput, GsvSetsKeepThePreviousOrder) {
    // Zero satellites: one sentence of the header alone.
    SNvSatInfoResult none = Sats({});
    ASSERT_EQ(NvNmeaWriteGsv(&port.nmea, &none), 0);
    EXPECT_EQ(Bodies(), std::vector<std::string>{"$GPGSV,1,1,00,"});

    SNvSatInfoResult first = Sats({{12, 45.7f, 30, 100}, {3, 38.2f, 70, -20}, {7, 0.0f, 5, 0}});
    // With nothing to carry over, the satellites come out by number: 3, 7, 12. Levels lose their
    // fraction (45.7 gives 45), and an azimuth of -20 prints as 340.
    ASSERT_EQ(NvNmeaWriteGsv(&port.nmea, &first), 0);
    EXPECT_EQ(Bodies(),
              std::vector<std::string>{"$GPGSV,1,1,03,03,70,340,38,07,05,000,00,12,30,100,45"});

    // Three of the six were in the last set: they come first in their last
    // order, the new ones follow by number.
    SNvSatInfoResult second = Sats({{20, 30.0f, 10, 10},
                                    {12, 44.0f, 31, 101},
                                    {1, 25.0f, 60, 200},
                                    {7, 12.0f, 6, 1},
                                    {3, 39.0f, 71, -21},
                                    {9, 41.0f, 15, -180}});
    // The kept order is 3, 7, 12. Of the new ones 1 still fits into the first sentence, which
    // holds four, and 9 and 20 go into the second.
    ASSERT_EQ(NvNmeaWriteGsv(&port.nmea, &second), 0);
    EXPECT_EQ(Bodies(), (std::vector<std::string>{
                            "$GPGSV,2,1,06,03,71,339,39,07,06,001,12,12,31,101,44,01,60,200,25",
                            "$GPGSV,2,2,06,09,15,180,41,20,10,010,30"}));

    // Sixteen satellites: four full sentences; the previous order first.
    std::vector<SNvSatInfoEntry> sixteen;
    // Handed over from 32 down to 17, so an ascending output can only come from the writer's own
    // sorting.
    for (uint8_t s = 32; s >= 17; --s) sixteen.push_back({s, 40.0f, 45, 90});
    SNvSatInfoResult full = Sats(sixteen);
    ASSERT_EQ(NvNmeaWriteGsv(&port.nmea, &full), 0);
    const auto bodies = Bodies();
    ASSERT_EQ(bodies.size(), 4u);
    // Of the numbers 17 to 32 only 20 was in the previous set, so it leads and 17, 18 and 19
    // follow it.
    EXPECT_EQ(bodies[0], "$GPGSV,4,1,16,20,45,090,40,17,45,090,40,18,45,090,40,19,45,090,40");
    EXPECT_EQ(bodies[3], "$GPGSV,4,4,16,29,45,090,40,30,45,090,40,31,45,090,40,32,45,090,40");
    std::set<std::string> numbers;
    // The header "$GPGSV,4,1,16," is 14 characters long and each satellite takes 13 with its
    // comma, so these steps land on the numbers. Sixteen different ones mean that none was lost or
    // printed twice.
    for (const auto& b : bodies)
        for (size_t i = 14; i < b.size(); i += 13) numbers.insert(b.substr(i, 2));
    EXPECT_EQ(numbers.size(), 16u);
}

TEST_F(NmeaOutput, GsvBoundsCountsAndSatelliteNumbers) {
    // A count beyond the sixteen entries is held to them; numbers outside
    // 1..33 and repeated numbers are left out, the header counts what is printed.
    SNvSatInfoResult odd =
        Sats({{0, 10, 1, 1}, {200, 10, 1, 1}, {5, 11, 2, 2}, {5, 12, 3, 3}, {33, 13, 4, 4}}, 300);
    // 0 and 200 fall out, as do the unused entries, whose number is 0. Of the two entries for
    // satellite 5 the later one is printed, with elevation 3 and level 12. That leaves two
    // satellites, hence 02 in the header.
    ASSERT_EQ(NvNmeaWriteGsv(&port.nmea, &odd), 0);
    EXPECT_EQ(Bodies(), std::vector<std::string>{"$GPGSV,1,1,02,05,03,003,12,33,04,004,13"});

    // Through the send path a count above 16 is traced.
    log.records.clear();
    bool produced = false;
    ASSERT_EQ(NvNmeaSendMessage(&port.nmea, NV_NMEA_KEY_SAT_INFO_RESULT, &odd, &produced), 0);
    EXPECT_TRUE(log.Traced("a5U,300,16"));
    EXPECT_EQ(NvNmeaSendMessage(&port.nmea, NV_NMEA_KEY_SAT_INFO_RESULT, nullptr, &produced),
              ENvInvalidArgument);
}

TEST_F(NmeaOutput, ScramblerKeepsTheWordAndAvoidsFramingCharacters) {
    const std::string text =
        "$PNVXL,aJC,1234,5678,tag*with$frame\x7f chars and more text ~~~ 0123456789";
    std::memset(port.nmea.output, 0, sizeof port.nmea.output);
    std::memcpy(port.nmea.output, text.data(), text.size());
    // The last argument asks for scrambling. The checksum is formed over the scrambled text, so
    // the sentence still splits and verifies like any other.
    ASSERT_EQ(NvNmeaSendSentence(&port.nmea, static_cast<uint32_t>(text.size()), 1), 0);
    ASSERT_EQ(port.writes.size(), 1u);
    const std::string out = port.writes[0].bytes;
    std::string body, why;
    ASSERT_TRUE(NvTestSplitSentence(out, &body, &why)) << why;
    ASSERT_EQ(body.size(), text.size());
    // The seven characters up to and including the first comma stay readable, so a receiver can
    // still tell the kind of sentence.
    EXPECT_EQ(body.substr(0, 7), "$PNVXL,");
    EXPECT_NE(body.substr(7), text.substr(7));

    // Independent chain: each stored character is (b ^ c) & 0x7F unless that
    // is a framing character, and the chain follows the stored character.
    uint8_t chain = kNvNmeaScrambleStart;
    for (size_t i = 7; i < text.size(); ++i) {
        SCOPED_TRACE(i);
        const uint8_t b = static_cast<uint8_t>(text[i]);
        const uint8_t stored = static_cast<uint8_t>(body[i]);
        // Equal values would XOR to 0, which would end the text early. The character is stored as
        // it is, and the chain keeps its value.
        if (b == chain) {
            EXPECT_EQ(stored, b);
            continue;
        }
        uint8_t want = (b ^ chain) & 0x7F;
        // When the result would be a framing character, the plain character is kept in its place.
        if (want == '$' || want == '*' || want == 0x7F) want = b & 0x7F;
        EXPECT_EQ(stored, want);
        // The low four bits of the stored character carry on. With a chain of 5, 'a' (0x61) is
        // stored as 0x64 and the next chain is 4. From then on the chain is at most 15, so the
        // upper bits of a character do not change.
        chain = stored & 0x0F;
    }
    // Nothing framing-like appears that the text did not have at that place.
    for (size_t i = 7; i < text.size(); ++i) {
        const char c = body[i];
        if (c == '$' || c == '*' || c == '\x7f') {
            EXPECT_EQ(c, text[i]) << "at " << i;
        }
    }

    // Without a comma nothing changes.
    std::memset(port.nmea.output, 0, sizeof port.nmea.output);
    std::strcpy(port.nmea.output, "$PNVXL");
    ASSERT_EQ(NvNmeaScramble(&port.nmea, 6), 0);
    EXPECT_STREQ(port.nmea.output, "$PNVXL");
}

TEST_F(NmeaOutput, AValueOfSeveralLinesGoesAsOneCheckedSentencePerLine) {
    port.nmea.sentenceMask = 0;
    ASSERT_EQ(NvNmeaSendBegin(&port.nmea), 0);
    // Begin has already put the banner out; dropping it leaves just what the messages write.
    port.writes.clear();
    struct Case {
        const char* text;
        std::vector<std::string> want;
    };
    // A line end closes a line and does not open an empty one, so the final LF adds no sentence.
    // An empty text or a lone LF still gives one sentence with an empty value, so each property
    // message here writes at least one.
    const Case cases[] = {
        {"Core;1.8.3\nDSP;1.8.3\r\nChip;\n",
         {"$PNVDP,VAL,SYSTEM/INFO,Core;1.8.3", "$PNVDP,VAL,SYSTEM/INFO,DSP;1.8.3",
          "$PNVDP,VAL,SYSTEM/INFO,Chip;"}},
        {"one line", {"$PNVDP,VAL,SYSTEM/INFO,one line"}},
        {"", {"$PNVDP,VAL,SYSTEM/INFO,"}},
        {"\n", {"$PNVDP,VAL,SYSTEM/INFO,"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SNvVariant text{};
        text.type = ENvVariantText;
        text.value.text = c.text;
        // The payload travels as a void pointer, so this layout, path first and then the value
        // pointer, has to match what the sender reads.
        struct {
            const char* path;
            SNvVariant* value;
        } val{"SYSTEM/INFO", &text};
        bool produced = false;
        EXPECT_EQ(NvNmeaSendMessage(&port.nmea, NV_NMEA_KEY_PROPERTY, &val, &produced), 0);
        EXPECT_EQ(Bodies(), c.want);
    }
    NvNmeaSendEnd(&port.nmea);
}

TEST_F(NmeaOutput, ProprietarySentencesAndTheBannerThroughTheSendPath) {
    port.nmea.sentenceMask = 0;
    SNvVariant on{};
    on.type = ENvVariantText;
    on.value.text = "TRUE";
    SNvVariant number{};
    number.type = ENvVariantU32;
    number.value.u32 = 42;
    // Same layout as the sender expects; the GET row has no value, and its pointer is null.
    struct PropertyPayload {
        const char* path;
        SNvVariant* value;
    } set{"GGA", &on}, get{"CONFIG/LOG/LEVEL", nullptr},
        val{"CONFIG/OUTPUT-SCHEDULER/LOCATION-CYCLE", &number};
    SNvCommandData rec{};
    rec.code = NV_NMEA_CMD_REC;
    rec.number = 7;
    SNvCommandData cs{};
    cs.code = 2;  // written with its first word
    SNvCommandData bias{};
    bias.code = NV_NMEA_CMD_BIASINC;
    bias.number = 3;
    // BIASINC prints this field as its last argument, where REC and CS print 0.
    bias.platform = 250;
    SNvCommandData cle{};
    cle.code = NV_NMEA_CMD_CLE;
    cle.number = 1;
    // The mask is written as a signed number, so 0xFFFFFFFF becomes -1, matching the way the
    // parser reads a negative argument.
    cle.mask = 0xFFFFFFFF;
    SNvNavResult nav = MakeResult({{1573, 432015, 0}, 1, 1, 0, 0, 0, 0, {}, 0, 1, 1, 1, 0});
    char status[] = "CS";

    struct Message {
        uint32_t key;
        void* payload;
        NvStatus status;
        const char* want;  // null: no sentence
    };
    // A key that gives no sentence is not an error by itself: a disabled result or an unknown key
    // returns 0. A null payload for a status or a property is refused.
    const Message messages[] = {
        {NV_NMEA_KEY_PROP_SET, &set, 0, "$PNVDP,SET,GGA,TRUE"},
        {NV_NMEA_KEY_PROP_GET, &get, 0, "$PNVDP,GET,CONFIG/LOG/LEVEL,"},
        {NV_NMEA_KEY_PROP_GET_REQUEST, &get, 0, "$PNVDP,GET,CONFIG/LOG/LEVEL,"},
        {NV_NMEA_KEY_PROPERTY, &val, 0, "$PNVDP,VAL,CONFIG/OUTPUT-SCHEDULER/LOCATION-CYCLE,42"},
        {NV_NMEA_KEY_STATUS, status, 0, "$PNVDS,CS"},
        {NV_NMEA_KEY_COMMAND, &rec, 0, "$PNVDC,REC,7,0"},
        {NV_NMEA_KEY_COMMAND, &cs, 0, "$PNVDC,CS,0,0"},
        {NV_NMEA_KEY_COMMAND, &bias, 0, "$PNVDC,BIASINC,3,250"},
        {NV_NMEA_KEY_COMMAND, &cle, 0, "$PNVDC,CLE,1,-1"},
        {NV_NMEA_KEY_NAV_RESULT, &nav, 0, nullptr},  // no sentence enabled
        {NV_NMEA_KEY_RAW_RESULT, &nav, 0, nullptr},
        {NV_NMEA_KEY_COMMAND | 0x8000, &rec, 0, nullptr},  // keys are compared whole
        {NV_NMEA_KEY_STATUS, nullptr, ENvInvalidArgument, nullptr},
        {NV_NMEA_KEY_PROPERTY, nullptr, ENvInvalidArgument, nullptr},
    };

    ASSERT_EQ(NvNmeaSendBegin(&port.nmea), 0);
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_FALSE(port.writes[0].openOnly) << "the banner goes to closed interfaces too";
    EXPECT_EQ(port.writes[0].bytes, "\r\nNOR-VELANT Version 1.8.3 Build 3685 Date 25/01/2010 \r\n");
    port.writes.clear();
    for (const auto& m : messages) {
        SCOPED_TRACE(m.want ? m.want : "no sentence");
        bool produced = false;
        EXPECT_EQ(NvNmeaSendMessage(&port.nmea, m.key, m.payload, &produced), m.status);
        // Collecting after each message also empties the port, so a sentence cannot be credited to
        // the wrong row.
        const auto bodies = Bodies();
        if (m.want) {
            EXPECT_EQ(bodies, std::vector<std::string>{m.want});
        } else {
            EXPECT_TRUE(bodies.empty());
        }
    }
    NvNmeaSendEnd(&port.nmea);
    // 32788 is 0x8014, so the trace shows the altered command key with its top bit still in place.
    EXPECT_TRUE(log.Traced("a61,32788"));

    // The banner goes out once per protocol object.
    ASSERT_EQ(NvNmeaSendBegin(&port.nmea), 0);
    NvNmeaSendEnd(&port.nmea);
    EXPECT_TRUE(port.writes.empty());

    // A code without a word is refused.
    SNvCommandData unnamed{};
    // No command word has code 13, and the refusal comes before anything is written.
    unnamed.code = 13;
    EXPECT_EQ(NvNmeaSendPnvdc(&port.nmea, &unnamed), ENvDataNotFound);
    EXPECT_TRUE(port.writes.empty());
}

TEST_F(NmeaOutput, LongTextsAreCutSoTheChecksumStillFits) {
    // Far longer than the output buffer, so the text has to be shortened and not refused: the send
    // still returns 0.
    std::string longText(3000, 'x');
    bool produced = false;
    ASSERT_EQ(NvNmeaSendMessage(&port.nmea, NV_NMEA_KEY_STATUS, longText.data(), &produced), 0);
    ASSERT_EQ(port.writes.size(), 1u);
    std::string body, why;
    // A sentence that splits correctly proves that the cut left room for the '*', the two digits
    // and CR LF.
    EXPECT_TRUE(NvTestSplitSentence(port.writes[0].bytes, &body, &why)) << why;
    EXPECT_LT(port.writes[0].bytes.size(), kNvNmeaBufferSize);
}

}  // namespace

namespace {

// Several senders at once (the output thread, the flows, the trace sink) and
// a receiver switching sentences: every write is one whole sentence.
TEST_F(NmeaOutput, ConcurrentSendersWriteWholeSentences) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            // Each thread has its own second and position, and its own payload, so the senders
            // share nothing but the port and its protocol object.
            SNvNavResult r = MakeResult({NvTestGpsTime(2010, 3, 5, 12, 0, t),
                                         10.0 + t,
                                         20.0 + t,
                                         100,
                                         1,
                                         1,
                                         0,
                                         {1, 2, 3, 4},
                                         0,
                                         1,
                                         1,
                                         1,
                                         0});
            char status[] = "STATUS";
            for (int i = 0; i < kRounds; ++i) {
                bool produced = false;
                // The test takes no lock; keeping sentences whole is left to the calls between
                // begin and end.
                NvNmeaSendBegin(&port.nmea);
                NvNmeaSendMessage(&port.nmea, NV_NMEA_KEY_NAV_RESULT, &r, &produced);
                NvNmeaSendMessage(&port.nmea, NV_NMEA_KEY_STATUS, status, &produced);
                NvNmeaSendEnd(&port.nmea);
            }
        });
    }
    std::thread receiver([this] {
        for (int i = 0; i < kRounds; ++i) {
            // Both fields are plain integers that the senders read meanwhile, so the changes go
            // through atomic_ref. Fifty flips, an even number, leave the mask as it was.
            std::atomic_ref<uint32_t>(port.nmea.sentenceMask).fetch_xor(NV_NMEA_ZDA);
            std::atomic_ref<uint32_t>(port.nmea.drReport).store(i & 1);
        }
    });
    // The list of writes is read without a lock below, which requires that all threads have
    // finished.
    for (auto& t : threads) t.join();
    receiver.join();
    size_t sentences = 0;
    for (const auto& w : port.writes) {
        if (!w.openOnly) continue;  // the banner
        std::string body, why;
        ASSERT_TRUE(NvTestSplitSentence(w.bytes, &body, &why)) << why;
        // A '$' after the first character would mean that two sentences ran into each other.
        ASSERT_EQ(body.find('$', 1), std::string::npos) << body;
        ++sentences;
    }
    // A round gives at least GGA, GSA, RMC, GLL, VTG and one status; ZDA comes and goes with the
    // mask and is not counted on. That makes 4 * 50 * 6 = 1200 as the lower bound.
    EXPECT_GE(sentences, static_cast<size_t>(kThreads * kRounds * 6));
}

}  // namespace
