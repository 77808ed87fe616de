// Every dialog opens centred on its owner, the window it belongs to, and
// stays there while the owner is still being placed: a window manager puts a
// new main window where it likes after the program showed it, and a dialog
// opened at start (a port to choose) would otherwise keep the corner it was
// given before. A dialog the user moved stays where the user put it. Message
// boxes are dialogs too. GuiProgram installs it for every program.
//
//   nvui::DialogPlacement placement;
//   qApp->installEventFilter(&placement);
#pragma once

#include <QObject>

class QWidget;

namespace nvui {

// Moves window so that its frame is centred on its owner's frame, kept inside
// the owner's screen's available area. Nothing for a window without owner.
void CentreOnOwner(QWidget* window);

class DialogPlacement : public QObject {
public:
    explicit DialogPlacement(QObject* parent = nullptr) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace nvui
