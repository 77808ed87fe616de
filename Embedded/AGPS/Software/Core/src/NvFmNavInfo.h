// Navigation results: the tracking solution with its grading and checks, the
// drift regression, the table of the latest measurement of each satellite,
// the navigation-information history that OTPT reads, and the notices.
#pragma once

#include <cstdint>

#include "NvEngineTypes.h"
#include "NvFmContext.h"
#include "NvFmMeasurement.h"
#include "NvSatPrediction.h"
#include "NvStatus.h"

// One history entry.
struct SNvNavInfoEntry {
    SNvMeasurementSet measurementSet;
    SNvNavResult result;
    SNvSatPredictionList predictions;  // the caller's result block
    SNvGpsTime storedTime;             // engine time at storing
    uint32_t storedTick;               // tick count at storing
};

constexpr uint32_t kNvNavInfoEntries = 30;
constexpr float kNvL1MHz = 1575.42f;

NvStatus NvFmNavInfoCreate(SNvEngineContext* context);
NvStatus NvFmNavInfoDestroy(SNvEngineContext* context);

// 0, or -1127 for a failed solution (notified).
NvStatus NvFmRunNavSolution(SNvEngineContext* context);
// Grade 1 for at least 5 satellites and a quality value (the context's
// navAccuracy) not above 3.0, else 2.
NvStatus NvFmSolutionQualityGrade(SNvEngineContext* context, const SNvNavResult* solution,
                                  uint32_t flag, uint32_t* grade);
// position: latitude rad, longitude rad, altitude m.
NvStatus NvFmSolutionValidate(SNvEngineContext* context, const double* position,
                              double altitudeLimit, double error1, double error2, uint32_t* grade);
// positions: latitude, longitude in radians; whole metres.
NvStatus NvFmPositionDistance(const double* positionA, const double* positionB, uint32_t* metres);

NvStatus NvFmDriftRegressionAddSample(SNvEngineContext* context);
NvStatus NvFmDriftRegressionApply(SNvEngineContext* context);
NvStatus NvFmDriftRegressionReset(SNvEngineContext* context);
// 0, or the drift jump check's -19.
NvStatus NvFmDriftRegressionUpdate(SNvEngineContext* context, uint32_t* flag);
NvStatus NvFmDriftJumpCheck(SNvEngineContext* context, uint32_t* flag);

NvStatus NvFmSatTableUpdate(SNvEngineContext* context, SNvSvMeasurement* entries, uint32_t enable,
                            uint16_t week, uint32_t seconds, uint32_t nanoseconds);
NvStatus NvFmSatTableClear(SNvEngineContext* context);
NvStatus NvFmSatTableApplyDrift(SNvEngineContext* context, float ppm);
NvStatus NvFmSatTableMarkMeasured(SNvEngineContext* context, SNvSatPredictionList* list,
                                  const SNvGpsTime* time);

NvStatus NvFmNavInfoStore(SNvEngineContext* context, const SNvMeasurementSet* measurementSet,
                          const SNvNavResult* solution, const SNvSatPredictionList* resultBlock);
NvStatus NvFmNavInfoPublish(SNvEngineContext* context, SNvMeasurementSet* measurementSet,
                            const SNvNavResult* solution, const SNvSatPredictionList* resultBlock);

NvStatus NvFmSendNotification(SNvEngineContext* context, int32_t code);
NvStatus NvFmSendStatus(SNvEngineContext* context, const char* text);
