// The area image dialog with its disk and logo pages, and the NAND setting
// dialog, on their real widgets offscreen. Each is saved as a picture.
#include "BrovImageDlgs.h"
#include "BrovTestSupport.h"
#include "Controls.h"
#include "GuiPixels.h"
#include "GuiTestSupport.h"
#include "MessageBox.h"
#include "NandTestSupport.h"
#include "QtUiBridge.h"
#include "Screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

using namespace brovtest;
using namespace brovimage;
using brovui::CCreateImageDlg;
using brovui::CNandSettingDlg;

namespace {

struct Boxes {
    Boxes()
        : hook([this](const nvui::MessageBoxRequest& r) {
              texts.push_back(r.text);
              return nvui::kIdOk;
          }) {}
    std::vector<std::string> texts;
    nvui::ScopedMessageBoxHook hook;
};

UiBridge& Bridge() {
    return *nvui::QtUiBridge::Current();
}

template <typename T = QWidget>
T* Find(QWidget* parent, int id) {
    T* control = nvui::FindControl<T>(parent, id);
    EXPECT_NE(control, nullptr) << id;
    return control;
}

void Shot(QWidget* widget, const std::string& name) {
    EXPECT_FALSE(nvui::SaveScreenshot(widget, "brov_v7", name).empty());
}

// The colour that the label's text is drawn in.
QColor Pen(QLabel* label) {
    return brovuitest::FarthestFrom(brovuitest::Picture(label), label->rect(),
                                    label->palette().color(QPalette::Window));
}

void Choose(QComboBox* combo, int index) {
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

TEST(AreaImageWindow, PagesByCountAndModeLabelLimitAndLogoTab) {
    BrovParams params;
    RecordingNotice notice;
    for (int mode : {0, 1})
        for (int count : {1, 4}) {
            params.areas[4].partitionCount = uint32_t(count);
            for (auto& p : params.areas[4].partitions)
                p = {uint32_t(mode), 8192, "DATA", 1, "/src", "/part.img", 0x0B};
            CCreateImageDlg dialog(Bridge(), params, notice, 4, "USERDATA", 131104);
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            EXPECT_EQ(dialog.windowTitle().toStdString(),
                      "Image Creation Dialog for Area 'USERDATA'");
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(Find(&dialog, fsid::Size(i))->isVisible(), i < count);
                EXPECT_EQ(Find(&dialog, fsid::Label(i))->isVisible(), i < count && mode == 0);
                EXPECT_EQ(Find(&dialog, fsid::Type(i))->isVisible(), i < count && mode == 1);
            }
            EXPECT_TRUE(Find<QLineEdit>(&dialog, fsid::Size(count - 1))->isReadOnly());
            Shot(&dialog, std::string("area-disk-") + (mode ? "image" : "fat") + "-" +
                              std::to_string(count));
        }

    // Switching partition 1 to "Image" hides its label controls and shows its type.
    params.areas[4].partitionCount = 1;
    params.areas[4].partitions[0] = {0, 0, "", 0, "/src", "/part.img", 0x21};
    CCreateImageDlg dialog(Bridge(), params, notice, 4, "USERDATA", 131104);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* label = Find<QLineEdit>(&dialog, fsid::Label(0));
    label->setFocus();
    QTest::keyClicks(label, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(label->text().toStdString(), "ABCDEFGHIJK");
    Choose(Find<QComboBox>(&dialog, fsid::Mode(0)), 1);
    EXPECT_FALSE(label->isVisible());
    EXPECT_FALSE(Find(&dialog, fsid::Check(0))->isVisible());
    EXPECT_TRUE(Find(&dialog, fsid::Type(0))->isVisible());
    EXPECT_EQ(Find<QComboBox>(&dialog, fsid::Type(0))->currentText().toStdString(), "BinFS");
    EXPECT_EQ(Find<QLineEdit>(&dialog, fsid::Path(0))->text().toStdString(), "/part.img");

    CCreateImageDlg logo(Bridge(), params, notice, 1, "LOGO", 1100);
    logo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&logo));
    auto* tabs = Find<brovui::CXTabCtrl>(&logo, 1204);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_FALSE(tabs->IsPageEnabled(0));
    EXPECT_NE(Find(&logo, 1284), nullptr);
    Shot(&logo, "area-logo");
}

