// The owner-drawn controls on real widgets: the button's tooltip, grey rows
// and cell colours of the file table, the label's colour and weight, and a
// tab control whose disabled tabs keep the page where it was.
#include "BrovControls.h"
#include "GuiPixels.h"
#include "Screenshot.h"

#include <QApplication>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace brovui;
using namespace brovuitest;

namespace {

// Asks the button for its tooltip at a point, as the mouse resting there
// would; the text shown, or empty when the button shows none.
std::string TipAt(QWidget* button, QPoint at) {
    // A tip hides only after a delay; one that the button does not replace
    // is told by its text.
    QToolTip::showText(button->mapToGlobal(at), "none shown");
    QHelpEvent help(QEvent::ToolTip, at, button->mapToGlobal(at));
    QApplication::sendEvent(button, &help);
    const std::string shown = QToolTip::text().toStdString();
    return shown == "none shown" ? "" : shown;
}

int TipWindows() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) count += w->inherits("QTipLabel");
    return count;
}

}  // namespace

TEST(BrovBtn, TooltipText) {
    QWidget window;
    auto* button = new CBrovBtn("Download", &window);
    button->setGeometry(10, 10, 80, 24);
    window.resize(400, 200);
    window.show();

    button->SetTooltipText(std::string(600, 'x'));
    EXPECT_EQ(button->TooltipText(), std::string(511, 'x'));
    EXPECT_EQ(TipAt(button, {5, 5}), std::string(511, 'x'));

    button->SetTooltipText("first");
    button->SetTooltipText("second");
    EXPECT_EQ(TipAt(button, {5, 5}), "second");
    EXPECT_EQ(TipWindows(), 1) << "one tooltip window, its text changed";

    // Moved and grown after its text was set: the tip covers all of it.
    button->setGeometry(100, 60, 260, 120);
    EXPECT_EQ(TipAt(button, {255, 115}), "second");

    button->EnableToolTips(false);
    EXPECT_EQ(TipAt(button, {5, 5}), "");
    button->EnableToolTips(true);
    EXPECT_EQ(TipAt(button, {5, 5}), "second");
    QToolTip::hideText();
}

TEST(BrovBtn, CheckBoxForm) {
    QWidget window;
    auto* save = new CBrovBtn("Save Log", &window, CBrovBtn::Form::Check);
    save->setGeometry(10, 10, save->sizeHint().width(), save->sizeHint().height());
    window.show();
    EXPECT_FALSE(save->isChecked());
    QTest::mouseClick(save, Qt::LeftButton, {}, QPoint(6, save->height() / 2));
    EXPECT_TRUE(save->isChecked());
    QTest::mouseClick(save, Qt::LeftButton, {}, QPoint(6, save->height() / 2));
    EXPECT_FALSE(save->isChecked());
}

// A checked row in the normal text colour, an unchecked one in grey; cells
// without a colour on the window's background, coloured ones on theirs.
TEST(BrovListCtrl, GreyRowsAndCellBackgrounds) {
    CBrovListCtrl list;
    list.InsertColumn(0, "File", 60);
    list.InsertColumn(1, "Area", 90);
    list.InsertColumn(2, "Size", 90);
    list.resize(320, 160);
    QSignalSpy changed(&list, &CBrovListCtrl::RowChanged);
    ASSERT_EQ(list.InsertRow(0, "a"), 0);
    ASSERT_EQ(list.InsertRow(1, "b"), 1);
    EXPECT_EQ(list.InsertRow(5, "c"), -1) << "rows are appended only";
    EXPECT_EQ(changed.count(), 0) << "no notice while a row goes in";
    list.SetCheck(0, true);
    EXPECT_EQ(changed.count(), 1);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(list.SetCellText(row, 1, "MMMM", 0xFFFFFFFFu), 1);
        EXPECT_EQ(list.SetCellText(row, 2, "MMMM", 0x00FFFF), 1);
    }
    EXPECT_EQ(list.SetCellText(2, 1, "x", 0xFFFFFFFFu), 0);
    EXPECT_EQ(list.SetCellText(0, 3, "x", 0xFFFFFFFFu), 0);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    const QPalette colours = list.viewport()->palette();
    const QColor base = colours.color(QPalette::Base);
    const QColor yellow(255, 255, 0);
    const QImage picture = Picture(list.viewport());
    const struct {
        int row, column;
        QColor background, text;
    } cases[] = {
        {0, 1, base, colours.color(QPalette::Text)},
        {1, 1, base, colours.color(QPalette::Disabled, QPalette::Text)},
        {0, 2, yellow, colours.color(QPalette::Text)},
        {1, 2, yellow, colours.color(QPalette::Disabled, QPalette::Text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << c.row << " column " << c.column);
        const QRect cell = list.visualRect(list.model()->index(c.row, c.column));
        ASSERT_FALSE(cell.isEmpty());
        const QColor corner = picture.pixelColor(cell.right() - 1, cell.bottom() - 1);
        EXPECT_EQ(Name(corner), Name(c.background));
        EXPECT_EQ(Name(FarthestFrom(picture, cell, c.background)), Name(c.text));
    }
    EXPECT_NE(Name(colours.color(QPalette::Text)),
              Name(colours.color(QPalette::Disabled, QPalette::Text)));
    list.DeleteAllRows();
    EXPECT_EQ(list.RowCount(), 0);
    EXPECT_EQ(list.InsertRow(0, "again"), 0);
}

