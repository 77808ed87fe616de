// The virtual port's driver side, driven through its exports as the stream
// driver would: the engine's own open, applications' opens and closes, the
// rings and the serial control codes.
#include "NvGpsVirtualCom.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "NvOsSystemServices.h"
#include "NvOsThreadServices.h"
#include "support/NvLogSinkCapture.h"

namespace {

// The length is given because the string contains a NUL, at which the constructor without a length
// would stop. It counts 19 visible characters, CR, LF and the NUL, 22 in all; the second string is
// one letter shorter. Comparing with these constants therefore checks the NUL as well.
const std::string kIdleOff("$PNVDC,IDLEOFF,1,*1\r\n\0", 22);
const std::string kIdleOn("$PNVDC,IDLEON,1,*1\r\n\0", 21);

// Gives each test its own port state and plays both sides of it. The engine side goes through the
// dispatch codes, the application side through the data read and write exports. Engine writes fill
// the output ring that applications read, and application writes fill the input ring that the
// engine reads.
class NvGpsVirtualComTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_.Install();
        ASSERT_EQ(NvGpsVirtualComInit(nullptr, &state_), 0);
        ASSERT_NE(state_, nullptr);
    }
    void TearDown() override { EXPECT_EQ(NvGpsVirtualComDeinit(state_), 0); }

    // True means that the control code succeeded, not that the bytes were stored: a sentence
    // dropped for lack of room also gives true. Tests that care look at the counters.
    bool EngineWrite(const std::string& bytes) {
        SNvVirtualComTransfer t{static_cast<uint32_t>(bytes.size()),
                                const_cast<char*>(bytes.data()), 0};
        char out[36];
        return NvGpsVirtualComDispatch(state_, ENvVcomEngineWrite, &t, sizeof t, out, sizeof out,
                                       nullptr) == 1;
    }
    // One engine read; a read that would wait is ended after a while through
    // the wake code, so a missing input fails instead of hanging.
    std::string EngineRead(uint32_t maximum = 100) {
        std::string buffer(maximum, '\0');
        SNvVirtualComTransfer t{maximum, buffer.data(), 0};
        // Runs on another thread because an engine read blocks while the input ring is empty. The
        // thread uses t and buffer by reference, so this function must not return before the read
        // has ended.
        auto read = std::async(std::launch::async, [&] {
            return NvGpsVirtualComDispatch(state_, ENvVcomEngineRead, &t, sizeof t, nullptr, 0,
                                           nullptr);
        });
        if (read.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
            NvGpsVirtualComDispatch(state_, ENvVcomWakeEngineRead, nullptr, 0, nullptr, 0, nullptr);
        }
        // get() waits for the thread to finish, so t.count and the buffer may be read only after
        // it.
        EXPECT_EQ(read.get(), 1);
        return buffer.substr(0, t.count);
    }
    // Makes a single read. With wrapped data it returns just the piece up to the ring's end, so a
    // result shorter than the fill level is normal.
    std::string AppRead(uint32_t size = 8192) {
        std::string buffer(size, '\0');
        uint32_t count = 0;
        EXPECT_EQ(NvGpsVirtualComDataRead(state_, buffer.data(), size, &count), 0);
        return buffer.substr(0, count);
    }
    // Returns the number of bytes taken, which is smaller than the input when the ring fills up.
    // The status is expected to be 0 even then.
    uint32_t AppWrite(const std::string& bytes) {
        uint32_t written = 0;
        EXPECT_EQ(NvGpsVirtualComDataWrite(state_, bytes.data(),
                                           static_cast<uint32_t>(bytes.size()), &written),
                  0);
        return written;
    }
    SNvVirtualComCounters Counters() {
        SNvVirtualComCounters c{};
        NvVirtualComCounters(state_, &c);
        return c;
    }
    NvLogSinkCapture log_;
    void* state_ = nullptr;
};

