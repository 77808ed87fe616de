// The log sinks: creation by the log core, FILE rollover below PATH,
// FILE-TRACE's first 400,000 bytes, the SERIAL port, XLOG packing and its
// pieces, and the XLOG and protocol send locks taken without deadlock.
#include "NvLogSinks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NvCommMgr.h"
#include "NvContext.h"
#include "NvLogPort.h"
#include "NvOsSystemServices.h"
#include "support/NvPtyPair.h"
#include "support/NvTestFiles.h"

using nvtest::ReadFile;
namespace fs = std::filesystem;

namespace {

class TempRoot {
public:
    TempRoot() {
        char pattern[] = "/tmp/nvsinks-XXXXXX";
        root_ = mkdtemp(pattern);
        NvOsDeviceRootSet(root_.c_str());
    }
    ~TempRoot() {
        NvOsDeviceRootSet(nullptr);
        fs::remove_all(root_);
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// The order of the expected table is the order of the sink slots 0 to 4, so a sink that moves to
// another slot fails here even if its name is right. The XLOG sink has its own pointer outside
// that array.
TEST(NvLogSinksCreation, LogCoreCreatesEverySinkWithItsNameAndEnabledBit) {
    NvLogInit();
    SNvLogSettings* s = NvLogGetSettings();
    const struct {
        const char* name;
        bool enabled;
    } expected[] = {{"DEBUG-TRACE", false},
                    {"FILE", false},
                    {"FILE-TRACE", false},
                    {"RETAIL", false},
                    {"SERIAL", true}};
    for (uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].name);
        SNvLogSink* sink = s->sinks[i].load();
        ASSERT_NE(sink, nullptr);
        EXPECT_STREQ(sink->name, expected[i].name);
        EXPECT_EQ((sink->flags.load() & NVLOG_SINK_ENABLED) != 0, expected[i].enabled);
    }
    EXPECT_EQ(s->sinks[5].load(), nullptr);
    ASSERT_NE(s->xlogSink.load(), nullptr);
    EXPECT_STREQ(s->xlogSink.load()->name, "NMEA");
    EXPECT_EQ(s->xlogSink.load()->flags.load() & NVLOG_SINK_ENABLED, NVLOG_SINK_ENABLED);
    EXPECT_EQ(NvLogShutdown(), ENvOk);
}

// ---- FILE ---------------------------------------------------------------------------

class LogToFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        NvContextTestReset();
        ASSERT_EQ(NvLogToFileCreate(&sink_), ENvOk);
    }
    void TearDown() override {
        // A test that closes the sink itself sets sink_ to null to skip this. Closing writes what
        // is still buffered, so it comes before the reset of the context that holds PATH; root_ is
        // a member and still exists here.
        if (sink_) NvLogToFileClose(sink_);
        NvContextTestReset();
    }
    SNvLogToFile* File() { return reinterpret_cast<SNvLogToFile*>(sink_); }
    // Lines of 100 bytes, `bytes` in all.
    void WriteBytes(uint32_t bytes, uint32_t flags = 0) {
        // 98 letters and the two line end characters make 100. The loop count is bytes / 100, so a
        // request that is not a multiple of 100 is rounded down, for example 250 to two lines.
        std::string line(98, 'L');
        line += "\r\n";
        for (uint32_t i = 0; i < bytes / 100; ++i)
            ASSERT_EQ(NvLogToFileWrite(sink_, line.c_str(), flags), ENvOk);
    }
    TempRoot root_;
    char folder_[32] = "\\NAND\\Logs\\";
    SNvLogSink* sink_ = nullptr;
};

