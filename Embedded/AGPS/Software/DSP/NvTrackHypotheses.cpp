// Doppler-hypothesis search: the listed satellites first, then every other
// candidate PRN under hypotheses one kilohertz apart, each sighting
// reconciled with what earlier hypotheses found.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "NvDetectThresholds.h"
#include "NvLog.h"
#include "NvSpStatus.h"
#include "NvTime.h"
#include "NvTrack.h"

namespace {

constexpr uint32_t kMinHypothesisWork = 453700;
constexpr int kListLimit = 32;
constexpr int kBatch = 7;
constexpr float kMaxDrift = 4.3f;
constexpr int32_t kMaxHypotheses = 29;
// Status values kept in the source field of a result. Their order matters: values below kCandidate
// are entries not yet judged, and NvTrackClassify tests ranges such as source <= kCandidate and
// source >= kConfirmed.
constexpr uint16_t kConfirmed = 4, kRejected = 5, kTentative = 6, kCandidate = 3;
// Hypothesis passes beyond this length are refused by the whole-snapshot
// pass: they read its first 128 ms.
constexpr uint16_t kHypothesisLengthMs = 128;

bool Cancelled(const std::atomic<int32_t>* cancel) {
    return cancel != nullptr && cancel->load() == 1;
}

int CheckArguments(const SNvSnapRequest* request, const void* samples, const SNvTrackWork* work,
                   uint32_t workSize, const void* thresholds, const void* resultCount,
                   const void* results, const void* auxiliary, const void* frequencyOffset,
                   const uint8_t* wantedCount, const void* workLists, const void* candidates,
                   float* driftPpm) {
    auto refuse = [](const char* code) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aTH%s", code);
        return static_cast<int>(ESPErr_General);
    };
    // The figure is the original's smallest area; ours must also hold the record.
    if (workSize < kMinHypothesisWork || workSize < sizeof(SNvTrackWork)) return refuse("1");
    if (request == nullptr) return refuse("2");
    if (request->snapTracking != 0) return refuse("3");
    if (request->processLengthMs < 16 || request->processLengthMs > 4096) return refuse("4");
    // A warning and no refusal, because the search shortens its own passes: a request of 500 ms
    // runs at 128.
    if (request->processLengthMs > kHypothesisLengthMs) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aTH5,%d", request->processLengthMs);
    }
    if (request->predictedList.count > 10) return refuse("6");
    for (uint16_t i = 0; i < request->predictedList.count; ++i) {
        const SNvSatPrediction& e = request->predictedList.entries[i];
        if (e.prn > 37 || !(std::fabs(e.doppler) <= 100000.0f)) return refuse("7");
    }
    if (wantedCount == nullptr || *wantedCount > 32) return refuse("8");
    if (samples == nullptr || work == nullptr || thresholds == nullptr || resultCount == nullptr ||
        results == nullptr || auxiliary == nullptr || workLists == nullptr ||
        candidates == nullptr || frequencyOffset == nullptr) {
        return refuse("9");
    }
    if (*driftPpm > kMaxDrift) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aTHa,%f", static_cast<double>(*driftPpm));
        *driftPpm = kMaxDrift;
    }
    return 0;
}

int CheckList(const SNvSatPredictionList& list) {
    if (list.count > 10) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aTL1,%d", list.count);
        return -1;
    }
    for (uint16_t i = 0; i < list.count; ++i) {
        const SNvSatPrediction& e = list.entries[i];
        if (e.prn < 1 || e.prn > 37 || !(std::fabs(e.doppler) <= 100000.0f)) {
            NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aTL2,%d", e.prn);
            return -1;
        }
    }
    return 0;
}

// Keeps the strongest `keep` entries of a list.
void KeepStrongest(SNvSnapResultList* list, uint16_t keep) {
    if (list->count <= keep) return;
    std::stable_sort(
        list->entries, list->entries + list->count,
        [](const SNvSnapResult& a, const SNvSnapResult& b) { return a.level > b.level; });
    list->count = keep;
}

