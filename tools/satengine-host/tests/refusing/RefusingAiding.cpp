// An engine that refuses every ephemeris record and almanac entry a host
// hands it, as one would whose store cannot take them; everything else is
// the built engine's, which this library loads.
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int32_t NvGpsAidingUpdate(void*, const char*, uint32_t, uint32_t) {
    return -5;
}

EXPORT int32_t NvGpsHostAlmanacAid(void*, const void*) {
    return -8;
}
