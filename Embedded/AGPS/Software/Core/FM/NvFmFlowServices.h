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
#include "NvStatus.h"
#include "NvTrack.h"
#include "trnPredict.h"

struct SNvEngineContext;
struct SNvAdmRecord;
struct SNvSearchContext;
struct SNvSatTableEntry;
struct SNvSpThresholds;
struct SNvNavResult;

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
    // ---- Hot start (HotStartSM, its jobs and HandleLowQualitySolutionSM) ----
    NvStatus (*multiSnapSchedule)(SNvEngineContext* context);
    NvStatus (*setBasePriority)(SNvEngineContext* context, uint32_t basePriority);
    NvStatus (*satTableMarkMeasured)(SNvEngineContext* context, SNvSatPredictionList* list,
                                     const SNvGpsTime* time);
    NvStatus (*satTableUpdate)(SNvEngineContext* context, SNvSvMeasurement* entries, uint32_t enable,
                               uint16_t week, uint32_t seconds, uint32_t nanoseconds);
    int32_t (*searchInit)(SNvSearchContext* context, const SNvSnapRequest* request, SNvMeasurementSet* set);
    int32_t (*searchSatellites)(SNvSearchContext* context, uint32_t workPadSize, const uint8_t* samples,
                                const SNvSnapRequest* request, int lengthMs, const SNvSatTableEntry* table,
                                uint16_t week, uint32_t seconds, SNvMeasurementSet* set,
                                const SNvSpThresholds* thresholds, int16_t* codeIndices, float driftPpm,
                                uint32_t flags, int16_t* strongCount, const std::atomic<int32_t>* cancel);
    int32_t (*searchSatellitesLoop)(SNvSearchContext* context, const uint8_t* samples,
                                    const SNvSnapRequest* request, int lengthMs, SNvMeasurementSet* set,
                                    const SNvSpThresholds* thresholds, int16_t* codeIndices, uint32_t flags,
                                    const std::atomic<int32_t>* cancel);
    int (*trackInBatches)(SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                          uint32_t workSize, const SNvSnapThresholds* thresholds, float driftPpm,
                          uint16_t* resultCount, SNvSnapResult* results, uint8_t* auxiliary,
                          float* frequencyOffset, uint8_t* wantedCount, const SNvSatPredictionList* satelliteList,
                          const SNvCandidateList* candidates, const std::atomic<int32_t>* cancel,
                          uint8_t hypothesisOverride, int32_t earlyStopOff);
    NvStatus (*detectStcNc)(uint8_t n, uint16_t* countOut, SNvSvMeasurement* entries,
                            SNvCaptureChannel* records, uint16_t m, uint16_t slots15, const int8_t* samples,
                            int32_t lengthMs, int32_t singleDecisionLength, int32_t bitAligned, int32_t e,
                            void* work, uint32_t workSize, const SNvSpThresholds* thresholds,
                            const SNvGpsTime* timeTag, int16_t startMs, int16_t stepFlag,
                            int16_t* integratedMsOut);
    NvStatus (*runNavSolution)(SNvEngineContext* context);
    NvStatus (*solutionValidate)(SNvEngineContext* context, const double* position, double altitudeLimit,
                                 double error1, double error2, uint32_t* grade);
    NvStatus (*solutionQualityGrade)(SNvEngineContext* context, const SNvNavResult* solution, uint32_t flag,
                                     uint32_t* grade);
    NvStatus (*navInfoPublish)(SNvEngineContext* context, SNvMeasurementSet* set, const SNvNavResult* solution,
                               const SNvSatPredictionList* resultBlock);
    // The shared snapshot-solution commit and the range-Doppler channel plan.
    NvStatus (*snapSolutionCommit)(SNvEngineContext* context, uint32_t publish);
    PFNvSnapPrepare rangeDopplerSnapPrepare;
    // ---- Aided cold start (AidedColdStart and its hand-over-word search) ----
    int32_t (*howCheckConsensus)(void* unused, const float* estimates, const float* weights, int32_t count,
                                 int32_t* clusterSize, int32_t* indices, int32_t pair[2]);
};

// The table in use: the engine's own unless another was installed.
const SNvFmFlowServices& NvFmFlowServices();
// Puts a table in place of the engine's (flow tests); nullptr restores it.
// Install before the flows run: the table is read on every call.
void NvFmFlowServicesInstall(const SNvFmFlowServices* services);
