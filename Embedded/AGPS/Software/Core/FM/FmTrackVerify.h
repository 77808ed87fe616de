// The tracking check of a snapshot's detections at Dopplers 1 kHz apart.
#pragma once

#include <atomic>
#include <cstdint>

#include "NvFmFlowRecords.h"
#include "NvStatus.h"

struct SNvEngineContext;

// Extra bytes of work pad the tracking check needs beside the tracker's own.
constexpr uint32_t kNvTrackVerifyPadExtra = 3768;

// Re-tracks up to 10 detections, 5 at a time, 1 kHz above and below their
// Doppler on a copy of the request cut to 64 ms; a clearly stronger
// alternative at another Doppler replaces the detection (engine-state
// 0x100). -5 when the pad is too small, -22 when cancelled.
NvStatus NvFmTrackVerify(SNvEngineContext* context, const uint8_t* samples, SNvMeasurementSet* set,
                         uint8_t* workPad, uint32_t size, const std::atomic<int32_t>* cancel,
                         uint32_t lengthMs, uint32_t processLengthMs);

// The same on a copy of the given request (a job's own copy).
NvStatus NvFmTrackVerifyRequest(SNvEngineContext* context, const SNvSnapRequest& request,
                                const uint8_t* samples, SNvMeasurementSet* set, uint8_t* workPad,
                                uint32_t size, const std::atomic<int32_t>* cancel,
                                uint32_t lengthMs, uint32_t processLengthMs);
