#include "DialogPlacement.h"

#include <QDialog>
#include <QEvent>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace nvui {

namespace {

// Where this placement last put a dialog, its frame's corner and its client
// area's: while either is still there, the user has not moved it. The window
// manager's frame can arrive in between and shift one of the two: the frame's
// corner when the client stays, the client's when the frame's corner stays.
constexpr char kPlacedFrameAt[] = "nvui_placed_frame_at";
constexpr char kPlacedClientAt[] = "nvui_placed_client_at";

QWidget* OwnerOf(const QWidget* window) {
    return window->parentWidget() ? window->parentWidget()->window() : nullptr;
}

bool IsPlacedDialog(const QObject* object) {
    const auto* dialog = qobject_cast<const QDialog*>(object);
    return dialog && dialog->isWindow() && OwnerOf(dialog);
}

bool StandsWherePlaced(const QWidget* window) {
    const QVariant frame = window->property(kPlacedFrameAt);
    const QVariant client = window->property(kPlacedClientAt);
    return (frame.isValid() && frame.toPoint() == window->frameGeometry().topLeft()) ||
           (client.isValid() && client.toPoint() == window->geometry().topLeft());
}

// The window's frame, or its client area while the frame is not known: a
// window manager reparents a window into a frame before it sizes it, and
// margins read in between make a frame smaller than the window inside.
QRect KnownFrame(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    return frame.contains(window->geometry()) ? frame : window->geometry();
}

}  // namespace

void CentreOnOwner(QWidget* window) {
    QWidget* owner = window ? OwnerOf(window) : nullptr;
    if (!owner) return;
    const QRect ownerFrame = KnownFrame(owner);
    const QSize size = KnownFrame(window).size();
    QPoint at = ownerFrame.center() - QPoint(size.width() / 2, size.height() / 2);
    if (const QScreen* screen = owner->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())));
        at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - size.height())));
    }
    window->move(at);
    window->setProperty(kPlacedFrameAt, window->frameGeometry().topLeft());
    window->setProperty(kPlacedClientAt, window->geometry().topLeft());
}

bool DialogPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Show && IsPlacedDialog(widget)) {
        CentreOnOwner(widget);
    } else if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
               widget->isWindow()) {
        // The owner moved (the window manager placing it): its dialogs that
        // stand where they were put go along.
        for (QDialog* dialog : widget->findChildren<QDialog*>()) {
            if (!dialog->isVisible() || !IsPlacedDialog(dialog) || OwnerOf(dialog) != widget)
                continue;
            if (StandsWherePlaced(dialog)) CentreOnOwner(dialog);
        }
    }
    return false;
}

}  // namespace nvui
