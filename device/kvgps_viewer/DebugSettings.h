// The Debug dialog's logic: the NMEA echo switch, and the track's reference
// mode with its reference position (ddmm.mmmm as the NMEA fields write it),
// altitude and radius.
#pragma once

#include <string>

#include "NmeaState.h"

// The dialog's controls, as the controller sees them.
class DebugSettingsView {
public:
    enum Edit { kLongitude = 0, kLatitude = 1, kAltitude = 2, kRadius = 3 };
    virtual ~DebugSettingsView() = default;
    virtual void SetEditText(Edit edit, const std::string& text) = 0;
    virtual std::string EditText(Edit edit) const = 0;
    virtual void SetNmeaChecked(bool checked) = 0;
    virtual bool NmeaChecked() const = 0;
    virtual void SetErrorChecked(bool checked) = 0;
    virtual bool ErrorChecked() const = 0;
    virtual void CloseOk() = 0;
};

class DebugSettingsController {
public:
    DebugSettingsController(NmeaState& nmea, DebugSettingsView& view) : nmea_(nmea), view_(view) {}

    void InitDialog();
    void OnNmeaClicked();
    // Reference mode from the "ERROR" check; when set, the edits become the
    // reference. An edit still holding the text the dialog wrote keeps the
    // stored value, so that opening and closing the dialog moves nothing.
    void OnErrorClicked();
    void OnOk();

private:
    NmeaState& nmea_;
    DebugSettingsView& view_;
    std::string shown_[4];
};
