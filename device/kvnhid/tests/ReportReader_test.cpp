// The report reader: what of each input report reaches the ring, and when
// the reader ends.
#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "DeviceDebug.h"
#include "KvnHidTestSupport.h"
#include "NvOsThreadServices.h"

namespace {

using BytesReportReader = std::vector<uint8_t>;

// Reads everything the stream has now.
BytesReportReader ReadAll(NvOsHandle stream) {
    // Reads until a call fails or returns no bytes, so contents larger than one chunk take several
    // passes. A failed read ends the loop just as an empty stream does, and the caller sees only
    // the bytes gathered so far.
    BytesReportReader all, chunk(70000);
    uint32_t n = 0;
    while (NvOsDeviceRead(stream, chunk.data(), static_cast<uint32_t>(chunk.size()), &n) == ENvOk &&
           n > 0) {
        all.insert(all.end(), chunk.begin(), chunk.begin() + n);
    }
    return all;
}

class ReportReaderTest : public KvnHidTest {};

TEST_F(ReportReaderTest, IdAndControlBytesAreDroppedAndShortReportsIgnored) {
    FakeHidClassDriver* device = Attach();
    ASSERT_TRUE(device);
    NvOsHandle stream = 0;
    ASSERT_EQ(NvOsDeviceOpen("KVH1:", &stream), ENvOk);
    // The first two bytes of a report do not reach the stream, so 8 bytes in give 6 out and the
    // 2-byte report below gives none. The report queued after the timeout shows that the reader
    // went on.
    device->QueueInput({1, 0x02, 10, 11, 12, 13, 14, 15});
    device->QueueInput({2, 0x00});
    device->QueueResult(kHidErrorTimeout);  // retried
    device->QueueInput({2, 0x01, 16, 17, 18});
    ASSERT_TRUE(Settled(*device));
    EXPECT_EQ(ReadAll(stream), (BytesReportReader{10, 11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(Context()->reader_priority, kThreadPriorityHighest);
    NvOsDeviceClose(&stream);
}

TEST_F(ReportReaderTest, AFullRingKeepsItsFirstMebibyteLessOne) {
    FakeHidClassDriver* device = Attach();
    ASSERT_TRUE(device);
    NvOsHandle stream = 0;
    ASSERT_EQ(NvOsDeviceOpen("KVH1:", &stream), ENvOk);
    // 17,000 reports of 62 payload bytes: 1,054,000 bytes for a ring that
    // holds 1,048,575.
    BytesReportReader sent;
    for (int i = 0; i < 17000; ++i) {
        BytesReportReader report(64);
        report[0] = 1;
        // Each value is the low byte of its position in the stream, plus one for every 64 KiB sent
        // before this report. The report starting at 65,596 begins with 60 + 1 = 61, so data
        // displaced by exactly 64 KiB would not compare equal.
        for (int k = 2; k < 64; ++k)
            report[k] = static_cast<uint8_t>(sent.size() + k - 2 + (sent.size() >> 16));
        // The payload must be copied before the move below hands the report's storage to the
        // device.
        sent.insert(sent.end(), report.begin() + 2, report.end());
        device->QueueInput(std::move(report));
    }
    ASSERT_TRUE(Settled(*device));
    const BytesReportReader got = ReadAll(stream);
    // 16,912 whole reports take 1,048,544 bytes and leave 31 free, so an exact fill means that the
    // next report is cut and its first 31 bytes are kept.
    ASSERT_EQ(got.size(), kKvnHidRingSize - 1);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin())) << "the first bytes, in order";
    // Room again: what comes next is kept.
    device->QueueInput({1, 0, 42});
    ASSERT_TRUE(Settled(*device));
    EXPECT_EQ(ReadAll(stream), BytesReportReader{42});
    NvOsDeviceClose(&stream);
}

// The reader ends on a report longer than the input length (65 on 64), as
// the driver always did; the debug output says so, and once what was kept
// is read, a read of KVH1: fails with the class driver's error instead of
// returning 0 for ever.
TEST_F(ReportReaderTest, AReportLongerThanTheInputLengthEndsTheReaderAndSaysSo) {
    std::mutex mutex;
    std::string debug;
    // The sink may run on the reader's thread while the test looks at the text, hence the lock. It
    // is installed before the attach so that it is in place when the reader starts.
    DeviceDebugSetSink([&](const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex);
        debug += text;
    });
    FakeHidClassDriver* device = Attach();
    ASSERT_TRUE(device);
    NvOsHandle stream = 0;
    ASSERT_EQ(NvOsDeviceOpen("KVH1:", &stream), ENvOk);
    device->QueueInput({1, 0, 7, 8});
    device->QueueInput(BytesReportReader(65, 1));
    // Nothing tells the reader to stop here, so the join returns only because the long report
    // ended it. After it the debug text and the ring no longer change.
    Context()->reader.join();
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(debug,
                  "[KVNHID] an input report longer than the input report length (64 bytes) ended "
                  "the report reader (error 122)\r\n");
    }
    // The sink holds references to the local mutex and string and must be gone before they are.
    DeviceDebugSetSink(nullptr);
    BytesReportReader kept(16);
    uint32_t n = 0;
    ASSERT_EQ(NvOsDeviceRead(stream, kept.data(), 16, &n), ENvOk);
    EXPECT_EQ(BytesReportReader(kept.begin(), kept.begin() + n), (BytesReportReader{7, 8}));
    // Two reads, because the error has to stay and not be reported just once.
    for (int read = 0; read < 2; ++read) {
        EXPECT_NE(NvOsDeviceRead(stream, kept.data(), 16, &n), ENvOk);
        uint32_t error = 0;
        NvOsLastError(&error);
        EXPECT_EQ(error, kHidErrorInsufficientBuffer);
    }
    NvOsDeviceClose(&stream);
}

