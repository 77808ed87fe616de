// Test helpers of the viewer core: a draw context that records what is
// drawn, a capture of the debug output, and NMEA sentences with their
// checksums (the scratch device root comes with the platform's helpers).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceDebug.h"
#include "NvOsSystemServices.h"
#include "TrackDraw.h"
#include "support/DeviceTestSupport.h"

struct RecordingDrawContext : TrackDrawContext {
    struct Fill {
        ViewRect rect;
        TrackBrush brush;
    };
    struct Text {
        std::string text;
        ViewRect rect;
    };
    struct Segment {
        int32_t x0, y0, x1, y1;
    };
    std::vector<Fill> fills;
    std::vector<std::pair<int32_t, int32_t>> pixels;
    std::vector<Text> texts;
    std::vector<Segment> lines;

    void FillRect(const ViewRect& rect, TrackBrush brush) override { fills.push_back({rect, brush}); }
    void SetBlackPixel(int32_t x, int32_t y) override { pixels.emplace_back(x, y); }
    void DrawText(const std::string& text, const ViewRect& rect) override { texts.push_back({text, rect}); }
    void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) override { lines.push_back({x0, y0, x1, y1}); }
};

// Collects every debug text while it lives.
class DebugCapture {
public:
    DebugCapture() {
        DeviceDebugSetSink([this](const std::string& text) {
            std::lock_guard<std::mutex> guard(mutex_);
            text_ += text;
        });
    }
    ~DebugCapture() { DeviceDebugSetSink(nullptr); }
    std::string Text() {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_;
    }
    bool Contains(const std::string& part) { return Text().find(part) != std::string::npos; }

private:
    std::mutex mutex_;
    std::string text_;
};

// "$" + body + "*HH\r\n" with the body's checksum.
inline std::string Sentence(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}
