// Dialogs open centred on their owner and go along while the owner is being
// placed (a window manager places a main window after the program showed
// it), unless the user moved them; message boxes too; never off the screen.
#include "DialogPlacement.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

void ExpectCentredOn(const QWidget& window, const QWidget& owner) {
    const QPoint d = window.frameGeometry().center() - owner.frameGeometry().center();
    EXPECT_LE(d.manhattanLength(), 2) << "window at " << window.x() << "," << window.y()
                                      << ", owner at " << owner.x() << "," << owner.y();
}

TEST(DialogPlacement, DialogsStayCentredOnTheirOwnerUntilTheUserMovesThem) {
    nvui::DialogPlacement placement;
    qApp->installEventFilter(&placement);
    QWidget owner;
    owner.resize(480, 272);
    owner.move(20, 20);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    QWidget* inside = new QWidget(&owner);  // dialogs made by a view of the window

    QDialog dialog(inside);
    dialog.resize(200, 100);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ExpectCentredOn(dialog, owner);

    // The window manager puts the owner elsewhere: the dialog goes along,
    // and so does the box it opened.
    QMessageBox box(QMessageBox::Critical, "Error", "com open failed!", QMessageBox::Ok, &dialog);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    ExpectCentredOn(box, dialog);
    owner.move(300, 250);
    QApplication::processEvents();
    ExpectCentredOn(dialog, owner);
    ExpectCentredOn(box, dialog);

    // Where the user puts it, it stays.
    dialog.move(5, 5);
    QApplication::processEvents();
    owner.move(100, 100);
    QApplication::processEvents();
    EXPECT_EQ(dialog.pos(), QPoint(5, 5));

    // Never past the screen's edge.
    QDialog big(&owner);
    const QRect area = owner.screen()->availableGeometry();
    big.resize(area.width() / 2, area.height() / 2);
    owner.move(area.right() - 100, area.bottom() - 100);
    big.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&big));
    EXPECT_TRUE(area.contains(big.frameGeometry())) << big.x() << "," << big.y();
    qApp->removeEventFilter(&placement);
}

}  // namespace
