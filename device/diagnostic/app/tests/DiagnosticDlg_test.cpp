#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

#include "DiagGuiSupport.h"
#include "FileChooser.h"
#include "MessageBox.h"

namespace {

using namespace diagtest;

class ShellTest : public DialogFixture {};

TEST_F(ShellTest, EachTabShowsItsPageAloneCentredAndTenPixelsLower) {
    for (int tab = CDiagnosticDlg::kTabCount - 1; tab >= 0; --tab) {
        SCOPED_TRACE(tab);
        SelectTab(tab);
        for (int other = 0; other < CDiagnosticDlg::kTabCount; ++other)
            EXPECT_EQ(dialog->Page(other)->isVisible(), other == tab);
        QWidget* page = dialog->Page(tab);
        const QRect client = dialog->TabControl()->ClientRect();
        const QPoint clientOnScreen = dialog->TabControl()->mapToGlobal(client.topLeft());
        const QPoint pageOnScreen = page->mapToGlobal(QPoint(0, 0));
        EXPECT_EQ(pageOnScreen.x() - clientOnScreen.x(), (client.width() - page->width()) / 2);
        EXPECT_EQ(pageOnScreen.y() - clientOnScreen.y(),
                  (client.height() - page->height()) / 2 + 10);
    }
}

TEST_F(ShellTest, ShowingFwugResetsItsHiddenAreaAndNumbers) {
    SelectTab(CDiagnosticDlg::kFwug);
    QTest::mouseClick(Control<QRadioButton>(CDiagnosticDlg::kFwug, 1039), Qt::LeftButton);
    Control<QLineEdit>(CDiagnosticDlg::kFwug, 1030)->setText("1000");
    Control<QLineEdit>(CDiagnosticDlg::kFwug, 1041)->setText("10");
    SelectTab(CDiagnosticDlg::kNand);
    SelectTab(CDiagnosticDlg::kFwug);
    EXPECT_TRUE(Control<QRadioButton>(CDiagnosticDlg::kFwug, 1037)->isChecked());
    EXPECT_EQ(Control<QLineEdit>(CDiagnosticDlg::kFwug, 1030)->text(), "0");
    EXPECT_EQ(Control<QLineEdit>(CDiagnosticDlg::kFwug, 1041)->text(), "0");
}

TEST_F(ShellTest, MovingTheDialogMovesThePage) {
    SelectTab(CDiagnosticDlg::kNand);
    QWidget* page = dialog->Page(CDiagnosticDlg::kNand);
    const QPoint before = page->mapToGlobal(QPoint(0, 0));
    dialog->move(dialog->pos() + QPoint(37, 21));
    ASSERT_TRUE(nvui::guitest::ProcessEventsUntil(
        [&] { return page->mapToGlobal(QPoint(0, 0)) == before + QPoint(37, 21); }));
}

TEST_F(ShellTest, KeyPressesShowTheirCodeAndTypingStillWorks) {
    auto* code = Control<QLabel>(CDiagnosticDlg::kCommon, 1048);
    auto* ir = Control<QRadioButton>(CDiagnosticDlg::kCommon, 1047);
    SelectTab(CDiagnosticDlg::kNand);
    QPushButton* start = Control<QPushButton>(CDiagnosticDlg::kNand, 1003);
    start->setFocus();
    QTest::keyClick(start, Qt::Key_Return);
    EXPECT_EQ(code->text(), " vkCode::[0x0D]");
    EXPECT_TRUE(ir->isChecked()) << "IR Signal lights";
    EXPECT_TRUE(Control<QPlainTextEdit>(CDiagnosticDlg::kNand, 1002)->toPlainText().isEmpty())
        << "Start not pressed";
    EXPECT_TRUE(nvui::guitest::ProcessEventsUntil([&] { return !ir->isChecked(); }))
        << "and goes out";

    auto* turns = Control<QLineEdit>(CDiagnosticDlg::kNand, 1008);
    turns->selectAll();
    turns->setFocus();
    QTest::keyClicks(turns, "42");
    EXPECT_EQ(turns->text(), "42") << "the turn count can be typed";
    EXPECT_EQ(code->text(), " vkCode::[0x32]");
    ASSERT_TRUE(nvui::guitest::ProcessEventsUntil([&] { return !ir->isChecked(); }));

    QKeyEvent power(QEvent::KeyPress, Qt::Key_PowerOff, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &power);
    EXPECT_EQ(code->text(), " vkCode::[0x01]");
    EXPECT_FALSE(ir->isChecked()) << "the power key refreshes Remocon Power instead";
}

TEST_F(ShellTest, NkUpdateWritesAStampedImage) {
    const auto image = StampedImage(150 * 1024, 11);
    WriteFile(Root() / "NAND" / "nk.rom", image);
    SelectTab(CDiagnosticDlg::kFwug);
    nvui::ScopedChooserHook chooser(
        [&](const nvui::FileChooserRequest& r) -> std::optional<std::string> {
            EXPECT_EQ(r.filter, "*.rom|*.*||");
            return (Root() / "NAND" / "nk.rom").string();
        });
    Click(CDiagnosticDlg::kFwug, 1025);
    EXPECT_EQ(Control<QLineEdit>(CDiagnosticDlg::kFwug, 1026)->text(),
              "Firmware Update Success...");
    EXPECT_EQ(Control<QProgressBar>(CDiagnosticDlg::kFwug, 1035)->value(), 100);
    EXPECT_EQ(ReadFile(Store() / "kernel.bin", 4096, image.size()), image);
}

class StressGuiTest : public DialogFixture {
protected:
    std::string RunOneTurn() {
        SelectTab(CDiagnosticDlg::kNand);
        Control<QLineEdit>(CDiagnosticDlg::kNand, 1008)->setText("1");
        Click(CDiagnosticDlg::kNand, 1003);
        EXPECT_TRUE(nvui::guitest::ProcessEventsUntil(
            [this] { return !dialog->Nand()->Controller().WorkerRunning(); },
            std::chrono::seconds(60)));
        dialog->Nand()->RefreshLogs();
        return Control<QPlainTextEdit>(CDiagnosticDlg::kNand, 1002)->toPlainText().toStdString();
    }
};

TEST_F(StressGuiTest, OneTurnPassesAndAChangedByteFails) {
    std::string log = RunOneTurn();
    EXPECT_EQ(log.substr(log.size() - 22), "Test Complete!! - PASS") << log;
    EXPECT_TRUE(Control<QPushButton>(CDiagnosticDlg::kNand, 1003)->isEnabled());

    // The first file is changed between its write and its read.
    auto opens = std::make_shared<int>(0);
    const fs::path first = Root() / "NAND" / "MST_ROOT" / "MST_SUB[0]" / "File[0].MST";
    DeviceFilesSetFaultHook([opens, first](DeviceFileOp op, const std::string& path) {
        if (op == DeviceFileOp::Open && path.find("MST_SUB[0]\\File[0]") != std::string::npos &&
            ++*opens == 2) {
            std::fstream f(first, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(4097);
            f.put('\x00');
        }
        return false;
    });
    log = RunOneTurn();
    EXPECT_NE(log.find("FAIL - File Read"), std::string::npos) << log;
    EXPECT_EQ(log.find("PASS"), std::string::npos);
    EXPECT_FALSE(Control<QPushButton>(CDiagnosticDlg::kNand, 1003)->isEnabled()) << "until Stop";
    Click(CDiagnosticDlg::kNand, 1005);
    EXPECT_TRUE(Control<QPushButton>(CDiagnosticDlg::kNand, 1003)->isEnabled());
}

TEST_F(StressGuiTest, StoppedFromTheUiThreadTwentyTimes) {
    SelectTab(CDiagnosticDlg::kNand);
    NandTestPage& page = dialog->Nand()->Controller();
    auto* progress = Control<QProgressBar>(CDiagnosticDlg::kNand, 1009);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        progress->setValue(0);
        Control<QLineEdit>(CDiagnosticDlg::kNand, 1008)->setText("3");
        Click(CDiagnosticDlg::kNand, 1003);
        // Let the worker write a little through the UI thread, then stop it.
        ASSERT_TRUE(nvui::guitest::ProcessEventsUntil(
            [&] { return progress->value() >= 2 || !page.WorkerRunning(); }));
        Click(CDiagnosticDlg::kNand, 1005);
        ASSERT_TRUE(nvui::guitest::ProcessEventsUntil([&] { return !page.WorkerRunning(); }));
        EXPECT_TRUE(Control<QPushButton>(CDiagnosticDlg::kNand, 1003)->isEnabled());
    }
}

TEST_F(StressGuiTest, TurnCountOutOfRangeGetsItsBox) {
    SelectTab(CDiagnosticDlg::kNand);
    std::vector<nvui::MessageBoxRequest> boxes;
    nvui::ScopedMessageBoxHook hook([&](const nvui::MessageBoxRequest& r) {
        boxes.push_back(r);
        return nvui::kIdOk;
    });
    Control<QLineEdit>(CDiagnosticDlg::kNand, 1008)->setText("0");
    Click(CDiagnosticDlg::kNand, 1003);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, " 1~1000사이의 값을 입력해주세요.^^;");
    EXPECT_EQ(boxes[0].type, nvui::kMbOk | nvui::kMbIconError);
    EXPECT_TRUE(Control<QPushButton>(CDiagnosticDlg::kNand, 1003)->isEnabled());
}

}  // namespace
