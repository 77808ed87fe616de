/*
 * Searches one-bit samples for satellites by turning groups of 16 ms into four-bit Doppler rows,
 * replacing these by their spectra and correlating each satellite not yet found. Detection runs at
 * checkpoints, where the results gathered so far can also end the pass. One driver works on
 * samples already in memory; the other follows a running capture, with waiting, stopping, locking
 * and events chosen by flags. Two wrappers repeat a pass at other frequency offsets. The passes
 * share the work area, whose phasor tables must be filled by NvSnapBinPhasorTables before a pass
 * that transforms samples.
 */
#include "NvSnapProcess.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "NvCaCode.h"
#include "NvDetectThresholds.h"
#include "NvDspWrap.h"
#include "NvFft.h"
#include "NvLog.h"
#include "NvSampleFormat.h"
#include "NvSnapSatellite.h"
#include "NvTime.h"
#include "SpExponent.h"

using nvdsp::Low16;

namespace {

constexpr int kRow = 1024;
// That is 2048 bits per millisecond, two for each of the 1024 columns of a row.
constexpr int kBytesPerGroup = 4096;  // 16 ms of one-bit samples
constexpr uint32_t kCheckpointsMs[] = {128, 256, 512, 1024, 2048, 3072};
// Counted in outer steps, not milliseconds: for a pass group by group, step 8 is 128 ms and step
// 96 is 1536 ms.
constexpr int32_t kPlainCheckpoints[] = {8, 16, 32, 64, 96, 128, 256};
constexpr int32_t kShiftUnknown = -100;

bool PrnFound(uint8_t prn, uint16_t count, const SNvSnapResult* results) {
    for (uint16_t i = 0; i < count; ++i) {
        if (results[i].prn == prn) return true;
    }
    return false;
}

// Doppler transform of the groups of one outer step into four-bit rows.
void DopplerTransform(const uint8_t* stream, int32_t groups, SNvTrackWork* work) {
    // Sixteen milliseconds give 16 bins, 62.5 Hz apart. The columns are handled eight at a time,
    // and bin k of group g ends up in row 16 x g + k.
    for (int32_t g = 0; g < groups; ++g) {
        for (int s = 0; s < kRow; s += 8) {
            NvSnapUnpackColumns(stream, work->columns, s, 16 * g, 0);
            for (int r = 0; r < 8; ++r) {
                const int32_t* in = work->columns + 2 * 16 * r;
                for (int c = 0; c < 16; ++c) {
                    work->rowIn[2 * c] = static_cast<int16_t>(
                        std::clamp<int32_t>((in[2 * c] * work->window[c]) >> 3, -32768, 32767));
                    work->rowIn[2 * c + 1] = static_cast<int16_t>(
                        std::clamp<int32_t>((in[2 * c + 1] * work->window[c]) >> 3, -32768, 32767));
                }
                NvFftForward(work->rowIn, work->spectra16 + 2 * 16 * r, 4);
            }
            // The scale is measured once per step, on the first eight spectra of the first group,
            // and then held, so that all columns and groups of the step share it.
            if (g == 0 && s == 0 && work->shift == kShiftUnknown) {
                NvSnapRmsShift128(work->spectra16, 10, &work->shift);
            }
            const int shift = work->shift;
            // Half a unit is added before the shift to round to nearest: with shift 3, 21 becomes
            // 25 >> 3 = 3. Shift 0 needs the separate case, since 1 << -1 is undefined.
            const int32_t rounding = shift > 0 ? (1 << (shift - 1)) : 0;
            for (int r = 0; r < 8; ++r) {
                for (int k = 0; k < 16; ++k) {
                    const int16_t* v = work->spectra16 + 2 * (16 * r + k);
                    const int32_t re = std::clamp<int32_t>((v[0] + rounding) >> shift, -8, 7);
                    const int32_t im = std::clamp<int32_t>((v[1] + rounding) >> shift, -8, 7);
                    // The spectra lie column by column while the rows are stored bin by bin, so
                    // this write also transposes. A real part of 3 and an imaginary part of -2
                    // pack to 0xE3.
                    work->rows[static_cast<size_t>(16 * g + k) * kRow + s + r] =
                        static_cast<uint8_t>((re & 15) | ((im & 15) << 4));
                }
            }
        }
    }
}

// Row spectra of every four-bit row of the step's groups.
void RowSpectra(int32_t groups, SNvTrackWork* work) {
    // Each bin has its own phasor table, used for that bin in all groups. The spectrum is packed
    // over the row it came from, so the rows have to be rebuilt from samples before this can run
    // again.
    for (int k = 0; k < 16; ++k) {
        const int8_t* phasor = work->phasors[k];
        for (int32_t g = 0; g < groups; ++g) {
            const int n = 16 * g + k;
            NvSnapUnpackNibbleRow(work->rows, work->wide, n, 11);
            int32_t sumRe = 0, sumIm = 0;
            for (int i = 0; i < kRow; ++i) {
                sumRe += work->wide[2 * i];
                sumIm += work->wide[2 * i + 1];
            }
            // Rounded mean of the 1024 values: a sum of 1600 gives 2. It comes off before the
            // rotation, while an offset is still a constant and has not been turned into a tone.
            const int32_t meanRe = (sumRe + 512) >> 10, meanIm = (sumIm + 512) >> 10;
            for (int i = 0; i < kRow; ++i) {
                const int32_t x = work->wide[2 * i] - meanRe, y = work->wide[2 * i + 1] - meanIm;
                const int32_t c = phasor[2 * i], s = phasor[2 * i + 1];
                work->vector[2 * i] = Low16((x * c - y * s) >> 4);
                work->vector[2 * i + 1] = Low16((x * s + y * c) >> 4);
            }
            NvFftForward(work->vector, work->correlation, 10);
            NvSnapPackNibbleRow(work->correlation, work->rows, n, 8);
        }
    }
    // The five spectral lines around zero frequency.
    for (int32_t n = 0; n < 16 * groups; ++n) {
        uint8_t* row = work->rows + static_cast<size_t>(n) * kRow;
        // Indices 1022 and 1023 are lines -2 and -1. A row lasts one millisecond, so its lines are
        // 1 kHz apart and the cleared band reaches 2 kHz either side of zero.
        row[1022] = row[1023] = row[0] = row[1] = row[2] = 0;
    }
}

void TransformStep(const uint8_t* stream, int32_t groups, SNvTrackWork* work) {
    // Forgetting the shift makes each step measure its own scale.
    work->shift = kShiftUnknown;
    DopplerTransform(stream, groups, work);
    RowSpectra(groups, work);
}

// Selection sort on the SNR, strongest first; entries at or below -10 dB stay.
void SortResults(uint16_t count, SNvSnapResult* results) {
    for (uint16_t i = 0; i < count; ++i) {
        float best = -10.0f;
        int at = -1;
        for (uint16_t j = i; j < count; ++j) {
            if (results[j].level > best) {
                best = results[j].level;
                at = j;
            }
        }
        // Nothing moves when entry i is already the strongest or when nothing left exceeds -10 dB.
        // The strict comparison above picks the first of equal levels.
        if (at > static_cast<int>(i)) {
            std::swap(results[i].prn, results[at].prn);
            std::swap(results[i].source, results[at].source);
            std::swap(results[i].codePhase, results[at].codePhase);
            std::swap(results[i].doppler, results[at].doppler);
            std::swap(results[i].level, results[at].level);
        }
    }
}

// Shortens a sorted list to its shortest prefix that satisfies complete. The full length is not
// tested, since it is what remains when no shorter prefix does. A slice target below 20 also caps
// the list at five.
template <typename Complete>
void CutSorted(uint16_t* count, const SNvSnapThresholds* thresholds, Complete complete) {
    if (*count == 0) return;
    uint16_t j = 1;
    while (j < *count && !complete(j)) ++j;
    *count = j;
    if (thresholds->nSlices < 20.0f && *count > 5) *count = 5;
}

// Each result of a new PRN adds 1 + trunc((SNR - field 1 - 0.5) / field 2).
bool SliceSumReached(uint16_t count, const SNvSnapResult* results,
                     const SNvSnapThresholds* thresholds) {
    // With a lowSnr of 10 and a slice of 2, a level of 17 gives 6.5 / 2 = 3.25 and adds 4, while a
    // level of 4 gives -3.25 and adds -2. As the sum can fall again, it is tested after each
    // entry. An empty list returns false whatever the target.
    int64_t sum = 0;
    for (uint16_t i = 0; i < count; ++i) {
        // Compares with the entry just before, so repeats of a PRN are left out only where they
        // stand next to each other.
        if (i == 0 || results[i].prn != results[i - 1].prn) {
            const double steps = std::trunc(static_cast<double>(
                (results[i].level - thresholds->lowSnr - 0.5f) / thresholds->slice));
            // A slice of 0 from the settings makes the quotient infinite.
            sum += 1 + static_cast<int64_t>(std::isnan(steps) ? 0.0 : std::clamp(steps, -1e9, 1e9));
        }
        if (static_cast<float>(sum) >= thresholds->nSlices) return true;
    }
    return false;
}

// steps x groupsPerStep equals groups in both layouts: 512 ms group by group is 32 steps of one
// group, 128 ms as a whole is one step of eight.
struct PassLimits {
    int32_t groups;
    int32_t steps;
    int32_t groupsPerStep;
};

int CheckPass(const SNvSnapRequest* request, int32_t kind, PassLimits* limits) {
    const uint16_t count = request->predictedList.count;
    if (kind == ENvSnapByGroup) {
        if (count > kNvSnapMaxSatsByGroup) {
            NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aSP1,%d", count);
            return -1;
        }
    } else if (kind == ENvSnapWhole || kind == ENvSnapReuseRows) {
        // These kinds hold the rows of the whole length at once, hence the limit of 128 ms, or
        // eight groups.
        if (count > kNvSnapMaxSatsWhole || request->processLengthMs > 128) return -1;
    } else {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aSP2,%d", kind);
        return -1;
    }
    // A part group at the end is dropped: 300 ms gives 18 groups, 288 ms.
    limits->groups = std::min<int32_t>(request->processLengthMs / 16, kNvSnapMaxGroups);
    limits->steps = kind == ENvSnapByGroup ? limits->groups : 1;
    limits->groupsPerStep = kind == ENvSnapByGroup ? 1 : limits->groups;
    return 0;
}

// Set-up and correlation of every satellite not yet found, for outer step t - 1;
// at a checkpoint also the detection, through detect().
template <typename Detect>
int Satellites(const SNvSnapRequest* request, SNvTrackWork* work, float offset, int32_t binWidth,
               uint16_t* resultCount, SNvSnapResult* results, int16_t* codeCache, int16_t cacheMode,
               const PassLimits& limits, int32_t t, bool checkpoint, Detect detect,
               const std::atomic<int32_t>* stop) {
    // Returns 1 when stopped, a negative value from detect, otherwise 0. The stop flag is read
    // before each satellite, so a stop can leave a step half done.
    for (uint16_t j = 0; j < request->predictedList.count; ++j) {
        if (stop != nullptr && stop->load() != 0) {
            NvLogTrace(NVLOG_INFO, NVLOG_MODULE_SP, "", "aSP3");
            return 1;
        }
        // The count is read afresh for each satellite, so a PRN detected earlier in this same loop
        // is skipped as well.
        if (PrnFound(request->predictedList.entries[j].prn, *resultCount, results)) continue;
        int32_t x = 0, b = 0, mask[16];
        // A failed set-up passes over this satellite for this step only; the next step tries it
        // again.
        if (NvSnapSatelliteSetup(j, limits.groupsPerStep, t - 1, &x, &b, request->driftCorrection,
                                 &request->predictedList, work, offset, binWidth, mask, codeCache,
                                 cacheMode, limits.groups) != 0) {
            continue;
        }
        NvSnapSatelliteCorrelate(0, 16, limits.groupsPerStep, x, b, work, j, t - 1, mask);
        if (checkpoint) {
            const int r = detect(j, b, x, mask);
            if (r < 0) return r;
        }
    }
    return 0;
}

// Before the last step a detection needs 3 dB more. The new lowSnr also feeds SliceSumReached:
// with a slice of 2 and a level of 27, a lowSnr of 23 counts 2 slices where 20 counts 4. It runs
// from detect, so the thresholds stay as they were if no satellite gets that far.
void SetCheckpointThresholds(SNvSnapThresholds* thresholds, int32_t ms, bool last, float* margin) {
    thresholds->lowSnr = NvPassSnrThreshold(ms) + (last ? 0.0f : 3.0f);
    thresholds->smearAboveNoise = NvSnapMargin(ms);
    *margin = NvPassNoiseMargin(ms);
}

}  // namespace

