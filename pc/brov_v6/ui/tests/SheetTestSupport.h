// Driving a running preference or rename sheet as its user does: shared by
// the sheet's own tests and the window's tests with the real sheet.
#pragma once

#include "Controls.h"
#include "PropertySheet.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace v6sheet {

using brov6ui::CBROVPropertySheet;

inline QWidget* Page(CBROVPropertySheet* s, int id) {
    return nvui::FindControl<QWidget>(s->Tabs(), id);
}
inline void Show(CBROVPropertySheet* s, int pageId) {
    s->Tabs()->setCurrentWidget(Page(s, pageId));
    QCoreApplication::processEvents();
}
template <class T = QWidget>
T* Find(CBROVPropertySheet* s, int id) {
    return nvui::FindControl<T>(s, id);
}
// Types text over the edit's text, then leaves the edit.
inline void Type(CBROVPropertySheet* s, int id, const QString& text) {
    auto* edit = Find<QLineEdit>(s, id);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QMetaObject::invokeMethod(edit, "editingFinished");
}
inline void Press(CBROVPropertySheet* s, int buttonId) {
    Find<QPushButton>(s, buttonId)->click();
}
inline void Choose(CBROVPropertySheet* s, int id, int index) {
    auto* list = Find<QComboBox>(s, id);
    list->setCurrentIndex(index);
    Q_EMIT list->activated(index);
}

}  // namespace v6sheet
