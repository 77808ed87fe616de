/*
 * Checks the logger from the outside: a capture sink catches printed lines and trace records, and
 * the tests compare them as exact text. Before each fixture test the time, the GPS-UTC offset and
 * the calling thread's name are fixed, so the expected strings can be literals. A test then
 * changes flags, level, module mask or build flags, logs something and reads what was captured.
 * Printed lines and trace records land in separate lists that grow during a test, so the expected
 * counts are cumulative unless a list is cleared.
 */
#include "NvLog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NvOsClock.h"
#include "NvOsSystemServices.h"
#include "NvOsThread.h"
#include "support/NvLogSinkCapture.h"

namespace {

// 2010-01-03 01:02:03 UTC on the platform clock.
constexpr int64_t kUtcNanos = (1262480523LL) * 1000000000LL;

class Log : public ::testing::Test {
protected:
    void SetUp() override {
        NvOsClockInstall(&clock_);
        NvOsTimeDeltaSet(0.0);
        NvTimeUtcParamsSet(15u << 16);  // GPS-UTC 15 s
        log_.Install();
        // The name takes one slot of the thread name table, which ThreadNameTable includes when it
        // fills the table.
        NvLogAddThreadName(NvOsThreadGetCurrentId(), "TST");
    }
    void TearDown() override {
        NvLogRemoveThreadName(NvOsThreadGetCurrentId());
        NvTimeUtcParamsSet(0);
        // The clock is a member of the fixture, so it must be uninstalled before the fixture is
        // destroyed; otherwise the installed pointer would outlive its object.
        NvOsClockInstall(nullptr);
    }
    NvOsVirtualClock clock_{kUtcNanos, 5000000000ULL};
    NvLogSinkCapture log_;
};

// With several parts on, the order is date, time, module padded to eight characters, level,
// function, thread name, and only then the colon.
TEST_F(Log, DefaultLineLayout) {
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_COMM, "F", "text %d", 7);
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0], "2010/01/03 01:02:03 COMM    ERR  F{TST}: text 7\r\n");
}

