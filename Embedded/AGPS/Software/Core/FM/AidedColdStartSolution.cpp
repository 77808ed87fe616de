// The aided cold start's fixes from correlator-channel captures: the
// range-Doppler fix of the measured satellites and the compressed-solution
// fix of the predicted ones.
#include <cstring>

#include "AidedColdStart.h"
#include "FmUtils.h"
#include "HotStart.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvLog.h"
#include "Tracking.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

SNvEngineContext* Ctx(void* context) { return static_cast<SNvEngineContext*>(context); }

void FilterLowSatellites(SNvEngineContext* c) {
    if (c->measurementSet.count > 6)
        NvFmElevationFilter(&c->measurementSet, &c->snapRequest.predictedList, c->working.elevationLimitRad,
                            &c->flow.tracking.droppedLowSats);
}

// An accepted fix becomes the engine's position, then is committed.
NvStatus Adopt(SNvEngineContext* c, uint32_t publish) {
    const SNvNavResult& sol = c->navSolution;
    std::memcpy(c->initialPositionEcef, sol.ecef, sizeof(c->initialPositionEcef));
    c->initialPositionTime = sol.time;
    c->positionSource = ENvPositionLast;
    return NvFmFlowServices().snapSolutionCommit(c, publish);
}

}  // namespace

NvStatus NvFmRangeDopplerFix(SNvEngineContext* c) {
    NvFmFlowServices().navigationRestart(c);
    FilterLowSatellites(c);
    const NvStatus st = NvFmFlowServices().runNavSolution(c);
    const NvStatus refused = NvFmSnapFixRefusal(c, st, false);
    if (refused < 0) return refused;
    c->flow.firstPositionFailed = 0;
    NvFmSnapFixClock(c);
    return st;
}

NvStatus NvFmCompressFix(SNvEngineContext* c) {
    const NvStatus st = NvFmSnapFixTwice(c);
    if (st < 0) return st;
    NvFmSnapFixClock(c);
    NvFmFlowServices().navInfoPublish(c, &c->measurementSet, &c->navSolution, &c->snapRequest.predictedList);
    uint32_t grade = 0;
    NvFmFlowServices().solutionQualityGrade(c, &c->navSolution, 0, &grade);
    return st;
}

namespace {

// A fix state: the fix, then the adoption and commit of an accepted one.
NvStatus FixState(void* context, NvStatus previousResult, NvStatus (*fix)(SNvEngineContext*), uint32_t publish) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    NvStatus st = fix(c);
    if (st >= 0) st = Adopt(c, publish);
    FM_TRACE(NVLOG_INFO, "aAcC,%d,%s,%d", publish, st >= 0 ? "Success" : "Failed", st);
    return st;
}

}  // namespace

NvStatus RangeDopplerNavSolution(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    return FixState(context, previousResult, NvFmRangeDopplerFix, 0);
}

NvStatus CompressSolutionNavSolution(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    return FixState(context, previousResult, NvFmCompressFix, 1);
}
