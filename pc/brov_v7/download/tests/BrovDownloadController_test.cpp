// The controller of the download window's slots: arrivals start workers,
// results colour the boxes, devices that leave after a load have two
// seconds to come back; one device or sixteen at once, on the simulator.
#include "BrovDownloadController.h"
#include "DownloadTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>

using namespace brovtest;

namespace {

// The port's transfers wait on the installed clock.
struct InstalledClock {
    InstalledClock() { NvOsClockInstall(&clock); }
    ~InstalledClock() { NvOsClockInstall(nullptr); }
    NvOsVirtualClock clock;
};

struct ControllerBench {
    explicit ControllerBench(NvOsClock* clock = nullptr) : controller(clock) {
        FixSerialSources(params);
        params.logFilePath = (dir / "brov_log.txt").string();
        params.mainWindowTitle = "BROV V7 -- v1.00";
        const fs::path boot = dir / "boot.rom";
        MakeBootRom(boot, 8192, "55xx", 0x30000000, 0x80000000u, 0x80000400u);
        params.AddFile(boot.string(), 1, 0);
    }
    // Runs until done or a minute of real time has passed.
    void RunUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        controller.Run([&] { return done() || std::chrono::steady_clock::now() > limit; }, 50);
    }
    // The same in lockstep with the devices on the installed virtual clock
    // (the controller's and the port's), which moves only while the
    // controller and every running worker wait on it.
    void RunUntilInLockstep(NvOsVirtualClock& clock, const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        RunAdvancingClock(
            clock, usb,
            [&] {
                controller.Run([&] { return done() || std::chrono::steady_clock::now() > limit; },
                               50);
            },
            [&] {
                uint32_t threads = 1;
                for (int k = 0; k < controller.Count(); ++k) threads += controller.Box(k).running;
                return threads;
            });
    }
    std::string Lines(int k) const {
        std::string text;
        for (const auto& line : controller.Box(k).lines) text += line.text + "\n";
        return text;
    }
    bool Has(int k, const std::string& prefix) const {
        for (const auto& line : controller.Box(k).lines)
            if (line.text.rfind(prefix, 0) == 0) return true;
        return false;
    }
    WindowsFolder windows;
    TempDir dir;
    ScratchUsb usb;
    BrovParams params;
    CBrovDownloadController controller;
};

}  // namespace

TEST(BrovDownloadController, OneDeviceFromBootRomModeToSuccess) {
    ControllerBench bench;
    usbdevsim::SimDeviceConfig config;
    config.port = "chip";
    config.personality = "bootrom";
    config.cpuClass = 2;
    auto& device = bench.usb.Add(config);
    ASSERT_EQ(bench.controller.Setup("Single-Download", &bench.params, 1, 0), 1);
    ASSERT_EQ(bench.controller.Start(), 1);
    EXPECT_EQ(bench.controller.Enabled(), 0) << "disabled while a worker runs";
    bench.RunUntil([&] { return bench.controller.Box(0).state >= 2; });
    const BrovBoxView box = bench.controller.Box(0);
    EXPECT_EQ(box.state, BROV_RESULT_SUCCESS) << bench.Lines(0);
    EXPECT_EQ(box.progress, 100) << "a device done shows a full bar";
    EXPECT_TRUE(bench.Has(0, "UBS(USB Boot Supporter) Load Complete! - (")) << bench.Lines(0);
    EXPECT_TRUE(bench.Has(0, "BOOT Load Complete! - (")) << bench.Lines(0);
    EXPECT_TRUE(bench.Has(0, "Download Session Complete!")) << bench.Lines(0);
    EXPECT_FALSE(bench.Has(0, "[ERROR]")) << bench.Lines(0);
    for (const auto& line : box.lines)
        EXPECT_NE(line.textColour, BROV_GREY) << "the device came back in time";
    EXPECT_EQ(box.caption, "");
    EXPECT_EQ(device.Events().back(), "session-end 1");
    bench.controller.Finish();
    EXPECT_EQ(bench.controller.Enabled(), 1);
    const auto log = ReadBytes(bench.dir / "brov_log.txt");
    const std::string text(log.begin(), log.end());
    EXPECT_EQ(
        text.rfind("============================================\n        BROV V7 -- v1.00\n", 0),
        0u)
        << text;
    EXPECT_NE(text.find("[DEBUG] CBrovDownload::Load_BOOT : Starts (device=0)"), std::string::npos)
        << "debug lines reach the file only";
}

