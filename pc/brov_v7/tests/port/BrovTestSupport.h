// Shared by the port and operation tests: a recording slot sink, a scripted
// prompt, a scratch runtime directory with simulated devices, and a raw
// device for byte-level checks.
#pragma once

#include "BrovParams.h"
#include "BrovPort.h"
#include "DlkUsbDeviceSide.h"
#include "DlkUsbTransport.h"
#include "NvOsClock.h"
#include "SimDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brovtest {

// Lines as a device box would show them: "E func : text", "I text", ...
class RecordingSink : public CDownloadBase {
public:
    void SetProgress(int percent) override {
        std::lock_guard<std::mutex> lock(lock_);
        progress_.push_back(percent);
    }
    void LogFunc(int level, const char* function, const char* text) override {
        Add(level, std::string(function) + " : " + text);
    }
    void Log(int level, const char* text) override { Add(level, text); }
    void Result(int event) override {
        std::lock_guard<std::mutex> lock(lock_);
        results_.push_back(event);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(lock_);
        return lines_;
    }
    // Error lines only, without their prefix.
    std::vector<std::string> Errors() const {
        std::vector<std::string> out;
        for (const std::string& line : Lines())
            if (line.rfind("E ", 0) == 0) out.push_back(line.substr(2));
        return out;
    }
    bool Has(const std::string& line) const {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::vector<int> Progress() const {
        std::lock_guard<std::mutex> lock(lock_);
        return progress_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.clear();
        progress_.clear();
    }

private:
    void Add(int level, const std::string& text) {
        static const char* const kPrefix[] = {"D ", "I ", "R ", "E "};
        if (level < 0 || level > 3) return;
        std::lock_guard<std::mutex> lock(lock_);
        if (level == 2 && !lines_.empty()) lines_.pop_back();
        lines_.push_back(kPrefix[level] + text);
    }
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    std::vector<int> progress_;
    std::vector<int> results_;
};

class ScriptedPrompt : public IBrovPrompt {
public:
    explicit ScriptedPrompt(BrovPromptAnswer answer = BrovPromptAnswer::Ok) : answer_(answer) {}
    BrovPromptAnswer Show(const std::string& text, BrovPromptIcon, BrovPromptButtons) override {
        std::lock_guard<std::mutex> lock(lock_);
        asked_.push_back(text);
        return answer_;
    }
    std::vector<std::string> Asked() const {
        std::lock_guard<std::mutex> lock(lock_);
        return asked_;
    }

private:
    BrovPromptAnswer answer_;
    mutable std::mutex lock_;
    std::vector<std::string> asked_;
};

// A scratch folder holding the runtime directory and the device stores; the
// stand-in is pointed at it for the test's lifetime.
class ScratchUsb {
public:
    ScratchUsb() {
        char pattern[] = "/tmp/brovusbXXXXXX";
        base_ = mkdtemp(pattern);
        root_ = base_ + "/usb";
        std::filesystem::create_directory(root_);
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        dlkusb::SetRuntimeDir(root_);
    }
    ~ScratchUsb() {
        devices_.clear();
        dlkusb::SetRuntimeDir("");
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }
    const std::string& Root() const { return root_; }
    const std::string& Base() const { return base_; }
    bool DevicesWaitOnThePc(bool unreadIsWork = true) const {
        for (const auto& device : devices_)
            if (!device->WaitsOnThePc(unreadIsWork)) return false;
        return true;
    }

