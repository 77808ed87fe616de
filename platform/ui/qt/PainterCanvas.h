// The Canvas of a widget's paintEvent: the Qt-free paint code draws through
// it onto a QPainter, with the pixel rules of Canvas.h (right and bottom
// edges excluded, one-pixel lines without their end point (LineRaster.h),
// no antialiasing of shapes; text keeps the painter's font and smoothing).
//
//   void SkyViewWidget::paintEvent(QPaintEvent*) {
//       QPainter painter(this);
//       nvui::PainterCanvas canvas(painter);
//       PaintSkyView(model_, canvas, width(), height());
//   }
#pragma once

#include "Canvas.h"

class QColor;
class QPainter;

namespace nvui {

// The Qt colour of a COLORREF.
QColor ToQColor(COLORREF c);

class PainterCanvas : public Canvas {
public:
    // The painter's state is saved here and restored when the canvas goes.
    explicit PainterCanvas(QPainter& painter);
    ~PainterCanvas() override;
    PainterCanvas(const PainterCanvas&) = delete;
    PainterCanvas& operator=(const PainterCanvas&) = delete;

    void FillRect(const Rect& rect, COLORREF color) override;
    void SetPixel(std::int32_t x, std::int32_t y, COLORREF color) override;
    void Line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
              COLORREF color) override;
    void Ellipse(const Rect& rect, COLORREF pen, std::optional<COLORREF> brush) override;
    void DrawText(const Rect& rect, std::string_view text, COLORREF color,
                  unsigned flags = 0) override;

private:
    QPainter& painter_;
};

}  // namespace nvui
