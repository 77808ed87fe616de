// What the track draws on: the track view's device context, or a recording
// context in tests.
#pragma once

#include <cstdint>
#include <string>

struct ViewRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

enum class TrackBrush { Black, Fix };

class TrackDrawContext {
public:
    virtual ~TrackDrawContext() = default;
    // Fills (left, top) up to, not including, (right, bottom).
    virtual void FillRect(const ViewRect& rect, TrackBrush brush) = 0;
    virtual void SetBlackPixel(int32_t x, int32_t y) = 0;
    // Black text on a transparent background inside rect.
    virtual void DrawText(const std::string& text, const ViewRect& rect) = 0;
    // A line with the default pen.
    virtual void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) = 0;
};