TEST_F(LogToFileTest, ArgumentsAndNoPathKeepsTheLines) {
    EXPECT_EQ(NvLogToFileWrite(nullptr, "x", 0), -1);
    EXPECT_EQ(NvLogToFileWrite(sink_, nullptr, 0), -11);
    EXPECT_EQ(NvLogToFileWrite(sink_, "", 0), -3);
    EXPECT_EQ(NvLogToFileFlush(sink_), ENvOk) << "nothing buffered: nothing to do";
    WriteBytes(1000);
    EXPECT_EQ(NvLogToFileFlush(sink_), ENvBadConfiguration);
    EXPECT_EQ(File()->used, 1000u);
    char empty[1] = "";
    ASSERT_EQ(NvContextRegister("PATH", empty), ENvOk);
    EXPECT_EQ(NvLogToFileFlush(sink_), ENvBadConfiguration) << "an empty PATH is no folder";
    ASSERT_EQ(NvContextRegister("PATH", folder_), ENvOk);
    EXPECT_EQ(NvLogToFileFlush(sink_), ENvOk);
    EXPECT_EQ(ReadFile(fs::path(root_.root()) / "NAND/Logs/log00001.txt").size(), 1000u);
}

TEST_F(LogToFileTest, WritesAt400000AndRollsOverAfter500000) {
    ASSERT_EQ(NvContextRegister("PATH", folder_), ENvOk);
    const fs::path logs = fs::path(root_.root()) / "NAND/Logs";
    WriteBytes(400000);
    EXPECT_FALSE(fs::exists(logs / "log00001.txt")) << "below the mark everything stays in memory";
    WriteBytes(100);  // 400,100 bytes: the buffer is written first
    ASSERT_TRUE(fs::exists(logs / "log00001.txt"));
    EXPECT_EQ(fs::file_size(logs / "log00001.txt"), 400000u);
    EXPECT_EQ(File()->used, 100u);
    WriteBytes(200000);
    ASSERT_EQ(NvLogToFileFlush(sink_), ENvOk);  // the file is below 500,000: appended
    EXPECT_EQ(fs::file_size(logs / "log00001.txt"), 600100u);
    // The file size is checked before a write and not after it, so log00001.txt could grow to
    // 400,000 + 200,100 = 600,100; only this next flush finds it past 500,000 and moves to index
    // 2.
    WriteBytes(300);
    ASSERT_EQ(NvLogToFileFlush(sink_), ENvOk);  // 500,000 reached: the next file
    EXPECT_EQ(fs::file_size(logs / "log00002.txt"), 300u);
    EXPECT_EQ(File()->fileIndex, 2u);
}

// With the hold flag the 400,000 mark does not start a write, but the buffer ends at 500,000
// bytes: the three bytes more are refused with -3 and nothing already buffered is lost.
TEST_F(LogToFileTest, HoldFlagKeepsBufferingUpTo500000) {
    ASSERT_EQ(NvContextRegister("PATH", folder_), ENvOk);
    WriteBytes(500000, NVLOG_FORMAT_HOLD);
    EXPECT_EQ(File()->used, 500000u);
    EXPECT_FALSE(fs::exists(fs::path(root_.root()) / "NAND/Logs/log00001.txt"));
    EXPECT_EQ(NvLogToFileWrite(sink_, "x\r\n", NVLOG_FORMAT_HOLD), -3);
    WriteBytes(100);  // the hold is over: written out, then kept
    EXPECT_EQ(fs::file_size(fs::path(root_.root()) / "NAND/Logs/log00001.txt"), 500000u);
}

TEST_F(LogToFileTest, CloseWritesWhatIsBuffered) {
    ASSERT_EQ(NvContextRegister("PATH", folder_), ENvOk);
    ASSERT_EQ(NvLogToFileWrite(sink_, "last words\r\n", 0), ENvOk);
    ASSERT_EQ(NvLogToFileClose(sink_), ENvOk);
    sink_ = nullptr;
    EXPECT_EQ(ReadFile(fs::path(root_.root()) / "NAND/Logs/log00001.txt"), "last words\r\n");
}

