// What the acquisition flows call of their neighbours: the snapshot service
// and time reference of the engine core, the navigation's predictions, the
// front end and signal processing's tracking. The flows reach them through
// this table only, so that their tests put recording fakes in its place
// while the real core, navigation and front end stay linked beside them.
#pragma once

#include <atomic>
#include <cstdint>

#include "NvAgpsHw.h"
#include "NvFm.h"
#include "NvFmFlowRecords.h"
#include "NvFmNavInfo.h"
#include "NvFmTimeReference.h"
#include "NvMathFixed.h"
#include "NvStatus.h"
#include "NvTrack.h"
#include "trnPredict.h"

struct SNvEngineContext;
struct SNvAdmRecord;
struct SNvBitMergeContext;
struct SNvPackedEphemeris;
struct SNvSpThresholds;

struct SNvFmFlowServices {
    // ---- Engine core: snapshot service, time reference, host, aiding ----
    NvStatus (*snapRequest)(SNvEngineContext* context, uint32_t keepNavigation,
                            PFNvSnapPrepare prepare);
    NvStatus (*snapReadBlock)(SNvEngineContext* context, uint32_t timeoutMs, uint8_t** block,
                              SNvAgpsHwCaptureRequest* captureRequest, uint32_t blockCount);
    NvStatus (*hardwareEventReport)(SNvEngineContext* context, int32_t code);
    NvStatus (*hardwareRestart)(SNvEngineContext* context);
    NvStatus (*driftForSearch)(SNvEngineContext* context, float* drift, const SNvGpsTime* time);
    NvStatus (*timeInvalidate)(SNvEngineContext* context);
    NvStatus (*timeTagFromCounter)(SNvEngineContext* context, uint16_t week, uint32_t seconds,
                                   uint32_t nanoseconds, uint32_t uncertaintyMs);
    NvStatus (*timeReferenceSet)(SNvEngineContext* context, uint32_t counterLow, uint32_t counterHigh,
                                 uint16_t week, uint32_t seconds, uint32_t nanoseconds,
                                 uint32_t uncertaintyMs);
    NvStatus (*requestTime)(SNvEngineContext* context);
    NvStatus (*sendNotification)(SNvEngineContext* context, int32_t code);
    NvStatus (*sendStatus)(SNvEngineContext* context, const char* text);
    NvStatus (*aidingUpdatesApply)(SNvEngineContext* context);
    NvStatus (*navigationRestart)(SNvEngineContext* context);
    NvStatus (*admIsComplete)(SNvAdmRecord* adm, uint32_t mask);
    // ---- Navigation ----
    NvStatus (*predictVisibleSatellites)(SNvNavRecord* record, const SNvGpsTime* time, double mask,
                                         SNvSatPredictionList* list, uint32_t sourceFlags,
                                         int32_t force, int32_t keepAll);
    NvStatus (*listSatsAboveMask)(SNvNavRecord* record, const SNvGpsTime* time, double mask,
                                  SNvSatPredictionList* list, uint32_t sourceFlags);
    // ---- Front end ----
    NvStatus (*hwGetClockFrequency)(SNvAgpsHwContext* hw, uint32_t* hz);
    NvStatus (*hwGetGpsTime)(SNvAgpsHwContext* hw, const SNvAgpsHwTimeTag* reference,
                             SNvAgpsHwTimeTag* out);
    NvStatus (*hwPowerUp)(SNvAgpsHwContext* hw, float driftPpm, uint32_t* flagWord);
    NvStatus (*hwSetReadSize)(SNvAgpsHwContext* hw, uint32_t lengthMs, uint32_t* waitMs);
    NvStatus (*hwAbortCapture)(SNvAgpsHwContext* hw);
    NvStatus (*hwRestart)(SNvAgpsHwContext* hw, float driftPpm, uint32_t hop);
    // ---- Signal processing: tracking ----
    uint32_t (*trackGetMinWorkSize)(void);
    uint32_t (*trackJobGetWorkPadSize)(void);
    int (*trackBatch)(SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                      const SNvSnapThresholds* thresholds, uint16_t* resultCount,
                      SNvSnapResult* results, uint8_t* auxiliary, float* frequencyOffset,
                      int32_t highTarget, const std::atomic<int32_t>* cancel);
    // ---- Shared flow operations (FmUtils): signal processing ----
    int32_t (*rotateDecimateInt8)(int8_t* output, const int8_t* input, int32_t total, const NvFixedComplex* phasor,
                                  int32_t group, int32_t Q);
    NvStatus (*bitMergeProcess)(void* work, uint32_t workSize, SNvBitMergeContext* context,
                                SNvPackedEphemeris* ephemeris, const SNvSpThresholds* thresholds,
                                const uint8_t* transitions, const uint8_t* confidences, int16_t* howOffset,
                                int32_t span, int32_t bitCount, int32_t svId, int32_t resetCount, int32_t subframe,
                                uint8_t* pendingMask, uint8_t* resetFlag);
    // ---- Shared flow operations (FmUtils): engine core ----
    NvStatus (*aidingStore)(SNvEngineContext* context, uint32_t kindMask, uint32_t mode, void* data,
                            const SNvGpsTime* time, uint32_t publish);
    NvStatus (*navBitsPredictWord)(uint32_t tow, uint32_t nanoseconds, uint8_t antiSpoof, int8_t* out,
                                   uint32_t* valid, uint32_t* count);
};

// The table in use: the engine's own unless another was installed.
const SNvFmFlowServices& NvFmFlowServices();
// Puts a table in place of the engine's (flow tests); nullptr restores it.
// Install before the flows run: the table is read on every call.
void NvFmFlowServicesInstall(const SNvFmFlowServices* services);
