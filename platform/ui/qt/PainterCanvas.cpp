#include "PainterCanvas.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QVector>

#include "LineRaster.h"

namespace nvui {

QColor ToQColor(COLORREF c) {
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

namespace {

// A cosmetic one-pixel pen for outlines.
QPen OnePixelPen(COLORREF c) {
    QPen pen(ToQColor(c));
    pen.setWidth(0);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

int Alignment(unsigned flags) {
    int a = Qt::TextSingleLine;
    if (flags & kTextCenter)
        a |= Qt::AlignHCenter;
    else if (flags & kTextRight)
        a |= Qt::AlignRight;
    else
        a |= Qt::AlignLeft;
    if (flags & kTextVCenter)
        a |= Qt::AlignVCenter;
    else if (flags & kTextBottom)
        a |= Qt::AlignBottom;
    else
        a |= Qt::AlignTop;
    return a;
}

}  // namespace

PainterCanvas::PainterCanvas(QPainter& painter) : painter_(painter) {
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setBackgroundMode(Qt::TransparentMode);
}

PainterCanvas::~PainterCanvas() {
    painter_.restore();
}

void PainterCanvas::FillRect(const Rect& rect, COLORREF color) {
    if (rect.Empty()) return;
    painter_.fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), ToQColor(color));
}

void PainterCanvas::SetPixel(std::int32_t x, std::int32_t y, COLORREF color) {
    painter_.fillRect(QRect(x, y, 1, 1), ToQColor(color));
}

// Qt leaves out whichever end point is further right or down, whatever the
// direction; a line here leaves out its end, so its pixels are our own.
void PainterCanvas::Line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                         COLORREF color) {
    QVector<QPoint> points;
    RasterLine(x0, y0, x1, y1,
               [&](std::int32_t x, std::int32_t y) { points.append(QPoint(x, y)); });
    if (points.isEmpty()) return;
    painter_.setPen(OnePixelPen(color));
    painter_.drawPoints(points.constData(), static_cast<int>(points.size()));
}

void PainterCanvas::Ellipse(const Rect& rect, COLORREF pen, std::optional<COLORREF> brush) {
    if (rect.Empty()) return;
    painter_.setPen(OnePixelPen(pen));
    painter_.setBrush(brush ? QBrush(ToQColor(*brush)) : QBrush(Qt::NoBrush));
    // A one-pixel outline of QRect(x, y, w, h) covers w + 1 columns.
    painter_.drawEllipse(QRect(rect.left, rect.top, rect.Width() - 1, rect.Height() - 1));
}

void PainterCanvas::DrawText(const Rect& rect, std::string_view text, COLORREF color,
                             unsigned flags) {
    if (rect.Empty()) return;
    painter_.setPen(ToQColor(color));
    painter_.drawText(QRect(rect.left, rect.top, rect.Width(), rect.Height()), Alignment(flags),
                      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace nvui
