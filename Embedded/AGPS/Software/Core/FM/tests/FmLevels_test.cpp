// The level estimates and the extra satellites' table.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "FmLevels.h"
#include "NvFlowRecordMakers.h"

namespace {
namespace fmlevels_test {

// The limit is applied to the level after a gain has been added. At 128 ms that is 10 for a
// coherent entry and 18 for a non-coherent one, so the raw 1.0 counts while the raw 7.0 does not.
// The mean is taken over the adjusted levels: (20 + 19) / 2 = 19.5.
TEST(FmLevelsTest, AverageLevelCountsOnlyStrongEntries) {
    SNvMeasurementSet set{};
    set.lengthMs = 128;
    set.count = 4;
    set.entries[0] = Meas(1, 10.0f, 1);  // 20 counts
    set.entries[1] = Meas(2, 7.0f, 1);   // 17 does not
    // The strongest of the four, so counting it by mistake would change both the number and the
    // mean.
    set.entries[2] = Meas(0, 50.0f, 1);  // removed entry
    set.entries[3] = Meas(4, 1.0f, 0);   // 19 counts
    float avg = 0;
    uint32_t n = 0;
    ASSERT_EQ(NvFmAverageLevel(&set, &avg, &n), ENvOk);
    EXPECT_EQ(n, 2u);
    EXPECT_FLOAT_EQ(avg, 19.5f);
}

// One satellite goes through each rule for combining the previous level with a new measurement, or
// with none.
TEST(FmLevelsTest, LevelEstimatesRules) {
    // length 80 ms: non-coherent gain 5 log10(4)
    const float g = 5.0f * std::log10(4.0f);
    // A new predicted satellite starts at 42. A stronger measurement replaces the level, a weaker
    // one is blended 0.3 to 0.7: 14 after 20 gives 18.2. A measurement at 13 and a missing one
    // give the same 17.9, since 3.9 is 0.3 * 13. In the two NC fix rows the previous level, not
    // the measured 5, matters: 10 gives 28 and 30 gives the top value of 42.
    const struct {
        const char* name;
        uint8_t flags;  // prediction source flags
        bool hasPrevious;
        float previous;
        bool measured;
        float level;
        uint8_t coherent;
        uint16_t source;
        float expected;
    } cases[] = {
        {"unmeasured predicted, new", 0x1, false, 0, false, 0, 1, 0, 42.0f},
        {"unmeasured predicted, known", 0x1, true, 20, false, 0, 1, 0, 0.7f * 20 + 3.9f},
        {"unmeasured not predicted", 0x8, true, 20, false, 0, 1, 0, 20.0f},
        {"measured new, coherent", 0x1, false, 0, true, 15, 1, 0, 15.0f},
        {"measured new, non-coherent", 0x1, false, 0, true, 15, 0, 0, 15.0f + g},
        {"from NC fix", 0x1, true, 30, true, 5, 1, 2, 42.0f},
        {"from NC fix, low", 0x1, true, 10, true, 5, 1, 2, 28.0f},
        {"stronger", 0x1, true, 10, true, 12, 1, 0, 12.0f},
        {"weaker above 13", 0x1, true, 20, true, 14, 1, 0, 0.3f * 14 + 0.7f * 20},
        {"weaker at 13", 0x1, true, 20, true, 13, 1, 0, 0.7f * 20 + 3.9f},
    };
    for (const auto& c : cases) {
        SNvLevelList levels{};
        // Only a row with a history gets an entry beforehand; in the others the function has to
        // append it.
        if (c.hasPrevious) levels.entries[levels.count++] = {7, c.previous};
        SNvSatPredictionList predicted{};
        predicted.entries[predicted.count++] = Entry(7, c.flags);
        SNvMeasurementSet set{};
        set.lengthMs = 80;
        if (c.measured) set.entries[set.count++] = Meas(7, c.level, c.coherent, c.source);
        ASSERT_EQ(NvFmLevelEstimates(&levels, &predicted, &set), ENvOk) << c.name;
        // A known satellite is updated in place and a new one appended, so either way one entry is
        // left.
        ASSERT_EQ(levels.count, 1) << c.name;
        EXPECT_NEAR(levels.entries[0].level, c.expected, 1e-4) << c.name;
    }
}

// A full list is no error: the four satellites beyond sixteen are dropped and the call still
// returns ENvOk. A count that is already above sixteen on entry is refused.
TEST(FmLevelsTest, LevelEstimatesStopAtSixteen) {
    SNvLevelList levels{};
    SNvSatPredictionList predicted{};
    for (int i = 0; i < 20; ++i) predicted.entries[predicted.count++] = Entry(1 + i, 0x1);
    SNvMeasurementSet set{};
    set.lengthMs = 20;
    ASSERT_EQ(NvFmLevelEstimates(&levels, &predicted, &set), ENvOk);
    EXPECT_EQ(levels.count, 16);
    levels.count = 17;
    EXPECT_EQ(NvFmLevelEstimates(&levels, &predicted, &set), ENvGeneralFailure);
    EXPECT_EQ(NvFmLevelEstimates(nullptr, &predicted, &set), ENvGeneralFailure);
}

// The table has one slot per satellite at PRN - 1. Collecting fills slots from a measurement set,
// ageing clears the old ones and limits how many stay.
TEST(FmLevelsTest, ExtraSatsCollectAndAge) {
    auto extra = std::make_unique<SNvExtraSats>();
    SNvMeasurementSet set{};
    set.week = 2000;
    set.seconds = 1000;
    set.entries[set.count++] = Meas(3, 10.0f);
    set.entries[set.count++] = Meas(4, 10.0f, 1, 2);  // from an NC fix: skipped
    set.entries[set.count++] = Meas(5, 1.0f);         // below the threshold
    set.entries[set.count++] = Meas(6, 10.0f);        // excluded
    // The arguments after the set are an offset in milliseconds, a PRN to leave out and the lowest
    // level. The offset is added to the set's time: 1000 s + 1500 ms is 1001.5 s.
    ASSERT_EQ(NvFmExtraSatsCollect(extra.get(), &set, 1500, 6, 2.0f), ENvOk);
    EXPECT_EQ(extra->count, 1u);
    EXPECT_EQ(extra->records[2].prn, 3);
    EXPECT_EQ(extra->records[2].time.seconds, 1001u);
    EXPECT_EQ(extra->records[2].time.nanoseconds, 500000000u);
    // PRN 0 leaves no satellite out, so PRN 6 is now taken.
    ASSERT_EQ(NvFmExtraSatsCollect(extra.get(), &set, 0, 0, 2.0f), ENvOk);
    EXPECT_EQ(extra->count, 2u) << "3 again is no new record, 6 now is";

    // The same snapshot searched again: a weaker finding (a side lobe 1 kHz
    // off) leaves the stronger one; a stronger one, or a later snapshot, wins.
    const struct {
        const char* name;
        // The offset is what makes a snapshot later: 400 ms puts the finding at 1000.4 s, after
        // the 1000.0 s of the stored record, so it wins although it is weaker.
        int32_t ms;
        float level, doppler;
        float keptLevel, keptDoppler;
    } again[] = {{"weaker, same snapshot", 0, 4.0f, -1000.0f, 10.0f, 0.0f},
                 {"stronger, same snapshot", 0, 12.0f, 5.0f, 12.0f, 5.0f},
                 {"weaker, later snapshot", 400, 4.0f, 7.0f, 4.0f, 7.0f}};
    for (const auto& t : again) {
        // Seeded again for each row, as the row before may have replaced it.
        extra->records[5] = {6, 0.0f, 0.0f, 10.0f, {2000, 1000, 0}};
        SNvMeasurementSet second{};
        second.week = 2000;
        second.seconds = 1000;
        second.entries[second.count] = Meas(6, t.level);
        second.entries[second.count++].doppler = t.doppler;
        ASSERT_EQ(NvFmExtraSatsCollect(extra.get(), &second, t.ms, 0, 2.0f), ENvOk);
        EXPECT_EQ(extra->records[5].level, t.keptLevel) << t.name;
        EXPECT_EQ(extra->records[5].doppler, t.keptDoppler) << t.name;
    }

    // Twelve fresh records: only nine are kept; an old one goes.
    for (int prn = 10; prn < 22; ++prn)
        extra->records[prn - 1] = {static_cast<uint8_t>(prn), 0, 0, 1, {2000, 1040, 0}};
    const SNvGpsTime now{2000, 1050, 0};
    // At 1050 s the twelve are 10 s old and within the limit of 45 s, so the limit of nine is what
    // removes three of them. PRN 6, last stored at 1000.4 s, goes by age.
    ASSERT_EQ(NvFmExtraSatsAge(extra.get(), &now, 45, 0), ENvOk);
    EXPECT_EQ(extra->count, 9u);
    EXPECT_EQ(extra->records[2].prn, 0) << "49 s old";
}

// The age limit is exclusive: a set must be less than 45 s old to be stored.
TEST(FmLevelsTest, ExtraSatsUpdateStoresFreshSetsOnly) {
    const struct {
        const char* name;
        uint32_t setSeconds, nowSeconds;
        uint32_t count;
    } cases[] = {{"44 s old is stored", 1000, 1044, 2}, {"45 s old is not", 1000, 1045, 1}};
    for (const auto& t : cases) {
        SNvExtraSats table{};
        // 10 s old in both rows, so it never ages out and the count depends on the set alone.
        table.records[0] = {1, 0.0f, 0.0f, 30.0f, {2190, t.nowSeconds - 10, 0}};
        table.count = 1;
        const SNvMeasurementSet set =
            SetOf({Meas(4, 33.0f, 1, 0, -1200.0f), Meas(1, 25.0f)}, t.setSeconds);
        const SNvGpsTime now{2190, t.nowSeconds, 0};
        ASSERT_EQ(NvFmExtraSatsUpdate(&table, &set, &now), ENvOk) << t.name;
        EXPECT_EQ(table.count, t.count) << t.name;
        EXPECT_EQ(table.records[3].prn != 0, t.count == 2) << t.name;
        if (t.count == 2) {
            EXPECT_EQ(table.records[3].doppler, -1200.0f) << t.name;
            // The new level is lower than the stored 30.0 and still wins: a stronger record is not
            // protected here as it is against a second search of the same snapshot.
            EXPECT_EQ(table.records[0].level, 25.0f)
                << t.name << ": an existing record is replaced";
        }
    }
}

}  // namespace fmlevels_test
}  // namespace
