// The main dialog on a scratch device in memory, for the GUI tests.
#pragma once

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "DiagTestSupport.h"
#include "DiagnosticDlg.h"
#include "DiagnosticOptions.h"
#include "DiagnosticShell.h"
#include "GuiTestSupport.h"
#include "QtUiBridge.h"

namespace diagtest {

// Where a test leaves a picture of a page: alone (the widget tests) or in
// the whole dialog (the end-to-end tests). Both go to one folder, so each
// picture has a name of its own.
enum class Shot { Page, Dialog };
inline std::string ShotName(Shot shot, int tab) {
    static const char* const names[CDiagnosticDlg::kTabCount] = {
        "common", "clock", "graphic", "serial-spi", "nand", "alarm-etc", "fwug"};
    return std::string(shot == Shot::Page ? "page-" : "dialog-") + names[tab];
}

class DialogFixture : public ::testing::Test {
protected:
    // media: the capacity of "\NAND" (24 MiB keeps the stress runs short).
    explicit DialogFixture(uint64_t nandBytes = 24u << 20, StressSources sources = {}) {
        DiagnosticOptions options;
        options.deviceRoot = root.path().string();
        options.media = {{"NAND", nandBytes}};
        std::string error;
        EXPECT_TRUE(PrepareDiagnosticDevice(options, &disk, &activation, &error)) << error;
        dialog = std::make_unique<CDiagnosticDlg>(*nvui::QtUiBridge::Current(),
                                                  DeviceRegisterWindowMessage(kHdmiRestartMessage),
                                                  std::move(sources));
        dialog->show();
        dialog->activateWindow();
        EXPECT_TRUE(nvui::guitest::ProcessEventsUntil([this] { return dialog->isVisible(); }));
    }
    ~DialogFixture() override {
        dialog.reset();
        NandDiskDeactivate(activation);
        DeviceFilesSetFaultHook(nullptr);
        DeviceMediumResetCapacities();
    }
    void SelectTab(int tab) {
        dialog->TabControl()->Tabs()->setCurrentIndex(tab);
        QApplication::processEvents();
    }
    template <typename T = QWidget>
    T* Control(int tab, int id) {
        return nvui::FindControl<T>(dialog->Page(tab), id);
    }
    void Click(int tab, int id) {
        QPushButton* button = Control<QPushButton>(tab, id);
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    fs::path Root() const { return root.path(); }
    fs::path Store() const { return disk.StoreFolder(); }

    ScratchDeviceRoot root{true};
    NandDisk disk;
    NvOsHandle activation = 0;
    std::unique_ptr<CDiagnosticDlg> dialog;
};

}  // namespace diagtest
