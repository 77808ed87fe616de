// Pixels of the V6 window's own controls, as grab() renders them: the greyed
// status icon centred, the hover edge of flat buttons only, and a log box
// that keeps its last line in view.
#include "FlatButton.h"
#include "V6Controller.h"
#include "V6Icons.h"
#include "V6LogBox.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QScrollBar>
#include <QTextBlock>

#include <gtest/gtest.h>

using brov6ui::FlatButton;

namespace {

QImage Grab(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// The status button of the main window: icon only, no border, not flat.
// Disabled, its icon is drawn grey, in the middle of the face.
TEST(V6Paint, TheDisabledStatusIconIsGreyAndCentred) {
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        FlatButton status;
        status.resize(61, 57);
        status.SetIcons(brov6ui::V6Icon(brov6::V6_ICON_IDLE));
        status.SetShowText(false);
        status.SetBorder(false);
        status.SetFlat(false);
        status.setEnabled(enabled);
        const QImage image = Grab(status);
        const QRgb face = status.NormalBackground().rgb();
        // Inside the two-pixel 3-D edge: the icon's pixels.
        int left = image.width(), right = -1, top = image.height(), bottom = -1;
        for (int y = 2; y < image.height() - 2; ++y)
            for (int x = 2; x < image.width() - 2; ++x)
                if (image.pixel(x, y) != face) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, left) << "an icon is drawn";
        EXPECT_LE(std::abs((left + right) - (image.width() - 1)), 2) << left << ".." << right;
        EXPECT_LE(std::abs((top + bottom) - (image.height() - 1)), 2) << top << ".." << bottom;
        // On the disc, beside its letter.
        const QColor disc(
            image.pixel((image.width() - 32) / 2 + 7, (image.height() - 32) / 2 + 16));
        if (enabled)
            EXPECT_GT(disc.hsvSaturation(), 150) << disc.name().toStdString();
        else
            EXPECT_LT(disc.hsvSaturation(), 60) << disc.name().toStdString();
    }
}

// Entering a flat button raises its edge (highlight left and top, shadow
// right and bottom) and leaving takes it away; a button that is not flat
// looks the same either way.
TEST(V6Paint, HoverEdgeOnFlatButtonsOnly) {
    for (const bool flat : {true, false}) {
        SCOPED_TRACE(flat ? "flat" : "not flat");
        FlatButton button;
        button.setText("Write");
        button.resize(100, 40);
        button.SetFlat(flat);
        const QImage before = Grab(button);
        QEnterEvent enter(QPointF(50, 20), QPointF(50, 20), QPointF(50, 20));
        QApplication::sendEvent(&button, &enter);
        const QImage hovered = Grab(button);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
        const QImage after = Grab(button);
        EXPECT_EQ(button.Hovered(), false);
        EXPECT_EQ(after, before);
        if (!flat) {
            EXPECT_EQ(hovered, before);
            continue;
        }
        const QPalette& pal = button.palette();
        EXPECT_EQ(before.pixel(0, 20), button.NormalBackground().rgb());
        EXPECT_EQ(hovered.pixel(0, 20), pal.color(QPalette::Light).rgb());
        EXPECT_EQ(hovered.pixel(50, 0), pal.color(QPalette::Light).rgb());
        EXPECT_EQ(hovered.pixel(99, 20), pal.color(QPalette::Dark).rgb());
        EXPECT_EQ(hovered.pixel(50, 39), pal.color(QPalette::Dark).rgb());
        EXPECT_EQ(hovered.pixel(50, 20) == before.pixel(50, 20), true)
            << "the face keeps its colour";
    }
}

// 2000 lines: the last one is in view and drawn; Clear empties the box.
TEST(V6Paint, TheLogBoxShowsItsLastLine) {
    CEditInfo log;
    brov6ui::V6LogBox box;
    box.resize(400, 200);
    box.Attach(log);
    box.show();
    for (int k = 1; k <= 2000; ++k)
        log.AppendLine("line " + std::to_string(k) + (k == 2000 ? " ##########" : ""));
    QApplication::processEvents();
    const QScrollBar* bar = box.verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(box.document()->blockCount(), 2000);
    const QRect viewport = box.viewport()->rect();
    const QRect last = box.cursorRect(QTextCursor(box.document()->lastBlock()));
    EXPECT_TRUE(viewport.contains(last)) << last.y() << " in " << viewport.height();
    EXPECT_FALSE(viewport.intersects(box.cursorRect(QTextCursor(box.document()->firstBlock()))));
    // Text colour in the last line's band.
    const QImage image = box.viewport()->grab().toImage();
    const QRgb base = box.palette().color(QPalette::Base).rgb();
    int ink = 0;
    for (int y = last.top(); y <= last.bottom(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qGray(image.pixel(x, y)) < qGray(base) - 100 ? 1 : 0;
    EXPECT_GT(ink, 20);
    log.Clear();
    EXPECT_TRUE(box.toPlainText().isEmpty());
    log.AppendLine("again");
    EXPECT_EQ(box.toPlainText(), "again");
}
