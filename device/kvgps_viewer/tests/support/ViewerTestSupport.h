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
#include "NmeaState.h"
#include "NvOsClock.h"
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

    void FillRect(const ViewRect& rect, TrackBrush brush) override {
        fills.push_back({rect, brush});
    }
    void SetBlackPixel(int32_t x, int32_t y) override { pixels.emplace_back(x, y); }
    void DrawText(const std::string& text, const ViewRect& rect) override {
        texts.push_back({text, rect});
    }
    void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) override {
        lines.push_back({x0, y0, x1, y1});
    }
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

// One epoch of the engine (a GGA and an RMC of the same second, status 'A'
// fixed or 'V' not) `ms` milliseconds after the bookkeeping's last reset,
// which happened at resetAtMs on clock; the clock moves there first.
inline void FeedEpoch(NmeaState& nmea, NvOsVirtualClock& clock, uint64_t resetAtMs, uint64_t ms,
                      char status) {
    const uint64_t now = clock.MonotonicNanos() / 1000000 - resetAtMs;
    if (ms > now) clock.AdvanceMillis(ms - now);
    const std::string text =
        Sentence("GPGGA,1.00,3730.4676,N,12703.9461,E,1,07,1.2,45.6,M,,M,,0000") +
        Sentence(std::string("GPRMC,1.00,") + status +
                 ",3730.4676,N,12703.9461,E,0.0,0.0,181209,,A");
    ASSERT_TRUE(nmea.ParseBuffer(text));
    nmea.UpdateFixState();
}
