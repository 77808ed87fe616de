// What the diagnostics shell decides without its windows: the key-code text
// and its reaction, where a page goes, and the power-off request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DeviceWindowMessages.h"
#include "NvOsSystemServices.h"
#include "RemoteControlDriver.h"

inline constexpr uint32_t kWmApp = 0x8000;
// Sent by another program to ask for a suspend.
inline constexpr uint32_t kWmPowerOffRequest1 = kWmApp + 1;
inline constexpr uint32_t kWmPowerOffRequest2 = kWmApp + 2;
inline constexpr char kHdmiRestartMessage[] = "KVN_HDMI_RESTART";
inline constexpr char kDiagnosticCaption[] = "Kestrolin Diagnostic Application";

// Virtual-key code 1: the remote control's power key.
inline constexpr uint32_t kVkRemoconPower = 1;
// How long a key press lights "IR Signal".
inline constexpr int kIrFlashMs = 80;

// What the Common page does for a key press.
struct KeyReaction {
    std::string text;     // control 1048: " vkCode::[0x%02X]"
    bool refreshRemocon;  // re-read "Remocon Power"
    bool flashIrSignal;   // check "IR Signal" for kIrFlashMs
};
KeyReaction ReactToKeyDown(uint32_t virtualKey);

// Screen position of a page of the given size: centred on the tab control's
// client area (given in screen coordinates) and 10 pixels lower.
struct ScreenRect {
    int left = 0, top = 0, width = 0, height = 0;
};
void PlacePage(const ScreenRect& tabClient, int pageWidth, int pageHeight, int* x, int* y);

// The power-off request of both programs: one debug line, the suspend, and,
// after the resume, whatever the program announces (the diagnostics'
// broadcast; nothing for the power test).
void PowerOffRequest(const std::function<void()>& afterResume);

// While it lives, the OS layer's suspend is taken by the host as done, as
// the device's call returns after the resume (the programs' host).
class ScopedSuspendHost {
public:
    // others: the program's other host actions, installed with it, with
    // user as what their callbacks get.
    explicit ScopedSuspendHost(SNvOsHostActions others = {}, void* user = nullptr);
    ~ScopedSuspendHost();
    ScopedSuspendHost(const ScopedSuspendHost&) = delete;
    ScopedSuspendHost& operator=(const ScopedSuspendHost&) = delete;
};

// The top-level window of a program that takes power-off requests: WM_APP+1
// and WM_APP+2 run onRequest through the dispatcher (the UI thread). Null
// when the window cannot be made, which standard error tells with the reason.
std::unique_ptr<DeviceWindow> PowerOffRequestWindow(const std::string& caption,
                                                    std::function<void()> onRequest,
                                                    DeviceWindow::Dispatcher dispatcher);

// The remote control's power state from "RMT1:"; false when the driver
// cannot be opened or read, which changes nothing on the page.
bool ReadRemoconPower(bool* on);
