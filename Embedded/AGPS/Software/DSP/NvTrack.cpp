/*
 * Searches a snapshot for satellites at predicted Dopplers, as one batch, streamed, or split over
 * two batches. The batch and streamed entries check the request, copy the thresholds and hand
 * TrackRun a callable for their kind of pass; TrackRun sets the length-dependent threshold, runs
 * the pass and, for a 3000 Hz width, may repeat it one kilohertz up and down and keep the best
 * set. The split entry saves the request in the work area, calls the batch entry or the hypothesis
 * search, and joins the results. The passes share request, work area and frequency offset, so
 * these cannot serve two calls at once.
 */
#include "NvTrack.h"

#include <algorithm>
#include <cstring>

#include "NvDetectThresholds.h"
#include "NvLog.h"

namespace {

constexpr uint32_t kMinWorkSize = 453704;
constexpr uint32_t kJobWorkPadSize = 614440;
constexpr int kMaxBatch = 10;
// Entries in the first of two batches. A list of 12 runs as 7 and 5, and at 17 the second batch
// reaches the limit of 10.
constexpr int kFirstBatch = 7;

// Only the value 1 cancels; any other value, and a null pointer, lets the run go on.
bool Cancelled(const std::atomic<int32_t>* cancel) {
    return cancel != nullptr && cancel->load() == 1;
}

// Bins searched and whether the one-kilohertz retries run, by search width.
void BinsForWidth(uint32_t widthHz, int32_t* bins, bool* retries) {
    *retries = false;
    switch (widthHz) {
        case 250:
            *bins = 5;
            break;
        case 500:
            *bins = 9;
            break;
        case 3000:
            *bins = 16;
            *retries = true;
            break;
        // A width not named above, zero included, still gets 16 bins but no retries, so its one
        // pass is final.
        default:
            *bins = 16;
            break;
    }
}

// Needs count above 0, since the sum is divided by it; NvTrackBetterResult settles empty sets
// before it gets here.
float MeanSnr(uint16_t count, const SNvSnapResult* results) {
    double sum = 0.0;
    for (uint16_t i = 0; i < count; ++i) sum += results[i].level;
    return static_cast<float>(sum / count);
}

void CopyResults(uint16_t count, const SNvSnapResult* from, SNvSnapResult* to) {
    for (uint16_t i = 0; i < count; ++i) {
        to[i].prn = from[i].prn;
        to[i].source = from[i].source;
        to[i].codePhase = from[i].codePhase;
        to[i].doppler = from[i].doppler;
        to[i].level = from[i].level;
    }
}

// Puts the request's lengths back however the call ends.
struct LengthsGuard {
    SNvSnapRequest* request;
    uint32_t snapLengthMs;
    uint16_t processLengthMs;
    explicit LengthsGuard(SNvSnapRequest* r)
        : request(r), snapLengthMs(r->snapLengthMs), processLengthMs(r->processLengthMs) {}
    ~LengthsGuard() {
        request->snapLengthMs = snapLengthMs;
        request->processLengthMs = processLengthMs;
    }
};

// The common run of NvTrackBatch and NvTrackSnapshot on the caller's copy of
// the thresholds; pass() runs one pass into (count, results) and answers
// whether it completed. A results lock (0: none) is held while a retry's
// results replace the first pass's, as the pass holds it for its own changes.
template <typename Pass>
int TrackRun(SNvSnapRequest* request, SNvTrackWork* work, SNvSnapThresholds* t,
             uint16_t* resultCount, SNvSnapResult* results, float* frequencyOffset,
             const std::atomic<int32_t>* cancel, bool replaceLength, NvLock resultsLock,
             Pass pass) {
    // Read before the passes get their own offsets; OffsetGuard writes it back on each way out, so
    // the caller finds its value unchanged.
    const float savedOffset = *frequencyOffset;
    LengthsGuard lengths(request);
    struct OffsetGuard {
        float* at;
        float value;
        ~OffsetGuard() { *at = value; }
    } offsetGuard{frequencyOffset, savedOffset};
    // With the lengths made equal, the threshold below follows the process length: a 1000 ms snap
    // processed at 128 ms gets the 128 ms threshold. The streamed entry keeps its snap length.
    if (replaceLength) request->snapLengthMs = request->processLengthMs;
    NvSnapBinPhasorTables(work);
    int32_t bins = 16;
    bool retries = false;
    BinsForWidth(request->searchWindow, &bins, &retries);
    *frequencyOffset = 1.0f;
    if (Cancelled(cancel)) return ENvAborted;
    // t is the same object the pass callable refers to, so this value reaches the pass; it must be
    // set before pass() runs.
    t->lowSnr = NvSnapSnrThreshold(static_cast<int32_t>(request->snapLengthMs));
    const bool done = pass(bins, resultCount, results);
    if (!done && retries) {
        uint16_t counts[3] = {*resultCount, 0, 0};
        // A cancel from here on returns ENvAborted with the first pass's results still in place,
        // as the retries write into work->spare.
        if (Cancelled(cancel)) return ENvAborted;
        *frequencyOffset = 1000.0f;
        pass(bins, &counts[1], work->spare[0]);
        *frequencyOffset = -1000.0f;
        if (Cancelled(cancel)) return ENvAborted;
        pass(bins, &counts[2], work->spare[1]);
        const SNvSnapResult* sets[3] = {results, work->spare[0], work->spare[1]};
        const int best = NvTrackBestOfThree(counts, sets, t);
        if (best != 0) {
            // Entries and count change under one hold of the lock, so a reader that takes it does
            // not see new entries with the old count.
            if (resultsLock) NvLockAcquire(resultsLock);
            CopyResults(counts[best], sets[best], results);
            *resultCount = counts[best];
            if (resultsLock) NvLockRelease(resultsLock);
        }
    }
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "aTB5,%d", *resultCount);
    return 0;
}

}  // namespace

