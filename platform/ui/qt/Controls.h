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
#include <QWidget>

#include "DialogUnits.h"

class QFont;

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

// Cuts every connection from receiver's descendants to receiver. A dialog
// whose handlers use its own members calls it first in its destructor: the
// widgets go only after the members, and a line edit that loses the focus
// meanwhile emits editingFinished into a half-destroyed dialog.
void DisconnectChildren(QObject* receiver);

// Names a control by its id (none for 0) and places it at its template
// rectangle, in dialog units of its parent's font.
//   auto* fr = nvui::PlaceControl(new QPushButton("FR", this), 1016, {7, 60, 27, 74});
template <typename T>
T* PlaceControl(T* control, int id, const Rect& units) {
    if (id != 0) SetControlId(control, id);
    control->setGeometry(MapDialogRect(control->parentWidget()->font(), units));
    return control;
}

}  // namespace nvui
