// What the acquisition flows call of their neighbours, one table per
// neighbour: the engine core (snapshot service, time reference, host), signal
// processing, navigation, the front end and the aiding manager. The flows
// reach them only as NvFmFlowServices().<neighbour>.<entry>, so that their
// tests put recording fakes in its place while the real core, navigation and
// front end stay linked beside them.
#pragma once

#include <atomic>
#include <cstdint>

#include "BitDetect.h"
#include "NvAgpsHw.h"
#include "NvEngineTypes.h"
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
struct SNvSubframeWords;
struct SNvIonosphere;
struct SNvUtcParameters;
struct SNvSvHealthPages;
struct SNvAlmanacEntry;
struct SNvCommMessageList;
struct SNvHistory;
struct SNvSearchContext;
struct SNvSatTableEntry;
struct SNvNavResult;
struct SNvTlmCollection;
struct SNvBitsRecord;
struct SNvCompressRequest;
struct SNvNcFixSatList;
struct SNvNcFixSolution;
struct SNvThread;
struct SNvNavExternalSolution;
struct SNvRegressionPoint;

// The engine core: the snapshot service and its time reference, the drift
// regression, the satellite table, the slot scheduler and power table, and
// what goes to the host.
struct SNvFmCoreServices {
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
    NvStatus (*timeReferenceSet)(SNvEngineContext* context, uint32_t counterLow,
                                 uint32_t counterHigh, uint16_t week, uint32_t seconds,
                                 uint32_t nanoseconds, uint32_t uncertaintyMs);
    NvStatus (*requestTime)(SNvEngineContext* context);
    NvStatus (*sendNotification)(SNvEngineContext* context, int32_t code);
    NvStatus (*sendStatus)(SNvEngineContext* context, const char* text);
    NvStatus (*navigationRestart)(SNvEngineContext* context);
    NvStatus (*multiSnapSchedule)(SNvEngineContext* context);
    NvStatus (*driftRegressionUpdate)(SNvEngineContext* context, uint32_t* timeNotKept);
    NvStatus (*driftRegressionReset)(SNvEngineContext* context);
    NvStatus (*timeReferenceSetFine)(SNvEngineContext* context, uint32_t counterLow,
                                     uint32_t counterHigh, uint16_t week, uint32_t seconds,
                                     uint32_t nanoseconds, uint32_t uncertaintyUs);
    NvStatus (*timeReferenceForce)(SNvEngineContext* context, uint32_t counterLow,
                                   uint32_t counterHigh, uint16_t week, uint32_t seconds,
                                   uint32_t nanoseconds);
    NvStatus (*timeReferenceRestore)(SNvEngineContext* context);
    NvStatus (*navInfoPublish)(SNvEngineContext* context, SNvMeasurementSet* set,
                               const SNvNavResult* solution, const SNvSatPredictionList* predicted);
    // Moves the engine clock to the time (and, with CONFIG/UPDATE-SYSTEM-TIME,
    // the host's clock through its callback).
    NvStatus (*setSystemTime)(SNvEngineContext* context, const SNvGpsTime* time,
                              uint32_t uncertaintyMs);
    // Tracking's set-up and end: the flow-manager thread leaves the power
    // table and runs under the slot scheduler while tracking.
    NvStatus (*dpmUnregister)(SNvEngineContext* context, SNvThread* thread);
    NvStatus (*slotSchedulerStart)(SNvEngineContext* context, SNvThread* thread, uint32_t periodA,
                                   uint32_t periodB);
    NvStatus (*slotSchedulerStop)(SNvEngineContext* context);
    NvStatus (*satTableUpdate)(SNvEngineContext* context, SNvSvMeasurement* entries,
                               uint32_t enable, uint16_t week, uint32_t seconds,
                               uint32_t nanoseconds);
    NvStatus (*setBasePriority)(SNvEngineContext* context, uint32_t basePriority);
    // A message list to the engine's communication manager (-11 without one).
    NvStatus (*commSend)(SNvEngineContext* context, SNvCommMessageList* list);
    NvStatus (*wakeFromStandby)(SNvEngineContext* context);
    NvStatus (*satTableMarkMeasured)(SNvEngineContext* context, SNvSatPredictionList* list,
                                     const SNvGpsTime* time);
    NvStatus (*solutionValidate)(SNvEngineContext* context, const double* position,
                                 double altitudeLimit, double error1, double error2,
                                 uint32_t* grade);
    NvStatus (*solutionQualityGrade)(SNvEngineContext* context, const SNvNavResult* solution,
                                     uint32_t flag, uint32_t* grade);
    // The shared snapshot-solution commit and the range-Doppler channel plan.
    NvStatus (*snapSolutionCommit)(SNvEngineContext* context, uint32_t publish);
    PFNvSnapPrepare rangeDopplerSnapPrepare;
    NvStatus (*navResultsReset)(SNvEngineContext* context);
    NvStatus (*satTableClear)(SNvEngineContext* context);
    NvStatus (*dpmRegister)(SNvEngineContext* context, SNvThread* thread, int32_t priorityLevel,
                            uint32_t entryState, int32_t requestLevel);
    NvStatus (*sendCommandReport)(SNvEngineContext* context, uint32_t code, uint32_t counter);
    NvStatus (*startupRequestApply)(SNvEngineContext* context, uint32_t bit, uint32_t* refreshMask);
    NvStatus (*startupAidingRestart)(SNvEngineContext* context, uint32_t refreshMask);
};

