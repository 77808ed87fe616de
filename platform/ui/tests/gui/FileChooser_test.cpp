/*
 * Runs ChooseFile in two ways: with a hook that answers in place of a dialog, and with the real
 * QFileDialog. For the real one, a WhenModal callback is set up before the call, because
 * ChooseFile returns only when the dialog has closed. The callback reads the dialog's settings and
 * then accepts or rejects it. The result is a path, or nullopt when nothing was chosen.
 */
#include "FileChooser.h"

#include <QFileDialog>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "GuiTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace nvui;
using nvui::guitest::WhenModal;

// Gives each test a fresh folder with two files and a subfolder, and removes it afterwards.
class ChooserFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable string.
        std::string pattern = (fs::temp_directory_path() / "nvchooser-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Symbolic links in the temporary path are resolved, so that the expected paths compare
        // equal as text to the dialog's.
        dir_ = fs::canonical(pattern).string();
        std::ofstream(dir_ + "/kvBoot.rom") << "rom";
        std::ofstream(dir_ + "/notes.txt") << "txt";
        fs::create_directory(dir_ + "/samples");
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_F(ChooserFolder, HookAnswersInTurnAndSeesEachRequest) {
    // One answer for each ChooseFile call below; the hook must not be called more often, as
    // front() needs a non-empty deque.
    std::deque<std::optional<std::string>> answers{"/tmp/bad.rom", "/tmp/good.rom", std::nullopt};
    std::vector<FileChooserRequest> seen;
    ScopedChooserHook hook([&](const FileChooserRequest& r) {
        seen.push_back(r);
        auto next = answers.front();
        answers.pop_front();
        return next;
    });
    FileChooserRequest r;
    r.filter = "Rom Files(*.rom)|*.rom|All Files (*.*)|*.*||";
    r.initialName = "kvBoot.rom";
    EXPECT_EQ(ChooseFile(nullptr, r), "/tmp/bad.rom");
    EXPECT_EQ(ChooseFile(nullptr, r), "/tmp/good.rom");
    r.kind = FileChooserRequest::Kind::Folder;
    r.title = "Select : Dump File Folder";
    EXPECT_EQ(ChooseFile(nullptr, r), std::nullopt);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].initialName, "kvBoot.rom");
    EXPECT_EQ(seen[2].kind, FileChooserRequest::Kind::Folder);
    EXPECT_EQ(seen[2].title, "Select : Dump File Folder");
}

TEST_F(ChooserFolder, RealOpenDialogIsQtsOwnWithTheFiltersAndProposedName) {
    FileChooserRequest r;
    r.title = "Boot ROM";
    r.filter = "Rom Files(*.rom)|*.rom|All Files (*.*)|*.*||";
    r.initialFolder = dir_;
    r.initialName = "kvBoot.rom";
    QStringList filters;
    QString title;
    bool native = true;
    WhenModal<QFileDialog>([&](QFileDialog* d) {
        filters = d->nameFilters();
        title = d->windowTitle();
        native = !d->testOption(QFileDialog::DontUseNativeDialog);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
        // QFileDialog's own version still runs.
        static_cast<QDialog*>(d)->accept();
    });
    EXPECT_EQ(ChooseFile(nullptr, r), dir_ + "/kvBoot.rom");
    // Qt reads the patterns from the last brackets, so they are appended even to a description
    // that already shows some, and "*.*" becomes "*".
    EXPECT_EQ(filters, (QStringList{"Rom Files(*.rom) (*.rom)", "All Files (*.*) (*)"}));
    EXPECT_EQ(title, "Boot ROM");
    EXPECT_FALSE(native);
}

TEST_F(ChooserFolder, RealSaveDialogAddsTheDefaultExtension) {
    FileChooserRequest r;
    r.kind = FileChooserRequest::Kind::Save;
    r.filter = "BROV Area Image(*.fai)|*.fai|All Files (*.*)|*.*||";
    r.defaultExtension = "fai";
    r.initialFolder = dir_;
    r.initialName = "BOOT";
    r.overwritePrompt = true;
    // "BOOT" has no extension and gets ".fai". No such file is in the folder, so the overwrite
    // prompt does not come up and block the test.
    WhenModal<QFileDialog>([](QFileDialog* d) { static_cast<QDialog*>(d)->accept(); });
    EXPECT_EQ(ChooseFile(nullptr, r), dir_ + "/BOOT.fai");
}

TEST_F(ChooserFolder, RealFolderDialogGivesTheFolder) {
    FileChooserRequest r;
    r.kind = FileChooserRequest::Kind::Folder;
    r.title = "Select : Sample Folder Path";
    r.initialFolder = dir_;
    bool dirsOnly = false;
    WhenModal<QFileDialog>([&](QFileDialog* d) {
        dirsOnly =
            d->testOption(QFileDialog::ShowDirsOnly) && d->fileMode() == QFileDialog::Directory;
        d->selectFile(QString::fromStdString(dir_ + "/samples"));
        static_cast<QDialog*>(d)->accept();
    });
    EXPECT_EQ(ChooseFile(nullptr, r), dir_ + "/samples");
    EXPECT_TRUE(dirsOnly);
}

TEST_F(ChooserFolder, CancelledDialogGivesNothing) {
    FileChooserRequest r;
    r.initialFolder = dir_;
    WhenModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
    EXPECT_EQ(ChooseFile(nullptr, r), std::nullopt);
}

}  // namespace