TEST(BrovLabel, ColourAndWeight) {
    CLabel label("MMMM WARNING");
    label.resize(200, 30);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    const QColor face = label.palette().color(QPalette::Window);
    const struct {
        uint32_t colour;
        QColor text;
    } cases[] = {
        {0x0000FF, QColor(255, 0, 0)},
        {0xFF0000, QColor(0, 0, 255)},
        {0xFFFFFFFFu, QApplication::palette().color(QPalette::WindowText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Name(c.text));
        label.ApplyTextColour(c.colour);
        EXPECT_EQ(Name(FarthestFrom(Picture(&label), label.rect(), face)), Name(c.text));
    }
    label.ApplyBold(true);
    EXPECT_EQ(label.font().weight(), QFont::Bold);
    label.ApplyBold(false);
    EXPECT_EQ(label.font().weight(), QFont::Normal);
}

// Clicks and ShowPage on enabled and disabled tabs; the page that shows is
// always the selected tab's.
TEST(BrovTabCtrl, DisabledTabsKeepThePreviousPage) {
    CXTabCtrl tabs;
    QWidget* pages[3];
    for (int k = 0; k < 3; ++k) {
        pages[k] = new QWidget;
        EXPECT_EQ(tabs.AppendPage(pages[k], QString("Page %1").arg(k)), k);
    }
    tabs.resize(360, 200);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    EXPECT_TRUE(pages[0]->isVisible()) << "the first page starts shown";
    EXPECT_FALSE(pages[1]->isVisible()) << "later pages start hidden";

    QTabBar* bar = tabs.findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    auto click = [&](int k) {
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(k).center());
    };
    const struct {
        const char* name;
        std::function<void()> act;
        int selected;
    } steps[] = {
        {"click an enabled tab", [&] { click(1); }, 1},
        {"disable it while selected, click another",
         [&] {
             tabs.SetPageEnabled(2, false);
             click(2);
         },
         1},
        {"ShowPage on the disabled tab", [&] { EXPECT_EQ(tabs.ShowPage(2), 0); }, 1},
        {"ShowPage on an enabled tab", [&] { EXPECT_EQ(tabs.ShowPage(0), 1); }, 0},
        {"ShowPage on the selected tab", [&] { EXPECT_EQ(tabs.ShowPage(0), 1); }, 0},
        {"enabled again, clicked",
         [&] {
             tabs.SetPageEnabled(2, true);
             click(2);
         },
         2},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(tabs.currentIndex(), s.selected);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(pages[k]->isVisible(), k == s.selected) << "page " << k;
    }

    // A disabled tab's caption is grey, an enabled one's the button text.
    tabs.SetPageEnabled(1, false);
    const QImage picture = Picture(bar);
    const QColor face = bar->palette().color(QPalette::Button);
    EXPECT_EQ(Name(FarthestFrom(picture, bar->tabRect(1).adjusted(2, 2, -2, -2), face)),
              Name(bar->palette().color(QPalette::Disabled, QPalette::ButtonText)));
    EXPECT_EQ(Name(FarthestFrom(picture, bar->tabRect(0).adjusted(2, 2, -2, -2), face)),
              Name(bar->palette().color(QPalette::ButtonText)));
}

TEST(BrovControls, Screenshot) {
    QWidget window;
    window.setWindowTitle("Controls");
    auto* layout = new QVBoxLayout(&window);
    auto* tabs = new CXTabCtrl;
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    auto* warning = new CLabel("Boot ROM file is not checked!");
    warning->ApplyTextColour(0x0000FF);
    warning->ApplyBold(true);
    pageLayout->addWidget(warning);
    auto* list = new CBrovListCtrl;
    list->InsertColumn(0, "", 24);
    list->InsertColumn(1, "File", 160);
    list->InsertColumn(2, "Area", 90);
    const char* files[] = {"boot.rom", "kernel.rom", "userdata.fai"};
    for (int row = 0; row < 3; ++row) {
        list->InsertRow(row, "");
        list->SetCheck(row, row != 1);
        list->SetCellText(row, 1, files[row], 0xFFFFFFFFu);
        list->SetCellText(row, 2, row == 2 ? "USERDATA" : "BOOT",
                          row == 2 ? 0x96FF96u : 0xFFFFFFFFu);
    }
    pageLayout->addWidget(list);
    tabs->AppendPage(page, "Download");
    tabs->AppendPage(new QWidget, "NAND Binary");
    tabs->AppendPage(new QWidget, "FS Image");
    tabs->SetPageEnabled(2, false);
    layout->addWidget(tabs);
    auto* download = new CBrovBtn("Download");
    download->SetTooltipText("Starts the download on every device plugged in");
    layout->addWidget(download);
    auto* save = new CBrovBtn("Save Log", nullptr, CBrovBtn::Form::Check);
    save->setChecked(true);
    layout->addWidget(save);
    window.resize(420, 360);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(nvui::SaveScreenshot(&window, "brov_v7", "controls").empty());
}