// A device slowed by the machine's load answers later in real time than the
// ping's (300 ms) or the session end's (500 ms) limit; in lockstep the limits
// run in virtual time, which stands still while the device works.
TEST(BrovDownloadController, AnAnswerLateInRealTimeIsInTimeInLockstep) {
    const struct {
        uint16_t command;
        uint32_t lateMs;
    } cases[] = {{BROV_CMD_DEVICE_PING, 400}, {BROV_CMD_DEVICE_SESSION_END, 700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        InstalledClock installed;
        NvOsVirtualClock& clock = installed.clock;
        ControllerBench bench(&clock);
        usbdevsim::SimDeviceConfig config;
        config.port = "slow";
        config.faults = {{usbdevsim::SimFault::Kind::Delay, c.command, 1, 1, c.lateMs}};
        auto& device = bench.usb.Add(config);
        ASSERT_EQ(bench.controller.Setup("Single-Download", &bench.params, 1, 0), 1);
        ASSERT_EQ(bench.controller.Start(), 1);
        bench.RunUntilInLockstep(clock, [&] { return bench.controller.Box(0).state >= 2; });
        EXPECT_EQ(bench.controller.Box(0).state, BROV_RESULT_SUCCESS) << bench.Lines(0);
        EXPECT_TRUE(bench.Has(0, "Download Session Complete!")) << bench.Lines(0);
        const auto events = device.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "session-end 1");
        bench.controller.Finish();
    }
}

// Sixteen devices answering at once on a loaded machine answer later in real
// time than a ping's or a session end's limit; in lockstep they are in time.
TEST(BrovDownloadController, SixteenDevicesAtOnceOneUnpluggedMidWrite) {
    InstalledClock installed;
    NvOsVirtualClock& clock = installed.clock;
    ControllerBench bench(&clock);
    constexpr int kUnpluggedDevice = 5;
    int kUnplugged = -1;  // its slot, in the order the bus lists the devices
    std::vector<usbdevsim::SimDevice*> devices;
    for (int k = 0; k < 16; ++k) {
        usbdevsim::SimDeviceConfig config;
        config.port = "dev" + std::to_string(k);
        config.pullPiece = 1024;
        if (k == kUnpluggedDevice) {
            config.faults = {{usbdevsim::SimFault::Kind::UnplugAfterByte, 0, 1, 1, 2000}};
            config.replugDelayMs = 600000;  // gone for the rest of the test
        }
        devices.push_back(&bench.usb.Add(config));
    }
    ASSERT_EQ(bench.controller.Setup("Multi-Download", &bench.params, 16, 0), 1);
    ASSERT_EQ(bench.controller.Start(), 1);
    for (int k = 0; k < 16; ++k)
        if (bench.controller.Port().GetPortPath(k) == devices[kUnpluggedDevice]->Path())
            kUnplugged = k;
    ASSERT_NE(kUnplugged, -1);
    auto settled = [&] {
        for (int k = 0; k < 16; ++k) {
            const BrovBoxView box = bench.controller.Box(k);
            if (k == kUnplugged
                    ? (box.running || box.lines.empty() || box.lines.back().textColour != BROV_GREY)
                    : box.state < 2)
                return false;
        }
        return true;
    };
    bench.RunUntilInLockstep(clock, settled);
    ASSERT_TRUE(settled()) << [&] {
        std::string text;
        for (int k = 0; k < 16; ++k)
            text += std::to_string(k) + ": state " + std::to_string(bench.controller.Box(k).state) +
                    " running " + std::to_string(bench.controller.Box(k).running) + "\n" +
                    bench.Lines(k);
        return text;
    }();
    std::set<std::string> serials;
    for (int k = 0; k < 16; ++k) {
        if (k == kUnplugged) continue;
        EXPECT_EQ(bench.controller.Box(k).state, BROV_RESULT_SUCCESS) << k << "\n"
                                                                      << bench.Lines(k);
        EXPECT_EQ(bench.controller.Box(k).progress, 100) << k;
        EXPECT_NE(bench.controller.Box(k).caption.find("Port"), std::string::npos);
    }
    for (int k = 0; k < 16; ++k)
        if (k != kUnpluggedDevice) serials.insert(devices[size_t(k)]->Store().Serial());
    EXPECT_EQ(serials.size(), 15u) << "every device its own serial number";
    EXPECT_FALSE(serials.count(""));
    EXPECT_EQ(bench.params.serialCount, 16u) << "one count per device, none taken twice";
    EXPECT_TRUE(bench.Has(kUnplugged, "[ERROR]")) << bench.Lines(kUnplugged);
    EXPECT_FALSE(bench.Has(kUnplugged, "Download Session Complete!"));
    EXPECT_EQ(bench.controller.Box(kUnplugged).state, BROV_RESULT_FAILURE)
        << "pulled mid-write: red, never an empty slot";
    EXPECT_GT(bench.controller.Box(kUnplugged).progress, 0) << "the bar stays where it stopped";
    EXPECT_LT(bench.controller.Box(kUnplugged).progress, 100)
        << "a failed write is not shown as done";
    bench.controller.Finish();
    EXPECT_TRUE(fs::exists(bench.dir / "brov_log15.txt"));
}

