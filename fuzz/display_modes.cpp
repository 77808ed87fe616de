// The display's mode list as --display-modes gives it: any text. A list
// accepted is 1 to 64 modes within their ranges, and its own text reads
// back as the same list.
#include <string>
#include <vector>

#include "DeviceDisplay.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<DisplayMode> modes;
    std::string error;
    if (!ParseDisplayModes(text, &modes, &error)) {
        NV_FUZZ_CHECK(!error.empty());
        return 0;
    }
    NV_FUZZ_CHECK(!modes.empty() && modes.size() <= 64);
    std::string again;
    for (const DisplayMode& m : modes) {
        NV_FUZZ_CHECK(m.width >= 1 && m.width <= 8192 && m.height >= 1 && m.height <= 8192 &&
                      m.bitsPerPixel >= 1 && m.bitsPerPixel <= 32);
        again += (again.empty() ? "" : ",") + DisplayModeText(m);
    }
    std::vector<DisplayMode> reread;
    NV_FUZZ_CHECK(ParseDisplayModes(again, &reread, &error));
    NV_FUZZ_CHECK(reread == modes);
    return 0;
}
