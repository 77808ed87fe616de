// A serial-number text as read from a device: any bytes, any length. Its
// parts are its own characters at their places, none lost and none made
// up; a text the formatter wrote comes apart into the fields it was given.
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "SerialText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SerialTextParts p = SplitSerialText(text);
    const bool both = p.type == "F2";
    const std::string& first = p.type == "F0" || both ? p.bluetooth
                               : p.type == "F1"       ? p.wifi
                                                      : p.pcMac;
    const std::string& second = both ? p.wifi : p.time;
    NV_FUZZ_CHECK(p.type + p.product + first + second + p.count ==
                  text.substr(0, kSerialTextLength));

    // The first bytes as fields, written and taken apart again.
    if (size < 16) return 0;
    SerialTextFields f;
    f.customNumber = data[0] % 0xF0;
    f.productNumber = data[1];
    f.bluetooth = data[2] & 1;
    f.wifi = data[2] & 2;
    f.nap = uint16_t(data[3] | data[4] << 8);
    f.uap = data[5];
    f.lap = uint32_t(data[6] | data[7] << 8 | data[8] << 16);
    f.oui = uint32_t(data[9] | data[10] << 8 | data[11] << 16);
    f.nic = uint32_t(data[12] | data[13] << 8 | data[14] << 16);
    f.count = uint16_t(data[15]);
    const std::string formatted = FormatSerialText(f);
    NV_FUZZ_CHECK(formatted.size() == kSerialTextLength);
    const SerialTextParts q = SplitSerialText(formatted);
    NV_FUZZ_CHECK(q.bluetooth.empty() != f.bluetooth && q.wifi.empty() != f.wifi);
    char product[3], count[5];
    std::snprintf(product, sizeof product, "%.2X", f.productNumber);
    std::snprintf(count, sizeof count, "%.4X", f.count);
    NV_FUZZ_CHECK(q.product == product && q.count == count);
    return 0;
}