TEST_F(Log, EachFormatFlagAddsItsPart) {
    struct Case {
        const char* name;
        uint32_t flags;
        uint32_t module;
        const char* function;
        const char* want;
    };
    // Each row turns on at most one part, so the wanted text shows that part alone. The blank
    // after the timestamp is written even when date and time are off, which is why those rows
    // start with a space. The module field has a fixed width: DEBUG gets three blanks, and the
    // nameless module 20 gets eight blanks after the leading one.
    const Case cases[] = {
        {"no flags: a blank for the time", 0, 0, "F", " msg\r\n"},
        {"date only", NVLOG_FORMAT_DATE, 0, "F", "2010/01/03 msg\r\n"},
        {"time only", NVLOG_FORMAT_TIME, 0, "F", "01:02:03 msg\r\n"},
        {"module padded to 8", NVLOG_FORMAT_SYSTEM, NVLOG_MODULE_DEBUG, "F", " DEBUG   msg\r\n"},
        {"module 20 is blank", NVLOG_FORMAT_SYSTEM, 20, "F", "         msg\r\n"},
        {"level text and a blank", NVLOG_FORMAT_LEVEL, 0, "F", " INFO msg\r\n"},
        {"function and colon", NVLOG_FORMAT_FUNCTION, 0, "Fn", " Fn: msg\r\n"},
        {"colon without a function name", NVLOG_FORMAT_FUNCTION, 0, nullptr, " : msg\r\n"},
        {"thread name", NVLOG_FORMAT_THREAD_NAME, 0, "F", " {TST}msg\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.lines.clear();
        NvLogSetFlags(c.flags);
        NvLogPrint(NVLOG_INFO, c.module, c.function, "msg");
        ASSERT_EQ(log_.lines.size(), 1u);
        EXPECT_EQ(log_.lines[0], c.want);
    }

    // The numeric thread id differs between runs, so this case stands outside the table and builds
    // its expected text. A colon follows the id here although the function is null, unlike the
    // thread name row.
    log_.lines.clear();
    NvLogSetFlags(NVLOG_FORMAT_THREAD);
    NvLogPrint(NVLOG_INFO, 0, nullptr, "msg");
    char id[16];
    std::snprintf(id, sizeof id, "{%08lX}", static_cast<unsigned long>(NvOsThreadGetCurrentId()));
    EXPECT_EQ(log_.lines.at(0), std::string(" ") + id + ": msg\r\n");
}

TEST_F(Log, LineCounterAndMarker) {
    NvLogInit();  // the counter starts again
    SNvLogSettings* s = NvLogGetSettings();
    // Starting the logger again closed the sinks it held, so the capture has to be installed once
    // more before lines can arrive.
    log_.Install(NVLOG_FORMAT_LINE | NVLOG_FORMAT_MARKER);
    NvLogResetMarker();
    // The marker column shows milliseconds since the reset. Moving the virtual clock by 1234 makes
    // it exact, and both lines show the same value because the clock does not run by itself.
    clock_.AdvanceMillis(1234);
    NvLogPrint(NVLOG_INFO, 0, "F", "a");
    NvLogPrint(NVLOG_INFO, 0, "F", "b");
    ASSERT_EQ(log_.lines.size(), 2u);
    EXPECT_EQ(log_.lines[0], " [         1][    1234] a\r\n");
    EXPECT_EQ(log_.lines[1], " [         2][    1234] b\r\n");

    // Flag 0x80: nothing is written, the counter still advances.
    NvLogSetFlags(NVLOG_FORMAT_LINE | NVLOG_FORMAT_OFF);
    NvLogPrint(NVLOG_INFO, 0, "F", "c");
    NvLogTrace(NVLOG_INFO, 0, "F", "abc");
    EXPECT_EQ(log_.lines.size(), 2u);
    EXPECT_TRUE(log_.records.empty());
    // Lines a and b bring the counter to 2. The muted print and trace together add just one, so
    // the two calls do not both take a number.
    EXPECT_EQ(s->lineCounter.load(), 3u);
}

TEST_F(Log, StartingAgainClosesTheSinksItHeld) {
    const int before = log_.closes;
    NvLogInit();
    EXPECT_EQ(log_.closes, before + 2) << "the line and XLOG sinks of the first start-up";
    NvLogPrint(NVLOG_ERROR, 0, "F", "after");
    EXPECT_FALSE(log_.Contains("after")) << "a closed sink takes no more lines";
}

// A message passes when its level is not above the set level and the bit of its module is set in
// the mask. Print and trace share the level rule, which is why each is tried on both sides of the
// limit.
TEST_F(Log, LevelAndModuleFilters) {
    NvLogSetFlags(0);
    NvLogSetLevel(NVLOG_DEBUG1);
    NvLogPrint(NVLOG_DEBUG2, 0, "F", "six");
    NvLogPrint(NVLOG_DEBUG1, 0, "F", "five");
    NvLogTrace(NVLOG_DEBUG2, 0, "F", "ab6");
    NvLogTrace(NVLOG_DEBUG1, 0, "F", "ab5");
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0], " five\r\n");
    ASSERT_EQ(log_.records.size(), 1u);
    EXPECT_EQ(log_.records[0].text, "ab5");

    NvLogSetLevel(NVLOG_MAX_LEVEL);
    NvLogPrint(10, 0, "F", "level 10 never passes");
    NvLogPrint(NVLOG_ERROR, 32, "F", "module 32 never passes");
    // Mask 0x2 has only bit 1 set, so module 1 passes and module 0 does not, even at error level.
    NvLogSetModuleMask(0x2);
    NvLogPrint(NVLOG_ERROR, 0, "F", "UTIL filtered");
    NvLogPrint(NVLOG_ERROR, 1, "F", "COMM passes");
    NvLogSetModuleMask(0);
    NvLogPrint(NVLOG_NONE, 1, "F", "mask 0 passes nothing");
    ASSERT_EQ(log_.lines.size(), 2u);
    EXPECT_EQ(log_.lines[1], " COMM passes\r\n");

    uint8_t level = 0;
    EXPECT_EQ(NvLogSetLevel(11), ENvInvalidArgument);
    NvLogGetLevel(&level);
    EXPECT_EQ(level, NVLOG_MAX_LEVEL) << "kept";
    NvLogSetLevel(NVLOG_WARNING);
    EXPECT_STREQ(NvLogGetLevelName(), "WRN ");

    uint32_t flags = 0;
    NvLogSetFlags(0x11F);
    NvLogHoldFlushOn();
    NvLogGetFlags(&flags);
    // Holding the flush adds bit 0x400 to the format flags: 0x11F becomes 0x51F. Releasing it must
    // clear that bit alone and leave the others as they were.
    EXPECT_EQ(flags, 0x51Fu);
    NvLogHoldFlushOff();
    NvLogGetFlags(&flags);
    EXPECT_EQ(flags, 0x11Fu);
}

