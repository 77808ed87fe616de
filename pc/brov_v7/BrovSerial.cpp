// Serial-number texts and the advance of count and device addresses.
#include <cstdio>
#include <cstring>

#include "BrovParams.h"
#include "SerialText.h"

namespace {
constexpr char kMacWarning[] =
    "It failed to get MAC address from PC.\nIt will use \"00-00-00-00-00-00-00-00\" instead.";
constexpr uint32_t kLow24 = 0xFFFFFF;
}  // namespace

int BrovParams::GetPcMacAddress(char* text) {
    std::array<uint8_t, 6> mac{};
    if (!macProvider_ || !macProvider_(&mac)) return -1;
    for (int i = 0; i < 6; ++i) std::snprintf(text + 2 * i, 3, "%.2X", mac[i]);
    return 0;
}

BrovSerialOptions BrovParams::SerialOptions() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    BrovSerialOptions o;
    o.customNumber = serialCustomNumber;
    o.productNumber = serialProductNumber;
    o.useBluetooth = useBluetoothAddress;
    o.nap = bluetoothNap;
    o.uap = bluetoothUap;
    o.lap = bluetoothLap;
    o.useWifi = useWifiMacAddress;
    o.oui = wifiOui;
    o.nic = wifiNic;
    o.count = serialCount;
    return o;
}

uint8_t BrovParams::GetSerialType(const BrovSerialOptions* options) {
    BrovSerialOptions o = options ? *options : SerialOptions();
    return SerialTextType(o.useBluetooth == 1, o.useWifi == 1, o.customNumber);
}

std::string BrovParams::MakeSerialText(const BrovSerialOptions& o) {
    SerialTextFields f;
    f.customNumber = o.customNumber;
    f.productNumber = o.productNumber;
    f.bluetooth = o.useBluetooth == 1;
    f.nap = o.nap;
    f.uap = o.uap;
    f.lap = o.lap;
    f.wifi = o.useWifi == 1;
    f.oui = o.oui;
    f.nic = o.nic;
    f.count = o.count;
    if (!f.bluetooth && !f.wifi && (!macProvider_ || !macProvider_(&f.pcMac))) {
        (notice_ ? *notice_ : BrovStderrNotice::Instance())
            .ShowNotice(BrovNoticeKind::Warning, kMacWarning, "");
        f.pcMac = {};
    }
    if (!(f.bluetooth && f.wifi) && localTime_) f.localTime = localTime_();
    return FormatSerialText(f);
}

void BrovParams::MakeSerialNumber(char* buffer, size_t length, const BrovSerialOptions* options) {
    std::string text = MakeSerialText(options ? *options : SerialOptions());
    std::memset(buffer, 0, length);
    std::memcpy(buffer, text.c_str(), std::min(length, kSerialTextSize));
}

std::string BrovParams::SerialLayoutText(uint32_t useBluetooth, uint32_t useWifi) {
    if (useBluetooth != 1 && useWifi != 1)
        return "Custom Number(2) + Product Number(2) + PC's MAC Address(12) + Time(12) + Serial "
               "Count(4)";
    if (useBluetooth == 1 && useWifi == 1)
        return "\"F2\" + Product Number(2) + BlutTooth Address(12) + WiFi MAC Address(12) + Serial "
               "Count(4)";
    if (useBluetooth == 1)
        return "\"F0\" + Product Number(2) + BlutTooth Address(12) + Time(12) + Serial Count(4)";
    return "\"F1\" + Product Number(2) + WiFi MAC Address(12) + Time(12) + Serial Count(4)";
}

std::string BrovParams::SerialSampleText(const BrovSerialOptions& options) {
    char serial[kSerialTextSize];
    MakeSerialNumber(serial, sizeof serial, &options);
    std::string text = kSerialSamplePrefix;
    for (size_t k = 0; k < kSerialTextSize - 1; k += 4) text += " " + std::string(serial + k, 4);
    return text;
}

void BrovParams::NextSerialNumber(char* buffer, size_t length) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    MakeSerialNumber(buffer, length);
    serialCount = static_cast<uint16_t>(serialCount + 1);
    if (useBluetoothAddress == 1 && fixLap == 0) bluetoothLap = (bluetoothLap + 1) & kLow24;
    if (useWifiMacAddress == 1 && fixNic == 0) wifiNic = (wifiNic + 1) & kLow24;
}
