// The engine's table of the flows' neighbours.
#include "NvFmFlowServices.h"

#include "NvAgpsADM.h"
#include "NvFmAiding.h"
#include "NvCommMgr.h"
#include "NvFmCompanions.h"
#include "NvFmContext.h"
#include "NvStcNc.h"
#include "trnNavRecord.h"

namespace {

// Autonomous start and signal test.
NvStatus CommSend(SNvEngineContext* context, SNvCommMessageList* list) {
    if (context == nullptr || context->commMgr == nullptr) return ENvNullPointer;
    return NvCommMgrSend(static_cast<SNvCommManager*>(context->commMgr), list);
}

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
    // Autonomous start and signal test.
    .navInfoPublish = NvFmNavInfoPublish,
    .satTableUpdate = NvFmSatTableUpdate,
    .setBasePriority = NvFmSetBasePriority,
    .commSend = CommSend,
    .navAttach = NvNavAttach,
    .hwGetBoardParam = NvAgpsHwGetBoardParam,
    .detectStcNc = NvDetectStcNc,
    .trackInBatches = NvTrackInBatches,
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
