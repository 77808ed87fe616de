/*
 * Searches for one satellite over Doppler and code phase and refines the strongest peak into code
 * phase, Doppler and SNR. The transposed samples have to be in the context before
 * NvFreqDomainCorrelate runs. It transforms each code position over the milliseconds, packs the
 * window's bins as 4-bit pairs into one row per Doppler bin and correlates the rows with the
 * replica spectrum; the strongest rows become candidates for the fine search. The stages hand
 * their data on through the context's buffers and reuse them, so their order is fixed and a
 * context serves one run at a time.
 */
#include "NvFreqDomain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "NvDspVector.h"
#include "NvDspWrap.h"
#include "NvByteOrder.h"
#include "NvFft.h"
#include "NvLog.h"
#include "NvSampleFormat.h"
#include "NvTime.h"
#include "SpExponent.h"

using nvdsp::Low16;

namespace {

// Stream bit position of plane p's symbol in a 16-bit sample word.
constexpr int kPlaneBit[8] = {8, 10, 12, 14, 0, 2, 4, 6};
constexpr int16_t kReplicaWeights[16] = {0,     301,   792,   1820,  3650,  6396,  9987,  14170,
                                         18566, 22749, 26339, 29086, 30915, 31943, 32434, 0};

bool Cancelled(const std::atomic<int32_t>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0;
}

// Rounds to nearest by adding half a step before the shift; shift 0 is separate because 1 << -1 is
// undefined. With shift 4, 100 becomes 6, and -200 becomes -12, which is clamped to -8 and stored
// as 0x8.
uint8_t Nibble(int32_t x, int shift) {
    int32_t v = shift == 0 ? x : (x + (1 << (shift - 1))) >> shift;
    v = std::clamp(v, -8, 7);
    return static_cast<uint8_t>(v & 0xF);
}

int16_t Sat16(float v) {
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// Everything one run needs beside the context.
struct Run {
    SNvSearchContext* c;
    int len;   // snapshot length, ms
    int bins;  // transform size N
    int span;
    int start, end;  // window bins, end may pass N
    float noise;
    SNvFreqDomainSubSteps steps;
};

// A window may run past bins while k stays below it, so k + bins is tried too. With 512 bins and a
// window of 500..532, bin 5 counts as 517 and is inside.
bool InWindow(const Run& r, int k) {
    return (k >= r.start && k < r.end) || (k + r.bins >= r.start && k + r.bins < r.end);
}

int SubStepOf(const Run& r, int bin) {
    return bin / (r.bins / 8);
}

// Correlation of Doppler row k with the code over 1024 lags, into the
// context's correlation row (carrier of the row's sub-step).
void CorrelateRow(Run& r, int k) {
    SNvSearchContext* c = r.c;
    const int l = SubStepOf(r, k);
    NvCarrierNco(c->carrier, static_cast<float>(l), static_cast<float>(r.steps.reference[l]), 1024);
    NvSearchUnpackDopplerRow(c->rows, c->correlation, k, 8);
    NvDspNotch1024(c->correlation, c->replicaSpectrum, c->carrier, 1024, r.steps.notch[l],
                   c->scratch);
}

float PowerAt(const int16_t* v, int lag) {
    const float re = v[2 * lag];
    const float im = v[2 * lag + 1];
    return re * re + im * im;
}

void DopplerRows(Run& r, float rangeM, const int8_t* bits) {
    SNvSearchContext* c = r.c;
    const int log2n = NvSearchTransformLog2(r.len);
    // The factor is one over the speed of light, so the offset is how far the travel time falls
    // short of 80 ms, in whole ms. A range of 20,000,000 m takes 66.71 ms and gives 13.
    const int16_t offset = static_cast<int16_t>(static_cast<int>(
        (0.08 - static_cast<double>(rangeM) * 3.3356409519815204e-9) * 1000.0 + 0.5));
    NvDspBitTaper512(static_cast<int16_t>(r.len), offset, bits, c->taper);
    int shift = 0;
    int16_t row[2 * kNvSearchMaxLengthMs];
    for (int i = 0; i < 128; ++i) {
        NvSleep(1000);
        std::memset(c->blockAccumulator, 0, sizeof c->blockAccumulator);
        NvSearchGatherRows(c->transposed, c->gather, i, r.len);
        for (int j = 0; j < 8; ++j) {
            // 440 tapered values are zero-extended to the 512-point transform.
            std::memset(row, 0, sizeof row);
            NvDspApplyWindowQ15(c->gather + 2 * r.len * j, c->taper, row,
                                static_cast<int16_t>(r.len));
            NvFftForward(row, c->spectrum, static_cast<uint32_t>(log2n));
            // One shift, taken from the very first row, scales all 1024 rows, so cells stay
            // comparable across code positions and Doppler bins; a shift per row would distort the
            // correlation.
            if (i == 0 && j == 0) shift = NvSearchRowShift(c->spectrum, r.bins);
            NvSearchPackWindowBins(c->spectrum, c->blockAccumulator, r.bins, shift, r.start, r.end,
                                   j);
        }
        NvSearchCopyWindowBins(c->blockAccumulator, c->rows, i, r.start, r.end, r.bins);
    }
}

void Replica(Run& r, int prn) {
    SNvSearchContext* c = r.c;
    NvSearchCodeSpectrum(prn, c->scratch, c->replicaSpectrum);
    for (int k = 0; k < 2048; ++k)
        c->replicaSpectrum[k] = Low16(nvdsp::Shl32(c->replicaSpectrum[k], 3));
}

void Noise(Run& r) {
    SNvSearchContext* c = r.c;
    // Eight rows from the window's start stand for the noise, or rows 0..7 when those would pass
    // the last bin, as with start 508 of 512. The window covers rows 0..7 from a span of 12 up.
    const int first = r.start + 8 > r.bins ? 0 : r.start;
    int32_t sum = 0;
    for (int k = first; k < first + 8; ++k) {
        NvSearchUnpackDopplerRow(c->rows, c->scratch, k, 0);
        for (int n = 0; n < 2048; ++n) sum = nvdsp::Add32(sum, c->scratch[n] * c->scratch[n]);
    }
    r.noise = static_cast<float>(static_cast<double>(sum / 8) * 0.04902284189537884);
    // Near-empty rows would give a noise close to zero and huge ratios; the large substitute makes
    // their SNR low instead.
    if (r.noise < 10.0f) r.noise = 100000.0f;
}

// Keeps the strongest rows, each judged by its highest lag. number ties a candidate to its slot in
// candidateValues and stays fixed, while bin, lag and power are replaced when a stronger row
// evicts the weakest. Unused slots hold ones, so the refinement still has defined input. Rows are
// visited by sub-step because the carrier depends on nothing else and is made once for each.
void FirstPass(Run& r, float smearAboveNoise, float smearBelowPeak) {
    SNvSearchContext* c = r.c;
    for (int q = 0; q < kNvFreqDomainCandidates; ++q) {
        c->candidates[q] =
            SNvFreqDomainCandidate{static_cast<int16_t>(q), 1.0f, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f};
    }
    std::fill(std::begin(c->candidateValues), std::end(c->candidateValues), int16_t{1});
    const int perStep = r.bins / 8;
    for (int l = 0; l < 8; ++l) {
        NvCarrierNco(c->carrier, static_cast<float>(l), static_cast<float>(r.steps.reference[l]),
                     1024);
        for (int k = l * perStep; k < (l + 1) * perStep; ++k) {
            if (!InWindow(r, k)) continue;
            NvSearchUnpackDopplerRow(c->rows, c->correlation, k, 8);
            NvDspNotch1024(c->correlation, c->replicaSpectrum, c->carrier, 1024, r.steps.notch[l],
                           c->scratch);
            int32_t power = 0;
            int16_t lag = 0;
            NvDspMaxPower(c->correlation, &power, &lag, 1024);
            int weakest = 0;
            for (int q = 1; q < kNvFreqDomainCandidates; ++q) {
                if (c->candidates[q].firstPower < c->candidates[weakest].firstPower) weakest = q;
            }
            const float p = static_cast<float>(power);
            if (!(p > c->candidates[weakest].firstPower)) continue;
            // The higher of the two limits counts: with noise 1000, factors 4 and 0.5 and a peak
            // of 20000 it is 10000. A row stays when 1 to 7 lags exceed it, so a peak smeared over
            // more lags drops out.
            int32_t threshold = static_cast<int32_t>(r.noise * smearAboveNoise);
            if (static_cast<float>(threshold) < p * smearBelowPeak)
                threshold = static_cast<int32_t>(p * smearBelowPeak);
            uint16_t above = 0;
            NvSearchCountAbove(c->correlation, &above, 1024, threshold);
            if (above < 1 || above > 7) continue;
            SNvFreqDomainCandidate& w = c->candidates[weakest];
            w.bin = static_cast<int16_t>(k);
            w.firstPower = p;
            w.lag = lag;
            int16_t* values = c->candidateValues + 2 * kNvFreqDomainCandidateValues * w.number;
            for (int n = 0; n < kNvFreqDomainCandidateValues; ++n) {
                // The peak lands at pair 15 and lags wrap at 1024, so lag 5 starts the copy at
                // 1014. The next row overwrites correlation.
                const int at = (lag - 15 + n + 1024) % 1024;
                values[2 * n] = c->correlation[2 * at];
                values[2 * n + 1] = c->correlation[2 * at + 1];
            }
        }
    }
}

// Candidates are compared by refined power, not by the power of the first pass. found is set
// without a threshold, so whoever reads the result has to judge it by snr.
void Refine(Run& r, const SNvSatPrediction& sat, float hypothesisHz, SNvSearchResult* results) {
    SNvSearchContext* c = r.c;
    int best = 0;
    for (int q = 0; q < kNvFreqDomainCandidates; ++q) {
        NvSearchRefinePeak(
            c->candidateValues + 2 * kNvFreqDomainCandidateValues * c->candidates[q].number,
            r.noise, &c->candidates[q]);
        if (c->candidates[q].power > c->candidates[best].power) best = q;
    }
    const SNvFreqDomainCandidate& b = c->candidates[best];

    // Doppler from the neighbour rows, when both lie in the window.
    const int below = b.bin - 1 < 0 ? b.bin - 1 + r.bins : b.bin - 1;
    const int above = b.bin + 1 >= r.bins ? b.bin + 1 - r.bins : b.bin + 1;
    double x = b.bin;
    if (InWindow(r, below) && InWindow(r, above)) {
        CorrelateRow(r, below);
        const float left = PowerAt(c->correlation, b.lag);
        CorrelateRow(r, above);
        const float right = PowerAt(c->correlation, b.lag);
        // A parabola through the fourth roots of the three powers. Powers of 16, 256 and 81 give
        // 2, 4 and 3, so q = 0.5 x (2 - 3) / (2 + 3 - 8) = 0.167 bin; an offset of half a bin or
        // more is dropped.
        const float a = static_cast<float>(std::pow(static_cast<double>(left), 0.25));
        const float mid = static_cast<float>(std::pow(static_cast<double>(b.firstPower), 0.25));
        const float rr = static_cast<float>(std::pow(static_cast<double>(right), 0.25));
        const float denominator = a + rr - 2.0f * mid;
        if (denominator != 0.0f) {
            const float q = 0.5f * (a - rr) / denominator;
            if (q > -0.5f && q < 0.5f) x = b.bin + q;
        }
    }
    // The rows give Doppler only modulo 1000 Hz, so the whole kilohertz that comes nearest the
    // hypothesis is added. Bin 100 of 512 is 195.3 Hz, and a hypothesis of -1700 Hz turns it into
    // -1804.7.
    const double v = x * 1000.0 / r.bins;
    const double doppler =
        v + 1000.0 * std::floor((static_cast<double>(hypothesisHz) - v) * 0.001 + 0.5);

    // Code phase.
    const float base = static_cast<float>(b.lag - 15);
    const int16_t codeIndex = static_cast<int16_t>(base + 0.5f * b.k);
    const double chips = NvSearchCodePhaseChips(base + NvSearchPeakOffset(b), doppler, r.len);
    SNvSearchResult& e = results[sat.prn];
    e.found = 1;
    e.codePhase = static_cast<float>(chips);
    e.codeIndex = codeIndex;
    e.doppler = static_cast<float>(doppler);
    e.snr = static_cast<float>(10.0 * std::log10(static_cast<double>(b.ratio)));
    e.predictedDoppler = sat.doppler;
}

}  // namespace

// Doubles the resolution to half samples: 32 pairs go through an inverse transform, are windowed,
// split around a gap of 32 zero pairs and return through a 64-point forward transform. values has
// to hold 64 words. The peak's index k counts half samples from the first pair.
void NvSearchRefinePeak(const int16_t* values, float noise, SNvFreqDomainCandidate* q) {
    int16_t work[2 * 64];
    int16_t out[2 * 64];
    int16_t window[32];
    std::memcpy(work, values, 64 * sizeof(int16_t));
    const int g = NvNormaliseUp8192(work, 64, 32767);
    NvFftInverse(work, out, 5);
    NvDspWindow32Fill(window);
    NvDspApplyWindowQ15(out, window, out, 32);
    const int h = NvNormaliseUp8192(out, 64, 32767);
    std::memset(work, 0, sizeof work);
    std::memcpy(work, out, 32 * sizeof(int16_t));
    std::memcpy(work + 2 * 48, out + 2 * 16, 32 * sizeof(int16_t));
    NvFftForward(work, out, 6);
    const float scale = 1.0f / (std::ldexp(1.0f, g + h - 21) * 24272.412f);
    for (int k = 0; k < 128; ++k)
        out[k] = Sat16(static_cast<float>(static_cast<int32_t>(out[k] * scale + 0.5f)));
    int32_t power = 0;
    int16_t at = 0;
    // Only 63 of the 64 points are searched, so at + 1 is still a valid pair for powerAbove.
    NvDspMaxPower(out, &power, &at, 63);
    q->k = at;
    q->power = static_cast<float>(power);
    q->ratio = q->power / noise;
    q->powerBelow = at > 0 ? PowerAt(out, at - 1) : 0.0f;
    q->powerAbove = PowerAt(out, at + 1);
}

// Returns samples, half the grid index. For k = 20 and powers 1, 6561 and 256 the eighth roots are
// 1, 3 and 2, so p is 0.167 and the offset 10.08.
float NvSearchPeakOffset(const SNvFreqDomainCandidate& b) {
    float offset = 0.5f * b.k;
    // Without a left neighbour (K = 0) the peak keeps its whole index.
    if (b.k > 0) {
        const float a = std::pow(b.powerBelow, 0.125f);
        const float mid = std::pow(b.power, 0.125f);
        const float rr = std::pow(b.powerAbove, 0.125f);
        const float s = a + rr;
        const float d = 2.0f * mid;
        if (s != d) {
            const float p = 0.5f * (a - rr) / (s - d);
            if (p > -0.5f && p < 0.5f) offset = 0.5f * (b.k + p);
        }
    }
    return offset;
}

double NvSearchCodePhaseChips(float position, double dopplerHz, int lengthMs) {
    // The polynomial corrects a fraction 0..1: a position off either end of
    // the code period is taken back into it first.
    if (position < 0.0f) {
        position += 1024.0f;
    } else if (position >= 1024.0f) {
        position -= 1024.0f;
    }
    const float whole = std::trunc(position);
    const double f = position - whole;
    const double poly = ((((2.96159069843726 * f - 7.42106693428054) * f + 8.03041721670897) * f -
                          4.63501614618215) *
                             f +
                         2.06895151590367) *
                            f -
                        0.00260077279700889;
    const double corrected = whole + poly;
    // Half the snapshot in seconds, held at 0.22 from 440 ms up. At 4000 Hz and 0.22 s the drift
    // is 4000 x 0.22 / 1540 = 0.57 chip.
    const double t = lengthMs >= 440 ? 0.22 : lengthMs * 0.0005;
    // The code drifts Doppler / 1540 chips a second, 1024/1023 as many
    // samples; a coefficient 5% larger left a bias of 0.03 chip at 4 kHz.
    double chips = (corrected + dopplerHz * t * (1024.0 / 1023.0 / 1540.0)) * 0.9990234375;
    if (chips < 0.0) {
        chips += 1023.0;
    } else if (chips > 1023.0) {
        chips -= 1023.0;
    }
    return chips;
}

// Rounds log2 to the nearest whole number: 440 gives 8.78 and so 9, a 512-point transform. A
// length of 300 would give 8, fewer points than milliseconds.
int NvSearchTransformLog2(int lengthMs) {
    return static_cast<int>(std::log(static_cast<double>(lengthMs)) * 1.4426954167009307 + 0.5);
}

// Rounds down so that the fraction isn't negative: 2300 Hz gives 2 and 0.3, -2300 Hz gives -3 and
// 0.7. Zero and negative whole kilohertz give a fraction of 1: 0 Hz is -1 and 1.0.
void NvSearchSplitKiloHertz(float f, int* kiloHertz, float* fraction) {
    const int k = f > 0.0f ? static_cast<int>(f / 1000.0f) : -1 - static_cast<int>(-f / 1000.0f);
    *kiloHertz = k;
    *fraction = f / 1000.0f - static_cast<float>(k);
}

// Centres span bins on the fraction, with the start rounded to a multiple of 4. With 512 bins and
// span 128, fraction 0.7 gives 296..424; fraction 0.05 gives -36, moved to 476, and an end of 604
// that the users wrap modulo bins.
void NvFreqDomainWindowBounds(float fraction, int bins, int span, int* start, int* end) {
    const int c0 = static_cast<int>(fraction * static_cast<float>(bins) + 0.5f);
    int s = (c0 - span / 2 + 2) & ~3;
    if (s < 0) s += bins;
    *start = s;
    *end = s + span;
}

// Each of the eight 125 Hz sub-steps gets the whole kilohertz that puts its centre within half a
// kilohertz of the hypothesis; reference holds it negated. For 2 kHz and 0.3, s0 is 6: sub-steps
// 0..5 get -2 and centres 2.06..2.69 kHz, 6 and 7 get -1 and centres 1.81 and 1.94.
void NvFreqDomainSubSteps(int kiloHertz, float fraction, SNvFreqDomainSubSteps* out) {
    int c = -kiloHertz;
    int s0 = 0;
    if (fraction < 0.5625f) {
        s0 = static_cast<int>(8.0f * fraction + 4.5f);
    } else {
        c = -kiloHertz - 1;
        s0 = static_cast<int>(8.0f * fraction - 3.5f);
    }
    for (int l = 0; l < 8; ++l) {
        const int ref = l < s0 ? c : c + 1;
        const double centre = (l + 0.5) / 8.0 - ref;
        out->reference[l] = static_cast<int16_t>(ref);
        out->notch[l] = static_cast<int16_t>(std::round(centre));
    }
}

int32_t NvFreqDomainCheckArguments(int lengthMs, int span, const int8_t* bits) {
    if (lengthMs != 64 && lengthMs != 128 && lengthMs != 256 && lengthMs != 440 &&
        lengthMs != 512) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aFD1,%d", lengthMs);
        return ENvSearchBadLength;
    }
    if (lengthMs < span) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aFD2,%d,%d", span, lengthMs);
        return ENvSearchBadSpan;
    }
    for (int i = 0; i < 22; ++i) {
        if (bits[i] != 1 && bits[i] != -1) {
            NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aFD3,%d,%d", i, bits[i]);
            return ENvSearchBadBits;
        }
    }
    return 0;
}