TEST_F(Log, MessageEndsAndLimits) {
    NvLogSetFlags(0);
    NvLogPrint(NVLOG_INFO, 0, "F", "ends\r\n");
    NvLogPrint(NVLOG_INFO, 0, "F", "blanks   ");
    NvLogPrint(NVLOG_INFO, 0, "F", "%s", std::string(1100, 'x').c_str());
    // The leading blank and the line end count towards the limit. Of the 1021 characters 1020
    // survive: 1 + 1020 + 2 = 1023. The 1100 characters above do not fit the message at all and
    // give no line.
    NvLogPrint(NVLOG_INFO, 0, "F", "%s", std::string(1021, 'y').c_str());
    ASSERT_EQ(log_.lines.size(), 3u) << "a message that does not fit is dropped";
    EXPECT_EQ(log_.lines[0], " ends\r\n");
    EXPECT_EQ(log_.lines[1], " blanks\r\n");
    EXPECT_EQ(log_.lines[2].size(), 1023u) << "the line end always fits";
    EXPECT_EQ(log_.lines[2].substr(1020), "y\r\n");
}

// Only the part after the timestamp and level is encoded, and only at level nine; DBG4 stays
// plain. Each byte is written with its low half first, so "A", which is 0x41, becomes 14. The
// function name is encoded together with the message.
TEST_F(Log, LevelNineLinesAreHexWhenTheBuildIsNumbered) {
    NvLogGetSettings()->buildFlags = NVLOG_BUILD_NUMBERED;
    NvLogSetFlags(NVLOG_FORMAT_DATE | NVLOG_FORMAT_TIME | NVLOG_FORMAT_LEVEL);
    NvLogPrint(NVLOG_DEBUG5, 0, "F", "A");
    NvLogPrint(NVLOG_DEBUG4, 0, "F", "A");
    NvLogPrint(NVLOG_DEBUG5, 0, "F", "A\r\n");  // cut characters encode as zero bytes
    NvLogSetFlags(NVLOG_FORMAT_FUNCTION);
    NvLogPrint(NVLOG_DEBUG5, 0, "Fn", "z");
    ASSERT_EQ(log_.lines.size(), 4u);
    EXPECT_EQ(log_.lines[0], "2010/01/03 01:02:03 DBG5 @@14\r\n");
    EXPECT_EQ(log_.lines[1], "2010/01/03 01:02:03 DBG4 A\r\n");
    EXPECT_EQ(log_.lines[2], "2010/01/03 01:02:03 DBG5 @@140000\r\n");
    EXPECT_EQ(log_.lines[3], " @@64E6A302A7\r\n");  // "Fn: z"

    NvLogGetSettings()->buildFlags = 0;
    NvLogPrint(NVLOG_DEBUG5, 0, "Fn", "z");
    EXPECT_EQ(log_.lines.back(), " Fn: z\r\n");
}

