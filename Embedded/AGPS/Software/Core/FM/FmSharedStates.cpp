// The state handlers and guards the flows share, and the engine-state bits.
#include "FmSharedStates.h"

#include <algorithm>
#include <cmath>

#include "FlowChannels.h"
#include "FmClockDrift.h"
#include "FmContext.h"
#include "FmLevels.h"
#include "FmSatLists.h"
#include "FmSearchPlans.h"
#include "FmSlots.h"
#include "FmTime.h"
#include "NvAgpsADM.h"
#include "NvAidingCallbacks.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvHistory.h"
#include "NvLock.h"
#include "NvLog.h"
#include "NvThread.h"

// Supplies the steps and guards from which capture flows are built: choosing and requesting a
// search capture, waiting for it, judging its measurements and keeping the best. The steps share
// data through the engine context. SatellitesSearchInitialize writes lengths and window to
// snapRequest, a prepare step completes it, a request step hands it to the core service and the
// wait step reads the samples. The save steps and several guards then work on the flow's
// measurements. Some steps stop early on NvFmAborted, others run regardless.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kHoldupSeconds = 20;
constexpr uint32_t kSnapWaitMarginMs = 300;
constexpr float kRegressionDopplerHz = 200.0f;
constexpr uint8_t kNvDownloadJobType = 7;
// Serves both as the bit number in multiSnapSlotMask, 1 << 4 = 0x10, and as the kind stored in the
// slots.
constexpr uint32_t kSearchMoreKind = 4;
SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

// Drops the row count, so the caller must keep its index within the table.
const SNvSearchPlanRow* Plan(ENvSearchPlan plan) {
    return NvFmSearchPlan(plan, nullptr);
}

// Counts entries with a positive level and, among them, those whose PRN has its bit in knownMask.
// The negated test also rejects a NaN level. PRN 1 is bit 0, so PRN 5 is tested with a shift of 4;
// a PRN above 32 can be usable but not known.
void CountUsable(const SNvMeasurementSet& set, uint8_t sparePrn, uint32_t knownMask, bool skipSpare,
                 uint32_t* usable, uint32_t* known) {
    *usable = *known = 0;
    const uint32_t n = std::min<uint32_t>(set.count, kNvMaxMeasurements);
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSvMeasurement& m = set.entries[i];
        if (!(m.level > 0.0f) || (skipSpare && m.prn == sparePrn)) continue;
        ++*usable;
        if (m.prn >= 1 && m.prn <= 32 && ((knownMask >> (m.prn - 1)) & 1u)) ++*known;
    }
}

}  // namespace

// ---- Shared states --------------------------------------------------------------

NvStatus NvFmStatePassResult(uintptr_t, void*, NvStatus previousResult, uintptr_t) {
    return previousResult;
}

// The state's first argument carries the prepare callback as an integer, cast back here to a
// function pointer. An aborted flow requests nothing.
NvStatus RequestNoneTrackingSnap(uintptr_t prepare, void* context, NvStatus previousResult,
                                 uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    return NvFmFlowServices().core.snapRequest(c, 0, reinterpret_cast<PFNvSnapPrepare>(prepare));
}

NvStatus NvFmSnapPrepareClear(void* context) {
    Ctx(context)->snapRequest.channelWord = 0;
    return ENvOk;
}

// The wait limit adds start delay, capture length and margin: 200 + 512 + 300 gives 1012 ms.
// startDelayMs must therefore belong to this very capture.
NvStatus FmServiceSnapWait(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvSnapRequest& r = c->snapRequest;
    return NvFmFlowServices().core.snapReadBlock(
        c, r.startDelayMs + r.snapLengthMs + kSnapWaitMarginMs, &c->flow->sampleData, nullptr, 1);
}

// Compares this capture's tag with the last accepted one. A gap of 19 s passes and moves the
// reference; 20 s fails and stores a hardware recovery request. The reference stays put on
// failure, so the next gap is again measured from the last accepted capture.
NvStatus CheckSnapHoldupTime(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    const SNvGpsTime captured = NvFmTagTime(c->flowInputs.captureTag);
    const SNvGpsTime previous = NvFmTagTime(f.prevCaptureTag);
    const int64_t gap = NvFmWholeSecondsBetween(captured, previous);
    if (gap < kHoldupSeconds) {
        f.prevCaptureTag = c->flowInputs.captureTag;
        return ENvOk;
    }
    FM_TRACE(NVLOG_WARNING, "aHM,%d,%d,%d,%d", static_cast<int>(gap), kHoldupSeconds,
             captured.seconds, previous.seconds);
    f.captureFlags |= 1u;
    f.readerForgaveTimeout = 1;  // the next -54 is not forgiven
    uint32_t timeout = 0;
    NvFmFlowServices().hw.hwSetReadSize(c->hw, 0, &timeout);
    f.hwRecoveryRequest = timeout;
    return ENvGeneralFailure;
}

int NvFmFirstBlockGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    return c->flow->blockIndex == 0;
}

// Turns the next plan row into request lengths, window and level offset. Without a last position
// or a known drift the plan is E, F or G; otherwise the ages of the initial position and of the
// best snapshot choose among A to D. The counter goes up by one per call, so repeated calls walk
// through the table and wrap: counter 14 in a 13-row plan uses row 1. An aided row returns the
// status of the time lookup, other rows ENvOk.
NvStatus SatellitesSearchInitialize(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;
    r.searchPredictedList.count = 0;
    SNvGpsTime now{};
    NvTimeNow(&now);
    const int64_t age = NvFmWholeSecondsBetween(now, c->initialPositionTime);

    int d = 0;
    if (c->driftKnown) {
        float u = 0.0f;
        if (f.bestSnap.valid) {
            SNvGpsTime t{f.bestSnap.slot.week, f.bestSnap.slot.seconds,
                         f.bestSnap.slot.nanoseconds};
            NvFmFlowServices().core.driftForSearch(c, &u, &t);
        } else if (c->initialTime.week != 0) {
            NvFmFlowServices().core.driftForSearch(c, &u, &now);
        }
        d = NvFmDriftBinIndex(u);
        // Even bins other than 0 move down by one: 4 becomes 3, while 3 stays.
        if (d != 0 && d % 2 == 0) d -= 1;
    }
    int offset = 0;
    const uint32_t counter = f.searchPlanCounter;
    const SNvSearchPlanRow* row;
    uint32_t k;
    bool configuredWindow;
    if (c->noLastPosition || !c->driftKnown) {
        configuredWindow = true;
        if (!c->driftKnown) {
            // The divisors here and below equal the row counts of their tables; a larger one would
            // read past the end.
            k = counter % 11;
            row = &Plan(ENvPlanE)[k];
        } else if (c->initialTime.week == 0) {
            k = counter % 8;
            row = &Plan(ENvPlanF)[k];
        } else {
            k = counter % 6;
            row = &Plan(ENvPlanG)[k];
            // Rows 4 and 5 add the drift bin, held to 2 at most unless there is a best snapshot.
            // With one and bin 5, row 5 gives 5 + 7 = 12, which the limit at the end makes 11.
            if (k > 3) offset = f.bestSnap.valid ? d : std::min(d, 2);
        }
    } else {
        configuredWindow = false;
        k = counter % 13;
        const int minutes = static_cast<int>(age / 60);
        if (!f.bestSnap.valid) {
            FM_TRACE(NVLOG_DEBUG1, "aHV,%d", minutes);
            // Past 10800 s, three hours, plan D applies. Its rows 3, 7 and 11, the unaided 64 ms
            // ones, add up to 2 to their step of 9.
            if (age > 10800) {
                row = &Plan(ENvPlanD)[k];
                if ((k + 1) % 4 == 0) offset += std::min(d, 2);
            } else {
                FM_TRACE(NVLOG_DEBUG1, "aHU,%d", minutes);
                row = &Plan(ENvPlanC)[k];
            }
        } else {
            SNvGpsTime best{f.bestSnap.slot.week, f.bestSnap.slot.seconds,
                            f.bestSnap.slot.nanoseconds};
            int32_t days = 0;
            const SNvGpsTime tag = NvFmTagTime(r.timeTag);
            NvTimeDiffDays(&tag, &best, &days);
            if (days > 60) {
                row = &Plan(ENvPlanA)[k];
            } else {
                FM_TRACE(NVLOG_DEBUG1, "aHV,%d", minutes);
                if (age > 10800) {
                    row = &Plan(ENvPlanB)[k];
                } else {
                    FM_TRACE(NVLOG_DEBUG1, "aHU,%d", minutes);
                    row = &Plan(ENvPlanC)[k];
                }
            }
        }
    }
    r.snapLengthMs = row->snapLengthMs;
    r.processLengthMs = row->processLengthMs;
    // Plans E to G hold a zero window, so the setting must replace it; A to D bring their own.
    r.searchWindow = configuredWindow ? c->flowInputs.settings.searchWindow : row->searchWindow;
    offset += row->levelIncrement;
    if (row->aided)
        c->engineState.fetch_or(kNvStateAidedProcessing);
    else
        c->engineState.fetch_and(~kNvStateAidedProcessing);

    NvStatus result = ENvOk;
    if (c->engineState.load() & kNvStateAidedProcessing) {
        SNvGpsTime t{};
        result = NvFmCurrentGpsTime(c, &t);
        FM_TRACE(NVLOG_DEBUG1, "aHT,%d,%d,%d,%d,%d,%d", static_cast<int>(f.clockParams[0]),
                 static_cast<int>(f.clockParams[1]), static_cast<int>(f.clockParams[2]), t.week,
                 t.seconds, t.nanoseconds);
        NvFmFlowServices().nav.predictVisibleSatellites(
            NvFmNavRecord(c), &t, 0.0, &r.searchPredictedList, kNvFlowSourcesAll, 1, 1);
        f.aidedSatMask.fetch_or(NvFmPredictedMask(&r.predictedList));
        NvFmPredictedListSort(&r.searchPredictedList, 9);
        if (r.searchPredictedList.count > 0) {
            FM_TRACE(NVLOG_DEBUG1, "aHR,%d", r.searchPredictedList.count);
        } else {
            // With nothing predicted, the step falls back to row 0 of plan F: 64 ms captured, 16
            // ms processed, step 9, no aiding. While noLastPosition stays set, later calls keep
            // out of plans A to D. The counter is reset here and raised at the end, so the next
            // call continues at row 1.
            FM_TRACE(NVLOG_ERROR, "aHS");
            c->engineState.fetch_and(~kNvStateAidedProcessing);
            c->noLastPosition = 1;
            r.searchPredictedList.count = 0;
            f.searchPlanCounter = 0;
            r.snapLengthMs = Plan(ENvPlanF)[0].snapLengthMs;
            r.processLengthMs = Plan(ENvPlanF)[0].processLengthMs;
            r.searchWindow = c->flowInputs.settings.searchWindow;
            offset = Plan(ENvPlanF)[0].levelIncrement;
        }
    }
    // The cap is 19 without a known drift and 11 with one.
    if (!c->driftKnown)
        offset = std::min(offset, 19);
    else if (offset > 10)
        offset = 11;
    f.searchLevelOffset = static_cast<int8_t>(offset);
    FM_TRACE(NVLOG_INFO, "aHP,%d,%d", k, f.searchPlanCounter);
    f.searchPlanCounter += 1;
    return result;
}

