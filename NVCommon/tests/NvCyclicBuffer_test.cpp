/*
 * Exercises a byte ring of fixed capacity in which a write is all or nothing and a read returns at
 * most one contiguous stretch. A write that does not fit returns -48 and changes nothing, so the
 * writer can retry it. A wrapped ring therefore takes two reads to empty, and a count of 0 means
 * that it is empty. The last test runs one writer thread against one reader thread.
 */
#include "NvCyclicBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

class NvCyclicBufferTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(NvCyclicBufferCreate(&ring_, 10), 0); }
    void TearDown() override { NvCyclicBufferDestroy(&ring_); }
    // The count starts at 99 so that a read which fails to set it, even on an empty ring, is
    // noticed. The maximum must not exceed the 64-byte buffer.
    std::string Read(uint32_t maximum) {
        char buffer[64] = {};
        uint32_t count = 99;
        EXPECT_EQ(NvCyclicBufferRead(ring_, buffer, maximum, &count), 0);
        return std::string(buffer, count);
    }
    SNvCyclicBuffer* ring_ = nullptr;
};

TEST(NvCyclicBufferCreate, RefusesBadArguments) {
    SNvCyclicBuffer* ring = nullptr;
    EXPECT_EQ(NvCyclicBufferCreate(nullptr, 10), -1);
    EXPECT_EQ(NvCyclicBufferCreate(&ring, 0), -3);
    // A refused create leaves the caller's pointer null, and destroying a null ring is itself an
    // error, -11.
    EXPECT_EQ(ring, nullptr);
    EXPECT_EQ(NvCyclicBufferDestroy(&ring), -11);
}

TEST_F(NvCyclicBufferTest, FullRingRefusesWholeWriteAndWrapsTheOneThatFits) {
    ASSERT_EQ(NvCyclicBufferWrite(ring_, "abcdefgh", 8), 0);
    EXPECT_EQ(Read(6), "abcdef");
    // The waiting "gh" sits at positions 6 and 7, so "ij" fills 8 and 9 and "klmnop" wraps to 0
    // through 5.
    ASSERT_EQ(NvCyclicBufferWrite(ring_, "ijklmnop", 8), 0);  // 2 waiting + 8 = full, wraps
    EXPECT_EQ(NvCyclicBufferWaiting(ring_), 10u);
    EXPECT_EQ(NvCyclicBufferWrite(ring_, "x", 1), -48);
    // Reading a wrapped ring gives the bytes up to the end first, the rest next.
    EXPECT_EQ(Read(64), "ghij");
    EXPECT_EQ(Read(64), "klmnop");
    EXPECT_EQ(Read(64), "");
}

TEST_F(NvCyclicBufferTest, EightHeldRefusesThreeAcceptsTwo) {
    ASSERT_EQ(NvCyclicBufferWrite(ring_, "12345678", 8), 0);
    EXPECT_EQ(Read(5), "12345");
    ASSERT_EQ(NvCyclicBufferWrite(ring_, "abcde", 5), 0);  // 8 held again, across the end
    // With 8 of 10 bytes held, three more would make 11 and are refused whole; two make exactly
    // 10.
    EXPECT_EQ(NvCyclicBufferWrite(ring_, "xyz", 3), -48);
    EXPECT_EQ(NvCyclicBufferWrite(ring_, "xy", 2), 0);
    std::string all;
    // Reads until one comes back empty, since the data lies across the end and arrives in pieces.
    for (std::string piece; !(piece = Read(64)).empty();) all += piece;
    EXPECT_EQ(all, "678abcdexy");
}

TEST_F(NvCyclicBufferTest, ReadArgumentsAndLimit) {
    uint32_t count = 0;
    char buffer[4];
    EXPECT_EQ(NvCyclicBufferRead(nullptr, buffer, 4, &count), -1);
    EXPECT_EQ(NvCyclicBufferRead(ring_, nullptr, 4, &count), -1);
    EXPECT_EQ(NvCyclicBufferRead(ring_, buffer, 4, nullptr), -1);
    EXPECT_EQ(NvCyclicBufferWrite(nullptr, "a", 1), -1);
    ASSERT_EQ(NvCyclicBufferWrite(ring_, "abcdef", 6), 0);
    EXPECT_EQ(Read(4), "abcd");
}

// One writer and one reader thread keep the byte order across many wraps.
TEST(NvCyclicBufferThreads, OneWriterOneReaderKeepOrder) {
    SNvCyclicBuffer* ring = nullptr;
    // The capacity 97 is not a multiple of the 13-byte chunk, so the wrap falls at changing places
    // within a chunk.
    ASSERT_EQ(NvCyclicBufferCreate(&ring, 97), 0);
    constexpr uint32_t kTotal = 200000;
    std::thread writer([&] {
        uint32_t next = 0;
        while (next < kTotal) {
            uint8_t chunk[13];
            const uint32_t n = kTotal - next < 13 ? kTotal - next : 13;
            for (uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((next + i) % 251);
            // On a refusal next stays put, so the same bytes are built again and retried after
            // yielding.
            if (NvCyclicBufferWrite(ring, chunk, n) == 0)
                next += n;
            else
                std::this_thread::yield();
        }
    });
    uint32_t received = 0;
    bool ordered = true;
    while (received < kTotal) {
        uint8_t buffer[40];
        uint32_t count = 0;
        ASSERT_EQ(NvCyclicBufferRead(ring, buffer, sizeof buffer, &count), 0);
        // The expected byte follows from the stream position alone, so a lost, repeated or swapped
        // byte breaks the pattern.
        for (uint32_t i = 0; i < count; ++i) ordered = ordered && buffer[i] == (received + i) % 251;
        received += count;
        if (count == 0) std::this_thread::yield();
    }
    writer.join();
    EXPECT_TRUE(ordered);
    NvCyclicBufferDestroy(&ring);
}

}  // namespace
