/*
 * Recovers the bit transitions of a two-phase signal from complex 8-bit values. A squared FFT
 * gives the starting carrier bin and phase, with the caller's Doppler as the fallback when the
 * peak is weak. Run then walks the values one bit at a time: a short filter centred on the carrier
 * feeds a phase loop, the loop's phasors turn the values upright, and the sign of their sum is the
 * decision. Angles of those sums are gathered in groups and looked up as confidences. NvBitDetect
 * carves all working memory from the caller's pad and finally reduces decisions to changes between
 * neighbours, because the absolute sign cannot be known.
 */
#include "BitDetect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MathUtiles.h"
#include "MathUtilesFloat.h"
#include "NvDspServices.h"
#include "NvFft.h"
#include "NvLog.h"
#include "NvMathFixed.h"
#include "NvNavWords.h"

namespace {

constexpr int32_t kMinValues = 256;
constexpr int32_t kTaps = 5;              // F
constexpr int32_t kDelay = 2;             // D
constexpr int32_t kQ = 12;                // working Q
constexpr int32_t kTwoPi = 25734;         // 2 pi in Q12
constexpr int32_t kTwoPiDivisor = 25735;  // 2 pi in Q12 for the frequency re-estimate
constexpr int32_t kHalfPi = 6433;         // pi / 2 in Q12
constexpr int32_t kGroup = 6;
constexpr int32_t kInverseGroup = 819;  // 1/5 in Q12
constexpr int32_t kRows = 18, kColumns = 9;
// Table rows and columns per radian in Q12: 18 / (pi / 2) = 11.459 and 9 / (pi / 2) = 5.730. A row
// therefore spans 5 degrees of angle and a column 10 degrees of spread.
constexpr int32_t kRowFactor = 46937, kColumnFactor = 23468;
// 256 / (2 pi) in Q10. Together with the Q12 of the angle this makes the shift by 22 in
// CorrectPhase.
constexpr int32_t kPhaseToStep = 41722;
constexpr int32_t kEstimateOffset = 1024;
// Four arrays of 4096 bytes each: FFT input, FFT output, bin powers and their sorted copy.
constexpr int32_t kEstimateBytes = 16 * 1024;
constexpr int32_t kFftSize = 1024;
constexpr int32_t kNoiseBins = 972;  // 0.95 x 1024
constexpr int32_t kMinSnrMilliDb = 12000;
// Values 485 to 500 inclusive are 16 phasors, exactly the size of State::history; widening the
// range needs a larger array.
constexpr int32_t kReestimateFirst = 485, kReestimateAt = 500;
constexpr int32_t kIntegratorLimit = 2147483647 - 1 - 32768;
constexpr double kLoopBandwidthHz = 20.0;
// Run returns either a bit count or this status, and NvBitDetect tells them apart by sign, so it
// has to be negative.
constexpr NvStatus kFailed = ENvGeneralFailure;

// Rows go by the size of the bit's angle, columns by the spread of its group. Only the first 5 of
// the 9 columns are stored; GroupConfidences gives 0 for the others.
constexpr uint8_t kConfidence[kRows][5] = {
    {120, 75, 37, 23, 12}, {120, 74, 37, 23, 12}, {120, 72, 36, 22, 12}, {120, 70, 36, 22, 12},
    {120, 67, 34, 21, 11}, {120, 63, 33, 20, 11}, {120, 59, 31, 19, 10}, {120, 55, 29, 18, 10},
    {117, 50, 27, 17, 9},  {98, 45, 25, 15, 8},   {77, 40, 22, 14, 8},   {58, 35, 19, 12, 7},
    {39, 29, 17, 11, 6},   {23, 24, 14, 9, 5},    {10, 19, 11, 7, 4},    {0, 14, 8, 5, 3},
    {0, 9, 5, 3, 2},       {0, 0, 0, 0, 0},
};

inline int32_t Align4(int32_t n) {
    return (n + 3) & ~3;
}

// Everything a detection changes, carved from the caller's pad.
struct State {
    // configuration
    int32_t sampleRate;
    // Loop gains set by BuildConfiguration: k1 (integral) and k2 (proportional) in Q7, k3 (the
    // time step in seconds) in Q15.
    int32_t k1, k2, k3;
    NvFixedComplex prototype[kTaps];
    NvFixedComplex taps[kTaps];
    // oscillator and loop
    int32_t phase;      // 0..65535
    // In 1/65536 cycle, like phase. Set once from the carrier bin; the loop corrects phase and
    // leaves this step alone.
    int32_t frequency;  // phase step a value
    int32_t integrator;
    // angle statistics
    int32_t angles[kGroup];
    // Angles waiting for a confidence; GroupConfidences empties them, so the count stays within
    // kGroup.
    int32_t stored;
    int32_t previousSpread;  // -1: none yet
    // frequency re-estimation
    NvFixedComplex history[16];
    int32_t seen;
    int32_t historyIndex;
};

// Has to pass before Run, since Phasor reads the table without checking the status of the getter.
bool TablesReady() {
    NvFixedComplex* table = nullptr;
    int32_t size = 0, q = 0, log2 = 0;
    if (NvMathFixedGetExponentTable(&table, &size, &q, &log2) != ENvOk || table == nullptr)
        return false;
    return table[0].real > 32000 && table[64].imaginary > 32000;  // cos 0 and sin pi/2 in Q15
}

NvStatus BuildConfiguration(State* s, int32_t n) {
    // 50 bits a second, so 20 values a bit gives 1000 values a second.
    s->sampleRate = static_cast<int32_t>(n * 0.05 * 1000);
    const double t = 1.0 / s->sampleRate;
    static const double kWindow[kTaps] = {0.101614342737728, 0.303460019786301, 0.413787484809483,
                                          0.303460019786301, 0.101614342737728};
    // The window is scaled so that the taps sum to one half: 170, 508, 692, 508, 170 add up to
    // 2048 in Q12.
    for (int32_t i = 0; i < kTaps; ++i) {
        s->prototype[i].real =
            static_cast<int32_t>(std::floor(kWindow[i] * 0.40851802240428603 * 4096 + 0.5));
        s->prototype[i].imaginary = 0;
    }
    if (s->sampleRate < 0) return kFailed;
    if (kLoopBandwidthHz < 0.1 || kLoopBandwidthHz > 125.0 || t < 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "NvBitDetect", "loop bandwidth");
        return kFailed;
    }
    // Natural frequency of a second-order loop, bandwidth / 0.53. At 20 values a bit, wn is 37.74
    // and the gains come out as k1 = 182, k2 = 6830 and k3 = 33.
    const double wn = kLoopBandwidthHz * 1.8867924528301885;
    s->k1 = static_cast<int32_t>(std::floor(wn * wn * t * 128.0 + 0.5));
    s->k2 = static_cast<int32_t>(std::floor(wn * 1.414 * 128.0 + 0.5));
    s->k3 = static_cast<int32_t>(std::floor(32768.0 * t + 0.5));
    return ENvOk;
}

