// Serial-number texts and the advance of count and device addresses.
#include <cstdio>
#include <cstring>

#include "BrovParams.h"

namespace {
constexpr char kMacWarning[] = "It failed to get MAC address from PC.\nIt will use \"00-00-00-00-00-00-00-00\" instead.";
constexpr uint32_t kLow24 = 0xFFFFFF;
} // namespace

int BrovParams::GetPcMacAddress(char* text)
{
    std::array<uint8_t, 6> mac{};
    if (!macProvider_ || !macProvider_(&mac))
        return -1;
    for (int i = 0; i < 6; ++i)
        std::snprintf(text + 2 * i, 3, "%.2X", mac[i]);
    return 0;
}

BrovSerialOptions BrovParams::SerialOptions()
{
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

uint8_t BrovParams::GetSerialType(const BrovSerialOptions* options)
{
    BrovSerialOptions o = options ? *options : SerialOptions();
    if (o.useBluetooth == 1 && o.useWifi == 1)
        return 0xF2;
    if (o.useBluetooth == 1)
        return 0xF0;
    if (o.useWifi == 1)
        return 0xF1;
    return o.customNumber;
}

std::string BrovParams::MakeSerialText(const BrovSerialOptions& o)
{
    char text[kSerialTextSize + 16] = {};
    std::snprintf(text, 3, "%.2X", GetSerialType(&o));
    std::snprintf(text + 2, 3, "%.2X", o.productNumber);
    bool bluetooth = o.useBluetooth == 1, wifi = o.useWifi == 1;
    if (bluetooth) {
        std::snprintf(text + 4, 13, "%.4X%.2X%.6X", o.nap, o.uap, o.lap & kLow24);
    } else if (wifi) {
        std::snprintf(text + 4, 13, "%.6X%.6X", o.oui & kLow24, o.nic & kLow24);
    } else {
        char mac[13];
        if (GetPcMacAddress(mac) == 0) {
            std::memcpy(text + 4, mac, 12);
        } else {
            (notice_ ? *notice_ : BrovStderrNotice::Instance()).ShowNotice(BrovNoticeKind::Warning, kMacWarning, "");
            std::memset(text + 4, '0', 12);
        }
    }
    if (bluetooth && wifi) {
        std::snprintf(text + 16, 13, "%.6X%.6X", o.oui & kLow24, o.nic & kLow24);
    } else {
        std::tm t = localTime_ ? localTime_() : std::tm{};
        char stamp[80];
        std::snprintf(stamp, sizeof stamp, "%.2d%.2d%.2d%.2d%.2d%.2d", (t.tm_year + 1900) % 100, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        std::memcpy(text + 16, stamp, 12);
    }
    std::snprintf(text + 28, 5, "%.4X", o.count);
    return std::string(text, 32);
}

void BrovParams::MakeSerialNumber(char* buffer, size_t length, const BrovSerialOptions* options)
{
    std::string text = MakeSerialText(options ? *options : SerialOptions());
    std::memset(buffer, 0, length);
    std::memcpy(buffer, text.c_str(), std::min(length, kSerialTextSize));
}

void BrovParams::NextSerialNumber(char* buffer, size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    MakeSerialNumber(buffer, length);
    serialCount = static_cast<uint16_t>(serialCount + 1);
    if (useBluetoothAddress == 1 && fixLap == 0)
        bluetoothLap = (bluetoothLap + 1) & kLow24;
    if (useWifiMacAddress == 1 && fixNic == 0)
        wifiNic = (wifiNic + 1) & kLow24;
}