// A device that leaves after a load is expected back within 2000 ms of the
// controller's clock. The controller runs on the test's thread, each run until
// the box reaches the state looked for; virtual time moves only when the test
// moves it.
TEST(BrovDownloadController, ComebackWindow) {
    for (const uint32_t back : {1900u, 2100u}) {
        SCOPED_TRACE(back);
        NvOsVirtualClock clock;
        ControllerBench bench(&clock);
        usbdevsim::SimDeviceConfig config;
        config.port = "chip";
        config.personality = "bootrom";
        config.cpuClass = 2;
        config.firmwareZeroRequests = 0;
        config.faults = {{usbdevsim::SimFault::Kind::ReturnNever}};
        auto& device = bench.usb.Add(config);
        ASSERT_EQ(bench.controller.Setup("Single-Download", &bench.params, 1, 0), 1);
        ASSERT_EQ(bench.controller.Start(), 1);
        auto greyLines = [&] {
            int grey = 0;
            for (const auto& line : bench.controller.Box(0).lines)
                grey += line.textColour == BROV_GREY;
            return grey;
        };
        // The boot supporter went in and the device left: the timer runs.
        bench.controller.Run([&] {
            const BrovBoxView box = bench.controller.Box(0);
            return !box.running && !box.busy && box.state == 0;
        });
        ASSERT_TRUE(bench.Has(0, "UBS(USB Boot Supporter) Load Complete! - (")) << bench.Lines(0);
        ASSERT_EQ(greyLines(), 0) << "the load succeeded, so the removal waits\n" << bench.Lines(0);
        clock.AdvanceMillis(back);
        if (back < BROV_COMEBACK_MS) {
            device.Plug();
            bench.controller.Run([&] { return bench.controller.Box(0).state >= 2; });
            EXPECT_EQ(bench.controller.Box(0).state, BROV_RESULT_SUCCESS) << bench.Lines(0);
            EXPECT_EQ(greyLines(), 0) << bench.Lines(0);
        } else {
            // A device that never comes back is a failure that the box shows
            // (and a tool counting results counts).
            std::vector<std::pair<int, int>> results;
            bench.controller.SetResultHook(
                [&](int k, int event) { results.emplace_back(k, event); });
            bench.controller.Run([&] { return greyLines() != 0; });
            const auto lines = bench.controller.Box(0).lines;
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2].text,
                      "[ERROR] The device did not come back within 2 s of its load")
                << bench.Lines(0);
            EXPECT_EQ(lines.back(), (CBROV_LISTBOX_ITEM{"", BROV_NO_COLOUR, BROV_GREY}));
            EXPECT_EQ(greyLines(), 1);
            EXPECT_EQ(bench.controller.Box(0).state, BROV_RESULT_FAILURE);
            EXPECT_EQ(results, (std::vector<std::pair<int, int>>{{0, BROV_RESULT_FAILURE}}));
            // Its later return is a new arrival, worked on afresh.
            device.Plug();
            bench.controller.Run([&] { return bench.controller.Box(0).state == 2; });
            EXPECT_EQ(bench.controller.Box(0).state, BROV_RESULT_SUCCESS) << bench.Lines(0);
        }
    }
}