TEST_F(NvGpsVirtualComTest, EngineOpenThenApplicationsInjectIdleOffOnceAndIdleOnAtTheLastClose) {
    // The opener count starts at -1, so the engine's open brings it to 0 and applications are
    // counted from 1. The idle sentences belong to the steps from 0 to 1 and from 1 back to 0.
    ASSERT_EQ(NvGpsVirtualComOpen(state_, 0, 0), 0);  // the engine's own open
    EXPECT_EQ(Counters().openers, 0);
    EXPECT_EQ(Counters().inputFill, 0u);
    ASSERT_TRUE(EngineWrite("queued while nobody listens\r\n"));

    ASSERT_EQ(NvGpsVirtualComOpen(state_, 0, 0), 0);  // first application
    EXPECT_EQ(Counters().openers, 1);
    EXPECT_EQ(Counters().outputFill, 0u) << "output queued before the open is dropped";
    EXPECT_EQ(EngineRead(), kIdleOff);

    // The count goes from 1 to 2 here and back to 1 at the next close. Neither step touches the
    // input ring, so the engine hears nothing of additional applications.
    ASSERT_EQ(NvGpsVirtualComOpen(state_, 0, 0), 0);  // second application: nothing injected
    EXPECT_EQ(Counters().inputFill, 0u);
    ASSERT_EQ(NvGpsVirtualComClose(state_), 0);
    EXPECT_EQ(Counters().openers, 1);
    EXPECT_EQ(Counters().inputFill, 0u);
    ASSERT_EQ(NvGpsVirtualComClose(state_), 0);  // the last application leaves
    EXPECT_EQ(Counters().openers, 0);
    EXPECT_EQ(EngineRead(), kIdleOn);
}

TEST_F(NvGpsVirtualComTest, HandleChecks) {
    // Zeroed memory stands for a handle that is not a port state. Open answers -3 for it and for
    // null alike, while close tells the two apart with -35 and -11.
    int notAState[64] = {};
    EXPECT_EQ(NvGpsVirtualComOpen(nullptr, 0, 0), -3);
    EXPECT_EQ(NvGpsVirtualComOpen(notAState, 0, 0), -3);
    EXPECT_EQ(NvGpsVirtualComClose(nullptr), -11);
    EXPECT_EQ(NvGpsVirtualComClose(notAState), -35);
    EXPECT_EQ(NvGpsVirtualComClose(state_), 0);  // no open: nothing changes
    EXPECT_EQ(Counters().openers, -1);
    uint32_t count = 0;
    char buffer[4];
    EXPECT_EQ(NvGpsVirtualComDataRead(state_, nullptr, 4, &count), -11);
    EXPECT_EQ(NvGpsVirtualComDataRead(state_, buffer, 4, nullptr), -11);
    EXPECT_EQ(NvGpsVirtualComDataWrite(state_, nullptr, 4, &count), -11);
    count = 77;
    EXPECT_EQ(NvGpsVirtualComDataWrite(state_, buffer, 0, &count), 0);
    EXPECT_EQ(count, 77u) << "length 0 leaves the count alone";
    EXPECT_EQ(NvGpsVirtualComDeinit(notAState), 0);
    EXPECT_EQ(NvGpsVirtualComDispatch(state_, 0x1234, nullptr, 0, nullptr, 0, nullptr), 0);
    // Cleared first so that the 87 read below must have been set by this dispatch. The code
    // reports its outcome through the last error while the dispatch itself returns 1.
    NvOsSetLastError(0);
    EXPECT_EQ(
        NvGpsVirtualComDispatch(state_, ENvVcomInvalidParameter, nullptr, 0, nullptr, 0, nullptr),
        1);
    uint32_t error = 0;
    NvOsLastError(&error);
    EXPECT_EQ(error, 87u);
}

