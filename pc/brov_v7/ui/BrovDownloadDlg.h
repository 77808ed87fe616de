// The download window (dialog 135): up to 16 device boxes, each a group box
// coloured by its result, a log list, a progress bar and a "Clear Port"
// button, over the download controller. The controller runs on a thread of
// its own; a 50 ms timer copies what changed into the boxes.
#pragma once

#include "BrovDownloadController.h"
#include "BrovDownloadLayout.h"
#include "BrovLogView.h"
#include "BrovUiHandoff.h"

#include <QDialog>
#include <QMargins>

#include <array>
#include <atomic>
#include <string>
#include <thread>

class QGroupBox;
class QProgressBar;
class QPushButton;
class QTimer;

namespace brovui {

class CBrovDownloadDlg : public QDialog {
public:
    static constexpr int kDialogId = 135;
    // The controls of box k.
    struct BoxIds {
        int group, progress, list, button;
    };
    static const std::array<BoxIds, BROV_BOX_SLOTS> kBoxIds;

    explicit CBrovDownloadDlg(UiBridge& bridge, QWidget* parent = nullptr,
                              NvOsClock* clock = nullptr);
    ~CBrovDownloadDlg() override;

    // 0 for a box count outside 1 to 16.
    int Setup(const std::string& title, BrovParams* params, int count, int probe);
    // The controller starts and takes the devices present; the boxes show
    // and the window takes its size. False when the window ended at once (a
    // probe with nothing to probe).
    bool OnInitDialog();
    // OnInitDialog, then the modal loop.
    int exec() override;
    // From the end of its set-up to its end.
    bool IsActive() const { return active_; }
    CBrovDownloadController& Controller() { return controller_; }
    // Where the workers' questions and notices reach the user.
    BrovUiHandoff& Handoff() { return handoff_; }
    // What box k shows now: 0 none, 1 working, 2 success, 3 failure.
    int BoxState(int k) const { return k >= 0 && k < BROV_BOX_SLOTS ? boxes_[size_t(k)].state : 0; }
    // Copies what changed from the controller now (the timer does it every
    // 50 ms).
    void Refresh();

public:
    // Every way of closing asks the controller, which refuses while a box
    // runs.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    struct Box {
        QGroupBox* group = nullptr;
        QProgressBar* progress = nullptr;
        CBrovListBox* list = nullptr;
        QPushButton* clear = nullptr;
        int state = 0;
    };
    // The window's frame on the screen's available area (BrovDownloadWindowRect).
    void PlaceWindow();
    void FollowFrame();
    QMargins FrameMargins() const;
    void PlaceBoxes();
    void End(int result);
    void Teardown();

    CBrovDownloadController controller_;
    BrovUiHandoff handoff_;
    std::array<Box, BROV_BOX_SLOTS> boxes_;
    std::string title_ = "Download";
    int count_ = 0;
    QTimer* timer_;
    std::thread runner_;
    std::atomic<bool> stop_{false};
    bool active_ = false;
    bool ended_ = false;
    bool placed_ = false;
    QMargins placedMargins_;  // the frame's, as the last placement knew them
};

}  // namespace brovui
