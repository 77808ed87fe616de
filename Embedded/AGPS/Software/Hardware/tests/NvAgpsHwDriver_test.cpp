// The capture driver seam: finding and opening the driver, the request and
// reply layouts, the block read's overrun and time-out rules, register
// access faults and the hardware error texts.
#include <cstring>
#include <string>

#include "NvAgpsHwFixture.h"
#include "NvByteOrder.h"
#include "NvOsSystemServices.h"

namespace {

class NvAgpsHwDriverTest : public NvAgpsHwFixture {};

TEST_F(NvAgpsHwDriverTest, RequestAndReplyAreLaidOutByteForByte) {
    uint8_t bytes[kNvAgpsHwRequestSize];
    // A request is six 32-bit words, word n at byte 4n, so the last word fills bytes 20 to 23 with
    // its low byte 0xD0 first.
    NvAgpsHwEncodeRequest(SNvAgpsHwDriverRequest{{0x04030201, 2, 3, 4, 5, 0xA0B0C0D0}}, bytes);
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[3], 0x04) << "little-endian words";
    EXPECT_EQ(bytes[4], 2);
    EXPECT_EQ(bytes[20], 0xD0);
    EXPECT_EQ(bytes[23], 0xA0);

    uint8_t reply[kNvAgpsHwReplySize] = {};
    auto put = [&](uint32_t at, uint32_t v) { NvPutLe32(reply + at, v); };
    put(0, 0xFFFFFFF1);  // -15
    put(8, 0x1000);
    put(12, 512);
    put(20, 1);
    // The five texts fill 32 bytes each from byte 24 on. With no zero in the reply, text 4 (bytes
    // 152 to 183) reads as exactly 32 characters only if the decoded copy has a zero after them.
    for (int t = 0; t < 5; ++t) std::memset(reply + 24 + 32 * t, 'a' + t, 32);  // no terminators
    put(220, 0xCAFEF00D);
    // Word 104 starts at 288 + 4 * 104 = 704, so its last byte is 707.
    for (uint32_t w = 0; w < 105; ++w) put(288 + 4 * w, 1000 + w);
    SNvAgpsHwDriverReply r;
    NvAgpsHwDecodeReply(reply, &r);
    EXPECT_EQ(r.status, -15);
    EXPECT_EQ(r.bufferAddress, 0x1000u);
    EXPECT_EQ(r.dataLength, 512u);
    EXPECT_EQ(r.lineLevel, 1u);
    EXPECT_EQ(std::string(r.texts[4]), std::string(32, 'e'));
    EXPECT_EQ(r.registerValue, 0xCAFEF00Du);
    EXPECT_EQ(r.statusBlock[0], 1000);
    EXPECT_EQ(r.statusBlock[104], 1104) << "the status block ends at byte 707";
}

TEST_F(NvAgpsHwDriverTest, OpeningTheDriverFindsTheStandInAndReadsItsTexts) {
    // Forty characters overfill a 32-byte reply slot, which puts text 1 in the case without a
    // terminator checked below.
    NvxStandInSetVersionTexts({"first", std::string(40, 'B'), "14/12/2026", "12:00:00", "RELEASE"});
    Create();
    EXPECT_EQ(hw_->blockSize, 1024u);
    EXPECT_EQ(NvxStandInOpenCount(), 1u);
    EXPECT_EQ(std::string(NvAgpsHwDriverText(1)), std::string(31, 'B'))
        << "a text without its terminator is cut to 31 characters";
    EXPECT_STREQ(NvAgpsHwDriverText(4), "RELEASE");
    std::vector<uint32_t> codes;
    // The codes are compared as one ordered list, so an extra, missing or swapped request at
    // creation fails the test.
    for (const auto& r : NvxStandInRequests()) codes.push_back(r.code);
    EXPECT_EQ(codes, (std::vector<uint32_t>{7, 7, 1, 10}))
        << "load status, open status, open, texts";
    // Destroying takes the pointer's address and nulls it, which keeps TearDown from destroying
    // the context again. A second call finds null and answers -11.
    EXPECT_EQ(NvAgpsHwDestroy(&hw_), 0);
    EXPECT_EQ(hw_, nullptr);
    EXPECT_EQ(NvxStandInOpenCount(), 0u);
    EXPECT_EQ(NvxStandInRequests().back().code, 2u);
    EXPECT_EQ(NvAgpsHwDestroy(&hw_), -11);
}

