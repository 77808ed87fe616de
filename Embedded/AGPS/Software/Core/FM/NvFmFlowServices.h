// What the acquisition flows call of their neighbours: the snapshot service
// and time reference of the engine core, the navigation's predictions, the
// front end and signal processing's tracking. The flows call these names
// only, so that their tests link recording fakes in their place.
#pragma once

#include <cstdint>

#include "NvAgpsHw.h"
#include "NvFm.h"
#include "NvFmFlowRecords.h"
#include "NvFmNavInfo.h"
#include "NvFmTimeReference.h"
#include "NvStatus.h"

struct SNvEngineContext;
struct SNvAgpsHwContext;

// The engine core's snapshot service, time reference, notifications and
// aiding come from its own headers above; what follows has no declaration
// there yet.

// Waits until the aiding kinds are complete or timeoutUs passes; always 0.
NvStatus NvFmWaitAidingComplete(SNvEngineContext* context, uint32_t timeoutUs, uint32_t kinds);

// ---- Navigation --------------------------------------------------------------
NvStatus NvNavPredictVisibleSatellites(void* navRecord, const SNvGpsTime* time, double elevationMask,
                                       uint32_t reserved, SNvSatPredictionList* list,
                                       uint32_t sourceMask, uint32_t listKind);
// Satellites above the elevation (rad) at the time, at most maximum.
NvStatus NvNavListSatsAboveMask(void* navRecord, const SNvGpsTime* time, double elevation,
                                SNvSatPredictionList* list, uint32_t maximum);

// ---- Front end ----------------------------------------------------------------
NvStatus NvAgpsHwPowerUp(SNvAgpsHwContext* hw, float drift, void* statusArea);
NvStatus NvAgpsHwSetReadSize(SNvAgpsHwContext* hw, uint32_t blockMs, uint32_t* readTimeoutMs);

// ---- Signal processing ----------------------------------------------------------
// Tracks the requested satellites (at most 7) over the samples.
NvStatus NvTrackBatch(SNvEngineContext* context, const SNvSnapRequest* request,
                      const uint8_t* samples, uint8_t* work, uint32_t workSize,
                      const SNvSatPrediction* requested, uint32_t requestedCount,
                      SNvSvMeasurement* out, uint32_t* outCount);
