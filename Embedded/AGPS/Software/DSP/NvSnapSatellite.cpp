/*
 * Finds one satellite in a snapshot by correlating in the frequency domain over 16 Doppler rows
 * and 1024 code positions. Set-up leaves the code spectrum and code-step schedule in the work area
 * and returns the frequency split and Doppler mask; correlation uses them to sum the four-bit rows
 * into the slot's grid; detection reads that grid and appends at most one result. A slot needs
 * these steps in this order with the same split and mask, because rows outside the mask are
 * neither cleared nor filled. gridGroups has to be set before, since it places the grids.
 */
#include "NvSnapSatellite.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "NvCaCode.h"
#include "NvDspAvx2.h"
#include "NvDspVector.h"
#include "NvDspWrap.h"
#include "NvFft.h"
#include "NvLog.h"
#include "NvSampleFormat.h"
#include "SpExponent.h"

using nvdsp::Add32;
using nvdsp::Low16;
using nvdsp::Mul32;
using nvdsp::Sub32;

namespace {

constexpr int kBins = 16;
constexpr int kRow = 1024;

float FourthRoot(int16_t v) {
    return static_cast<float>(std::pow(static_cast<double>(std::max<int16_t>(v, 0)), 0.25));
}

}  // namespace

// The grids follow the four-bit rows, so their start depends on the running pass: with gridGroups
// 2, slot 1 begins at byte 2 * 16384 + 32768 = 65536.
int16_t* NvSnapGrid(SNvTrackWork* work, int32_t slot) {
    return reinterpret_cast<int16_t*>(work->rows + work->gridGroups * kNvSnapGroupBytes +
                                      static_cast<size_t>(slot) * kNvSnapGridBytes);
}

// Turns the drift-corrected Doppler into metres of range per block, then counts the blocks needed
// to cover 146.38 m, half a sample at 1024 samples per millisecond. At 5000 Hz and 16 ms the code
// moves 15.22 m per block, 146.38 / 15.22 + 0.5 is 10.1, and n is 10.
void NvSnapCodeStepRate(float l1, float driftPpm, int32_t frequencyHz, int32_t blockMs, int32_t* n,
                        int32_t* sign) {
    const float fd = static_cast<float>(static_cast<double>(-(l1 * driftPpm)) * 0.000001) +
                     static_cast<float>(frequencyHz);
    const float u = static_cast<float>(static_cast<double>(fd) * blockMs * 0.001 /
                                       (static_cast<double>(l1) * 3.335641e-9));
    *sign = u > 0.0f ? 1 : -1;
    const double groups = (static_cast<double>(*sign) / u) * 146.38304 + 0.5;
    // A frequency this close to zero moves the code by less than half a
    // sample over any snapshot: no step.
    *n = (std::isfinite(groups) && groups < static_cast<double>(INT32_MAX))
             ? static_cast<int32_t>(groups)
             : 0;
}

// Clears a run of 2h + 1 bins centred on bin centre - 1, wrapping at either end. Correlation
// changes kilohertz at that bin, so the run removes both ends of the frequency range. With count
// 16, width 8 and centre 8, h is 3 and bins 4 to 10 are cleared.
void NvSnapDopplerBinMask(int32_t centre, int32_t count, int32_t width, int32_t* mask) {
    for (int32_t i = 0; i < count; ++i) mask[i] = 1;
    if (width >= count) return;
    const int32_t h = (count - width - 1) / 2;
    for (int32_t i = centre - h - 1; i <= centre + h - 1; ++i)
        mask[((i % count) + count) % count] = 0;
}

void NvSnapRotatedProduct(const int16_t* data, int32_t e, const int16_t* code, int32_t n,
                          int32_t shift, int16_t* product) {
    // Any rotation: the index wraps around the row.
    const int32_t r = ((e % n) + n) % n;
    // Rotating the spectrum by one entry moves it by 1 kHz. With e = -3 and n = 1024, r is 1021
    // and product 0 uses data entry 3.
    for (int32_t m = 0; m < n; ++m) {
        const int32_t k = (m - r + n) % n;
        const int32_t dr = data[2 * k], di = data[2 * k + 1], cr = code[2 * m],
                      ci = code[2 * m + 1];
        product[2 * m] = Low16(Sub32(Mul32(dr, cr), Mul32(di, ci)) >> shift);
        product[2 * m + 1] = Low16(Add32(Mul32(dr, ci), Mul32(di, cr)) >> shift);
    }
}