// A failed creation still hands back a context, so the caller has to destroy it whatever the
// status says.
TEST_F(NvAgpsHwDriverTest, DriverFailuresAtCreate) {
    struct Case {
        const char* what;
        void (*arrange)();
        NvStatus status;
    };
    const Case cases[] = {
        {"not in the driver table", [] { NvxStandInUnregister(); }, -4109},
        {"activated but the open is refused", [] { NvxStandInFailOpen(true); }, -4097},
        {"status word 100 refuses the open", [] { NvxStandInSetStatusWord(100, -7); }, -7},
        {"the load's status request fails", [] { NvxStandInFailRequest(7, -30, 1); }, -30},
        // The open request's answer is its I/O result only.
        {"the open request's reply status is not read", [] { NvxStandInFailRequest(1, -3, 1); }, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        NvxStandInReset();
        k.arrange();
        log_.records.clear();
        EXPECT_EQ(NvAgpsHwCreate(&hw_), k.status);
        ASSERT_NE(hw_, nullptr) << "the context stays for the core to destroy";
        EXPECT_EQ(hw_->blockSize, 1024u) << "set whatever the open returned";
        // The trace belongs to the missing driver alone; a refused open or a failed request must
        // not write it.
        EXPECT_EQ(log_.Traced("a1x1"), k.status == -4109);
        if (k.status == -4109 || k.status == -4097) {
            uint32_t low = 7, high = 7;
            EXPECT_EQ(NvAgpsHwRegRead(hw_, 18, &low, &high), -1) << "no handle";
        }
        // Needed in each round, since the next creation stores a new context in the same pointer.
        NvAgpsHwDestroy(&hw_);
    }
    NvxStandInReset();
}

TEST_F(NvAgpsHwDriverTest, OnlyTheBuiltInTableAndTheEngineFolderAreSearched) {
    NvxStandInUnregister();
    // The folder searched is the module path up to and including its last backslash:
    // "\Engine\satengine-host" gives "\Engine\".
    NvOsModulePathSet("\\Engine\\satengine-host");
    EXPECT_EQ(NvAgpsHwCreate(&hw_), -4109);
    // Each search record holds the folder between its commas. The empty one comes first and stands
    // for the built-in table, so the order of the search is checked too.
    std::vector<std::string> folders;
    for (const auto& r : log_.records)
        if (r.text.rfind("a1xk,", 0) == 0) folders.push_back(r.text);
    EXPECT_EQ(folders, (std::vector<std::string>{"a1xk,,NvxDriver", "a1xk,\\Engine\\,NvxDriver"}))
        << "no removable-media folder is tried";
    // The module path is kept outside the fixture and TearDown does not restore it, so it is
    // cleared here for the tests that follow.
    NvOsModulePathSet(nullptr);
}

// The result depends on the request's status and on status words read with it. A non-zero word 2
// gives -4110 even after a good read. A time-out (-15) becomes success only if words 19 and 20 are
// equal, are not at 4, and the capture is not continuous: 3 and 3 give 0, 3 and 2 give -4104.
TEST_F(NvAgpsHwDriverTest, TheBlockReadsRules) {
    struct Case {
        const char* what;
        int32_t requestStatus;
        std::vector<std::pair<uint32_t, int32_t>> words;  // status block words
        uint32_t continuous;
        NvStatus status;
        const char* trace;   // expected, or null
        const char* absent;  // a trace that must not appear, or null
    };
    const Case cases[] = {
        {"overrun after a good read", 0, {{2, 1}}, 0, -4110, nullptr, nullptr},
        {"overrun wins over a time-out",
         -15,
         {{2, 1}, {19, 3}, {20, 3}},
         0,
         -4110,
         nullptr,
         "a1xO"},
        {"time-out on a finished buffer", -15, {{19, 3}, {20, 3}}, 0, 0, "a1xO", "a1xv"},
        {"time-out with counters at 4", -15, {{19, 4}, {20, 4}}, 0, -4104, "a1xv", nullptr},
        {"time-out with counters apart", -15, {{19, 3}, {20, 2}}, 0, -4104, "a1xv", nullptr},
        {"time-out of a continuous capture", -15, {{19, 3}, {20, 3}}, 1, -4104, "a1xv", "a1xO"},
        {"cancelled passes through", -54, {{19, 3}, {20, 2}}, 0, -54, nullptr, "a1xP"},
        {"other failures pass through", -30, {{19, 3}, {20, 2}}, 0, -30, "a1xP", nullptr},
        {"a good read", 0, {}, 0, 0, nullptr, "a1xv"},
    };
    Create();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Status words outlast a case, so the ones a case may set go back to 0 first; otherwise
        // the overrun of the first case would decide the later ones.
        for (uint32_t w : {2u, 19u, 20u, 23u, 25u}) NvxStandInSetStatusWord(w, 0);
        for (const auto& [word, value] : k.words) NvxStandInSetStatusWord(word, value);
        NvxStandInFailRequest(12, k.requestStatus, 1);
        log_.records.clear();
        uint32_t address = 1, length = 1;
        EXPECT_EQ(NvAgpsHwIoctlRead(hw_, &address, &length, 80, k.continuous, 3), k.status);
        // The fourth argument travels as word 0 and the last as word 1, also when the read fails.
        EXPECT_EQ(Requests(12).back().words[0], 80u);
        EXPECT_EQ(Requests(12).back().words[1], 3u);
        if (k.trace) {
            EXPECT_TRUE(log_.Traced(k.trace));
        }
        if (k.absent) {
            EXPECT_FALSE(log_.Traced(k.absent));
        }
    }
}

