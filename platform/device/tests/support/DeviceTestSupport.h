// Test helpers of the device platform's users: a scratch device root for
// one test, and a virtual clock that counts reads of the time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "NvOsClock.h"
#include "NvOsSystemServices.h"

// A fresh device root for the running test, removed afterwards. In memory
// (/dev/shm where there is one) for tests that write through to the medium,
// which a disk would make slow.
class ScratchDeviceRoot {
public:
    explicit ScratchDeviceRoot(bool inMemory = false) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::filesystem::path base = inMemory && std::filesystem::is_directory("/dev/shm")
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        path_ = base / ("devroot-" + std::to_string(getpid()) + "-" + info->test_suite_name() +
                        "-" + info->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        NvOsDeviceRootSet(path_.c_str());
    }
    ~ScratchDeviceRoot() {
        NvOsDeviceRootSet(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Counts reads of the time: the first read of a timed wait is the wait
// taking its deadline, after which the test may move time on.
class CountingClock : public NvOsVirtualClock {
public:
    uint64_t MonotonicNanos() override {
        const uint64_t now = NvOsVirtualClock::MonotonicNanos();
        ++reads;
        return now;
    }
    std::atomic<int> reads{0};
};
