#include "DiagTestSupport.h"
#include "DiagnosticShell.h"
#include "NvOsSystemServices.h"

namespace {

using namespace diagtest;

TEST(DiagnosticShell, KeyPressesShowTheirCode) {
    const struct {
        uint32_t vk;
        const char* text;
        bool refresh, flash;
    } cases[] = {
        {0x0D, " vkCode::[0x0D]", false, true},
        {0x41, " vkCode::[0x41]", false, true},
        {1, " vkCode::[0x01]", true, false},
        {0x1FF, " vkCode::[0x1FF]", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const KeyReaction r = ReactToKeyDown(c.vk);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.refreshRemocon, c.refresh);
        EXPECT_EQ(r.flashIrSignal, c.flash);
    }
}

TEST(DiagnosticShell, PagesAreCentredOnTheTabAndTenPixelsLower) {
    const struct {
        ScreenRect tab;
        int width, height, x, y;
    } cases[] = {
        {{100, 50, 400, 300}, 200, 100, 200, 160},
        {{100, 50, 401, 301}, 200, 100, 200, 160},  // halves truncate
        {{0, 0, 100, 100}, 103, 105, -1, 8},        // toward zero for a larger page
    };
    for (const auto& c : cases) {
        int x = 0, y = 0;
        PlacePage(c.tab, c.width, c.height, &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(DiagnosticShell, PowerOffRequestLogsSuspendsThenAnnounces) {
    DebugLines debug;
    std::vector<std::string> events;
    SNvOsHostActions host{};
    host.suspend = [](void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back("suspend");
        return true;
    };
    NvOsHostActionsSet(&host, &events);
    for (int request = 0; request < 2; ++request)
        PowerOffRequest([&] { events.push_back("resumed"); });
    PowerOffRequest(nullptr);
    NvOsHostActionsSet(nullptr, nullptr);
    EXPECT_EQ(events,
              (std::vector<std::string>{"suspend", "resumed", "suspend", "resumed", "suspend"}));
    EXPECT_EQ(debug.Lines(),
              std::vector<std::string>(3, "[DIAGNOSTIC  ]Call GwesPowerOffSystem...\r\n"));
}

TEST(DiagnosticShell, RemoconPowerWithoutItsDriverChangesNothing) {
    bool on = true;
    EXPECT_FALSE(ReadRemoconPower(&on));
    EXPECT_TRUE(on);
}

}  // namespace