TEST_F(NvAgpsHwDriverTest, ARegisterBusWatchdogIsReportedAsTheHardwareCode) {
    Create();
    // The watchdog stays on for the next four calls. The divider set-up and the board probe go
    // through register access, so they must hand the same code up instead of hiding it.
    NvxStandInWatchdog(true);
    uint32_t low = 1, high = 1;
    EXPECT_EQ(NvAgpsHwRegRead(hw_, 18, &low, &high), -4104);
    EXPECT_EQ(NvAgpsHwRegWrite(hw_, 5, 1, 0), -4104);
    EXPECT_EQ(NvAgpsHwSetClockDividers(hw_), -4104);
    EXPECT_EQ(NvAgpsHwSelectBoard(hw_, 1), -4104) << "the probe cannot read the board id";
    // Switched off first, so that the -30 below can come only from the forced request failure.
    NvxStandInWatchdog(false);
    NvxStandInFailRequest(16, -30, 1);
    EXPECT_EQ(NvAgpsHwRegRead(hw_, 18, &low, &high), -30) << "other driver codes pass unchanged";
}

TEST_F(NvAgpsHwDriverTest, SmallRequestsCarryTheirWords) {
    Create();
    // Drops the requests sent by the creation, because the log is compared from its first entry to
    // its last.
    NvxStandInClearLogs();
    // The non-zero start value shows that the failing call really stores 0 and does not just leave
    // the variable alone.
    uint32_t address = 0x1234;
    NvxStandInLendBuffer(false);
    EXPECT_EQ(NvAgpsHwIoctlMapBuffer(hw_, 0xC0020, 42, &address), -2);
    EXPECT_EQ(address, 0u) << "stored whatever the result";
    address = 0x1234;
    NvxStandInFailRequest(15, -3, 1);
    EXPECT_EQ(NvAgpsHwIoctlReleaseBuffer(hw_, 0xC0020, &address), -3);
    EXPECT_EQ(address, 0u) << "cleared before the request";
    EXPECT_EQ(NvAgpsHwIoctlStart(hw_, 100, 200, 0x10, 0x20), -1)
        << "no buffer lies at that bus address";
    EXPECT_EQ(NvAgpsHwIoctlPower(hw_, 2), 0);
    EXPECT_EQ(NvAgpsHwIoctlSetSize(hw_, 4096), 0);
    EXPECT_EQ(NvAgpsHwIoctlAbort(hw_), 0);
    EXPECT_EQ(NvAgpsHwIoctlReset(hw_), 0);
    uint32_t level = 9;
    EXPECT_EQ(NvAgpsHwSetLine(hw_, 37, 0), 0);
    EXPECT_EQ(NvAgpsHwGetLine(hw_, 37, &level), 0);
    EXPECT_EQ(level, 0u);
    // A null context is refused before a request goes out: the log below has nine entries and none
    // for this call.
    EXPECT_EQ(NvAgpsHwSetLine(nullptr, 37, 0), -1);
    const auto log = NvxStandInRequests();
    struct Expected {
        uint32_t code;
        std::vector<uint32_t> words;
    };
    // Failed calls are listed too, since the request is logged before its result counts. In
    // request 4 the third word, 2, is not among the caller's arguments; the call supplies it.
    const Expected expected[] = {
        {14, {0xC0020, 42, 0, 0, 0, 0}},   {15, {0xC0020, 0, 0, 0, 0, 0}},
        {4, {100, 200, 2, 0x10, 0x20, 0}}, {5, {2, 0, 0, 0, 0, 0}},
        {13, {4096, 0, 0, 0, 0, 0}},       {18, {0, 0, 0, 0, 0, 0}},
        {6, {0, 0, 0, 0, 0, 0}},           {8, {37, 0, 0, 0, 0, 0}},
        {9, {37, 0, 0, 0, 0, 0}},
    };
    // An assertion that ends the test, because the loop indexes `expected` by the log's length.
    ASSERT_EQ(log.size(), std::size(expected));
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].code, expected[i].code);
        // Comparing all six words also proves that the unused ones are sent as 0.
        EXPECT_EQ(std::vector<uint32_t>(log[i].words, log[i].words + 6), expected[i].words);
    }
}