// Taps centred on f (1/4096 cycle a value).
NvStatus CentreFilter(State* s, int32_t f) {
    // The rotation starts from the prototype each time, so repeated re-centring does not pile up
    // rounding errors in the taps.
    NvFixedComplex rotated[kTaps];
    int32_t applied = 0;
    if (NvMathFixedComplexExponentMult(rotated, &applied, s->prototype, kTaps, f, kQ) != ENvOk)
        return kFailed;
    // Turns the taps back by the phase gained over kDelay values, so that the middle tap has no
    // phase of its own and the filter does not bias the loop. With applied = 1024, a quarter
    // cycle, two values gain half a turn and phi is 12867, also half a turn. Above 2048 the
    // product is negative and one full turn is added.
    int32_t phi =
        static_cast<int32_t>((static_cast<int64_t>(4096 - kDelay * applied) * kTwoPi) >> 12);
    if (phi < 0) phi += kTwoPi;
    if (NvMathFixedExponentConstMult(s->taps, rotated, kTaps, phi, kQ) != ENvOk) return kFailed;
    return ENvOk;
}

// The top 8 bits of the phase pick one of 256 table entries, and the shift by 3 takes Q15 to Q12.
// Phase 16384 picks entry 64, a quarter turn.
NvFixedComplex Phasor(int32_t phase) {
    NvFixedComplex* table = nullptr;
    int32_t size = 0, q = 0, log2 = 0;
    NvMathFixedGetExponentTable(&table, &size, &q, &log2);
    const NvFixedComplex e = table[(phase >> 8) & 0xFF];
    return NvFixedComplex{e.real >> 3, e.imaginary >> 3};
}

