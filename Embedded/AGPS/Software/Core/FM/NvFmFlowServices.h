// What the acquisition flows call of their neighbours: the snapshot service
// and time reference of the engine core, the navigation's predictions, the
// front end and signal processing's tracking. The flows call these names
// only, so that their tests link recording fakes in their place.
#pragma once

#include <cstdint>

#include "NvFmFlowRecords.h"
#include "NvStatus.h"

struct SNvEngineContext;
struct SNvAgpsHwContext;

// ---- Snapshot service and time reference (engine core) ----------------------
// Asks for the next snapshot in the given mode (0 single); prepare runs on the
// request before it is scheduled.
NvStatus NvFmSnapRequest(SNvEngineContext* context, uint32_t mode, PFNvFmSnapPrepare prepare);
// Waits for block blockIndex of the current capture, at most timeLimitMs.
NvStatus NvFmSnapReadBlock(SNvEngineContext* context, uint32_t blockIndex, uint32_t timeLimitMs,
                           uint8_t** sampleData, SNvSnapRequest* request);
// Reports a front-end failure; the snapshot service recovers what it can.
NvStatus NvFmHardwareEventReport(SNvEngineContext* context, NvStatus code);
// Search drift (ppm) at a GPS time.
NvStatus NvFmSearchDrift(SNvEngineContext* context, const SNvGpsTime* time, float* drift);
// Time class 3, uncertainty 1000 ms.
NvStatus NvFmTimeInvalidate(SNvEngineContext* context);
// Time-tags the time reference at the current sample counter.
NvStatus NvFmTimeReferenceForce(SNvEngineContext* context, const SNvGpsTime* time,
                                double uncertaintyMs);
// Sends a TIME request to the host.
NvStatus NvFmRequestTime(SNvEngineContext* context);
NvStatus NvFmSendNotification(SNvEngineContext* context, int32_t code);
NvStatus NvFmSendStatus(SNvEngineContext* context, const char* text);
// Applies the pending aiding changes and commits the configuration.
NvStatus NvFmAidingApply(SNvEngineContext* context);
NvStatus NvFmNavigationRestart(SNvEngineContext* context);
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
// GPS time of the current sample counter against the reference.
NvStatus NvAgpsHwGetGpsTime(SNvAgpsHwContext* hw, const SNvFmTimeReference* reference,
                            SNvGpsTime* time);
NvStatus NvAgpsHwPowerUp(SNvAgpsHwContext* hw, float drift, void* statusArea);
NvStatus NvAgpsHwRestart(SNvAgpsHwContext* hw, float drift, uint32_t hopAdvance);
NvStatus NvAgpsHwAbortCapture(SNvAgpsHwContext* hw);
NvStatus NvAgpsHwSetReadSize(SNvAgpsHwContext* hw, uint32_t blockMs, uint32_t* readTimeoutMs);

// ---- Signal processing ----------------------------------------------------------
// Tracks the requested satellites (at most 7) over the samples.
NvStatus NvTrackBatch(SNvEngineContext* context, const SNvSnapRequest* request,
                      const uint8_t* samples, uint8_t* work, uint32_t workSize,
                      const SNvSatPrediction* requested, uint32_t requestedCount,
                      SNvSvMeasurement* out, uint32_t* outCount);