    usbdevsim::SimDevice& Add(usbdevsim::SimDeviceConfig config, bool wait = true) {
        auto device =
            std::make_unique<usbdevsim::SimDevice>(root_, base_ + "/store/" + config.port, config);
        std::string error;
        EXPECT_TRUE(device->Start(&error)) << error;
        if (wait) {
            EXPECT_TRUE(device->WaitPresent({}, usbdevsim::kFarNetMs)) << config.port;
        }
        devices_.push_back(std::move(device));
        return *devices_.back();
    }
    usbdevsim::SimDevice& Add(const std::string& port, const std::string& personality = "v7") {
        usbdevsim::SimDeviceConfig config;
        config.port = port;
        config.personality = personality;
        return Add(config);
    }

private:
    std::string base_;
    std::string root_;
    std::vector<std::unique_ptr<usbdevsim::SimDevice>> devices_;
};

// Moves the clock in lockstep with the devices until done: only when the PC
// waits on the virtual clock (a scan giving a leaving device its second, a
// transfer's time-out, a pause) and every device waits on the PC does the
// clock move on, to the earliest deadline. A device slowed by the machine's
// load then never loses to a time-out.
//
// Without pcThreads the PC is one thread: it waits whenever a deadline is
// held, and an answer it has not read yet is its work. With several PC
// threads, pcThreads says how many take part at the moment; the clock moves
// only while that many wait on it, so none is between two transfers (a PC
// thread may then pause with an answer unread). After two minutes of real
// time the clock moves on regardless: a run gone wrong fails its checks
// instead of hanging.
inline void AdvanceClockUntil(NvOsVirtualClock& clock, const ScratchUsb& usb,
                              const std::atomic<bool>& done,
                              const std::function<uint32_t()>& pcThreads = {}) {
    const auto netAt = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    const auto quiet = [&] {
        if (std::chrono::steady_clock::now() > netAt) return true;
        if (!pcThreads) return usb.DevicesWaitOnThePc();
        return clock.TimedWaiters() >= pcThreads() && usb.DevicesWaitOnThePc(false);
    };
    while (!done) {
        // Settled after the first look: a wait whose pipe a device has just
        // filled or drained leaves before its deadline could be taken for
        // due; the second look sees a PC thread that left its wait.
        const uint64_t deadline = clock.NextDeadline();
        if (deadline == kNvOsNoDeadline || !quiet() || clock.SettledNextDeadline() != deadline ||
            !quiet()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const uint64_t now = clock.MonotonicNanos();
        if (deadline > now) clock.Advance(deadline - now);
        // The woken waiter leaves on its own time: moving the clock again
        // before it has would run the work's timers early.
        while (!done && clock.NextDeadline() == deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs work on its own thread with the clock moved in lockstep meanwhile.
inline void RunAdvancingClock(NvOsVirtualClock& clock, const ScratchUsb& usb,
                              const std::function<void()>& work,
                              const std::function<uint32_t()>& pcThreads = {}) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    AdvanceClockUntil(clock, usb, done, pcThreads);
    worker.join();
}

// The same lockstep from a thread of its own while it lives, for PC work
// that stays on the caller's thread (a window's). Devices are added before
// it starts.
class AdvancingClock {
public:
    AdvancingClock(NvOsVirtualClock& clock, const ScratchUsb& usb,
                   std::function<uint32_t()> pcThreads = {})
        : thread_([this, &clock, &usb, pcThreads = std::move(pcThreads)] {
              AdvanceClockUntil(clock, usb, stop_, pcThreads);
          }) {}
    ~AdvancingClock() {
        stop_ = true;
        thread_.join();
    }
    AdvancingClock(const AdvancingClock&) = delete;
    AdvancingClock& operator=(const AdvancingClock&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A port set whose slots report to recording sinks, bound to the present
// devices as the window does it.
class SlotSet {
public:
    explicit SlotSet(int count, IBrovPrompt* prompt = nullptr) : sinks_(size_t(count)) {
        port_.SetPrompt(prompt);
        EXPECT_EQ(port_.Create(count), 1);
        for (int i = 0; i < count; ++i) {
            port_.SetDownloadBase(i, &sinks_[size_t(i)]);
            port_.SetPortPath(i, BROV_FREE_PORT);
        }
    }
    // Check_DlkUsbPortChange, then each slot's event taken and cleared.
    int Refresh() {
        const int changed = port_.Check_DlkUsbPortChange();
        for (int i = 0; i < port_.GetCount(); ++i) {
            port_.GetPortEvent(i);
            port_.ClearPortEvent(i);
        }
        return changed;
    }
    CBrovPort& Port() { return port_; }
    RecordingSink& Sink(int i) { return sinks_[size_t(i)]; }

private:
    CBrovPort port_;
    std::vector<RecordingSink> sinks_;
};

// A device played by the test itself: it records every packet the PC writes
// and sends whatever the test gives it.
class RawDevice {
public:
    RawDevice(const std::string& root, const std::string& name) {
        std::string error;
        EXPECT_TRUE(folder_.Publish(root, name, &error)) << error;
    }
    ~RawDevice() {
        for (int fd : {toPc_, fromPc_})
            if (fd >= 0) close(fd);
    }
    std::string Path() const { return folder_.Path(); }
    // Accepts the PC's two connections (after the PC opened the port).
    void Accept() {
        toPc_ = AcceptOn(folder_.ReadPipeListener());
        fromPc_ = AcceptOn(folder_.WritePipeListener());
    }
    void Send(const void* data, size_t length) const {
        ASSERT_EQ(send(toPc_, data, length, MSG_NOSIGNAL), ssize_t(length));
    }
    void Send(const BROV_RESPONSE_T& response) const {
        const auto bytes = PackResponse(response);
        Send(bytes.data(), bytes.size());
    }
    // Every packet waiting from the PC, each as one vector.
    std::vector<std::vector<uint8_t>> Packets(int waitMs = 200) const {
        std::vector<std::vector<uint8_t>> packets;
        for (;;) {
            pollfd p{fromPc_, POLLIN, 0};
            if (poll(&p, 1, packets.empty() ? waitMs : 20) <= 0) return packets;
            std::vector<uint8_t> packet(70000);
            const ssize_t n = recv(fromPc_, packet.data(), packet.size(), 0);
            if (n <= 0) return packets;
            packet.resize(size_t(n));
            packets.push_back(std::move(packet));
        }
    }

private:
    static int AcceptOn(int listener) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return -1;
        return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    dlkusb::DeviceFolder folder_;
    int toPc_ = -1;
    int fromPc_ = -1;
};

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> Pattern(size_t length, unsigned seed) {
    std::vector<uint8_t> bytes(length);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return bytes;
}

inline std::string Hex(const uint8_t* data, size_t length) {
    static const char* const kDigits = "0123456789abcdef";
    std::string text;
    for (size_t k = 0; k < length; ++k) {
        text += kDigits[data[k] >> 4];
        text += kDigits[data[k] & 15];
    }
    return text;
}

// Parameters with a fixed address and clock for the serial numbers.
inline void FixSerialSources(BrovParams& params) {
    params.SetMacProvider([](std::array<uint8_t, 6>* mac) {
        *mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        return true;
    });
    params.SetLocalTimeProvider([] {
        std::tm t{};
        t.tm_year = 126;
        t.tm_mon = 11;
        t.tm_mday = 14;
        return t;
    });
}

}  // namespace brovtest
