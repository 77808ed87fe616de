/*
 * Finds a known bit pattern in samples taken every 2 ms, and offers a median and a clustered
 * weighted mean for combining estimates. NvHowCorrelate takes a tap and its two neighbours in
 * turn: it correlates successive blocks with the pattern in the frequency domain for each
 * frequency hypothesis, recomputes the block around the best lag, and keeps the tap only if
 * NvHowCoherenceCheck accepts it. These steps reuse the buffers of one SNvHowWork, so a result
 * must be consumed before the next step overwrites it. The median and consensus helpers work on
 * stack copies, apart from that path.
 */
#include "NvHowCorrelate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "NvDspWrap.h"
#include "NvFft.h"
#include "NvLog.h"
#include "NvMathFloat.h"

using nvdsp::Low16;

namespace {

constexpr double kPi = 3.141592653589793;
// The highest level exceeded selects the threshold in dB at the same index: 9 exceeds 3, 6 and 8,
// so entry 2 gives 10; 12 also exceeds 11 and gives 11.
constexpr float kLevels[6] = {3.0f, 6.0f, 8.0f, 11.0f, 14.0f, 17.0f};
constexpr float kThresholds[6] = {10.0f, 10.0f, 10.0f, 11.0f, 11.0f, 11.0f};
// The consensus sorts a copy on the stack: more estimates than satellites
// could ever give are refused.
constexpr int kConsensusMax = 64;

int16_t Sat16(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

// After the shift each part is at most 2^29 in magnitude, so the sum of squares can reach 2^59 and
// needs 64 bits.
int64_t Power64(int32_t re, int32_t im) {
    const int64_t r = re >> 2;
    const int64_t i = im >> 2;
    return r * r + i * i;
}

float PowerFloat(const int32_t* pair) {
    const float r = static_cast<float>(pair[0] >> 2);
    const float i = static_cast<float>(pair[1] >> 2);
    return r * r + i * i;
}

// Samples of one tap: the second byte real, the first imaginary, times 256.
void ReadBlock(const int8_t* stream, int32_t tap, int32_t step, int32_t first, int16_t* out) {
    // tap and step count two-byte pairs, and the index is widened before the multiplication so
    // that a long stream cannot overflow it.
    for (int n = 0; n < kNvHowBlock; ++n) {
        const int8_t* e =
            stream + 2 * (static_cast<int64_t>(tap) + static_cast<int64_t>(first + n) * step);
        out[2 * n] = Low16(e[1] * 256);
        out[2 * n + 1] = Low16(e[0] * 256);
    }
}

// Each bit becomes a run of real samples at plus or minus 16384, and the rest of the block stays
// zero. Conjugating the spectrum makes the later bin-by-bin product a correlation instead of a
// convolution. Bits must be 1 or -1: NvHowCoherenceCheck inverts the samples for every value other
// than 1, so a 0 would be treated differently in the two places.
void BuildReference(const int8_t* bits, SNvHowWork* w) {
    std::memset(w->product, 0, sizeof w->product);
    for (int i = 0; i < kNvHowBits; ++i) {
        for (int k = 0; k < kNvHowBitSamples; ++k)
            w->product[2 * (i * kNvHowBitSamples + k)] = Low16(bits[i] * 16384);
    }
    NvFftForward(w->product, w->reference, 10);
    for (int k = 0; k < kNvHowBlock; ++k) w->reference[2 * k + 1] = Low16(-w->reference[2 * k + 1]);
}

// Largest-magnitude part, normalised into 16 bits: the shift applied.
int NormaliseTo16(const int32_t* v, int16_t* out, int pairs) {
    // Values already within 16 bits are left alone. Otherwise the rounded logarithm plus one
    // leaves headroom: a maximum of 100000 gives log2(4.05) + 0.5 = 2.52, so the shift is 3 and
    // the maximum becomes 12500.
    int64_t m = 0;
    for (int k = 0; k < 2 * pairs; ++k) m = std::max<int64_t>(m, std::llabs(v[k]));
    int shift = 0;
    if (m >= 32768)
        shift = static_cast<int>(std::log2(static_cast<double>(m) / 32767.0 + 1.0) + 0.5) + 1;
    for (int k = 0; k < 2 * pairs; ++k) out[k] = Sat16(v[k] >> std::min(shift, 31));
    return shift;
}

}  // namespace

uint32_t NvHowGetWorkSize(void) {
    return sizeof(SNvHowWork);
}

// Rotating the index into x moves its spectrum down by rotation bins, which removes that frequency
// before the product with the conjugated reference r. count must be 1024, since the inverse
// transform has a fixed size. output doubles as storage for the 32-bit products, so it must not
// overlap x or r.
void NvCircularCorrelate1024(const int16_t* x, const int16_t* r, int32_t* output, int rotation,
                             int count, int16_t* product, int16_t* inverse) {
    const int n = count;
    int32_t* p = output;  // the products are formed in place of the output
    int64_t m = 0;
    for (int k = 0; k < n; ++k) {
        const int i = ((rotation + k) % n + n) % n;
        // Two bits are dropped so that the sum of two products stays within 2^29.
        const int32_t xr = x[2 * i] >> 2;
        const int32_t xi = x[2 * i + 1] >> 2;
        const int32_t d = r[2 * k];
        const int32_t e = r[2 * k + 1];
        p[2 * k] = nvdsp::Sub32(xr * d, xi * e);
        p[2 * k + 1] = nvdsp::Add32(xr * e, xi * d);
        m = std::max<int64_t>({m, std::llabs(p[2 * k]), std::llabs(p[2 * k + 1])});
    }
    // Each call scales its products to its own maximum, then shifts the result back up by o, so
    // that powers from different hypotheses and blocks can be compared. A maximum of 2^28 gives o
    // = 13: products go down by 14 and the result up by 17.
    const int o = static_cast<int>(std::log2(static_cast<double>(m) / 32767.0 + 1.0) + 0.5);
    const int down = std::min(o + 1, 31);
    for (int k = 0; k < 2 * n; ++k) product[k] = Low16(p[k] >> down);
    NvFftInverse(product, inverse, 10);
    for (int k = 0; k < 2 * n; ++k) output[k] = nvdsp::Shl32(inverse[k], std::min(o + 4, 31));
}

// Fits a parabola through the fourth roots of the powers at i and its two circular neighbours.
// Roots of 2, 4 and 3 give d = -3 and an offset of 0.17 towards the larger neighbour. A negative
// offset at index 0 wraps to just below n.
float NvRefineCircularPeak(const int16_t* values, int i, int n) {
    auto power = [&](int k) {
        const float re = values[2 * k];
        const float im = values[2 * k + 1];
        return std::pow(re * re + im * im, 0.25f);
    };
    const float left = power(i == 0 ? n - 1 : i - 1);
    const float centre = power(i);
    const float right = power(i == n - 1 ? 0 : i + 1);
    const float d = left + right - 2.0f * centre;
    float o = d == 0.0f ? 0.0f : 0.5f * (left - right) / d;
    o = std::clamp(o, -0.5f, 0.5f);
    float result = static_cast<float>(i) + o;
    if (result < 0.0f) {
        result += static_cast<float>(n);
    } else if (result > static_cast<float>(n)) {
        result -= static_cast<float>(n);
    }
    return result;
}

// Compares the energy of the whole pattern added coherently with the energy of its bits taken
// separately. The first pass measures the frequency left after mixing by frequencyHz, and the
// second repeats the mixing with it removed; q and w->coherent then come from the second pass.
// Returns 0 on rejection and writes margin only when a threshold is passed.
int32_t NvHowCoherenceCheck(const int32_t* samples, const int8_t* bits, float frequencyHz,
                            float level, float* margin, SNvHowWork* w) {
    float b = frequencyHz;
    int32_t q = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < kNvHowKeptSamples; ++k) {
            const double t = 2.0 * k * 0.001;
            const int32_t c = static_cast<int32_t>(32767.0 * std::cos(2.0 * kPi * b * t));
            const int32_t s = static_cast<int32_t>(32767.0 * std::sin(2.0 * kPi * b * t));
            const int32_t re = samples[2 * k];
            const int32_t im = samples[2 * k + 1];
            w->coherence[2 * k] = nvdsp::Sub32(nvdsp::Mul32(re, c), nvdsp::Mul32(im, s));
            w->coherence[2 * k + 1] = nvdsp::Add32(nvdsp::Mul32(re, s), nvdsp::Mul32(im, c));
        }
        // The tail past the kept samples must be zero, as the 256-point transform reads the whole
        // buffer.
        std::memset(w->coherent, 0, sizeof w->coherent);
        NormaliseTo16(w->coherence, w->coherent, kNvHowKeptSamples);
        for (int i = 0; i < kNvHowBits; ++i) {
            // Undoing the known bit signs leaves a plain tone, which gathers in one bin if lag and
            // bits are right.
            if (bits[i] == 1) continue;
            for (int k = i * kNvHowBitSamples; k < (i + 1) * kNvHowBitSamples; ++k) {
                w->coherent[2 * k] = Low16(-w->coherent[2 * k]);
                w->coherent[2 * k + 1] = Low16(-w->coherent[2 * k + 1]);
            }
        }
        NvFftForward(w->coherent, w->spectrum, 8);
        int h = 0;
        // Starting at -1 lets bin 0 win even when the spectrum is all zero.
        q = -1;
        for (int k = 0; k < 256; ++k) {
            const int32_t re = w->spectrum[2 * k] >> 3;
            const int32_t im = w->spectrum[2 * k + 1] >> 3;
            if (re * re + im * im > q) {
                q = re * re + im * im;
                h = k;
            }
        }
        // The 2-ms spacing gives 500 Hz over 256 bins, or 1.953125 Hz each. Upper bins stand for
        // negative frequencies: bin 250 is 488.3 Hz and becomes -11.7 Hz.
        float hz = NvRefineCircularPeak(w->spectrum, h, 256) * 1.953125f;
        if (hz > 128.0f) hz -= 500.0f;
        b -= hz;
    }
    // Energy of each bit alone, summed bin by bin over the bits.
    int64_t sums[16] = {};
    // A bit's sign does not change its power, so these sums do not depend on the pattern, while q
    // drops when the pattern does not match.
    for (int i = 0; i < kNvHowBits; ++i) {
        int16_t in[32] = {};
        int16_t out[32];
        std::memcpy(in, w->coherent + 2 * i * kNvHowBitSamples,
                    2 * kNvHowBitSamples * sizeof(int16_t));
        NvFftForward(in, out, 4);
        for (int k = 0; k < 16; ++k) {
            const int32_t re = out[2 * k] >> 3;
            const int32_t im = out[2 * k + 1] >> 3;
            sums[k] += re * re + im * im;
        }
    }
    const int64_t d = *std::max_element(sums, sums + 16);
    double ratio = 0.0;
    if (q != 0 && d != 0) {
        // The two constants add 24.08 dB, so equal q and d give a ratio of 24.08. Adding 1 keeps
        // the logarithms finite.
        ratio = 10.0 * std::log10(4194304.0) + 10.0 * std::log10(static_cast<double>(q) + 1.0) -
                10.0 * std::log10(16384.0) - 10.0 * std::log10(static_cast<double>(d) + 1.0);
    }
    // Below level 3 the candidate passes without a threshold, and the caller's margin stays at its
    // initial 0.
    if (level < 3.0f) return 1;
    int index = -1;
    for (int i = 0; i < 6; ++i) {
        if (level > kLevels[i]) index = i;
    }
    if (index < 0) return 0;
    if (ratio > kThresholds[index]) {
        *margin = static_cast<float>(ratio) - kThresholds[index];
        return static_cast<int32_t>(ratio);
    }
    return 0;
}