// Adds c, an angle in Q12 radians, to the phase, rounded to 1/256 turn. For c = 6433, a quarter
// turn, step is 64 and the phase moves by 16384. Corrections of 50 or less in size round to
// nothing. Only one wrap is applied, so a larger jump is reported as a failure.
NvStatus CorrectPhase(State* s, int32_t c) {
    const int64_t step = ((int64_t{1} << 21) + static_cast<int64_t>(c) * kPhaseToStep) >> 22;
    int64_t p = s->phase + (step << 8);
    if (p >= 65536)
        p -= 65536;
    else if (p < 0)
        p += 65536;
    if (p < 0 || p >= 65536) return kFailed;
    s->phase = static_cast<int32_t>(p);
    return ENvOk;
}

// Reads the first kMinValues complex values. A weak carrier is not an error: the status is ENvOk
// with *bin = -1, and *phase is left unwritten.
NvStatus Estimate(const int8_t* values, uint8_t* scratch, int32_t scratchSize, int32_t* bin,
                  int32_t* phase, int32_t* snr) {
    if (scratchSize < kEstimateOffset + kEstimateBytes) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "NvBitDetect", "estimator scratch %d",
                   scratchSize);
        return kFailed;
    }
    int16_t* in = reinterpret_cast<int16_t*>(scratch + kEstimateOffset);
    int16_t* out = in + 2 * kFftSize;
    int32_t* power = reinterpret_cast<int32_t*>(out + 2 * kFftSize);
    int32_t* sorted = power + kFftSize;
    std::memset(in, 0, 2 * kFftSize * sizeof(int16_t));
    uint32_t largest = 0;
    // Squaring cancels the data, since +a and -a have the same square, and leaves a line at twice
    // the carrier frequency and phase. The other 768 inputs stay zero, which gives a finer bin
    // grid.
    for (int32_t k = 0; k < kMinValues; ++k) {
        const int32_t re = values[2 * k], im = values[2 * k + 1];
        in[2 * k] = static_cast<int16_t>(static_cast<uint16_t>(re * re - im * im));
        in[2 * k + 1] = static_cast<int16_t>(static_cast<uint16_t>(2 * re * im));
        largest = std::max<uint32_t>(largest, static_cast<uint32_t>(std::abs(in[2 * k])));
        largest = std::max<uint32_t>(largest, static_cast<uint32_t>(std::abs(in[2 * k + 1])));
    }
    // Scales the block to use the 16-bit range of the FFT. A largest value of 100 has 25 leading
    // zeros, so the shift is 8 and it becomes 25600.
    const int32_t shift = NvCountLeadingZeros(largest) - 17;  // top bit to bit 14
    for (int32_t i = 0; i < 2 * kMinValues; ++i) {
        const int32_t v = in[i];
        in[i] =
            static_cast<int16_t>(shift >= 0 ? (shift >= 16 ? 0 : v * (1 << shift)) : v >> -shift);
    }
    NvFftForward(in, out, 10);
    int32_t peak = 0, peakBin = 0;
    for (int32_t k = 0; k < kFftSize; ++k) {
        const int32_t re = out[2 * k], im = out[2 * k + 1];
        // Each square can reach 2^30, so both are halved before adding to keep the sum within
        // int32_t.
        power[k] = ((re * re) >> 1) + ((im * im) >> 1);
        if (power[k] > peak) {
            peak = power[k];
            peakBin = k;
        }
    }
    // Sorts a copy so the noise mean can leave out the 52 strongest bins, which hold the carrier
    // line and its skirts. A peak 20 times the mean gives 13010 mdB and passes; 10 times gives
    // 10000 and is refused.
    std::memcpy(sorted, power, kFftSize * sizeof(int32_t));
    NvHeapSort(sorted, kFftSize, sizeof(int32_t), NvCompareInt);
    double mean = 0.0;
    for (int32_t k = 0; k < kNoiseBins; ++k) mean += sorted[k];
    mean /= kNoiseBins;
    *snr = mean == 0.0 ? 0 : static_cast<int32_t>(10.0 * std::log10(peak / mean) * 1000.0);
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "NvBitDetect", "carrier SNR %d mdB", *snr);
    if (*snr <= 0 || peak == 0 || *snr < kMinSnrMilliDb) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "NvBitDetect",
                   "carrier estimate refused (%d mdB, peak %d)", *snr, peak);
        *bin = -1;
        return ENvOk;
    }
    *bin = peakBin < 512 ? peakBin / 2 : (peakBin > 512 ? (peakBin + 1024) / 2 : 512);
    *phase = NvMathCordicAtan2(out[2 * peakBin], out[2 * peakBin + 1], 7, kQ) / 2;
    return ENvOk;
}