// A device still on the bus 2 s after its load did not take it: here a boot
// supporter whose ping goes unanswered (as one answering too late would), so
// that the session takes it for a boot ROM and sends it the boot supporter,
// which it ignores. The box fails (a probe ends) instead of waiting for a
// removal that never comes.
TEST(BrovDownloadController, ADeviceThatStaysAfterItsLoadFailsItsBox) {
    for (const int probe : {0, 1}) {
        SCOPED_TRACE(probe ? "probe" : "download");
        InstalledClock installed;
        NvOsVirtualClock& clock = installed.clock;
        ControllerBench bench(&clock);
        usbdevsim::SimDeviceConfig config;
        config.port = "chip";
        config.personality = "ubs";
        config.faults = {{usbdevsim::SimFault::Kind::Silent, BROV_CMD_UBS_PING, 1, 1}};
        auto& device = bench.usb.Add(config);
        std::vector<std::pair<int, int>> results;
        bench.controller.SetResultHook([&](int k, int event) { results.emplace_back(k, event); });
        ASSERT_EQ(bench.controller.Setup("Download", &bench.params, 1, probe), 1);
        ASSERT_EQ(bench.controller.Start(), 1);
        // Virtual time: a box still waiting a minute after the load waits forever.
        const uint64_t minute = clock.MonotonicNanos() + 60000000000u;
        bench.RunUntilInLockstep(clock, [&] {
            return bench.controller.Box(0).state >= 2 || bench.controller.Closed() ||
                   clock.MonotonicNanos() > minute;
        });
        ASSERT_LT(clock.MonotonicNanos(), minute) << bench.Lines(0);
        int loads = 0;
        for (const auto& line : bench.controller.Box(0).lines)
            loads += line.text.rfind("UBS(USB Boot Supporter) Load Complete!", 0) == 0;
        EXPECT_EQ(loads, 1) << bench.Lines(0);
        EXPECT_EQ(device.Personality(), "ubs") << "it never restarted";
        if (probe) {
            EXPECT_EQ(bench.controller.Closed(), 1);
            continue;
        }
        EXPECT_EQ(bench.controller.Box(0).state, BROV_RESULT_FAILURE);
        EXPECT_EQ(bench.controller.Box(0).lines.back().text,
                  "[ERROR] The device did not restart within 2 s of its load");
        EXPECT_EQ(results, (std::vector<std::pair<int, int>>{{0, BROV_RESULT_FAILURE}}));
        EXPECT_EQ(bench.controller.Enabled(), 1);

        // Its slot still follows it: taken off the bus, the box shows it gone.
        device.Unplug();
        bench.RunUntilInLockstep(clock, [&] {
            return bench.controller.Box(0).lines.back().textColour == BROV_GREY ||
                   clock.MonotonicNanos() > 2 * minute;
        });
        EXPECT_EQ(bench.controller.Box(0).lines.back(),
                  (CBROV_LISTBOX_ITEM{"", BROV_NO_COLOUR, BROV_GREY}));
        EXPECT_EQ(bench.controller.Box(0).state, BROV_RESULT_FAILURE) << "a red box stays red";
        bench.controller.Finish();
    }
}