// A flush that logs (here: a PATH too long for a folder) reaches this sink
// again while the buffer is full: the line is kept, not flushed once more.
TEST_F(LogToFileTest, LinesLoggedWhileFlushingDoNotFlushAgain) {
    NvLogInit();
    SNvLogSettings* settings = NvLogGetSettings();
    // Slot 1 is the FILE sink. The fixture's own sink takes its place so that lines logged inside
    // a flush come back to the very buffer being flushed, and the one it replaces is closed here
    // because the slot no longer holds it.
    SNvLogSink* created = settings->sinks[1].exchange(sink_);
    if (created) created->close(created);
    sink_->flags.fetch_or(NVLOG_SINK_ENABLED);
    settings->anySinkEnabled = 1;
    NvLogSetLevel(NVLOG_MAX_LEVEL);
    NvLogSetModuleMask(0xFFFFFFFFu);
    static char longPath[400];
    // 398 letters, a backslash at index 398 and the zero that static storage leaves at index 399:
    // a path of 399 characters.
    std::memset(longPath, 'p', sizeof longPath - 2);
    longPath[sizeof longPath - 2] = '\\';
    ASSERT_EQ(NvContextRegister("PATH", longPath), ENvOk);
    WriteBytes(400000);
    // 400,000 bytes are buffered, so this line asks for a flush, which fails and logs. The write
    // itself still returns ENvOk and keeps the line.
    EXPECT_EQ(NvLogToFileWrite(sink_, "over the mark\r\n", 0), ENvOk);
    EXPECT_GT(File()->used, 400000u) << "nothing could be written: the lines stay";
    // Empties the slot before the shutdown, since TearDown still closes sink_.
    settings->sinks[1] = nullptr;
    NvLogShutdown();
}

// ---- FILE-TRACE ---------------------------------------------------------------------

TEST(LogToFileTrace, KeepsTheFirst400000BytesThenIgnoresLines) {
    SNvLogSink* sink = nullptr;
    ASSERT_EQ(NvLogToFileTraceCreate(&sink), ENvOk);
    auto* t = reinterpret_cast<SNvLogToFileTrace*>(sink);
    const std::string line = std::string(99, 'T') + "\n";
    // 4000 lines of 100 bytes are exactly 400,000, so the two bytes of the next line, sent without
    // the hold flag, take the sink past its mark and stop it.
    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ(NvLogToFileTraceWrite(sink, line.c_str(), NVLOG_FORMAT_HOLD), ENvOk);
    EXPECT_EQ(t->stopped, 0u) << "the hold flag keeps it going";
    ASSERT_EQ(NvLogToFileTraceWrite(sink, "x\n", 0), ENvOk);  // 400,002: kept, then stopped
    EXPECT_EQ(t->stopped, 1u);
    EXPECT_EQ(t->used, 400002u);
    EXPECT_EQ(NvLogToFileTraceWrite(sink, "ignored\n", 0), ENvOk);
    EXPECT_EQ(t->used, 400002u);
    EXPECT_EQ(NvLogToFileTraceFlush(sink), ENvOk);
    EXPECT_EQ(NvLogToFileTraceWrite(sink, "", 0), -3);
    EXPECT_EQ(NvLogToFileTraceClose(sink), ENvOk);
}

// ---- SERIAL -------------------------------------------------------------------------

