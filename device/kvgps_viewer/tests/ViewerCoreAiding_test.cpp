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

// The application's core and an aiding port on a pseudo-terminal as COM2,
// its reader driven pass by pass in virtual time.
class ViewerCoreAiding : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok() && pty.LinkAs(root.path().string(), "COM2"));
        const uint64_t before = clock.Sleeps();
        ui.Invoke([&] {
            aiding.SetMode(GpsPortMode::Aiding);
            aiding.SetPortNumber(2);
            ASSERT_TRUE(aiding.ToggleOpen());
        });
        ASSERT_TRUE(clock.WaitSleepsAbove(before)) << "the reader's first pass";
    }
    // The sender writes; the reader's next pass takes it and hands it over.
    void SendAndPass(const std::string& text) {
        ASSERT_TRUE(pty.Write(text));
        ASSERT_TRUE(WaitSlaveHolds(pty.slave(), text.size()));
        const uint64_t before = clock.Sleeps();
        clock.AdvanceMillis(100);
        ASSERT_TRUE(clock.WaitSleepsAbove(before)) << "the reader did not come round";
    }
    void TearDown() override {
        ui.Invoke([&] {
            if (aiding.IsOpen()) aiding.ToggleOpen();
            core.onAidData = nullptr;
        });
    }
    ScratchDeviceRoot root;
    NvPtyPair pty;
    PassClock clock;
    HeadlessDispatcher ui;
    ViewerCore core{ui, &clock};
    GpsSerialPort aiding{ui, core, &clock};
};

TEST_F(ViewerCoreAiding, ChunksReachTheRegisteredDialogOutsideThePortLock) {
    std::string received;
    // No dialog registered: what arrives is dropped.
    SendAndPass("dropped");
    ui.Invoke([&] { core.onAidData = [&](std::string_view chunk) { received += chunk; }; });
    SendAndPass("$AID_GPS kept");
    ui.Invoke([&] { EXPECT_EQ(received, "$AID_GPS kept"); });
}

// Closing takes the port lock: a hand-over that held it would never return.
TEST_F(ViewerCoreAiding, ClosingThePortFromInsideTheHandOverEndsItsReader) {
    std::atomic<bool> closed{false};
    ui.Invoke([&] {
        core.onAidData = [&](std::string_view) {
            if (aiding.IsOpen()) aiding.ToggleOpen();
            closed = true;
        };
    });
    ASSERT_TRUE(pty.Write("$SET_AID"));
    ASSERT_TRUE(WaitSlaveHolds(pty.slave(), 8));
    clock.AdvanceMillis(100);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!closed && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(closed) << "a hand-over that holds the port lock never returns from the close";
    ui.Invoke([&] { EXPECT_FALSE(aiding.IsOpen()); });
}

}  // namespace