// results is written only in the last stage, so a rejected or cancelled run leaves it as it was.
// The cancel flag is polled between stages; one that has begun runs to its end.
int32_t NvFreqDomainCorrelate(SNvSearchContext* context, int satellite,
                              const SNvSatPredictionList* list, float clockBiasHz,
                              const int8_t* bits, int lengthMs, int span, int16_t learnedHz,
                              SNvSearchResult* results, float smearAboveNoise, float smearBelowPeak,
                              const std::atomic<int32_t>* cancel) {
    if (Cancelled(cancel)) return ENvSearchCancelled;
    const int32_t check = NvFreqDomainCheckArguments(lengthMs, span, bits);
    if (check != 0) return check;
    const SNvSatPrediction& sat = list->entries[satellite];
    Run r{};
    r.c = context;
    r.len = lengthMs;
    r.bins = 1 << NvSearchTransformLog2(lengthMs);
    r.span = span;

    // Window, from the search's own copy of the bias and the learned offset.
    int kiloHertz = 0;
    float fraction = 0.0f;
    const float windowHz = context->clockBias + context->learnedOffset + sat.doppler;
    NvSearchSplitKiloHertz(windowHz, &kiloHertz, &fraction);
    NvFreqDomainWindowBounds(fraction, r.bins, span, &r.start, &r.end);
    if (Cancelled(cancel)) return ENvSearchCancelled;

    DopplerRows(r, sat.range, bits);
    if (Cancelled(cancel)) return ENvSearchCancelled;

    // The window decides which rows exist; this second sum decides which kilohertz they stand for.
    // It takes the caller's bias and learned offset and may differ from windowHz.
    const float hypothesisHz = static_cast<float>(learnedHz) + clockBiasHz + sat.doppler;
    NvSearchSplitKiloHertz(hypothesisHz, &kiloHertz, &fraction);
    NvFreqDomainSubSteps(kiloHertz, fraction, &r.steps);
    if (Cancelled(cancel)) return ENvSearchCancelled;
    Replica(r, sat.prn);
    if (Cancelled(cancel)) return ENvSearchCancelled;
    Noise(r);
    if (Cancelled(cancel)) return ENvSearchCancelled;
    FirstPass(r, smearAboveNoise, smearBelowPeak);
    if (Cancelled(cancel)) return ENvSearchCancelled;
    Refine(r, sat, hypothesisHz, results);
    return 0;
}