// Nothing changes word 2 during the call, so the overruns before and after are both 5. The
// counters print as word 20, then word 19.
TEST_F(NvAgpsHwDriverTest, StatisticsPrintTheOverrunsBeforeAndAfter) {
    Create();
    NvxStandInSetStatusWord(2, 5);
    NvxStandInSetStatusWord(19, 7);
    NvxStandInSetStatusWord(20, 8);
    EXPECT_EQ(NvAgpsHwLogStats(hw_, 0), 0);
    EXPECT_TRUE(log_.Traced("a1xL,8,7,0,0"));
    EXPECT_TRUE(log_.Traced("a1xQ,5,5,8,7"));
    log_.records.clear();
    EXPECT_EQ(NvAgpsHwLogStats(hw_, 1), 0);
    EXPECT_FALSE(log_.Traced("a1xQ"));
    // One request 11 for each call: the argument 1 drops the overrun trace but not the request.
    EXPECT_EQ(Requests(11).size(), 2u);
}

TEST_F(NvAgpsHwDriverTest, ErrorTexts) {
    struct Case {
        int32_t code;
        const char* text;
    };
    // -4096 and -4112 lie just outside the known codes, and 0 has no text of its own, so all three
    // give the fallback.
    const Case cases[] = {
        {-4096, "<Unknown error code>"},
        {-4097, "EAgpsHwHandleErr"},
        {-4104, "EAgpsHwBusErrWatchdog"},
        {-4107, "EAgpsHwSyncTimerRoundup"},
        {-4108, "Failed to initialize hardware sub-system"},
        {-4109, "Driver not found! (missing DLL)"},
        {-4110, "Overrun detected"},
        {-4111, "Did not get Ack"},
        {-4112, "<Unknown error code>"},
        {0, "<Unknown error code>"},
    };
    for (const Case& k : cases) EXPECT_STREQ(NvAgpsHwErrorText(k.code), k.text) << k.code;
}

}  // namespace
