// "BROV V7 Options": a sheet with the one target option page (dialog 150)
// and OK, Cancel and Apply. The page draws what TargetOptions decides.
#pragma once

#include "BrovTargetOptions.h"

#include <QDialog>
#include <QWidget>

#include <map>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace brovui {

class CTargetOptionPage : public QWidget {
public:
    static constexpr int kDialogId = 150;
    CTargetOptionPage(BrovParams& params, QWidget* parent = nullptr);
    TargetOptions& Model() { return model_; }
    // Every control from the model.
    void Show();
    // Apply's rules; false keeps the sheet open.
    bool Apply();
    // Called when the page becomes modified.
    void SetModifiedHook(std::function<void()> hook) { modified_ = std::move(hook); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TargetOptions model_;
    std::map<int, QLineEdit*> edits_;
    std::map<int, QCheckBox*> checks_;
    std::map<int, QLabel*> statics_;
    std::function<void()> modified_;
    bool showing_ = false;
};

class CTargetOptionSheet : public QDialog {
public:
    explicit CTargetOptionSheet(BrovParams& params, QWidget* parent = nullptr);
    CTargetOptionPage& Page() { return *page_; }
    void accept() override;

private:
    CTargetOptionPage* page_;
    QPushButton* apply_;
};

}  // namespace brovui
