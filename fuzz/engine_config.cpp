// Configuration XML from anywhere (files, hosts, peers) applied to a real
// engine context; whatever it holds, the real-valued settings it may set
// (the saved position, the crystal's drift) stay finite.
#include <cmath>
#include <string>

#include "EngineSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nvfuzz::Engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    NvGpsPropertySetXML(nvfuzz::Engine(), text.c_str(), static_cast<uint32_t>(size));
    for (const char* path :
         {"CONFIG/INITIAL-POSITION/LATITUDE", "CONFIG/INITIAL-POSITION/LONGITUDE",
          "CONFIG/INITIAL-POSITION/ALTITUDE", "CONFIG/HARDWARE/TCXO/CALIBRATION/INITIAL-DRIFT"}) {
        SNvVariant value{};
        if (NvGpsPropertyGet(nvfuzz::Engine(), path, &value) < 0) continue;
        if (value.type == ENvVariantDouble) NV_FUZZ_CHECK(std::isfinite(value.value.d));
        if (value.type == ENvVariantFloat) NV_FUZZ_CHECK(std::isfinite(value.value.f));
    }
    return 0;
}