TEST(LogToSerial, LinesGoToTheLogPortWhichOtherUsersShare) {
    TempRoot root;
    NvPtyPair pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(pty.LinkAs(root.root(), "COM4"));
    NvLogSerialPortSet(4);
    SNvLogSink* sink = nullptr;
    ASSERT_EQ(NvLogToSerialCreate(&sink), ENvOk);
    EXPECT_EQ(sink->flags.load() & NVLOG_SINK_ENABLED, NVLOG_SINK_ENABLED);
    ASSERT_EQ(NvLogToSerialWrite(sink, "first line\r\n", 0), ENvOk);
    EXPECT_EQ(pty.Read(12), "first line\r\n");
    // Another user of port 4 comes and goes; the sink's port stays open.
    SNvSerialPort* port = nullptr;
    ASSERT_EQ(NvSerialPortOpen(&port, 4, 9600, 7, 0, 0), 0);
    int other = 0;
    // The same pointer goes to connect and disconnect, and the disconnect ends only this user's
    // share: the sink's next line still gets through.
    ASSERT_EQ(NvSerialPortConnect(port, &other), ENvOk);
    ASSERT_EQ(NvSerialPortDisconnect(port, &other), ENvOk);
    ASSERT_EQ(NvLogToSerialWrite(sink, "second\r\n", 0), ENvOk);
    EXPECT_EQ(pty.Read(8), "second\r\n");
    EXPECT_EQ(NvLogToSerialClose(sink), ENvOk);
    // The port is read after both users have left, so the count must be back to 0; a connect that
    // the sink never gave back would show here.
    EXPECT_EQ(port->connected.load(), 0u);
    NvLogSerialPortSet(-1);
    NvSerialPortTestReset();
}

// Every engine thread logs: the first lines of several threads race to
// connect the port, and every line arrives whole.
TEST(LogToSerial, ThreadsLoggingAtOnceShareTheConnect) {
    TempRoot root;
    NvPtyPair pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(pty.LinkAs(root.root(), "COM4"));
    NvLogSerialPortSet(4);
    SNvLogSink* sink = nullptr;
    ASSERT_EQ(NvLogToSerialCreate(&sink), ENvOk);
    const std::string line = "thread line\r\n";
    constexpr int kThreads = 4, kLines = 20;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            ++ready;
            // Spins until all four threads are here, so that their first writes fall together;
            // started one by one, the first thread could connect the port alone before the others
            // run.
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kLines; ++i) NvLogToSerialWrite(sink, line.c_str(), 0);
        });
    }
    std::string expected;
    for (int i = 0; i < kThreads * kLines; ++i) expected += line;
    // Reads 80 * 13 = 1040 bytes before the joins, so the writers do not have to finish into a
    // line that nobody empties. All lines are equal, so the comparison holds for every order of
    // threads and fails on a torn or lost line.
    const std::string got = pty.Read(expected.size());
    for (auto& t : threads) t.join();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(NvLogToSerialClose(sink), ENvOk);
    NvLogSerialPortSet(-1);
    NvSerialPortTestReset();
}

TEST(LogToSerial, WithoutALogPortLinesAreDroppedQuietly) {
    NvLogSerialPortSet(-1);
    SNvLogSink* sink = nullptr;
    ASSERT_EQ(NvLogToSerialCreate(&sink), ENvOk);
    EXPECT_EQ(NvLogToSerialWrite(sink, "nowhere\r\n", 0), ENvOk);
    EXPECT_EQ(NvLogToSerialFlush(sink), ENvOk);
    EXPECT_EQ(NvLogToSerialClose(sink), ENvOk);
}

// ---- XLOG ---------------------------------------------------------------------------

// A protocol that records each XLOG payload; its send takes a lock and traces
// under it, as the NMEA protocol does.
struct XRecorder {
    std::mutex mutex;
    std::vector<std::string> payloads;
    NvLock sendLock = 0;
    std::atomic<bool> traceInSend{false};
    std::atomic<int> sendDelayUs{0};  // a slow line, as a real interface can be
};
XRecorder gRecorder;

