// powerprobe's dialog (template 102): an empty dialog whose window suspends
// the device whenever another program sends it a power-off request.
#pragma once

#include <QDialog>

#include <memory>

#include "DeviceWindowMessages.h"
#include "UiBridge.h"

inline constexpr char kPowerProbeCaption[] = "powerprobe";

class CPowerOffDlg : public QDialog {
public:
    explicit CPowerOffDlg(UiBridge& bridge);
    ~CPowerOffDlg() override;

    // WM_APP+1 and +2: one debug line and the suspend; nothing is announced.
    void OnPowerOffRequest();

private:
    std::unique_ptr<DeviceWindow> window_;
};
