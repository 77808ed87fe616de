// Configuration XML from anywhere (files, hosts, peers) applied to a real
// engine context.
#include <string>

#include "EngineSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nvfuzz::Engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    NvGpsPropertySetXML(nvfuzz::Engine(), text.c_str(), static_cast<uint32_t>(size));
    return 0;
}
