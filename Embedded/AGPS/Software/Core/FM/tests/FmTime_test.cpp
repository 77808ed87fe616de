// GPS time arithmetic: subframes of a time, week ends, advancing a set.

#include <gtest/gtest.h>

#include "FmTime.h"
#include "NvFlowHowBits.h"

namespace {
namespace fmtime_test {

namespace {

using namespace nvnavbits;

}  // namespace

TEST(FmTimeTest, SubframeOfTimeAndSlotTimeWord) {
    const struct {
        uint32_t seconds, index;
    } cases[] = {{29, 4}, {30, 0}, {0, 0}, {6, 1}, {11, 1}, {12, 2}, {604799, 4}};
    for (const auto& c : cases) EXPECT_EQ(NvFmSubframeOfTime(c.seconds), c.index) << c.seconds;
    uint32_t s = 0, ns = 0, index = 0;
    ASSERT_EQ(NvFmSlotTimeWord(100, 500000000, 0.75, &s, &ns, &index), ENvOk);
    EXPECT_EQ(s, 101u);
    EXPECT_NEAR(ns, 250000000u, 2);
    EXPECT_EQ(index, (101u % 30) / 6);
}

TEST(FmTimeTest, EphemerisWeekAcrossWeekEnd) {
    const struct {
        uint16_t week10, refWeek, toe16;
        uint32_t refSeconds;
        uint16_t expected;
    } cases[] = {
        {2190 % 1024, 2190, 37351, 7199, 2189},  // toe late last week, shortly after the week end
        {2190 % 1024, 2190, 37350, 7199, 2190}, {2190 % 1024, 2190, 37351, 7200, 2190},
        {2190 % 1024, 2190, 449, 597601, 2191},  // toe early next week, shortly before the week end
        {2190 % 1024, 2190, 450, 597601, 2190}, {2190 % 1024, 2190, 449, 597600, 2190},
        {1023, 2048, 100, 300000, 2047},  // the 10-bit week resolved to the nearest
    };
    for (const auto& c : cases)
        EXPECT_EQ(NvFmEphemerisWeek(c.week10, c.refWeek, c.toe16, c.refSeconds), c.expected)
            << c.toe16 << " " << c.refSeconds;
}

TEST(FmTimeTest, SetTimeAdvanceCarries) {
    const struct {
        int16_t week;
        uint32_t seconds, nanos, ms;
        int16_t expWeek;
        uint32_t expSeconds, expNanos;
    } cases[] = {
        {2000, 100, 0, 1200, 2000, 101, 200000000},
        {2000, 100, 900000000, 400, 2000, 101, 300000000},
        {2000, 604799, 800000000, 400, 2001, 0, 200000000},
        {2000, 604799, 0, 2000, 2001, 1, 0},
    };
    for (const auto& c : cases) {
        SNvMeasurementSet set{};
        set.week = c.week;
        set.seconds = c.seconds;
        set.nanoseconds = c.nanos;
        ASSERT_EQ(NvFmSetTimeAdvance(&set, c.ms), ENvOk);
        EXPECT_EQ(set.week, c.expWeek);
        EXPECT_EQ(set.seconds, c.expSeconds);
        EXPECT_EQ(set.nanoseconds, c.expNanos);
    }
}

TEST(FmTimeTest, SubframeIndexMatchesTheEncodedHandOverWord) {
    lnav::Message m;
    // Across the week end and a few frames elsewhere, every second.
    for (uint32_t start : {604740u, 0u, 554400u, 302415u}) {
        for (uint32_t t = start; t < start + 60; ++t) {
            const uint32_t sow = t - t % 6;
            const uint32_t id = (HowData(m, sow) >> 2) & 0x7u;  // bits 20..22
            EXPECT_EQ(NvFmSubframeOfTime(t) + 1, id) << t;
            uint32_t seconds = 0, nanoseconds = 0, index = 9;
            ASSERT_EQ(NvFmSlotTimeWord(t, 250000000, 0.9, &seconds, &nanoseconds, &index), ENvOk);
            const uint32_t later = t + 1;  // 0.25 s + 0.9 s
            EXPECT_EQ(index + 1, (HowData(m, later - later % 6) >> 2) & 0x7u) << t;
        }
    }
}

}  // namespace fmtime_test
}  // namespace
