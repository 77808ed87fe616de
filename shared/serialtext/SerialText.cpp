/*
 * Turns the fields of a serial number into 32 characters at fixed positions and back again. When
 * formatting, the two address flags choose the type byte and also what fills characters 4-15 and
 * 16-27. When splitting, the two stored type characters alone decide which part each of those
 * middle stretches goes to. No state is kept between calls.
 */
#include "SerialText.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kLow24 = 0xFFFFFF;

// The test on first is needed because substr throws when its start lies past the end. A count that
// runs over the end is cut by substr itself.
std::string Slice(std::string_view text, std::size_t first, std::size_t count) {
    if (first >= text.size()) return {};
    return std::string(text.substr(first, count));
}

}  // namespace

uint8_t SerialTextType(bool bluetooth, bool wifi, uint8_t customNumber) {
    if (bluetooth && wifi) return kSerialTypeBoth;
    if (bluetooth) return kSerialTypeBluetooth;
    if (wifi) return kSerialTypeWifi;
    return customNumber;
}

std::string FormatSerialText(const SerialTextFields& f) {
    // Each field is printed into its own place; snprintf's zero lands on the
    // next field's first character and is overwritten by it.
    char text[kSerialTextLength + 1] = {};
    std::snprintf(text, 5, "%.2X%.2X", SerialTextType(f.bluetooth, f.wifi, f.customNumber),
                  f.productNumber);
    if (f.bluetooth) {
        // Without the mask a lap of 0xFF030405 would print eight digits, and the size limit would
        // keep the wrong ones, FF0304 instead of 030405.
        std::snprintf(text + 4, 13, "%.4X%.2X%.6X", f.nap, f.uap, f.lap & kLow24);
    } else if (f.wifi) {
        std::snprintf(text + 4, 13, "%.6X%.6X", f.oui & kLow24, f.nic & kLow24);
    } else {
        for (int i = 0; i < 6; ++i) std::snprintf(text + 4 + 2 * i, 3, "%.2X", f.pcMac[i]);
    }
    if (f.bluetooth && f.wifi) {
        std::snprintf(text + 16, 13, "%.6X%.6X", f.oui & kLow24, f.nic & kLow24);
    } else {
        const std::tm& t = f.localTime;
        char stamp[80];
        // Printed aside because a tm value out of its range can take more than two places; 12
        // characters are copied whatever the length. A tm_year of 110 gives 2010 % 100 = 10, and a
        // tm_mon of 1 gives 02.
        std::snprintf(stamp, sizeof stamp, "%.2d%.2d%.2d%.2d%.2d%.2d", (t.tm_year + 1900) % 100,
                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        std::memcpy(text + 16, stamp, 12);
    }
    std::snprintf(text + 28, 5, "%.4X", f.count);
    return std::string(text, kSerialTextLength);
}

SerialTextParts SplitSerialText(std::string_view text) {
    SerialTextParts parts;
    parts.type = Slice(text, 0, 2);
    parts.product = Slice(text, 2, 2);
    const std::string first = Slice(text, 4, 12);
    const std::string second = Slice(text, 16, 12);
    if (parts.type == "F0") {
        parts.bluetooth = first;
        parts.time = second;
    } else if (parts.type == "F1") {
        parts.wifi = first;
        parts.time = second;
    } else if (parts.type == "F2") {
        parts.bluetooth = first;
        parts.wifi = second;
    } else {
        parts.pcMac = first;
        parts.time = second;
    }
    parts.count = Slice(text, 28, 4);
    return parts;
}
