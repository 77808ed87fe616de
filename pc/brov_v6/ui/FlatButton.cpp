/*
 * Paints a push button by hand, flat or raised, with an optional icon and a background colour the
 * owner can change. The setters and the mouse and focus events only change stored state and ask
 * for a paint; paintEvent() works out the whole look from that state. It draws from the outside
 * in: focus frame, background, edges, icon, text and focus rectangle, each over the one before.
 */
#include "FlatButton.h"

#include "PainterCanvas.h"

#include <QEnterEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace brov6ui {

FlatButton::FlatButton(QWidget* parent) : QPushButton(parent) {
    // Normal and active colours start out equal, so hovering shows no colour change until one of
    // them is set apart.
    normalBackground_ = activeBackground_ = palette().color(QPalette::Button);
    normalText_ = activeText_ = palette().color(QPalette::ButtonText);
    // Owner-drawn: the platform's default-button look does not apply.
    setAutoDefault(false);
}

void FlatButton::SetIcons(const QIcon& active, const QIcon& normal) {
    active_ = active;
    // A single icon serves both states when no normal one is given. Either way it is drawn at 32
    // by 32.
    normal_ = normal.isNull() ? active : normal;
    iconSize_ = QSize(32, 32);
    repaint();
}

void FlatButton::SetFlat(bool flat) {
    flat_ = flat;
    repaint();
}

void FlatButton::SetShowText(bool show) {
    showText_ = show;
    repaint();
}

void FlatButton::SetAlignment(int alignment) {
    alignment_ = alignment;
    repaint();
}

void FlatButton::SetFlatFocus(bool flatFocus) {
    flatFocus_ = flatFocus;
    repaint();
}

// Changes only the resting colour; a hovered or pressed button still uses the active one. With
// repaintNow false the caller must ask for a paint itself, which lets it group several changes.
void FlatButton::SetNormalBackground(nvui::COLORREF colour, bool repaintNow) {
    normalBackground_ = nvui::ToQColor(colour);
    if (repaintNow) repaint();
}

void FlatButton::ResetNormalBackground(bool repaintNow) {
    // Reads the palette at the time of the call, so a palette changed since construction is
    // followed.
    normalBackground_ = palette().color(QPalette::Button);
    if (repaintNow) repaint();
}

void FlatButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    // Only flat buttons light up under the mouse. The test on hover_ avoids a needless paint.
    if (flat_ && !hover_) {
        hover_ = true;
        update();
    }
}

void FlatButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    // Does not look at flat_, so a button switched to raised while hovered still loses its
    // highlight.
    if (hover_) {
        hover_ = false;
        update();
    }
}

void FlatButton::focusOutEvent(QFocusEvent* event) {
    QPushButton::focusOutEvent(event);
    // Losing the focus ends the highlight even with the mouse still over the button; it returns
    // with the next enter event.
    if (hover_) {
        hover_ = false;
        update();
    }
}

void FlatButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    const bool pressed = isDown();
    const bool lit = hover_ || pressed;
    QRect r = rect();
    // Lines go on the pixels of the rectangle's own edges (right and bottom
    // included), as QRect's right() and bottom() name them.
    auto line = [&](int x0, int y0, int x1, int y1, const QColor& colour) {
        p.setPen(colour);
        p.drawLine(x0, y0, x1, y1);
    };
    auto frame = [&](const QRect& f, const QColor& colour) {
        line(f.left(), f.top(), f.right(), f.top(), colour);
        line(f.left(), f.bottom(), f.right(), f.bottom(), colour);
        line(f.left(), f.top(), f.left(), f.bottom(), colour);
        line(f.right(), f.top(), f.right(), f.bottom(), colour);
    };
    if (!flat_ && (hasFocus() || isDefault())) {
        frame(r, Qt::black);
        // The black frame takes one pixel on each side, and everything after it is laid out
        // inside: 100 by 40 leaves 98 by 38.
        r.adjust(1, 1, -1, -1);
    }
    p.fillRect(r, lit ? activeBackground_ : normalBackground_);

    const QColor highlight = pal.color(QPalette::Light);
    const QColor light3d = pal.color(QPalette::Midlight);
    const QColor shadow = pal.color(QPalette::Dark);
    const QColor darkShadow = pal.color(QPalette::Shadow);
    if (pressed) {
        if (!flat_) {
            frame(r, shadow);
        } else if (border_) {
            line(r.left(), r.top(), r.right(), r.top(), shadow);
            line(r.left(), r.top(), r.left(), r.bottom(), shadow);
            line(r.left(), r.bottom(), r.right(), r.bottom(), highlight);
            line(r.right(), r.top(), r.right(), r.bottom(), highlight);
        }
    } else if (!flat_) {
        // The raised edge is two pixels deep, light at the top and left, dark at the bottom and
        // right. The dark lines are drawn later and so own the corners they share with the light
        // ones.
        line(r.left(), r.top(), r.right(), r.top(), highlight);
        line(r.left(), r.top(), r.left(), r.bottom(), highlight);
        line(r.left() + 1, r.top() + 1, r.right() - 1, r.top() + 1, light3d);
        line(r.left() + 1, r.top() + 1, r.left() + 1, r.bottom() - 1, light3d);
        line(r.left(), r.bottom(), r.right(), r.bottom(), darkShadow);
        line(r.right(), r.top(), r.right(), r.bottom(), darkShadow);
        line(r.left() + 1, r.bottom() - 1, r.right() - 1, r.bottom() - 1, shadow);
        line(r.right() - 1, r.top() + 1, r.right() - 1, r.bottom() - 1, shadow);
    } else if (hover_ && border_) {
        line(r.left(), r.top(), r.right(), r.top(), highlight);
        line(r.left(), r.top(), r.left(), r.bottom(), highlight);
        line(r.left(), r.bottom(), r.right(), r.bottom(), shadow);
        line(r.right(), r.top(), r.right(), r.bottom(), shadow);
    }

    const bool withText = showText_ && !text().isEmpty();
    QRect textArea = r;
    const QIcon& icon = lit ? active_ : normal_;
    if (!icon.isNull()) {
        const int w = iconSize_.width();
        const int h = iconSize_.height();
        int x = 0;
        int y = 0;
        if (alignment_ == 0) {
            // With text and a 100 by 40 area starting at 0, the icon sits at x = 3, y = 4 and the
            // text area begins at 38. Without text the icon is centred, at x = 34.
            x = withText ? r.left() + 3 : r.left() + (r.width() - w) / 2;
            y = r.top() + (r.height() - h) / 2;
            if (withText) textArea.setLeft(x + w + 3);
        } else {
            x = r.left() + (r.width() - w) / 2;
            // Any other alignment puts the icon on top: y = 3 in the same area, with the text area
            // starting at 35.
            y = withText ? r.top() + 3 : r.top() + (r.height() - h) / 2;
            if (withText) textArea.setTop(y + h);
        }
        // The shift comes after textArea is computed. The text is moved by its own translate()
        // below, and would otherwise move two pixels instead of one.
        if (pressed) {
            ++x;
            ++y;
        }
        const QPixmap pixmap =
            icon.pixmap(iconSize_, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        p.drawPixmap(x, y, pixmap);
    }
    if (withText) {
        if (pressed) textArea.translate(1, 1);
        p.setPen(isEnabled() ? (lit ? activeText_ : normalText_)
                             : pal.color(QPalette::Disabled, QPalette::ButtonText));
        // TextShowMnemonic turns an ampersand in the text into an underlined letter, as a standard
        // button does.
        p.drawText(textArea, Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine, text());
    }
    if (hasFocus() && (!flat_ || flatFocus_)) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        // initFrom() sets the rectangle to the whole widget, so it has to be replaced afterwards.
        // Three pixels inside r keeps the focus mark clear of the two-pixel edge.
        option.rect = r.adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}

}  // namespace brov6ui
