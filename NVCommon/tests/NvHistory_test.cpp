/*
 * Checks a fixed-capacity history that keeps the newest entries and looks them up by age: index 0
 * is the newest and negative indexes go back in time. The fixture holds three 32-bit values, few
 * enough to see old entries being replaced. Separate tests cover refused arguments and several
 * threads sharing one history.
 */
#include "NvHistory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

class History : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(NvHistoryCreate(&h_, sizeof(int32_t), 3), 0); }
    void TearDown() override {
        if (h_ != nullptr) {
            EXPECT_EQ(NvHistoryDestroy(&h_), 0);
        }
    }
    void Add(int32_t v) { ASSERT_EQ(NvHistoryAdd(h_, &v, sizeof v), 0); }
    int32_t At(int32_t index) {
        void* entry = nullptr;
        EXPECT_EQ(NvHistoryGet(h_, index, &entry), 0) << "index " << index;
        // A value that the tests do not store, so a failed lookup cannot pass as an entry.
        int32_t v = -999;
        if (entry) std::memcpy(&v, entry, sizeof v);
        return v;
    }
    SNvHistory* h_ = nullptr;
};

TEST_F(History, KeepsTheNewestEntriesByAge) {
    void* entry = nullptr;
    EXPECT_EQ(NvHistoryGet(h_, 0, &entry), ENvDataNotFound) << "empty";
    // Four values go into three slots, so 1 is overwritten and ages 0, -1 and -2 give 4, 3 and 2.
    for (int32_t v : {1, 2, 3, 4}) Add(v);
    int32_t count = 0;
    ASSERT_EQ(NvHistoryGetCount(h_, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(At(0), 4);
    EXPECT_EQ(At(-1), 3);
    EXPECT_EQ(At(-2), 2);
    EXPECT_EQ(NvHistoryGet(h_, -3, &entry), ENvInvalidArgument) << "beyond the capacity";
    EXPECT_EQ(NvHistoryGet(h_, 1, &entry), ENvInvalidArgument) << "the future";

    ASSERT_EQ(NvHistoryRemoveNewest(h_), 0);
    EXPECT_EQ(At(0), 3);
    EXPECT_EQ(At(-1), 2);
    // Index -2 lies within the capacity but holds no entry after the removal, which gives a
    // different status from an index outside the range.
    EXPECT_EQ(NvHistoryGet(h_, -2, &entry), ENvDataNotFound);

    Add(5);  // reuses the removed slot
    EXPECT_EQ(At(0), 5);
    EXPECT_EQ(At(-1), 3);
    EXPECT_EQ(At(-2), 2);

    ASSERT_EQ(NvHistoryClear(h_), 0);
    ASSERT_EQ(NvHistoryGetCount(h_, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(h_->newest, -1);
    ASSERT_EQ(NvHistoryRemoveNewest(h_), 0) << "removing from an empty history does nothing";
    Add(6);
    EXPECT_EQ(At(0), 6);
}

TEST_F(History, OversizedEntryChangesNothing) {
    Add(7);
    const int64_t wide = 1;
    EXPECT_EQ(NvHistoryAdd(h_, &wide, sizeof wide), ENvOutOfBounds);
    int32_t count = 0;
    NvHistoryGetCount(h_, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(At(0), 7);

    // A shorter copy keeps the rest of the slot's former bytes.
    const uint8_t one = 0xAB;
    // Fills each of the three slots with the same value, so whichever slot is reused next holds
    // known bytes. On a little-endian machine the one copied byte replaces the low 0x44, giving
    // 0x112233AB.
    for (int i = 0; i < 3; ++i) Add(0x11223344);
    ASSERT_EQ(NvHistoryAdd(h_, &one, 1), 0);
    EXPECT_EQ(static_cast<uint32_t>(At(0)), 0x112233ABu);
}

TEST(HistoryArguments, Refused) {
    SNvHistory* h = nullptr;
    EXPECT_EQ(NvHistoryCreate(nullptr, 4, 3), ENvInvalidArgument);
    EXPECT_EQ(NvHistoryCreate(&h, 0, 3), ENvInvalidArgument);
    EXPECT_EQ(NvHistoryCreate(&h, 4, 0), ENvInvalidArgument);
    EXPECT_EQ(h, nullptr);
    // The pointer is valid but the history it holds is null, and that case has its own status.
    EXPECT_EQ(NvHistoryDestroy(&h), ENvNullPointer);
    EXPECT_EQ(NvHistoryAdd(nullptr, &h, 1), ENvInvalidArgument);
}

TEST(HistoryThreads, ConcurrentAddsAndLookupsStayConsistent) {
    SNvHistory* h = nullptr;
    ASSERT_EQ(NvHistoryCreate(&h, sizeof(int32_t), 8), 0);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([h, t] {
            for (int32_t i = 0; i < 500; ++i) {
                const int32_t v = t * 1000 + i;
                NvHistoryAdd(h, &v, sizeof v);
                int32_t count = 0;
                NvHistoryGetCount(h, &count);
                // The thread has just added an entry and nothing is removed, so the count is at
                // least 1 whatever the others do, and it may not pass the capacity of 8.
                EXPECT_GE(count, 1);
                EXPECT_LE(count, 8);
            }
        });
    }
    for (auto& w : writers) w.join();
    int32_t count = 0;
    NvHistoryGetCount(h, &count);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(NvHistoryDestroy(&h), 0);
}

}  // namespace
