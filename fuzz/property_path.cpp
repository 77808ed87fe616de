// Property set and get by path on a real engine: "PATH=VALUE" lines, as a
// peer's $PNVDP sentences or a host would send them.
#include <cstring>
#include <string>

#include "EngineSupport.h"
#include "NvVariant.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nvfuzz::Engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        line = line.substr(0, line.find('\0'));
        start = end + 1;
        const size_t eq = line.find('=');
        const std::string path = line.substr(0, eq);
        SNvVariant value{};
        if (eq != std::string::npos) {
            const std::string v = line.substr(eq + 1);
            value.type = ENvVariantText;
            value.value.text = v.c_str();
            NvGpsPropertySet(nvfuzz::Engine(), path.c_str(), &value);
        }
        SNvVariant out{};
        NvGpsPropertyGet(nvfuzz::Engine(), path.c_str(), &out);
    }
    return 0;
}
