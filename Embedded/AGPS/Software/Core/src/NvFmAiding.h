// The flow manager's side of the aiding data: storing decoded aiding through
// the aiding data manager, publishing it and the kinds' on-update callbacks.
#pragma once

#include <cstdint>

#include "NvStatus.h"
#include "NvTime.h"

struct SNvEngineContext;

// Stores one kind's data (mode: whole record or one entry), refreshes its
// times, marks it changed and, when it changed and publish is 1, for publishing.
NvStatus NvFmAidingStore(SNvEngineContext* context, uint32_t kindMask, uint32_t mode, void* data,
                         const SNvGpsTime* time, uint32_t publish);
NvStatus NvFmAidingPublish(SNvEngineContext* context, uint32_t kindMask);

NvStatus NvFmOnAlmanacUpdated(void* record, const SNvGpsTime* time);
NvStatus NvFmOnEphemerisUpdated(void* record, const SNvGpsTime* time);
NvStatus NvFmOnIonosphereUpdated(void* record, const SNvGpsTime* time);
NvStatus NvFmOnTlmUpdated(void* record, const SNvGpsTime* time);
