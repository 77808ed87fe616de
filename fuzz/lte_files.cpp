// The long-term ephemeris container and text on any bytes; what loads is
// then asked for a window and satellite states.
#include <cmath>
#include <cstdlib>

#include "FuzzSupport.h"
#include "NvLog.h"
#include "NvLte.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    NvLogSetLevel(0);
    nvfuzz::DeviceRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t format = (data[0] & 1) ? 2 : 0;  // text or container
    const std::string path = nvfuzz::WriteDeviceFile("lte.bin", data + 1, size - 1);
    auto* store = static_cast<SNvLteData*>(std::calloc(1, NvLteDataSize()));
    if (NvLteLoad(store, path.c_str(), format) >= 0 && NvLteIsValid(store)) {
        SNvGpsTime t{};
        if (NvLteGetTime(store, &t) >= 0) {
            NvLteSelectWindow(store, &t);
            for (uint32_t sv = 1; sv <= 32; ++sv) {
                double p[3], v[3], clock = 0.0, drift = 0.0;
                if (NvLteGetSatelliteState(store, &t, sv, p, v, &clock, &drift) >= 0)
                    for (double x : p) NV_FUZZ_CHECK(std::isfinite(x));
            }
        }
    }
    NvLteClear(store, 0);
    std::free(store);
    return 0;
}