uint32_t NvTrackGetMinWorkSize(void) {
    return std::max<uint32_t>(kMinWorkSize, sizeof(SNvTrackWork));
}

uint32_t NvTrackJobGetWorkPadSize(void) {
    return std::max<uint32_t>(kJobWorkPadSize, sizeof(SNvTrackWork));
}

// May write to the request: the trim happens before the pointer tests, so even a refused call can
// leave the list shortened. TrackRun restores just the lengths; NvTrackInBatches restores the list
// from its saved copy.
int NvTrackCheckRequest(SNvSnapRequest* request, const void* samples, const void* work,
                        const void* thresholds, const void* resultCount, const void* results,
                        const void* auxiliary, const void* frequencyOffset) {
    if (request == nullptr) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aTC1");
        return -1;
    }
    if (request->snapTracking != 0) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aTC2,%d", request->snapTracking);
        return -1;
    }
    if (request->snapLengthMs < 16 || request->snapLengthMs > 4096 ||
        request->processLengthMs < 16 || request->processLengthMs > 4096) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aTC3,%u,%u", request->snapLengthMs,
                   request->processLengthMs);
        return -1;
    }
    SNvSatPredictionList& list = request->predictedList;
    if (list.count > kMaxBatch) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aTC4,%d", list.count);
        list.count = kMaxBatch;
    }
    if (list.count == 0) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aTC5");
        return -1;
    }
    for (uint16_t i = 0; i < list.count; ++i) {
        const SNvSatPrediction& e = list.entries[i];
        // The Doppler test is a negated range so that NaN, which fails both comparisons, is
        // refused along with values beyond 100 kHz.
        if (e.prn == 0 || e.prn > 37 || !(e.doppler >= -100000.0f && e.doppler <= 100000.0f)) {
            NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aTC6,%d,%f", e.prn,
                       static_cast<double>(e.doppler));
            return -1;
        }
    }
    if (samples == nullptr || work == nullptr || thresholds == nullptr || resultCount == nullptr ||
        results == nullptr || auxiliary == nullptr || frequencyOffset == nullptr) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aTC7");
        return -1;
    }
    return 0;
}

// Decides in steps: an empty second set never wins, an empty first set loses to one with results,
// then a set that reaches the slice target beats one that does not. The mean level decides when
// both stand equal there.
int NvTrackBetterResult(uint16_t firstCount, const SNvSnapResult* first, uint16_t secondCount,
                        const SNvSnapResult* second, const SNvSnapThresholds* thresholds) {
    if (secondCount == 0) return 0;
    if (firstCount == 0) return 1;
    const bool firstDone = NvTrackSlicesReached(firstCount, first, thresholds) == 1;
    const bool secondDone = NvTrackSlicesReached(secondCount, second, thresholds) == 1;
    if (firstDone != secondDone) return secondDone ? 1 : 0;
    // In this last step the number of results plays no part: two at levels 30 and 34, mean 32,
    // beat four with mean 31. An equal mean favours the second set.
    return MeanSnr(secondCount, second) >= MeanSnr(firstCount, first) ? 1 : 0;
}

// Each set meets the best so far, which need not be the first. With counts 0, 2, 0 the second set
// wins over the empty first and the empty third cannot replace it, giving 1. On a full tie the
// later set wins.
int NvTrackBestOfThree(const uint16_t counts[3], const SNvSnapResult* const sets[3],
                       const SNvSnapThresholds* thresholds) {
    int best = 0;
    for (int i = 1; i < 3; ++i) {
        if (NvTrackBetterResult(counts[best], sets[best], counts[i], sets[i], thresholds) == 1)
            best = i;
    }
    return best;
}

