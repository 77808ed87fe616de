// The flow manager's side of the aiding data: storing decoded aiding through
// the aiding data manager, publishing it and the kinds' on-update callbacks.
#pragma once

#include <cstdint>

#include "NvStatus.h"
#include "NvTime.h"

struct SNvEngineContext;
struct SNvAidingPayload;

// Stores one kind's data (mode: whole record or one entry), refreshes its
// times, marks it changed and, when it changed and publish is 1, for publishing.
NvStatus NvFmAidingStore(SNvEngineContext* context, uint32_t kindMask, uint32_t mode, void* data,
                         const SNvGpsTime* time, uint32_t publish);
NvStatus NvFmAidingPublish(SNvEngineContext* context, uint32_t kindMask);

NvStatus NvFmOnAlmanacUpdated(void* record, const SNvGpsTime* time);
NvStatus NvFmOnEphemerisUpdated(void* record, const SNvGpsTime* time);
NvStatus NvFmOnIonosphereUpdated(void* record, const SNvGpsTime* time);
NvStatus NvFmOnTlmUpdated(void* record, const SNvGpsTime* time);

// Clears the kinds for the satellites of satMask (all: 0xFFFFFFFF), restarts
// their times and wakes the threads that apply them. 0; -1 null context.
NvStatus NvFmAidingClear(SNvEngineContext* context, uint32_t kindMask, uint32_t satMask);
// Stores one received aiding payload (null data: the transfer is complete)
// and wakes the threads; the store's status.
NvStatus NvFmAidingReceived(SNvEngineContext* context, uint32_t kindMask,
                            const SNvAidingPayload* payload);
// Applies received aiding on the flow-manager thread (position, almanac,
// ionosphere, ephemeris, bits, TLM, long-term ephemeris) and commits a
// changed configuration; the status of the last step run.
NvStatus NvFmAidingUpdatesApply(SNvEngineContext* context);
// The host's update: type 1 one 192-byte engineering record, type 2 an
// ephemeris container in memory. The converter's, reader's or store's
// status; -2 other types; -1 missing arguments.
NvStatus NvFmAidingUpdate(SNvEngineContext* context, const void* data, uint32_t length,
                          uint32_t type);
// Marks ephemeris for publishing and wakes MANT; 0, -1 null context.
NvStatus NvFmAidingUpdateComplete(SNvEngineContext* context);

// Download checks of the tracking flows, at the current snapshot's time: the
// satellites above CONFIG/ELEVATION-LIMIT whose subframes or TLM word are to
// be collected (the flows' download marks), the almanac entries and the
// ionosphere still required; each adds its kind to aidingRequiredMask.
// Satellites 1..32 (one bit each). 0 (the almanac check: the status of the
// last question); -1 null context.
NvStatus NvFmCheckEphemerisRequired(SNvEngineContext* context);
NvStatus NvFmCheckTlmRequired(SNvEngineContext* context);
NvStatus NvFmCheckAlmanacRequired(SNvEngineContext* context);
NvStatus NvFmCheckIonosphereRequired(SNvEngineContext* context);

// Incoming handlers (context, key, request bit, payload). The aiding ones
// return NvFmAidingReceived's status; PROP-SET refuses the host-only paths
// with -21.
NvStatus NvFmOnEphemerisData(void* context, uint32_t key, uint32_t request, void* payload);
NvStatus NvFmOnAlmanacData(void* context, uint32_t key, uint32_t request, void* payload);
NvStatus NvFmOnIonosphereData(void* context, uint32_t key, uint32_t request, void* payload);
NvStatus NvFmOnBitsData(void* context, uint32_t key, uint32_t request, void* payload);
NvStatus NvFmOnTlmData(void* context, uint32_t key, uint32_t request, void* payload);
NvStatus NvFmOnLtEphemerisData(void* context, uint32_t key, uint32_t request, void* payload);
NvStatus NvFmOnPositionData(void* context, uint32_t key, uint32_t request, void* payload);

// TIME-DATA: 0; -1 for a missing context, payload or kind-1 value; -27 for a
// kind-1 value no clock can hold (the reference is kept); -2 for other kinds.
NvStatus NvFmOnTimeData(void* context, uint32_t key, uint32_t request, void* payload);
NvStatus NvFmOnPropGetRequest(void* context, uint32_t key, uint32_t request, void* payload);
NvStatus NvFmOnPropSetRequest(void* context, uint32_t key, uint32_t request, void* payload);
NvStatus NvFmOnSmsData(void* context, uint32_t key, uint32_t request, void* payload);