// Keeps the lengths chosen by SatellitesSearchInitialize, so it must run after it and before the
// request and the wait. If slots are planned but none of kind 4 is usable, it returns the lookup's
// error with the request fields already changed.
NvStatus SearchMoreSatellitesPrepareSnap(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;
    r.blockSizeCode = 1024;
    f.blockIndex = 0;
    r.snapTracking = 0;
    r.blockLengthMs = 0;
    r.snapPeriodTenths = 10;
    r.timingOffsetS = 0.0f;
    r.detectOnly = 1;
    FM_TRACE(NVLOG_INFO, "aHr,%d,%d", r.snapLengthMs, r.processLengthMs);
    // The capture starts at the planned slot's tag, so the wait for it must
    // take that slot's delay, not the last capture's.
    if (c->multiSnapSlotMask == 0) return ENvOk;
    uint32_t slot = 0;
    NvStatus status = NvFmMultiSnapSlotFind(&f, 4, &slot);
    if (status != ENvOk) return status;
    f.snapSlot = f.multiSnapSlots[slot].record;
    r.startDelayMs = f.multiSnapSlots[slot].delayMs;
    return ENvOk;
}

NvStatus SearchMoreSatellitesRequestSnap(uintptr_t prepare, void* context, NvStatus, uintptr_t) {
    return NvFmFlowServices().core.snapRequest(Ctx(context), 0,
                                               reinterpret_cast<PFNvSnapPrepare>(prepare));
}

// A timeout ends the search normally; other results go through unchanged.
NvStatus SearchMoreSatellitesSMTerminate(uintptr_t, void*, NvStatus previousResult, uintptr_t) {
    return previousResult == ENvTimeout ? ENvOk : previousResult;
}

