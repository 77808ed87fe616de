/*
 * Checks the table from Qt keys to virtual key codes, then the event filter that uses it in a
 * running dialog. The filter sits on the application, so it sees a key press before the focused
 * widget does, and hands the code to a callback that fills codes. Presses are then swallowed
 * unless the focus is in an editable field; releases go through. The fixture supplies one widget
 * for each of these situations.
 */
#include "KeyCodeFilter.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "GuiTestSupport.h"

namespace {

using namespace nvui;

TEST(KeyCodeFilter, VirtualKeysOfQtKeys) {
    // The keypad flag matters for digits: 5 on the keypad is 0x65, while digits of the main row
    // follow ASCII, such as 0x39 for 9. A key without a code gives 0.
    const struct {
        int key;
        bool keypad;
        uint32_t code;
    } cases[] = {
        {Qt::Key_Return, false, 0x0D}, {Qt::Key_Enter, true, 0x0D},
        {Qt::Key_A, false, 0x41},      {Qt::Key_Z, false, 0x5A},
        {Qt::Key_0, false, 0x30},      {Qt::Key_9, false, 0x39},
        {Qt::Key_5, true, 0x65},       {Qt::Key_Left, false, 0x25},
        {Qt::Key_Down, false, 0x28},   {Qt::Key_F1, false, 0x70},
        {Qt::Key_F12, false, 0x7B},    {Qt::Key_PowerOff, false, 0x01},
        {Qt::Key_Escape, false, 0x1B}, {Qt::Key_Space, false, 0x20},
        {Qt::Key_unknown, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VirtualKeyOf(c.key, c.keypad), c.code) << std::hex << c.key;
}

// Records the key events that reach it.
class KeyRecorder : public QWidget {
public:
    KeyRecorder() { setFocusPolicy(Qt::StrongFocus); }
    std::vector<std::pair<QEvent::Type, int>> seen;

protected:
    // The base class is not called, so the event stays accepted and does not go on to the parent,
    // where the filter would see it again.
    void keyPressEvent(QKeyEvent* e) override { seen.emplace_back(e->type(), e->key()); }
    void keyReleaseEvent(QKeyEvent* e) override { seen.emplace_back(e->type(), e->key()); }
};

class KeyFilterTest : public ::testing::Test {
protected:
    KeyFilterTest() {
        // The layout makes the dialog the parent of every widget added, so the raw pointers below
        // are freed with it.
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(recorder);
        layout->addWidget(button);
        layout->addWidget(edit);
        layout->addWidget(readOnly);
        readOnly->setReadOnly(true);
        layout->addWidget(combo);
        combo->setEditable(true);
        dialog.show();
        dialog.activateWindow();
        qApp->installEventFilter(&filter);
    }
    // Taken off before the members go, so no event from the closing dialog reaches the filter or
    // codes once they are destroyed.
    ~KeyFilterTest() override { qApp->removeEventFilter(&filter); }
    void Focus(QWidget* w) {
        // The focus arrives only when the window system has activated the dialog, so it is polled
        // for.
        w->setFocus();
        ASSERT_TRUE(guitest::ProcessEventsUntil([w] { return QApplication::focusWidget() == w; }));
    }

    QDialog dialog;
    KeyRecorder* recorder = new KeyRecorder;
    QPushButton* button = new QPushButton("Push");
    QLineEdit* edit = new QLineEdit;
    QLineEdit* readOnly = new QLineEdit("fixed");
    QComboBox* combo = new QComboBox;
    std::vector<uint32_t> codes;
    KeyCodeFilter filter{[this](uint32_t vk) { codes.push_back(vk); }};
};

TEST_F(KeyFilterTest, PressesShowTheirCodeAndAreSwallowedReleasesPass) {
    Focus(recorder);
    QTest::keyClick(recorder, Qt::Key_Return);
    QTest::keyClick(recorder, Qt::Key_A);
    // The power key has no character, which QTest's key functions need.
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent power(type, Qt::Key_PowerOff, Qt::NoModifier);
        QApplication::sendEvent(recorder, &power);
    }
    EXPECT_EQ(codes, (std::vector<uint32_t>{0x0D, 0x41, 0x01}));
    // keyClick sends a press and a release. The recorder sees three releases and no press, since
    // each press ended in the filter.
    EXPECT_EQ(recorder->seen,
              (std::vector<std::pair<QEvent::Type, int>>{{QEvent::KeyRelease, Qt::Key_Return},
                                                         {QEvent::KeyRelease, Qt::Key_A},
                                                         {QEvent::KeyRelease, Qt::Key_PowerOff}}));
}

TEST_F(KeyFilterTest, AButtonWithTheFocusIsNotPressedByItsKey) {
    Focus(button);
    QSignalSpy clicked(button, &QPushButton::clicked);
    // A button clicks on the release, but only after a press. With the press swallowed, the
    // release that still arrives does nothing.
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(codes, std::vector<uint32_t>{0x20});
}

// The read-only field keeps "fixed", yet its presses are reported like the others.
TEST_F(KeyFilterTest, TypingStillReachesAFocusedEditableField) {
    const struct {
        QWidget* field;
        std::function<QString()> text;
        QString expected;
    } cases[] = {
        {edit, [this] { return edit->text(); }, "123"},
        {combo, [this] { return combo->currentText(); }, "123"},
        {readOnly, [this] { return readOnly->text(); }, "fixed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // The fixture's list grows through the whole test, so each case starts it afresh.
        codes.clear();
        Focus(c.field);
        QTest::keyClicks(QApplication::focusWidget(), "123");
        EXPECT_EQ(c.text(), c.expected);
        EXPECT_EQ(codes, (std::vector<uint32_t>{0x31, 0x32, 0x33})) << "each press shows its code";
    }
}

}  // namespace
