#include "DebugSettings.h"

#include <cstdio>
#include <cstdlib>

namespace {

std::string Fixed2(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

void DebugSettingsController::InitDialog() {
    TrackHistory& track = nmea_.track;
    const FixRecord reference = track.Reference();
    shown_[DebugSettingsView::kLongitude] = Fixed2(reference.longitude);
    shown_[DebugSettingsView::kLatitude] = Fixed2(reference.latitude);
    shown_[DebugSettingsView::kAltitude] = Fixed2(reference.altitude);
    shown_[DebugSettingsView::kRadius] = Fixed2(track.ReferenceRadius());
    for (int e = 0; e < 4; ++e)
        view_.SetEditText(static_cast<DebugSettingsView::Edit>(e), shown_[e]);
    view_.SetNmeaChecked(nmea_.nmeaEcho);
    view_.SetErrorChecked(track.referenceMode != 0);
}

void DebugSettingsController::OnNmeaClicked() {
    nmea_.nmeaEcho = view_.NmeaChecked();
}

void DebugSettingsController::OnErrorClicked() {
    TrackHistory& track = nmea_.track;
    if (!view_.ErrorChecked()) {
        track.referenceMode = 0;
        return;
    }
    track.referenceMode = 1;
    for (int e = 0; e < 4; ++e) {
        const auto edit = static_cast<DebugSettingsView::Edit>(e);
        const std::string text = view_.EditText(edit).substr(0, 100);
        if (text == shown_[e]) continue;
        const double value = std::strtod(text.c_str(), nullptr);
        switch (edit) {
            case DebugSettingsView::kLongitude:
                track.SetReferenceLongitude(value);
                break;
            case DebugSettingsView::kLatitude:
                track.SetReferenceLatitude(value);
                break;
            case DebugSettingsView::kAltitude:
                track.SetReferenceAltitude(value);
                break;
            case DebugSettingsView::kRadius:
                track.SetReferenceRadius(value);
                break;
        }
        shown_[e] = text;
    }
}

void DebugSettingsController::OnOk() {
    OnErrorClicked();
    view_.CloseOk();
}
