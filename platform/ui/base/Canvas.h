// What a window draws on, without Qt: the Qt-free paint code of a view
// (a sky view, a box, an owner-drawn button) writes to a Canvas; the widget
// hands it a nvui::PainterCanvas (platform/ui/qt) in its paintEvent, and
// tests hand it a RecordingCanvas.
//
// Coordinates are pixels of the window's client area. Rectangles follow the
// device-context convention the views were written for: (left, top) is
// inside, (right, bottom) is not, so FillRect({0, 0, 2, 2}, c) sets four
// pixels and an ellipse in {0, 30, W, H} touches columns 0 and W - 1.
//
//   void PaintBar(nvui::Canvas& c, int level) {
//       c.FillRect({3, 60 - level, 17, 60}, nvui::Rgb(0, 0, 255));
//       c.DrawText({3, 60, 17, 74}, std::to_string(level), nvui::kWhite);
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nvui {

// 0x00bbggrr: red in the low byte, as the views' colour constants are written.
using COLORREF = std::uint32_t;

constexpr COLORREF Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}
constexpr std::uint8_t RedOf(COLORREF c) {
    return std::uint8_t(c & 0xFF);
}
constexpr std::uint8_t GreenOf(COLORREF c) {
    return std::uint8_t((c >> 8) & 0xFF);
}
constexpr std::uint8_t BlueOf(COLORREF c) {
    return std::uint8_t((c >> 16) & 0xFF);
}

inline constexpr COLORREF kBlack = 0x000000;
inline constexpr COLORREF kWhite = 0xFFFFFF;

struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    constexpr std::int32_t Width() const { return right - left; }
    constexpr std::int32_t Height() const { return bottom - top; }
    constexpr bool Empty() const { return right <= left || bottom <= top; }
    constexpr bool Contains(std::int32_t x, std::int32_t y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// Placement of text in its rectangle; one horizontal and one vertical flag,
// or'ed. The text is one line, clipped to the rectangle.
enum TextFlags : unsigned {
    kTextLeft = 0x0,
    kTextCenter = 0x1,
    kTextRight = 0x2,
    kTextTop = 0x0,
    kTextVCenter = 0x4,
    kTextBottom = 0x8,
};

class Canvas {
public:
    virtual ~Canvas() = default;
    // Fills the pixels of rect; an empty rectangle draws nothing.
    virtual void FillRect(const Rect& rect, COLORREF color) = 0;
    virtual void SetPixel(std::int32_t x, std::int32_t y, COLORREF color) = 0;
    // A one-pixel line from (x0, y0) up to, not including, (x1, y1).
    virtual void Line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                      COLORREF color) = 0;
    // The ellipse inscribed in rect, outlined one pixel wide in pen and filled
    // with brush (none: the inside is left as it was).
    virtual void Ellipse(const Rect& rect, COLORREF pen, std::optional<COLORREF> brush) = 0;
    // UTF-8 text in color on a transparent background, in the window's font.
    virtual void DrawText(const Rect& rect, std::string_view text, COLORREF color,
                          unsigned flags = 0) = 0;
};

}  // namespace nvui