// Symbols are added into the words, so transposed has to be zeroed before the call. Each word
// position gets eight planes of 2 bits a millisecond, eight milliseconds to a word: millisecond 13
// goes to byte 2 of its plane at bit 10.
void NvSearchTransposeSamples(const uint8_t* stream, uint8_t* transposed, int lengthMs,
                              int wordsPerMs) {
    const int plane = lengthMs / 4;
    for (int w = 0; w < wordsPerMs; ++w) {
        uint8_t* row = transposed + 2 * lengthMs * w;
        for (int m = 0; m < lengthMs; ++m) {
            const uint16_t word = NvGetLe16(stream + 256 * m + 2 * w);
            const int at = 2 * (m / 8);
            const int bit = 2 * (m % 8);
            for (int p = 0; p < 8; ++p) {
                uint8_t* place = row + plane * p + at;
                const uint16_t symbol = static_cast<uint16_t>((word >> kPlaneBit[p]) & 3);
                NvPutLe16(place, static_cast<uint16_t>(NvGetLe16(place) + (symbol << bit)));
            }
        }
    }
}

// The low bit of a symbol becomes the real part and the high bit the imaginary part, a set bit
// giving -16384. Row j holds one code position over all milliseconds, ready for the transform.
void NvSearchGatherRows(const uint8_t* transposed, int16_t* gather, int block, int lengthMs) {
    const int plane = lengthMs / 4;
    const uint8_t* row = transposed + 2 * lengthMs * block;
    for (int j = 0; j < 8; ++j) {
        int16_t* out = gather + 2 * lengthMs * j;
        for (int m = 0; m < lengthMs; ++m) {
            const uint16_t word = NvGetLe16(row + plane * j + 2 * (m / 8));
            const int bit = 2 * (m % 8);
            out[2 * m] = (word >> bit) & 1 ? int16_t{-16384} : int16_t{16384};
            out[2 * m + 1] = (word >> (bit + 1)) & 1 ? int16_t{-16384} : int16_t{16384};
        }
    }
}

