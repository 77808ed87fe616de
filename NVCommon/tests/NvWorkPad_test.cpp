/*
 * Exercises an allocator that carves blocks from a buffer owned by the caller, advancing a cursor
 * and lowering a count of remaining bytes. Successful carves must leave the cursor on a four-byte
 * boundary. Refused ones return a negative status and leave the cursor where it was.
 */
#include "NvWorkPad.h"

#include <gtest/gtest.h>

#include "NvLogCapture.h"

TEST(NvWorkPad, RoundsTheEndUpToFourBytes) {
    alignas(4) uint8_t pad[64];
    struct Case {
        uint32_t start_offset;  // cursor offset into the pad
        uint32_t size;
        uint32_t moved;  // how far the cursor moves
    };
    // The end address is rounded, not the size: offset 1 plus 5 ends at 6 and goes up to 8, a move
    // of 7, while offset 3 plus 1 already ends at 4 and moves by 1.
    const Case cases[] = {
        {0, 5, 8}, {0, 4, 4}, {0, 0, 0}, {0, 1, 4}, {1, 5, 7}, {3, 1, 1}, {2, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.start_offset << " size " << c.size);
        uint8_t* cursor = pad + c.start_offset;
        int32_t remaining = 32;
        void* block = nullptr;
        ASSERT_EQ(NvWorkPadAllocate(&block, c.size, &cursor, &remaining), 0);
        EXPECT_EQ(block, pad + c.start_offset);
        EXPECT_EQ(cursor, pad + c.start_offset + c.moved);
        EXPECT_EQ(remaining, 32 - static_cast<int32_t>(c.moved));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(cursor) % 4, 0u);
    }
}

TEST(NvWorkPad, TooSmallGivesMinus58AndChangesNothing) {
    alignas(4) uint8_t pad[16];
    uint8_t* cursor = pad;
    int32_t remaining = 7;
    // A recognisable non-null value shows whether a refused carve writes to the output pointer.
    void* block = reinterpret_cast<void*>(0x4);
    NvLogCapture capture;
    EXPECT_EQ(NvWorkPadAllocate(&block, 5, &cursor, &remaining), -58);
    EXPECT_EQ(cursor, pad);
    EXPECT_EQ(remaining, 7);
    EXPECT_EQ(block, reinterpret_cast<void*>(0x4));
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0], "Insufficient workpad size 7 [ Memory Required 8]");
    EXPECT_EQ(capture.Traces().at(0), "amG,7,8");

    remaining = 8;  // exactly enough
    EXPECT_EQ(NvWorkPadAllocate(&block, 5, &cursor, &remaining), 0);
    EXPECT_EQ(remaining, 0);
    remaining = -4;  // an overdrawn pad refuses even an empty carve
    EXPECT_EQ(NvWorkPadAllocate(&block, 0, &cursor, &remaining), -58);
    remaining = 100;
    // Taken as a signed 32-bit number this size is -16, which would seem to fit into 100 bytes.
    EXPECT_EQ(NvWorkPadAllocate(&block, 0xFFFFFFF0u, &cursor, &remaining), -58);
}

TEST(NvWorkPad, NullPointers) {
    alignas(4) uint8_t pad[16];
    uint8_t* cursor = pad;
    int32_t remaining = 16;
    void* block;
    EXPECT_EQ(NvWorkPadAllocate(nullptr, 4, &cursor, &remaining), -1);
    EXPECT_EQ(NvWorkPadAllocate(&block, 4, nullptr, &remaining), -1);
    EXPECT_EQ(NvWorkPadAllocate(&block, 4, &cursor, nullptr), -1);
    EXPECT_EQ(cursor, pad);
}