// Confidences of the stored angles, appended at *confidences.
NvStatus GroupConfidences(State* s, bool useSpread, uint8_t** confidences) {
    int32_t spread = s->previousSpread;
    if (useSpread) {
        if (NvMathFixedStd(&spread, s->angles, kGroup, kInverseGroup, 16, kQ) != ENvOk)
            return kFailed;
        if (s->previousSpread < 0) s->previousSpread = spread;
        // Averages with the running value, so old groups fade by half each time: 1000 followed by
        // 2000 gives 1500. The first group is averaged with itself and stays unchanged.
        spread = (spread + s->previousSpread) >> 1;
        s->previousSpread = spread;
    }
    if (spread > kHalfPi || spread < 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "NvBitDetect", "spread %d", spread);
        return kFailed;
    }
    for (int32_t i = 0; i < s->stored; ++i) {
        int32_t row = 0, column = 0;
        if (NvMathFixedGetTableKey(&row, std::abs(s->angles[i]), 0, kHalfPi, kRows, kRowFactor,
                                   kQ) != ENvOk ||
            NvMathFixedGetTableKey(&column, spread, 0, kHalfPi, kColumns, kColumnFactor, kQ) !=
                ENvOk ||
            row >= kRows || column >= kColumns) {
            return kFailed;
        }
        *(*confidences)++ = column < 5 ? kConfidence[row][column] : 0;
    }
    s->stored = 0;
    return ENvOk;
}

// Pointers into the caller's work pad; nothing here is owned.
struct Detection {
    State* s;
    int8_t* decisions;
    uint8_t* confidences;
    uint8_t* scratch;
    int32_t scratchSize;
};