// Brings a typical component to about 4 within the nibble's -8..7. A mean of 65536 is an RMS of
// 256: log2 gives 8, less 2 is 6, and 256 >> 6 = 4. An empty spectrum returns 0 before the
// logarithm.
int NvSearchRowShift(const int16_t* spectrum, int bins) {
    const int a = bins / 32;
    int64_t sum = 0;
    for (int i = 0; i < 32; ++i) {
        const int64_t re = spectrum[2 * a * i];
        const int64_t im = spectrum[2 * a * i + 1];
        sum += re * re + im * im;
    }
    const int64_t mean = sum / 63;
    if (mean <= 0) return 0;
    const int shift =
        static_cast<int>(0.7213477083504654 * std::log(static_cast<double>(mean)) + 0.5) - 2;
    return std::clamp(shift, 0, 12);
}

void NvSearchPackWindowBins(const int16_t* spectrum, uint8_t* accumulator, int bins, int shift,
                            int start, int end, int row) {
    for (int b = start; b < end; ++b) {
        const int k = b % bins;
        const uint8_t re = Nibble(spectrum[2 * k], shift);
        const uint8_t im = Nibble(spectrum[2 * k + 1], shift);
        accumulator[8 * k + row] = static_cast<uint8_t>(re | (im << 4));
    }
}