// A removal notice handled only after its device came back and was worked
// on is about the device's earlier stay: the box keeps its result and the
// device is not written again.
TEST(BrovDownloadController, LateRemovalNoticeOfADeviceStillConnected) {
    for (const int count : {1, 2}) {
        SCOPED_TRACE(count);
        ControllerBench bench;
        usbdevsim::SimDeviceConfig config;
        config.port = "chip";
        config.personality = "v7";
        auto& device = bench.usb.Add(config);
        ASSERT_EQ(bench.controller.Setup(count == 1 ? "Single-Download" : "Multi-Download",
                                         &bench.params, count, 0),
                  1);
        ASSERT_EQ(bench.controller.Start(false), 1);
        bench.RunUntil([&] { return bench.controller.Box(0).state >= 2; });
        ASSERT_EQ(bench.controller.Box(0).state, BROV_RESULT_SUCCESS) << bench.Lines(0);
        const size_t events = device.Events().size();
        const size_t lines = bench.controller.Box(0).lines.size();
        bench.controller.OnDeviceRemoval(device.Path());
        // The notice was posted before the run, so it is handled within the
        // first few turns whatever the machine's speed.
        int turns = 0;
        bench.controller.Run([&] { return bench.controller.Box(0).state != 2 || ++turns > 5; }, 10);
        EXPECT_EQ(bench.controller.Box(0).state, BROV_RESULT_SUCCESS) << bench.Lines(0);
        EXPECT_EQ(bench.controller.Box(0).running, 0);
        EXPECT_EQ(bench.controller.Box(0).lines.size(), lines) << bench.Lines(0);
        bench.controller.Finish();
        EXPECT_EQ(device.Events().size(), events) << "no second session";
    }
}

TEST(BrovDownloadController, SetupRefusesSlotCounts) {
    BrovParams params;
    for (const int count : {0, 17, -1}) {
        CBrovDownloadController controller;
        EXPECT_EQ(controller.Setup("Download", &params, count, 0), 0) << count;
    }
}

TEST(BrovDownloadController, ProbeWithoutDeviceClosesAtOnce) {
    ControllerBench bench;
    ASSERT_EQ(bench.controller.Setup("Device Probing", &bench.params, 1, 1), 1);
    bench.controller.Start(false);
    EXPECT_EQ(bench.controller.Closed(), 1);
}

TEST(BrovDownloadController, ProbeReadsTheDeviceAndCloses) {
    ControllerBench bench;
    bench.usb.Add("dev", "v7");
    ASSERT_EQ(bench.controller.Setup("Device Probing", &bench.params, 1, 1), 1);
    ASSERT_EQ(bench.controller.Start(), 1);
    bench.RunUntil([] { return false; });
    EXPECT_EQ(bench.controller.Closed(), 1);
    BrovDiskEntry disk;
    EXPECT_EQ(bench.params.FindDisk("USERDATA", &disk), 1)
        << "the probed disk table stays for the main window";
    EXPECT_EQ(disk.sectors, 131104u);
}

TEST(BrovDownloadController, ClearPortFreesTheSlot) {
    ControllerBench bench;
    bench.params.ClearFileList();
    auto& device = bench.usb.Add("dev", "v7");
    ASSERT_EQ(bench.controller.Setup("Multi-Download", &bench.params, 8, 0), 1);
    ASSERT_EQ(bench.controller.Start(), 1);
    bench.RunUntil([&] { return bench.controller.Box(0).state >= 2; });
    ASSERT_EQ(bench.controller.Box(0).state, BROV_RESULT_SUCCESS) << bench.Lines(0);
    EXPECT_EQ(bench.controller.Box(0).caption, "Port1");
    EXPECT_EQ(bench.params.portNames[0], device.Path()) << "the slot keeps its device";
    bench.controller.ClearPort(0);
    bench.RunUntil([&] { return bench.controller.Box(0).caption == BROV_FREE_PORT; });
    EXPECT_EQ(bench.controller.Box(0).caption, BROV_FREE_PORT);
    EXPECT_EQ(bench.params.portNames[0], BROV_FREE_PORT);
    EXPECT_EQ(bench.controller.Port().GetPortPath(0), BROV_FREE_PORT);
}

namespace {

// Answers a device's question once the test releases it.
class GatedPrompt : public IBrovPrompt {
public:
    explicit GatedPrompt(BrovPromptAnswer answer) : answer_(answer) {}
    BrovPromptAnswer Show(const std::string& text, BrovPromptIcon icon,
                          BrovPromptButtons buttons) override {
        std::unique_lock<std::mutex> lock(lock_);
        asked_.push_back(text);
        EXPECT_EQ(icon, BrovPromptIcon::Question);
        EXPECT_EQ(buttons, BrovPromptButtons::OkCancel);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return answer_;
    }
    bool WaitAsked() {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !asked_.empty(); });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(lock_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> lock(lock_);
        return asked_;
    }

private:
    BrovPromptAnswer answer_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> asked_;
    bool released_ = false;
};

}  // namespace