// The reader on a context of its own, without the stream instance.
class LoneReader : public ::testing::Test {
protected:
    // The context is filled in before the thread starts, since the reader works from it at once.
    // The ring is left unset on purpose; a test that needs it publishes it later.
    void SetUp() override {
        device_ = MakeKvhDevice();
        context_.device = device_->handle();
        context_.functions = &HidClassDevice::kFunctions;
        context_.caps = device_->preparsed().caps;
        ASSERT_EQ(NvOsEventCreateEx(&context_.event, nullptr, false, false), ENvOk);
        context_.reader = std::thread(ReportReadThread, &context_);
    }
    // A test may have joined the reader already, so the thread is stopped only if it is still
    // joinable; destroying a joinable std::thread would end the program. The event is closed last
    // because the reader waits on it.
    void TearDown() override {
        if (context_.reader.joinable()) {
            NvOsEventSet(context_.event);
            context_.reader.join();
        }
        NvOsEventClose(&context_.event);
    }
    std::unique_ptr<FakeHidClassDriver> device_;
    HidClientContext context_;
    BytesReportReader ring_ = BytesReportReader(kKvnHidRingSize);
};

TEST_F(LoneReader, ReportsBeforeTheStreamInstanceAreDropped) {
    device_->QueueInput({1, 0, 1, 2, 3});
    ASSERT_TRUE(Settled(*device_));
    // The report was consumed but its 3 payload bytes were not counted, as there was no ring to
    // take them.
    EXPECT_EQ(context_.write_index.load(), 0u);
    context_.ring = ring_.data();
    // The pointer is written first and the size stored with release order, so a reader that loads
    // the new size with acquire order also sees the ring behind it.
    context_.ring_size.store(kKvnHidRingSize, std::memory_order_release);
    device_->QueueInput({1, 0, 4, 5});
    ASSERT_TRUE(Settled(*device_));
    // Only the second report's 2 payload bytes count, and they start at index 0: the dropped
    // report left no gap.
    EXPECT_EQ(context_.write_index.load(), 2u);
    EXPECT_EQ(ring_[0], 4);
    EXPECT_EQ(ring_[1], 5);
}

TEST_F(LoneReader, TheEventEndsTheReaderAndOtherErrorsToo) {
    // Waits until a read is really pending, so that the event meets a read in progress.
    ASSERT_TRUE(Eventually([&] { return device_->Waiting() == 1; }));
    NvOsEventSet(context_.event);
    context_.reader.join();  // returns: the cancelled read ended it
    EXPECT_EQ(device_->Waiting(), 0);
    // A wait with no timeout finds the event unset again. Otherwise the reader started next would
    // end on the old set instead of on the error queued for it.
    EXPECT_EQ(NvOsEventWait(context_.event, 0), ENvTimeout) << "the read took the set";

    // The old thread has been joined, which is what allows a new one to be assigned; assigning
    // over a running thread would terminate the program.
    context_.reader = std::thread(ReportReadThread, &context_);
    device_->QueueResult(kHidErrorGeneral);
    context_.reader.join();
    EXPECT_EQ(device_->Pending(), 0u);
}

}  // namespace
