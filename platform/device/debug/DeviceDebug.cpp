/*
 * Formats debug texts and routes them to an installed sink or, with the tag in front, to the OS
 * layer. One mutex guards the tag and the sink, and it is released before either destination is
 * called.
 */
#include "DeviceDebug.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "NvOsSystemServices.h"

namespace {

std::mutex gMutex;
std::string gTag;
DeviceDebugSink gSink;

}  // namespace

void DeviceDebugSetProgram(const char* tag) {
    std::lock_guard<std::mutex> guard(gMutex);
    gTag = tag ? tag : "";
}

void DeviceDebugSetSink(DeviceDebugSink sink) {
    std::lock_guard<std::mutex> guard(gMutex);
    gSink = std::move(sink);
}

void DeviceDebugOutput(const std::string& text) {
    std::unique_lock<std::mutex> guard(gMutex);
    if (gSink) {
        // Copied under the lock and called after it, so a sink that itself calls these functions
        // does not deadlock on the non-recursive mutex.
        DeviceDebugSink sink = gSink;
        guard.unlock();
        sink(text);
        return;
    }
    const std::string line =
        (gTag.empty() || text.find(gTag) != std::string::npos) ? text : gTag + " " + text;
    guard.unlock();
    // The OS layer takes at most 512 characters a call.
    for (size_t at = 0; at < line.size(); at += 512) NvOsDebugOutput(line.substr(at, 512).c_str());
}

void DeviceDebugPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its va_list, so the writing pass needs the other one.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<size_t>(n));
    }
    va_end(args);
    DeviceDebugOutput(text);
}