// The PRN check and the code spectrum are done at outer step 0 alone, so that step must succeed
// before later ones; split, mask and schedule are worked out again at each call.
int NvSnapSatelliteSetup(int32_t slot, int32_t groupsPerStep, int32_t outerStep, int32_t* kiloHertz,
                         int32_t* bin, float driftPpm, const SNvSatPredictionList* list,
                         SNvTrackWork* work, float frequencyOffset, int32_t binWidth, int32_t* mask,
                         int16_t* codeCache, int16_t cacheMode, int32_t totalGroups) {
    const SNvSatPrediction& sat = list->entries[slot];
    int16_t* spectrum = work->codeSpectra[slot];
    if (outerStep == 0) {
        if (sat.prn < 1 || sat.prn > NvCaPrnCount) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aSs0,%d", sat.prn);
            return -1;
        }
        // Copies the spectrum that a mode 1 call stored, so such a call for the same PRN has to
        // come first.
        if (cacheMode >= 2) {
            std::memcpy(spectrum, codeCache + static_cast<size_t>(sat.prn - 1) * 2048,
                        2048 * sizeof(int16_t));
        } else {
            int16_t chips[NvCaChipsPerCode];
            NvCaCodeGenerate(sat.prn, chips);
            int16_t* replica = work->vector;
            NvCaReplicaFullScale(chips, kRow, replica, 0.0f);
            int32_t* pairs = work->wide;
            for (int n = 0; n < kRow; ++n) {
                // Reversing the real replica in time (entry 1 takes sample 1023) conjugates its
                // spectrum, so the product with the data gives a correlation instead of a
                // convolution.
                pairs[2 * n] = replica[n == 0 ? 0 : kRow - n];
                pairs[2 * n + 1] = 0;
            }
            int shift = 0;
            NvSnapNormaliseToInt16(pairs, kRow, &shift);
            NvFftForward(reinterpret_cast<const int16_t*>(pairs), spectrum, 10);
            if (cacheMode == 1) {
                std::memcpy(codeCache + static_cast<size_t>(sat.prn - 1) * 2048, spectrum,
                            2048 * sizeof(int16_t));
            }
        }
    }
    const int32_t f = static_cast<int32_t>(sat.doppler + frequencyOffset);
    int32_t x = 0, b = 0;
    NvDspFrequencySplit(kNvL1Float, driftPpm, f, &x, &b);
    // Eight bins of 62.5 Hz are half a kilohertz, which puts the wanted frequency in the middle of
    // the 16 rows. A split bin of 12 becomes 20, carried as one more kilohertz and bin 4.
    b += 8;
    if (b > 16) {
        x += 1;
        b -= 16;
    }
    // With 17 no row meets k + 1 >= bin in the correlation, so all 16 rows belong to kilohertz x.
    if (b == 16) b = 17;
    *kiloHertz = x;
    *bin = b;
    NvSnapDopplerBinMask(b, kBins, binWidth, mask);
    int32_t n = 0, sign = 1;
    NvSnapCodeStepRate(kNvL1Float, driftPpm, f, 16, &n, &sign);
    (void)groupsPerStep;
    int32_t s = 0;
    const int32_t groups = std::min(totalGroups, kNvSnapMaxGroups);
    for (int32_t g = 0; g < groups; ++g) {
        // Rounds a drift of half a sample per n groups to whole samples. With n = 10 and sign 1
        // the offset is 0 for groups 0 to 9, 1 for 10 to 29 and 2 for 30 to 49.
        if (g > 0 && n > 0 && g % n == 0 && (g / n) % 2 == 1) s += sign;
        work->codeSteps[g] = s;
    }
    return 0;
}

namespace {

// Row r of the nibble rows times the slot's code spectrum rotated by e, into
// the product: in one pass where the vector units allow.
void RowProduct(SNvTrackWork* work, int32_t r, int32_t e, int32_t slot) {
#if defined(__x86_64__)
    if (nvdsp::VectorUnits()) {
        nvdsp::avx2::NibbleRowProduct(work->rows + static_cast<size_t>(r) * kRow, 11, e,
                                      work->codeSpectra[slot], kRow, 9, work->product);
        return;
    }
#endif
    NvDspUnpackNibbleRow(work->rows, work->vector, r, 11);
    NvSnapRotatedProduct(work->vector, e, work->codeSpectra[slot], kRow, 9, work->product);
}

}  // namespace

