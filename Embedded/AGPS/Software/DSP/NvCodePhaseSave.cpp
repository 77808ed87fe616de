/*
 * Reduces one satellite's correlator outputs to one complex byte pair each, following the code as
 * it moves through the taps. NvCodePhaseSave copies the satellite's channel into tap rows, undoes
 * the correlator's own tap steps, splits the block where the satellite's drift crosses a
 * half-chip, and blends the two rows around the code with sliding weights. Each stage reads what
 * the one before left in the work area, so their order is fixed. NvCodePhaseShiftGrid undoes tap
 * steps in a power grid, in place, and shares no state with the save.
 */
#include "NvCodePhaseSave.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Common/NvSpStatus.h"
#include "NvLog.h"

namespace {

constexpr int32_t kMaxTaps = 50;
constexpr int32_t kMaxSegments = 128;
constexpr double kHalfChipMetres = 146.526123046875;
constexpr double kMinusWavelength = -0.19029367279836487;

// Outputs first to last, inclusive, during which the code stays between the same two tap rows.
// lower is the row being left and upper the one the drift heads for, so upper can be the smaller
// number.
struct Segment {
    int16_t first, last, count, lower, upper;
};

// The save's working data, laid out in the caller's work area.
struct SaveArea {
    int32_t taps, channels, lengthMs, blockIndex, driftOffset, samplesPerOutput, msPerOutput,
        channelIndex;
    // Indexed by output of the whole capture, while shifted is indexed by output of the current
    // block.
    int8_t rows[kMaxTaps][2 * kNvCodePhaseRowOutputs];
    int8_t shifted[kMaxTaps][2 * kNvCodePhaseRowOutputs];
    Segment segments[kMaxSegments];
    float lowerWeight[kNvCodePhaseRowOutputs];
    float upperWeight[kNvCodePhaseRowOutputs];
    double doppler;
    float position;
    const int8_t* source;
    int8_t* destination;
};

NvStatus Refuse(const SNvCaptureChannel* satellite, int32_t blockIndex, int reason) {
    NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "cSr,%d,%d,%d", satellite ? satellite->prn : 0,
               blockIndex, reason);
    return ESPErr_General;
}

// Signed time in which the range changes by half a chip; 1000 Hz gives about -0.77 s. The caller
// keeps the Doppler at 0.1 Hz or more in magnitude, as zero would divide by zero.
double HalfChipSeconds(double doppler) {
    return kHalfChipMetres / (doppler * kMinusWavelength);
}

}  // namespace

uint32_t NvCodePhaseGetWorkPadSize(void) {
    return kNvCodePhaseShiftMinWork;
}

uint32_t NvCodePhaseSaveGetWorkSize(void) {
    return std::max<uint32_t>(kNvCodePhaseSaveMinWork, static_cast<uint32_t>(sizeof(SaveArea)));
}

