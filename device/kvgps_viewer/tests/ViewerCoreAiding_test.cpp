// The aiding port's hand-over through the application: each chunk is copied
// out of the port's buffer under its lock and reaches the registered dialog
// after the lock is released; with no dialog registered it is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ViewerCore.h"
#include "support/PortTestSupport.h"

namespace {

using namespace std::chrono_literals;

TEST(ViewerCoreAiding, ChunksReachTheRegisteredDialogOutsideThePortLock) {
    ScratchDeviceRoot root;
    NvPtyPair pty;
    ASSERT_TRUE(pty.ok() && pty.LinkAs(root.path().string(), "COM2"));
    HeadlessDispatcher ui;
    ViewerCore core(ui);
    GpsSerialPort aiding(ui, core);
    std::string received;
    std::atomic<int> calls{0};
    ui.Invoke([&] {
        aiding.SetMode(GpsPortMode::Aiding);
        aiding.SetPortNumber(2);
        aiding.SetSpeedIndex(0);
        ASSERT_TRUE(aiding.ToggleOpen());
    });

    // No dialog registered: what arrives is dropped.
    ASSERT_TRUE(pty.Write("dropped"));
    std::this_thread::sleep_for(400ms);
    ui.Invoke([&] {
        core.onAidData = [&](std::string_view chunk) {
            received += chunk;
            ++calls;
        };
    });
    ASSERT_TRUE(pty.Write("$AID_GPS kept"));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (calls == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    ui.Invoke([&] {
        EXPECT_EQ(received, "$AID_GPS kept");
        ASSERT_TRUE(aiding.ToggleOpen());  // closed on the UI thread
        core.onAidData = nullptr;
    });
}

// Closing takes the port lock: a hand-over that held it would never return.
TEST(ViewerCoreAiding, ClosingThePortFromInsideTheHandOverEndsItsReader) {
    ScratchDeviceRoot root;
    NvPtyPair pty;
    ASSERT_TRUE(pty.ok() && pty.LinkAs(root.path().string(), "COM2"));
    HeadlessDispatcher ui;
    ViewerCore core(ui);
    GpsSerialPort aiding(ui, core);
    std::atomic<bool> closed{false};
    ui.Invoke([&] {
        aiding.SetMode(GpsPortMode::Aiding);
        aiding.SetPortNumber(2);
        ASSERT_TRUE(aiding.ToggleOpen());
        core.onAidData = [&](std::string_view) {
            if (aiding.IsOpen()) aiding.ToggleOpen();
            closed = true;
        };
    });
    ASSERT_TRUE(pty.Write("$SET_AID"));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!closed && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(closed);
    ui.Invoke([&] {
        EXPECT_FALSE(aiding.IsOpen());
        core.onAidData = nullptr;
    });
}

}  // namespace
