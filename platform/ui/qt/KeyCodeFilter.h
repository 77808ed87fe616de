// Every key press of the program, as the device's keyboard hook sees it: an
// application-wide event filter hands each press's virtual-key code to the
// program, then swallows the press, unless it is aimed at an editable field
// that has the focus (which still gets it). Releases always pass on.
//
//   nvui::KeyCodeFilter keys([&](uint32_t vk) { common.ShowKeyCode(vk); });
//   qApp->installEventFilter(&keys);
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

class QWidget;

namespace nvui {

// The virtual-key code of a Qt key: letters 0x41-0x5A, digits 0x30-0x39,
// Enter 0x0D, arrows 0x25-0x28, F1-F24 0x70-0x87, the power key 1, and the
// usual editing keys; keypad digits 0x60-0x69. 0 for a key with no code.
uint32_t VirtualKeyOf(int qtKey, bool keypad = false);

// A field that takes typed text: a line edit, spin box, text edit or
// editable combo box that is not read-only.
bool IsEditableField(const QWidget* widget);

class KeyCodeFilter : public QObject {
public:
    explicit KeyCodeFilter(std::function<void(uint32_t virtualKey)> onKeyDown,
                           QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(uint32_t)> onKeyDown_;
};

}  // namespace nvui
