#include "BitSync.h"

#include <algorithm>
#include <cstdlib>

#include "NvLog.h"
#include "NvMathFixed.h"
#include "NvMathFloat.h"

namespace {

constexpr uint32_t kReservedScratchBytes = 18960;
constexpr int32_t kMaxValues = 3072;
constexpr int32_t kBitMs = 20;
constexpr int32_t kHypotheses = 5;
constexpr int32_t kHypothesisSpacingHz = 20;

// Larger part plus three eighths of the smaller: the integer magnitude.
inline int32_t Magnitude(int32_t i, int32_t q) {
    const int32_t a = std::abs(i);
    const int32_t b = std::abs(q);
    return std::max(a, b) + ((3 * std::min(a, b)) >> 3);
}

// The residual Doppler truncated to whole hertz, then to the nearest 10 Hz
// with halves going up, keeping its sign.
int32_t ResidualGrid(float residualDopplerHz) {
    const int32_t x = static_cast<int32_t>(residualDopplerHz);
    const int32_t r = 10 * ((std::abs(x) + 5) / 10);
    return x < 0 ? -r : r;
}

struct Third {
    const int8_t* block;  // input pairs of the whole call
    int16_t* scratch;     // 16-bit pairs, same indexing as the block
    int32_t first;        // first value of the third
    int32_t values;       // T
    int32_t bins;         // B
    int32_t msPerValue;   // M
};

// Energy of every one-bit coherent window by its start offset modulo B, over
// the third as rotated in the scratch. Each bin receives Kt - 1 windows.
void WindowHistogram(const Third& t, int32_t* hist) {
    const int16_t* v = t.scratch + 2 * t.first;
    const int32_t B = t.bins;
    const int32_t starts = B * (t.values / B - 1);
    std::fill(hist, hist + B, 0);
    int32_t si = 0, sq = 0;
    for (int32_t k = 0; k < B; ++k) {
        si += v[2 * k];
        sq += v[2 * k + 1];
    }
    hist[0] += Magnitude(si, sq);
    for (int32_t s = 1; s < starts; ++s) {
        const int32_t in = s + B - 1;
        const int32_t out = s - 1;
        si += v[2 * in] - v[2 * out];
        sq += v[2 * in + 1] - v[2 * out + 1];
        hist[s % B] += Magnitude(si, sq);
    }
}

// Keeps in best the histogram of the hypothesis with the strictly largest
// positive peak (the first hypothesis wins ties; none positive leaves best as
// it was). False when the exponent multiplier refuses a hypothesis's step.
bool BestHypothesis(const Third& t, int32_t residualGridHz, int32_t* best) {
    int32_t bestPeak = 0;
    int32_t hist[kBitMs];
    for (int32_t h = 0; h < kHypotheses; ++h) {
        const int32_t f = -residualGridHz + (h - kHypotheses / 2) * kHypothesisSpacingHz;
        const float cyclesPerValue =
            static_cast<float>(f) * static_cast<float>(t.msPerValue) * 0.001f;
        int32_t step =
            static_cast<int32_t>(NvMathFloatToFixed(static_cast<double>(cyclesPerValue), 8, 32));
        if (step < 0) step += 256;
        // Reload from the block and rotate in one pass; the phase starts at 0.
        const NvStatus status = NvMathFixedExponentMult(
            t.scratch + 2 * t.first, nullptr, t.block + 2 * t.first, NvMathFixedComplexFromInt8,
            NvMathFixedComplexToInt16, 2, 4, t.values, step, 8);
        if (status != ENvOk) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aBb,%d,%d,%d", f, step, status);
            return false;
        }
        WindowHistogram(t, hist);
        int32_t peak = 0;
        NvMathFixedMax(&peak, nullptr, hist, t.bins);
        if (peak > bestPeak && peak > 0) {
            bestPeak = peak;
            std::copy(hist, hist + t.bins, best);
        }
    }
    return true;
}

}  // namespace

uint32_t NvBitSyncGetWorkPadSize(void) {
    return std::max<uint32_t>(kReservedScratchBytes, 4u * kMaxValues);
}

float NvBitSyncFindEdge(const int8_t* block, int32_t /*reserved1*/, int32_t /*reserved2*/,
                        float residualDopplerHz, int32_t lengthMs, int32_t msPerValue,
                        void* scratch, int16_t* flagOut) {
    // Values per bit must be at least one; a length below 1024 ms would still
    // read 1024 ms of values, past the caller's block.
    if (msPerValue < 1 || msPerValue > kBitMs || lengthMs < 1024 || block == nullptr ||
        scratch == nullptr || flagOut == nullptr) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aBa,%d,%d", msPerValue, lengthMs);
        return 0.0f;
    }
    const int32_t M = msPerValue;
    const int32_t L = lengthMs >= 3072 ? 3072 : 1024;
    const int32_t V = L / M;
    const int32_t B = kBitMs / M;
    const int32_t K = V / B;
    const int32_t T = (K / 3) * B;

    // Reference energy: the values one by one.
    int32_t energy = 0;
    for (int32_t k = 0; k < V - B; ++k) energy += Magnitude(block[2 * k], block[2 * k + 1]);

    int32_t total[kBitMs] = {};
    int32_t perThird[kBitMs] = {};  // cleared once: an all-zero third adds the previous one again
    const int32_t grid = ResidualGrid(residualDopplerHz);
    for (int32_t third = 0; third < 3; ++third) {
        const Third t{block, static_cast<int16_t*>(scratch), third * T, T, B, M};
        if (!BestHypothesis(t, grid, perThird)) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aBc,%d,%f", third,
                       static_cast<double>(residualDopplerHz));
            return 0.0f;
        }
        for (int32_t b = 0; b < B; ++b) total[b] += perThird[b];
    }

    // First largest bin, from 0 at bin 0: bin 0 when none is positive.
    int32_t peak = 0, k = 0;
    NvMathFixedMax(&peak, &k, total, B);
    auto H = [&](int32_t index) { return static_cast<double>(total[(index % B + B) % B]); };

    // Two lines through the four bins around the peak: rising into it, falling out of it.
    const int32_t d = H(k - 1) > H(k + 1) ? k - 2 : k - 1;
    const double a0 = H(d), a1 = H(d + 1), a2 = H(d + 2), a3 = H(d + 3);
    const double m1 = a1 - a0;
    const double c1 = a0 - d * m1;
    const double m2 = a3 - a2;
    const double c2 = a2 - (d + 2) * m2;

    // Lines that are parallel, or meet outside the four bins, or at a height
    // that is not positive, give no edge of their own: the peak bin, unreliable.
    const float x = m1 != m2 ? static_cast<float>((c2 - c1) / (m1 - m2)) : 0.0f;
    const double height = c1 + m1 * static_cast<double>(x);
    if (m1 == m2 || x < static_cast<float>(d) || x > static_cast<float>(d + 3) || !(height > 0.0)) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aBd,%d,%f,%f", k, m1, m2);
        *flagOut = 1;
        return static_cast<float>(k) * static_cast<float>(M);
    }
    float edge = x * static_cast<float>(M);
    if (edge < 0.0f) edge += 20.0f;

    const double ratio = static_cast<double>(energy) / height;
    const double floor = (H(k + 4) + H(k + 5) + H(k + 6)) / 3.0;
    const double threshold = ((701.2524 - 112.2812 * ratio) * ratio) - 579.4994;
    if (height - floor > threshold) {
        *flagOut = 0;
    } else {
        *flagOut = 1;
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aBe,%f,%f", height - floor, threshold);
    }
    return edge;
}
