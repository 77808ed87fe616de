// Reading what a widget drew: its picture and the pixel that stands out
// most from a background, which for text is the pen's own colour (the edges
// of letters are blends, their stems are not).
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace brovuitest {

inline QImage Picture(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline int Distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

inline QColor FarthestFrom(const QImage& image, const QRect& area, QColor background) {
    QColor best = background;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (Distance(c, background) > Distance(best, background)) best = c;
        }
    return best;
}

inline std::string Name(QColor c) {
    return "RGB(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " +
           std::to_string(c.blue()) + ")";
}

}  // namespace brovuitest
