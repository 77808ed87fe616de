// What the hardware pages' tests share: the debug output as one text, and
// the kernel model installed for the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceDebug.h"
#include "DeviceKernel.h"

class HardwarePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeviceDebugSetSink([this](const std::string& text) {
            std::lock_guard<std::mutex> guard(mutex_);
            debug_ += text;
        });
        kernel_.Install();
        DeviceKernelClearRequests();
    }
    void TearDown() override {
        kernel_.Uninstall();
        DeviceDebugSetSink(nullptr);
    }
    // The debug text since the last call.
    std::string TakeDebug() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::string text;
        text.swap(debug_);
        return text;
    }
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    KernelModel kernel_;

private:
    std::mutex mutex_;
    std::string debug_;
};

// The page's UI thread in a test: posted tasks wait until the test runs them.
class PostedTasks {
public:
    std::function<void(std::function<void()>)> Dispatcher() {
        return [this](std::function<void()> task) {
            std::lock_guard<std::mutex> guard(mutex_);
            tasks_.push_back(std::move(task));
            ++posted_;
            changed_.notify_all();
        };
    }
    // Waits (real time, 10 s at most) until n tasks were posted in all; false on time-out.
    bool WaitPosted(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return posted_ >= n; });
    }
    // Runs what is queued, and what those tasks post, until nothing is left.
    void RunAll() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (tasks_.empty()) return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
    }
    // Runs tasks as they come until n were posted in all (real time, 10 s
    // at most); false on time-out.
    bool RunUntilPosted(size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            RunAll();
            std::unique_lock<std::mutex> lock(mutex_);
            if (posted_ >= n) return true;
            if (!changed_.wait_until(lock, deadline,
                                     [&] { return !tasks_.empty() || posted_ >= n; }))
                return false;
        }
    }
    size_t Posted() {
        std::lock_guard<std::mutex> guard(mutex_);
        return posted_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    size_t posted_ = 0;
};