// work must be aligned for SNvHowWork and hold NvHowGetWorkSize bytes. The two argument checks
// return before any output is written. Afterwards, *peak serves as the running maximum over the
// taps and is replaced by level at the end, also when nothing is detected; *margin is written only
// for an accepted tap.
int32_t NvHowCorrelate(void* work, uint32_t, const int8_t* stream, int32_t tapA, int32_t tapCount,
                       int32_t step, int32_t samplesPerTap, int32_t msPerSample, const int8_t* bits,
                       int32_t frequencyBins, float rangeM, float level, float* peak, float* timeMs,
                       float* frequencyHz, float* margin, int8_t* tapOffset) {
    if (samplesPerTap < kNvHowBlock) return EColdStartBadInput;
    if (msPerSample != 2) return EColdStartMillisumNot2;
    auto* w = static_cast<SNvHowWork*>(work);
    *peak = 0.0f;
    *timeMs = 0.0f;
    *frequencyHz = 0.0f;
    int8_t acceptedOffset = 0;
    bool accepted = false;
    const int32_t blocks = (samplesPerTap - kNvHowBlock) / kNvHowBlockStep;  // C
    // Position of the tap within its group of tapCount, made non-negative. With tapA = 16 and
    // tapCount = 8 it is 0, so the neighbour at -1 belongs to another group and is skipped.
    const int32_t h = ((tapA % tapCount) + tapCount) % tapCount;
    auto rotationOf = [&](int m) { return ((m + 2 * frequencyBins - 32) % 1024 + 1024) % 1024; };

    BuildReference(bits, w);
    for (int u = -1; u <= 1; ++u) {
        if (h + u < 0 || h + u > tapCount - 1) continue;
        const int32_t tap = tapA + u;
        std::fill(std::begin(w->bestPower), std::end(w->bestPower), 0);
        std::fill(std::begin(w->bestLag), std::end(w->bestLag), 0);
        for (int32_t j = 0; j <= blocks; ++j) {
            // w->inverse only carries the samples into the transform; the correlations below
            // overwrite it, while w->block serves every hypothesis.
            ReadBlock(stream, tap, step, kNvHowBlockStep * j, w->inverse);
            NvFftForward(w->inverse, w->block, 10);
            for (int mi = 0; mi < kNvHowHypotheses; ++mi) {
                NvCircularCorrelate1024(w->block, w->reference, w->correlation, rotationOf(2 * mi),
                                        1024, w->product, w->inverse);
                for (int n = 0; n < kNvHowBlock; ++n) {
                    const int64_t p = Power64(w->correlation[2 * n], w->correlation[2 * n + 1]);
                    // The strict comparison keeps the earliest lag among equal powers. The stored
                    // lag counts from the tap's first sample, not from the block.
                    if (p > w->bestPower[mi]) {
                        w->bestPower[mi] = p;
                        w->bestLag[mi] = kNvHowBlockStep * j + n;
                    }
                }
            }
        }
        int best = 0;
        for (int mi = 1; mi < kNvHowHypotheses; ++mi) {
            if (w->bestPower[mi] > w->bestPower[best]) best = mi;
        }
        const int32_t mStar = 2 * best;
        const int32_t e = w->bestLag[best];
        // Picks a block in which the lag lies before position 804. With r the remainder of (e -
        // 804) / kNvHowBlockStep, g becomes 804 + r - kNvHowBlockStep. Near the end of the stream
        // the limit to blocks can leave g later than that.
        const int32_t f = e < 804 ? 0 : std::min((e - 804) / kNvHowBlockStep + 1, blocks);
        const int32_t g = e - kNvHowBlockStep * f;

        ReadBlock(stream, tap, step, kNvHowBlockStep * f, w->inverse);
        // The samples must be copied out now, because the correlation below reuses w->inverse.
        for (int k = 0; k < kNvHowKeptSamples && g + k < kNvHowBlock; ++k) {
            w->kept[2 * k] = w->inverse[2 * (g + k)] >> 2;
            w->kept[2 * k + 1] = w->inverse[2 * (g + k) + 1] >> 2;
        }
        NvFftForward(w->inverse, w->block, 10);
        NvCircularCorrelate1024(w->block, w->reference, w->correlation, rotationOf(mStar), 1024,
                                w->product, w->inverse);
        const float kPow = PowerFloat(&w->correlation[2 * ((g + 1023) % 1024)]);
        const float pPow = PowerFloat(&w->correlation[2 * (g % 1024)]);
        const float nPow = PowerFloat(&w->correlation[2 * ((g + 1) % 1024)]);
        // A lag this late may not leave enough samples to fill w->kept, whose end would still hold
        // those of an earlier tap.
        if (g >= kNvHowBlock - kNvHowKeptSamples) continue;
        float candidateMargin = 0.0f;
        const float checkHz =
            static_cast<float>(-frequencyBins) - static_cast<float>(mStar - 64) / 4.0f;
        if (NvHowCoherenceCheck(w->kept, bits, checkHz, level, &candidateMargin, w) == 0) continue;
        if (!(pPow > *peak)) continue;
        *peak = pPow;
        // Parabola through the three powers, with its vertex taken relative to the centre: 2, 4
        // and 3 give x = -1.5 and y = 0.17. A vertex over half a sample away is dropped, not
        // clamped. The time is then 2 ms per sample less the travel time of rangeM: lag 100 with y
        // = 0 and 21000 km gives 200 - 70.05 = 129.95 ms.
        const float x = (kPow - 2.0f * pPow + nPow) / 2.0f;
        float y = 0.0f;
        if (x != 0.0f) {
            y = -(2.0f * pPow - 1.5f * kPow - 0.5f * nPow) / (2.0f * x) - 1.0f;
            if (std::fabs(y) > 0.5f) y = 0.0f;
        }
        *timeMs = (2.0f * (static_cast<float>(e) + y) * 0.001f - rangeM * 3.3356409e-9f) * 1000.0f;
        *frequencyHz = static_cast<float>(mStar - 32) * 0.5f;
        *margin = candidateMargin;
        acceptedOffset = static_cast<int8_t>(u);
        accepted = true;
    }
    *peak = level;
    *tapOffset = accepted ? acceptedOffset : 0;
    return accepted ? 0 : EColdStartNODetect;
}

