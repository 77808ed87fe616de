// The flow's slots: multi-snapshot, decode and job record slots.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "FmSlots.h"
#include "NvFlowStatesFixture.h"

namespace {
namespace fmslots_test {

namespace {

using FmSlotsFlowTest = NvFlowStatesFixture;

}  // namespace

// Covers two lookups with different habits: the multi-snapshot search only finds a scheduled slot,
// while the decode search also takes a free one for a PRN it does not know.
TEST(FmSlotsTest, Slots) {
    auto flow = std::make_unique<SNvFlowState>();
    uint32_t slot = 0;
    EXPECT_EQ(NvFmMultiSnapSlotFind(flow.get(), 4, &slot), ENvGeneralFailure);
    // A failed search still writes the index, here 11, so callers must check the status before
    // using it.
    EXPECT_EQ(slot, 11u);
    flow->multiSnapSlots[3] = {4, {}, 0};  // not scheduled
    flow->multiSnapSlots[6] = {4, {}, 120};
    ASSERT_EQ(NvFmMultiSnapSlotFind(flow.get(), 4, &slot), ENvOk);
    EXPECT_EQ(slot, 6u);

    // Free slots are taken in order, so PRN p lands in slot p - 1 and PRN 5 in slot 4.
    for (uint8_t prn = 1; prn <= kNvDecodeSlots; ++prn)
        ASSERT_EQ(NvFmDecodeSlotFind(flow.get(), prn, &slot), ENvOk);
    EXPECT_EQ(NvFmDecodeSlotFind(flow.get(), 19, &slot), ENvGeneralFailure) << "all 18 used";
    ASSERT_EQ(NvFmDecodeSlotFind(flow.get(), 5, &slot), ENvOk);
    EXPECT_EQ(slot, 4u) << "found again, not taken twice";
    // Bit 4 belongs to PRN 5; clearing its slot must remove it, or the satellite would still count
    // as decoded.
    flow->decodedMasks[0] = 0x10;
    ASSERT_EQ(NvFmDecodeSlotClear(flow.get(), 5), ENvOk);
    EXPECT_EQ(flow->decodedMasks[0].load(), 0u);
    EXPECT_EQ(flow->decodeSlots[4].iode, -1);
    ASSERT_EQ(NvFmDecodeSlotFind(flow.get(), 19, &slot), ENvOk);
    EXPECT_EQ(slot, 4u);
}

// Block 0 claims a free record for a PRN; later blocks only find the one being filled. Both slot
// functions draw on the same records.
TEST_F(FmSlotsFlowTest, JobSlotsClaimAtBlockZeroAndFindLater) {
    // A stale record left behind: claiming it must clear it.
    SNvFlowJobRecord& first = f.jobRecords[0];
    std::memset(first.fields, 0xAB, sizeof first.fields);
    // Marks the very last byte, so the check below shows that the clearing reaches the end of the
    // record.
    first.blocks[kNvFlowJobBlockBytes - 1] = 0x5A;
    first.header.type = 12;

    EXPECT_EQ(NvFmBitsJobSlotFind(&c, 5, 0), 0);
    EXPECT_EQ(first.header.state.load(), ENvJobPreparing);
    EXPECT_EQ(first.prn, 5);
    EXPECT_EQ(first.header.type, 0);
    EXPECT_EQ(first.fields[17], 0);
    EXPECT_EQ(first.blocks[kNvFlowJobBlockBytes - 1], 0);

    EXPECT_EQ(NvFmVhBlockSlot(&c, 7, 0), 1);
    const struct {
        uint8_t prn;
        uint32_t block;
        int32_t slot;
    } finds[] = {{5, 3, 0}, {7, 1, 1}, {9, 2, -1}, {0, 0, -1}, {33, 0, -1}};
    // PRN 9 has no record and block 2 claims none. PRNs 0 and 33 are out of range and refused even
    // at block 0.
    for (const auto& q : finds)
        EXPECT_EQ(NvFmBitsJobSlotFind(&c, q.prn, q.block), q.slot) << int(q.prn);

    // A queued record is no longer being filled; a freed one is taken again.
    f.jobRecords[0].header.state.store(ENvJobQueued);
    EXPECT_EQ(NvFmVhBlockSlot(&c, 5, 1), -1);
    // Records 0 and 1 are taken, so claims go on from 2. PRN 7 already holds record 1, yet its new
    // block 0 gets record 6.
    for (int32_t i = 2; i < kNvFlowJobRecords; ++i)
        EXPECT_EQ(NvFmVhBlockSlot(&c, static_cast<uint8_t>(i + 1), 0), i);
    EXPECT_EQ(NvFmVhBlockSlot(&c, 30, 0), -1) << "all 18 in use";
    f.jobRecords[0].header.state.store(ENvJobFree);
    EXPECT_EQ(NvFmVhBlockSlot(&c, 30, 0), 0);
    EXPECT_EQ(NvFmVhBlockSlot(&c, 30, 1), 0);
}

}  // namespace fmslots_test
}  // namespace
