// The viewer core against the real engine: satengine-host and the viewer
// share one device root, whose registry sends the viewer to "COM6:", the
// engine's virtual serial port.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DeviceRegistry.h"
#include "ViewerCore.h"
#include "support/ViewerTestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Host {
    pid_t pid = -1;
    int out = -1;
    std::string text;
    bool WaitFor(const std::string& needle, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (text.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[1024];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text.find(needle) != std::string::npos;
    }
    ~Host() {
        if (pid > 0) {
            kill(pid, SIGINT);
            int status;
            waitpid(pid, &status, 0);
        }
        if (out >= 0) close(out);
    }
};

std::unique_ptr<Host> StartHost(const fs::path& root, const std::vector<std::string>& extra = {}) {
    auto host = std::make_unique<Host>();
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, root / "engine", fs::copy_options::recursive);
    fs::create_directories(root / "dev");
    std::vector<std::string> args = {NV_SATENGINE_HOST, "--device-root", root.string(), "--port-link",
                                     (root / "dev" / "COM6").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back((root / "engine").string());
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    host->pid = fork();
    if (host->pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    host->out = fds[0];
    return host;
}

class ViewerEngine : public ::testing::Test {
protected:
    void SetUp() override {
        auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Drivers\\BuiltIn\\GPS");
        ASSERT_TRUE(key && key->SetDword("Index", 6));
        host_ = StartHost(root_.path());
        ASSERT_TRUE(host_);
        ASSERT_TRUE(host_->WaitFor("running", 30s)) << host_->text;
        core_ = std::make_unique<ViewerCore>(ui_);
        core_->nmea().nmeaEcho = true;  // what the reader handed over, in the debug output
        core_->onNmea = [this](bool) { ++handOvers_; };
    }
    void TearDown() override {
        ui_.Invoke([&] { core_.reset(); });
    }
    // Waits (real time) until cond holds on the UI thread.
    bool Eventually(const std::function<bool()>& cond, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        bool ok = false;
        while (!ok && std::chrono::steady_clock::now() < end) {
            ui_.Invoke([&] { ok = cond(); });
            if (!ok) std::this_thread::sleep_for(50ms);
        }
        return ok;
    }

    ScratchDeviceRoot root_;
    DebugCapture debug_;
    std::unique_ptr<Host> host_;
    HeadlessDispatcher ui_;
    std::unique_ptr<ViewerCore> core_;
    std::atomic<int> handOvers_{0};
};

TEST_F(ViewerEngine, OpeningRestartsTheBookkeepingAndACommandWaitsForItsReply) {
    ui_.Invoke([&] {
        EXPECT_EQ(core_->port().PortNumber(), 6);
        ASSERT_TRUE(core_->port().ToggleOpen());
    });
    // The banner and the answer to the opening IDLEOFF arrive: a restart,
    // which waits for the next hand-over.
    ASSERT_TRUE(Eventually([&] { return core_->port().IsOpen(); }, 5s));
    std::this_thread::sleep_for(1s);
    uint32_t commandTick = 0;
    ui_.Invoke([&] {
        commandTick = core_->nmea().NowTick();
        core_->port().SendCommand(kColdStartCommand);
        EXPECT_TRUE(core_->port().ReplyPending());
    });
    ASSERT_TRUE(Eventually([&] { return handOvers_ > 0; }, 15s)) << "51 passes of 100 ms at most";
    const std::string seen = debug_.Text();
    EXPECT_NE(seen.find("NOR-VELANT Version"), std::string::npos) << seen;
    EXPECT_NE(seen.find("$PNVDC,REC,1,0"), std::string::npos) << "the opening IDLEOFF's answer: " << seen;
    EXPECT_NE(seen.find("$PNVDC,REC,2,0"), std::string::npos) << "the cold start's answer: " << seen;
    ui_.Invoke([&] {
        EXPECT_FALSE(core_->port().ReplyPending());
        const NmeaState& n = core_->nmea();
        if (seen.find("$PNVDS,CS") != std::string::npos) {
            // The autonomous start announced itself: the reply cleared the wait.
            EXPECT_LT(core_->port().MissCount(), 51);
            EXPECT_GE(n.startTick, commandTick) << "the reply restarted the bookkeeping";
        } else {
            EXPECT_EQ(core_->port().MissCount(), 51) << "given up at the 51st pass";
            EXPECT_LT(n.startTick, commandTick)
                << "the reset is the banner's, asked before the command; \"$PNVDC,REC\" while pending is none";
            EXPECT_NE(n.startTick, 0u);
        }
    });
}

TEST_F(ViewerEngine, AidedStartOnTheBundledRecordingFixes) {
    // Needs the engine host's recording and ephemeris options and an engine
    // that acquires and navigates.
    const std::string help = [] {
        std::string out;
        FILE* p = popen(NV_SATENGINE_HOST " --help", "r");
        char b[512];
        size_t n;
        while (p && (n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
        if (p) pclose(p);
        return out;
    }();
    if (help.find("--recording") == std::string::npos || help.find("--ephemeris") == std::string::npos)
        GTEST_SKIP() << "satengine-host cannot play a recording with ephemeris aiding yet";
    GTEST_SKIP() << "the engine does not fix on recordings yet";
}

}  // namespace