// Signal processing: tracking, detection, search, bit detection and sync,
// compression and the hand-over-word correlation.
struct SNvFmSpServices {
    uint32_t (*trackGetMinWorkSize)(void);
    uint32_t (*trackJobGetWorkPadSize)(void);
    int (*trackBatch)(SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                      const SNvSnapThresholds* thresholds, uint16_t* resultCount,
                      SNvSnapResult* results, uint8_t* auxiliary, float* frequencyOffset,
                      int32_t highTarget, const std::atomic<int32_t>* cancel);
    NvStatus (*bitMergeProcess)(void* work, uint32_t workSize, SNvBitMergeContext* context,
                                SNvPackedEphemeris* ephemeris, const SNvSpThresholds* thresholds,
                                const uint8_t* transitions, const uint8_t* confidences,
                                int16_t* howOffset, int32_t span, int32_t bitCount, int32_t svId,
                                int32_t resetCount, int32_t subframe, uint8_t* pendingMask,
                                uint8_t* resetFlag);
    // Words 3 to 10 of a decoded subframe of the merge, as sent (NvBitMerge.h).
    bool (*bitMergeSentBits)(const SNvBitMergeContext* context, int32_t subframe, uint8_t* bits);
    // Non-coherent detection over the channel snapshot of the request's
    // channels[0, channelCount) with taps half-chips each; appends to set.
    NvStatus (*trackDetect)(SNvEngineContext* context, const uint8_t* samples, uint8_t taps,
                            uint16_t channelCount, uint32_t lengthMs, SNvMeasurementSet* set);
    // The same over one block of a longer capture whose channels step with
    // their Doppler: startMs from the capture's first sample to the block's;
    // countSteps 1 takes the steps made before the block off the code phases,
    // which then belong to the block's first sample, 0 keeps them where the
    // channel's window has moved to (a tap index).
    NvStatus (*trackDetectBlock)(SNvEngineContext* context, const uint8_t* samples, uint8_t taps,
                                 uint16_t channelCount, uint32_t lengthMs, int16_t startMs,
                                 int16_t countSteps, SNvMeasurementSet* set);
    // The predicted TLM and HOW bits of the record's time against its
    // samples: 0 with where they lie (ms into the window), -2 when no bits
    // are predicted, else the correlator's failure.
    NvStatus (*howCorrelate)(SNvEngineContext* context, const SNvVhJob* job, float level,
                             uint8_t* workPad, uint32_t size, float* peakMs);
    // The coherent pass: detection with the channels' predicted bits taken
    // off, over the request's channels[0, channelCount) (PRN 0: left out);
    // appends to set.
    NvStatus (*trackReprocess)(SNvEngineContext* context, const uint8_t* samples, uint8_t taps,
                               uint16_t channelCount, uint32_t lengthMs, SNvMeasurementSet* set);
    // The same over one block of a longer capture, its code phases at the
    // block's first sample (as trackDetectBlock with countSteps 1). The
    // channels' bit offsets are the capture's: bitShiftMs (the block's start
    // past the 20-ms bit grid, NvFmBlockBitShift) moves them to the block.
    NvStatus (*trackReprocessBlock)(SNvEngineContext* context, const uint8_t* samples, uint8_t taps,
                                    uint16_t channelCount, uint32_t lengthMs, int16_t startMs,
                                    int16_t bitShiftMs, int16_t blockIndex, SNvMeasurementSet* set);
    NvStatus (*bitDetect)(uint8_t* workPad, int32_t workPadSize, const SNvBitDetectInput* input,
                          int32_t mode, SNvBitDetectResult* result);
    NvStatus (*detectStcNc)(uint8_t n, uint16_t* countOut, SNvSvMeasurement* entries,
                            SNvCaptureChannel* records, uint16_t m, uint16_t slots15,
                            const int8_t* samples, int32_t lengthMs, int32_t singleDecisionLength,
                            int32_t bitAligned, int32_t e, void* work, uint32_t workSize,
                            const SNvSpThresholds* thresholds, const SNvGpsTime* timeTag,
                            int16_t startMs, int16_t stepFlag, int16_t* integratedMsOut);
    int (*trackInBatches)(SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                          uint32_t workSize, const SNvSnapThresholds* thresholds, float driftPpm,
                          uint16_t* resultCount, SNvSnapResult* results, uint8_t* auxiliary,
                          float* frequencyOffset, uint8_t* wantedCount,
                          const SNvSatPredictionList* satelliteList,
                          const SNvCandidateList* candidates, const std::atomic<int32_t>* cancel,
                          uint8_t hypothesisOverride, int32_t earlyStopOff);
    // One channel's correlator block brought to the satellite's code phase,
    // one (re, im) byte pair per output into destination.
    NvStatus (*codePhaseSave)(void* work, uint32_t workSize, int8_t* destination,
                              const SNvCaptureChannel* satellite,
                              const SNvSvMeasurement* measurement, const int8_t* block,
                              int32_t taps, int32_t channels, int32_t lengthMs, int32_t blockIndex,
                              int32_t driftOffset, int32_t samplesPerOutput, int32_t msPerOutput,
                              int32_t channelIndex);
    int32_t (*searchInit)(SNvSearchContext* context, const SNvSnapRequest* request,
                          SNvMeasurementSet* set);
    int32_t (*searchSatellites)(SNvSearchContext* context, uint32_t workPadSize,
                                const uint8_t* samples, const SNvSnapRequest* request, int lengthMs,
                                const SNvSatTableEntry* table, uint16_t week, uint32_t seconds,
                                SNvMeasurementSet* set, const SNvSpThresholds* thresholds,
                                int16_t* codeIndices, float driftPpm, uint32_t flags,
                                int16_t* strongCount, const std::atomic<int32_t>* cancel);
    int32_t (*searchSatellitesLoop)(SNvSearchContext* context, const uint8_t* samples,
                                    const SNvSnapRequest* request, int lengthMs,
                                    SNvMeasurementSet* set, const SNvSpThresholds* thresholds,
                                    int16_t* codeIndices, uint32_t flags,
                                    const std::atomic<int32_t>* cancel);
    int32_t (*howCheckConsensus)(void* unused, const float* estimates, const float* weights,
                                 int32_t count, int32_t* clusterSize, int32_t* indices,
                                 int32_t pair[2]);
    // The streamed tracking of the aided snapshot's job (mode 0: results
    // added under the lock as the blocks arrive).
    int (*trackSnapshot)(SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                         const SNvSnapThresholds* thresholds, uint16_t* resultCount,
                         SNvSnapResult* results, uint8_t* auxiliary, float* frequencyOffset,
                         int32_t mode, std::atomic<int32_t>* cancel, NvLock lock,
                         NvEvent blocksEvent, std::atomic<uint32_t>* capturedMs,
                         uint8_t resultLimit, NvEvent resultsEvent);
    int32_t (*compressSingleSatelliteRaw)(int8_t* firstOutput, int8_t* secondOutput,
                                          const SNvCompressRequest* request, const uint8_t* samples,
                                          void* work, int32_t* shiftTable, uint32_t flags);
    int32_t (*howCorrelateSeries)(void* work, uint32_t workSize, const int8_t* stream, int32_t tapA,
                                  int32_t tapCount, int32_t step, int32_t samplesPerTap,
                                  int32_t msPerSample, const int8_t* bits, int32_t frequencyBins,
                                  float rangeM, float level, float* peak, float* timeMs,
                                  float* frequencyHz, float* margin, int8_t* tapOffset);
    float (*bitSyncFindEdge)(const int8_t* block, int32_t reserved1, int32_t reserved2,
                             float residualDopplerHz, int32_t lengthMs, int32_t msPerValue,
                             void* scratch, int16_t* flagOut);
    NvStatus (*detectSetDataPointer)(void* area, uint32_t ignored);
};

