// NMEA parsing, epochs and the fix and time-to-first-fix bookkeeping.
#include "NmeaState.h"

#include <gtest/gtest.h>

#include "NvOsClock.h"
#include "RepeatTest.h"
#include "support/ViewerTestSupport.h"

namespace {

std::string Gga(const std::string& utc, int quality = 1, const std::string& ns = "N",
                const std::string& ew = "E") {
    return Sentence("GPGGA," + utc + ",3730.4676," + ns + ",12703.9461," + ew + "," +
                    std::to_string(quality) + ",07,1.2,45.6,M,,M,,0000");
}
std::string Rmc(const std::string& utc, char status = 'A', const std::string& knots = "10.00",
                const std::string& ns = "N") {
    return Sentence("GPRMC," + utc + "," + status + ",3730.4676," + ns + ",12703.9461,E," + knots +
                    ",90.00,181209,,A");
}

class NmeaStateTest : public ::testing::Test {
protected:
    NvOsVirtualClock clock_;
    NmeaState state_{&clock_};
    DebugCapture debug_;
};

TEST_F(NmeaStateTest, AnEpochNeedsGgaAndRmcOfTheSameTime) {
    const struct {
        const char* name;
        std::string text;
        bool epoch;
    } cases[] = {
        {"same time", Gga("101500.00") + Rmc("101500.00"), true},
        {"RMC a second later", Gga("101500.00") + Rmc("101501.00"), false},
        {"GGA only", Gga("101500.00"), false},
        {"RMC only", Rmc("101500.00"), false},
        {"two epochs: the first of each is compared",
         Gga("101500.00") + Rmc("101500.00") + Gga("101501.00") + Rmc("101501.00"), true},
        {"first GGA, later RMC", Gga("101500.00") + Gga("101501.00") + Rmc("101501.00"), false},
        {"bad GGA checksum",
         "$GPGGA,101500.00,3730.4676,N,12703.9461,E,1,07,1.2,45.6,M,,M,,0000*00\r\n" +
             Rmc("101500.00"),
         false},
        {"no terminating zero needed, text stops at a NUL",
         Gga("101500.00") + std::string(1, '\0') + Rmc("101500.00"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state_.ParseBuffer(c.text), c.epoch);
    }
}

TEST_F(NmeaStateTest, ChecksumMustBeUpperCaseHex) {
    const std::string good = Gga("101500.00");
    ASSERT_TRUE(NmeaState::VerifyChecksum(good.substr(1)));
    std::string lower = good.substr(1);
    const size_t star = lower.find('*');
    for (size_t i = star + 1; i < star + 3; ++i) lower[i] = static_cast<char>(tolower(lower[i]));
    if (lower == good.substr(1)) GTEST_SKIP() << "checksum has no letters";
    EXPECT_FALSE(NmeaState::VerifyChecksum(lower));
    EXPECT_TRUE(debug_.Contains("[Checksum]"));
    // A sentence whose checksum is 7A: written 7a it is refused.
    const std::string body = "GPGLL,4916.45,N,12311.12,W,225444,A,A";
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    EXPECT_TRUE(NmeaState::VerifyChecksum(body + "*" + hex));
    EXPECT_FALSE(NmeaState::VerifyChecksum(body));
    EXPECT_FALSE(NmeaState::VerifyChecksum(body + "*"));
    EXPECT_FALSE(NmeaState::VerifyChecksum(
        "GPGGA,012345.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*7a"));
}

TEST_F(NmeaStateTest, FieldsOfGgaRmcAndGll) {
    ASSERT_TRUE(state_.ParseBuffer(Gga("101500.00") + Rmc("101500.00") +
                                   Sentence("GPGLL,3730.4676,N,12703.9461,E,101500.00,A,A")));
    EXPECT_EQ(state_.gga.utc, 101500.0);
    EXPECT_EQ(state_.gga.latitude, 3730.4676);
    EXPECT_EQ(state_.gga.northSouth, 'N');
    EXPECT_EQ(state_.gga.quality, 1);
    EXPECT_EQ(state_.gga.satellitesUsed, 7);
    EXPECT_EQ(state_.gga.hdop, 1.2);
    EXPECT_EQ(state_.gga.altitude, 45.6);
    EXPECT_EQ(state_.gga.altitudeUnit, 'M');
    EXPECT_EQ(state_.gga.geoidSeparation, 0.0);
    EXPECT_EQ(state_.gga.separationUnit, 'M');
    EXPECT_EQ(state_.rmc.status, 'A');
    EXPECT_EQ(state_.rmc.course, 90.0);
    EXPECT_EQ(state_.rmc.date, 181209);
    EXPECT_TRUE(state_.gllParsed);
    EXPECT_EQ(state_.gll.status, 'A');
    EXPECT_EQ(state_.gll.mode, 'A');
    // An empty character field holds the comma itself.
    ASSERT_TRUE(state_.ParseGga(Sentence("GPGGA,101500.00,,,,,0,00,,,,,,,")));
    EXPECT_EQ(state_.gga.northSouth, ',');
}

TEST_F(NmeaStateTest, SentenceCutShortIsNotParsedButKeepsWhatItReached) {
    EXPECT_FALSE(
        state_.ParseGga(Sentence("GPGGA,101500.00,3730.4676,N,12703.9461,E,1,07,1.2,45.6,M")));
    EXPECT_EQ(state_.gga.altitude, 45.6);
    EXPECT_FALSE(state_.ParseRmc(Sentence("GPRMC,101500.00,A,3730.4676,N")));
    EXPECT_FALSE(state_.ParseGga("GPGGA," + std::string(1200, '1'))) << "longer than its buffer";
}

TEST_F(NmeaStateTest, GsaListEndsAtItsFirstEmptyField) {
    ASSERT_TRUE(state_.ParseGsa(Sentence("GPGSA,A,3,04,05,,,,,,,,,,,2.1,1.2,1.8")));
    EXPECT_EQ(state_.gsa.mode, 'A');
    EXPECT_EQ(state_.gsa.fixType, '3');
    EXPECT_EQ(state_.gsa.satellites[0], 4);
    EXPECT_EQ(state_.gsa.satellites[1], 5);
    for (int i = 2; i < 12; ++i) EXPECT_EQ(state_.gsa.satellites[i], 0) << i;
    EXPECT_EQ(state_.gsa.pdop, 2.1);
    EXPECT_EQ(state_.gsa.hdop, 1.2);
    EXPECT_EQ(state_.gsa.vdop, 1.8);
    ASSERT_TRUE(
        state_.ParseGsa(Sentence("GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,12,1.5,0.9,1.2")));
    EXPECT_EQ(state_.gsa.satellites[11], 12);
    EXPECT_EQ(state_.gsa.vdop, 1.2);
    EXPECT_FALSE(state_.ParseGsa(Sentence("GPGSA,A,1,,,,,,,,,,,,,,,")))
        << "no DOPs: VDOP is never reached";
}

std::string GsvGroup(int inView, int badMessage = 0) {
    std::string text;
    const int messages = (inView + 3) / 4;
    int sat = 0;
    for (int m = 1; m <= messages; ++m) {
        std::string body = "GPGSV," + std::to_string(messages) + "," + std::to_string(m) + "," +
                           std::to_string(inView);
        for (int k = 0; k < 4 && sat < inView; ++k, ++sat) {
            char group[48];
            std::snprintf(group, sizeof group, ",%02d,%02d,%03d,%02d", sat + 1, 10 + sat, 20 * sat,
                          30 + sat);
            body += group;
        }
        std::string s = Sentence(body);
        if (m == badMessage) s[s.find('*') + 1] ^= 1;
        text += s;
    }
    return text;
}

TEST_F(NmeaStateTest, GsvGroupFillsTheTableOrLeavesThePreviousOne) {
    ASSERT_TRUE(state_.ParseGsv(GsvGroup(10)));
    EXPECT_EQ(state_.gsv.inView, 10);
    EXPECT_EQ(state_.gsv.number[9], 10);
    EXPECT_EQ(state_.gsv.elevation[9], 19);
    EXPECT_EQ(state_.gsv.azimuth[9], 180);
    EXPECT_EQ(state_.gsv.signal[9], 39);

    EXPECT_FALSE(state_.ParseGsv(GsvGroup(7, 2)));
    EXPECT_EQ(state_.gsv.inView, 10) << "previous table kept";
    EXPECT_EQ(state_.gsv.number[9], 10);

    std::string shortGroup = GsvGroup(10);
    shortGroup.resize(shortGroup.rfind('$'));  // the third message is missing
    EXPECT_FALSE(state_.ParseGsv(shortGroup));
    EXPECT_EQ(state_.gsv.inView, 10);
    EXPECT_FALSE(state_.ParseGsv(Sentence("GPGSV,0,1,00")));
    EXPECT_TRUE(state_.ParseGsv(Sentence("GPGSV,1,1,00")));
    EXPECT_EQ(state_.gsv.inView, 0);
    // More than 32 in view: the first 32 are stored.
    ASSERT_TRUE(state_.ParseGsv(GsvGroup(36)));
    EXPECT_EQ(state_.gsv.inView, 36);
    EXPECT_EQ(state_.gsv.number[31], 32);
}

TEST_F(NmeaStateTest, FixRecordTakesItsPositionFromTheFirstValidSource) {
    const struct {
        const char* name;
        std::string text;
        double latitude, longitude, altitude, speed;
    } cases[] = {
        {"GGA with a fix", Gga("1.00") + Rmc("1.00"), 3730.4676, 12703.9461, 45.6, 5.155},
        {"GGA south and west", Gga("1.00", 1, "S", "W") + Rmc("1.00"), -3730.4676, -12703.9461,
         45.6, 5.155},
        {"GGA quality 0, GLL valid",
         Gga("1.00", 0) + Rmc("1.00") + Sentence("GPGLL,1111.0000,N,2222.0000,E,1.00,A,A"), 1111.0,
         2222.0, 0.0, 5.155},
        {"GLL south",
         Gga("1.00", 0) + Rmc("1.00") + Sentence("GPGLL,1111.0000,S,2222.0000,W,1.00,A,A"), -1111.0,
         -2222.0, 0.0, 5.155},
        {"only RMC", Gga("1.00", 0) + Rmc("1.00", 'A', "20.00", "S"), -3730.4676, 12703.9461, 0.0,
         10.31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(state_.ParseBuffer(c.text));
        FixRecord r;
        r.latitude = r.longitude = r.altitude = 99;
        state_.BuildFixRecord(&r);
        EXPECT_EQ(r.latitude, c.latitude);
        EXPECT_EQ(r.longitude, c.longitude);
        EXPECT_EQ(r.altitude, c.altitude);
        EXPECT_DOUBLE_EQ(r.speed, c.speed) << "knots x 0.5155";
        EXPECT_EQ(r.course, 90.0);
    }
    // Nothing valid: the record keeps its values.
    ASSERT_TRUE(state_.ParseBuffer(Gga("1.00", 0) + Rmc("1.00", 'V')));
    FixRecord r{1, 2, 3, 4, 5};
    state_.BuildFixRecord(&r);
    EXPECT_EQ(r.latitude, 1);
    EXPECT_EQ(r.speed, 4);
}

TEST_F(NmeaStateTest, FixStateAndTtffAcrossFixLossAndReset) {
    state_.ResetFixState();
    const struct {
        uint64_t atMs;
        char status;
        FixState state;
        int fixedEpochs, ttff, elapsed, trackCount;
    } steps[] = {
        {1000, 'V', FixState::Waiting, 0, 0, 1, 0},  {12400, 'A', FixState::Fixed, 1, 12, 12, 1},
        {13400, 'A', FixState::Fixed, 2, 12, 13, 2}, {14400, 'A', FixState::Fixed, 2, 12, 14, 3},
        {15400, 'V', FixState::Lost, 0, 12, 15, 3},  {16400, 'V', FixState::Lost, 0, 12, 16, 3},
        {20999, 'A', FixState::Fixed, 1, 20, 20, 4},  // measured again from the reset
    };
    uint64_t now = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.atMs);
        clock_.AdvanceMillis(s.atMs - now);
        now = s.atMs;
        ASSERT_TRUE(state_.ParseBuffer(Gga("1.00") + Rmc("1.00", s.status)));
        state_.UpdateFixState();
        EXPECT_EQ(state_.fixState, s.state);
        EXPECT_EQ(state_.fixedEpochs, s.fixedEpochs);
        EXPECT_EQ(state_.ttffSeconds, s.ttff);
        EXPECT_EQ(state_.elapsedSeconds, s.elapsed);
        EXPECT_EQ(state_.track.Count(), s.trackCount);
    }
    state_.ResetFixState();
    EXPECT_EQ(state_.fixState, FixState::Waiting);
    EXPECT_EQ(state_.fixedEpochs, 0);
    EXPECT_EQ(state_.elapsedMs, 0u);
    EXPECT_EQ(state_.ttffSeconds, 20) << "kept until the next epoch";
}

// A stream that stops leaves no fix behind: after 3 s without an epoch the
// fix counts as lost and the status as void (the views go grey and say so);
// the next epoch takes over again.
TEST_F(NmeaStateTest, AStreamThatStopsIsNoFixAnyMore) {
    state_.ResetFixState();
    clock_.AdvanceMillis(1000);
    ASSERT_TRUE(state_.ParseBuffer(Gga("1.00") + Rmc("1.00", 'A')));
    state_.UpdateFixState();
    ASSERT_EQ(state_.fixState, FixState::Fixed);
    clock_.AdvanceMillis(NmeaState::kSilentMs - 1);
    EXPECT_FALSE(state_.CheckSilence());
    EXPECT_FALSE(state_.silent);
    EXPECT_EQ(state_.rmc.status, 'A');
    clock_.AdvanceMillis(1);
    EXPECT_TRUE(state_.CheckSilence()) << "changed: the views repaint";
    EXPECT_FALSE(state_.CheckSilence()) << "once";
    EXPECT_TRUE(state_.silent);
    EXPECT_EQ(state_.fixState, FixState::Lost);
    EXPECT_EQ(state_.rmc.status, 'V');
    EXPECT_EQ(state_.track.Count(), 1) << "the track stays to be looked at";

    clock_.AdvanceMillis(5000);
    ASSERT_TRUE(state_.ParseBuffer(Gga("2.00") + Rmc("2.00", 'A')));
    state_.UpdateFixState();
    EXPECT_FALSE(state_.silent);
    EXPECT_EQ(state_.fixState, FixState::Fixed);

    // A port just opened (a reset) has its own 3 s before it is silent.
    clock_.AdvanceMillis(10000);
    state_.ResetFixState();
    clock_.AdvanceMillis(NmeaState::kSilentMs - 1);
    EXPECT_FALSE(state_.CheckSilence());
}

TEST_F(NmeaStateTest, AResetAskedEarlierCountsFromItsOwnTick) {
    clock_.AdvanceMillis(5000);
    const uint32_t asked = state_.NowTick();
    clock_.AdvanceMillis(3000);
    state_.ResetFixStateAt(asked);
    ASSERT_TRUE(state_.ParseBuffer(Gga("1.00") + Rmc("1.00")));
    state_.UpdateFixState();
    EXPECT_EQ(state_.ttffSeconds, 3);
}

struct FakeRepeat : RepeatTestHook {
    TestState settings;
    bool running = true;
    int iterations = 0;
    bool Running() const override { return running; }
    const TestState& Settings() const override { return settings; }
    void NextIteration() override { ++iterations; }
};

TEST_F(NmeaStateTest, RepeatTestMovesOnAfterTrackSpanOrTimeOut) {
    FakeRepeat repeat;
    repeat.settings.trackSpanSeconds = 10;
    state_.repeatTest = &repeat;
    state_.ResetFixState();
    uint64_t now = 0;
    auto epochAt = [&](uint64_t ms, char status) {
        clock_.AdvanceMillis(ms - now);
        now = ms;
        ASSERT_TRUE(state_.ParseBuffer(Gga("1.00") + Rmc("1.00", status)));
        state_.UpdateFixState();
    };
    epochAt(11000, 'V');
    epochAt(12000, 'A');  // first fix at 12 s
    EXPECT_TRUE(debug_.Contains("\n\r [FIX]ttff 12/12  UTC 1 sat_num 7 "));
    epochAt(21000, 'A');
    EXPECT_EQ(repeat.iterations, 0);
    epochAt(22000, 'A');
    EXPECT_EQ(repeat.iterations, 1) << "12 s + 10 s";

    // A start that never fixes moves on at the time-out.
    state_.ResetFixState();
    FakeRepeat never;
    state_.repeatTest = &never;
    NvOsVirtualClock& c = clock_;
    c.AdvanceMillis(299000);
    ASSERT_TRUE(state_.ParseBuffer(Gga("1.00") + Rmc("1.00", 'V')));
    state_.UpdateFixState();
    EXPECT_EQ(never.iterations, 0);
    c.AdvanceMillis(1000);
    ASSERT_TRUE(state_.ParseBuffer(Gga("1.00") + Rmc("1.00", 'V')));
    state_.UpdateFixState();
    EXPECT_EQ(never.iterations, 1) << "300 s";
    never.running = false;
    c.AdvanceMillis(1000);
    state_.UpdateFixState();
    EXPECT_EQ(never.iterations, 1) << "not running";
}

struct FakeAiding : AidingTestHook {
    int withoutFix = 0, withTtff = 0, lastTtff = -1;
    double first2d = -1;
    bool indicator = false;
    bool Armed() const override { return true; }
    int TimeOutSeconds() const override { return 60; }
    int TrackSpanSeconds() const override { return 5; }
    void LogResultWithoutFix() override { ++withoutFix; }
    void LogResultWithTtff(int ttff) override {
        ++withTtff;
        lastTtff = ttff;
    }
    void FirstFixErrors(double e2d, double) override { first2d = e2d; }
    void SetFixIndicator(bool on) override { indicator = on; }
};

TEST_F(NmeaStateTest, AidingTestLogsTheFirstFixAfterItsTrackSpan) {
    FakeAiding aiding;
    state_.aidingTest = &aiding;
    state_.track.referenceMode = 1;
    state_.track.SetReferenceRadius(10);
    state_.ResetFixState();
    clock_.AdvanceMillis(4000);
    ASSERT_TRUE(state_.ParseBuffer(Gga("1.00") + Rmc("1.00", 'V')));
    state_.UpdateFixState();
    EXPECT_FALSE(aiding.indicator);
    EXPECT_EQ(aiding.withoutFix, 0);
    clock_.AdvanceMillis(1000);
    ASSERT_TRUE(state_.ParseBuffer(Gga("1.00") + Rmc("1.00")));
    state_.UpdateFixState();
    EXPECT_TRUE(aiding.indicator);
    EXPECT_DOUBLE_EQ(aiding.first2d, 10.0) << "on the reference: the radius";
    EXPECT_EQ(aiding.withTtff, 0);
    clock_.AdvanceMillis(5000);
    ASSERT_TRUE(state_.ParseBuffer(Gga("1.00") + Rmc("1.00")));
    state_.UpdateFixState();
    EXPECT_EQ(aiding.withTtff, 1);
    EXPECT_EQ(aiding.lastTtff, 5);
    clock_.AdvanceMillis(60000);
    ASSERT_TRUE(state_.ParseBuffer(Gga("1.00") + Rmc("1.00", 'V')));
    state_.UpdateFixState();
    EXPECT_EQ(aiding.withoutFix, 1);
}

TEST_F(NmeaStateTest, EchoWritesTheWholeText) {
    state_.nmeaEcho = true;
    state_.ParseBuffer("$GPXYZ,hello*00\r\n");
    EXPECT_TRUE(debug_.Contains("$GPXYZ,hello*00"));
}

}  // namespace
