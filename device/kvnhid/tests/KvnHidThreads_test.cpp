// The ring between the reader thread and a client on another thread, and a
// detach while the client reads (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "KvnHidTestSupport.h"

namespace {

using BytesKvnHidThreads = std::vector<uint8_t>;

// The byte at a stream position: order errors show as wrong bytes.
uint8_t At(uint64_t position) {
    return static_cast<uint8_t>(position * 131 + (position >> 9));
}

class KvnHidThreadsTest : public KvnHidTest {};

TEST_F(KvnHidThreadsTest, SixteenMebibytesArriveInOrderThroughRandomReads) {
    constexpr uint64_t kTotal = 16u << 20;
    constexpr uint64_t kAhead =
        512u << 10;  // the writer stays this far ahead at most: the ring never fills
    FakeHidClassDriver* device = Attach();
    ASSERT_TRUE(device);
    NvOsHandle stream = 0;
    ASSERT_EQ(NvOsDeviceOpen("KVH1:", &stream), ENvOk);
    std::atomic<uint64_t> read{0};
    std::atomic<bool> wrong{false};
    std::thread client([&] {
        std::mt19937 random(7);
        BytesKvnHidThreads buffer(5000);
        uint64_t position = 0;
        while (position < kTotal && !wrong) {
            const uint32_t want = 1 + random() % 5000;
            uint32_t n = 0;
            if (NvOsDeviceRead(stream, buffer.data(), want, &n) != ENvOk) break;
            for (uint32_t i = 0; i < n; ++i) {
                if (buffer[i] != At(position + i)) wrong = true;
            }
            position += n;
            read = position;
            if (n == 0) std::this_thread::yield();
        }
    });
    uint64_t queued = 0;
    while (queued < kTotal) {
        if (queued - read.load() > kAhead) {
            std::this_thread::yield();
            continue;
        }
        const uint64_t payload = std::min<uint64_t>(62, kTotal - queued);
        BytesKvnHidThreads report(2 + payload);
        report[0] = 1;
        for (uint64_t i = 0; i < payload; ++i) report[2 + i] = At(queued + i);
        device->QueueInput(std::move(report));
        queued += payload;
    }
    client.join();
    EXPECT_FALSE(wrong);
    EXPECT_EQ(read.load(), kTotal);
    NvOsDeviceClose(&stream);
}

TEST_F(KvnHidThreadsTest, ADetachWhileTheClientReads) {
    FakeHidClassDriver* device = Attach();
    ASSERT_TRUE(device);
    NvOsHandle stream = 0;
    ASSERT_EQ(NvOsDeviceOpen("KVH1:", &stream), ENvOk);
    std::atomic<bool> stopped{false};
    std::atomic<uint64_t> got{0};
    std::thread client([&] {
        BytesKvnHidThreads buffer(300);
        uint32_t n = 0;
        while (NvOsDeviceRead(stream, buffer.data(), static_cast<uint32_t>(buffer.size()), &n) ==
               ENvOk)
            got += n;
        stopped = true;
    });
    std::thread feeder([&] {
        BytesKvnHidThreads report(64, 0x33);
        report[0] = 1;
        while (!stopped) {
            if (device->Pending() < 64) device->QueueInput(report);
            std::this_thread::yield();
        }
    });
    // The detach comes while reports flow; the threads are joined whatever
    // the wait gave, so a failure never ends the program.
    EXPECT_TRUE(Eventually([&] { return got > 10000; })) << "the reports never flowed";
    EXPECT_TRUE(device->Close());
    client.join();
    feeder.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(NvOsDriverFindActive("KVH1:"), 0u);
    NvOsDeviceClose(&stream);
}

}  // namespace