// Moves the set's time on to its block before storing it: block 3 with 20 ms blocks is advanced by
// 60 ms. If the advance fails, the set still goes to the history and the error is returned
// afterwards.
NvStatus SaveMeasureHistory(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    NvStatus result = ENvOk;
    if (f.blockIndex != 0)
        result = NvFmSetTimeAdvance(
            &f.measurements, static_cast<uint32_t>(f.blockIndex) * c->snapRequest.blockLengthMs);
    if (c->measurementHistory != nullptr) {
        NvHistoryAdd(c->measurementHistory, &f.measurements, sizeof(SNvMeasurementSet));
        f.historySlot = f.snapSlot;
    }
    return result;
}

// The lock covers both the measurement set and the slot record, so NvFmBetterSnapGuard cannot read
// a half-copied set. The state bit is raised once the data is in place.
NvStatus SaveBestSnapResults(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    NvLockAcquire(c->maintenanceSnapResultsLock);
    f.firstFixSet = f.measurements;
    const uint16_t week = f.bestSnap.slot.week;  // the record keeps its own week
    f.bestSnap.slot = f.snapSlot;
    f.bestSnap.slot.week = week;
    f.bestSnap.valid = 1;
    NvLockRelease(c->maintenanceSnapResultsLock);
    c->engineState.fetch_or(kNvStateBestSaved);
    return ENvOk;
}

// Answers 1 when the new set has more known satellites, or no fewer of both known and usable. Six
// usable with three known against five with four meets neither, and then passes only if the best
// is at least 30 s old and six reaches bestSnapMinSats. The known mask is read once, so both sets
// are judged alike.
int NvFmBetterSnapGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    SNvFlowState& f = *c->flow;
    const uint32_t knownMask = f.ephemerisSatMask.load() | f.aidedSatMask.load();
    uint32_t usableNow, knownNow, usableBest, knownBest;
    CountUsable(f.measurements, f.sparePrn, knownMask, true, &usableNow, &knownNow);
    NvLockAcquire(c->maintenanceSnapResultsLock);
    CountUsable(f.firstFixSet, 0, knownMask, false, &usableBest, &knownBest);
    const SNvGpsTime bestTime{static_cast<uint16_t>(f.firstFixSet.week), f.firstFixSet.seconds,
                              f.firstFixSet.nanoseconds};
    NvLockRelease(c->maintenanceSnapResultsLock);
    int run = 0;
    if ((usableNow >= usableBest && knownNow >= knownBest) || knownNow > knownBest) {
        run = 1;
    } else if (f.measurements.count >= 3) {
        const SNvGpsTime nowTime{static_cast<uint16_t>(f.measurements.week), f.measurements.seconds,
                                 f.measurements.nanoseconds};
        const int64_t age = NvFmWholeSecondsBetween(nowTime, bestTime);
        if (age >= 30) {
            FM_TRACE(NVLOG_DEBUG1, "aGy,%d", static_cast<int>(age));
            run = usableNow >= f.bestSnapMinSats;
        }
    }
    FM_TRACE(NVLOG_DEBUG1, "aGx,%d,%d,%d,%d,%d,%d", 0, knownNow, knownBest, usableNow, usableBest,
             run);
    return run;
}

int NvFmHistoryGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    SNvEngineContext* c = Ctx(context);
    return c->flow->measurements.count > 2 && c->working.maxMeasuresHistory != 0;
}

// Odd blocks answer 0: blocks 0, 2 and 4 can pass, 1 and 3 cannot.
int NvFmHistoryEvenBlockGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    SNvEngineContext* c = Ctx(context);
    return !((c->flow->blockIndex & 1u) || c->flow->measurements.count < 3 ||
             c->working.maxMeasuresHistory == 0);
}

// Switches regression on when each predicted Doppler that has a measurement lies less than 200 Hz
// from it. An empty prediction, or one with no PRN measured, also switches it on because largest
// stays 0. The bit is cleared first so that an earlier decision does not linger; an aborted flow
// leaves it untouched.
NvStatus EnableRegression(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    c->engineState.fetch_and(~kNvStateRegression);
    const SNvSatPredictionList& list = c->snapRequest.predictedList;
    float largest = 0.0f;
    const uint32_t n = std::min<uint32_t>(list.count, kNvPredMaxEntries);
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSvMeasurement* m =
            NvFmFindMeasurement(&c->flow->measurements, list.entries[i].prn);
        if (m != nullptr)
            largest = std::max(largest, std::fabs(list.entries[i].doppler - m->doppler));
    }
    const bool enable = n == 0 || largest < kRegressionDopplerHz;
    if (enable) c->engineState.fetch_or(kNvStateRegression);
    FM_TRACE(NVLOG_INFO, "aHB,%d,%f", enable ? 1 : 0, static_cast<double>(largest));
    return ENvOk;
}