// Holds sendLock over the whole list, the delay and the trace, but the recorder's mutex only for
// each copy. A trace made here can come back into the XLOG sink on the same thread, which is the
// nesting the deadlock test needs.
NvStatus RecSend(SNvCommProtocol*, SNvCommMessageList* list) {
    NvLockAcquire(gRecorder.sendLock);
    for (uint32_t i = 0; i < list->count; ++i) {
        std::lock_guard<std::mutex> guard(gRecorder.mutex);
        gRecorder.payloads.emplace_back(static_cast<const char*>(list->messages[i].payload));
    }
    if (gRecorder.sendDelayUs)
        std::this_thread::sleep_for(std::chrono::microseconds(gRecorder.sendDelayUs));
    if (gRecorder.traceInSend) NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_COMM, __func__, "a61,%d", 31);
    NvLockRelease(gRecorder.sendLock);
    return ENvOk;
}
NvStatus RecInit(SNvCommProtocol* p, void*) {
    return p ? ENvOk : ENvNullPointer;
}
const SNvCommProtocolType kRecType = {
    sizeof(SNvCommProtocol),
    ENvCommKindProtocol,
    nullptr,
    RecInit,
    NvCommProtocolStart,
    NvCommProtocolStop,
    NvNop,
    RecSend,
    NvNop,
};
const SNvCommTypeEntry kExtra[] = {{"XREC", nullptr, &kRecType}, {nullptr, nullptr, nullptr}};

class XLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        NvContextTestReset();
        NvCommTypeTableSetExtra(kExtra);
        ASSERT_EQ(NvLockCreate(&gRecorder.sendLock, "RecSend"), ENvOk);
        gRecorder.payloads.clear();
        gRecorder.traceInSend = false;
        gRecorder.sendDelayUs = 0;
        ASSERT_EQ(NvCommCreate(&m_, nullptr), ENvOk);
        ASSERT_EQ(NvCommCreateObject(m_, "nmea", "XREC", nullptr), ENvOk);
        ASSERT_EQ(NvCommAttachProtocol(m_, ENvCommKeyXlog, "nmea"), ENvOk);
        ASSERT_EQ(NvCommStart(m_), ENvOk);
        ASSERT_EQ(NvContextRegister("COMMMGR", m_), ENvOk);
        ASSERT_EQ(NvXLogToNmeaCreate(&sink_), ENvOk);
    }
    void TearDown() override {
        // Closing sends what is still packed, so it must run while the manager is started; the
        // send lock is destroyed after the manager, since RecSend takes it on every send.
        if (sink_) NvXLogToNmeaClose(sink_);
        NvCommStop(m_);
        NvCommDestroy(&m_);
        NvCommTypeTableSetExtra(nullptr);
        NvLockDestroy(&gRecorder.sendLock);
        NvContextTestReset();
    }
    SNvXLogToNmea* X() { return reinterpret_cast<SNvXLogToNmea*>(sink_); }
    std::vector<std::string> Payloads() {
        std::lock_guard<std::mutex> guard(gRecorder.mutex);
        return gRecorder.payloads;
    }
    std::string Sent() {
        std::string all;
        for (const auto& p : Payloads()) all += p;
        return all;
    }
    SNvCommManager* m_ = nullptr;
    SNvLogSink* sink_ = nullptr;
};

TEST_F(XLogTest, HeaderAndItemsWithSecondsSinceTheHeader) {
    const SNvGpsTime t0{2300, 345678, 0};
    const SNvGpsTime t3{2300, 345681, 500000000};
    ASSERT_EQ(NvXLogToNmeaWrite(sink_, "ahA,1", &t0, 0, "FlowManager", 0), ENvOk);
    ASSERT_EQ(NvXLogToNmeaWrite(sink_, "ahB,2", &t3, 0, nullptr, 0), ENvOk);
    char header[64];
    // The header time is the week shifted left by 20 bits with the second of the week in the low
    // 20: 2300 is 8fc and 345678 is 5464e in hex, so the text is 8fc5464e.
    std::snprintf(header, sizeof header, "VER,1.8.3,3685,%x;",
                  (2300u << 20) | (345678u & 0xFFFFFu));
    // The second record is 3.5 seconds later and gets 03, so the fraction is cut off. FlowManager
    // is shortened to four characters, and a null name becomes NONE.
    EXPECT_EQ(std::string(X()->buffer, X()->used),
              std::string(header) + "00,Flow,ahA,1;03,NONE,ahB,2;");
    EXPECT_TRUE(Payloads().empty()) << "below the threshold nothing is sent";
    ASSERT_EQ(NvXLogToNmeaFlush(sink_), ENvOk);
    EXPECT_EQ(Sent(), std::string(header) + "00,Flow,ahA,1;03,NONE,ahB,2;");
}

