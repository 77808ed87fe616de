// A medium's capacity as --medium gives it: any text. One accepted names a
// single folder and a capacity above 0 that reads back when written in its
// largest whole unit.
#include <string>

#include "DeviceFiles.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string spec(reinterpret_cast<const char*>(data), size);
    std::string folder, error;
    uint64_t bytes = 0;
    if (!DeviceMediumParse(spec, &folder, &bytes, &error)) {
        NV_FUZZ_CHECK(!error.empty());
        return 0;
    }
    NV_FUZZ_CHECK(!folder.empty() && bytes > 0);
    NV_FUZZ_CHECK(folder.find_first_of("\\/:") == std::string::npos);
    const char* units = "GMK";
    int shift = 30;
    while (shift > 0 && bytes % (uint64_t(1) << shift) != 0) {
        shift -= 10;
        ++units;
    }
    const std::string whole =
        std::to_string(bytes >> shift) + (shift ? std::string(1, *units) : "");
    std::string again;
    uint64_t reread = 0;
    NV_FUZZ_CHECK(DeviceMediumParse(folder + "=" + whole, &again, &reread, &error));
    NV_FUZZ_CHECK(again == folder && reread == bytes);
    return 0;
}