// Turns block order into Doppler order: each block adds 8 bytes to the row of its bin. Bins
// outside the window are not written and keep what an earlier run left, so the first pass and the
// Doppler fit test InWindow.
void NvSearchCopyWindowBins(const uint8_t* accumulator, uint8_t* rows, int block, int start,
                            int end, int bins) {
    for (int b = start; b < end; ++b) {
        const int k = b % bins;
        std::memcpy(rows + kNvSearchRowBytes * k + 8 * block, accumulator + 8 * k, 8);
    }
}

void NvSearchUnpackDopplerRow(const uint8_t* rows, int16_t* output, int row, int shift) {
    const uint8_t* in = rows + kNvSearchRowBytes * row;
    for (int n = 0; n < kNvSearchRowBytes; ++n) {
        const int32_t re = static_cast<int32_t>(static_cast<uint32_t>(in[n] & 0xF) << 28) >> 28;
        const int32_t im = static_cast<int32_t>(static_cast<uint32_t>(in[n] >> 4) << 28) >> 28;
        output[2 * n] = shift >= 32 ? int16_t{0} : Low16(nvdsp::Shl32(re, shift));
        output[2 * n + 1] = shift >= 32 ? int16_t{0} : Low16(nvdsp::Shl32(im, shift));
    }
}