void NvSnapBinPhasorTables(SNvTrackWork* work) {
    for (int k = 0; k < 16; ++k) {
        // Phase step per sample for bin k at 1024 samples per millisecond. Bin 8 is 500 Hz, which
        // makes half a turn over a row; the minus sign on the sine turns the other way and removes
        // it. 16384 stands for 1.0.
        const double theta = 2.0 * M_PI * 62.5 * k / 1024000.0;
        const int32_t c = static_cast<int32_t>(16384.0 * std::cos(theta));
        const int32_t s = static_cast<int32_t>(-16384.0 * std::sin(theta));
        NvDspPhasorTable(c, s, kRow, work->phasors[k]);
    }
}

// Outside 0 to 5 it returns -1 and leaves lengthMs untouched.
int NvSnapCheckpointLength(uint32_t* lengthMs, int32_t index) {
    if (index < 0 || index > 5) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aSC1,%d", index);
        return -1;
    }
    *lengthMs = kCheckpointsMs[index];
    return 0;
}

// Returns 0 at once when waiting is not asked for or the data is already there. The captured
// length is read again after each wake, since one event may bring too few blocks. A timeout is
// only logged, and then the stop flag is tested, so a stalled capture can still be ended.
int NvSnapWaitForBlocks(const SNvSnapSync* sync, uint32_t msNeeded) {
    if ((sync->flags & ENvSyncWait) == 0) return 0;
    while (sync->capturedMs->load() < msNeeded) {
        const NvStatus r = NvEventWait(sync->blocksEvent, 1000);
        if (r == ENvTimeout) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aSW1,%u,%u", sync->capturedMs->load(),
                       msNeeded);
        } else if (r != ENvOk) {
            // A broken event would turn the wait into a spin without end.
            return r;
        }
        if (sync->stopFlag->load() != 0) return ENvAborted;
    }
    return 0;
}

