// Controls named by their numeric ids, as the dialog templates number them,
// and sizes in dialog units.
//
// A control's objectName holds its id in decimal ("1016"), so that code and
// tests find it by the number the dialog's tables give:
//
//   auto* fr = new QPushButton("FR", this);
//   nvui::SetControlId(fr, 1016);
//   fr->setGeometry(nvui::MapDialogRect(font(), {7, 60, 7 + 20, 60 + 14}));
//   ...
//   QTest::mouseClick(nvui::FindControl<QPushButton>(dialog, 1016), Qt::LeftButton);
//
// Dialogs and windows themselves carry their template's id the same way.
#pragma once

#include <QObject>
#include <QRect>
#include <QString>

#include "DialogUnits.h"

class QFont;
class QWidget;

namespace nvui {

void SetControlId(QObject* control, int id);
// The id in control's objectName, or -1 when it holds no decimal number.
int ControlId(const QObject* control);

// The descendant of parent with that id and type (searched at any depth), or
// null when there is none.
template <typename T = QWidget>
T* FindControl(const QObject* parent, int id) {
    return parent ? parent->findChild<T*>(QString::number(id)) : nullptr;
}

// The dialog base of a font: its average character width and height.
DialogBase DialogBaseOf(const QFont& font);
// A rectangle given in dialog units (left, top, right, bottom), in pixels.
QRect MapDialogRect(const QFont& font, const Rect& units);

}  // namespace nvui
