// The engine's table of the flows' neighbours.
#include "NvFmFlowServices.h"

#include "NvAgpsADM.h"
#include "NvFmAiding.h"
#include "NvNavWords.h"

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
    // Aiding while tracking: the decoding jobs.
    .bitDetect = NvBitDetect,
    .navBitsDecodeTlmWord = NvNavBitsDecodeTlmWord,
    .navBitsDifferentialDecode = NvNavBitsDifferentialDecode,
    .navBitsDecodeHow = NvNavBitsDecodeHow,
    .navBitsDecodeSubframe45 = NvNavBitsDecodeSubframe45,
    .subframeDecode = nullptr,
    .ephemerisStore = nullptr,
    .aidingStore = NvFmAidingStore,
    .admGetActiveData = NvAdmGetActiveData,
    .admCheckRequired = NvAdmCheckRequired,
    .admClear = NvAdmClear,
    // Aiding while tracking: the NC-fix job.
    .trackInBatches = NvTrackInBatches,
    // Aiding while tracking: end of a cycle.
    .timeReferenceForce = NvFmTimeReferenceForce,
    .checkEphemerisRequired = nullptr,
    .checkTlmRequired = nullptr,
    .checkAlmanacRequired = nullptr,
    .checkIonosphereRequired = nullptr,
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