// Navigation: predictions, solutions and the navigation message's bits.
struct SNvFmNavServices {
    NvStatus (*predictVisibleSatellites)(SNvNavRecord* record, const SNvGpsTime* time, double mask,
                                         SNvSatPredictionList* list, uint32_t sourceFlags,
                                         int32_t force, int32_t keepAll);
    NvStatus (*listSatsAboveMask)(SNvNavRecord* record, const SNvGpsTime* time, double mask,
                                  SNvSatPredictionList* list, uint32_t sourceFlags);
    NvStatus (*navBitsPredictWord)(uint32_t tow, uint32_t nanoseconds, uint8_t antiSpoof,
                                   int8_t* out, uint32_t* valid, uint32_t* count);
    // The tracking solution of the context's measurementSet into navSolution.
    NvStatus (*runNavSolution)(SNvEngineContext* context);
    // Forgets the satellite state service's cached predictions.
    NvStatus (*predictCacheClear)(SNvEngineContext* context);
    NvStatus (*navBitsDecodeTlmWord)(const uint8_t* transitions, uint32_t* word);
    NvStatus (*navBitsDifferentialDecode)(const uint8_t* transitions, uint8_t* bits, void* reserved,
                                          int32_t count);
    NvStatus (*navBitsDecodeHow)(SNvSubframeWords* words, void* reserved,
                                 const SNvSpThresholds* thresholds, void* reserved2,
                                 void* reserved3, void* reserved4, const uint8_t* transitions,
                                 const uint8_t* confidences, uint16_t bitCount, uint32_t* timeOut,
                                 int16_t* offsetOut, uint8_t* subframeIdOut, uint8_t* antiSpoofOut);
    NvStatus (*navBitsDecodeSubframe45)(SNvSubframeWords* words, void* reserved,
                                        const SNvSpThresholds* thresholds,
                                        const uint8_t* transitions, const uint8_t* confidences,
                                        uint16_t bitCount, SNvAlmanacEntry* almanac,
                                        int16_t* offset, uint8_t* flags, SNvIonosphere* ionosphere,
                                        SNvUtcParameters* utc, SNvSvHealthPages* health);
    NvStatus (*navAttach)(void* record, uint8_t* workPad, uint32_t workPadSize, void* satDatabase,
                          SNvHistory* history, void* config);
    // The 22 predicted TLM and HOW bits (+1 / -1) of the subframe after tow.
    NvStatus (*navBitsBuildTlmHow)(uint32_t tow, uint8_t antiSpoof, int8_t* out22, uint32_t* valid);
    NvStatus (*navBitsFindHow)(uint8_t* stream, void* reserved, const SNvSpThresholds* thresholds,
                               uint32_t expectedSeconds, void* reserved2, void* reserved3,
                               uint16_t bitCount, const uint8_t* transitions,
                               const uint8_t* confidences, uint32_t* timeOut, int16_t* offsetOut,
                               uint8_t* qualityOut);
    // The snapshot position fix (also the autonomous start's).
    NvStatus (*ncFixComputePosition)(void* workPad, uint32_t workPadSize, void* predictionContext,
                                     const float* referenceBitPhases,
                                     const SNvGpsTime* satelliteDataTimes, SNvMeasurementSet* set,
                                     const SNvGpsTime* measurementTime, SNvNcFixSatList* list,
                                     SNvNcFixSolution* solution, uint32_t allowedMask,
                                     uint32_t* rejectedMask, uint32_t* errorFlags, double pdop[2],
                                     double hdop[2], double vdop[2], double elevationMask,
                                     int32_t* satelliteCount, uint32_t* aboveMaskBits);
    uint32_t (*kalmanGetObjectSize)(void);
    // One navigation cycle over set with the option word, the quality word
    // (the navigation's height-aid word) and the first-fix regression's
    // solution (null: none) into solution; the accuracy estimate out.
    NvStatus (*navRunFirstFix)(SNvEngineContext* context, const SNvMeasurementSet* set,
                               uint32_t options, int32_t qualityWord,
                               const SNvNavExternalSolution* external, SNvNavResult* solution,
                               float* accuracy);
    // The first-fix regression of the points (oldest first) into fit.
    NvStatus (*regressionFit)(void* area, uint32_t areaSize, const SNvRegressionPoint* points,
                              int32_t count, SNvNavExternalSolution* fit);
    // The height check's regression over a ring of height records: the
    // fitted height into estimate, reject 1 when their spread or level is
    // not to be trusted.
    NvStatus (*heightRegression)(void* area, uint32_t areaSize, const uint8_t (*ring)[40],
                                 int32_t newest, int32_t last, double* estimate, int16_t* reject,
                                 float* meanVdop, int16_t* meanSats);
};