// Each group's magnitudes are summed, so sign changes between groups do not cancel. Outer steps
// must start at 0, which clears the rows, and the schedule runs on across them.
void NvSnapSatelliteCorrelate(int32_t firstBin, int32_t bins, int32_t groupsPerStep,
                              int32_t kiloHertz, int32_t bin, SNvTrackWork* work, int32_t slot,
                              int32_t outerStep, const int32_t* mask) {
    int16_t* grid = NvSnapGrid(work, slot);
    for (int32_t k = firstBin; k < firstBin + bins; ++k) {
        if (mask[k] != 1) continue;
        int16_t* row = grid + static_cast<size_t>(k) * kRow;
        if (outerStep == 0) std::memset(row, 0, kRow * sizeof(int16_t));
        // Rows from bin - 1 up belong to the kilohertz below. With kiloHertz 2 and bin 5, rows 0
        // to 3 rotate by -2 and rows 4 to 15 by -1.
        const int32_t e = (k + 1 >= bin) ? 1 - kiloHertz : -kiloHertz;
        for (int32_t g = 0; g < groupsPerStep; ++g) {
            RowProduct(work, 16 * g + k, e, slot);
            NvFftInverse(work->product, work->correlation, 10);
            const int32_t group = outerStep * groupsPerStep + g;
            const int32_t s = work->codeSteps[std::min(group, kNvSnapMaxGroups - 1)] % kRow;
            NvDspMagnitudeAccumulateCircular(row, work->correlation, s, 0);
        }
    }
}

namespace {

// Shared tries of both peak searches once the noise is known; rowNoise null
// for the known-noise search.
void PeakTries(const int16_t* grid, SNvSnapCandidate* candidates, int32_t* count,
               int32_t* peakValue, int32_t* peakRow, const SNvSnapThresholds* thresholds,
               const int32_t* mask, float marginDb, float noise, const float* rowNoise) {
    int32_t peak[kBins] = {}, index[kBins] = {};
    for (int k = 0; k < kBins; ++k) {
        if (mask[k] != 1) continue;
        const int16_t* row = grid + static_cast<size_t>(k) * kRow;
        int32_t best = row[0], at = 0;
        for (int i = 1; i < kRow; ++i) {
            if (row[i] > best) {
                best = row[i];
                at = i;
            }
        }
        peak[k] = best;
        index[k] = at;
    }
    for (int tries = 0; tries < 32; ++tries) {
        int32_t k = 0;
        for (int r = 1; r < kBins; ++r) {
            if (peak[r] > peak[k]) k = r;
        }
        if (rowNoise != nullptr && rowNoise[k] == 0.0f) return;
        const int32_t p = peak[k];
        *peakValue = p;
        *peakRow = k;
        const double p2 = static_cast<double>(p) * p;
        const float snr = static_cast<float>(10.0 * std::log10(p2 / noise));
        // Zeroing the row lets the next strongest one follow if this peak is rejected. A peak of
        // zero gives minus infinity dB, so the test below then ends the search.
        peak[k] = 0;
        if (!(snr > thresholds->lowSnr)) return;
        // A true peak is narrow, so few cells may exceed this level: the higher of smearBelowPeak
        // dB under the peak and marginDb over the noise, as a magnitude.
        const double level =
            std::sqrt(std::max(p2 * std::pow(10.0, -thresholds->smearBelowPeak / 10.0),
                               static_cast<double>(noise) * std::pow(10.0, marginDb / 10.0)));
        const int16_t* row = grid + static_cast<size_t>(k) * kRow;
        int32_t above = 0;
        for (int i = 0; i < kRow; ++i) above += row[i] > level ? 1 : 0;
        if (thresholds->smearNPoints > static_cast<float>(above)) {
            candidates[*count] =
                SNvSnapCandidate{static_cast<float>(index[k]), static_cast<float>(k), snr};
            *count += 1;
            return;
        }
    }
}

}  // namespace

