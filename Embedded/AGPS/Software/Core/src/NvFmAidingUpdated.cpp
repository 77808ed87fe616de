// On-update callbacks of the aiding data manager: a refreshed kind is marked
// for the tracking flows' download checks on the engine registered as "AGPS".
#include "NvContext.h"
#include "NvFmAiding.h"
#include "NvFmContext.h"

namespace {

NvStatus MarkUpdated(uint32_t kindMask) {
    void* engine = nullptr;
    const NvStatus st = NvContextGet("AGPS", &engine);
    if (st != ENvOk) return st;
    static_cast<SNvEngineContext*>(engine)->aidingUpdatedMask.fetch_or(kindMask);
    return ENvOk;
}

}  // namespace

NvStatus NvFmOnAlmanacUpdated(void*, const SNvGpsTime*) {
    return MarkUpdated(0x1);
}
// Bits share the ephemeris mark: both feed the same subframe downloads.
NvStatus NvFmOnEphemerisUpdated(void*, const SNvGpsTime*) {
    return MarkUpdated(0x2);
}
NvStatus NvFmOnIonosphereUpdated(void*, const SNvGpsTime*) {
    return MarkUpdated(0x4);
}
NvStatus NvFmOnTlmUpdated(void*, const SNvGpsTime*) {
    return MarkUpdated(0x400);
}
