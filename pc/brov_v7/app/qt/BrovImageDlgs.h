// The area image dialog (148) with its disk image page (149) and logo page
// (153), and the NAND setting dialog (138). What they decide is in the
// Qt-free AreaImageDialog, FsImagePage, LogoImagePage and NandSettingModel;
// these widgets draw and forward, and run the disk build's worker.
#pragma once

#include "AreaImageDialog.h"
#include "BrovControls.h"
#include "BrovMainPage.h"
#include "NandSettingModel.h"
#include "TotalBinGenerator.h"
#include "UiBridge.h"

#include <QDialog>
#include <QWidget>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

class QCheckBox;
class QPlainTextEdit;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace brovui {

class CCreateFsImageDlg : public QWidget {
public:
    static constexpr int kDialogId = 149;
    CCreateFsImageDlg(UiBridge& bridge, brovimage::FsImagePage& model, QWidget* parent = nullptr);
    ~CCreateFsImageDlg() override;
    // Every control from the model.
    void Show();
    // PrepareImageFile here, the build on a worker; the page's thread keeps
    // drawing until it ends. 1 when the image was built.
    int BuildImage(const brovimage::BuildPlan& plan);
    bool Busy() const { return busy_; }

private:
    void Changed();
    void Browse(int index);

    UiBridge& bridge_;
    brovimage::FsImagePage& model_;
    std::map<int, QWidget*> controls_;
    QComboBox* count_;
    QProgressBar* progress_;
    bool filling_ = false;
    bool handling_ = false;  // a box shown while handling takes the focus
    bool busy_ = false;
};

class CCreateLogoImageDlg : public QWidget {
public:
    static constexpr int kDialogId = 153;
    CCreateLogoImageDlg(LogoImagePage& model, QWidget* parent = nullptr);

private:
    LogoImagePage& model_;
    QLineEdit* path_;
};

class CCreateImageDlg : public QDialog {
public:
    static constexpr int kDialogId = 148;
    CCreateImageDlg(UiBridge& bridge, BrovParams& params, BrovNotice& notice, int area,
                    const std::string& name, uint32_t sectors, QWidget* parent = nullptr);
    ~CCreateImageDlg() override;
    brovimage::AreaImageDialog& Model() { return model_; }
    CCreateFsImageDlg& FsPage() { return *fs_; }
    void OnCreateImage();
    // Refused while a build runs.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    brovimage::AreaImageDialog model_;
    CXTabCtrl* tabs_;
    CCreateFsImageDlg* fs_;
    CCreateLogoImageDlg* logo_;
    QLineEdit* output_;
};

class CNandSettingDlg : public QDialog {
public:
    static constexpr int kDialogId = 138;
    CNandSettingDlg(BrovParams& params, BrovNotice& notice, const std::string& cfgPath,
                    QWidget* parent = nullptr);
    ~CNandSettingDlg() override;
    // False when the library could not be loaded (its box was shown).
    bool Open();
    brovimage::NandSettingModel& Model() { return model_; }
    void Show();
    void OnUpdate();

private:
    brovimage::NandControls Read() const;
    void OnEdit();

    brovimage::NandSettingModel model_;
    QComboBox* nand_;
    QComboBox* hidden_;
    QLineEdit* boot_;
    std::array<QLineEdit*, kNandCfgHiddenDisks> names_{}, sizes_{}, caches_{};
    QLineEdit *normalName_, *normalSize_, *normalCache_, *bootHeader_, *mainHeader_;
    QPushButton* update_;
    CLabel* status_;
    bool filling_ = false;
    bool handling_ = false;
};

// "Total Binary Generation" (dialog 144): the generator on a worker, its log
// in edit 1167. The worker reaches the widgets only through tasks posted to
// the UI thread, which do nothing once the dialog is gone.
class CTotalBinGenDlg : public QDialog, public TotalBinLogSink {
public:
    static constexpr int kDialogId = 144;
    // Each line also goes to also, when given (on the worker).
    CTotalBinGenDlg(UiBridge& bridge, BrovParams& params, TotalBinLogSink* also, bool closeWhenDone,
                    QWidget* parent = nullptr);
    ~CTotalBinGenDlg() override;
    // Starts the worker (at most once).
    void Start();
    bool Running() const { return running_.load(); }
    int Result() const { return result_.load(); }
    std::string LogText() const;
    void LogLine(const std::string& text) override;
    // Refused while the worker runs.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    UiBridge& bridge_;
    BrovParams& params_;
    TotalBinLogSink* also_;
    bool closeWhenDone_;
    QPlainTextEdit* log_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<int> result_{0};
    bool started_ = false;
    // Read and cleared on the UI thread only.
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The main window's area buttons open the area image dialog through this.
BrovAreaImageHook AreaImageHook(UiBridge& bridge, BrovNotice& notice, QWidget* owner);

}  // namespace brovui
