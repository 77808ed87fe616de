#include "RecordingCanvas.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace nvui {

namespace {

const char* KindName(CanvasOp::Kind kind) {
    switch (kind) {
        case CanvasOp::Kind::Fill:
            return "Fill";
        case CanvasOp::Kind::Pixel:
            return "Pixel";
        case CanvasOp::Kind::Line:
            return "Line";
        case CanvasOp::Kind::Ellipse:
            return "Ellipse";
        case CanvasOp::Kind::Text:
            return "Text";
    }
    return "?";
}

std::string Hex(COLORREF c) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", RedOf(c), GreenOf(c), BlueOf(c));
    return text;
}

// A line whose pixels no rasteriser disputes covers (x, y).
bool ExactLineCovers(const Rect& l, std::int32_t x, std::int32_t y, bool* exact) {
    const std::int32_t dx = l.right - l.left, dy = l.bottom - l.top;
    *exact = dx == 0 || dy == 0 || std::abs(dx) == std::abs(dy);
    if (!*exact) return false;
    const std::int32_t steps = std::max(std::abs(dx), std::abs(dy));
    const std::int32_t sx = (dx > 0) - (dx < 0), sy = (dy > 0) - (dy < 0);
    for (std::int32_t i = 0; i < steps; ++i)
        if (l.left + i * sx == x && l.top + i * sy == y) return true;
    return false;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const CanvasOp& op) {
    out << KindName(op.kind) << " {" << op.rect.left << ", " << op.rect.top << ", " << op.rect.right
        << ", " << op.rect.bottom << "} " << Hex(op.color);
    if (op.kind == CanvasOp::Kind::Ellipse)
        out << " brush " << (op.brush ? Hex(*op.brush) : "none");
    if (op.kind == CanvasOp::Kind::Text) out << " \"" << op.text << "\" flags " << op.flags;
    return out;
}

void RecordingCanvas::FillRect(const Rect& rect, COLORREF color) {
    ops_.push_back(CanvasOp::Fill(rect, color));
}

void RecordingCanvas::SetPixel(std::int32_t x, std::int32_t y, COLORREF color) {
    ops_.push_back(CanvasOp::Pixel(x, y, color));
}

void RecordingCanvas::Line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                           COLORREF color) {
    ops_.push_back(CanvasOp::Line(x0, y0, x1, y1, color));
}

void RecordingCanvas::Ellipse(const Rect& rect, COLORREF pen, std::optional<COLORREF> brush) {
    ops_.push_back(CanvasOp::Ellipse(rect, pen, brush));
}

void RecordingCanvas::DrawText(const Rect& rect, std::string_view text, COLORREF color,
                               unsigned flags) {
    ops_.push_back(CanvasOp::Text(rect, std::string(text), color, flags));
}

std::vector<std::string> RecordingCanvas::Texts() const {
    std::vector<std::string> texts;
    for (const CanvasOp& op : ops_)
        if (op.kind == CanvasOp::Kind::Text) texts.push_back(op.text);
    return texts;
}

std::optional<COLORREF> RecordingCanvas::ColorAt(std::int32_t x, std::int32_t y) const {
    std::optional<COLORREF> found;
    for (const CanvasOp& op : ops_) {
        bool exact = true;
        switch (op.kind) {
            case CanvasOp::Kind::Fill:
            case CanvasOp::Kind::Pixel:
                if (op.rect.Contains(x, y)) found = op.color;
                break;
            case CanvasOp::Kind::Line:
                if (ExactLineCovers(op.rect, x, y, &exact)) found = op.color;
                break;
            case CanvasOp::Kind::Ellipse:
            case CanvasOp::Kind::Text:
                break;
        }
    }
    return found;
}

}  // namespace nvui
