// The predicted-satellite lists: sorting, counting and comparing them with
// what was tracked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "FmSatLists.h"
#include "NvAidingAlmanac.h"
#include "NvFlowContext.h"
#include "NvFlowRecordMakers.h"

namespace {
namespace fmsatlists_test {

// Entries with flag 0x1 or 0x4 come first and keep their order; the others follow from the highest
// elevation down, and the limit cuts the end. With 5 predicted, 6 others and a limit of 9, PRNs 1
// to 5 stay and then 25, 24, 23 and 22.
TEST(FmSatListsTest, PredictedListSortKeepsPredictedThenHighest) {
    const struct {
        int predicted, others;
        uint32_t limit, kept;
    } cases[] = {{5, 2, 9, 7}, {5, 6, 9, 9}, {12, 0, 9, 9}, {0, 3, 2, 2}, {0, 0, 9, 0}};
    for (const auto& c : cases) {
        SNvSatPredictionList list{};
        // Others first in the list, at rising elevations, so order must change.
        for (int i = 0; i < c.others; ++i)
            list.entries[list.count++] = Entry(20 + i, 0x8, 0.1f * (i + 1));
        for (int i = 0; i < c.predicted; ++i)
            list.entries[list.count++] = Entry(1 + i, i % 2 ? 0x4 : 0x1);
        ASSERT_EQ(NvFmPredictedListSort(&list, c.limit), ENvOk);
        ASSERT_EQ(list.count, c.kept) << c.predicted << "/" << c.others;
        // When the predicted ones alone exceed the limit, as with 12 against 9, they are cut too
        // and no other is kept.
        const uint32_t predictedKept = std::min<uint32_t>(c.predicted, c.limit);
        for (uint32_t i = 0; i < predictedKept; ++i) EXPECT_EQ(list.entries[i].prn, 1 + i);
        for (uint32_t i = predictedKept; i < list.count; ++i)
            EXPECT_EQ(list.entries[i].prn, 20 + c.others - 1 - (i - predictedKept))
                << "highest first";
    }
}

// The three counts overlap and don't add up to the list's length. PRN 2 with 0x5 is in both the
// first and the third, PRN 3 with 0x4 in both the second and the third; the second holds whatever
// lacks 0x1.
TEST(FmSatListsTest, CountByFlagsAndPredictedMask) {
    SNvSatPredictionList list{};
    list.entries[list.count++] = Entry(1, 0x1);
    list.entries[list.count++] = Entry(2, 0x5);
    list.entries[list.count++] = Entry(3, 0x4);
    list.entries[list.count++] = Entry(32, 0x8);
    uint32_t eph = 0, other = 0, lte = 0;
    ASSERT_EQ(NvFmCountByFlags(&list, &eph, &other, &lte), ENvOk);
    EXPECT_EQ(eph, 2u);
    EXPECT_EQ(other, 2u);
    EXPECT_EQ(lte, 2u);
    // Bit PRN - 1 for flags 0x1 or 0x4. PRN 32 has only 0x8, so bit 31 stays clear.
    EXPECT_EQ(NvFmPredictedMask(&list), 0x7u);
}

// The minimum is inclusive, and a satellite with both ephemeris flags counts once: PRNs 1, 2 and 3
// just reach the minimum of 3 in the second row.
TEST(FmSatListsTest, PredictedCountCheck) {
    const struct {
        const char* name;
        SNvSatPredictionList list;
        uint32_t minimum;
        NvStatus expected;
    } cases[] = {
        {"ephemeris enough", ListOf({Entry(1, 1), Entry(2, 1), Entry(3, 8)}), 2, ENvOk},
        {"long-term ephemeris counts", ListOf({Entry(1, 1), Entry(2, 4), Entry(3, 5)}), 3, ENvOk},
        {"almanac does not", ListOf({Entry(1, 1), Entry(2, 8), Entry(3, 8)}), 2, -2050},
        {"empty list", SNvSatPredictionList{}, 1, -2050},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NvFmPredictedCountCheck(&c.list, c.minimum), c.expected) << c.name;
}

TEST(FmSatListsTest, PredictedFoundCountInTheBestTable) {
    // The table's own count stays 0 here, and the satellites are still found: the lookup goes by
    // the slot at PRN - 1, not by the count.
    SNvExtraSats table{};
    table.records[2].prn = 3;
    table.records[6].prn = 7;
    table.records[9].prn = 10;
    const SNvSatPredictionList list =
        ListOf({Entry(3, 1), Entry(7, 8), Entry(10, 4), Entry(12, 1)});
    // The two outputs behave differently. The 99 must be overwritten, while the mask's top bit
    // must survive.
    uint32_t count = 99, mask = 0x80000000u;
    ASSERT_EQ(NvFmPredictedFoundCount(&table, &list, &count, &mask), ENvOk);
    EXPECT_EQ(count, 2u) << "PRN 7 has only an almanac, PRN 12 is not in the table";
    EXPECT_EQ(mask, 0x80000000u | (1u << 2) | (1u << 9)) << "bits are added to the mask";
}

// With the mode at 1, a tracked satellite is excluded from the candidates, a predicted but
// untracked one is let back in, and one that is neither keeps its mark.
TEST(FmSatListsTest, TrackResultsCompareMarksCandidates) {
    const SNvSatPredictionList list = ListOf({Entry(2, 1), Entry(5, 4), Entry(9, 8), Entry(11, 1)});
    const SNvMeasurementSet results = SetOf({Meas(5, 30.0f), Meas(9, 28.0f), Meas(20, 27.0f)});
    SNvCandidateList candidates{};
    for (uint16_t i = 0; i < 32; ++i) candidates.prn[i] = static_cast<uint16_t>(i + 1);
    candidates.count = 32;
    candidates.excluded[1] = 1;   // PRN 2: predicted, not tracked -> back in
    candidates.excluded[15] = 1;  // PRN 16: neither -> stays out
    uint32_t predicted = 0, found = 0;
    NvFlowContext context = NvFlowContextMake();

    SNvCandidateList untouched = candidates;
    // Mode 0 only counts. The copy is compared with the original to show that no mark moved.
    ASSERT_EQ(NvFmTrackResultsCompare(context.get(), &results, &list, &untouched, 0, 0, 512,
                                      &predicted, &found),
              ENvOk);
    // PRNs 2, 5 and 11; the almanac-only PRN 9 is not among the predicted.
    EXPECT_EQ(predicted, 3u);
    EXPECT_EQ(found, 1u) << "PRN 9 is tracked but has only an almanac";
    EXPECT_EQ(std::memcmp(untouched.excluded, candidates.excluded, sizeof candidates.excluded), 0);

    ASSERT_EQ(NvFmTrackResultsCompare(context.get(), &results, &list, &candidates, 1, 0, 512,
                                      &predicted, &found),
              ENvOk);
    EXPECT_EQ(candidates.excluded[1], 0) << "PRN 2";
    EXPECT_EQ(candidates.excluded[4], 1) << "PRN 5";
    EXPECT_EQ(candidates.excluded[8], 1) << "PRN 9";
    EXPECT_EQ(candidates.excluded[10], 0) << "PRN 11";
    EXPECT_EQ(candidates.excluded[15], 1) << "PRN 16";
    EXPECT_EQ(candidates.excluded[19], 1) << "PRN 20: tracked without a prediction";
    // A null candidate list is accepted even in mode 1, for a caller that wants only the counts.
    EXPECT_EQ(NvFmTrackResultsCompare(context.get(), &results, &list, nullptr, 1, 0, 512,
                                      &predicted, &found),
              ENvOk);
}

// Unlike the comparison above, this counts each satellite of the list whatever its flags, so the
// almanac-only PRN 5 is both requested and found.
TEST(FmSatListsTest, CountRequestedFoundMarks) {
    const SNvSatPredictionList list = ListOf({Entry(2, 1), Entry(5, 8), Entry(9, 4)});
    const SNvMeasurementSet set = SetOf({Meas(5, 30.0f), Meas(17, 25.0f)});
    uint8_t marks[32];
    // 7 is neither of the two marks the function writes, so an untouched slot can be told from one
    // marked 0.
    std::memset(marks, 7, sizeof marks);
    uint32_t requested = 0, found = 0;
    ASSERT_EQ(NvFmCountRequestedFound(&set, &list, marks, 0, &requested, &found), ENvOk);
    EXPECT_EQ(requested, 3u);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(marks[4], 7) << "mode 0 marks nothing";
    ASSERT_EQ(NvFmCountRequestedFound(&set, &list, marks, 1, &requested, &found), ENvOk);
    EXPECT_EQ(marks[1], 0);
    EXPECT_EQ(marks[4], 1);
    EXPECT_EQ(marks[8], 0);
    EXPECT_EQ(marks[16], 7) << "only satellites of the list are marked";
}

// A satellite counts when it has flag 0x1 or 0x4 and its slot at PRN - 1 holds its own number. PRN
// 5 fails on the flags, PRN 12 on a slot with another number, PRN 17 on an empty one.
TEST(FmSatListsTest, CountWithAlmanacCountsPredictedWithASlot) {
    auto almanac = std::make_unique<SNvAlmanacCollection>();
    for (uint8_t prn : {2, 5, 9, 30}) almanac->almanac[prn - 1].svId = prn;
    almanac->almanac[11].svId = 3;  // a slot holding another satellite is not PRN 12's
    const SNvSatPredictionList list =
        ListOf({Entry(2, 1), Entry(5, 8), Entry(9, 4), Entry(12, 1), Entry(17, 1), Entry(30, 5)});
    uint32_t count = 0, mask = 0x80000000u;
    ASSERT_EQ(NvFmCountWithAlmanac(almanac.get(), &list, &count, &mask), ENvOk);
    EXPECT_EQ(count, 3u) << "2, 9 and 30: predicted with their slot in use";
    EXPECT_EQ(mask, 0x80000000u | (1u << 1) | (1u << 8) | (1u << 29))
        << "ORed into what the mask held";
    // A missing almanac is an error, not a count of zero.
    EXPECT_EQ(NvFmCountWithAlmanac(nullptr, &list, &count, &mask), ENvInvalidArgument);
}

}  // namespace fmsatlists_test
}  // namespace