TEST_F(Log, TraceRecords) {
    NvLogSetFlags(NVLOG_FORMAT_MARKER | NVLOG_FORMAT_THREAD_NAME);
    clock_.AdvanceMillis(250);
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_FM, "ignored", "ahA,%s,%d", "x", 5);
    ASSERT_EQ(log_.records.size(), 1u);
    const auto& r = log_.records[0];
    EXPECT_EQ(r.text, "ahA,x,5");
    // The virtual clock stands still between the call and this check, so the two ticks can be
    // compared exactly. The tick is filled in because the marker flag is on; with flags 0 below it
    // stays 0.
    EXPECT_EQ(r.tick, NvOsTickCount());
    EXPECT_TRUE(r.hasThreadName);
    EXPECT_EQ(r.threadName, "TST");
    EXPECT_EQ(r.time.week, 1565);
    EXPECT_EQ(r.time.seconds, 3723u + 15u) << "01:02:03 UTC plus 15 leap seconds";
    EXPECT_TRUE(log_.lines.empty()) << "records do not go to the line sinks";

    NvLogSetFlags(0);
    NvLogTrace(NVLOG_ERROR, 0, nullptr, "ahB");
    EXPECT_EQ(log_.records.back().tick, 0u);
    EXPECT_FALSE(log_.records.back().hasThreadName);

    NvLogGetSettings()->xlogEnabled = 0;
    NvLogTrace(NVLOG_ERROR, 0, nullptr, "ahC");
    EXPECT_EQ(log_.records.size(), 2u);
}

TEST_F(Log, TimeLines) {
    NvLogSetFlags(0);
    // The unit follows the size of the duration: 90061 / 86400 gives 1.04 days, 150 / 60 gives
    // 2.50 minutes, and 45.5 s stays in seconds. The first number is whole seconds, without the
    // fraction.
    const SNvGpsTime day{0, 90061, 0};
    NvLogTime(NVLOG_INFO, 0, "F", "took", NVLOG_TIME_DURATION, &day);
    const SNvGpsTime half{0, 45, 500000000};
    NvLogTime(NVLOG_INFO, 0, "F", "took", NVLOG_TIME_DURATION, &half);
    const SNvGpsTime minutes{0, 150, 0};
    NvLogTime(NVLOG_INFO, 0, "F", "took", NVLOG_TIME_DURATION, &minutes);
    // Weeks are folded into the seconds first: 2 x 604800 + 7200 = 1216800.
    const SNvGpsTime weeks{2, 7200, 0};
    NvLogTime(NVLOG_INFO, 0, "F", "took", NVLOG_TIME_DURATION, &weeks);
    const SNvGpsTime point{0, 90061, 5000000};
    NvLogTime(NVLOG_INFO, 0, "F", "at", NVLOG_TIME_POINT, &point);
    // Kind 3 is neither a duration nor a point and writes no line, so six calls leave five lines.
    NvLogTime(NVLOG_INFO, 0, "F", "nothing", 3, &point);
    ASSERT_EQ(log_.lines.size(), 5u);
    EXPECT_EQ(log_.lines[0], " took 90061 sec (1.04days)\r\n");
    EXPECT_EQ(log_.lines[1], " took 45 sec (45.50seconds)\r\n");
    EXPECT_EQ(log_.lines[2], " took 150 sec (2.50minutes)\r\n");
    EXPECT_EQ(log_.lines[3], " took 1216800 sec (14.08days)\r\n");
    EXPECT_EQ(log_.lines[4], " at Mon  1:01:01.005 GMT (90061.005) (0:90061.005000000)\r\n");
}