TEST_F(XLogTest, ARecordPastTheTwoDigitSpanStartsANewHeader) {
    const SNvGpsTime t0{2300, 1000, 0};
    const SNvGpsTime t300{2300, 1300, 0};
    ASSERT_EQ(NvXLogToNmeaWrite(sink_, "a1", &t0, 0, "MANT", 0), ENvOk);
    // 300 seconds do not fit into two digits, so the first block is sent at once and this record
    // opens a block with its own time and offset 00. It stays in the buffer, so Sent holds only
    // the first block.
    ASSERT_EQ(NvXLogToNmeaWrite(sink_, "a2", &t300, 0, "MANT", 0), ENvOk);
    char first[64], second[64];
    std::snprintf(first, sizeof first, "VER,1.8.3,3685,%x;00,MANT,a1;", (2300u << 20) | 1000u);
    std::snprintf(second, sizeof second, "VER,1.8.3,3685,%x;00,MANT,a2;", (2300u << 20) | 1300u);
    EXPECT_EQ(Sent(), first);
    EXPECT_EQ(std::string(X()->buffer, X()->used), second);
}

TEST_F(XLogTest, BufferIsSentInPiecesOfAtMost71Characters) {
    const SNvGpsTime t{2300, 5000, 0};
    // Header (24 characters) and one item: 150 characters.
    ASSERT_EQ(NvXLogToNmeaWrite(sink_, std::string(117, 'r').c_str(), &t, 0, "JOBE", 0), ENvOk);
    ASSERT_EQ(X()->used, 150u);
    ASSERT_EQ(NvXLogToNmeaFlush(sink_), ENvOk);
    const auto pieces = Payloads();
    // 150 = 2 * 71 + 8, so the last piece is short rather than padded.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), 71u);
    EXPECT_EQ(pieces[1].size(), 71u);
    EXPECT_EQ(pieces[2].size(), 8u);
    EXPECT_EQ(X()->used, 0u);
    // 284 is four full pieces of 71.
    EXPECT_EQ(X()->threshold, 284u);
}

TEST_F(XLogTest, AfterTheFirstRecordEvery284CharactersAreSent) {
    const SNvGpsTime t{2300, 7000, 0};
    const std::string record(100, 'q');  // items of 109 characters, headers of 24
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(NvXLogToNmeaWrite(sink_, record.c_str(), &t, 0, "OTPT", 0), ENvOk);
    // The first record meets an empty buffer whose header time is week 0: that
    // flush makes the threshold 284, so two blocks of 24 + 3 * 109 went out.
    const std::string sent = Sent();
    // An item is 8 characters of offset and name, 100 of record and a semicolon. Two items and the
    // header make 242, below 284; the third makes 351 and sends the block, so six records give 2 *
    // 351 = 702 and leave nothing behind.
    EXPECT_EQ(sent.size(), 702u);
    EXPECT_EQ(sent.find("VER,", 1), 351u);
    for (const auto& p : Payloads()) EXPECT_LE(p.size(), 71u);
    EXPECT_EQ(X()->used, 0u);
}

TEST_F(XLogTest, CloseSendsWhatIsPacked) {
    const SNvGpsTime t{2300, 9000, 0};
    ASSERT_EQ(NvXLogToNmeaWrite(sink_, "bye", &t, 0, "_FM_", 0), ENvOk);
    ASSERT_EQ(NvXLogToNmeaClose(sink_), ENvOk);
    sink_ = nullptr;
    EXPECT_NE(Sent().find("00,_FM_,bye;"), std::string::npos);
}

