// The dump dialog (165, "Dump Memory") on the screen: it draws what
// brov6::DumpMemory decides. While a dump runs, an application event filter
// takes the Escape key meant for it, and the logic asks whether to stop.
#pragma once

#include "DumpMemory.h"
#include "V6Dialog.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;

namespace brov6ui {

class CDumpMemoryDlg : public QDialog, private brov6::IDumpUi {
    Q_OBJECT

public:
    CDumpMemoryDlg(brov6::V6Dialog& owner, QWidget* parent = nullptr);
    ~CDumpMemoryDlg() override;

    // Reads the device's dump information; false after its error box.
    bool Init();
    brov6::DumpMemory& Logic() { return dump_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // IDumpUi
    std::optional<std::string> ChooseFolder(const nvui::FileChooserRequest& request) override;
    void SetEnabled(bool enabled) override;
    void ShowRange(uint32_t start, uint32_t count) override;
    void ShowBlock(const std::string& block, const std::string& done) override;
    void ShowProgress(int percent) override;
    bool DispatchMessages() override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;

    void ChooseMode(brov6::DumpMemory::Mode mode);
    void StartDump();

    brov6::DumpMemory dump_;
    brov6::DumpMemory::Mode mode_ = brov6::DumpMemory::Mode::Total;
    bool running_ = false;
    bool escape_ = false;
    QRadioButton* total_ = nullptr;
    QRadioButton* partial_ = nullptr;
    QLineEdit* start_ = nullptr;
    QLineEdit* count_ = nullptr;
    QLabel* blocks_ = nullptr;
    QLabel* block_ = nullptr;
    QLabel* done_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

}  // namespace brov6ui
