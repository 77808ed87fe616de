// Stand-ins until the download checks land: the on-update callbacks only accept.
#include "NvFmAiding.h"

NvStatus NvFmOnAlmanacUpdated(void*, const SNvGpsTime*) { return ENvOk; }
NvStatus NvFmOnEphemerisUpdated(void*, const SNvGpsTime*) { return ENvOk; }
NvStatus NvFmOnIonosphereUpdated(void*, const SNvGpsTime*) { return ENvOk; }
NvStatus NvFmOnTlmUpdated(void*, const SNvGpsTime*) { return ENvOk; }