// A build that shows progress, refuses close and Escape while it runs, and
// ends with OK; a missing source folder is named and leaves no file.
TEST(AreaImageWindow, BuildShowsProgressAndCannotBeClosedWhileItRuns) {
    TempDir dir;
    fs::create_directories(dir / "tree" / "sub");
    {
        std::ofstream big(dir / "tree" / "sub" / "big.bin", std::ios::binary);
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 24; ++i) big << block;
    }
    BrovParams params;
    RecordingNotice notice;
    params.areas[6].partitionCount = 1;
    params.areas[6].partitions[0] = {0, 0, "DATA", 1, (dir / "tree").string(), "", 0x0B};
    params.areas[6].temporaryImagePath = (dir / "user.fai").string();
    Boxes boxes;
    CCreateImageDlg dialog(Bridge(), params, notice, 6, "USERDATA", 131104);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* progress = Find<QProgressBar>(&dialog, fsid::kProgress);
    std::vector<int> seen;
    bool busy = false, stayed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        seen.push_back(progress->value());
        if (dialog.FsPage().Busy() && !busy) {
            busy = true;
            QTest::keyClick(&dialog, Qt::Key_Escape);
            dialog.close();
            dialog.reject();
            stayed = dialog.isVisible();
        }
    });
    poll.start(5);
    QTest::mouseClick(Find<QPushButton>(&dialog, 1205), Qt::LeftButton);
    poll.stop();
    EXPECT_TRUE(busy);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(progress->value(), 100);
    for (int value : seen) EXPECT_TRUE(value >= 0 && value <= 100) << value;
    EXPECT_TRUE(fs::exists(dir / "user.fai"));
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Make Fat Image Success"});
    boxes.texts.clear();

    params.areas[6].partitions[0].sourceFolder = (dir / "missing").string();
    params.areas[6].temporaryImagePath = (dir / "none.fai").string();
    CCreateImageDlg failing(Bridge(), params, notice, 6, "USERDATA", 131104);
    failing.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&failing));
    QTest::mouseClick(Find<QPushButton>(&failing, 1205), Qt::LeftButton);
    EXPECT_TRUE(failing.isVisible());
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_EQ(boxes.texts[0].rfind("Can't find source folder", 0), 0u) << boxes.texts[0];
    EXPECT_FALSE(fs::exists(dir / "none.fai"));
    EXPECT_TRUE(brovimage::testing::PartialFiles(dir.path()).empty());
}

class NandWindow : public ::testing::Test {
protected:
    NandWindow() { params.programFolder = NAND_TESTLIB_DIR "/fake"; }
    ~NandWindow() override { unsetenv("FAKE_NAND_FAIL"); }
    std::string Cfg() const { return (dir / "nand.cfg").string(); }

    TempDir dir;
    BrovParams params;
    RecordingNotice notice;
};

TEST_F(NandWindow, StatusColoursAndUpdate) {
    ASSERT_TRUE(nandtest::TwoHiddenCfg().Save(Cfg()));
    CNandSettingDlg dialog(params, notice, Cfg());
    ASSERT_TRUE(dialog.Open());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle().toStdString(), "NAND Setting (dll version : 7.0.0.0)");
    auto* status = Find<QLabel>(&dialog, 1136);
    auto* update = Find<QPushButton>(&dialog, 1135);
    EXPECT_EQ(status->text().toStdString(), "status : wait user's edit");
    EXPECT_FALSE(update->isEnabled());
    EXPECT_FALSE(Find(&dialog, 1112)->isVisible());
    EXPECT_EQ(Find<QLineEdit>(&dialog, 1074)->text().toStdString(), "4242");
    Shot(&dialog, "nand-waiting");

    auto edit = [&](int id, const char* text) {
        auto* line = Find<QLineEdit>(&dialog, id);
        line->setText(text);
        Q_EMIT line->editingFinished();
    };
    edit(1123, "16");
    EXPECT_FALSE(update->isEnabled());
    EXPECT_NE(status->text().toStdString().find("error!!!"), std::string::npos);
    EXPECT_TRUE(status->font().bold());
    EXPECT_EQ(brovuitest::Name(Pen(status)), "RGB(255, 0, 0)");
    Shot(&dialog, "nand-error");

    edit(1123, "15");
    EXPECT_TRUE(update->isEnabled());
    EXPECT_FALSE(status->font().bold());
    EXPECT_EQ(brovuitest::Name(Pen(status)), "RGB(0, 0, 255)");
    Shot(&dialog, "nand-edited");

    edit(1148, (dir / "boot_map.h").c_str());
    edit(1151, (dir / "main_map.h").c_str());
    QTest::mouseClick(update, Qt::LeftButton);
    ASSERT_EQ(notice.Count(), 1u) << (notice.texts.empty() ? "" : notice.texts[0]);
    EXPECT_EQ(notice.texts[0].rfind("Update to", 0), 0u);
    EXPECT_TRUE(fs::exists(dir / "boot_map.h"));
    EXPECT_EQ(status->text().toStdString(), "status : wait user's edit");
}

