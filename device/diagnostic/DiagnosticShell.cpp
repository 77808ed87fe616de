/*
 * Holds the shell's decisions apart from its pages: key reactions and page positions are plain
 * calculations, while the power-off and remote-control functions go through the OS layer.
 * PowerOffRequest suspends there, and a living ScopedSuspendHost answers that suspend as done.
 */
#include "DiagnosticShell.h"

#include <cstdio>

#include "DeviceDebug.h"
#include "NvOsSystemServices.h"

KeyReaction ReactToKeyDown(uint32_t virtualKey) {
    char text[32];
    std::snprintf(text, sizeof text, " vkCode::[0x%02X]", virtualKey);
    const bool power = virtualKey == kVkRemoconPower;
    // Key 1 gives " vkCode::[0x01]" and a re-read of the power state; key 0x41 gives "
    // vkCode::[0x41]" and the flash.
    return {text, power, !power};
}

// A page 300 wide on a tab at left 10, 400 wide, goes to x = 10 + 100 / 2 = 60.
void PlacePage(const ScreenRect& tabClient, int pageWidth, int pageHeight, int* x, int* y) {
    // Integer divisions that truncate toward zero, also for a page larger than the tab.
    *x = tabClient.left + (tabClient.width - pageWidth) / 2;
    *y = tabClient.top + (tabClient.height - pageHeight) / 2 + 10;
}

void PowerOffRequest(const std::function<void()>& afterResume) {
    DeviceDebugOutput("[DIAGNOSTIC  ]Call GwesPowerOffSystem...\r\n");
    NvOsSuspend();
    if (afterResume) afterResume();
}

ScopedSuspendHost::ScopedSuspendHost(SNvOsHostActions others, void* user) {
    SNvOsHostActions host = others;
    // Takes the place of a suspend callback given in others.
    host.suspend = [](void*) { return true; };
    NvOsHostActionsSet(&host, user);
}

ScopedSuspendHost::~ScopedSuspendHost() {
    // Clears the host actions instead of restoring earlier ones, so the lifetimes of two such
    // objects must not overlap.
    NvOsHostActionsSet(nullptr, nullptr);
}

std::unique_ptr<DeviceWindow> PowerOffRequestWindow(const std::string& caption,
                                                    std::function<void()> onRequest,
                                                    DeviceWindow::Dispatcher dispatcher) {
    std::string why;
    auto window = DeviceWindow::Create(
        caption,
        [onRequest = std::move(onRequest)](const DeviceMessage& m) {
            if (m.msg == kWmPowerOffRequest1 || m.msg == kWmPowerOffRequest2) onRequest();
        },
        std::move(dispatcher), &why);
    // The program runs on without it; whoever sends the request must know why
    // it goes nowhere.
    if (!window)
        std::fprintf(stderr, "%s: power-off requests cannot reach this window: %s\n",
                     caption.c_str(), why.c_str());
    return window;
}

bool ReadRemoconPower(bool* on) {
    NvOsHandle device = 0;
    if (NvOsDeviceOpen("RMT1:", &device) != ENvOk) return false;
    uint8_t state[4] = {};
    uint32_t returned = 0;
    const bool ok =
        NvOsIoControl(device, IOCTL_RMT_POWER, nullptr, 0, state, sizeof state, &returned) == ENvOk;
    NvOsDeviceClose(&device);
    // One nonzero byte means on, whatever the byte order; after a failed read *on keeps its value.
    if (ok) *on = (state[0] | state[1] | state[2] | state[3]) != 0;
    return ok;
}