// Logs the whole list before testing it. As the cut in NvSnapProcess calls it for each prefix,
// entries appear in the log several times there.
int NvTrackSlicesReached(uint16_t count, const SNvSnapResult* results,
                         const SNvSnapThresholds* thresholds) {
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "aSR1,%d", count);
    for (uint16_t i = 0; i < count; ++i) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "aSR2,%d,%f,%f,%f", results[i].prn,
                   static_cast<double>(results[i].codePhase),
                   static_cast<double>(results[i].doppler), static_cast<double>(results[i].level));
    }
    return SliceSumReached(count, results, thresholds) ? 1 : 0;
}

// Either rule ends the pass if its flag is set, the result limit first. With neither flag it
// returns 0, and a streamed pass runs to its full length.
int NvTrackPassComplete(uint16_t count, const SNvSnapResult* results,
                        const SNvSnapThresholds* thresholds, const SNvSnapSync* sync) {
    if ((sync->flags & ENvSyncResultLimit) != 0 && count >= sync->resultLimit) return 1;
    if ((sync->flags & ENvSyncSliceSum) == 0) return 0;
    return SliceSumReached(count, results, thresholds) ? 1 : 0;
}

// Returns 0 after a completed run whether or not anything was found, and -1 when CheckPass refuses
// the request. The thresholds are rewritten at checkpoints and keep their last values on return.
int NvSnapProcess(const SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                  const float* frequencyOffset, int32_t kind, SNvSnapThresholds* thresholds,
                  int32_t binWidth, uint16_t* resultCount, SNvSnapResult* results,
                  int16_t* codeCache, int16_t cacheMode) {
    PassLimits limits{};
    if (CheckPass(request, kind, &limits) != 0) return -1;
    work->gridGroups = kind == ENvSnapByGroup ? 2 : kNvSnapMaxGroupsWhole;
    NvDspWindow16Fill(work->window);
    for (int32_t t = 1; t <= limits.steps; ++t) {
        NvSleep(1000);
        // The last step is a checkpoint whatever its number, so a pass of 20 steps detects at 8,
        // 16 and 20, and a whole pass at its single step.
        bool checkpoint = t == limits.steps;
        for (int32_t c : kPlainCheckpoints) checkpoint = checkpoint || t == c;
        // Reusing rows skips the transform and correlates the spectra that an earlier pass left in
        // the same work area.
        if (kind != ENvSnapReuseRows) {
            const uint8_t* stream = samples + static_cast<size_t>(kBytesPerGroup) *
                                                  (kind == ENvSnapByGroup ? t - 1 : 0);
            TransformStep(stream, limits.groupsPerStep, work);
        }
        const int32_t ms = 16 * limits.groupsPerStep * t;
        float margin = 0.0f;
        auto detect = [&](int32_t j, int32_t b, int32_t x, const int32_t* mask) {
            SetCheckpointThresholds(thresholds, ms, t == limits.steps, &margin);
            NvSnapSatelliteDetect(j, b, x, work, request, resultCount, results, thresholds, mask,
                                  margin, cacheMode);
            return 0;
        };
        // The return value can be ignored: detect returns 0 here and no stop flag is passed, so 0
        // is the one possible result.
        Satellites(request, work, *frequencyOffset, binWidth, resultCount, results, codeCache,
                   cacheMode, limits, t, checkpoint, detect, nullptr);
        if (checkpoint) {
            NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "aSP4,%d,%d,%d", t, ms, *resultCount);
            if (NvTrackSlicesReached(*resultCount, results, thresholds) == 1) break;
        }
    }
    // The list is sorted before the cut because CutSorted keeps a prefix, which has to hold the
    // strongest entries.
    if (kind == ENvSnapByGroup) {
        SortResults(*resultCount, results);
        CutSorted(resultCount, thresholds,
                  [&](uint16_t j) { return NvTrackSlicesReached(j, results, thresholds) == 1; });
    }
    return 0;
}

