#include "BrovTargetOptions.h"

#include "BrovNumber.h"
#include "DesktopText.h"

using nvdesktop::Sprintf;

namespace {

constexpr uint32_t kLow24 = 0xFFFFFF;
constexpr int kEdits[] = {kOptCustomNumber, kOptProductNumber, kOptSerialCount,
                          kOptNap,          kOptUap,           kOptLap,
                          kOptOui,          kOptNic,           kOptCustomBase};

}  // namespace

TargetOptions::TargetOptions(BrovParams& params) : params_(params) {
    {
        std::lock_guard<std::recursive_mutex> lock(params_.Lock());
        values_ = {params_.useCustomBaseAddress,
                   params_.customBaseAddress,
                   params_.overwriteSerialNumber,
                   params_.serialCustomNumber,
                   params_.serialProductNumber,
                   params_.serialCount,
                   params_.useBluetoothAddress,
                   params_.fixLap,
                   params_.bluetoothNap,
                   params_.bluetoothUap,
                   params_.bluetoothLap,
                   params_.useWifiMacAddress,
                   params_.fixNic,
                   params_.wifiOui,
                   params_.wifiNic};
    }
    Refresh();
}

BrovSerialOptions TargetOptions::SerialOptions() const {
    const BrovTargetValues& v = values_;
    return {v.customNumber, v.productNumber, v.useBluetooth, v.nap, v.uap,
            v.lap,          v.useWifi,       v.oui,          v.nic, v.serialCount};
}

const BrovOptionControl& TargetOptions::Control(int id) const {
    static const BrovOptionControl none;
    const auto found = controls_.find(id);
    return found == controls_.end() ? none : found->second;
}

void TargetOptions::SetEditText(int id, const std::string& text) {
    controls_[id].text = text;
}

std::string TargetOptions::LayoutText(uint32_t useBluetooth, uint32_t useWifi) {
    return BrovParams::SerialLayoutText(useBluetooth, useWifi);
}

std::string TargetOptions::SampleText() {
    return params_.SerialSampleText(SerialOptions());
}

void TargetOptions::Refresh() {
    const BrovTargetValues& v = values_;
    auto& c = controls_;
    const bool custom = v.useCustomBase == 1;
    c[kOptCustomBase].text =
        Sprintf("0x%8.8X", unsigned(custom ? v.customBase : params_.RomBaseAddress()));
    c[kOptUseCustomBase].checked = custom;
    c[kOptCustomBase].enabled = custom;
    c[kOptOverwriteSerial].checked = v.overwriteSerial != 0;
    const BrovSerialOptions options = SerialOptions();
    c[kOptCustomNumber].text = Sprintf("0x%2.2X", unsigned(params_.GetSerialType(&options)));
    c[kOptCustomNumber].readOnly = v.useBluetooth != 0 || v.useWifi != 0;
    c[kOptProductNumber].text = Sprintf("0x%2.2X", unsigned(v.productNumber));
    c[kOptSerialCount].text = Sprintf("0x%4.4X", unsigned(v.serialCount));
    c[kOptUseBluetooth].checked = v.useBluetooth != 0;
    c[kOptFixLap].checked = v.fixLap != 0;
    c[kOptNap].text = Sprintf("0x%4.4X", unsigned(v.nap));
    c[kOptUap].text = Sprintf("0x%2.2X", unsigned(v.uap));
    c[kOptLap].text = Sprintf("0x%6.6X", unsigned(v.lap));
    for (int id : {kOptNap, kOptUap, kOptLap, kOptFixLap}) c[id].enabled = v.useBluetooth != 0;
    c[kOptUseWifi].checked = v.useWifi != 0;
    c[kOptOui].text = Sprintf("0x%6.6X", unsigned(v.oui));
    c[kOptNic].text = Sprintf("0x%6.6X", unsigned(v.nic));
    for (int id : {kOptOui, kOptNic, kOptFixNic}) c[id].enabled = v.useWifi == 1;
    c[kOptFixNic].checked = v.fixNic != 0;
    c[kOptLayout].text = LayoutText(v.useBluetooth, v.useWifi);
    c[kOptSample].text = SampleText();
}

void TargetOptions::OnCheckClicked(int id, int state) {
    BrovTargetValues& v = values_;
    uint32_t* value = id == kOptOverwriteSerial ? &v.overwriteSerial
                      : id == kOptUseBluetooth  ? &v.useBluetooth
                      : id == kOptFixLap        ? &v.fixLap
                      : id == kOptUseCustomBase ? &v.useCustomBase
                      : id == kOptUseWifi       ? &v.useWifi
                      : id == kOptFixNic        ? &v.fixNic
                                                : nullptr;
    if (!value) return;
    ReadCheckState(state, *value);
    Refresh();
    modified_ = true;
}

std::string TargetOptions::Read(int id) {
    return controls_[id].text;
}

bool TargetOptions::OnEditKillFocus(int id) {
    BrovTargetValues& v = values_;
    std::string text = Read(id);
    uint32_t n = 0;
    switch (id) {
        case kOptCustomNumber:
            // While an address is in use the edit shows the type byte, read-only;
            // the custom number waits unchanged for the address to be switched off.
            if (controls_[id].readOnly) return true;
            ReadNumber(text, n);
            if (n > 0xEF) {
                controls_[id].text = Sprintf("0x%2.2X", unsigned(v.customNumber));
                params_.Notice().ShowNotice(BrovNoticeKind::Question, kCustomNumberRefused, "");
                modified_ = true;
                return false;
            }
            v.customNumber = uint8_t(n);
            break;
        case kOptProductNumber:
            ReadNumber(text, n);
            v.productNumber = uint8_t(n);
            break;
        case kOptSerialCount:
            ReadNumber(text, n);
            v.serialCount = uint16_t(n);
            break;
        case kOptNap:
            ReadNumber(text, n);
            v.nap = uint16_t(n);
            break;
        case kOptUap:
            ReadNumber(text, n);
            v.uap = uint8_t(n);
            break;
        case kOptLap:
            ReadNumber(text, n);
            v.lap = n & kLow24;
            break;
        case kOptOui:
            ReadNumber(text, n);
            v.oui = n & kLow24;
            break;
        case kOptNic:
            ReadNumber(text, n);
            v.nic = n & kLow24;
            break;
        case kOptCustomBase:
            ReadNumber(text, n);
            v.customBase = n;
            break;
        default:
            return true;
    }
    modified_ = true;
    return true;
}

bool TargetOptions::Apply() {
    // An edit confirmed with Enter never lost its focus: its rule runs here.
    // A disabled edit cannot have been typed into; the base address edit
    // then shows the ROM's address, which is no custom value.
    for (int id : kEdits)
        if (controls_[id].enabled && !OnEditKillFocus(id)) return false;
    Refresh();
    const BrovTargetValues& v = values_;
    std::lock_guard<std::recursive_mutex> lock(params_.Lock());
    params_.useCustomBaseAddress = v.useCustomBase;
    params_.customBaseAddress = v.customBase;
    params_.overwriteSerialNumber = v.overwriteSerial;
    params_.serialCustomNumber = v.customNumber;
    params_.serialProductNumber = v.productNumber;
    params_.serialCount = v.serialCount;
    params_.useBluetoothAddress = v.useBluetooth;
    params_.fixLap = v.fixLap;
    params_.bluetoothNap = v.nap;
    params_.bluetoothUap = v.uap;
    params_.bluetoothLap = v.lap;
    params_.useWifiMacAddress = v.useWifi;
    params_.fixNic = v.fixNic;
    params_.wifiOui = v.oui;
    params_.wifiNic = v.nic;
    return true;
}