// Writes 2 * N bytes, N being the outputs of one block rather than of the capture. Every argument
// check runs before the work area or destination is touched, and nothing is carried over between
// calls.
NvStatus NvCodePhaseSave(void* work, uint32_t workSize, int8_t* destination,
                         const SNvCaptureChannel* satellite, const SNvSvMeasurement* measurement,
                         const int8_t* block, int32_t taps, int32_t channels, int32_t lengthMs,
                         int32_t blockIndex, int32_t driftOffset, int32_t samplesPerOutput,
                         int32_t msPerOutput, int32_t channelIndex) {
    if (work == nullptr || satellite == nullptr || block == nullptr || destination == nullptr ||
        measurement == nullptr) {
        return Refuse(satellite, blockIndex, 1);
    }
    if (lengthMs < 20 || lengthMs > 4096) return Refuse(satellite, blockIndex, 2);
    if (workSize < NvCodePhaseSaveGetWorkSize()) return Refuse(satellite, blockIndex, 3);
    if (taps < 1 || taps > kMaxTaps) return Refuse(satellite, blockIndex, 4);
    if (blockIndex < 0 || blockIndex > 15) return Refuse(satellite, blockIndex, 5);
    if (channels < 1 || channels > 31 || channelIndex < 0 || channelIndex >= channels) {
        return Refuse(satellite, blockIndex, 6);
    }
    if (samplesPerOutput < 1 || samplesPerOutput > 64) return Refuse(satellite, blockIndex, 7);
    if (msPerOutput != 1 && msPerOutput != 2 && msPerOutput != 4)
        return Refuse(satellite, blockIndex, 8);
    if (satellite->prn == 0 || satellite->prn > 37) return Refuse(satellite, blockIndex, 9);
    if (satellite->slot == 5 && !(satellite->codePhase > 0.0))
        return Refuse(satellite, blockIndex, 10);
    // Captures over 2560 ms are handled in 400-ms blocks picked by blockIndex: 4000 ms at 4 ms per
    // output gives N = 100 and extracted = 1000. Shorter ones are a single block.
    const int32_t N = (lengthMs > 2560 ? 400 : lengthMs) / msPerOutput;
    const int32_t extracted = (lengthMs > 2560 ? lengthMs / 400 : 1) * N;
    // Longer blocks of 1-ms outputs would run past the tap rows.
    if (extracted > kNvCodePhaseRowOutputs) return Refuse(satellite, blockIndex, 11);

    // The structure is laid directly over the caller's memory, which must therefore be aligned for
    // its doubles and pointers.
    auto* a = static_cast<SaveArea*>(work);
    a->taps = taps;
    a->channels = channels;
    a->lengthMs = lengthMs;
    a->blockIndex = blockIndex;
    a->driftOffset = driftOffset;
    a->samplesPerOutput = samplesPerOutput;
    a->msPerOutput = msPerOutput;
    a->channelIndex = channelIndex;
    a->source = block;
    a->destination = destination;
    const int32_t T = taps;

    for (int32_t o = 0; o < extracted; ++o) {
        // Records run by output, then channel, then tap: with 2 channels and 11 taps, output 3 of
        // channel 1 starts at byte 2 * (66 + 11) = 154.
        const int8_t* record = block + 2 * (static_cast<size_t>(o) * channels * T +
                                            static_cast<size_t>(channelIndex) * T);
        for (int32_t j = 0; j < T; ++j) {
            // Row 0 takes the record's last tap, and the two bytes of a pair change places. Later
            // row numbers count in this reversed order.
            const int8_t* pair = record + 2 * (T - 1 - j);
            a->rows[j][2 * o] = pair[1];
            a->rows[j][2 * o + 1] = pair[0];
        }
    }

    double doppler = static_cast<double>(measurement->doppler) + 1e-9;
    if (std::fabs(doppler) < 0.1) doppler = doppler < 0.0 ? -0.1 : 0.1;
    a->doppler = doppler;

    double predicted = satellite->codePhase;
    // w is the prediction's lead over the measurement in half-chips, which are also rows. With 11
    // taps, a prediction of 1 and a measurement of 1022 give -2042, beyond the limit of 1012;
    // adding one code length to the prediction makes it 4.
    double w = 2.0 * (predicted - static_cast<double>(measurement->codePhase));
    if (std::fabs(w) > 1023.0 - T) {
        predicted += 1023.0;
        w = 2.0 * (predicted - static_cast<double>(measurement->codePhase));
        if (std::fabs(w) > 1023.0 - T) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "cSw,%d,%f", satellite->prn, w);
        }
    }
    // The fractional row where the code sits: with 11 taps, w = 0 is row 10 and w = 4 is row 6.
    float position = static_cast<float>(T - w - 1.0);

    // Without the coherent flag and with almost no level, the middle row goes out unblended.
    if (measurement->coherent == 0 && measurement->level < 1e-6f) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "cSm,%d", satellite->prn);
        std::memcpy(destination, a->rows[T / 2], 2 * static_cast<size_t>(N));
        return ENvOk;
    }

    // Coarse segments at the correlator's tap changes inside the block.
    const int64_t G = samplesPerOutput;
    const int64_t U = G * N;
    const int32_t period = satellite->halfChipDriftMs;
    const int64_t D = std::abs(static_cast<int32_t>(period));
    const int32_t stepSign = period < 0 ? -1 : 1;
    int32_t cuts[kMaxSegments];
    int32_t cutCount = 0;
    if (D > 0 && D != 0x7FFF) {
        const int64_t last = U * (blockIndex + 1) / D + 1;
        for (int64_t k = 1; k <= last && cutCount < kMaxSegments - 1; ++k) {
            // With G = 2, N = 100, D = 60 and driftOffset = 10 in block 0, the changes at samples
            // 50, 110 and 170 become cuts 26, 56 and 86. A change exactly on a block edge splits
            // nothing and is skipped.
            const int64_t sample = k * D - driftOffset;
            if (sample < U * blockIndex + 1 || sample > U * (blockIndex + 1) - 1) continue;
            const int64_t out = std::llround(static_cast<double>(sample) / static_cast<double>(G)) -
                                U * blockIndex / G + 1;
            if (out > 0 && out < N) cuts[cutCount++] = static_cast<int32_t>(out);
        }
    }
    const int32_t coarse = cutCount + 1;
    const int32_t base = (lengthMs > 2560 ? blockIndex * N : 0);
    for (int32_t s = 0, from = 0; s < coarse; ++s) {
        const int32_t to = s < cutCount ? cuts[s] : N;
        for (int32_t j = 0; j < T; ++j) {
            // In segment s the correlator has stepped s times, so the code is read s rows further
            // along stepSign and stays in the row it had in segment 0. Rows that would come from
            // beyond either end become zeros.
            const int32_t src = j + s * stepSign;
            for (int32_t o = from; o < to; ++o) {
                const bool inside = src >= 0 && src < T && base + o < extracted;
                a->shifted[j][2 * o] = inside ? a->rows[src][2 * (base + o)] : 0;
                a->shifted[j][2 * o + 1] = inside ? a->rows[src][2 * (base + o) + 1] : 0;
            }
        }
        from = to;
    }

    // Half-chip crossings of the satellite's own drift.
    const double H = HalfChipSeconds(doppler);
    const int32_t dir = H < 0.0 ? -1 : 1;
    // The shifted rows keep the first coarse segment's code phases whichever
    // way the correlator steps, so the position stays as it is for either
    // sign of the Doppler (moving it by the segment count put a satellite of
    // positive Doppler a row per step off its code).
    a->position = position;
    int32_t lower;
    double fraction;
    // fraction is the part of a row left to travel before the first crossing. At position 6.25,
    // moving up gives lower 6 and fraction 0.75; moving down gives lower 7 and fraction 0.25.
    if (dir > 0) {
        lower = static_cast<int32_t>(std::floor(position));
        fraction = (std::trunc(position) + 1.0) - position;
    } else {
        lower = static_cast<int32_t>(std::trunc(position + 1.0f));
        fraction = position - std::floor(position);
    }
    // Milliseconds per half-chip; Lc is the time to the first crossing. The floor of 2 there keeps
    // a code lying right on a row from giving a zero time.
    const int32_t Pc = static_cast<int32_t>(std::min(std::fabs(H) * 1000.0, 32767.0));
    const int32_t Lc = static_cast<int32_t>(
        std::clamp(std::fabs(fraction * kHalfChipMetres / (doppler * kMinusWavelength)) * 1000.0,
                   2.0, 32767.0));
    int32_t segments = 0;
    // Each stored segment moves the row pair one step along dir. An empty range is dropped without
    // using up a step, so after a zero-length first stretch the next one still gets the starting
    // pair.
    auto add = [&](int32_t first, int32_t last) {
        if (segments >= kMaxSegments || first > last) return;
        Segment& s = a->segments[segments];
        s.first = static_cast<int16_t>(first);
        s.last = static_cast<int16_t>(last);
        s.count = static_cast<int16_t>(last - first + 1);
        s.lower = static_cast<int16_t>(lower + segments * dir);
        s.upper = static_cast<int16_t>(s.lower + dir);
        ++segments;
    };
    const int32_t step = std::max<int32_t>(1, Pc / static_cast<int32_t>(G));
    const bool one = Lc > std::max(N, 512) || Lc < 1;
    if (one) {
        add(0, N - 1);
    } else {
        // At 4000 Hz, position 6.25, G = 1 and N = 400, Pc is 192 and Lc 48: outputs 0-47, 48-239
        // and 240-399 use row pairs 7/6, 6/5 and 5/4.
        const int32_t firstLength = std::min<int32_t>(N, Lc / static_cast<int32_t>(G));
        add(0, firstLength - 1);
        if (Pc > U || Pc <= 0) {
            add(firstLength, N - 1);
        } else {
            for (int32_t from = firstLength; from < N; from += step)
                add(from, std::min(N, from + step) - 1);
        }
    }

    // g is the full scale the two weights share. Over a whole step r falls from N to N / 2, taking
    // the lower weight from two thirds of g to one third.
    const float g = 2 * N < 1023 ? 1024.0f : static_cast<float>(2 * N);
    const float q = std::trunc(1.5f * static_cast<float>(N));
    const float fall = static_cast<float>(N) / (2.0f * static_cast<float>(step));
    for (int32_t s = 0; s < segments; ++s) {
        const Segment& seg = a->segments[s];
        // The first segment begins partway through a step but still has to end at N / 2. With N =
        // 400, step = 192 and 48 outputs, r starts at 250 and the weights at about 427 and 597 of
        // 1024.
        float r = (!one && s == 0)
                      ? static_cast<float>(seg.count) * fall + static_cast<float>(N) / 2.0f
                      : static_cast<float>(N);
        for (int32_t o = seg.first; o <= seg.last; ++o) {
            a->lowerWeight[o] = g * r / q;
            a->upperWeight[o] = g - a->lowerWeight[o];
            r -= fall;
        }
    }

    const auto outside = [T](int32_t tap) { return tap < 0 || tap >= T; };
    for (int32_t s = 0; s < segments; ++s) {
        const Segment& seg = a->segments[s];
        const bool off = outside(seg.lower) || outside(seg.upper);
        if (off) {
            NvLogTrace(NVLOG_INFO, NVLOG_MODULE_SP, "", "cSo,%d,%d,%d", satellite->prn, seg.lower,
                       seg.upper);
        }
        // Where the correlator stepped along with the drift, taps beyond the
        // shifted rows still hold the code in the captured rows: at a large
        // Doppler a block crosses more half-chips than the rows have on
        // either side of the code.
        int32_t coarseIndex = 0;
        while (coarseIndex < cutCount && cuts[coarseIndex] <= seg.first) ++coarseIndex;
        for (int32_t o = seg.first; o <= seg.last; ++o) {
            while (coarseIndex < cutCount && cuts[coarseIndex] <= o) ++coarseIndex;
            const int8_t* lower = nullptr;
            const int8_t* upper = nullptr;
            if (!off) {
                lower = &a->shifted[seg.lower][2 * o];
                upper = &a->shifted[seg.upper][2 * o];
            } else {
                // The mapping that filled shifted, applied to row numbers shifted does not have:
                // after one upward step, pair 0/-1 reads captured rows 1 and 0.
                const int32_t lo = seg.lower + coarseIndex * stepSign;
                const int32_t hi = seg.upper + coarseIndex * stepSign;
                if (!outside(lo) && !outside(hi) && base + o < extracted) {
                    lower = &a->rows[lo][2 * (base + o)];
                    upper = &a->rows[hi][2 * (base + o)];
                } else {
                    // Neither source has both rows here, so the middle row and its neighbour stand
                    // in; the clamp matters when T is 1.
                    lower = &a->shifted[T / 2][2 * o];
                    upper = &a->shifted[std::clamp(T / 2 + dir, 0, T - 1)][2 * o];
                }
            }
            const int32_t w1 = static_cast<int32_t>(a->lowerWeight[o]);
            const int32_t w2 = static_cast<int32_t>(a->upperWeight[o]);
            const int32_t gi = static_cast<int32_t>(g);
            for (int32_t b = 0; b < 2; ++b) {
                const int32_t v = upper[b] * w2 + lower[b] * w1;
                destination[2 * o + b] = static_cast<int8_t>(std::clamp(v / gi, -128, 127));
            }
        }
    }
    return ENvOk;
}

