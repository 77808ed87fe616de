// BROV_V6's one window (dialog 166): it draws what brov6::V6Dialog decides
// and forwards its user's commands there. Controls are named by their ids
// ("1002"), menu commands by theirs ("32773"). Enter never closes it; Escape
// and the close box ask the logic to close, which waits for a running step.
#pragma once

#include "FlatButton.h"
#include "V6Dialog.h"
#include "V6LogBox.h"

#include <QDialog>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QRadioButton;

namespace brov6ui {

class CBROVDlg : public QDialog, private brov6::IV6DialogUi {
    Q_OBJECT

public:
    explicit CBROVDlg(brov6::IV6Sheets& sheets, QWidget* parent = nullptr);
    ~CBROVDlg() override;

    // The start-up with the arguments after the program's name; false after
    // a failed start (its box was shown). The device already plugged in is
    // looked for once the event loop runs.
    bool Start(const std::vector<std::string>& arguments);
    // Saves the settings, stops the USB layer, lets the lock go.
    void Finish() { dialog_.Destroy(); }
    int ExitCode() const { return dialog_.ExitCode(); }

    brov6::V6Dialog& Logic() { return dialog_; }
    QMenu* IniMenu() const { return iniMenu_; }
    QAction* Command(int id) const;

    // The dump dialog, as Ctrl+Shift+D opens it.
    void OpenDump();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // IV6DialogUi
    int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
    std::optional<std::string> ChooseFile(const nvui::FileChooserRequest& request) override;
    void EndDialog(int result) override;
    void Redraw() override;

    void BuildMenus(QMenuBar* bar);
    void BuildControls(QWidget* client);
    void Pump();

    brov6::V6Dialog dialog_;
    std::shared_ptr<CBROVDlg*> alive_;
    QTimer timers_;
    bool focused_ = false;

    QMenu* iniMenu_ = nullptr;
    std::vector<QAction*> iniActions_;
    QAction* preferences_ = nullptr;
    FlatButton* write_ = nullptr;
    FlatButton* status_ = nullptr;
    QLineEdit* rom_ = nullptr;
    QLineEdit* kernel_ = nullptr;
    QLineEdit* ramdisk_ = nullptr;
    QLabel* ramdiskLabel_ = nullptr;
    QPushButton* romBrowse_ = nullptr;
    QPushButton* kernelBrowse_ = nullptr;
    QPushButton* ramdiskBrowse_ = nullptr;
    QRadioButton* wince_ = nullptr;
    QRadioButton* linux_ = nullptr;
    QCheckBox* boot_ = nullptr;
    QCheckBox* kernelFlag_ = nullptr;
    QCheckBox* ramdiskFlag_ = nullptr;
    QCheckBox* mtd_ = nullptr;
    QLabel* process_ = nullptr;
    QLabel* progress_ = nullptr;
    QLabel* steps_ = nullptr;
    QLabel* elapsed_ = nullptr;
    QProgressBar* stepBar_ = nullptr;
    QProgressBar* totalBar_ = nullptr;
    V6LogBox* log_ = nullptr;
    V6LogBox* info_ = nullptr;
};

}  // namespace brov6ui
