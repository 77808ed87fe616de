// The engine's table of the flows' neighbours.
#include "NvFmFlowServices.h"

#include "NvAgpsADM.h"
#include "NvFmAiding.h"
#include "NvFmCompanions.h"
#include "NvFmFlows.h"
#include "NvFmNavInfo.h"
#include "NvHowCorrelate.h"
#include "NvSearch.h"
#include "NvStcNc.h"

namespace {

const SNvFmFlowServices kEngineServices = {
    .snapRequest = NvFmSnapRequest,
    .snapReadBlock = NvFmSnapReadBlock,
    .hardwareEventReport = NvFmHardwareEventReport,
    .hardwareRestart = NvFmHardwareRestart,
    .driftForSearch = NvFmDriftForSearch,
    .timeInvalidate = NvFmTimeInvalidate,
    .timeTagFromCounter = NvFmTimeTagFromCounter,
    .timeReferenceSet = NvFmTimeReferenceSet,
    .requestTime = NvFmRequestTime,
    .sendNotification = NvFmSendNotification,
    .sendStatus = NvFmSendStatus,
    .aidingUpdatesApply = NvFmAidingUpdatesApply,
    .navigationRestart = NvFmNavigationRestart,
    .admIsComplete = NvAdmIsComplete,
    .predictVisibleSatellites = NvNavPredictVisibleSatellites,
    .listSatsAboveMask = NvNavListSatsAboveMask,
    .hwGetClockFrequency = NvAgpsHwGetClockFrequency,
    .hwGetGpsTime = NvAgpsHwGetGpsTime,
    .hwPowerUp = NvAgpsHwPowerUp,
    .hwSetReadSize = NvAgpsHwSetReadSize,
    .hwAbortCapture = NvAgpsHwAbortCapture,
    .hwRestart = NvAgpsHwRestart,
    .trackGetMinWorkSize = NvTrackGetMinWorkSize,
    .trackJobGetWorkPadSize = NvTrackJobGetWorkPadSize,
    .trackBatch = NvTrackBatch,
    // Hot start.
    .multiSnapSchedule = NvFmMultiSnapSchedule,
    .setBasePriority = NvFmSetBasePriority,
    .satTableMarkMeasured = NvFmSatTableMarkMeasured,
    .satTableUpdate = NvFmSatTableUpdate,
    .searchInit = NvSearchInit,
    .searchSatellites = NvSearchSatellites,
    .searchSatellitesLoop = NvSearchSatellitesLoop,
    .trackInBatches = NvTrackInBatches,
    .detectStcNc = NvDetectStcNc,
    .runNavSolution = NvFmRunNavSolution,
    .solutionValidate = NvFmSolutionValidate,
    .solutionQualityGrade = NvFmSolutionQualityGrade,
    .navInfoPublish = NvFmNavInfoPublish,
    .snapSolutionCommit = NvFmSnapSolutionCommit,
    .rangeDopplerSnapPrepare = NvFmRangeDopplerSnapPrepare,
    // Aided cold start.
    .howCheckConsensus = NvHowCheckConsensus,
};

std::atomic<const SNvFmFlowServices*> gInstalled{nullptr};

}  // namespace

const SNvFmFlowServices& NvFmFlowServices() {
    const SNvFmFlowServices* s = gInstalled.load(std::memory_order_acquire);
    return s != nullptr ? *s : kEngineServices;
}

void NvFmFlowServicesInstall(const SNvFmFlowServices* services) {
    gInstalled.store(services, std::memory_order_release);
}