TEST_F(NvGpsVirtualComTest, FullOutputRingDropsTheWholeSentenceAndCountsIt) {
    // The ring holds 4096 bytes. With 4000 queued, 200 more would need 4200, so the entire second
    // write is dropped and not just the part beyond 96. A write of exactly 96 then fills the last
    // byte, so no slot is kept free to mark a full ring.
    ASSERT_TRUE(EngineWrite(std::string(4000, 'a')));
    ASSERT_TRUE(EngineWrite(std::string(200, 'b')));  // the driver still reports success
    EXPECT_EQ(Counters().outputFill, 4000u);
    EXPECT_EQ(Counters().droppedBytes, 200u);
    EXPECT_TRUE(log_.Contains("output ring full, 200 bytes dropped (200 in all)"));
    ASSERT_TRUE(EngineWrite(std::string(96, 'c')));  // fits exactly
    EXPECT_EQ(Counters().outputFill, 4096u);
}

TEST_F(NvGpsVirtualComTest, WrappedRingsAreReadInPiecesAndEngineInputIsDrainedWhole) {
    // Output: a full ring whose read position is not 0 comes in two reads.
    ASSERT_TRUE(EngineWrite(std::string(1000, 'x')));
    // Moves the read position to 1000. The next 4096 bytes then put the y bytes in 1000 to 4095
    // and the z bytes in 0 to 999, and an application read stops at the ring's end.
    EXPECT_EQ(AppRead(1000).size(), 1000u);
    ASSERT_TRUE(EngineWrite(std::string(3096, 'y') + std::string(1000, 'z')));
    EXPECT_EQ(AppRead(), std::string(3096, 'y'));
    EXPECT_EQ(AppRead(), std::string(1000, 'z'));

    // Input: 5000 bytes into an empty ring, 4096 taken.
    std::string big;
    // A repeating alphabet makes lost, repeated or shifted bytes visible in the comparison, which
    // a single filler character would not.
    for (int i = 0; i < 5000; ++i) big += static_cast<char>('A' + i % 26);
    EXPECT_EQ(AppWrite(big), 4096u);
    // The engine fetches it all in 100-byte reads, without further writes.
    std::string got;
    while (got.size() < 4096) {
        const std::string piece = EngineRead();
        ASSERT_FALSE(piece.empty());
        got += piece;
    }
    EXPECT_EQ(got, big.substr(0, 4096));
    // Now across the ring's end: one read of up to 100 bytes takes both pieces.
    EXPECT_EQ(AppWrite(std::string(4050, '.')), 4050u);
    // Forty reads of 100 take 4000 of the 4050 dots and leave 50 just before the ring's end. The
    // 70 digits that follow need 46 bytes up to the end and 24 at the start, so the next 100-byte
    // read has to cross over and returns 50 dots with 50 digits.
    got.clear();
    while (got.size() < 4000) got += EngineRead();
    EXPECT_EQ(AppWrite("0123456789012345678901234567890123456789012345678901234567890123456789"),
              70u);
    EXPECT_EQ(EngineRead(),
              std::string(50, '.') + "01234567890123456789012345678901234567890123456789");
    EXPECT_EQ(EngineRead(), "01234567890123456789");
}

TEST_F(NvGpsVirtualComTest, EmptyApplicationReadReturnsAfterItsWaitWithNothing) {
    // Run without EngineRead's wake code: an application read on an empty ring ends by itself,
    // with status 0 and a count of 0.
    EXPECT_EQ(AppRead(), "");
}