// The pieces of one packed buffer arrive one after another even when other
// threads fill and send the next buffers meanwhile: the reader joins the
// pieces back into whole items.
TEST_F(XLogTest, PiecesOfConcurrentFlushesDoNotInterleave) {
    // The delay widens the window in which another thread could get its pieces in between. Seven
    // items of 43 characters and the header make 325, so such a block goes out in five pieces.
    gRecorder.sendDelayUs = 100;
    constexpr int kThreads = 4, kRecords = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            const SNvGpsTime time{2300, 7000, 0};
            // Exactly four characters, so the sink does not shorten the name and the scan below
            // finds it whole.
            const std::string name = "TH" + std::to_string(t) + "x";
            for (int i = 0; i < kRecords; ++i) {
                char record[64];
                std::snprintf(record, sizeof record, "abc,%d,%04d,%s", t, i,
                              "padding-padding-padding");
                NvXLogToNmeaWrite(sink_, record, &time, 0, name.c_str(), 0);
            }
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(NvXLogToNmeaFlush(sink_), ENvOk);
    // Every block is a header and whole items; every record arrives once,
    // each thread's in its order.
    const std::string sent = Sent();
    std::vector<int> next(kThreads, 0);
    size_t at = 0;
    int items = 0;
    while (at < sent.size()) {
        const size_t end = sent.find(';', at);
        ASSERT_NE(end, std::string::npos) << "cut item at " << at;
        const std::string item = sent.substr(at, end - at);
        at = end + 1;
        if (item.rfind("VER,1.8.3,3685,", 0) == 0) continue;
        int thread = -1, index = -1;
        char tail[32] = {};
        // %*1d skips the digit of the name without counting it, so a full match returns 3. %d
        // reads 0010 as decimal 10, and %31s leaves room for the closing zero in tail.
        ASSERT_EQ(std::sscanf(item.c_str(), "00,TH%*1dx,abc,%d,%d,%31s", &thread, &index, tail), 3)
            << item;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << item;
        EXPECT_STREQ(tail, "padding-padding-padding") << item;
        // A lost, repeated or overtaken record breaks the count of its thread. The count then goes
        // on from the index found, so one gap is not reported again for each later record.
        EXPECT_EQ(index, next[thread]) << item;
        next[thread] = index + 1;
        ++items;
    }
    // Catches records missing at the end of a thread, which leave no gap in the indexes: 4 * 150 =
    // 600.
    EXPECT_EQ(items, kThreads * kRecords);
}

// One thread traces (the sink sends through the protocol), another sends
// through the protocol, which traces under its send lock.
TEST_F(XLogTest, TracingAndSendingFromTwoThreadsDoNotDeadlock) {
    NvLogInit();
    SNvLogSettings* settings = NvLogGetSettings();
    // The traces now go to the fixture's sink, whose sends end in RecSend. The tracer goes from
    // the sink to sendLock and the sender from sendLock into the sink; if each held its first lock
    // while waiting for the second, the joins below would never return.
    SNvLogSink* created = settings->xlogSink.exchange(sink_);
    if (created) created->close(created);
    NvLogSetLevel(NVLOG_MAX_LEVEL);
    NvLogSetModuleMask(0xFFFFFFFFu);
    settings->xlogEnabled = 1;
    gRecorder.traceInSend = true;
    std::thread tracer([] {
        for (int i = 0; i < 3000; ++i)
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_FM, "t", "abc,%d,%s", i, "xxxxxxxxxxxxxxxx");
    });
    std::thread sender([this] {
        char text[] = "payload";
        for (int i = 0; i < 3000; ++i) {
            SNvCommMessageList list{};
            list.count = 1;
            list.messages[0].key = ENvCommKeyXlog;
            list.messages[0].payload = text;
            NvCommMgrSend(m_, &list);
        }
    });
    tracer.join();
    sender.join();
    settings->xlogSink = nullptr;
    NvLogShutdown();
    // 3000 payloads are the sender's own, so a higher count shows that traced blocks came through
    // as well.
    EXPECT_GT(Payloads().size(), 3000u);
}

}  // namespace