int NvTrackBatch(SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                 const SNvSnapThresholds* thresholds, uint16_t* resultCount, SNvSnapResult* results,
                 uint8_t* auxiliary, float* frequencyOffset, int32_t highTarget,
                 const std::atomic<int32_t>* cancel) {
    // Tested before the request, so a cancelled call returns ENvAborted even with bad arguments.
    if (Cancelled(cancel)) return ENvAborted;
    if (NvTrackCheckRequest(request, samples, work, thresholds, resultCount, results, auxiliary,
                            frequencyOffset) != 0) {
        return ENvGeneralError;
    }
    SNvSnapThresholds t = *thresholds;
    t.smearNPoints = 8.0f;
    t.smearAboveNoise = NvSnapMargin(request->processLengthMs);
    t.nSlices = highTarget == 1 ? 10000.0f : 9.0f;
    return TrackRun(request, work, &t, resultCount, results, frequencyOffset, cancel, true, 0,
                    [&](int32_t bins, uint16_t* count, SNvSnapResult* into) {
                        NvSnapProcessWithRetries(request, samples, work, frequencyOffset,
                                                 ENvSnapByGroup, &t, bins, count, into,
                                                 work->codeCache[0], 0, auxiliary);
                        return NvTrackSlicesReached(*count, into, &t) == 1;
                    });
}

int NvTrackSnapshot(SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                    const SNvSnapThresholds* thresholds, uint16_t* resultCount,
                    SNvSnapResult* results, uint8_t* auxiliary, float* frequencyOffset,
                    int32_t mode, std::atomic<int32_t>* cancel, NvLock lock, NvEvent blocksEvent,
                    std::atomic<uint32_t>* capturedMs, uint8_t resultLimit, NvEvent resultsEvent) {
    SNvSnapSync sync{lock, blocksEvent, capturedMs, cancel, resultsEvent, resultLimit, 0};
    // A bad mode is noted and not returned at once: cancellation and a bad request are reported
    // ahead of it, so mode 2 with the flag set gives ENvAborted.
    bool modeOk = true;
    if (mode == 0) {
        sync.flags = ENvSyncResultLimit | ENvSyncWait | ENvSyncStop | ENvSyncResultsEvent;
    } else if (mode == 1) {
        sync.flags = ENvSyncResultLimit | ENvSyncWait | ENvSyncSort;
    } else {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aTS1,%d", mode);
        modeOk = false;
    }
    if (Cancelled(cancel)) return ENvAborted;
    if (NvTrackCheckRequest(request, samples, work, thresholds, resultCount, results, auxiliary,
                            frequencyOffset) != 0) {
        return ENvGeneralError;
    }
    if (!modeOk) return ENvGeneralFailure;
    if (capturedMs == nullptr || cancel == nullptr) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aTS2");
        return ENvGeneralError;
    }
    // Read after the check has cut the list, so 12 listed satellites give a limit of 10. The
    // resultLimit argument has no effect in this mode.
    if (mode == 1) sync.resultLimit = request->predictedList.count;
    // The caller reads the results under its lock while the capture still
    // arrives (the aided start's merge): every change of them holds it too.
    if (lock) sync.flags |= ENvSyncLock;
    SNvSnapThresholds t = *thresholds;
    t.smearNPoints = 8.0f;
    t.smearAboveNoise = NvSnapMargin(request->processLengthMs);
    t.nSlices = 9.0f;
    return TrackRun(request, work, &t, resultCount, results, frequencyOffset, cancel, false,
                    (sync.flags & ENvSyncLock) != 0 ? lock : 0,
                    [&](int32_t bins, uint16_t* count, SNvSnapResult* into) {
                        NvSnapProcessStreamedWithRetries(request, samples, work, frequencyOffset,
                                                         ENvSnapByGroup, &t, bins, count, into,
                                                         work->codeCache[0], 0, &sync, auxiliary);
                        return NvTrackPassComplete(*count, into, &t, &sync) == 1;
                    });
}

