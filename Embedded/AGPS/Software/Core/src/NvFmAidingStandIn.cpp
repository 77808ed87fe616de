// Stand-ins until the incoming-message handlers land: publishing sends
// nothing and the on-update callbacks only accept.
#include "NvFmAiding.h"

NvStatus NvFmAidingPublish(SNvEngineContext* context, uint32_t) {
    return context == nullptr ? ENvInvalidArgument : ENvOk;
}
NvStatus NvFmOnAlmanacUpdated(void*, const SNvGpsTime*) { return ENvOk; }
NvStatus NvFmOnEphemerisUpdated(void*, const SNvGpsTime*) { return ENvOk; }
NvStatus NvFmOnIonosphereUpdated(void*, const SNvGpsTime*) { return ENvOk; }
NvStatus NvFmOnTlmUpdated(void*, const SNvGpsTime*) { return ENvOk; }