// Returns 1 when stopped or complete and 0 when the samples ran out first; other values report
// failures. Callers cannot tell a stop from completion by the value alone.
int NvSnapProcessStreamed(const SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                          const float* frequencyOffset, int32_t kind, SNvSnapThresholds* thresholds,
                          int32_t binWidth, uint16_t* resultCount, SNvSnapResult* results,
                          int16_t* codeCache, int16_t cacheMode, const SNvSnapSync* sync) {
    PassLimits limits{};
    if (CheckPass(request, kind, &limits) != 0) return -1;
    // Counts steps of one group, so the kinds that take all groups in one step come to 16 and are
    // refused below, as is any request shorter than 128 ms.
    const uint32_t total = 16u * static_cast<uint32_t>(limits.steps);
    if (total < 128) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aSS1,%d,%u", kind, total);
        return ENvGeneralFailure;
    }
    work->gridGroups = 2;
    NvDspWindow16Fill(work->window);
    const bool honourStop = (sync->flags & ENvSyncStop) != 0;
    const bool locked = (sync->flags & ENvSyncLock) != 0;
    int32_t index = 0;
    uint32_t checkpoint = 0;
    NvSnapCheckpointLength(&checkpoint, index);
    // Holding checkpoints to the total makes the end of the pass one of them: 288 ms gives 128,
    // 256 and 288. When waiting is on, the steps up to a checkpoint run only after its samples
    // have been captured.
    checkpoint = std::min(checkpoint, total);
    int r = NvSnapWaitForBlocks(sync, checkpoint);
    if (r == ENvAborted) return 1;
    if (r != 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aSS2,%d", r);
        return -1;
    }
    uint16_t largest = *resultCount;
    int complete = 0;
    for (int32_t t = 1; t <= limits.steps; ++t) {
        const uint32_t done = 16u * static_cast<uint32_t>(t);
        NvSleep(1000);
        if (honourStop && sync->stopFlag->load() != 0) {
            NvLogTrace(NVLOG_INFO, NVLOG_MODULE_SP, "", "aSS3,%u", done);
            return 1;
        }
        TransformStep(samples + static_cast<size_t>(kBytesPerGroup) * (t - 1), 1, work);
        const bool atCheckpoint = done >= checkpoint;
        float margin = 0.0f;
        // The lock covers the detection, which updates the shared results, and is released before
        // the event is set, so a woken reader can take it. The event fires only when the count
        // passes its highest value so far.
        auto detect = [&](int32_t j, int32_t b, int32_t x, const int32_t* mask) -> int {
            SetCheckpointThresholds(thresholds, static_cast<int32_t>(done), t == limits.steps,
                                    &margin);
            if (locked) NvLockAcquire(sync->lock);
            NvSnapSatelliteDetect(j, b, x, work, request, resultCount, results, thresholds, mask,
                                  margin, cacheMode);
            if (locked) NvLockRelease(sync->lock);
            if ((sync->flags & ENvSyncResultsEvent) != 0 && *resultCount > largest) {
                largest = *resultCount;
                const NvStatus set = NvEventSet(sync->resultsEvent);
                if (set != ENvOk) {
                    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aSS4,%d", set);
                    return set;
                }
            }
            return 0;
        };
        r = Satellites(request, work, *frequencyOffset, binWidth, resultCount, results, codeCache,
                       cacheMode, limits, t, atCheckpoint, detect,
                       honourStop ? sync->stopFlag : nullptr);
        if (r != 0) return r;
        if (!atCheckpoint) continue;
        complete = NvTrackPassComplete(*resultCount, results, thresholds, sync);
        // Leaving at the total comes before the next checkpoint is looked up. After 3072 ms the
        // table has no further entry, and a finished pass would otherwise return -1.
        if (complete == 1 || done == total) break;
        if (NvSnapCheckpointLength(&checkpoint, ++index) != 0) return -1;
        checkpoint = std::min(checkpoint, total);
        r = NvSnapWaitForBlocks(sync, checkpoint);
        if (r == ENvAborted) return 1;
        if (r != 0) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aSS2,%d", r);
            return -1;
        }
    }
    // Sorting and cutting happen under one hold of the lock, so a reader does not see entries half
    // swapped. The cut uses the pass's own completion rules, so a flagged result limit of 4 keeps
    // at most the four strongest.
    if ((sync->flags & ENvSyncSort) != 0 && kind == ENvSnapByGroup) {
        if (locked) NvLockAcquire(sync->lock);
        SortResults(*resultCount, results);
        if ((sync->flags & ENvSyncSliceSum) != 0) {
            CutSorted(resultCount, thresholds, [&](uint16_t j) {
                return NvTrackPassComplete(j, results, thresholds, sync) == 1;
            });
        }
        if (locked) NvLockRelease(sync->lock);
    }
    return complete == 1 ? 1 : 0;
}