TEST_F(NvGpsVirtualComTest, SerialControlCodes) {
    uint32_t out[8] = {};
    uint32_t returned = 0;
    // The first application read builds the default list (receive character, error).
    ASSERT_TRUE(EngineWrite("$GPGGA\r\n"));
    ASSERT_EQ(NvGpsVirtualComDispatch(state_, ENvVcomGetWaitMask, nullptr, 0, out, 4, &returned),
              1);
    EXPECT_EQ(out[0], 0u);
    // Bit 0 stands for received data and 0x80 for the error event, the two bits that the waits
    // below report.
    const uint32_t mask = 0x81;
    ASSERT_EQ(NvGpsVirtualComDispatch(state_, ENvVcomSetWaitMask, &mask, 4, nullptr, 0, nullptr),
              1);
    // Data already waits and bit 0 is set: the answer comes at once.
    ASSERT_EQ(NvGpsVirtualComDispatch(state_, ENvVcomWaitOnMask, nullptr, 0, out, 4, &returned), 1);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(returned, 4u);
    ASSERT_EQ(NvGpsVirtualComDispatch(state_, ENvVcomGetCommStatus, nullptr, 0, out, 16, &returned),
              1);
    // The 8 bytes are the sentence written above, CR and LF included, still waiting in the output
    // ring.
    EXPECT_EQ(out[2], 8u);
    EXPECT_EQ(out[3], 0u);
    // Purge 0x2 empties the output ring; a waiting wait-on-mask then needs an event.
    const uint32_t purge = 0x2;
    ASSERT_EQ(NvGpsVirtualComDispatch(state_, ENvVcomPurge, &purge, 4, nullptr, 0, nullptr), 1);
    auto wait = std::async(std::launch::async, [&] {
        uint32_t answer = 0, size = 0;
        const int32_t ok =
            NvGpsVirtualComDispatch(state_, ENvVcomWaitOnMask, nullptr, 0, &answer, 4, &size);
        // A failed dispatch yields a value that cannot be mistaken for one of the expected event
        // masks.
        return ok == 1 ? answer : 0xDEADu;
    });
    // Shows that the wait really blocks before the mask is changed; otherwise the answer below
    // could come from leftover data and not from the wake-up.
    EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    const uint32_t all = 0xFFFFFFFFu;  // wakes it with the error bit
    ASSERT_EQ(NvGpsVirtualComDispatch(state_, ENvVcomSetWaitMask, &all, 4, nullptr, 0, nullptr), 1);
    EXPECT_EQ(wait.get(), 0x80u);

    // Distinct values show that the seven words, 28 bytes, come back complete and in their order.
    const uint32_t dcb[7] = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(NvGpsVirtualComDispatch(state_, ENvVcomSetDcb, dcb, sizeof dcb, nullptr, 0, nullptr),
              1);
    ASSERT_EQ(NvGpsVirtualComDispatch(state_, ENvVcomGetDcb, nullptr, 0, out, 28, &returned), 1);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 7), std::vector<uint32_t>(dcb, dcb + 7));
    const uint32_t timeouts[5] = {9, 8, 7, 6, 5};
    ASSERT_EQ(
        NvGpsVirtualComDispatch(state_, ENvVcomSetTimeouts, timeouts, 20, nullptr, 0, nullptr), 1);
    ASSERT_EQ(NvGpsVirtualComDispatch(state_, ENvVcomGetTimeouts, nullptr, 0, out, 20, &returned),
              1);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 5), std::vector<uint32_t>(timeouts, timeouts + 5));
    EXPECT_EQ(NvGpsVirtualComDispatch(state_, ENvVcomGetDcb, nullptr, 0, out, 8, &returned), 0)
        << "an out-buffer too small is refused";
    const uint32_t none = 0;
    EXPECT_EQ(NvGpsVirtualComDispatch(state_, ENvVcomSetWaitMask, &none, 4, nullptr, 0, nullptr),
              0);
    EXPECT_EQ(NvGpsVirtualComDispatch(state_, ENvVcomSetQueueSize, nullptr, 0, nullptr, 0, nullptr),
              1);
}

TEST_F(NvGpsVirtualComTest, ExitEventEndsAPendingEngineRead) {
    NvOsHandle exitEvent = 0;
    ASSERT_EQ(NvVirtualComExitEventOpen(&exitEvent), 0);
    char buffer[100];
    // The count starts at 55 so that the 0 checked below must have been written by the interrupted
    // read.
    SNvVirtualComTransfer t{100, buffer, 55};
    auto read = std::async(std::launch::async, [&] {
        return NvGpsVirtualComDispatch(state_, ENvVcomEngineRead, &t, sizeof t, nullptr, 0,
                                       nullptr);
    });
    // Gives the other thread time to enter the blocking read, so that the event is meant to meet a
    // pending read. The read then ends with 0, whereas EngineRead expects 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(NvOsEventSet(exitEvent), 0);  // the engine side's interface closes
    EXPECT_EQ(read.get(), 0);
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(NvVirtualComExitEventClose(&exitEvent), 0);
}

}  // namespace
