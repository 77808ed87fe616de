// A medium's capacity as --medium gives it: any text. One accepted names a
// single folder and a capacity above 0 that reads back in plain bytes.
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
    std::string again;
    uint64_t reread = 0;
    NV_FUZZ_CHECK(DeviceMediumParse(folder + "=" + std::to_string(bytes), &again, &reread, &error));
    NV_FUZZ_CHECK(again == folder && reread == bytes);
    return 0;
}
