// Aiding while tracking: the block loops of a download and the queuing of
// its job records to JOBE.
#include "AidingWhileTracking.h"
#include "FmContext.h"
#include "NvFmContext.h"
#include "NvLog.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kTlmBlocks = 3;
constexpr uint32_t kJobPriority = 3;

// Queues one filled record; a refusal hands the record back free, so that
// it is not left queued with no job behind it.
NvStatus Queue(SNvEngineContext* c, SNvAwtSubframeJob& job, uint8_t type) {
    job.header.state = ENvJobQueued;
    job.header.priority = kJobPriority;
    job.header.type = type;
    const NvStatus st = NvJobsExecutorSubmit(c->jobe, &job.header);
    if (st < 0) {
        job.header.state = ENvJobFree;
        FM_TRACE(3, "av5,%d,%d,%d", job.prn, type, st);
    }
    return st;
}

// The result of a queuing pass: the first refusal, else the last record's.
NvStatus Pass(NvStatus sofar, NvStatus latest, bool* refused) {
    if (*refused) return sofar;
    if (latest < 0) *refused = true;
    return latest;
}

}  // namespace

int NvFmAwtBitsVerifyGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    const auto* c = static_cast<const SNvEngineContext*>(context);
    return c->flow->awt.selectedSubframe == 1 && c->flow->awt.blockIndex == 2 ? 1 : 0;
}

int NvFmAwtBiasGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    auto* c = static_cast<SNvEngineContext*>(context);
    if (c->flow->tracking.postProcessing == 0) return 0;
    c->flow->tracking.skipPostProcessingOnce = 1;
    FM_TRACE(4, "auW");
    return 1;
}

namespace {

// Hands each filled record to `each`; the result is the first refusal, else
// the last record's.
template <typename Each>
NvStatus QueueFilled(void* context, NvStatus previousResult, Each each) {
    auto* c = static_cast<SNvEngineContext*>(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    NvLogHoldFlushOff();
    SNvAwtArea& a = c->flow->awt;
    a.logHeld = 0;
    NvStatus result = ENvOk;
    bool refused = false;
    for (uint32_t i = 0; i < a.jobCount && i < kNvAwtJobRecords; ++i) {
        SNvAwtSubframeJob& job = a.jobs[i];
        const NvStatus st = job.header.state.load() == ENvJobPreparing ? each(c, job) : ENvOk;
        result = Pass(result, st, &refused);
    }
    return result;
}

}  // namespace

NvStatus ProcessJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    return QueueFilled(context, previousResult, [](SNvEngineContext* c, SNvAwtSubframeJob& job) {
        return Queue(c, job, job.subframeIndex);
    });
}

NvStatus ProcessTlmJob(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    return QueueFilled(context, previousResult,
                       [](SNvEngineContext* c, SNvAwtSubframeJob& job) -> NvStatus {
                           if (job.blockCount > 2) return Queue(c, job, kNvAwtTlmJobType);
                           job.header.state = ENvJobFree;
                           FM_TRACE(2, "av4,%d,%d,%d", job.prn, job.blockCount, kTlmBlocks);
                           return ENvOk;
                       });
}
