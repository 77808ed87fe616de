// The V6 window's owner-drawn push button: its own face (background colour,
// optional 3-D or flat edge, optional icon, optional text), flat buttons
// lighting their edge while the mouse is over them. The big write button
// (1002) and the status icon (1036) are FlatButtons.
#pragma once

#include "Canvas.h"

#include <QColor>
#include <QIcon>
#include <QPushButton>

namespace brov6ui {

class FlatButton : public QPushButton {
public:
    explicit FlatButton(QWidget* parent = nullptr);

    // The icon shown while hovered or pressed and the one shown otherwise
    // (normal null: the first serves both); repaints at once.
    void SetIcons(const QIcon& active, const QIcon& normal = QIcon());
    void SetFlat(bool flat);
    void SetShowText(bool show);
    // Stored only: the next paint uses it.
    void SetBorder(bool border) { border_ = border; }
    // 0: icon left of the text; 1: icon above it.
    void SetAlignment(int alignment);
    void SetFlatFocus(bool flatFocus);
    void SetNormalBackground(nvui::COLORREF colour, bool repaint);
    void ResetNormalBackground(bool repaint);

    bool Flat() const { return flat_; }
    bool Hovered() const { return hover_; }
    QColor NormalBackground() const { return normalBackground_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QIcon active_;
    QIcon normal_;
    QSize iconSize_;
    bool hover_ = false;
    bool flat_ = true;
    bool border_ = true;
    int alignment_ = 0;
    bool showText_ = true;
    bool flatFocus_ = false;
    QColor normalBackground_;
    QColor normalText_;
    QColor activeBackground_;
    QColor activeText_;
};

}  // namespace brov6ui