int NvTrackInBatches(SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                     uint32_t workSize, const SNvSnapThresholds* thresholds, float driftPpm,
                     uint16_t* resultCount, SNvSnapResult* results, uint8_t* auxiliary,
                     float* frequencyOffset, uint8_t* wantedCount,
                     const SNvSatPredictionList* satelliteList, const SNvCandidateList* candidates,
                     const std::atomic<int32_t>* cancel, uint8_t hypothesisOverride,
                     int32_t earlyStopOff) {
    // The size test protects the memset below, which clears a whole SNvTrackWork. samples and
    // auxiliary are tested later, by the batch or the search.
    if (work == nullptr || workSize < NvTrackGetMinWorkSize() || satelliteList == nullptr ||
        candidates == nullptr || request == nullptr || wantedCount == nullptr ||
        thresholds == nullptr || resultCount == nullptr || results == nullptr ||
        frequencyOffset == nullptr) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aTI1,%u", workSize);
        return ENvInvalidArgument;
    }
    std::memset(static_cast<void*>(work), 0, sizeof(SNvTrackWork));
    // Copied after the clear. The search marks candidates as excluded, which thus changes the copy
    // and not the caller's const list.
    work->listCopy = *satelliteList;
    work->candidateCopy = *candidates;
    // The request comes back as given, whatever way the call ends.
    struct RequestGuard {
        SNvSnapRequest* request;
        SNvTrackWork* work;
        uint32_t snapLengthMs;
        uint16_t processLengthMs;
        ~RequestGuard() {
            // The saved list lives in the work area, not in the guard, so work->savedList must be
            // filled before the first return and left alone until the end.
            request->predictedList = work->savedList;
            request->snapLengthMs = snapLengthMs;
            request->processLengthMs = processLengthMs;
        }
    } guard{request, work, request->snapLengthMs, request->processLengthMs};
    work->savedList = request->predictedList;
    NvSnapBinPhasorTables(work);

    int result = 0;
    if (*wantedCount != 0) {
        *frequencyOffset = 1.0f;
        result =
            NvTrackHypotheses(request, samples, work, workSize, thresholds, driftPpm, resultCount,
                              results, auxiliary, frequencyOffset, wantedCount, work->hypLists,
                              &work->candidateCopy, cancel, hypothesisOverride, earlyStopOff);
        if (result < 0) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aTI2,%d", result);
            return result;
        }
    } else {
        *frequencyOffset = 1.0f;
        SNvSatPredictionList& list = request->predictedList;
        if (list.count < 8) {
            result = NvTrackBatch(request, samples, work, thresholds, resultCount, results,
                                  auxiliary, frequencyOffset, 1, cancel);
            // An abort is not treated as an error: for a short list the call goes on to trace the
            // results and returns ENvAborted at the end.
            if (result < 0 && result != ENvAborted) {
                NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aTI3,%d", result);
                return result;
            }
        } else {
            // The entries from the eighth on wait in the satellite-list copy.
            const uint16_t total = list.count;
            // Parks the tail, since the second batch is loaded into the same request list. With 12
            // listed, entries 7 to 11 go to the front of listCopy and its count is 5.
            work->listCopy.count = static_cast<uint16_t>(total - kFirstBatch);
            std::copy(list.entries + kFirstBatch, list.entries + total, work->listCopy.entries);
            list.count = kFirstBatch;
            result = NvTrackBatch(request, samples, work, thresholds, resultCount, results,
                                  auxiliary, frequencyOffset, 1, cancel);
            if (result < 0 && result != ENvAborted) {
                NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aTI3,%d", result);
                return result;
            }
            // The error test above lets ENvAborted through, so the flag is read again here before
            // the second batch starts.
            if (Cancelled(cancel)) {
                NvLogTrace(NVLOG_INFO, NVLOG_MODULE_SP, "", "aTI4");
                return ENvAborted;
            }
            list.count = work->listCopy.count;
            std::copy(work->listCopy.entries, work->listCopy.entries + work->listCopy.count,
                      list.entries);
            // Stays 0 if the second batch stops before its pass, so the join below then adds
            // nothing.
            uint16_t more = 0;
            // The batch path has no other use for the hypothesis lists, so one serves as a
            // separate target and the first batch's results are not overwritten.
            SNvSnapResult* second = work->hypLists[1].entries;
            result = NvTrackBatch(request, samples, work, thresholds, &more, second, auxiliary,
                                  frequencyOffset, 1, cancel);
            if (result < 0 && result != ENvAborted) {
                NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aTI3,%d", result);
                return result;
            }
            CopyResults(more, second, results + *resultCount);
            *resultCount = static_cast<uint16_t>(*resultCount + more);
            // Checked after the join, so a cancelled call still leaves the merged results and
            // count with the caller.
            if (Cancelled(cancel)) return ENvAborted;
        }
    }
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "aTI5,%d", *resultCount);
    for (uint16_t i = 0; i < *resultCount; ++i) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "aTI6,%d,%f,%f,%f", results[i].prn,
                   static_cast<double>(results[i].codePhase),
                   static_cast<double>(results[i].doppler), static_cast<double>(results[i].level));
    }
    return result;
}
