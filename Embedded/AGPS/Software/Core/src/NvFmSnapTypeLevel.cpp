#include "NvFmSnapTypeLevel.h"

#include "NvFmMeasurement.h"

float NvFmSnapTypeLevel(const SNvSvMeasurement* entry, uint32_t lengthMs) {
    if (entry == nullptr) return 0.0f;
    if (entry->coherent == 0) return 18.0f;
    switch (lengthMs) {
        case 64:
            return 13.0f;
        case 128:
            return 10.0f;
        case 256:
        case 512:
        case 1280:
            return 7.0f;
        case 1024:
            return 1.0f;
        default:
            return 0.0f;
    }
}
