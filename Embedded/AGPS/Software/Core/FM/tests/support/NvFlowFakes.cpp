#include "NvFlowFakes.h"

#include <algorithm>

#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "FmUtils.h"
#include "NvAgpsADM.h"
#include "NvBitMerge.h"
#include "NvCompress.h"
#include "NvNavBits.h"

NvFlowFakes& NvFlowFakes::Get() {
    static NvFlowFakes fakes;
    return fakes;
}

void NvFlowFakes::Reset() {
    NvFmFlowServicesInstall(&Services());
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
    scripts_.clear();
    gpsTime = {};
    visible = above0 = aboveLimit = {};
    searchDrift = 0.0f;
    readTimeoutMs = 0;
    trackWorkSize = 4096;
    clockHz = 0;
    trackLevels.clear();
    trackLevelAt = nullptr;
    samples = nullptr;
    aidingStores.clear();
}

void NvFlowFakes::Script(const std::string& call, std::initializer_list<NvStatus> results) {
    std::lock_guard<std::mutex> hold(lock_);
    auto& q = scripts_[call];
    q.insert(q.end(), results.begin(), results.end());
}

NvStatus NvFlowFakes::Next(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(call);
    auto it = scripts_.find(call);
    if (it == scripts_.end() || it->second.empty()) return ENvOk;
    const NvStatus r = it->second.front();
    it->second.pop_front();
    return r;
}

void NvFlowFakes::Record(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(call);
}

std::vector<std::string> NvFlowFakes::Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

