// The viewer core against the real engine: satengine-host and the viewer
// share one device root, whose registry sends the viewer to "COM6:", the
// engine's virtual serial port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <string>
#include <mutex>
#include <vector>

#include "DeviceRegistry.h"
#include "ViewerCore.h"
#include "support/ChildProcess.h"
#include "support/EngineHost.h"
#include "support/ViewerTestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class ViewerEngine : public ::testing::Test {
protected:
    void SetUp() override {
        auto key =
            DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Drivers\\BuiltIn\\GPS");
        ASSERT_TRUE(key && key->SetDword("Index", 6));
        host_ = StartEngineHost(root_.path());
        ASSERT_TRUE(host_);
        ASSERT_TRUE(host_->WaitForOutput("running", EngineBound(30s))) << host_->Printed();
        core_ = std::make_unique<ViewerCore>(ui_);
        core_->nmea().nmeaEcho = true;  // what the reader handed over, in the debug output
        core_->onNmea = [this](bool) { Count(&handOvers_); };
        core_->port().onRestartSeen = [this] { Count(&restarts_); };
    }
    void TearDown() override {
        ui_.Invoke([&] { core_.reset(); });
    }
    void Count(std::atomic<int>* n) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++*n;
        }
        changed_.notify_all();
    }
    // Checks cond on the UI thread after each thing the port tells (a restart
    // seen, a hand-over) until it holds; the limit only stops a broken run.
    bool Eventually(const std::function<bool()>& cond, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int seen;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                seen = handOvers_ + restarts_;
            }
            bool ok = false;
            ui_.Invoke([&] { ok = cond(); });
            if (ok) return true;
            std::unique_lock<std::mutex> lock(mutex_);
            if (!changed_.wait_until(lock, end, [&] { return handOvers_ + restarts_ != seen; }))
                return false;
        }
    }

    ScratchDeviceRoot root_;
    DebugCapture debug_;
    std::unique_ptr<ChildProcess> host_;
    HeadlessDispatcher ui_;
    std::unique_ptr<ViewerCore> core_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<int> handOvers_{0}, restarts_{0};
};

TEST_F(ViewerEngine, OpeningRestartsTheBookkeepingAndACommandWaitsForItsReply) {
    ui_.Invoke([&] {
        EXPECT_EQ(core_->port().PortNumber(), 6);
        ASSERT_TRUE(core_->port().ToggleOpen());
    });
    // The banner and the answer to the opening IDLEOFF arrive: a restart,
    // which waits for the next hand-over.
    ASSERT_TRUE(Eventually([&] { return restarts_ > 0; }, EngineBound(30s))) << host_->Printed();
    uint32_t commandTick = 0;
    ui_.Invoke([&] {
        commandTick = core_->nmea().NowTick();
        core_->port().SendCommand(kColdStartCommand);
        EXPECT_TRUE(core_->port().ReplyPending());
    });
    ASSERT_TRUE(Eventually([&] { return handOvers_ > 0; }, EngineBound(60s)))
        << "51 passes of 100 ms at most";
    const std::string seen = debug_.Text();
    EXPECT_NE(seen.find("NOR-VELANT Version"), std::string::npos) << seen;
    EXPECT_NE(seen.find("$PNVDC,REC,1,0"), std::string::npos)
        << "the opening IDLEOFF's answer: " << seen;
    EXPECT_NE(seen.find("$PNVDC,REC,2,0"), std::string::npos)
        << "the cold start's answer: " << seen;
    ui_.Invoke([&] {
        EXPECT_FALSE(core_->port().ReplyPending());
        const NmeaState& n = core_->nmea();
        if (seen.find("$PNVDS,CS") != std::string::npos) {
            // The autonomous start announced itself: the reply cleared the wait.
            EXPECT_LT(core_->port().MissCount(), 51);
            EXPECT_GE(n.startTick, commandTick) << "the reply restarted the bookkeeping";
        } else {
            EXPECT_EQ(core_->port().MissCount(), 51) << "given up at the 51st pass";
            EXPECT_LT(n.startTick, commandTick) << "the reset is the banner's, asked before the "
                                                   "command; \"$PNVDC,REC\" while pending is none";
            EXPECT_NE(n.startTick, 0u);
        }
    });
}

// The viewer on the engine's port while the engine plays the bundled
// recording with aiding: its bookkeeping reaches a fix near the known place.
TEST_F(ViewerEngine, AidedStartOnTheBundledRecordingFixes) {
    host_.reset();  // the fixture's engine plays no recording
    host_ = StartEngineHost(root_.path(), AidedStartOnTheBundledRecording({"--clock", "lockstep"}));
    // The engine's time starts once the viewer has the port open.
    ASSERT_TRUE(host_->WaitForOutput("virtual port", EngineBound(30s))) << host_->Printed();
    ui_.Invoke([&] { ASSERT_TRUE(core_->port().ToggleOpen()); });
    ASSERT_TRUE(
        Eventually([&] { return core_->nmea().fixState == FixState::Fixed; }, EngineBound(20s)))
        << host_->Printed();
    ui_.Invoke([&] {
        const GgaFields& g = core_->nmea().gga;
        EXPECT_GE(g.quality, 1);
        // ddmm.mmmm: 46 deg 31.182 min N, 6 deg 37.938 min E; 30 m are 0.016 min
        // of latitude and 0.0235 min of longitude there.
        EXPECT_NEAR(g.latitude, 4631.182, 0.016) << "the first fix, within 30 m";
        EXPECT_NEAR(g.longitude, 637.938, 0.0235);
    });
}

}  // namespace