// The front end.
struct SNvFmHwServices {
    NvStatus (*hwGetClockFrequency)(SNvAgpsHwContext* hw, uint32_t* hz);
    NvStatus (*hwGetGpsTime)(SNvAgpsHwContext* hw, const SNvAgpsHwTimeTag* reference,
                             SNvAgpsHwTimeTag* out);
    NvStatus (*hwPowerUp)(SNvAgpsHwContext* hw, float driftPpm, uint32_t* flagWord);
    NvStatus (*hwSetReadSize)(SNvAgpsHwContext* hw, uint32_t lengthMs, uint32_t* waitMs);
    NvStatus (*hwAbortCapture)(SNvAgpsHwContext* hw);
    NvStatus (*hwRestart)(SNvAgpsHwContext* hw, float driftPpm, uint32_t hop);
    // Correlator channels the front end runs at its clock for the request.
    NvStatus (*hwGetMaxChannels)(SNvAgpsHwContext* hw, const SNvAgpsHwCaptureRequest* request,
                                 uint16_t* count);
    NvStatus (*hwGetBoardParam)(SNvAgpsHwContext* hw, uint32_t* value, uint32_t mode,
                                uint32_t flag);
};

// The aiding manager: stored aiding, the decoded ephemeris and the
// download needs.
struct SNvFmAidingServices {
    NvStatus (*aidingUpdatesApply)(SNvEngineContext* context);
    NvStatus (*admIsComplete)(SNvAdmRecord* adm, uint32_t mask);
    NvStatus (*aidingStore)(SNvEngineContext* context, uint32_t kindMask, uint32_t mode, void* data,
                            const SNvGpsTime* time, uint32_t publish);
    // The aiding data's stored TLM words and navigation bits (null: none).
    NvStatus (*navBitsSources)(SNvEngineContext* context, const SNvTlmCollection** tlm,
                               const SNvBitsRecord** bits);
    // The first loop's almanac check: which kinds hold expired data of the
    // satellites, the request of kinds to the host, data to publish.
    NvStatus (*admCheckExpired)(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time,
                                uint32_t* out, uint32_t satMask);
    NvStatus (*admBuildRequest)(SNvAdmRecord* adm, uint32_t mask, SNvCommMessageList* list);
    NvStatus (*admMarkPublish)(SNvAdmRecord* adm, uint32_t mask);
    // Decodes one reception of subframe index 0..2 into the PRN's decode slot
    // (bit merge with the IODE check); missing: bit k = subframe k + 1 still
    // missing; subframeStart: entry of the transitions where the subframe's
    // first bit lies; on entry that entry when the caller knows it from the
    // capture's time, -1 to find the hand-over word. Null: the ephemeris jobs
    // refuse.
    NvStatus (*subframeDecode)(SNvEngineContext* context, uint8_t prn, uint32_t subframeIndex,
                               const uint8_t* transitions, const uint8_t* confidences,
                               uint32_t count, uint8_t* workPad, uint32_t workPadSize,
                               uint32_t* missing, int32_t* subframeStart);
    // Stores the ephemeris assembled in the PRN's decode slot (-3 without
    // one; null as above).
    NvStatus (*ephemerisStore)(SNvEngineContext* context, uint8_t prn, const SNvGpsTime* time);
    NvStatus (*admGetActiveData)(SNvAdmRecord* adm, uint32_t mask, void** out);
    NvStatus (*admCheckRequired)(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time,
                                 uint32_t* out, uint32_t satMask);
    NvStatus (*admClear)(SNvAdmRecord* adm, uint32_t mask, uint32_t satMask);
    // The re-checks of the download needs after an aiding update (null while
    // the engine core has none: the update stays marked).
    NvStatus (*checkEphemerisRequired)(SNvEngineContext* context);
    NvStatus (*checkTlmRequired)(SNvEngineContext* context);
    NvStatus (*checkAlmanacRequired)(SNvEngineContext* context);
    NvStatus (*checkIonosphereRequired)(SNvEngineContext* context);
};

// What the flows call of their neighbours, one table per neighbour.
struct SNvFmFlowServices {
    SNvFmCoreServices core;
    SNvFmSpServices sp;
    SNvFmNavServices nav;
    SNvFmHwServices hw;
    SNvFmAidingServices aiding;
};

// The table in use: the engine's own unless another was installed.
const SNvFmFlowServices& NvFmFlowServices();
// The engine's own table, whatever is installed (tests that take some of
// its entries into a fake table).
const SNvFmFlowServices& NvFmEngineFlowServices();
// Puts a table in place of the engine's (flow tests); nullptr restores it.
// Install before the flows run: the table is read on every call.
void NvFmFlowServicesInstall(const SNvFmFlowServices* services);
