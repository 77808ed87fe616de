// The streamed pass against a capture thread that raises the captured count
// 16 ms at a time.
#include <gtest/gtest.h>

#include <thread>

#include "NvSnapProcess.h"
#include "support/NvSkipClock.h"
#include "support/NvSnapTestSupport.h"

namespace {
namespace nvsnapstreamed_test {

using namespace nvsnaptest;

namespace {

// The capture side and the synchronisation record of one streamed pass.
class StreamFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(NvLockCreate(&lock_, "AidedNcfixResultsLock"), ENvOk);
        ASSERT_EQ(NvEventCreate(&blocks_, "AidedNcfixEvent"), ENvOk);
        ASSERT_EQ(NvEventCreate(&results_, "AidedNcfixEndEvent"), ENvOk);
        work_ = NewWork();
    }
    void TearDown() override {
        stopProducer_ = true;
        if (producer_.joinable()) producer_.join();
        NvEventDestroy(&results_);
        NvEventDestroy(&blocks_);
        NvLockDestroy(&lock_);
    }
    SNvSnapSync Sync(uint32_t flags, uint32_t limit = 0) {
        return SNvSnapSync{lock_, blocks_, &captured_, &stop_, results_, limit, flags};
    }
    // Raises the count by 16 ms a step up to upToMs, then holds it.
    void Produce(uint32_t upToMs) {
        producer_ = std::thread([this, upToMs] {
            while (!stopProducer_ && captured_.load() < upToMs) {
                captured_.fetch_add(16);
                NvEventSet(blocks_);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    int Run(const SNvSnapRequest& r, const std::vector<uint8_t>& raw, const SNvSnapSync& sync,
            uint16_t* count, SNvSnapResult* results) {
        SNvSnapThresholds t = DefaultThresholds();
        const float offset = 1.0f;
        return NvSnapProcessStreamed(&r, raw.data(), work_.get(), &offset, ENvSnapByGroup, &t, 16,
                                     count, results, work_->codeCache[0], 0, &sync);
    }

    NvSkipClockScope clock_;
    NvLock lock_ = 0;
    NvEvent blocks_ = 0, results_ = 0;
    std::atomic<uint32_t> captured_{0};
    std::atomic<int32_t> stop_{0};
    std::atomic<bool> stopProducer_{false};
    std::thread producer_;
    std::unique_ptr<SNvTrackWork> work_;
};

}  // namespace

// The first checkpoint's detections are made, and announced, while the
// capture holds at 128 ms; the stop flag then ends the wait for 256 ms.
TEST_F(StreamFixture, DetectsAtTheFirstCheckpointAndStopsWhileWaitingForTheNext) {
    const gpssim::Scenario s = Spread(4, 45.0, 512, 7);
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    SNvSnapRequest r = RequestFor(s, 512);
    AddPrediction(&r, kAbsentPrns[0], 0.0f);  // never complete by the result limit
    SNvSnapResult results[kNvMaxMeasurements]{};
    uint16_t count = 0;
    const SNvSnapSync sync =
        Sync(ENvSyncResultLimit | ENvSyncWait | ENvSyncLock | ENvSyncStop | ENvSyncResultsEvent, 5);
    Produce(128);
    std::thread reader([&] {
        // Reads the results under the lock as they are announced, then stops the pass.
        uint16_t seen = 0;
        for (int waits = 0; seen < 4 && waits < 100000; ++waits) {
            if (NvEventWait(results_, 1000) != ENvOk) continue;
            NvLockAcquire(lock_);
            seen = count;
            NvLockRelease(lock_);
        }
        EXPECT_EQ(seen, 4);
        stop_.store(1);
    });
    EXPECT_EQ(Run(r, raw, sync, &count, results), 1);
    reader.join();
    EXPECT_EQ(captured_.load(), 128u) << "the pass never asked for more than the first checkpoint";
    EXPECT_EQ(count, 4);
}

TEST_F(StreamFixture, StopWhileWaitingForTheFirstBlocksGivesOneAndNoResult) {
    const gpssim::Scenario s = Spread(2, 45.0, 256, 8);
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    SNvSnapRequest r = RequestFor(s, 256);
    SNvSnapResult results[kNvMaxMeasurements]{};
    uint16_t count = 0;
    Produce(64);
    std::thread stopper([&] {
        while (captured_.load() < 64) std::this_thread::yield();
        stop_.store(1);
    });
    EXPECT_EQ(Run(r, raw, Sync(ENvSyncWait | ENvSyncStop | ENvSyncSliceSum), &count, results), 1);
    stopper.join();
    EXPECT_EQ(count, 0);
}

// A stream that ends at exactly 128 ms runs one checkpoint: 1 when the
// result limit is reached there, 0 when not.
TEST_F(StreamFixture, StreamOfOneCheckpointAnswersByTheCompletionTest) {
    const gpssim::Scenario s = Spread(3, 45.0, 128, 9);
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    Produce(128);
    for (uint32_t limit : {3u, 4u}) {
        SCOPED_TRACE(limit);
        SNvSnapRequest r = RequestFor(s, 128);
        SNvSnapResult results[kNvMaxMeasurements]{};
        uint16_t count = 0;
        EXPECT_EQ(Run(r, raw, Sync(ENvSyncResultLimit | ENvSyncWait, limit), &count, results),
                  limit == 3 ? 1 : 0);
        EXPECT_EQ(count, 3);
    }
}

TEST_F(StreamFixture, SortsOnlyWithTheSortFlag) {
    gpssim::Scenario s = Spread(3, 40.0, 256, 10);
    s.satellites[1].cn0DbHz = 48.0;
    s.satellites[2].cn0DbHz = 44.0;
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    Produce(256);
    for (bool sort : {false, true}) {
        SCOPED_TRACE(sort);
        SNvSnapRequest r = RequestFor(s, 256);
        SNvSnapResult results[kNvMaxMeasurements]{};
        uint16_t count = 0;
        Run(r, raw, Sync(ENvSyncWait | (sort ? ENvSyncSort : 0u)), &count, results);
        ASSERT_EQ(count, 3);
        std::vector<int> prns;
        for (int i = 0; i < 3; ++i) prns.push_back(results[i].prn);
        if (sort) {
            EXPECT_EQ(prns, (std::vector<int>{s.satellites[1].prn, s.satellites[2].prn,
                                              s.satellites[0].prn}));
        } else {
            EXPECT_EQ(prns, (std::vector<int>{s.satellites[0].prn, s.satellites[1].prn,
                                              s.satellites[2].prn}));
        }
    }
}

// 112 ms (7 groups) is too short for the streamed pass, not for the plain one.
TEST_F(StreamFixture, ShortSnapshotIsRefusedOnlyByTheStreamedPass) {
    const gpssim::Scenario s = Spread(1, 45.0, 112, 11);
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    SNvSnapRequest r = RequestFor(s, 112);
    SNvSnapResult results[kNvMaxMeasurements]{};
    uint16_t count = 0;
    EXPECT_EQ(Run(r, raw, Sync(0), &count, results), -3);
    SNvSnapThresholds t = DefaultThresholds();
    const float offset = 1.0f;
    EXPECT_EQ(NvSnapProcess(&r, raw.data(), work_.get(), &offset, ENvSnapByGroup, &t, 16, &count,
                            results, work_->codeCache[0], 0),
              0);
    EXPECT_EQ(count, 1);
}

// The streamed driver's retries run group by group: with nothing to find it
// tries +1000, -1000 and 0 Hz and ends on 0.
TEST_F(StreamFixture, StreamedDriverRetriesEndOnZeroOffset) {
    const gpssim::Scenario s = Spread(0, 45.0, 128, 12);
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    SNvSnapRequest r = RequestFor(s, 128);
    AddPrediction(&r, kAbsentPrns[1], 0.0f);
    Produce(128);
    SNvSnapResult results[kNvMaxMeasurements]{};
    uint16_t count = 0;
    uint8_t aux[1] = {9};
    float offset = 0.0f;
    SNvSnapThresholds t = DefaultThresholds();
    const SNvSnapSync sync = Sync(ENvSyncWait | ENvSyncResultLimit, 1);
    const uint64_t before = clock_.clock().MonotonicNanos();
    EXPECT_EQ(
        NvSnapProcessStreamedWithRetries(&r, raw.data(), work_.get(), &offset, ENvSnapByGroup, &t,
                                         16, &count, results, work_->codeCache[0], 0, &sync, aux),
        1);
    EXPECT_EQ(offset, 0.0f);
    EXPECT_EQ(aux[0], 0);
    EXPECT_GE((clock_.clock().MonotonicNanos() - before) / 1000000, 4u * 8u)
        << "four passes of eight groups";
}

}  // namespace nvsnapstreamed_test
}  // namespace
