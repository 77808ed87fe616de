#include "ProgramLauncher.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "DeviceDebug.h"
#include "NvOsClock.h"
#include "NvOsSystemServices.h"
#include "support/DeviceTestSupport.h"

namespace {

bool WaitForFile(const std::filesystem::path& path) {
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(path);
}

TEST(ProgramLauncher, RunsTheMappedProgramWithoutAShell) {
    ScratchDeviceRoot root;
    std::filesystem::create_directories(root.path() / "NAND");
    const auto script = root.path() / "NAND" / "dispcheck.exe";
    std::ofstream(script)
        << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/marker.tmp\"\n"
           "mv \"$(dirname \"$0\")/marker.tmp\" \"$(dirname \"$0\")/marker\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::string error;
    // The text reaches the program as one argument, never through a shell.
    ASSERT_GT(LaunchDeviceProgram("\\NAND\\dispcheck.exe", "a b; touch pwned", &error), 0) << error;
    ASSERT_TRUE(WaitForFile(root.path() / "NAND" / "marker"));
    std::ifstream in(root.path() / "NAND" / "marker");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "1|a b; touch pwned");
    EXPECT_FALSE(std::filesystem::exists(root.path() / "NAND" / "pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    std::filesystem::remove(root.path() / "NAND" / "marker");
    ASSERT_GT(LaunchDeviceProgram("\\NAND\\dispcheck.exe", "", &error), 0) << error;
    ASSERT_TRUE(WaitForFile(root.path() / "NAND" / "marker"));
    std::ifstream again(root.path() / "NAND" / "marker");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "0|");
}

TEST(ProgramLauncher, MissingProgramIsNamed) {
    ScratchDeviceRoot root;
    std::string error;
    EXPECT_EQ(LaunchDeviceProgram("\\NAND\\dispcheck.exe", "", &error), -1);
    EXPECT_NE(error.find("dispcheck.exe"), std::string::npos) << error;
    EXPECT_EQ(LaunchDeviceProgram("\\..\\..\\bin\\sh", "", &error), -1);
    EXPECT_NE(error.find("device root"), std::string::npos) << error;
}

SNvCalendarTime CalendarIn(int seconds) {
    SNvCalendarTime now{};
    NvOsSystemCalendarGet(&now);
    SNvCalendarTime at = UnixToCalendar(CalendarToUnix(now) + seconds);
    at.microseconds = now.microseconds;
    return at;
}

void WriteProgram(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// In virtual time: each program starts when the device clock reaches its
// time, not before; what is still waiting when the scheduler ends is dropped
// and said so.
TEST(LaunchScheduler, StartsEachProgramAtItsTime) {
    ScratchDeviceRoot root;
    WriteProgram(root.path() / "NAND" / "KVNDIAGNOSTIC.exe", "");
    std::string debug;
    DeviceDebugSetSink([&](const std::string& text) { debug += text; });
    NvOsVirtualClock clock((1262304000LL + 10 * 3600 + 59 * 60 + 30) * 1000000000LL);
    NvOsClockInstall(&clock);
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> launched;
    {
        LaunchScheduler scheduler([&](const std::string& path, std::string*) {
            std::lock_guard<std::mutex> guard(mutex);
            launched.push_back(path);
            cv.notify_all();
            return 4242;
        });
        std::string error;
        ASSERT_TRUE(scheduler.Schedule("\\NAND\\KVNDIAGNOSTIC.exe", CalendarIn(60), &error))
            << error;
        ASSERT_TRUE(scheduler.Schedule("\\nand\\kvndiagnostic.exe", CalendarIn(5), &error))
            << error;
        clock.WaitForTimedWaiters(1);
        clock.AdvanceMillis(4999);
        EXPECT_EQ(scheduler.Pending(), 2u) << "not before its time";
        clock.AdvanceMillis(1);
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(
                cv.wait_for(lock, std::chrono::seconds(10), [&] { return !launched.empty(); }));
            EXPECT_EQ(launched, std::vector<std::string>{"\\nand\\kvndiagnostic.exe"});
        }
        clock.WaitForTimedWaiters(1);
        EXPECT_EQ(scheduler.Pending(), 1u);
    }
    NvOsClockInstall(nullptr);
    DeviceDebugSetSink(nullptr);
    EXPECT_EQ(launched.size(), 1u);
    EXPECT_EQ(debug,
              "The launch of \\NAND\\KVNDIAGNOSTIC.exe at 2010-01-01 11:00:30 UTC is dropped: the "
              "program ends\n");
}

// The real start: a time already past runs the program at once, with no
// arguments and no shell.
TEST(LaunchScheduler, ATimePastStartsTheProgramAtOnce) {
    ScratchDeviceRoot root;
    WriteProgram(root.path() / "NAND" / "KVNDIAGNOSTIC.exe",
                 "echo \"$#\" > \"$(dirname \"$0\")/marker.tmp\"\n"
                 "mv \"$(dirname \"$0\")/marker.tmp\" \"$(dirname \"$0\")/marker\"\n");
    LaunchScheduler scheduler;
    std::string error;
    ASSERT_TRUE(scheduler.Schedule("\\NAND\\KVNDIAGNOSTIC.exe", CalendarIn(-1), &error)) << error;
    ASSERT_TRUE(WaitForFile(root.path() / "NAND" / "marker"));
    std::ifstream in(root.path() / "NAND" / "marker");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "0\n");
}

// What cannot be started is refused when it is set, so that the page says
// the notification failed.
TEST(LaunchScheduler, AProgramThatCannotStartIsRefused) {
    ScratchDeviceRoot root;
    std::filesystem::create_directories(root.path() / "NAND" / "folder.exe");
    std::ofstream(root.path() / "NAND" / "plain.exe") << "x";
    const struct {
        const char* path;
        const char* reason;
    } cases[] = {
        {"\\NAND\\KVNDIAGNOSTIC.exe", "KVNDIAGNOSTIC.exe: No such file or directory"},
        {"\\NAND\\folder.exe", "folder.exe: not a program"},
        {"\\NAND\\plain.exe", "plain.exe: Permission denied"},
        {"\\..\\..\\bin\\sh", "not a path below the device root"},
    };
    LaunchScheduler scheduler([](const std::string&, std::string*) { return -1; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(scheduler.Schedule(c.path, CalendarIn(5), &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_EQ(scheduler.Pending(), 0u);
}

}  // namespace
