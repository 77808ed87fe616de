// Program launches and display changes: handed to the host, logged either way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NvLogCapture.h"
#include "NvOsSystemServices.h"

namespace {

struct LaunchHost {
    std::vector<std::string> actions;
    bool accept = true;
};

SNvOsHostActions LaunchActions() {
    SNvOsHostActions a{};
    a.launch = [](void* u, const char* path, const char* arguments) {
        static_cast<LaunchHost*>(u)->actions.push_back(std::string("launch ") + path + "|" +
                                                       arguments);
        return static_cast<LaunchHost*>(u)->accept;
    };
    a.schedule_launch = [](void* u, const char* path, const SNvCalendarTime* t) {
        char text[96];
        std::snprintf(text, sizeof text, "at %s %02u:%02u:%02u", path, t->hour, t->minute,
                      t->second);
        static_cast<LaunchHost*>(u)->actions.push_back(text);
        return static_cast<LaunchHost*>(u)->accept;
    };
    a.display = [](void* u, const char* change) {
        static_cast<LaunchHost*>(u)->actions.push_back(std::string("display ") + change);
        return static_cast<LaunchHost*>(u)->accept;
    };
    return a;
}

TEST(NvOsHostLaunch, LaunchesAndDisplayChangesGoToTheHostAndTheLog) {
    const SNvCalendarTime at{2010, 0, 2, 11, 0, 30, 0};
    struct Case {
        bool installed;
        bool accept;
        NvStatus status;
    };
    for (const Case& c : {Case{true, true, 0}, Case{true, false, -2}, Case{false, false, -2}}) {
        SCOPED_TRACE(std::string(c.installed ? "host " : "no host ") +
                     (c.accept ? "accepts" : "refuses"));
        LaunchHost host;
        host.accept = c.accept;
        const SNvOsHostActions actions = LaunchActions();
        NvOsHostActionsSet(c.installed ? &actions : nullptr, &host);
        NvLogCapture capture;
        EXPECT_EQ(NvOsLaunch("\\NAND\\dispcheck.exe", nullptr), c.status);
        EXPECT_EQ(NvOsScheduleLaunch("\\NAND\\KVNDIAGNOSTIC.exe", &at), c.status);
        EXPECT_EQ(NvOsDisplayChange("escape 0x321008 4"), c.status);
        NvOsHostActionsSet(nullptr, nullptr);
        if (c.installed) {
            EXPECT_EQ(host.actions,
                      (std::vector<std::string>{"launch \\NAND\\dispcheck.exe|",
                                                "at \\NAND\\KVNDIAGNOSTIC.exe 11:00:30",
                                                "display escape 0x321008 4"}));
        }
        const std::string taken = c.accept ? "(accepted by the host)" : "(not taken by the host)";
        EXPECT_EQ(capture.Lines(),
                  (std::vector<std::string>{
                      "Launch \"\\NAND\\dispcheck.exe\" " + taken,
                      "Launch \"\\NAND\\KVNDIAGNOSTIC.exe\" at 2010-01-03 11:00:30 UTC " + taken,
                      "Display change \"escape 0x321008 4\" " + taken}));
    }
}

TEST(NvOsHostLaunch, NullArgumentsAreRefusedBeforeTheHost) {
    LaunchHost host;
    const SNvOsHostActions actions = LaunchActions();
    NvOsHostActionsSet(&actions, &host);
    const SNvCalendarTime at{};
    EXPECT_EQ(NvOsLaunch(nullptr, "x"), -1);
    EXPECT_EQ(NvOsScheduleLaunch(nullptr, &at), -1);
    EXPECT_EQ(NvOsScheduleLaunch("\\NAND\\a.exe", nullptr), -1);
    EXPECT_EQ(NvOsDisplayChange(nullptr), -1);
    EXPECT_EQ(NvOsLaunch("\\NAND\\a.exe", "-x 1"), 0);
    NvOsHostActionsSet(nullptr, nullptr);
    EXPECT_EQ(host.actions, std::vector<std::string>{"launch \\NAND\\a.exe|-x 1"});
}

}  // namespace
