// The engine's table of the flows' neighbours.
#include "NvFmFlowServices.h"

#include "NvAgpsADM.h"
#include "NvBitMerge.h"
#include "NvCompress.h"
#include "NvFmAiding.h"
#include "NvNavBits.h"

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
    // Shared flow operations (FmUtils)
    .rotateDecimateInt8 = NvDspRotateDecimateInt8,
    .bitMergeProcess = NvBitMergeProcess,
    .aidingStore = NvFmAidingStore,
    .navBitsPredictWord = NvNavBitsPredictWord,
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