// The device's question reaches the prompt while its worker runs; a close
// asked for meanwhile is refused, since the worker still uses the port set.
TEST(BrovDownloadController, QuestionAnswersAndCloseWhileItWaits) {
    const struct {
        BrovPromptAnswer answer;
        int state;
        const char* line;  // looked for in the log file
    } cases[] = {
        {BrovPromptAnswer::Ok, BROV_RESULT_SUCCESS,
         "[DEBUG] CBrovPort::DEVICE_Init : Device Init(UPDATE)\n"},
        // On screen "Device Init - Failure" takes the error line's place.
        {BrovPromptAnswer::Cancel, BROV_RESULT_FAILURE,
         "[ERROR] CBrovPort::DEVICE_Init : User cancel\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ControllerBench bench;
        bench.params.ClearFileList();
        usbdevsim::SimDeviceConfig config;
        config.port = "dev";
        config.question = "Update the device?";
        bench.usb.Add(config);
        GatedPrompt prompt(c.answer);
        bench.controller.SetPrompt(&prompt);
        ASSERT_EQ(bench.controller.Setup("Single-Download", &bench.params, 1, 0), 1);
        ASSERT_EQ(bench.controller.Start(), 1);
        ASSERT_TRUE(prompt.WaitAsked());
        bench.controller.RequestClose();
        int looks = 0;
        bench.controller.Run([&] { return ++looks > 1; });  // handles the close request alone
        EXPECT_EQ(bench.controller.Closed(), 0) << "refused while the box runs";
        prompt.Release();
        bench.RunUntil([&] { return bench.controller.Box(0).state >= 2; });
        EXPECT_EQ(prompt.Asked(), std::vector<std::string>{"Update the device?"});
        EXPECT_EQ(bench.controller.Box(0).state, c.state) << bench.Lines(0);
        const auto log = ReadBytes(bench.dir / "brov_log.txt");
        EXPECT_NE(std::string(log.begin(), log.end()).find(c.line), std::string::npos);
        bench.controller.RequestClose();
        bench.RunUntil([] { return false; });
        EXPECT_EQ(bench.controller.Closed(), 1) << "nothing runs any more";
    }
}

// "Save Log" on, but the file cannot be made, or its name is a FIFO (here
// with a reader, so that a write would not wait): the box says so once,
// with the reason, and the download goes on.
TEST(BrovDownloadController, LogFileThatCannotBeCreated) {
    const struct {
        const char* name;
        const char* path;  // below the bench's folder
        const char* reason;
    } cases[] = {
        {"a folder that is not there", "no-such-folder/brov_log.txt", "No such file or directory"},
        {"a FIFO", "fifo/brov_log.txt", "a FIFO, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerBench bench;
        bench.params.ClearFileList();
        bench.params.logFilePath = (bench.dir / c.path).string();
        int reader = -1;
        if (std::string(c.path).rfind("fifo/", 0) == 0) {
            fs::create_directories(bench.dir / "fifo");
            ASSERT_EQ(mkfifo(bench.params.logFilePath.c_str(), 0600), 0);
            reader = open(bench.params.logFilePath.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        }
        bench.usb.Add("dev", "v7");
        ASSERT_EQ(bench.controller.Setup("Single-Download", &bench.params, 1, 0), 1);
        EXPECT_EQ(bench.controller.Start(), 0);
        bench.RunUntil([&] { return bench.controller.Box(0).state >= 2; });
        EXPECT_EQ(bench.controller.Box(0).state, BROV_RESULT_SUCCESS) << bench.Lines(0);
        const auto lines = bench.controller.Box(0).lines;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(),
                  (CBROV_LISTBOX_ITEM{"[ERROR] Log file " + bench.params.logFilePath +
                                          " cannot be created: " + c.reason,
                                      BrovRgb(255, 50, 50), BrovRgb(255, 255, 255)}));
        int errors = 0;
        for (const auto& line : lines) errors += line.text.rfind("[ERROR]", 0) == 0;
        EXPECT_EQ(errors, 1) << bench.Lines(0);
        if (reader >= 0) {
            char byte;
            EXPECT_LE(read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
            close(reader);
            EXPECT_TRUE(fs::is_fifo(bench.params.logFilePath));
        }
    }
}
