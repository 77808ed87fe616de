/*
 * Drives one AlarmPageController through its alarm, display mode, LCDC power and DRAM PHY actions
 * and checks both the debug text and the state left in the display, scheduler or kernel. TakeDebug
 * hands over the text gathered so far and empties it, so a test drains what building the page or
 * an earlier step wrote before it compares a whole string. The alarm tests swap in a host that
 * decides whether a timed launch is accepted, and the page turns that answer into its success or
 * failure line.
 */
#include "AlarmPageController.h"

#include <cstdlib>
#include <ctime>

#include <filesystem>
#include <fstream>

#include "DiagnosticDevices.h"
#include "DiagnosticShell.h"
#include "HardwareTestSupport.h"
#include "ProgramLauncher.h"
#include "support/DeviceTestSupport.h"
#include "NvOsClock.h"
#include "NvOsSystemServices.h"

namespace {

class AlarmPage : public HardwarePageTest {
protected:
    // The launch times below are written out in UTC, so the zone is pinned here; tzset makes the C
    // library take up the new TZ.
    void SetUp() override {
        HardwarePageTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(AlarmPage, AlarmIsHandedToTheHostAfterTheDelay) {
    struct Host {
        bool accept = true;
        std::vector<std::string> launches;
    } host;
    SNvOsHostActions actions{};
    // The lambda captures nothing and reaches the recorder through the user pointer, which is the
    // &host given to NvOsHostActionsSet.
    actions.schedule_launch = [](void* user, const char* path, const SNvCalendarTime* at) {
        auto* h = static_cast<Host*>(user);
        char text[128];
        // Month and day arrive counted from zero: 1 January comes as 0 and 0, and the added ones
        // print it as 01-01.
        std::snprintf(text, sizeof text, "%s %04u-%02u-%02u %02u:%02u:%02u", path, at->year,
                      at->month + 1u, at->day + 1u, at->hour, at->minute, at->second);
        h->launches.push_back(text);
        return h->accept;
    };
    NvOsHostActionsSet(&actions, &host);
    // 2010-01-01 10:59:30 UTC.
    NvOsVirtualClock clock((1262304000LL + 10 * 3600 + 59 * 60 + 30) * 1000000000LL);
    // The clock stands still at 10:59:30 for the whole test, which is why each row starts from
    // second 30.
    NvOsClockInstall(&clock);
    DeviceDisplay display;
    AlarmPageController page(display);
    TakeDebug();

    struct Case {
        int choice;
        const char* at;
        const char* lines;
    };
    // Choice 1 adds 5 seconds, 2 adds 30 and 3 adds 60. "Future Time" is just the seconds of the
    // target, and "Current Minute" is the target's minute too: 10:59:30 plus 60 seconds is
    // 11:00:30, printed as 30 and 0.
    const Case cases[] = {
        {3, "2010-01-01 11:00:30",
         "Current Time 30 \r\nFuture Time 30 \r\nNotification Set Success..Current Minute 0 \r\n"},
        {1, "2010-01-01 10:59:35",
         "Current Time 30 \r\nFuture Time 35 \r\nNotification Set Success..Current Minute 59 \r\n"},
        {2, "2010-01-01 11:00:00",
         "Current Time 30 \r\nFuture Time 0 \r\nNotification Set Success..Current Minute 0 \r\n"},
    };
    EXPECT_EQ(page.DelayChoice(), 1);
    for (const Case& c : cases) {
        host.launches.clear();
        page.SetDelayChoice(c.choice);
        EXPECT_TRUE(page.SetAlarm());
        EXPECT_EQ(host.launches,
                  std::vector<std::string>{std::string("\\NAND\\KVNDIAGNOSTIC.exe ") + c.at});
        EXPECT_EQ(TakeDebug(), c.lines);
    }
    // The choice is still 2 from the last row, so the refused alarm again names second 0.
    host.accept = false;
    EXPECT_FALSE(page.SetAlarm());
    EXPECT_EQ(TakeDebug(), "Current Time 30 \r\nFuture Time 0 \r\nNotification Set Fail..\r\n");
    // The clock and the host are locals of this test, so both are uninstalled before they go out
    // of scope.
    NvOsClockInstall(nullptr);
    NvOsHostActionsSet(nullptr, nullptr);
}

// The program's own host: without --launch the timed relaunch is refused and
// the page says so; with it, the relaunch waits on the scheduler for its time.
TEST_F(AlarmPage, TheProgramsHostTakesTheAlarmOnlyWithLaunch) {
    ScratchDeviceRoot root;
    std::filesystem::create_directories(root.path() / "NAND");
    const auto program = root.path() / "NAND" / "KVNDIAGNOSTIC.exe";
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    DeviceDisplay display;
    AlarmPageController page(display);
    for (const bool launch : {false, true}) {
        SCOPED_TRACE(launch ? "--launch" : "without --launch");
        // Declared before the host that points to it, so it is destroyed after that host. A new
        // one for each pass makes Pending count from zero.
        LaunchScheduler scheduler([](const std::string&, std::string*) { return 1; });
        ScopedSuspendHost host(DiagnosticHostActions(launch), &scheduler);
        TakeDebug();
        EXPECT_EQ(page.SetAlarm(), launch);
        const std::string debug = TakeDebug();
        EXPECT_EQ(Has(debug, "Notification Set Success..Current Minute"), launch) << debug;
        EXPECT_EQ(Has(debug, "Notification Set Fail..\r\n"), !launch) << debug;
        EXPECT_EQ(scheduler.Pending(), launch ? 1u : 0u);
    }
    // A relaunch with no program to start fails too.
    std::filesystem::remove(program);
    LaunchScheduler scheduler;
    ScopedSuspendHost host(DiagnosticHostActions(true), &scheduler);
    TakeDebug();
    // Launching is allowed here, so the failure has to come from the removed program, which the
    // "No such file" text confirms.
    EXPECT_FALSE(page.SetAlarm());
    const std::string debug = TakeDebug();
    EXPECT_TRUE(Has(debug, "KVNDIAGNOSTIC.exe: No such file or directory\n")) << debug;
    EXPECT_TRUE(Has(debug, "Notification Set Fail..\r\n")) << debug;
}

TEST_F(AlarmPage, ModesAreListedUpToElevenAndSelected) {
    std::vector<DisplayMode> modes;
    std::string error;
    ASSERT_TRUE(ParseDisplayModes("12", &modes, &error));
    DeviceDisplay display(modes);
    AlarmPageController page(display);
    // Ids count from 0, so eleven entries end at Mode 10 and a Mode 11 line must be absent.
    ASSERT_EQ(page.ModeTexts().size(), 11u);
    EXPECT_EQ(page.ModeTexts()[0], "id:0 :800 x 480 ");
    std::string debug = TakeDebug();
    EXPECT_TRUE(Has(debug, "    Mode 10: ")) << debug;
    EXPECT_FALSE(Has(debug, "    Mode 11: ")) << debug;

    page.SelectMode(1);
    debug = TakeDebug();
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "Select ID: 1 \n    Mode 1: %ux%ux%u\r\nChangeDisplaySettingsEx dwRet = 0 \r\n",
                  modes[1].width, modes[1].height, modes[1].bitsPerPixel);
    EXPECT_EQ(debug, expected);
    EXPECT_EQ(display.Current(), modes[1]);
    // 11 is one past the last id and -1 lies below the first. Neither prints or reaches the
    // display, so the single change is still the one from SelectMode(1).
    page.SelectMode(11);
    page.SelectMode(-1);
    EXPECT_EQ(TakeDebug(), "");
    EXPECT_EQ(display.Changes().size(), 1u);
}

TEST_F(AlarmPage, LcdcOffThenOnSendsFourThenZero) {
    DeviceDisplay display;
    AlarmPageController page(display);
    page.LcdcPower(false);
    EXPECT_FALSE(display.LcdcOn());
    page.LcdcPower(true);
    const auto changes = display.Changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].escape, ESC_LCDC_POWER);
    EXPECT_EQ(changes[0].value, 4u);
    EXPECT_EQ(changes[1].value, 0u);
    EXPECT_TRUE(display.LcdcOn());
}