// Puts PRN i + 1 at index i. An unhealthy satellite keeps its place with the excluded mark set and
// is only left out of the count. Two unhealthy ones of 32 give a count of 30, so a reader must go
// through all places, not just the first 30.
NvStatus CreateReqSatsList(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    f.searchList = SNvCandidateList{};
    const bool keepUnhealthy = (c->engineState.load() & kNvStateSignalTest) != 0;
    uint16_t count = 0;
    for (int i = 0; i < kNvSearchListMax; ++i) {
        f.searchList.prn[i] = static_cast<uint16_t>(i + 1);
        if (f.almanacPresent && f.almanacHealth[i] != 0 && !keepUnhealthy)
            f.searchList.excluded[i] = 1;
        else
            ++count;
    }
    f.searchList.count = count;
    return ENvOk;
}

// Makes the measured PRNs and Dopplers the prediction, both in the request and in the saved list.
// The old lists' other values do not survive in the copied entries.
NvStatus CopyAidingFromResults(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    SNvSatPredictionList& list = c->snapRequest.predictedList;
    list = SNvSatPredictionList{};
    // The set holds up to 33 entries, the lists 32.
    const uint32_t n = std::min<uint32_t>(f.measurements.count, kNvSearchListMax);
    for (uint32_t i = 0; i < n; ++i) {
        list.entries[i].prn = f.measurements.entries[i].prn;
        list.entries[i].doppler = f.measurements.entries[i].doppler;
        f.savedSearchList.entries[i] = SNvSavedSearchEntry{};
        f.savedSearchList.entries[i].prn = f.measurements.entries[i].prn;
        f.savedSearchList.entries[i].doppler = f.measurements.entries[i].doppler;
    }
    list.count = n;
    f.savedSearchList.count = static_cast<uint16_t>(n);
    f.savedSearchList.present = 0;
    return ENvOk;
}

NvStatus DetectSatellitesPrepareSnap(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvSnapRequest& r = c->snapRequest;
    SNvGpsTime now{};
    NvFmCurrentGpsTime(c, &now);
    if (c->engineState.load() & kNvStateSignalTest) return ENvOk;
    r.snapTracking = 0;
    r.blockLengthMs = 0;
    r.snapPeriodTenths = 1;
    r.timingOffsetS = 0.68f;
    r.blockSizeCode = 1024;
    r.detectOnly = 1;
    r.searchWindow = 1000;
    c->engineState.fetch_or(kNvStateAidedProcessing);
    // Moves up to the next length, and 128 itself goes to 256: 16 gives 128, 128 gives 256, 300
    // gives 512. Capture and processing then cover the same time.
    const uint16_t length = r.processLengthMs < 128 ? 128 : r.processLengthMs < 256 ? 256 : 512;
    r.snapLengthMs = length;
    r.processLengthMs = length;
    FM_TRACE(NVLOG_DEBUG1, "aI9,%d,%d", length, length);
    return ENvOk;
}

// The slot is due when its delay is at most 100 times trackingPeriod: a period of 10 gives 1000
// ms, so a delay of 1000 jumps and 1001 does not. The jump writes snapshotKind; the 0 of an
// aborted flow leaves it as it was.
int NvFmSearchMoreGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    if ((c->multiSnapSlotMask & (1u << kSearchMoreKind)) == 0) return 1;
    uint32_t slot = 0;
    if (NvFmMultiSnapSlotFind(c->flow, kSearchMoreKind, &slot) != ENvOk) return 1;
    const uint32_t dueMs = 100u * c->working.trackingPeriod;
    if (c->flow->multiSnapSlots[slot].delayMs > dueMs) return 1;
    c->snapshotKind = kSearchMoreKind;
    return 0;
}

NvStatus CheckDownloadList(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (c->flow->downloadList.set.count == 0 && c->jenf != nullptr) {
        FM_TRACE(NVLOG_DEBUG1, "aHf");
        // The download jobs are aborted and waited for: none may outlive the list.
        NvJobsExecutorWaitType(c->jenf, kNvDownloadJobType, kNvDownloadJobType);
        FM_TRACE(NVLOG_DEBUG1, "aHe");
    }
    return previousResult;
}