int NvFlowFakes::Count(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

namespace {
NvFlowFakes& F() { return NvFlowFakes::Get(); }

NvStatus NvFmSnapRequest(SNvEngineContext* context, uint32_t, PFNvSnapPrepare prepare) {
    const NvStatus r = F().Next("NvFmSnapRequest");
    if (r == ENvOk && prepare != nullptr) return prepare(context);
    return r;
}

NvStatus NvFmSnapReadBlock(SNvEngineContext*, uint32_t timeoutMs, uint8_t** sampleData, SNvAgpsHwCaptureRequest*,
                           uint32_t blockCount) {
    F().Record("NvFmSnapReadBlock:" + std::to_string(timeoutMs) + ":" + std::to_string(blockCount));
    *sampleData = F().samples;
    return F().Next("NvFmSnapReadBlock");
}

NvStatus NvFmHardwareEventReport(SNvEngineContext*, int32_t code) {
    F().Record("NvFmHardwareEventReport:" + std::to_string(code));
    return F().Next("NvFmHardwareEventReport");
}

NvStatus NvFmHardwareRestart(SNvEngineContext*) { return F().Next("NvFmHardwareRestart"); }

NvStatus NvAgpsHwGetClockFrequency(SNvAgpsHwContext*, uint32_t* hz) {
    *hz = F().clockHz;
    return F().Next("NvAgpsHwGetClockFrequency");
}

NvStatus NvFmDriftForSearch(SNvEngineContext*, float* drift, const SNvGpsTime* time) {
    *drift = F().searchDrift;
    F().Record("NvFmDriftForSearch:" + std::to_string(time->seconds));
    return F().Next("NvFmDriftForSearch");
}

NvStatus NvFmTimeInvalidate(SNvEngineContext* context) {
    context->timeClass = ENvTimeClassUnknown;
    NvFmTimeRefSetUncertaintyMs(&context->timeReference, 1000.0);
    return F().Next("NvFmTimeInvalidate");
}

NvStatus NvFmTimeTagFromCounter(SNvEngineContext* context, uint16_t week, uint32_t seconds, uint32_t nanoseconds,
                                uint32_t uncertaintyMs) {
    const NvStatus r = F().Next("NvFmTimeTagFromCounter");
    if (r == ENvOk) {
        context->timeReference.counterLow = 1;
        context->timeReference.counterHigh = 0;
        context->timeReference.time = {week, seconds, nanoseconds};
        NvFmTimeRefSetUncertaintyMs(&context->timeReference, uncertaintyMs);
    }
    return r;
}

NvStatus NvFmTimeReferenceSet(SNvEngineContext* context, uint32_t counterLow, uint32_t counterHigh, uint16_t week,
                              uint32_t seconds, uint32_t nanoseconds, uint32_t uncertaintyMs) {
    context->timeReference.counterLow = counterLow;
    context->timeReference.counterHigh = counterHigh;
    context->timeReference.time = {week, seconds, nanoseconds};
    NvFmTimeRefSetUncertaintyMs(&context->timeReference, uncertaintyMs);
    return F().Next("NvFmTimeReferenceSet");
}

NvStatus NvFmRequestTime(SNvEngineContext*) { return F().Next("NvFmRequestTime"); }

NvStatus NvFmSendNotification(SNvEngineContext*, int32_t code) {
    return F().Next("NvFmSendNotification:" + std::to_string(code));
}

NvStatus NvFmSendStatus(SNvEngineContext*, const char* text) {
    return F().Next(std::string("NvFmSendStatus:") + text);
}

NvStatus NvFmAidingUpdatesApply(SNvEngineContext*) { return F().Next("NvFmAidingUpdatesApply"); }

NvStatus NvFmNavigationRestart(SNvEngineContext*) { return F().Next("NvFmNavigationRestart"); }

// Shared flow operations (FmUtils)
NvStatus NvFmAidingStore(SNvEngineContext*, uint32_t kindMask, uint32_t mode, void* data, const SNvGpsTime* time,
                         uint32_t publish) {
    SNvFlowAidingStore store{kindMask, mode, publish, *time, {}};
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (kindMask == 2) store.data.assign(bytes, bytes + sizeof(SNvPackedEphemeris));
    F().aidingStores.push_back(store);
    return F().Next("NvFmAidingStore:" + std::to_string(kindMask));
}

NvStatus NvAdmIsComplete(SNvAdmRecord*, uint32_t mask) {
    return F().Next("NvAdmIsComplete:" + std::to_string(mask));
}

NvStatus NvNavPredictVisibleSatellites(SNvNavRecord*, const SNvGpsTime*, double, SNvSatPredictionList* list,
                                       uint32_t sourceFlags, int32_t, int32_t) {
    *list = F().visible;
    if (sourceFlags == kNvFlowSourceAlmanac) {  // almanac only: every listed satellite, as an almanac entry
        for (uint32_t i = 0; i < list->count; ++i) list->entries[i].source = ENvSatFromAlmanac;
    }
    return F().Next("NvNavPredictVisibleSatellites");
}

NvStatus NvNavListSatsAboveMask(SNvNavRecord*, const SNvGpsTime*, double mask, SNvSatPredictionList* list,
                                uint32_t) {
    *list = mask == 0.0 ? F().above0 : F().aboveLimit;
    return F().Next("NvNavListSatsAboveMask");
}

NvStatus NvAgpsHwGetGpsTime(SNvAgpsHwContext*, const SNvAgpsHwTimeTag*, SNvAgpsHwTimeTag* out) {
    out->week = F().gpsTime.week;
    out->seconds = F().gpsTime.seconds;
    out->nanoseconds = F().gpsTime.nanoseconds;
    return F().Next("NvAgpsHwGetGpsTime");
}

NvStatus NvAgpsHwPowerUp(SNvAgpsHwContext*, float, uint32_t*) { return F().Next("NvAgpsHwPowerUp"); }

NvStatus NvAgpsHwRestart(SNvAgpsHwContext*, float, uint32_t) { return F().Next("NvAgpsHwRestart"); }

NvStatus NvAgpsHwAbortCapture(SNvAgpsHwContext*) { return F().Next("NvAgpsHwAbortCapture"); }

NvStatus NvAgpsHwSetReadSize(SNvAgpsHwContext*, uint32_t blockMs, uint32_t* readTimeoutMs) {
    *readTimeoutMs = F().readTimeoutMs;
    return F().Next("NvAgpsHwSetReadSize:" + std::to_string(blockMs));
}

uint32_t NvTrackGetMinWorkSize(void) { return F().trackWorkSize; }

uint32_t NvTrackJobGetWorkPadSize(void) { return F().trackWorkSize; }

int NvTrackBatch(SNvSnapRequest* request, const uint8_t*, SNvTrackWork*, const SNvSnapThresholds*,
                 uint16_t* resultCount, SNvSnapResult* results, uint8_t*, float*, int32_t,
                 const std::atomic<int32_t>*) {
    uint16_t n = 0;
    const SNvSatPredictionList& requested = request->predictedList;
    for (uint32_t i = 0; i < requested.count; ++i) {
        float level = 0.0f;
        if (F().trackLevelAt) {
            level = F().trackLevelAt(requested.entries[i].prn, requested.entries[i].doppler);
        } else {
            auto it = F().trackLevels.find(requested.entries[i].prn);
            if (it != F().trackLevels.end()) level = it->second;
        }
        if (!(level > 0.0f)) continue;
        results[n] = SNvSvMeasurement{};
        results[n].prn = requested.entries[i].prn;
        results[n].level = level;
        results[n].doppler = requested.entries[i].doppler;
        ++n;
    }
    *resultCount = n;
    return F().Next("NvTrackBatch");
}

const SNvFmFlowServices kFakeServices = {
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
    // Shared flow operations (FmUtils): the real kernel, plain arithmetic
    .rotateDecimateInt8 = NvDspRotateDecimateInt8,
    .bitMergeProcess = NvBitMergeProcess,
    .aidingStore = NvFmAidingStore,
    .navBitsPredictWord = NvNavBitsPredictWord,
};

}  // namespace

const SNvFmFlowServices& NvFlowFakes::Services() { return kFakeServices; }
