/*
 * Checks arithmetic on GPS times, their conversion to numbers, calendar dates, text and bytes, and
 * the engine clock, which is the platform's time plus a delta. A time is a week, the seconds
 * within it and nanoseconds, and most results are compared field by field so that a lost carry or
 * borrow shows. The leap seconds are global state: tests set them before converting, and the
 * fixtures put them back to 0. Calendar results are held against fixed values and against
 * std::chrono as a second, independent calendar. The engine clock tests run on a virtual clock, so
 * the current time is a known instant.
 */
#include "NvTime.h"

#include <gtest/gtest.h>

#include "NvOsClock.h"

#include <chrono>
#include <cstring>
#include <random>
#include <string>

namespace {

// Leap seconds live in the third byte of the UTC parameters word.
void SetLeapSeconds(int8_t leap) {
    // The step through uint8_t keeps a negative value from spreading its sign into the top byte:
    // -1 becomes 0x00FF0000, and 18 becomes 0x00120000.
    NvTimeUtcParamsSet(static_cast<uint32_t>(static_cast<uint8_t>(leap)) << 16);
}

class GpsTime : public ::testing::Test {
protected:
    // Runs even when an assertion has ended the test early, so the next test does not inherit the
    // leap seconds.
    void TearDown() override { NvTimeUtcParamsSet(0); }
};

::testing::AssertionResult TimeIs(const SNvGpsTime& t, uint16_t week, uint32_t seconds,
                                  uint32_t nanoseconds) {
    if (t.week == week && t.seconds == seconds && t.nanoseconds == nanoseconds)
        return ::testing::AssertionSuccess();
    // Carries both times into the failure message, where a plain bool would only report false.
    return ::testing::AssertionFailure()
           << "{" << t.week << ", " << t.seconds << ", " << t.nanoseconds << "} instead of {"
           << week << ", " << seconds << ", " << nanoseconds << "}";
}

TEST_F(GpsTime, CarriesAndBorrows) {
    // The last nanosecond of week 0: adding one more fills the second, which fills the week, so
    // the carry runs through all three fields.
    SNvGpsTime t{0, 604799, 999999999};
    const SNvGpsTime one{0, 0, 1};
    ASSERT_EQ(NvTimeAdd(&t, &one), 0);
    EXPECT_TRUE(TimeIs(t, 1, 0, 0));

    ASSERT_EQ(NvTimeFromSeconds(604800, &t), 0);
    EXPECT_TRUE(TimeIs(t, 1, 0, 0));

    struct Case {
        const char* name;
        SNvGpsTime start;
        double seconds;
        NvStatus status;
        // Looked at only when status is 0; the failing rows leave it empty.
        SNvGpsTime want;
    };
    // For the borrow from seconds, 100 ns less 500000000 is negative, so one of the 10 seconds is
    // taken and 500000100 ns remain. For the borrow from the week, 3 - 10 + 604800 = 604793 in
    // week 4. Results before week 0 cannot be represented and fail.
    const Case cases[] = {
        {"fraction carries into a week", {1, 604799, 900000000}, 0.25, 0, {2, 0, 150000000}},
        {"several weeks forward", {10, 5, 0}, 3 * 604800.0 + 7, 0, {13, 12, 0}},
        {"nanosecond borrow from seconds", {5, 10, 100}, -0.5, 0, {5, 9, 500000100}},
        {"nanosecond borrow from the week", {5, 0, 0}, -0.000000001, 0, {4, 604799, 999999999}},
        {"second borrow from the week", {5, 3, 0}, -10.0, 0, {4, 604793, 0}},
        {"whole weeks back", {5, 3, 0}, -2 * 604800.0, 0, {3, 3, 0}},
        {"two weeks back from week 1", {1, 100, 0}, -1209600.0, ENvGeneralFailure, {}},
        {"before the epoch", {0, 0, 0}, -0.001, ENvGeneralFailure, {}},
        {"seconds borrow at week 0", {0, 5, 0}, -6.0, ENvGeneralFailure, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SNvGpsTime x = c.start;
        ASSERT_EQ(NvTimeAddSeconds(&x, c.seconds), c.status);
        if (c.status == 0) {
            EXPECT_TRUE(TimeIs(x, c.want.week, c.want.seconds, c.want.nanoseconds));
        }
    }

    t = {0, 0, 0};
    EXPECT_EQ(NvTimeAddMilliseconds(&t, -1), ENvGeneralFailure);
    t = {1, 0, 0};
    ASSERT_EQ(NvTimeAddMilliseconds(&t, -1), 0);
    EXPECT_TRUE(TimeIs(t, 0, 604799, 999000000));
    // Goes on from the time just checked: 604799.999 + 1.5 = 604801.499 s, which is week 1, second
    // 1 and 499000000 ns.
    ASSERT_EQ(NvTimeAddMilliseconds(&t, 1500), 0);
    EXPECT_TRUE(TimeIs(t, 1, 1, 499000000));
    t = {3, 0, 0};
    // One second more than a week, so week 3 loses one week for the 604800 and another for the
    // borrow, and ends on second 604799 of week 1.
    ASSERT_EQ(NvTimeAddWholeSeconds(&t, -604801), 0);
    EXPECT_TRUE(TimeIs(t, 1, 604799, 0));
    EXPECT_EQ(NvTimeAddSeconds(nullptr, 1.0), ENvInvalidArgument);
}

TEST_F(GpsTime, Subtraction) {
    SNvGpsTime t{1, 10, 3};
    // 3 - 5 is negative, so a second is borrowed: 10 becomes 9 and the nanoseconds 1000000000 - 2.
    ASSERT_EQ(NvTimeSubNanoseconds(&t, 5), 0);
    EXPECT_TRUE(TimeIs(t, 1, 9, 999999998));

    struct Case {
        const char* name;
        SNvGpsTime a, b;
        NvStatus status;
        SNvGpsTime want;
    };
    // In the second row 5 - 10 + 604800 = 604795, and the weeks give 10 - 2 - 1 = 7. A result
    // below zero is ENvInvalidData here, while the additions above report ENvGeneralFailure for
    // the same situation.
    const Case cases[] = {
        {"plain", {10, 500, 700}, {2, 100, 200}, 0, {8, 400, 500}},
        {"seconds borrow a week", {10, 5, 0}, {2, 10, 0}, 0, {7, 604795, 0}},
        {"nanoseconds borrow through seconds and week",
         {10, 0, 0},
         {9, 0, 1},
         0,
         {0, 604799, 999999999}},
        {"earlier week", {1, 0, 0}, {2, 0, 0}, ENvInvalidData, {}},
        {"seconds below zero at week 0", {3, 5, 0}, {3, 6, 0}, ENvInvalidData, {}},
        {"nanoseconds below zero at the epoch", {3, 5, 0}, {3, 5, 1}, ENvInvalidData, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SNvGpsTime a = c.a;
        ASSERT_EQ(NvTimeSubtract(&a, &c.b), c.status);
        if (c.status == 0) {
            EXPECT_TRUE(TimeIs(a, c.want.week, c.want.seconds, c.want.nanoseconds));
        }
    }
    t = {0, 0, 0};
    EXPECT_EQ(NvTimeSubWholeSeconds(&t, 1), ENvInvalidData);
}

TEST_F(GpsTime, Differences) {
    const SNvGpsTime base{2000, 100000, 0};
    SNvGpsTime later = base;
    // Ten days are 864000000 ms, far past the limit of 134217727 ms (about 37 hours) at which the
    // difference is held, in both directions.
    NvTimeAddSeconds(&later, 10 * 86400.0);
    int32_t ms = 0;
    ASSERT_EQ(NvTimeDiffMilliseconds(&later, &base, &ms), 0);
    EXPECT_EQ(ms, 134217727);
    ASSERT_EQ(NvTimeDiffMilliseconds(&base, &later, &ms), 0);
    EXPECT_EQ(ms, -134217727);
    SNvGpsTime earlier = base;
    // This makes the time later than base, despite the variable's name, so base minus it is -1500
    // ms.
    NvTimeAddSeconds(&earlier, 1.5);
    ASSERT_EQ(NvTimeDiffMilliseconds(&base, &earlier, &ms), 0);
    EXPECT_EQ(ms, -1500);

    // Across the week boundary this is 604805.25 - 604790.75 = 14.5 s.
    const SNvGpsTime a{2001, 5, 250000000}, b{2000, 604790, 750000000};
    float f = 0;
    double d = 0;
    ASSERT_EQ(NvTimeDiffSeconds(&a, &b, &f), 0);
    ASSERT_EQ(NvTimeDiffSecondsDouble(&a, &b, &d), 0);
    EXPECT_DOUBLE_EQ(d, 14.5);
    EXPECT_FLOAT_EQ(f, 14.5f);
    int32_t whole = 0, days = 0;
    ASSERT_EQ(NvTimeDiffWholeSeconds(&a, &b, &whole), 0);
    // 604805 - 604790, the seconds without their nanoseconds, although the full difference is
    // 14.5.
    EXPECT_EQ(whole, 15);
    ASSERT_EQ(NvTimeDiffDays(&a, &b, &days), 0);
    // The week difference counts as seven days whatever the seconds are, so even 14.5 s across a
    // week boundary reads as 7.
    EXPECT_EQ(days, 7) << "a.seconds is the smaller: no day part";
    const SNvGpsTime c{2001, 2 * 86400 + 10, 0};
    ASSERT_EQ(NvTimeDiffDays(&c, &b, &days), 0);
    EXPECT_EQ(days, 7);
    // Now the first time has the larger seconds, but only by 172810 - 100000 = 72810, less than a
    // day of 86400, so nothing is added to the 7.
    ASSERT_EQ(NvTimeDiffDays(&c, &base, &days), 0);
    EXPECT_EQ(days, 7 + 0);

    // Single precision across a year loses seconds; double does not.
    const SNvGpsTime year{2052, 1, 0};
    ASSERT_EQ(NvTimeDiffSeconds(&year, &base, &f), 0);
    ASSERT_EQ(NvTimeDiffSecondsDouble(&year, &base, &d), 0);
    // 31349601 s. Floats of this size lie 2 apart, so an odd number like this one cannot be held
    // exactly in single precision.
    EXPECT_EQ(d, 52 * 604800.0 - 99999.0);
    EXPECT_NEAR(f, d, 2.0) << "float resolution at 3e7 s";

    uint32_t u = 0;
    const SNvGpsTime dur{0, 90, 500000000};
    ASSERT_EQ(NvTimeToMilliseconds(&dur, &u), 0);
    EXPECT_EQ(u, 90500u);
    ASSERT_EQ(NvTimeToMicroseconds(&dur, &u), 0);
    // 32 bits of microseconds last for about 4294 s, so this form suits short durations only.
    EXPECT_EQ(u, 90500000u);
    ASSERT_EQ(NvTimeToSeconds(&a, &u), 0);
    // Seconds since the epoch fit into 32 bits for all of week 7100 and run out during week 7101.
    EXPECT_EQ(u, 2001u * 604800u + 5u);
    SNvGpsTime t;
    ASSERT_EQ(NvTimeFromMilliseconds(1234, &t), 0);
    EXPECT_TRUE(TimeIs(t, 0, 1, 234000000));
    EXPECT_EQ(NvTimeFromMilliseconds(-1, &t), ENvGeneralFailure);
    ASSERT_EQ(NvTimeFromMicroseconds(2500000, &t), 0);
    EXPECT_EQ(t.seconds, 2u);
    EXPECT_NEAR(t.nanoseconds, 500000000.0, 1.0) << "microseconds x 0.000001 in double";
}

TEST_F(GpsTime, CalendarGoldenValues) {
    SNvCalendarTime c{};
    SetLeapSeconds(15);
    // Week 1565 begins on Sunday 2010-01-03 in GPS time. GPS is 15 s ahead of UTC here, so second
    // 15 is midnight UTC; month 0 and day 2 count from 0.
    const SNvGpsTime t1565{1565, 15, 0};
    ASSERT_EQ(NvTimeToCalendar(&t1565, &c), 0);
    EXPECT_EQ(c.year, 2010);
    EXPECT_EQ(c.month, 0);
    EXPECT_EQ(c.day, 2);
    EXPECT_EQ(c.hour, 0);
    EXPECT_EQ(c.minute, 0);
    EXPECT_EQ(c.second, 0);

    const SNvCalendarTime newYear{2009, 0, 0, 0, 0, 0, 0};
    SNvGpsTime t{};
    ASSERT_EQ(NvTimeFromCalendar(&newYear, &t), 0);
    // New Year 2009 is a Thursday, four days into week 1512: 4 * 86400 + 15 = 345615. The 499999
    // ns are the half millisecond the conversion adds, short by one through rounding in double.
    EXPECT_TRUE(TimeIs(t, 1512, 345615, 499999));

    SetLeapSeconds(0);
    const SNvGpsTime epoch{0, 0, 0};
    ASSERT_EQ(NvTimeToCalendar(&epoch, &c), 0);
    EXPECT_EQ(c.year, 1980);
    EXPECT_EQ(c.month, 0);
    EXPECT_EQ(c.day, 5);
    EXPECT_EQ(c.hour + c.minute + c.second, 0);

    const SNvCalendarTime bad{2010, 12, 0, 0, 0, 0, 0};
    EXPECT_EQ(NvTimeFromCalendar(&bad, &t), ENvOutOfBounds)
        << "month 12 is outside the month table";

    SNvCalendarTime y{};
    // 1980 and 2035 are the first and last years accepted, and these are their outer neighbours.
    for (uint16_t year : {1979, 2036}) {
        y.year = year;
        EXPECT_EQ(NvTimeCheckYear(&y), ENvOutOfBounds) << year;
    }
    for (uint16_t year : {1980, 2035}) {
        y.year = year;
        EXPECT_EQ(NvTimeCheckYear(&y), 0) << year;
    }
}

// The independent calendar: GPS time = UTC + leap seconds since 1980-01-06.
using namespace std::chrono;
constexpr sys_days kGpsEpoch = sys_days{year{1980} / January / 6};

TEST_F(GpsTime, CalendarAgreesWithChronoBothWays) {
    // The fixed seed gives the same samples on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    std::uniform_int_distribution<uint32_t> weekDist(0, 3000);  // to 2037
    std::uniform_int_distribution<uint32_t> sowDist(0, 604799);
    std::uniform_int_distribution<uint32_t> usDist(0, 999999);
    for (int leap : {0, 18}) {
        SetLeapSeconds(static_cast<int8_t>(leap));
        for (int i = 0; i < 3000; ++i) {
            // Whole microseconds only, since the calendar form keeps nothing finer.
            SNvGpsTime t{static_cast<uint16_t>(weekDist(rng)), sowDist(rng), usDist(rng) * 1000u};
            // These two lines mix in whole seconds and whole hours, where a tiny rounding error in
            // the day fraction would move the result into the unit before.
            if (i % 7 == 0) t.nanoseconds = 0;
            if (i % 11 == 0) t.seconds -= t.seconds % 3600;  // whole hours
            const auto utc = sys_time<microseconds>{kGpsEpoch} + weeks{t.week} +
                             seconds{t.seconds} - seconds{leap} +
                             microseconds{t.nanoseconds / 1000};
            // With 18 leap seconds, the first 18 seconds of week 0 fall before 1980-01-06 in UTC
            // and are left out.
            if (utc < sys_days{year{1980} / January / 6}) continue;
            const year_month_day ymd{floor<days>(utc)};
            const auto tod = utc - floor<days>(utc);
            SCOPED_TRACE(testing::Message() << "{" << t.week << ", " << t.seconds << ", "
                                            << t.nanoseconds << "} leap " << leap);

            SNvCalendarTime c{};
            ASSERT_EQ(NvTimeToCalendar(&t, &c), 0);
            EXPECT_EQ(c.year, static_cast<int>(ymd.year()));
            // std::chrono counts months and days from 1, the calendar record from 0.
            EXPECT_EQ(c.month + 1u, static_cast<unsigned>(ymd.month()));
            EXPECT_EQ(c.day + 1u, static_cast<unsigned>(ymd.day()));
            const int64_t gotUs =
                ((c.hour * 60 + c.minute) * 60 + c.second) * 1000000LL + c.microseconds;
            // 1 us: the day fraction is taken apart in double precision.
            EXPECT_NEAR(gotUs, duration_cast<microseconds>(tod).count(), 1.0)
                << "day fraction in double";

            SNvGpsTime back{};
            ASSERT_EQ(NvTimeFromCalendar(&c, &back), 0);
            // The conversion adds half a millisecond; the rest is double rounding.
            double diff = 0;
            NvTimeDiffSecondsDouble(&back, &t, &diff);
            EXPECT_NEAR(diff, 0.0005, 2e-6) << "half a millisecond added, 1 us of each conversion";
        }
    }
}

// Whole seconds stay whole: every second of a day (the day fraction once
// turned some into the second before) and the fraction kept apart.
TEST_F(GpsTime, CalendarKeepsEachWholeSecondOfADay) {
    SetLeapSeconds(18);
    // 2022-01-01 is the Saturday of week 2190. For the last 18 seconds of that UTC day the sum
    // below runs from 604800 to 604817 without moving on to week 2191, so the conversion must
    // accept seconds past the end of the week.
    const uint32_t dayStart = 6 * 86400 + 18;  // 2022-01-01 00:00:00 UTC
    for (uint32_t s = 0; s < 86400; ++s) {
        SNvCalendarTime c{};
        const SNvGpsTime t{2190, dayStart + s, 0};
        ASSERT_EQ(NvTimeToCalendar(&t, &c), 0);
        // One plain comparison that stops at the first wrong second, so a systematic error gives
        // one message and not thousands.
        if (c.hour != s / 3600 || c.minute != s / 60 % 60 || c.second != s % 60 ||
            c.microseconds != 0 || c.day != 0 || c.month != 0) {
            ADD_FAILURE() << "second " << s << " of the day gave " << c.hour << ":" << c.minute
                          << ":" << c.second << " +" << c.microseconds << " us, day " << c.day;
            break;
        }
    }
    // Nanoseconds are cut off, not rounded: 999999999 ns stay 999999 us, where rounding up would
    // spill into the next second. The 11745 s of the first row are 3:15:45.
    const struct {
        SNvGpsTime t;
        uint16_t hour, minute, second;
        uint32_t microseconds;
    } cases[] = {
        {{2190, dayStart + 11745, 999999999}, 3, 15, 45, 999999},
        {{2190, dayStart + 86399, 999999000}, 23, 59, 59, 999999},
        {{2190, dayStart + 29, 500000}, 0, 0, 29, 500},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.t.seconds << " s " << k.t.nanoseconds << " ns");
        SNvCalendarTime c{};
        ASSERT_EQ(NvTimeToCalendar(&k.t, &c), 0);
        EXPECT_EQ(c.day, 0);
        EXPECT_EQ(c.hour, k.hour);
        EXPECT_EQ(c.minute, k.minute);
        EXPECT_EQ(c.second, k.second);
        EXPECT_EQ(c.microseconds, k.microseconds);
    }
}

TEST_F(GpsTime, TextAndBinaryForms) {
    char text[64];
    // 90061 = 86400 + 3600 + 60 + 1, one day after the Sunday on which weeks begin, at 1:01:01.
    const SNvGpsTime t{0, 90061, 5000000};
    ASSERT_EQ(NvTimeToText(&t, text, sizeof text), 0);
    EXPECT_STREQ(text, "Mon  1:01:01.005 GMT (90061.005)");
    const SNvGpsTime sat{7, 6 * 86400 + 23 * 3600 + 59 * 60 + 59, 999000000};
    ASSERT_EQ(NvTimeToText(&sat, text, sizeof text), 0);
    EXPECT_STREQ(text, "Sat  23:59:59.999 GMT (604799.999)") << "the blank flag of % 2d";
    // Seconds past 604799 still give a text and status 0; only the text's beginning shows that the
    // time is not valid.
    const SNvGpsTime bad{0, 604800 + 5, 0};
    ASSERT_EQ(NvTimeToText(&bad, text, sizeof text), 0);
    EXPECT_EQ(std::string(text).substr(0, 9), "<Invalid>");
    // A buffer that is too small fails and is left with an empty string, not with a cut-off text.
    EXPECT_EQ(NvTimeToText(&t, text, 10), ENvGeneralFailure);
    EXPECT_STREQ(text, "");

    uint8_t bytes[NV_TIME_BINARY_SIZE];
    const SNvGpsTime b{0x0102, 0x03040506, 0x0708090A};
    // Returns the number of bytes written, 2 + 4 + 4, and not a status, so 0 is the failure value.
    // Each field is stored with its low byte first.
    ASSERT_EQ(NvTimeWriteBinary(bytes, &b), 10);
    const uint8_t want[10] = {0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0A, 0x09, 0x08, 0x07};
    EXPECT_EQ(std::memcmp(bytes, want, 10), 0);
    EXPECT_EQ(NvTimeWriteBinary(nullptr, &b), 0);

    // The bytes come back lowest first, 0x99, 0x08, 0x12, and the third, 0x12, is the 18 leap
    // seconds.
    NvTimeUtcParamsSet(0x00120899u);
    uint8_t params[4];
    ASSERT_EQ(NvTimeUtcParamsGet(params), 0);
    EXPECT_EQ(params[0], 0x99);
    EXPECT_EQ(params[1], 0x08);
    EXPECT_EQ(params[2], 0x12);
    EXPECT_EQ(NvTimeLeapSeconds(), 18);
}

// The engine clock on a virtual platform clock at 2010-01-03 00:00:00 UTC.
class EngineClock : public GpsTime {
protected:
    void SetUp() override {
        NvOsClockInstall(&clock_);
        NvTimeDeltaSet(0.0);
        SetLeapSeconds(15);
    }
    // Clears both the delta and its saved copy, and takes the clock out before the member it
    // points to is destroyed.
    void TearDown() override {
        NvTimeDeltaSet(0.0);
        NvTimeDeltaSaveSet(0.0);
        NvOsClockInstall(nullptr);
        GpsTime::TearDown();
    }
    // The second argument starts the counter at 7000000000 ns, which the tests below see as 7000
    // ms of ticks and as 7.000 s.
    NvOsVirtualClock clock_{1262476800LL * 1000000000LL, 7000000000ULL};
};

TEST_F(EngineClock, NowDeltaAndSetCurrent) {
    SNvGpsTime now{}, system{};
    ASSERT_EQ(NvTimeNow(&now), 0);
    ASSERT_EQ(NvTimeSystemNow(&system), 0);
    EXPECT_EQ(now.week, 1565);
    EXPECT_EQ(now.seconds, 15u) << "UTC plus the leap seconds";
    EXPECT_EQ(system.seconds, 15u);

    NvTimeDeltaSet(10.5);
    ASSERT_EQ(NvTimeNow(&now), 0);
    // 15 + 10.5 = 25.5, of which the seconds field shows 25.
    EXPECT_EQ(now.seconds, 25u);
    ASSERT_EQ(NvTimeSystemNow(&system), 0);
    EXPECT_EQ(system.seconds, 15u) << "without the delta";
    double delta = 0;
    // The adjustment is in microseconds: -500000 takes half a second off 10.5.
    NvTimeDeltaAdjust(-500000);
    NvTimeDeltaGet(&delta);
    EXPECT_DOUBLE_EQ(delta, 10.0);

    const SNvGpsTime target{1600, 1000, 0};
    ASSERT_EQ(NvTimeSetCurrent(&target, 1), 0);
    ASSERT_EQ(NvTimeNow(&now), 0);
    double diff = 0;
    NvTimeDiffSecondsDouble(&now, &target, &diff);
    // A jump of 35 weeks taken in single precision: about 1 s of error.
    EXPECT_NEAR(diff, 0.0, 2.0) << "single-precision difference";
    NvTimeDeltaRestore();
    NvTimeDeltaGet(&delta);
    EXPECT_DOUBLE_EQ(delta, 10.0) << "the saved delta is back";

    uint32_t tick = 0, elapsed = 99;
    NvTimeTickCount(&tick);
    EXPECT_EQ(tick, 7000u);
    clock_.AdvanceMillis(40);
    // Measured from the tick read before the clock moved by 40 ms; the starting value of 99 would
    // show if nothing were written.
    NvTimeTickElapsed(tick, &elapsed);
    EXPECT_EQ(elapsed, 40u);

    double rtc = 0;
    NvTimeRtcDeltaSet(1.0);
    NvTimeRtcDeltaAdd(2.0);
    NvTimeRtcDeltaGet(&rtc);
    EXPECT_DOUBLE_EQ(rtc, 3.0);
    // Drops what was added and keeps what was set: 1.0 + 2.0 reads 3.0, then 1.0 again.
    NvTimeRtcDeltaRestore();
    NvTimeRtcDeltaGet(&rtc);
    EXPECT_DOUBLE_EQ(rtc, 1.0);
    // Reset here because the fixture's TearDown does not touch this delta.
    NvTimeRtcDeltaSet(0.0);
}

TEST_F(EngineClock, CalendarText) {
    SNvGpsTime now{};
    ASSERT_EQ(NvTimeNow(&now), 0);
    char text[64];
    ASSERT_EQ(NvTimeFormat(&now, NV_TIME_FORMAT_DATE | NV_TIME_FORMAT_TIME, text, sizeof text), 0);
    EXPECT_STREQ(text, "2010/01/03 00:00:00");
    ASSERT_EQ(NvTimeFormat(&now, NV_TIME_FORMAT_TIME, text, sizeof text), 0);
    EXPECT_STREQ(text, "00:00:00");
    // Refused although the date alone would fit easily: 19 bytes are one short of the full date
    // and time, which is 19 characters plus the terminator.
    EXPECT_EQ(NvTimeFormat(&now, NV_TIME_FORMAT_DATE, text, 19), ENvGeneralFailure);
    EXPECT_STREQ(text, "");
    // With this frequency 7000000000 counts are 7 s, and the high-resolution form prints that
    // counter time in place of the time of day.
    NvTimeSetCounterFrequency(1000000000ULL);  // the virtual counter counts nanoseconds
    ASSERT_EQ(NvTimeFormat(&now, NV_TIME_FORMAT_DATE | NV_TIME_FORMAT_HI_RES, text, sizeof text),
              0);
    EXPECT_STREQ(text, "2010/01/03 7.000");
}

}  // namespace