void NvSnapDetectPeak(const int16_t* grid, SNvSnapCandidate* candidates, int32_t* count,
                      int32_t* peakValue, int32_t* peakRow, const SNvSnapThresholds* thresholds,
                      const int32_t* mask, float marginDb, int16_t cacheMode, float* noiseStore,
                      int32_t prnIndex) {
    // A row's noise is the squared mean of the cells away from its maximum: 21 cells round the
    // peak are left out, and 0.000997009 is 1 / 1003 for the rest. A remaining sum of 10030 gives
    // mean 10 and noise 100.
    float rowNoise[kBins] = {};
    for (int k = 0; k < kBins; ++k) {
        if (mask[k] != 1) continue;
        const int16_t* row = grid + static_cast<size_t>(k) * kRow;
        int64_t sum = 0;
        int32_t best = row[0], at = 0;
        for (int i = 0; i < kRow; ++i) {
            sum += row[i];
            if (row[i] > best) {
                best = row[i];
                at = i;
            }
        }
        int64_t near = 0;
        for (int d = -10; d <= 10; ++d) near += row[(at + d + kRow) % kRow];
        const double mean = std::trunc(static_cast<double>(sum - near) * 0.000997009);
        rowNoise[k] = static_cast<float>(mean * mean);
    }
    float sorted[kBins];
    std::copy(rowNoise, rowNoise + kBins, sorted);
    std::sort(sorted, sorted + kBins);
    double sum = 0.0;
    int used = 0;
    // Averaging the eight lowest nonzero rows tends to keep rows raised by a strong signal out of
    // the estimate.
    for (int k = 0; k < kBins && used < 8; ++k) {
        if (sorted[k] > 0.0f) {
            sum += sorted[k];
            ++used;
        }
    }
    float noise = used > 0 ? static_cast<float>(sum / used) : 0.0f;
    if (noise <= 0.0f) noise = 100.0f;
    if (cacheMode == 1 && prnIndex >= 0 && prnIndex < kNvSnapPrnSlots) noiseStore[prnIndex] = noise;
    PeakTries(grid, candidates, count, peakValue, peakRow, thresholds, mask, marginDb, noise,
              rowNoise);
}

void NvSnapDetectPeakKnownNoise(const int16_t* grid, SNvSnapCandidate* candidates, int32_t* count,
                                int32_t* peakValue, int32_t* peakRow,
                                const SNvSnapThresholds* thresholds, const int32_t* mask,
                                float marginDb, float noise) {
    if (noise <= 0.0f) noise = 100.0f;
    PeakTries(grid, candidates, count, peakValue, peakRow, thresholds, mask, marginDb, noise,
              nullptr);
}

void NvSnapSatelliteDetect(int32_t slot, int32_t bin, int32_t kiloHertz, SNvTrackWork* work,
                           const SNvSnapRequest* request, uint16_t* resultCount,
                           SNvSnapResult* results, const SNvSnapThresholds* thresholds,
                           const int32_t* mask, float marginDb, int16_t cacheMode) {
    const uint8_t prn = request->predictedList.entries[slot].prn;
    const int16_t* grid = NvSnapGrid(work, slot);
    work->candidateCount = 0;
    int32_t peakValue = 0, peakRow = 0;
    if (cacheMode < 2) {
        NvSnapDetectPeak(grid, work->candidates, &work->candidateCount, &peakValue, &peakRow,
                         thresholds, mask, marginDb, cacheMode, work->noise, prn - 1);
    } else {
        NvSnapDetectPeakKnownNoise(grid, work->candidates, &work->candidateCount, &peakValue,
                                   &peakRow, thresholds, mask, marginDb, work->noise[prn - 1]);
    }
    if (work->candidateCount == 0) return;
    const SNvSnapCandidate& c = work->candidates[0];
    const int32_t e = static_cast<int32_t>(c.codeIndex);
    const int32_t f = static_cast<int32_t>(c.row);
    const float codePhase = NvSnapRefineCodePhase(e, grid + static_cast<size_t>(f) * kRow);
    const int32_t l = (f == bin) ? f : (f == 0 ? 15 : f - 1);
    const int32_t r = (f + 1 == bin) ? f : (f + 1 == 16 ? 0 : f + 1);
    float o = 0.0f;
    // A masked neighbour was not summed in this pass, so its cells say nothing about the peak.
    if (mask[l] == 1 && mask[r] == 1) {
        o = NvParabolicOffset(FourthRoot(grid[static_cast<size_t>(l) * kRow + e]),
                              FourthRoot(grid[static_cast<size_t>(f) * kRow + e]),
                              FourthRoot(grid[static_cast<size_t>(r) * kRow + e]));
        if (std::fabs(o) > 0.5f) o = o > 0.0f ? 0.5f : -0.5f;
    }
    // Undoes the rotation chosen in the correlation: with kiloHertz 2 and bin 5, row 3 lies at
    // 2000 + 187.5 Hz and row 10 at 1000 + 625 Hz.
    const float base = (f + 1 < bin) ? 1000.0f * static_cast<float>(kiloHertz)
                                     : 1000.0f * static_cast<float>(kiloHertz - 1);
    SNvSnapResult& out = results[*resultCount];
    out.prn = prn;
    out.source =
        static_cast<double>(c.snrDb) > static_cast<double>(thresholds->lowSnr) + 2.0 ? 0 : 3;
    out.codePhase = codePhase;
    out.doppler = (static_cast<float>(f) + o) * 62.5f + base;
    out.level = c.snrDb;
    *resultCount += 1;
}
