// Test helpers of the viewer core: a draw context that records what is
// drawn, a capture of the debug output, a scratch device root, and NMEA
// sentences with their checksums.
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

// A fresh device root for the test, removed afterwards.
class ScratchDeviceRoot {
public:
    ScratchDeviceRoot() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("kvgps-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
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

// "$" + body + "*HH\r\n" with the body's checksum.
inline std::string Sentence(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}