// Resamples the chips to 1024 points, reversed in time so that a product of spectra is a
// correlation. For i = 2, b is 16, so j = 2 and m = 7: point 1023 gets 14201 x code[2] + 18566 x
// code[1].
void NvSearchReplicaResample(const int16_t* code, int16_t* output) {
    output[0] = Low16(14170 * code[0] + 18597 * code[1]);
    output[1] = 0;
    for (int i = 2; i <= 1024; ++i) {
        const int16_t b = static_cast<int16_t>((32736 * i - 31712) >> 11);
        const int j = static_cast<int>(
            std::ceil(static_cast<double>(static_cast<float>((b + 7.0) * 0.0625))));
        const int m = (b + 7) % 16;
        const int32_t w = kReplicaWeights[15 - m];
        output[2 * (1025 - i)] = Low16((32767 - w) * code[j] + w * code[j - 1]);
        output[2 * (1025 - i) + 1] = 0;
    }
}

void NvSearchCodeSpectrum(int prn, int16_t* scratch, int16_t* spectrum) {
    int16_t code[1025];
    code[0] = 0;
    code[1024] = 0;
    NvCaCodeByTaps(prn, code + 1);
    NvSearchReplicaResample(code, scratch);
    NvFftForward(scratch, spectrum, 10);
}

void NvSearchCountAbove(const int16_t* pairs, uint16_t* count, int n, int32_t threshold) {
    uint16_t above = 0;
    for (int k = 0; k < n; ++k) {
        const int32_t re = pairs[2 * k];
        const int32_t im = pairs[2 * k + 1];
        if (nvdsp::Add32(re * re, im * im) > threshold) ++above;
    }
    *count = above;
}
