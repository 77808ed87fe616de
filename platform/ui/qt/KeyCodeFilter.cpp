#include "KeyCodeFilter.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace nvui {

namespace {

struct KeyRow {
    int qtKey;
    uint32_t virtualKey;
};

// Keys whose code is not a run of a range below.
constexpr KeyRow kKeys[] = {
    {Qt::Key_PowerOff, 0x01}, {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},
    {Qt::Key_Backtab, 0x09},  {Qt::Key_Return, 0x0D},    {Qt::Key_Enter, 0x0D},
    {Qt::Key_Shift, 0x10},    {Qt::Key_Control, 0x11},   {Qt::Key_Alt, 0x12},
    {Qt::Key_Pause, 0x13},    {Qt::Key_CapsLock, 0x14},  {Qt::Key_Escape, 0x1B},
    {Qt::Key_Space, 0x20},    {Qt::Key_PageUp, 0x21},    {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},      {Qt::Key_Home, 0x24},      {Qt::Key_Left, 0x25},
    {Qt::Key_Up, 0x26},       {Qt::Key_Right, 0x27},     {Qt::Key_Down, 0x28},
    {Qt::Key_Print, 0x2C},    {Qt::Key_Insert, 0x2D},    {Qt::Key_Delete, 0x2E},
    {Qt::Key_Menu, 0x5D},     {Qt::Key_NumLock, 0x90},   {Qt::Key_ScrollLock, 0x91},
};

}  // namespace

uint32_t VirtualKeyOf(int qtKey, bool keypad) {
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return uint32_t(qtKey - Qt::Key_0) + (keypad ? 0x60 : 0x30);
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return uint32_t(qtKey - Qt::Key_A) + 0x41;
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return uint32_t(qtKey - Qt::Key_F1) + 0x70;
    for (const KeyRow& row : kKeys) {
        if (row.qtKey == qtKey) return row.virtualKey;
    }
    return 0;
}

bool IsEditableField(const QWidget* widget) {
    if (!widget || !widget->isEnabled()) return false;
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return !edit->isReadOnly();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
    if (auto* text = qobject_cast<const QPlainTextEdit*>(widget)) return !text->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    return false;
}

KeyCodeFilter::KeyCodeFilter(std::function<void(uint32_t)> onKeyDown, QObject* parent)
    : QObject(parent), onKeyDown_(std::move(onKeyDown)) {}

bool KeyCodeFilter::eventFilter(QObject* watched, QEvent* event) {
    // Key presses go to widgets. Other receivers' events are not looked at:
    // some were made on workers (the UI bridge's wake-ups), which Qt hands
    // over in ways ThreadSanitizer cannot see.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || event->type() != QEvent::KeyPress) return false;
    // A press reaches the window first, then the widget with the focus, then
    // that widget's parents while none takes it: it is seen once, at the first
    // widget, which is the focus widget when there is one.
    QWidget* focus = QApplication::focusWidget();
    if (focus && widget != focus) return false;
    // An editable combo box hands its keys to its line edit.
    const QWidget* target = focus ? focus : widget;
    const bool editable =
        IsEditableField(target) ||
        (target->parentWidget() && qobject_cast<const QComboBox*>(target->parentWidget()) &&
         IsEditableField(target->parentWidget()));
    auto* key = static_cast<QKeyEvent*>(event);
    if (onKeyDown_) onKeyDown_(VirtualKeyOf(key->key(), key->modifiers() & Qt::KeypadModifier));
    return !editable;
}

}  // namespace nvui