TEST_F(AlarmPage, DramPhyDumpReadsTheMappedBlock) {
    DeviceDisplay display;
    AlarmPageController page(display);
    TakeDebug();
    page.DumpDramPhy(kDramPhyBase);
    std::string expected = "============================================ \n";
    // Labels are padded to 11 characters to line up the addresses. The table has 13 entries and is
    // indexed up to kDramPhyRegisters, so it must grow with that constant.
    const char* names[] = {"Mode       ", "DLL        ", "DPD        ", "Gate       ",
                           "Slice0     ", "Slice1     ", "Slice2     ", "Slice3     ",
                           "CLK Delay  ", "DLL FLock  ", "ZQ Control ", "ZQ Status  ",
                           "Read Delay "};
    for (uint32_t i = 0; i < kDramPhyRegisters; ++i) {
        // Registers lie four bytes apart: i = 2 gives 0xF0304408.
        char line[80];
        std::snprintf(line, sizeof line, "DPHY %s (0x%08X) : 0x%X \n", names[i], 0xF0304400 + 4 * i,
                      kDramPhyValues[i]);
        expected += line;
    }
    expected += "============================================ \n\n";
    EXPECT_EQ(TakeDebug(), expected);
    const auto bindings = kernel_.Bindings();
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].physical, kDramPhyBase);

    // The 1 refuses the next mapping request and no later one. The misaligned call after it prints
    // the remainder, 4, in place of a mapping failure.
    DeviceKernelFailRequest(IOCTL_HAL_MAP_PHYSICAL, 1);
    page.DumpDramPhy(kDramPhyBase);
    EXPECT_EQ(TakeDebug(), "IOCTL_HAL_MAP_PHYSICAL Fail\n");
    page.DumpDramPhy(kDramPhyBase + 4);
    EXPECT_EQ(TakeDebug(), "Need to Align Baseaddress.. (4) \n");
    page.DumpDramPhy(0xF0300000);  // no block there
    EXPECT_EQ(TakeDebug(), "IOCTL_HAL_MAP_PHYSICAL Fail\n");
}

}  // namespace