// Appends one pass's results to the accumulated and current lists, trimming
// them to their strongest entries when they would exceed 32.
int AppendBatch(const SNvSnapResultList& batch, SNvSnapResultList* a, SNvSnapResultList* c) {
    // Both lists get the same entries: one keeps them across hypotheses, the other holds just the
    // current one's sightings. They are separate copies, so a status set in one has to be carried
    // over by NvTrackClassify.
    for (SNvSnapResultList* list : {a, c}) {
        if (list->count + batch.count > kListLimit) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aTHb,%d,%d", list->count, batch.count);
            // Makes just enough room: 28 held and 7 new exceed 32, so the strongest 25 stay and
            // the list ends at 32. The max keeps a batch above 32 from giving a negative count.
            KeepStrongest(list, static_cast<uint16_t>(std::max(0, kListLimit - batch.count)));
        }
        if (list->count + batch.count > kListLimit) return ENvGeneralError;
        std::copy(batch.entries, batch.entries + batch.count, list->entries + list->count);
        list->count = static_cast<uint16_t>(list->count + batch.count);
    }
    return 0;
}

void RemoveRejected(SNvSnapResultList* list) {
    // remove_if keeps the order of the survivors, which lets NvTrackClassify meet older entries
    // before newer ones.
    const auto end = std::remove_if(list->entries, list->entries + list->count,
                                    [](const SNvSnapResult& e) { return e.source == kRejected; });
    list->count = static_cast<uint16_t>(end - list->entries);
}

uint16_t CountStatus(const SNvSnapResultList& list, uint16_t status) {
    uint16_t n = 0;
    for (uint16_t i = 0; i < list.count; ++i) n += list.entries[i].source == status ? 1 : 0;
    return n;
}

bool Confirmed(const SNvSnapResultList& list, uint16_t prn) {
    for (uint16_t i = 0; i < list.count; ++i) {
        if (list.entries[i].prn == prn && list.entries[i].source == kConfirmed) return true;
    }
    return false;
}

// The delivered results: strongest first, one per PRN, at most `wanted`.
uint16_t Select(const SNvSnapResultList& a, bool withTentative, uint8_t wanted,
                SNvSnapResult* results) {
    SNvSnapResult picked[kNvHypListCapacity];
    uint16_t n = 0;
    for (uint16_t i = 0; i < a.count; ++i) {
        const uint16_t s = a.entries[i].source;
        if (s == kConfirmed || (withTentative && s == kTentative)) picked[n++] = a.entries[i];
    }
    std::stable_sort(picked, picked + n, [](const SNvSnapResult& x, const SNvSnapResult& y) {
        return x.level > y.level;
    });
    uint16_t out = 0;
    for (uint16_t i = 0; i < n && out < wanted; ++i) {
        bool seen = false;
        // As the strongest come first, the first entry of a PRN is its best. With PRN 5 at 30 and
        // 27, PRN 9 at 28 and wanted 2, PRN 5 at 30 and PRN 9 at 28 are delivered.
        for (uint16_t j = 0; j < out; ++j) seen = seen || results[j].prn == picked[i].prn;
        if (!seen) results[out++] = picked[i];
    }
    return out;
}

}  // namespace

int32_t NvTrackHypothesisCount(float driftPpm, uint8_t hypothesisOverride) {
    if (hypothesisOverride != 0) return std::min<int32_t>(hypothesisOverride, kMaxHypotheses);
    // A negative drift widens the span as much as a positive one.
    const float drift = std::min(std::fabs(driftPpm), kMaxDrift);
    // The result is odd: zero plus pairs of plus and minus. No drift gives 2 * 7 - 1 = 13, out to
    // 6 kHz; a drift of 1.0 gives 2 * 8 - 1 = 15, out to 7 kHz; the cap of 4.3 gives 25.
    const int32_t h = 2 * static_cast<int32_t>(1.5f * drift + 7.0f) - 1;
    return std::min(h, kMaxHypotheses);
}

int32_t NvTrackHypothesisFrequency(int32_t h) {
    if (h <= 1) return 0;
    const int32_t f = (h / 2) * 1000;
    return h % 2 == 0 ? f : -f;
}

