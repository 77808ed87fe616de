// What the viewer's two views draw, decided without a window: the sky view
// (date, DOPs, the sky with its satellites, signal bars) and the track view
// (TTFF, the track, zoom label, speed bar), onto any nvui::Canvas. The
// widgets hand them a PainterCanvas; tests a RecordingCanvas.
//
//   nvui::RecordingCanvas canvas;
//   SkyViewPaint(core.nmea(), canvas, {0, 0, 192, 244});
#pragma once

#include "Canvas.h"
#include "NmeaState.h"
#include "TrackDraw.h"

namespace viewcolor {
inline constexpr nvui::COLORREF kBlue = 0xFF0000;
inline constexpr nvui::COLORREF kGreyText = 0x828282;  // texts and track fixes without a fix
inline constexpr nvui::COLORREF kGreySatellite = 0x646464;
inline constexpr nvui::COLORREF kBlack = 0x000000;
inline constexpr nvui::COLORREF kWhite = 0xFFFFFF;
}  // namespace viewcolor

// The sky view dialog's client area.
void SkyViewPaint(const NmeaState& nmea, nvui::Canvas& canvas, const nvui::Rect& client);
// The main control dialog's client area; the track's own drawing included.
void TrackViewPaint(NmeaState& nmea, nvui::Canvas& canvas, const nvui::Rect& client);

// The track's drawing context on a Canvas: black fills, pixels, lines and
// text, and the fix brush's colour for the fix markers.
class CanvasTrackContext : public TrackDrawContext {
public:
    CanvasTrackContext(nvui::Canvas& canvas, nvui::COLORREF fixColor)
        : canvas_(canvas), fix_(fixColor) {}
    void FillRect(const ViewRect& rect, TrackBrush brush) override;
    void SetBlackPixel(int32_t x, int32_t y) override;
    void DrawText(const std::string& text, const ViewRect& rect) override;
    void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) override;

private:
    nvui::Canvas& canvas_;
    nvui::COLORREF fix_;
};
