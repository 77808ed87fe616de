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
    // A box (nvui's type words and answers); the edit then takes the focus.
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned type) = 0;
    virtual void FocusEdit(Edit edit) = 0;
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
    // An edit that is not a number in its range is refused with a box that
    // names it: nothing is taken and the check is cleared again.
    void OnErrorClicked();
    // The edits become the reference whatever the check (refused as above,
    // the dialog then stays), the check sets the mode, and the dialog ends.
    void OnOk();

    // The range of each edit and the words its box uses.
    struct Field {
        const char* name;
        double lowest, highest;
        const char* form;  // how the value is written, or null
    };
    static const Field kFields[4];
    // The box's text for a refused edit.
    static std::string RefusalText(DebugSettingsView::Edit edit, const std::string& text);

private:
    // Reads every edited field; false, after the box, at the first refused one.
    bool ApplyEdits();

    NmeaState& nmea_;
    DebugSettingsView& view_;
    std::string shown_[4];
};