namespace {

// The retry sequence of both drivers around one pass function; a results
// lock (0: none) is held while the results are cleared.
template <typename Pass>
int WithRetries(float* frequencyOffset, int32_t kind, int32_t retryKind, uint16_t* resultCount,
                uint8_t* auxiliary, NvLock resultsLock, Pass pass) {
    auto reset = [&] {
        if (resultsLock) NvLockAcquire(resultsLock);
        *resultCount = 0;
        auxiliary[0] = 0;
        if (resultsLock) NvLockRelease(resultsLock);
    };
    // Any positive result becomes 1 and negative ones pass through, so the sequence as a whole
    // does not return 0.
    auto ended = [](int r) { return r < 0 ? r : 1; };
    reset();
    const bool zero = *frequencyOffset == 0.0f;
    const int32_t whole = static_cast<int32_t>(*frequencyOffset);
    int r = pass(kind);
    if (r != 0) return ended(r);
    // An offset of 1 Hz or more either way ends after one pass: 250 returns 1 here. A smaller one
    // such as 0.4 truncates to 0 and gets a second pass. That pass starts without a reset, so PRNs
    // already found are kept and skipped.
    if (!zero) {
        if (whole != 0) return 1;
        r = pass(kind);
        if (r != 0) return ended(r);
    }
    // Each retry starts from an empty result list. A pass that ends the sequence leaves its offset
    // in *frequencyOffset, so the caller can see which one was in use.
    for (float offset : {1000.0f, -1000.0f}) {
        reset();
        *frequencyOffset = offset;
        r = pass(retryKind);
        if (r != 0) return ended(r);
    }
    // The closing pass runs at offset 0, so the caller then gets that offset and this pass's
    // results alone.
    reset();
    *frequencyOffset = 0.0f;
    r = pass(retryKind);
    return r < 0 ? r : 1;
}

}  // namespace