// Locates all tap changes first, then moves each later segment by its own number of rows, so an
// error returns before the grid is altered. On success totalShift is the signed shift of the last
// segment.
NvStatus NvCodePhaseShiftGrid(void* scratch, uint32_t scratchSize, int32_t* grid, int32_t binLimit,
                              int32_t binsInUse, int32_t rows, int32_t blockIndex,
                              int32_t driftPeriod, int32_t offset, int32_t* totalShift) {
    constexpr int32_t kRowBins = 512;
    if (scratch == nullptr || grid == nullptr || totalShift == nullptr) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "cGn");
        return -6;
    }
    if (scratchSize < kNvCodePhaseShiftMinWork) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "cGs,%u", scratchSize);
        return -6;
    }
    *totalShift = 0;
    if (driftPeriod == 32767 || driftPeriod <= -32767 || driftPeriod == 0) return ENvOk;
    const int32_t used = std::clamp(std::min(binsInUse, binLimit), 0, kRowBins);
    const int32_t D = std::abs(driftPeriod);
    const int32_t dir = driftPeriod < 0 ? -1 : 1;
    const int64_t start = blockIndex < 0 ? 0 : static_cast<int64_t>(blockIndex) * used;
    int32_t cuts[16];
    int32_t count = 0;
    // Starts at the first change after the block's start. With 512 used bins, block 1, period 200
    // and offset 50, k starts at 3 and the cuts are bins 38, 238 and 438; 638 ends the loop.
    for (int64_t k = (start + offset) / D + 1;; ++k) {
        // Half-bin rounding of each tap change inside the block.
        const int64_t at = (2 * (k * D - offset - start) + 1) / 2;
        if (at >= used) break;
        if (at <= 0) continue;
        if (count >= 14) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "cGm,%d,%d", count + 1, driftPeriod);
            return -6;
        }
        cuts[count++] = static_cast<int32_t>(at);
    }
    // With the check inside the loop, this allows at most 13 cuts.
    if (count + 1 >= 15) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "cGm,%d,%d", count + 1, driftPeriod);
        return -6;
    }
    std::memset(scratch, 0, 205824);
    auto* held = static_cast<int32_t*>(scratch);
    const int32_t capacity = 205824 / 8;
    for (int32_t s = 1; s <= count; ++s) {
        const int32_t from = cuts[s - 1];
        const int32_t to = s < count ? cuts[s] : used;
        const int32_t len = to - from;
        if (len <= 0 || len * rows > capacity) continue;
        for (int32_t r = 0; r < rows; ++r) {
            // A segment is lifted out whole before any row is written back, since a moved row
            // would otherwise overwrite one not yet read. Clearing leaves zeros in rows that
            // receive no data.
            std::memcpy(held + 2 * r * len, grid + 2 * (r * kRowBins + from),
                        8 * static_cast<size_t>(len));
            std::memset(grid + 2 * (r * kRowBins + from), 0, 8 * static_cast<size_t>(len));
        }
        for (int32_t r = 0; r < rows; ++r) {
            // Data pushed past the first or last row is dropped. A positive period moves data to
            // higher rows, whereas NvCodePhaseSave, with its reversed rows, moves it to lower
            // ones.
            const int32_t target = r + s * dir;
            if (target < 0 || target >= rows) continue;
            std::memcpy(grid + 2 * (target * kRowBins + from), held + 2 * r * len,
                        8 * static_cast<size_t>(len));
        }
    }
    *totalShift = count * dir;
    return ENvOk;
}