// Returns the number of bits decided, which can be one less than the number of slots, or a
// negative status.
NvStatus Run(const Detection& d, const SNvBitDetectInput& in) {
    State* s = d.s;
    const int32_t n = in.valuesPerBit;
    const int32_t v = in.valueCount;
    int32_t bin = -1, phase = 0, snr = 0;
    if (Estimate(in.values, d.scratch, d.scratchSize, &bin, &phase, &snr) != ENvOk) return kFailed;
    if (bin < 0) {
        // Doppler as a fraction of the value rate, in 1024 bins. At 20 values a bit, -30 Hz gives
        // -30 and wraps to 994.
        bin = static_cast<int32_t>((in.residualDopplerHz / (n * 50.0)) * 1024.0);
        if (bin < 0) bin += 1024;
        phase = 0;
    }
    if (bin > 1023) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "NvBitDetect", "carrier bin %d", bin);
        return kFailed;
    }
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "NvBitDetect", "carrier bin %d", bin);
    // The same frequency in three units: bins of 1/1024 cycle, f in 1/4096 and the oscillator step
    // in 1/65536. Bin 100 gives 400 and 6400.
    const int32_t f = 4 * bin;
    if (CentreFilter(s, f) != ENvOk) return kFailed;
    s->frequency = f << 4;
    s->phase = 0;
    if (CorrectPhase(s, phase) != ENvOk) return kFailed;
    s->integrator = 0;
    s->stored = 0;
    s->previousSpread = -1;
    s->seen = 0;
    s->historyIndex = 0;

    // One bit plus the filter's overlap, so that the filter yields n outputs per window.
    const int32_t window = kTaps + n - 1;
    const int32_t need = std::max(8 * n, kEstimateOffset + kEstimateBytes) + (2 * window + n) * 8;
    if (d.scratchSize < need || v <= 0 || n <= 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "NvBitDetect", "loop scratch %d of %d",
                   d.scratchSize, need);
        return kFailed;
    }
    // The loop buffers overwrite the estimator's arrays, which are finished with once bin and
    // phase are known.
    NvFixedComplex* w = reinterpret_cast<NvFixedComplex*>(d.scratch);
    NvFixedComplex* normal = w + window;
    NvFixedComplex* phasors = normal + window;
    NvFixedComplex* filtered = phasors + n;
    std::memset(w, 0, window * sizeof(NvFixedComplex));
    auto load = [&](int32_t first, int32_t at, int32_t most) {
        int32_t loaded = 0;
        for (int32_t i = 0; i < most && first + i < v; ++i, ++loaded) {
            // Times 32 brings full scale of 8 bits close to 1.0 in Q12: 127 becomes 4064.
            w[at + i].real = in.values[2 * (first + i)] * 32;
            w[at + i].imaginary = in.values[2 * (first + i) + 1] * 32;
        }
        return loaded;
    };
    // Value 0 goes to w[2] behind two zeros, with kDelay values of look-ahead at the end. Output k
    // of the filter is then centred on value k, which sits at w[kDelay + k].
    int32_t loaded = load(0, kTaps - 1 - kDelay, n + kDelay);
    uint8_t* confidences = d.confidences;
    int32_t decision = 1;
    int32_t bit = 0;
    while (loaded > 0) {
        NvMathFixedComplexNormalize(normal, w, window, kQ);
        int32_t outputs = 0;
        if (NvMathFixedComplexFIR(filtered, &outputs, normal, window, s->taps, kTaps, kQ) != ENvOk)
            return kFailed;
        for (int32_t k = 0; k < n; ++k) {
            NvFixedComplex y;
            NvMathFixedComplexNormalize(&y, &filtered[k], 1, kQ);
            const NvFixedComplex p = Phasor(s->phase);
            const NvFixedComplex conj{p.real, -p.imaginary};
            NvFixedComplex z;
            NvMathFixedComplexMult(&z, &y, &conj, kQ);
            if (z.real < -32768 || z.real > 32767 || z.imaginary < -32768 || z.imaginary > 32767) {
                NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "NvBitDetect",
                           "loop product out of range");
                return kFailed;
            }
            NvMathFixedComplexNormalize(&z, &z, 1, kQ);
            // re * im / (re^2 + im^2) is half the sine of twice the phase error. Flipping the bit
            // negates both parts and leaves the quotient unchanged, so data does not disturb the
            // loop.
            const int32_t num = (z.real * z.imaginary) >> 12;
            const int32_t den = ((z.real * z.real) >> 12) + ((z.imaginary * z.imaginary) >> 12);
            int32_t e = 0;
            // A zero denominator leaves the error at 0 and the loop coasts, as on zero padding.
            if (den != 0 && NvMathFixedDiv(&e, num, den, kQ, 32) != ENvOk) return kFailed;
            const int32_t i = NvMathFixedShiftRight(e * s->k1, 7);
            // Added in 64 bits so that the limit is tested before the value is narrowed.
            const int64_t next = static_cast<int64_t>(s->integrator) + i;
            if (next > kIntegratorLimit || next < -kIntegratorLimit) {
                NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "NvBitDetect", "loop integrator overflow");
                return kFailed;
            }
            s->integrator = static_cast<int32_t>(next);
            // Integral plus proportional term, then times the time step. At 20 values a bit and an
            // empty integrator, e = 2048 gives 1456 + 109280 = 110736, and times 33 / 32768 that
            // is c = 111.
            const int64_t sum = static_cast<int64_t>(NvMathFixedShiftRight(s->integrator, 1)) +
                                NvMathFixedShiftRight(e * s->k2, 7);
            const int64_t product = sum * s->k3;
            // Shifts the magnitude so that both signs round toward zero; a plain shift of a
            // negative product would pull the phase steadily one way.
            const int32_t c =
                static_cast<int32_t>(product < 0 ? -((-product) >> 15) : product >> 15);
            if (CorrectPhase(s, c) != ENvOk) return kFailed;
            // Kept after the correction and before the advance, so it is the phasor that belongs
            // to value k.
            phasors[k] = Phasor(s->phase);
            s->phase += s->frequency;
            // One subtraction is enough, because the phase and the step are both below 65536.
            if (s->phase >= 65536) s->phase -= 65536;
            if (s->phase < 0 || s->phase >= 65536) return kFailed;
        }
        for (int32_t k = 0; k < n; ++k) {
            ++s->seen;
            // The count runs on across bits, so the 16 phasors may come from more than one bit.
            if (s->seen >= kReestimateFirst && s->seen <= kReestimateAt)
                s->history[s->historyIndex++] = phasors[k];
            if (s->seen == kReestimateAt) {
                int32_t angle = 0;
                for (int32_t m = 0; m < 15; ++m) {
                    // Each phasor times the conjugate of the one before gives the turn between
                    // neighbours.
                    const NvFixedComplex conj{s->history[m].real, -s->history[m].imaginary};
                    NvFixedComplex r;
                    NvMathFixedComplexMult(&r, &s->history[m + 1], &conj, kQ);
                    angle += NvMathCordicAtan2(r.real, r.imaginary, 7, kQ);
                }
                int32_t fr = 0;
                if (NvMathFixedDiv(&fr, angle >> 4, kTwoPiDivisor, kQ, 32) != ENvOk) return kFailed;
                if (fr < 0) fr += 4096;
                NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "NvBitDetect",
                           "re-estimated frequency %d", fr);
                // This bit has already been filtered, so the new taps act from the next one. The
                // oscillator step is not touched.
                if (CentreFilter(s, fr) != ENvOk) return kFailed;
                s->seen = 0;
                s->historyIndex = 0;
            }
        }
        // Sums the normalised input rather than the filter output; the filter serves only the
        // loop. The kDelay offset lines each value up with its phasor.
        NvFixedComplex sum{0, 0};
        for (int32_t k = 0; k < n; ++k) {
            const NvFixedComplex conj{phasors[k].real, -phasors[k].imaginary};
            NvMathFixedComplexMultAcc(&sum, &normal[kDelay + k], &conj, kQ);
        }
        int32_t angle = kHalfPi;
        if (sum.real != 0) {
            decision = sum.real > 0 ? 1 : -1;
            const int32_t x = sum.real > 0 ? sum.real : -sum.real;
            // Multiplying by the decision folds the sum into the right half plane, so the angle
            // measures the distance from the nearer of the two phases, not the bit itself.
            angle = NvMathCordicAtan(x, sum.imaginary * decision, 7, kQ);
        }
        // Re S of exactly 0 keeps the previous decision (+1 for the first bit).
        d.decisions[bit] = static_cast<int8_t>(decision);
        if (std::abs(angle) > kHalfPi || s->stored >= kGroup) return kFailed;
        s->angles[s->stored++] = angle;
        if (s->stored == kGroup && GroupConfidences(s, true, &confidences) != ENvOk) return kFailed;
        ++bit;
        // Keeps the last 4 values as filter history and look-ahead. The cleared tail makes a short
        // final load end in zeros.
        std::memmove(w, w + n, (window - n) * sizeof(NvFixedComplex));
        std::memset(w + window - n, 0, n * sizeof(NvFixedComplex));
        // The next value not yet loaded. With 262 values at 20 a bit, this reaches 262 after 13
        // bits and stops, although slot 14 still holds 2 look-ahead values.
        const int32_t next = kDelay + bit * n;
        if (next >= v) break;
        loaded = load(next, window - n, n);
    }
    if (s->stored > 0 && GroupConfidences(s, false, &confidences) != ENvOk) return kFailed;
    return bit;
}

}  // namespace