// A box takes the focus from the edit whose change it reports: that focus
// loss starts no second refresh (and no second box).
class FocusTakingNotice : public BrovNotice {
public:
    void ShowNotice(BrovNoticeKind, const std::string& text, const std::string&) override {
        texts.push_back(text);
        if (thief) thief->setFocus();
    }
    std::vector<std::string> texts;
    QWidget* thief = nullptr;
};

TEST_F(NandWindow, AFailingLibraryGivesOneBoxPerRefresh) {
    ASSERT_TRUE(nandtest::TwoHiddenCfg().Save(Cfg()));
    setenv("FAKE_NAND_FAIL", "simpleinit", 1);
    FocusTakingNotice boxes;
    brovui::CNandSettingDlg dialog(params, boxes, Cfg());
    ASSERT_TRUE(dialog.Open());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(Find<QLineEdit>(&dialog, 1074)->text().toStdString(), "1");
    auto* size = Find<QLineEdit>(&dialog, 1137);
    auto* cache = Find<QLineEdit>(&dialog, 1123);
    boxes.thief = cache;
    size->setFocus();
    QTest::keyClicks(size, "0");
    QTest::keyClick(size, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(cache->hasFocus());
    EXPECT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(Find<QLineEdit>(&dialog, 1074)->text().toStdString(), "1") << "the old size stays";
}

class LineCopy : public TotalBinLogSink {
public:
    void LogLine(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines.push_back(text);
    }
    std::vector<std::string> lines;

private:
    std::mutex mutex_;
};

// A boot ROM and the NAND division for the generator, in a folder of their own.
struct GeneratorBench {
    GeneratorBench() {
        NandCfg cfg = nandtest::TwoHiddenCfg();
        EXPECT_TRUE(cfg.Save((dir / "nand.cfg").string()));
        params.programFolder = NAND_LIBRARY_DIR;
        params.nandConfigPath = (dir / "nand.cfg").string();
        params.nandBinFilePath = (dir / "total.bin").string();
        params.temporaryBinaryPath = (dir / "work.bin").string();
        MakeRom(dir / "boot.rom", "_B__", 5000, {{104, "V7  52XX"}});
        params.AddFile((dir / "boot.rom").string(), 1, 0);
    }
    TempDir dir;
    BrovParams params;
    LineCopy copy;
};

// The generator's window: its lines, no close while it runs, and it closes
// itself when done.
TEST(TotalBinWindow, LinesShowCloseWaitsAndItClosesItselfWhenDone) {
    GeneratorBench b;
    auto& dir = b.dir;
    auto& copy = b.copy;
    brovui::CTotalBinGenDlg window(Bridge(), b.params, &copy, true);
    window.show();
    ASSERT_TRUE(window.Running());
    window.reject();
    window.close();
    EXPECT_TRUE(window.isVisible()) << "closed while the generator runs";
    ASSERT_TRUE(nvui::guitest::ProcessEventsUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(window.Result(), 1);
    EXPECT_TRUE(fs::exists(dir / "total.bin"));
    const std::string log = window.LogText();
    std::string joined;
    for (const std::string& line : copy.lines) joined += (joined.empty() ? "" : "\n") + line;
    EXPECT_EQ(log, joined);
    EXPECT_EQ(copy.lines.front(), "========== \"Generate Binary\" starts! ==========");
    EXPECT_EQ(copy.lines.back(), "========== \"Generate Binary\" completes! ==========");
    EXPECT_NE(log.find("Copy \"BOOT\" partition"), std::string::npos);
    window.show();
    Shot(&window, "totalbin-done");
}

// A window that goes before the UI thread took its worker's lines and end:
// they find it gone and touch nothing.
TEST(TotalBinWindow, WorkLeftForAWindowThatWentIsDropped) {
    GeneratorBench b;
    {
        brovui::CTotalBinGenDlg window(Bridge(), b.params, &b.copy, true);
        window.Start();
        // Gone here, after its worker ended; the worker's tasks still wait.
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(b.copy.lines.back(), "========== \"Generate Binary\" completes! ==========");
    EXPECT_TRUE(fs::exists(b.dir / "total.bin"));
}

}  // namespace
