// The downloader's main window (dialog 102) on Qt Widgets: the menu, the tab
// control with the main page, the port-count box, "Download" and "Save Log",
// the probe of an attached device and the download window. What it decides
// is in the Qt-free CBROVDlg, BrovMainPage and TargetOptions; these widgets
// only draw and forward.
#pragma once

#include "BrovCommandLine.h"
#include "BrovControls.h"
#include "BrovDownloadDlg.h"
#include "BrovMainPage.h"
#include "DlkUsbTransport.h"

#include <QDialog>
#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QMenuBar;
class QTimer;

namespace brovui {

// The parameters' boxes: shown at once on the UI thread, handed over (never
// waited for) from a worker, which may hold the parameters lock.
class WindowNotice : public BrovNotice {
public:
    WindowNotice(UiBridge& bridge, QWidget* owner) : bridge_(bridge), owner_(owner) {}
    void ShowNotice(BrovNoticeKind kind, const std::string& text,
                    const std::string& caption) override;

private:
    UiBridge& bridge_;
    QWidget* owner_;
};

// The main page (dialog 131).
class CDefaultSheet : public QWidget {
public:
    static constexpr int kDialogId = 131;
    static const std::array<int, kAreaButtons> kAreaIds;

    CDefaultSheet(BrovParams& params, QWidget* parent = nullptr);
    void RefreshPage();
    BrovMainPage& Model() { return model_; }
    CBrovListCtrl* FileTable() { return table_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void PlaceAreaButtons();
    void SizeColumns();

    BrovMainPage model_;
    QLineEdit* path_;
    CBrovListCtrl* table_;
    QGroupBox* frame_;
    std::array<CBrovBtn*, kAreaButtons> areas_{};
    QComboBox* mode_;
    CLabel* warning_;
    bool filling_ = false;
};

// "Project Rename" (dialog 146): the seven nicknames.
class CProjectRenameDlg : public QDialog {
public:
    static constexpr int kDialogId = 146;
    static constexpr int kFirstEdit = 1194;
    CProjectRenameDlg(::CBROVDlg& core, QWidget* parent = nullptr);
    void accept() override;

private:
    ::CBROVDlg& core_;
    std::array<QLineEdit*, kProjectCount> edits_{};
};

class CBROVDlg : public QDialog, public dlkusb::DeviceNotifySink {
public:
    static constexpr int kDialogId = 102;
    static constexpr int kProbeDelayMs = 100;

    CBROVDlg(UiBridge& bridge, std::unique_ptr<::CBROVDlg> core, QWidget* parent = nullptr);
    ~CBROVDlg() override;

    // The start-up after the command line: the lock, the settings, the
    // controls and the first look at the bus. False when the dialog ended
    // during start-up (a second instance): nothing is loaded or saved.
    bool Start();

    ::CBROVDlg& Core() { return *core_; }
    CDefaultSheet& Page() { return *page_; }
    // The download window while one is open, else null.
    CBrovDownloadDlg* DownloadWindow() { return download_.get(); }
    // The titles of the download windows shown so far, probes included.
    const std::vector<std::string>& DownloadRuns() const { return runs_; }

    // Commands, as the menu, the keys and the buttons give them.
    void RefreshView();
    void OnRefresh();
    void OnSelectProject(int index);
    void OnRenameProjects();
    void OnOptions();
    void OnNandSetting();
    void OnDownloadButton();
    void OnPortCountChange(int selection);
    void OnSaveLog(bool checked);

    // Device arrival and removal, on the USB stand-in's thread.
    void OnDeviceArrival(const std::string& devicePath) override;
    void OnDeviceRemoval(const std::string& devicePath) override;

    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnDeviceChange();
    void OnProbeTimer();
    void Register(bool on);
    void UpdatePortCountBox();
    bool DownloadActive() const { return download_ && download_->IsActive(); }
    // A window of its own for each run: the window's controller and worker
    // thread end with it. False when Setup refused.
    bool RunDownloadWindow(const std::string& title, int count, int probe);

    UiBridge& bridge_;
    std::unique_ptr<::CBROVDlg> core_;
    WindowNotice notice_;
    QMenuBar* menu_;
    std::array<QAction*, kProjectMenuItems> projects_{};
    CXTabCtrl* tabs_;
    CDefaultSheet* page_;
    QComboBox* ports_;
    CBrovBtn* downloadButton_;
    CBrovBtn* saveLog_;
    QTimer* probe_;
    std::unique_ptr<CBrovDownloadDlg> download_;
    std::vector<std::string> runs_;
    // Checked on the UI thread by the notices posted from the watch thread.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool registered_ = false;
    bool closing_ = false;
};

}  // namespace brovui