TEST_F(Log, ThreadNameTable) {
    char name[260];
    EXPECT_EQ(NvLogGetThreadName(NvOsThreadGetCurrentId(), name), 0);
    EXPECT_STREQ(name, "TST");

    // An unregistered thread shows the host executable's file name.
    char exe[260];
    ASSERT_EQ(NvOsModuleName(exe, sizeof exe), 0);
    NvLogGetThreadName(0x7FFFFFF0u, name);
    EXPECT_STREQ(name, exe);
    EXPECT_EQ(NvLogGetThreadName(0x7FFFFFF0u, name), ENvPathNotFound)
        << "later calls keep the name, status -32";
    EXPECT_STREQ(name, exe);

    // The nine names added here and the fixture's own fill the table, so the next new thread is
    // refused.
    for (uint32_t id = 1; id < 10; ++id)
        EXPECT_EQ(NvLogAddThreadName(id, "a-rather-long-name-of-more-than-31-chars"), 0);
    EXPECT_EQ(NvLogAddThreadName(99, "full"), ENvDataNotFound);
    ASSERT_EQ(NvLogGetThreadName(3, name), 0);
    EXPECT_EQ(std::string(name),
              std::string("a-rather-long-name-of-more-than-31-chars").substr(0, 31));
    EXPECT_EQ(NvLogRemoveThreadName(3), 0);
    EXPECT_EQ(NvLogRemoveThreadName(3), ENvDataNotFound);
    // Removing thread 3 has freed a slot, so this refusal comes from the null name and not from a
    // full table.
    EXPECT_EQ(NvLogAddThreadName(99, nullptr), ENvNullPointer);
    for (uint32_t id = 1; id < 10; ++id) NvLogRemoveThreadName(id);
}

TEST_F(Log, ThreadsLogWhileNamesAndSettingsChange) {
    NvLogSetFlags(NVLOG_FORMAT_LINE | NVLOG_FORMAT_THREAD_NAME);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const uint32_t id = NvOsThreadGetCurrentId();
            for (int i = 0; i < 200; ++i) {
                // Names are added and removed four times per thread, so lookups for the thread
                // name part run while other threads change the table.
                if (i % 50 == 0) NvLogAddThreadName(id, ("T" + std::to_string(t)).c_str());
                NvLogPrint(NVLOG_INFO, 0, "F", "%d", i);
                NvLogTrace(NVLOG_INFO, 0, "F", "abc,%d", i);
                if (i % 50 == 49) NvLogRemoveThreadName(id);
            }
        });
    }
    // This thread writes values that let everything through, so it disturbs the settings without
    // filtering a line. That is what makes the exact count of 4 x 200 lines valid.
    threads.emplace_back([] {
        for (int i = 0; i < 200; ++i) {
            NvLogSetModuleMask(0xFFFFFFFFu);
            NvLogSetLevel(NVLOG_MAX_LEVEL);
            NvLogHoldFlushOn();
            NvLogHoldFlushOff();
        }
    });
    for (auto& t : threads) t.join();
    ASSERT_EQ(log_.lines.size(), 800u);
    EXPECT_EQ(log_.records.size(), 800u);
    std::set<std::string> numbers;
    // The first 13 characters are the blank, the brackets and the ten-digit counter field. A
    // number handed out twice would make the set smaller than 800.
    for (const auto& l : log_.lines) numbers.insert(l.substr(0, 13));
    EXPECT_EQ(numbers.size(), 800u) << "every line got its own number";
}

// Runs without the fixture, since no time or thread name matters here.
TEST(LogLifecycle, NothingIsWrittenBeforeInitOrAfterShutdown) {
    NvLogSinkCapture log;
    log.Install();
    NvLogShutdown();
    EXPECT_EQ(log.closes, 2) << "both sinks closed";
    NvLogPrint(NVLOG_NONE, 0, "F", "after shutdown");
    NvLogTrace(NVLOG_NONE, 0, "F", "abc");
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(log.records.empty());
    EXPECT_EQ(NvLogGetSettings()->sinks[0].load(), nullptr);
    EXPECT_EQ(NvLogIsReady(), 0);
}

}  // namespace
