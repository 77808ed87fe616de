// The downloaders' window tests' time: a virtual clock that runs in real
// time while what it follows says so and stands still otherwise, so that a
// machine too loaded to run a device in time (to bring it back within its
// comeback window, to answer a ping within 300 ms) cannot fail it. It moves
// by the real time since its last look, at most 10 ms a look. For the whole
// process it is also the clock of the transfers, so that their limits run on
// it too.
#pragma once

#include "DlkUsbTransport.h"
#include "NvOsClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace brovtest {

class WindowTime {
public:
    enum Scope { kWindowOnly, kWholeProcess };
    explicit WindowTime(Scope scope = kWindowOnly) : wholeProcess_(scope == kWholeProcess) {
        if (wholeProcess_) NvOsClockInstall(&clock);
    }
    ~WindowTime() {
        stop_ = true;
        if (runner_.joinable()) runner_.join();
        if (wholeProcess_) NvOsClockInstall(nullptr);
    }
    WindowTime(const WindowTime&) = delete;
    WindowTime& operator=(const WindowTime&) = delete;

    // Time starts to run, while runs() says so.
    void Follow(std::function<bool()> runs) {
        runs_ = std::move(runs);
        runner_ = std::thread([this] { Run(); });
    }
    // Whether the device's folder is on the bus.
    static bool OnTheBus(const std::string& device) {
        const auto present =
            dlkusb::ListDevices(std::filesystem::path(device).parent_path().string());
        return std::find(present.begin(), present.end(), device) != present.end();
    }
    // From now on time runs whatever the devices do (and runs() is no
    // longer called, so that what it reads may go).
    void RunFreely() {
        std::lock_guard<std::mutex> lock(lock_);
        free_ = true;
    }
    NvOsVirtualClock clock;

private:
    void Run() {
        auto last = std::chrono::steady_clock::now();
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = std::chrono::steady_clock::now();
            const auto step = std::min<std::chrono::steady_clock::duration>(
                now - last, std::chrono::milliseconds(10));
            last = now;
            std::lock_guard<std::mutex> lock(lock_);
            if (free_ || runs_())
                clock.Advance(
                    uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(step).count()));
        }
    }
    const bool wholeProcess_;
    std::function<bool()> runs_;
    std::mutex lock_;
    bool free_ = false;
    std::atomic<bool> stop_{false};
    std::thread runner_;
};

}  // namespace brovtest
