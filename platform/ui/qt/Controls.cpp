#include "Controls.h"

#include <QFont>
#include <QFontMetrics>

namespace nvui {

void SetControlId(QObject* control, int id) {
    control->setObjectName(QString::number(id));
}

int ControlId(const QObject* control) {
    bool ok = false;
    const int id = control ? control->objectName().toInt(&ok, 10) : 0;
    return ok && QString::number(id) == control->objectName() ? id : -1;
}

DialogBase DialogBaseOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return {AverageCharWidth(letters), metrics.height()};
}

void DisconnectChildren(QObject* receiver) {
    for (QObject* child : receiver->findChildren<QObject*>())
        QObject::disconnect(child, nullptr, receiver, nullptr);
}

QRect MapDialogRect(const QFont& font, const Rect& units) {
    const Rect px = MapDialogRect(units, DialogBaseOf(font));
    return QRect(px.left, px.top, px.Width(), px.Height());
}

}  // namespace nvui