// Sized for up to 20 values a bit; Run checks the real need, which grows with valuesPerBit.
uint32_t NvBitDetectGetWorkPadSize(void) {
    const int32_t scratch =
        std::max(8 * 20, kEstimateOffset + kEstimateBytes) + (2 * (kTaps + 20 - 1) + 20) * 8;
    const int32_t need =
        Align4(static_cast<int32_t>(sizeof(State))) + 2 * Align4(kNvBitDetectMaxBits) + scratch;
    return static_cast<uint32_t>(std::max(need, 19352));
}

uint32_t NvHowJobGetWorkPadSize(void) {
    return std::max<uint32_t>(43588,
                              NvBitDetectGetWorkPadSize() + NvNavBitsGetWorkPadSize() + 2 * 1024);
}

// The caller provides at least 256 complex values and 17408 bytes of scratch; a refused carrier
// comes back as ENvOk with *bin = -1.
NvStatus NvBitDetectEstimateCarrier(const int8_t* values, uint8_t* scratch, int32_t scratchSize,
                                    int32_t* bin, int32_t* phaseQ12, int32_t* snrMilliDb) {
    if (values == nullptr || scratch == nullptr || bin == nullptr || phaseQ12 == nullptr ||
        snrMilliDb == nullptr) {
        return kFailed;
    }
    return Estimate(values, scratch, scratchSize, bin, phaseQ12, snrMilliDb);
}

