// The viewer application: owns the GPS port with the NMEA state and track
// (ViewerCore), the repeat test and its dialog, and the frame with the two
// views; places the views, opens the port and dispatches the commands.
#pragma once

#include <functional>
#include <memory>

#include "GpsAidController.h"
#include "ViewerCore.h"

namespace nvui {
class QtUiBridge;
}
class CMainFrame;
class CSkyViewDlg;
class CMainControlDlg;
class CTestSettingDlg;
class CGpsAidDlg;

class CViewerApp {
public:
    explicit CViewerApp(nvui::QtUiBridge& bridge, NvOsClock* clock = nullptr);
    // Closes the ports, then the windows.
    ~CViewerApp();

    // Makes the frame and the views, and opens the GPS port; when that fails
    // the Com Port dialog shows, modally.
    bool InitInstance();
    void OnCommand(int id);
    // Closes the aiding and GPS ports (first, on a signal).
    void ClosePorts();

    ViewerCore& core() { return *core_; }
    CMainFrame* frame() { return frame_.get(); }
    CSkyViewDlg* skyView() { return skyView_; }
    CMainControlDlg* trackView() { return trackView_; }
    CTestSettingDlg* testSetting() { return testSetting_.get(); }
    // The aiding dialog open now, or null.
    CGpsAidDlg* aidingDialog() { return aidingDialog_; }
    // What an aiding dialog is made with (tests replace the hand-over).
    GpsAidServices aidServices;

private:
    void OpenAidingDialog();

    nvui::QtUiBridge& bridge_;
    std::unique_ptr<ViewerCore> core_;
    bool skyViewCreated_ = false;
    bool trackViewCreated_ = false;
    std::unique_ptr<CMainFrame> frame_;
    CSkyViewDlg* skyView_ = nullptr;
    CMainControlDlg* trackView_ = nullptr;
    CGpsAidDlg* aidingDialog_ = nullptr;
    std::unique_ptr<CTestSettingDlg> testSetting_;
};