// Sorts a copy, so values keeps its order. An even count averages the middle two: 4, 1, 3, 2 gives
// 2.5. A count that is zero, negative or above kNvMedianMaxCount gives 0.
float NvMedianFloat(const float* values, int32_t count, float* output) {
    float median = 0.0f;
    if (count > kNvMedianMaxCount) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aMED,%d", count);
    } else if (count > 0) {
        float sorted[kNvMedianMaxCount];
        std::copy(values, values + count, sorted);
        // Neighbour swaps until a pass changes nothing.
        for (bool swapped = true; swapped;) {
            swapped = false;
            for (int i = 0; i + 1 < count; ++i) {
                if (sorted[i] > sorted[i + 1]) {
                    std::swap(sorted[i], sorted[i + 1]);
                    swapped = true;
                }
            }
        }
        median =
            count % 2 == 1 ? sorted[count / 2] : 0.5f * (sorted[count / 2 - 1] + sorted[count / 2]);
    }
    if (output != nullptr) *output = median;
    return median;
}

// Groups the estimates by value and returns the weighted mean of the largest group, or 0 when
// there are fewer than two estimates or no single largest group. indices needs room for count
// entries and receives the members in ascending order of value. Estimates must not be NaN, which
// would break the ordering the sort relies on.
int32_t NvHowCheckConsensus(void*, const float* estimates, const float* weights, int32_t count,
                            int32_t* clusterSize, int32_t* indices, int32_t pair[2]) {
    auto none = [&](const char* why) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aCNS,%s,%d", why, count);
        if (clusterSize != nullptr) *clusterSize = 0;
        if (pair != nullptr) pair[0] = pair[1] = 0;
        return 0;
    };
    if (estimates == nullptr || weights == nullptr || clusterSize == nullptr ||
        indices == nullptr || pair == nullptr) {
        return none("null");
    }
    if (count <= 0) return none("count");
    if (count > kConsensusMax) return none("count");
    // Indices sorted by value; equal values keep their own index in order.
    int32_t order[kConsensusMax];
    for (int i = 0; i < count; ++i) order[i] = i;
    std::stable_sort(order, order + count,
                     [&](int32_t a, int32_t b) { return estimates[a] < estimates[b]; });
    if (count < 2) return none("few");
    int32_t clusterOf[kConsensusMax];
    int32_t sizes[kConsensusMax] = {};
    int clusters = 0;
    float anchor = estimates[order[0]];
    clusterOf[0] = 0;
    sizes[0] = 1;
    clusters = 1;
    for (int k = 1; k < count; ++k) {
        const float v = estimates[order[k]];
        // Distance is measured from the group's lowest value, not from the previous one, so a
        // group cannot stretch by chaining. With tolerance T, values 0, 0.8T and 1.6T form two
        // groups.
        if (std::fabs(v - anchor) > kNvHowConsensusTolerance) {
            anchor = v;
            ++clusters;
        }
        clusterOf[k] = clusters - 1;
        ++sizes[clusters - 1];
    }
    int winner = 0;
    if (clusters > 1) {
        for (int c = 1; c < clusters; ++c) {
            if (sizes[c] > sizes[winner]) winner = c;
        }
        // Sizes 3, 2, 3 make group 0 the winner, but group 2 matches it and the result is refused.
        // Two estimates that disagree end here as well.
        for (int c = 0; c < clusters; ++c) {
            if (c != winner && sizes[c] == sizes[winner]) {
                NvLogTrace(NVLOG_INFO, NVLOG_MODULE_SP, "", "aCNT,%d", sizes[winner]);
                return none("tie");
            }
        }
    }
    float values[kConsensusMax];
    float memberWeights[kConsensusMax];
    int32_t n = 0;
    for (int k = 0; k < count; ++k) {
        if (clusterOf[k] != winner) continue;
        indices[n] = order[k];
        values[n] = estimates[order[k]];
        memberWeights[n] = weights[order[k]];
        ++n;
    }
    float mean = 0.0f;
    if (NvMathFloatWeightedMean(&mean, values, n, memberWeights) != ENvOk) return none("mean");
    const int32_t whole = static_cast<int32_t>(mean);
    // The mean is split into a whole part and millionths: 12.25 gives 12 and 250000. Truncation
    // goes towards zero, so -1.5 gives -1 and -500000.
    pair[0] = whole;
    pair[1] = static_cast<int32_t>((static_cast<double>(mean) - whole) * 1000000.0);
    *clusterSize = n;
    return n;
}