int NvSnapProcessWithRetries(const SNvSnapRequest* request, const uint8_t* samples,
                             SNvTrackWork* work, float* frequencyOffset, int32_t kind,
                             SNvSnapThresholds* thresholds, int32_t binWidth, uint16_t* resultCount,
                             SNvSnapResult* results, int16_t* codeCache, int16_t cacheMode,
                             uint8_t* auxiliary) {
    // The pass reads the offset through the same pointer that WithRetries writes, which is how
    // each retry reaches the correlation. The retries reuse the rows, as a new offset does not
    // change the sample spectra.
    return WithRetries(
        frequencyOffset, kind, ENvSnapReuseRows, resultCount, auxiliary, 0, [&](int32_t k) {
            return NvSnapProcess(request, samples, work, frequencyOffset, k, thresholds, binWidth,
                                 resultCount, results, codeCache, cacheMode);
        });
}

int NvSnapProcessStreamedWithRetries(const SNvSnapRequest* request, const uint8_t* samples,
                                     SNvTrackWork* work, float* frequencyOffset, int32_t kind,
                                     SNvSnapThresholds* thresholds, int32_t binWidth,
                                     uint16_t* resultCount, SNvSnapResult* results,
                                     int16_t* codeCache, int16_t cacheMode, const SNvSnapSync* sync,
                                     uint8_t* auxiliary) {
    // Kind 0 is refused by every streamed pass: the retries run group by group.
    const NvLock lock = (sync->flags & ENvSyncLock) != 0 ? sync->lock : 0;
    // Passing the lock on keeps the clearing between passes from colliding with a reader of the
    // results; without the lock flag it is 0 and nothing is taken.
    return WithRetries(frequencyOffset, kind, ENvSnapByGroup, resultCount, auxiliary, lock,
                       [&](int32_t k) {
                           return NvSnapProcessStreamed(request, samples, work, frequencyOffset, k,
                                                        thresholds, binWidth, resultCount, results,
                                                        codeCache, cacheMode, sync);
                       });
}
