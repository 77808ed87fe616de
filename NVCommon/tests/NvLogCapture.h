// Test helper: captures what the lowest layers log while it is alive.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "NvBaseLog.h"

class NvLogCapture {
public:
    NvLogCapture() { NvBaseLogSetHook(&NvLogCapture::Hook, this); }
    ~NvLogCapture() { NvBaseLogSetHook(nullptr, nullptr); }

    // Returns a copy made under the mutex, so the caller can go through it while other threads
    // still log.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    std::vector<std::string> Traces() {
        std::lock_guard<std::mutex> guard(mutex_);
        return traces_;
    }

private:
    // ENvBaseLogTrace texts go to traces_ and those of other kinds to lines_. The text is copied
    // into a std::string, so the pointer is needed only during the call.
    static void Hook(void* user, ENvBaseLogKind kind, uint32_t, uint32_t, const char* text) {
        auto* self = static_cast<NvLogCapture*>(user);
        std::lock_guard<std::mutex> guard(self->mutex_);
        (kind == ENvBaseLogTrace ? self->traces_ : self->lines_).push_back(text);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> traces_;
};
