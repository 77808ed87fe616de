#include "NvSerialPort.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "NvOsLineSpeed.h"
#include "NvOsSystemServices.h"
#include "support/NvLogSinkCapture.h"
#include "support/NvPtyPair.h"

namespace {

// Collects what a port's reader thread hands to a receive callback.
struct Received {
    std::mutex mutex;
    std::string bytes;
    static NvStatus Callback(void* user, const uint8_t* data, uint32_t length) {
        auto* self = static_cast<Received*>(user);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->bytes.append(reinterpret_cast<const char*>(data), length);
        return ENvOk;
    }
    std::string WaitFor(size_t count, int timeout_ms = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (bytes.size() >= count || std::chrono::steady_clock::now() > end) return bytes;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

class NvSerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("nvserial_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root_);
        NvOsDeviceRootSet(root_.c_str());
        log_.Install();
        ASSERT_TRUE(pty_.ok());
        ASSERT_TRUE(pty_.LinkAs(root_.string(), "COM3"));
    }
    void TearDown() override {
        NvSerialPortTestReset();
        NvOsDeviceRootSet(nullptr);
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;
    NvLogSinkCapture log_;
    NvPtyPair pty_;
};

TEST_F(NvSerialPortTest, BytesBothWaysAtTheConfiguredSettings) {
    struct Case {
        uint32_t baud;
        uint8_t dataBits, stopBits, parity;
        tcflag_t size, parityFlags;
        bool twoStop;
    };
    const Case cases[] = {
        {115200, 8, ENvStopBitsOne, ENvParityNone, CS8, 0, false},
        {9600, 7, ENvStopBitsTwo, ENvParityEven, CS7, PARENB, true},
        {4800, 8, ENvStopBitsOne, ENvParityOdd, CS8, PARENB | PARODD, false},
        {57600, 7, ENvStopBitsOne, ENvParityMark, CS7, PARENB | PARODD | CMSPAR, false},
        {38400, 5, ENvStopBitsOneAndHalf, ENvParitySpace, CS5, PARENB | CMSPAR, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        NvSerialPortTestReset();
        SNvSerialPort* port = nullptr;
        ASSERT_EQ(NvSerialPortOpen(&port, 3, c.baud, c.dataBits, c.stopBits, c.parity), 0);
        Received received;
        ASSERT_EQ(NvSerialPortSetInputSize(port, 4096), 0);
        ASSERT_EQ(NvSerialPortAddReceiver(port, &Received::Callback, &received), 0);
        ASSERT_EQ(NvSerialPortConnect(port, this), 0);

        termios tio;
        ASSERT_EQ(tcgetattr(pty_.master(), &tio), 0);  // the master reports the slave's line
        const speed_t expected = c.baud == 115200  ? B115200
                                 : c.baud == 9600  ? B9600
                                 : c.baud == 4800  ? B4800
                                 : c.baud == 57600 ? B57600
                                                   : B38400;
        EXPECT_EQ(cfgetospeed(&tio), expected);
        // A pseudo-terminal frames only 8 data bits without parity: other
        // framings fall back to that, with a log line, and bytes still pass.
        const bool framed = c.size == CS8 && c.parityFlags == 0;
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & PARENB, 0u);
        EXPECT_EQ(log_.Contains("COM3:: the device keeps 8 data bits, no parity"), !framed);
        log_.lines.clear();
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStop);
        EXPECT_EQ(tio.c_cc[VSTART], 17);
        EXPECT_EQ(tio.c_cc[VSTOP], 19);

        const std::string in = "$PNVDC,CS*00\r\n";
        ASSERT_TRUE(pty_.Write(in));
        EXPECT_EQ(received.WaitFor(in.size()), in);
        const std::string out = "$GPGGA,1*00\r\n";
        ASSERT_EQ(NvSerialPortWrite(port, out.data(), static_cast<uint32_t>(out.size())), 0);
        EXPECT_EQ(pty_.Read(out.size()), out);
        EXPECT_EQ(NvSerialPortDisconnect(port, this), 0);
        EXPECT_EQ(NvSerialPortWrite(port, "x", 1), -3);
    }
}

// Rates without a Bnnn code of their own (the viewer offers 14400) are set
// exactly; those with one keep it.
TEST_F(NvSerialPortTest, RatesWithoutTheirOwnCodeAreSetExactly) {
    for (const uint32_t baud : {14400u, 28800u, 12345u, 115200u}) {
        SCOPED_TRACE(baud);
        NvSerialPortTestReset();
        SNvSerialPort* port = nullptr;
        ASSERT_EQ(NvSerialPortOpen(&port, 3, baud, 8, ENvStopBitsOne, ENvParityNone), 0);
        ASSERT_EQ(NvSerialPortConnect(port, this), 0);
        uint32_t rate = 0;
        ASSERT_EQ(NvOsLineSpeedGet(pty_.master(), &rate),
                  0);  // the master reports the slave's line
        EXPECT_EQ(rate, baud);
        const std::string out = "$GPGGA,1*00\r\n";
        ASSERT_EQ(NvSerialPortWrite(port, out.data(), static_cast<uint32_t>(out.size())), 0);
        EXPECT_EQ(pty_.Read(out.size()), out);
        EXPECT_EQ(NvSerialPortDisconnect(port, this), 0);
    }
}

// A peer that answers the open itself (the engine's virtual port writes its
// banner the moment an application opens it) may write before the open has
// returned: those bytes are the application's, not stale ones to drop.
TEST_F(NvSerialPortTest, BytesThePeerWroteAsThePortOpenedAreRead) {
    SNvSerialPort* port = nullptr;
    ASSERT_EQ(NvSerialPortOpen(&port, 3, 115200, 8, 0, 0), 0);
    Received received;
    ASSERT_EQ(NvSerialPortSetInputSize(port, 4096), 0);
    ASSERT_EQ(NvSerialPortAddReceiver(port, &Received::Callback, &received), 0);
    const std::string banner = "\r\nBANNER\r\n$PNVDC,REC,1,0*00\r\n";
    ASSERT_TRUE(pty_.Write(banner));
    ASSERT_EQ(NvSerialPortConnect(port, this), 0);
    EXPECT_EQ(received.WaitFor(banner.size()), banner);
    EXPECT_EQ(NvSerialPortDisconnect(port, this), 0);
}

TEST_F(NvSerialPortTest, RecordsAreSharedByNumberAndLimitedToFour) {
    SNvSerialPort* a = nullptr;
    SNvSerialPort* b = nullptr;
    ASSERT_EQ(NvSerialPortOpen(&a, 3, 9600, 8, 0, 0), 0);
    ASSERT_EQ(NvSerialPortOpen(&b, 3, 115200, 7, 2, 2), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->baudRate, 9600u);  // the first settings stay
    EXPECT_STREQ(a->name, "COM3:");
    SNvSerialPort* p = nullptr;
    for (uint8_t n = 4; n <= 6; ++n) ASSERT_EQ(NvSerialPortOpen(&p, n, 9600, 8, 0, 0), 0);
    EXPECT_EQ(NvSerialPortOpen(&p, 7, 9600, 8, 0, 0), -34);
    EXPECT_EQ(NvSerialPortOpen(nullptr, 3, 9600, 8, 0, 0), -1);

    int dummy = 0;
    EXPECT_EQ(NvSerialPortAddReceiver(a, &Received::Callback, &dummy), 0);
    EXPECT_EQ(NvSerialPortAddReceiver(a, &Received::Callback, &dummy), 0);  // same pair
    EXPECT_EQ(NvSerialPortAddReceiver(a, &Received::Callback, a), 0);
    EXPECT_EQ(NvSerialPortAddReceiver(a, &Received::Callback, b + 1), 0);
    EXPECT_EQ(NvSerialPortAddReceiver(a, &Received::Callback, &p), -34);
    EXPECT_EQ(NvSerialPortAddReceiver(nullptr, &Received::Callback, &p), -1);
}

TEST_F(NvSerialPortTest, MissingDeviceAndBadSettingsFailTheConnect) {
    SNvSerialPort* port = nullptr;
    ASSERT_EQ(NvSerialPortOpen(&port, 9, 115200, 8, 0, 0), 0);  // no COM9 link
    EXPECT_LT(NvSerialPortConnect(port, this), 0);
    EXPECT_EQ(port->connected.load(), 0u);
    ASSERT_EQ(NvSerialPortOpen(&port, 3, 0, 8, 0, 0), 0);  // not a line speed
    EXPECT_EQ(NvSerialPortConnect(port, this), -1);
    EXPECT_EQ(NvSerialPortConnect(nullptr, this), -1);
}

// Two users share one device; the first to leave must not close it (or its
// lock) under the other.
TEST_F(NvSerialPortTest, SecondUserKeepsThePortAfterTheFirstLeaves) {
    SNvSerialPort* port = nullptr;
    ASSERT_EQ(NvSerialPortOpen(&port, 3, 115200, 8, 0, 0), 0);
    Received received;
    ASSERT_EQ(NvSerialPortSetInputSize(port, 4096), 0);
    ASSERT_EQ(NvSerialPortAddReceiver(port, &Received::Callback, &received), 0);
    int interfaceUser = 0, sinkUser = 0;
    ASSERT_EQ(NvSerialPortConnect(port, &interfaceUser), 0);
    ASSERT_EQ(NvSerialPortConnect(port, &sinkUser), 0);
    ASSERT_EQ(NvSerialPortDisconnect(port, &interfaceUser), 0);
    EXPECT_EQ(port->connected.load(), 1u);
    ASSERT_EQ(NvSerialPortWrite(port, "log\r\n", 5), 0);
    EXPECT_EQ(pty_.Read(5), "log\r\n");
    ASSERT_TRUE(pty_.Write("in"));
    EXPECT_EQ(received.WaitFor(2), "in");
    ASSERT_EQ(NvSerialPortDisconnect(port, &sinkUser), 0);
    EXPECT_EQ(port->connected.load(), 0u);
    // The record and its lock live on: it connects again.
    ASSERT_EQ(NvSerialPortConnect(port, &sinkUser), 0);
    ASSERT_EQ(NvSerialPortWrite(port, "again", 5), 0);
    EXPECT_EQ(pty_.Read(5), "again");
}

// A receiver that goes away while the port stays with another user (the log
// sink) is freed by its owner as soon as it is removed: no call of it may
// still be under way then.
TEST_F(NvSerialPortTest, ARemovedReceiverIsNoLongerRunning) {
    struct Slow {
        std::atomic<bool> inside{false};
        std::atomic<bool> gone{false};
        std::atomic<int> callsAfterGone{0};
        static NvStatus Callback(void* user, const uint8_t*, uint32_t) {
            auto* self = static_cast<Slow*>(user);
            self->inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (self->gone.load()) ++self->callsAfterGone;
            self->inside = false;
            return ENvOk;
        }
    } slow;
    SNvSerialPort* port = nullptr;
    ASSERT_EQ(NvSerialPortOpen(&port, 3, 115200, 8, 0, 0), 0);
    ASSERT_EQ(NvSerialPortSetInputSize(port, 4096), 0);
    ASSERT_EQ(NvSerialPortAddReceiver(port, &Slow::Callback, &slow), 0);
    int interfaceUser = 0, sinkUser = 0;
    ASSERT_EQ(NvSerialPortConnect(port, &sinkUser), 0);
    ASSERT_EQ(NvSerialPortConnect(port, &interfaceUser), 0);
    ASSERT_TRUE(pty_.Write("$PNVDC,CS*00\r\n"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!slow.inside.load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ASSERT_TRUE(slow.inside.load()) << "the reader never called the receiver";

    ASSERT_EQ(NvSerialPortRemoveReceiver(port, &Slow::Callback, &slow), 0);
    ASSERT_EQ(NvSerialPortDisconnect(port, &interfaceUser), 0);
    slow.gone = true;
    EXPECT_FALSE(slow.inside.load()) << "the removed receiver is still running";
    ASSERT_TRUE(pty_.Write("more"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(slow.callsAfterGone.load(), 0);
    EXPECT_EQ(port->connected.load(), 1u) << "the sink keeps the port";
    ASSERT_EQ(NvSerialPortDisconnect(port, &sinkUser), 0);
}

// The interface and the log sink write to one port from their own threads;
// a line that takes its bytes in parts (the device queue is full) is not
// split by the other writer's bytes.
TEST_F(NvSerialPortTest, WritersSharingAFullLineKeepTheirWritesWhole) {
    SNvSerialPort* port = nullptr;
    ASSERT_EQ(NvSerialPortOpen(&port, 3, 115200, 8, 0, 0), 0);
    ASSERT_EQ(NvSerialPortConnect(port, this), 0);
    constexpr int kWrites = 40;
    constexpr size_t kLength = 3000;
    std::atomic<int> ready{0};
    auto writer = [&](char c) {
        const std::string bytes(kLength, c);
        ++ready;
        while (ready.load() < 2) {
        }
        for (int i = 0; i < kWrites; ++i)
            NvSerialPortWrite(port, bytes.data(), static_cast<uint32_t>(kLength));
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    std::string got;
    while (got.size() < 2 * kWrites * kLength) {
        const std::string piece = pty_.Read(512, 5000);
        if (piece.empty()) break;
        got += piece;
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // a slow line
    }
    a.join();
    b.join();
    ASSERT_EQ(got.size(), 2 * kWrites * kLength);
    int split = 0;
    for (size_t at = 0; at < got.size(); at += kLength) {
        if (got.substr(at, kLength) != std::string(kLength, got[at])) ++split;
    }
    EXPECT_EQ(split, 0);
}

TEST_F(NvSerialPortTest, TransmitRingWritesThroughItsThreadAndCountsDrops) {
    SNvSerialPort* port = nullptr;
    ASSERT_EQ(NvSerialPortOpen(&port, 3, 115200, 8, 0, 0), 0);
    ASSERT_EQ(NvSerialPortSetOutputSize(port, 16), 0);
    ASSERT_EQ(NvSerialPortConnect(port, this), 0);
    ASSERT_NE(port->writerThread, nullptr);
    EXPECT_EQ(port->readerThread, nullptr);  // no input size: no reader
    ASSERT_EQ(NvSerialPortWrite(port, "0123456789", 10), 0);
    EXPECT_EQ(pty_.Read(10), "0123456789");
    // Larger than the ring: dropped whole, counted and logged once per run.
    EXPECT_EQ(NvSerialPortWrite(port, "0123456789abcdefXYZ", 19), 0);
    EXPECT_EQ(NvSerialPortWrite(port, "0123456789abcdefXYZ", 19), 0);
    EXPECT_EQ(port->droppedBytes.load(), 38u);
    EXPECT_TRUE(log_.Contains("COM3:: transmit ring full, 19 bytes dropped (19 in all)"));
    EXPECT_FALSE(log_.Contains("(38 in all)"));
    ASSERT_EQ(NvSerialPortWrite(port, "ok", 2), 0);
    EXPECT_EQ(pty_.Read(2), "ok");
    EXPECT_EQ(NvSerialPortFlush(port), -37);  // the writer emptied it
}

// A device that goes away is closed; the reader reconnects within a second
// or two once the device is back.
TEST_F(NvSerialPortTest, ReaderReconnectsAfterTheDeviceHungUp) {
    SNvSerialPort* port = nullptr;
    ASSERT_EQ(NvSerialPortOpen(&port, 3, 115200, 8, 0, 0), 0);
    Received received;
    ASSERT_EQ(NvSerialPortSetInputSize(port, 4096), 0);
    ASSERT_EQ(NvSerialPortAddReceiver(port, &Received::Callback, &received), 0);
    ASSERT_EQ(NvSerialPortConnect(port, this), 0);
    pty_.Close();
    NvPtyPair second;
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(second.LinkAs(root_.string(), "COM3"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string got;
    while (got.empty() && std::chrono::steady_clock::now() < end) {
        second.Write("back");
        got = received.WaitFor(4, 300);
    }
    EXPECT_EQ(got.substr(0, 4), "back");
}

}  // namespace
