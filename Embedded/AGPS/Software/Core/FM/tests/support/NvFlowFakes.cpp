#include "NvFlowFakes.h"

#include <algorithm>

#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "FmUtils.h"

NvFlowFakes& NvFlowFakes::Get() {
    static NvFlowFakes fakes;
    return fakes;
}

void NvFlowFakes::Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
    scripts_.clear();
    gpsTime = {};
    visible = above0 = aboveLimit = {};
    searchDrift = 0.0f;
    readTimeoutMs = 0;
    trackLevels.clear();
    samples = nullptr;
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
}  // namespace

NvStatus NvFmSnapRequest(SNvEngineContext* context, uint32_t, PFNvSnapPrepare prepare) {
    const NvStatus r = F().Next("NvFmSnapRequest");
    if (r == ENvOk && prepare != nullptr) return prepare(context);
    return r;
}

NvStatus NvFmSnapReadBlock(SNvEngineContext*, uint32_t timeoutMs, uint8_t** sampleData, const void*,
                           uint32_t blockCount) {
    F().Record("NvFmSnapReadBlock:" + std::to_string(timeoutMs) + ":" + std::to_string(blockCount));
    *sampleData = F().samples;
    return F().Next("NvFmSnapReadBlock");
}

NvStatus NvFmHardwareEventReport(SNvEngineContext*, int32_t code) {
    F().Record("NvFmHardwareEventReport:" + std::to_string(code));
    return F().Next("NvFmHardwareEventReport");
}

NvStatus NvFmDriftForSearch(SNvEngineContext*, float* drift, const SNvGpsTime*) {
    *drift = F().searchDrift;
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

NvStatus NvFmRequestTime(SNvEngineContext*) { return F().Next("NvFmRequestTime"); }

NvStatus NvFmSendNotification(SNvEngineContext*, int32_t code) {
    return F().Next("NvFmSendNotification:" + std::to_string(code));
}

NvStatus NvFmSendStatus(SNvEngineContext*, const char* text) {
    return F().Next(std::string("NvFmSendStatus:") + text);
}

NvStatus NvFmAidingApply(SNvEngineContext*) { return F().Next("NvFmAidingApply"); }

NvStatus NvFmNavigationRestart(SNvEngineContext*) { return F().Next("NvFmNavigationRestart"); }

NvStatus NvFmWaitAidingComplete(SNvEngineContext*, uint32_t, uint32_t kinds) {
    return F().Next("NvFmWaitAidingComplete:" + std::to_string(kinds));
}

NvStatus NvNavPredictVisibleSatellites(void*, const SNvGpsTime*, double, uint32_t, SNvSatPredictionList* list,
                                       uint32_t sourceMask, uint32_t) {
    *list = F().visible;
    if (sourceMask == 1) {  // almanac only: every listed satellite, as an almanac entry
        for (uint32_t i = 0; i < list->count; ++i) list->entries[i].source = ENvSatFromAlmanac;
    }
    return F().Next("NvNavPredictVisibleSatellites");
}

NvStatus NvNavListSatsAboveMask(void*, const SNvGpsTime*, double elevation, SNvSatPredictionList* list, uint32_t) {
    *list = elevation == 0.0 ? F().above0 : F().aboveLimit;
    return F().Next("NvNavListSatsAboveMask");
}

NvStatus NvAgpsHwGetGpsTime(SNvAgpsHwContext*, const SNvAgpsHwTimeTag*, SNvGpsTime* time) {
    *time = F().gpsTime;
    return F().Next("NvAgpsHwGetGpsTime");
}

NvStatus NvAgpsHwPowerUp(SNvAgpsHwContext*, float, void*) { return F().Next("NvAgpsHwPowerUp"); }

NvStatus NvAgpsHwRestart(SNvAgpsHwContext*, float, uint32_t) { return F().Next("NvAgpsHwRestart"); }

NvStatus NvAgpsHwAbortCapture(SNvAgpsHwContext*) { return F().Next("NvAgpsHwAbortCapture"); }

NvStatus NvAgpsHwSetReadSize(SNvAgpsHwContext*, uint32_t blockMs, uint32_t* readTimeoutMs) {
    *readTimeoutMs = F().readTimeoutMs;
    return F().Next("NvAgpsHwSetReadSize:" + std::to_string(blockMs));
}

NvStatus NvTrackBatch(SNvEngineContext*, const SNvSnapRequest*, const uint8_t*, uint8_t*, uint32_t,
                      const SNvSatPrediction* requested, uint32_t requestedCount, SNvSvMeasurement* out,
                      uint32_t* outCount) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < requestedCount; ++i) {
        auto it = F().trackLevels.find(requested[i].prn);
        if (it == F().trackLevels.end()) continue;
        out[n] = SNvSvMeasurement{};
        out[n].prn = requested[i].prn;
        out[n].level = it->second;
        out[n].doppler = requested[i].doppler;
        ++n;
    }
    *outCount = n;
    return F().Next("NvTrackBatch");
}
