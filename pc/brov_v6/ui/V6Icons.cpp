#include "V6Icons.h"

#include "V6Controller.h"

#include <QPainter>
#include <QPixmap>

namespace brov6ui {

namespace {

QPixmap Disc(const QColor& colour, const QString& mark) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour.darker(150), 2));
    p.setBrush(colour);
    p.drawEllipse(QRectF(2, 2, 28, 28));
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(16);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, mark);
    return pixmap;
}

QPixmap Folder() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QColor(150, 110, 20));
    p.setBrush(QColor(240, 200, 80));
    p.drawRect(3, 7, 11, 5);
    p.drawRect(3, 10, 26, 17);
    return pixmap;
}

}  // namespace

QIcon V6Icon(int id) {
    switch (id) {
        case V6_ICON_APP:
            return QIcon(Disc(QColor(40, 90, 170), "V6"));
        case V6_ICON_BROWSE:
            return QIcon(Folder());
        case brov6::V6_ICON_IDLE:
            return QIcon(Disc(QColor(0, 120, 215), "U"));
        case brov6::V6_ICON_WRITING:
            return QIcon(Disc(QColor(230, 120, 0), "W"));
        case brov6::V6_ICON_COMPLETE:
            return QIcon(Disc(QColor(30, 160, 60), "OK"));
        case brov6::V6_ICON_ERROR:
            return QIcon(Disc(QColor(210, 30, 30), "X"));
        default:
            return QIcon();
    }
}

}  // namespace brov6ui
