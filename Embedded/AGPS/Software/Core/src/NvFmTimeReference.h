// Time reference and snapshot service: the link between the sample counter
// and GPS time, the one way the flows ask for a capture, and the handling of
// front-end failures.
#pragma once

#include <cstdint>

#include "NvFmContext.h"
#include "NvStatus.h"

// Payload of a TIME request: the engine time and its uncertainty.
struct SNvTimeRequestPayload {
    SNvGpsTime time;
    double uncertaintyMs;
};

// A flow state's preparation: fills the snapshot request.
typedef NvStatus (*PFNvSnapPrepare)(SNvEngineContext* context);

// ---- Time reference ---------------------------------------------------------------
// Reads the reference and lastTimeReference whole (either may be null).
NvStatus NvFmTimeReferenceGet(SNvEngineContext* context, SNvTimeReference* reference,
                              SNvTimeReferenceMark* last);
NvStatus NvFmLastTimeReferenceSet(SNvEngineContext* context, const SNvTimeReferenceMark& last);
NvStatus NvFmTimeTagFromCounter(SNvEngineContext* context, uint16_t week, uint32_t seconds,
                                uint32_t nanoseconds, uint32_t uncertaintyMs);
NvStatus NvFmTimeReferenceSet(SNvEngineContext* context, uint32_t counterLow, uint32_t counterHigh,
                              uint16_t week, uint32_t seconds, uint32_t nanoseconds,
                              uint32_t uncertaintyMs);
NvStatus NvFmTimeReferenceSetFine(SNvEngineContext* context, uint32_t counterLow,
                                  uint32_t counterHigh, uint16_t week, uint32_t seconds,
                                  uint32_t nanoseconds, uint32_t uncertaintyUs);
// Sets the reference (1 ms) and aborts the running flow: -19.
NvStatus NvFmTimeReferenceForce(SNvEngineContext* context, uint32_t counterLow,
                                uint32_t counterHigh, uint16_t week, uint32_t seconds,
                                uint32_t nanoseconds);
NvStatus NvFmTimeReferenceRestore(SNvEngineContext* context);
NvStatus NvFmTimeInvalidate(SNvEngineContext* context);
// Moves the engine clock (and, with CONFIG/UPDATE-SYSTEM-TIME, asks the host
// to set its clock) and latches the counter into lastTimeReference.
NvStatus NvFmSetSystemTime(SNvEngineContext* context, const SNvGpsTime* time,
                           uint32_t uncertaintyMs);
NvStatus NvFmRequestTime(SNvEngineContext* context);
NvStatus NvFmDriftForSearch(SNvEngineContext* context, float* drift, const SNvGpsTime* time);
float NvFmGpsTimeDiffScaled(SNvEngineContext* context, const SNvGpsTime* a, const SNvGpsTime* b);
NvStatus NvFmSearchOptionForSnap(SNvEngineContext* context, uint32_t* option);

// ---- Snapshots ---------------------------------------------------------------------
NvStatus NvFmSnapRequest(SNvEngineContext* context, uint32_t keepNavigation,
                         PFNvSnapPrepare prepare);
NvStatus NvFmSnapScheduleSingle(SNvEngineContext* context);
NvStatus NvFmMultiSnapSchedule(SNvEngineContext* context);
NvStatus NvFmSnapPrepare(SNvEngineContext* context, uint32_t keepNavigation,
                         PFNvSnapPrepare prepare);
NvStatus NvFmSnapStartCapture(SNvEngineContext* context);
// captureRequest null: the request of the last capture start. blockCount is
// the flow's block index; a streamed channel capture's block comes back whole
// and in one piece.
NvStatus NvFmSnapReadBlock(SNvEngineContext* context, uint32_t timeoutMs, uint8_t** block,
                           SNvAgpsHwCaptureRequest* captureRequest, uint32_t blockCount);
// What the front end is asked to capture for the snapshot request. With the
// snap buffer's size, a streamed channel capture longer than the buffer holds
// becomes a continuous one: a ring of whole blocks, the rest as continuation.
SNvAgpsHwCaptureRequest NvFmCaptureRequest(const SNvSnapRequest& request, uint32_t bufferBytes = 0);
// The GPS time a time tag stands for.
SNvGpsTime NvFmTagTime(const SNvAgpsHwTimeTag& tag);
// By elevation, highest first; equal elevations keep their order.
NvStatus NvFmSatListSortByKey(SNvSatPredictionList* list);

// ---- Hardware ----------------------------------------------------------------------
NvStatus NvFmHardwareEventReport(SNvEngineContext* context, int32_t code);
NvStatus NvFmHardwareRestart(SNvEngineContext* context);

// The multi-snapshot slot table row.
struct SNvMultiSnapSlot {
    uint8_t kind;
    uint8_t periodTenths;
    double offsetS;
    uint8_t boardFlag;
};
extern const SNvMultiSnapSlot kNvMultiSnapSlotTable[kNvMultiSnapSlots];
