/*
 * Checks the helpers that treat a widget's object name as its numeric control id, find widgets by
 * that id, cut signal connections and convert dialog units to pixels. The widgets are built but
 * never shown, and children belong to the stack dialog that deletes them.
 */
#include "Controls.h"

#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using namespace nvui;

TEST(Controls, FoundByTheirIdAndType) {
    QDialog dialog;
    SetControlId(&dialog, 146);
    auto* group = new QGroupBox(&dialog);
    auto* button = new QPushButton("CLEAR", group);
    SetControlId(button, 1016);
    auto* edit = new QLineEdit(&dialog);
    SetControlId(edit, 1038);

    EXPECT_EQ(FindControl<QPushButton>(&dialog, 1016), button) << "found below a group box";
    EXPECT_EQ(FindControl(&dialog, 1038), edit);
    // The id exists, but on a QLineEdit: a typed search gives null rather than a wrongly cast
    // pointer.
    EXPECT_EQ(FindControl<QPushButton>(&dialog, 1038), nullptr) << "wrong type";
    EXPECT_EQ(FindControl(&dialog, 9999), nullptr);
    EXPECT_EQ(FindControl(nullptr, 1016), nullptr);
    EXPECT_EQ(ControlId(&dialog), 146);
    EXPECT_EQ(ControlId(button), 1016);
}

TEST(Controls, IdIsTheWholeDecimalName) {
    // Only the plain spelling of a number counts: "01016", "+5" and "1016 " give -1 although a
    // lenient parser would read them. "0" is a valid id, so -1 is the mark for none.
    struct Case {
        const char* name;
        int id;
    } cases[] = {{"1016", 1016}, {"0", 0},      {"", -1},   {"01016", -1},
                 {"+5", -1},     {"1016 ", -1}, {"ok", -1}, {"0x10", -1}};
    QObject o;
    for (const Case& c : cases) {
        o.setObjectName(c.name);
        EXPECT_EQ(ControlId(&o), c.id) << '"' << c.name << '"';
    }
    EXPECT_EQ(ControlId(nullptr), -1);
}

// A dialog's destructor cuts its children's connections to it, so that an
// edit losing the focus while the widgets go calls no handler of a
// half-destroyed dialog; other connections stay.
TEST(Controls, DisconnectChildrenCutsOnlyTheirConnectionsToTheReceiver) {
    QDialog dialog;
    QDialog other;
    auto* edit = new QLineEdit(&dialog);
    int toDialog = 0, toOther = 0;
    QObject::connect(edit, &QLineEdit::editingFinished, &dialog, [&] { ++toDialog; });
    QObject::connect(edit, &QLineEdit::editingFinished, &other, [&] { ++toOther; });
    // Emitted by hand, as no widget has the focus. The first signal reaches both counters and the
    // second only toOther, hence 1 and 2.
    Q_EMIT edit->editingFinished();
    DisconnectChildren(&dialog);
    Q_EMIT edit->editingFinished();
    EXPECT_EQ(toDialog, 1);
    EXPECT_EQ(toOther, 2);
}

TEST(Controls, DialogUnitsFollowTheFont) {
    QFont small("DejaVu Sans"), large("DejaVu Sans");
    small.setPixelSize(11);
    large.setPixelSize(22);
    const DialogBase a = DialogBaseOf(small), b = DialogBaseOf(large);
    EXPECT_EQ(a.y, QFontMetrics(small).height());
    EXPECT_GT(a.x, 2);
    EXPECT_LT(a.x, a.y);
    // Twice the pixel size gives twice the width, give or take one pixel of rounding.
    EXPECT_NEAR(b.x, 2 * a.x, 1);
    // Four horizontal units are one average character; eight vertical ones a line.
    EXPECT_EQ(MapDialogRect(small, {0, 0, 4, 8}), QRect(0, 0, a.x, a.y));
}

}  // namespace