// Pad layout: State, decisions, confidences, then scratch, each rounded up to 4 bytes. The pad
// itself must be aligned for State, since the pieces are used in place.
NvStatus NvBitDetect(uint8_t* workPad, int32_t workPadSize, const SNvBitDetectInput* input, int32_t,
                     SNvBitDetectResult* result) {
    if (input == nullptr || result == nullptr || input->values == nullptr) return kFailed;
    if (input->valueCount < kMinValues) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "NvBitDetect", "%d values", input->valueCount);
        return ENvDataNotValid;
    }
    const int32_t n = input->valuesPerBit;
    if (n <= 0 || workPad == nullptr || workPadSize <= 0) {
        result->valid = 0;
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "NvBitDetect", "values per bit %d", n);
        return kFailed;
    }
    // A started bit counts as a whole slot: 262 values at 20 a bit make 14.
    const int32_t bits = static_cast<int32_t>(
        std::ceil(static_cast<float>(input->valueCount) / static_cast<float>(n)));
    const int32_t stateBytes = Align4(static_cast<int32_t>(sizeof(State)));
    const int32_t piece = Align4(bits);
    if (workPadSize < stateBytes + 2 * piece) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "NvBitDetect", "work pad %d", workPadSize);
        return kFailed;
    }
    Detection d;
    d.s = reinterpret_cast<State*>(workPad);
    std::memset(d.s, 0, sizeof(State));
    if (BuildConfiguration(d.s, n) != ENvOk) {
        result->valid = 0;
        return kFailed;
    }
    d.decisions = reinterpret_cast<int8_t*>(workPad + stateBytes);
    d.confidences = workPad + stateBytes + piece;
    d.scratch = workPad + stateBytes + 2 * piece;
    d.scratchSize = workPadSize - stateBytes - 2 * piece;
    if (!TablesReady()) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "NvBitDetect", "fixed-point tables not built");
        return kFailed;
    }
    std::memset(d.decisions, 0, piece);
    std::memset(d.confidences, 0, piece);
    const int32_t made = Run(d, *input);
    if (made < 0) return kFailed;
    // A last slot the loop never reached repeats the previous decision, with no confidence.
    for (int32_t b = made; b < bits; ++b) {
        d.decisions[b] = b > 0 ? d.decisions[b - 1] : 1;
        d.confidences[b] = 0;
    }
    result->valid = 1;
    // There is one transition fewer than there are bits.
    result->count = static_cast<int16_t>(bits - 1);
    if (d.scratchSize < 2 * piece || result->transitions == nullptr ||
        result->confidences == nullptr) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "NvBitDetect", "output scratch");
        return kFailed;
    }
    uint8_t* flags = d.scratch;
    uint8_t* minimum = d.scratch + piece;
    // Comparing neighbours removes the unknown overall sign: +1, +1, -1 and its inverse both give
    // 0, 1. A transition is only as sure as the weaker of its two bits, hence the minimum.
    for (int32_t i = 0; i + 1 < bits; ++i) {
        flags[i] = d.decisions[i + 1] != d.decisions[i] ? 1 : 0;
        minimum[i] = std::min(d.confidences[i], d.confidences[i + 1]);
    }
    std::memcpy(result->transitions, flags, bits - 1);
    std::memcpy(result->confidences, minimum, bits - 1);
    return ENvOk;
}
