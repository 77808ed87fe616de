// A Canvas that keeps what was drawn, for tests of Qt-free paint code:
// check the list of operations, or ask what covers a pixel.
//
//   nvui::RecordingCanvas canvas;
//   PaintSkyView(state, canvas, 192, 244);
//   EXPECT_THAT(canvas.Texts(), Contains(" DATE 2022/01/01  UTC 120000.0"));
//   EXPECT_EQ(canvas.ops()[5], CanvasOp::Fill({96, 110, 98, 112}, kBlue));
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Canvas.h"

namespace nvui {

struct CanvasOp {
    enum class Kind { Fill, Pixel, Line, Ellipse, Text };
    Kind kind = Kind::Fill;
    Rect rect;           // Fill, Ellipse, Text; Pixel: {x, y, x + 1, y + 1}; Line: {x0, y0, x1, y1}
    COLORREF color = 0;  // fill, pixel, line, pen or text colour
    std::optional<COLORREF> brush;  // Ellipse only
    std::string text;               // Text only
    unsigned flags = 0;             // Text only

    static CanvasOp Fill(const Rect& r, COLORREF c) { return {Kind::Fill, r, c, {}, {}, 0}; }
    static CanvasOp Pixel(std::int32_t x, std::int32_t y, COLORREF c) {
        return {Kind::Pixel, {x, y, x + 1, y + 1}, c, {}, {}, 0};
    }
    static CanvasOp Line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                         COLORREF c) {
        return {Kind::Line, {x0, y0, x1, y1}, c, {}, {}, 0};
    }
    static CanvasOp Ellipse(const Rect& r, COLORREF pen, std::optional<COLORREF> brush) {
        return {Kind::Ellipse, r, pen, brush, {}, 0};
    }
    static CanvasOp Text(const Rect& r, std::string t, COLORREF c, unsigned f = 0) {
        return {Kind::Text, r, c, {}, std::move(t), f};
    }
    friend bool operator==(const CanvasOp&, const CanvasOp&) = default;
};

// Readable in test failures: "Fill {3, 4, 10, 12} #ff0000".
std::ostream& operator<<(std::ostream& out, const CanvasOp& op);

class RecordingCanvas : public Canvas {
public:
    void FillRect(const Rect& rect, COLORREF color) override;
    void SetPixel(std::int32_t x, std::int32_t y, COLORREF color) override;
    void Line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
              COLORREF color) override;
    void Ellipse(const Rect& rect, COLORREF pen, std::optional<COLORREF> brush) override;
    void DrawText(const Rect& rect, std::string_view text, COLORREF color,
                  unsigned flags = 0) override;

    const std::vector<CanvasOp>& ops() const { return ops_; }
    void Clear() { ops_.clear(); }
    // The texts drawn, in order.
    std::vector<std::string> Texts() const;
    // The colour that fills, pixels, and horizontal, vertical and 45-degree
    // lines leave at (x, y), the last one drawn winning; none when nothing of
    // those covers it. Only these have pixels every rasteriser agrees on:
    // check other lines, ellipses and text by their operations.
    std::optional<COLORREF> ColorAt(std::int32_t x, std::int32_t y) const;

private:
    std::vector<CanvasOp> ops_;
};

}  // namespace nvui