// Weighs each accumulated entry against the current sightings of its PRN. The new sightings are
// already in both lists, in accumulated normally behind the older entries, and that order matters:
// an old entry sets the status on the sighting in current, and its twin in accumulated then picks
// it up. Say PRN 12 is a candidate at 30 and is seen again at 33: the old entry is rejected, the
// sighting in current becomes tentative, and so does its twin.
void NvTrackClassify(SNvSnapResultList* accumulated, SNvSnapResultList* current,
                     int32_t frequencyHz, int32_t h, float confirmDb) {
    // At -20000 the nearness tests below fail for entries found around 0 or +1000 Hz, so in the
    // first two hypotheses such an entry is not judged for lack of a sighting. One at -200 Hz is
    // 19800 Hz off at h = 2, but at h = 3, with f = -1000, it is 800 Hz off and gets judged.
    const float f = (h == 1 || h == 2) ? -20000.0f : static_cast<float>(frequencyHz);
    auto judge = [&](SNvSnapResult& e) {
        e.source = e.level >= confirmDb ? kConfirmed : kTentative;
    };
    for (uint16_t i = 0; i < accumulated->count; ++i) {
        SNvSnapResult& e = accumulated->entries[i];
        if ((e.source <= kCandidate || e.source == kTentative) && e.prn == 0) e.source = kRejected;
        const uint16_t status = e.source;
        if (status <= 2) {
            if (current->count == 0) continue;
            // A first sighting becomes a candidate, unless an older entry has already set a later
            // status on its twin in current.
            e.source = kCandidate;
            for (uint16_t k = 0; k < current->count; ++k) {
                if (current->entries[k].prn == e.prn) {
                    if (current->entries[k].source > 2) e.source = current->entries[k].source;
                    break;
                }
            }
        } else if (status == kCandidate) {
            bool any = false;
            for (uint16_t k = 0; k < current->count; ++k) {
                SNvSnapResult& c = current->entries[k];
                if (c.prn != e.prn) continue;
                any = true;
                // This sighting already carries a verdict, so its status is taken over and the
                // loop goes on to further sightings of the PRN.
                if (c.source >= kConfirmed) {
                    e.source = c.source;
                    continue;
                }
                // It takes a strictly stronger sighting to displace a candidate; at equal level
                // the older entry stays and is judged. The stronger sighting becomes tentative,
                // not confirmed, whatever its level.
                if (c.level > e.level) {
                    e.source = kRejected;
                    c.source = kTentative;
                } else {
                    c.source = kRejected;
                    judge(e);
                }
                break;
            }
            // Not seen again although this hypothesis lies within 1501 Hz of its Doppler, so there
            // is no rival and its own level decides. A candidate found at 2200 Hz is judged at
            // +3000, 800 Hz away.
            if (!any && std::fabs(e.doppler - f) < 1501.0f) judge(e);
        } else if (status == kTentative) {
            bool any = false;
            for (uint16_t k = 0; k < current->count; ++k) {
                SNvSnapResult& c = current->entries[k];
                if (c.prn != e.prn) continue;
                any = true;
                // Here equal levels go to the newer sighting, and it is judged by level at once,
                // so it can be confirmed.
                if (c.level >= e.level) {
                    e.source = kRejected;
                    judge(c);
                } else {
                    c.source = kRejected;
                    judge(e);
                }
                break;
            }
            if (!any && std::fabs(e.doppler - f) < 1510.0f) judge(e);
        }
    }
}

