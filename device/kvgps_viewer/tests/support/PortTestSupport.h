// A GPS port on a pseudo-terminal, driven pass by pass in virtual time: the
// test plays the engine on the master side and advances the reader's clock
// 100 ms at a time.
#pragma once

#include <sys/ioctl.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceRegistry.h"
#include "GpsSerialPort.h"
#include "NvOsClock.h"
#include "support/NvPtyPair.h"
#include "support/ViewerTestSupport.h"

// A virtual clock that tells when its sleeper has started a sleep.
class PassClock : public NvOsVirtualClock {
public:
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   uint64_t deadline_ns, const std::function<bool()>& pred) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++sleeps_;
        }
        slept_.notify_all();
        return NvOsVirtualClock::WaitUntil(lock, cv, deadline_ns, pred);
    }
    uint64_t Sleeps() {
        std::lock_guard<std::mutex> guard(mutex_);
        return sleeps_;
    }
    // Waits (real time, bounded) until more than n sleeps have started.
    bool WaitSleepsAbove(uint64_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return slept_.wait_for(lock, std::chrono::seconds(10), [&] { return sleeps_ > n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable slept_;
    uint64_t sleeps_ = 0;
};

// Sleeps end at once (time moves to their deadline): waits of the
// user-interface thread in tests that do not look at time.
class InstantClock : public NvOsVirtualClock {
public:
    void SleepUntil(uint64_t deadline_ns) override {
        const uint64_t now = MonotonicNanos();
        if (deadline_ns > now) Advance(deadline_ns - now);
    }
};

// What the reader handed to the UI thread.
struct RecordingHost : GpsPortHost {
    struct HandOver {
        uint32_t message;
        std::string text;
        bool reset;
        uint32_t resetTick;
    };
    std::mutex mutex;
    std::vector<HandOver> handOvers;
    int openResets = 0;
    std::function<void()> duringHandOver;

    void ResetTrackAndFix() override {
        std::lock_guard<std::mutex> guard(mutex);
        ++openResets;
    }
    void Take(uint32_t message, PortText& text, bool clear) {
        {
            auto lock = text.Lock();
            HandOver h{message, std::string(text.Text()), false, 0};
            h.reset = text.TakeReset(&h.resetTick);
            if (clear) text.Clear();
            std::lock_guard<std::mutex> guard(mutex);
            handOvers.push_back(h);
        }
        if (duringHandOver) duringHandOver();
    }
    void OnNmeaReady(PortText& text) override { Take(kWmNmeaReady, text, true); }
    void OnAidData(PortText& text) override { Take(kWmAidData, text, false); }
    std::vector<HandOver> Seen() {
        std::lock_guard<std::mutex> guard(mutex);
        return handOvers;
    }
};

// Sets "Index" under HKEY_LOCAL_MACHINE\Drivers\BuiltIn\GPS, or removes it (-1).
inline void SetGpsIndex(int64_t index) {
    auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Drivers\\BuiltIn\\GPS");
    ASSERT_TRUE(key.has_value());
    if (index < 0)
        key->DeleteValue("Index");
    else
        ASSERT_TRUE(key->SetDword("Index", static_cast<uint32_t>(index)));
}

// Bytes waiting at the slave side (without taking them).
inline bool WaitSlaveHolds(const std::string& slave, size_t bytes) {
    const int fd = open(slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    bool ok = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        int n = 0;
        if (ioctl(fd, FIONREAD, &n) == 0 && static_cast<size_t>(n) >= bytes) {
            ok = true;
            break;
        }
        std::this_thread::yield();
    }
    close(fd);
    return ok;
}