// Runs in two stages. The listed satellites are searched at their own Dopplers, and the call ends
// if they meet the wanted number. Then each hypothesis runs the candidates neither excluded nor
// confirmed in batches of 7 and classifies the sightings, until enough are confirmed, the early
// stop applies or the hypotheses run out. workLists[0] accumulates, [1] takes one batch, [2] holds
// the current hypothesis.
int NvTrackHypotheses(SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                      uint32_t workSize, const SNvSnapThresholds* thresholds, float driftPpm,
                      uint16_t* resultCount, SNvSnapResult* results, uint8_t* auxiliary,
                      float* frequencyOffset, uint8_t* wantedCount, SNvSnapResultList* workLists,
                      SNvCandidateList* candidates, const std::atomic<int32_t>* cancel,
                      uint8_t hypothesisOverride, int32_t earlyStopOff) {
    if (CheckArguments(request, samples, work, workSize, thresholds, resultCount, results,
                       auxiliary, frequencyOffset, wantedCount, workLists, candidates,
                       &driftPpm) != 0) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aTH0");
        return ESPErr_General;
    }
    *resultCount = 0;
    const uint8_t wanted = *wantedCount;
    const uint16_t length = std::min(request->processLengthMs, kHypothesisLengthMs);
    SNvSnapThresholds t = *thresholds;
    t.nSlices = 1000.0f;
    t.smearNPoints = 8.0f;
    float bonus = 0.0f;
    // A 16 ms search asks 3.5 more before a sighting is confirmed; the bonus goes into the limit
    // passed to NvTrackClassify.
    if (length == 16) {
        t.smearBelowPeak = 3.0f;
        bonus = 3.5f;
    }
    t.lowSnr = NvSnapSnrThreshold(length);
    t.smearAboveNoise = NvSnapMargin(length);
    uint16_t free = 0;
    for (int i = 0; i < 32; ++i) free += candidates->excluded[i] == 0 ? 1 : 0;
    if (candidates->count != free) candidates->count = 32;

    // The passes read the request: its length and list change for them and
    // come back at the end.
    struct RequestGuard {
        SNvSnapRequest* request;
        uint16_t processLengthMs;
        SNvSatPredictionList list;
        ~RequestGuard() {
            request->processLengthMs = processLengthMs;
            request->predictedList = list;
        }
    } guard{request, request->processLengthMs, request->predictedList};
    request->processLengthMs = length;

    SNvSnapResultList& a = workLists[0];
    SNvSnapResultList& b = workLists[1];
    SNvSnapResultList& c = workLists[2];
    a.count = b.count = c.count = 0;
    int16_t* cache = work->codeCache[0];
    auto deliver = [&](uint16_t n) {
        *resultCount = n;
        *wantedCount = static_cast<uint8_t>(n);
    };

    // Taken from the guard's copy, which keeps the original list while the lists built for the
    // passes overwrite the request's.
    const uint16_t listed = guard.list.count;
    if (listed > 0) {
        *frequencyOffset = 1.0f;
        const uint16_t first = std::min<uint16_t>(listed, kBatch);
        request->predictedList.count = first;
        NvSnapProcessWithRetries(request, samples, work, frequencyOffset, ENvSnapWhole, &t, 16,
                                 &a.count, a.entries, cache, 0, auxiliary);
        if (listed > kBatch) {
            request->predictedList.count = static_cast<uint16_t>(listed - kBatch);
            std::copy(guard.list.entries + kBatch, guard.list.entries + listed,
                      request->predictedList.entries);
            NvSnapProcessWithRetries(request, samples, work, frequencyOffset, ENvSnapWhole, &t, 16,
                                     &b.count, b.entries, cache, 0, auxiliary);
            std::copy(b.entries, b.entries + b.count, a.entries + a.count);
            a.count = static_cast<uint16_t>(a.count + b.count);
        }
        // A satellite found at its predicted Doppler needs no second sighting; being confirmed, it
        // is skipped by the hypotheses.
        for (uint16_t i = 0; i < a.count; ++i) a.entries[i].source = kConfirmed;
        if (wanted > 0 && a.count >= wanted) {
            std::copy(a.entries, a.entries + wanted, results);
            deliver(wanted);
            return 0;
        }
        // A listed satellite that was not found has had its search: its rejected placeholder is
        // removed after the first hypothesis, and the exclusion below keeps its PRN out of the
        // hypotheses.
        for (uint16_t i = 0; i < listed; ++i) {
            const SNvSatPrediction& p = guard.list.entries[i];
            bool found = false;
            for (uint16_t k = 0; k < a.count; ++k) found = found || a.entries[k].prn == p.prn;
            if (found) continue;
            if (a.count >= kListLimit) {
                NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aTHc,%d", a.count);
                return ENvGeneralError;
            }
            SNvSnapResult miss{};
            miss.prn = p.prn;
            miss.source = kRejected;
            miss.doppler = p.doppler;
            a.entries[a.count++] = miss;
            for (int k = 0; k < 32; ++k) {
                if (candidates->prn[k] == p.prn && candidates->excluded[k] == 0) {
                    candidates->excluded[k] = 1;
                    if (candidates->count > 0) --candidates->count;
                }
            }
        }
    }

    const int32_t hypotheses = NvTrackHypothesisCount(driftPpm, hypothesisOverride);
    bool firstPass = true;
    for (int32_t h = 1; h <= hypotheses; ++h) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "aTHd,%d", h);
        NvSleep(1000);
        // The passes below are not given the flag, so a cancel takes effect at the next
        // hypothesis. *resultCount then still holds the provisional selection of the previous one.
        if (Cancelled(cancel)) {
            NvLogTrace(NVLOG_INFO, NVLOG_MODULE_SP, "", "aTHe,%d", h);
            return ENvAborted;
        }
        const int32_t f = NvTrackHypothesisFrequency(h);
        uint16_t prns[32];
        uint16_t n = 0;
        for (int k = 0; k < 32; ++k) {
            if (candidates->excluded[k] == 0 && !Confirmed(a, candidates->prn[k]))
                prns[n++] = candidates->prn[k];
        }
        for (uint16_t start = 0; start < n; start = static_cast<uint16_t>(start + kBatch)) {
            if (start > 0) NvSleep(1000);
            SNvSatPredictionList& list = request->predictedList;
            list.count = std::min<uint16_t>(kBatch, static_cast<uint16_t>(n - start));
            for (uint16_t k = 0; k < list.count; ++k) {
                list.entries[k] = SNvSatPrediction{};
                list.entries[k].prn = static_cast<uint8_t>(prns[start + k]);
                list.entries[k].doppler = static_cast<float>(f);
            }
            if (CheckList(list) != 0) {
                NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aTHf,%d", h);
                return ENvGeneralError;
            }
            // Without listed satellites the first pass here runs as ENvSnapWhole; otherwise the
            // listed ones already ran so. Samples, length and cache are the same for the later
            // passes.
            const int32_t kind = (listed > 0 || !firstPass) ? ENvSnapReuseRows : ENvSnapWhole;
            firstPass = false;
            b.count = 0;
            NvSnapProcessWithRetries(request, samples, work, frequencyOffset, kind, &t, 16,
                                     &b.count, b.entries, cache, h == 1 ? 1 : 2, auxiliary);
            if (AppendBatch(b, &a, &c) != 0) {
                NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aTHg,%d", a.count);
                return ENvGeneralError;
            }
        }
        // The threshold is the one the passes left, their own for this length,
        // not the one set above: a sighting the pass itself calls near its
        // threshold is never confirmed at first sight.
        NvTrackClassify(&a, &c, f, h, t.lowSnr + bonus + 2.0f);
        c.count = 0;
        RemoveRejected(&a);
        if (CountStatus(a, kConfirmed) >= wanted) break;
        uint16_t provisional = 0;
        float provisionalSnr = 0.0f;
        for (uint16_t i = 0; i < a.count; ++i) {
            const uint16_t s = a.entries[i].source;
            if (s == kConfirmed || s == kTentative) {
                provisionalSnr = a.entries[i].level;
                ++provisional;
            }
        }
        // The selection below replaces the caller's results after each hypothesis, tentative ones
        // included, so a later cancel leaves an interim set.
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "aTHh,%d,%d", f, provisional);
        *resultCount = Select(a, true, 32, results);
        // Early stop for 16 and 64 ms: at h = 5 the hypotheses out to 2 kHz either side are done,
        // and if nothing is tentative or confirmed by then the search ends.
        if ((length == 16 || length == 64) && h >= 5 && earlyStopOff == 0) {
            if (provisional == 0) break;
            // A single entry less than 0.7 above lowSnr does not keep the search going once 3 kHz
            // either side is done. With lowSnr at 20, a level of 20.5 at h = 7 stops it and 21
            // does not.
            if (provisional == 1 && provisionalSnr < t.lowSnr + 0.7f && h >= 7) break;
        }
    }
    // Override 9 delivers confirmed entries alone; other values let tentative ones in. Entries
    // still at candidate are left out either way.
    deliver(Select(a, hypothesisOverride != 9, wanted, results));
    return 0;
}
