/*
 * Correlates packed one-bit I/Q samples against delayed C/A code replicas and stores the results
 * as complex signed bytes. NvCompressSingleSatelliteRaw checks the request, then for each
 * satellite runs NvCompressSatellite, which fills the work area with bytes ordered by tap, and
 * NvCompressInterleave, which spreads them into the shared output. The satellites reuse one
 * caller-owned work area, so one satellite's bytes must be copied out before the next starts. The
 * rotate-and-decimate routines sum neighbouring values and form two-millisecond outputs from
 * one-millisecond ones.
 */
#include "NvCompress.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "NvCaCode.h"
#include "NvFft.h"
#include "NvLog.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Repeating the code lets a 1024-sample read from any start index up to 1023 run on without
// wrapping.
constexpr int32_t kReplicaLength = 3 * NvCaSamplesPerCode;

// Byte offsets of the work area's regions.
constexpr uint32_t kCodeAt = 0;
constexpr uint32_t kReplicasAt = kCodeAt + 1024 * 2;
constexpr uint32_t kCarrierAt = kReplicasAt + 4 * kReplicaLength * 2;
constexpr uint32_t kBlockPhasorsAt = kCarrierAt + 1028 * 2;
constexpr uint32_t kTapTableAt = kBlockPhasorsAt + kNvCompressMaxMs * 2;
constexpr uint32_t kSamplesAt = kTapTableAt + kNvCompressMaxTaps * 8;
constexpr uint32_t kAccAt = kSamplesAt + 2048 * 2 * 2;
constexpr uint32_t kReserveAt = kAccAt + kNvCompressMaxTaps * kNvCompressMaxMs * 8;
constexpr uint32_t kBytesAt = kReserveAt + 4096;
constexpr uint32_t kWorkEnd = kBytesAt + kNvCompressMaxTaps * kNvCompressMaxMs * 2;
// This covers the offsets alone; the caller's base address must itself be 4-byte aligned.
static_assert(kAccAt % 4 == 0 && kTapTableAt % 4 == 0);

struct Tap {
    int32_t start;    // replica index read against sample 0
    int32_t quarter;  // replica of this quarter-sample delay
};

struct Work {
    int16_t* code;
    int16_t* replicas;
    int8_t* carrier;
    int8_t* blockPhasors;
    Tap* taps;
    int16_t* samples;
    int32_t* acc;
    int8_t* bytes;
};

Work Regions(void* work) {
    auto* base = static_cast<uint8_t*>(work);
    return {reinterpret_cast<int16_t*>(base + kCodeAt),
            reinterpret_cast<int16_t*>(base + kReplicasAt),
            reinterpret_cast<int8_t*>(base + kCarrierAt),
            reinterpret_cast<int8_t*>(base + kBlockPhasorsAt),
            reinterpret_cast<Tap*>(base + kTapTableAt),
            reinterpret_cast<int16_t*>(base + kSamplesAt),
            reinterpret_cast<int32_t*>(base + kAccAt),
            reinterpret_cast<int8_t*>(base + kBytesAt)};
}

// The last tap at the code phase, each earlier one half a sample (spacing 0)
// or one sample (spacing 1) more advanced.
void LayOutTaps(Tap* taps, int32_t count, int32_t codePhase, int32_t quarter, int32_t spacing) {
    if (count <= 0) return;
    // Code phases 0 to 1024 give 1 down to -1023, so one wrap is enough; 0 and 1024 both end at 1.
    int32_t w = 1 - codePhase;
    if (w > 1023) w -= 1024;
    if (w < 0) w += 1024;
    int32_t v = quarter;
    taps[count - 1] = {w, v};
    for (int32_t t = count - 2; t >= 0; --t) {
        // Takes off two quarters for spacing 0 and four for spacing 1, so one borrow suffices.
        // From start 0, quarter 1 at spacing 0, the earlier taps are start 1 quarter 3, then start
        // 1 quarter 1.
        v -= 2 * spacing + 2;
        if (v < 0) {
            v += 4;
            if (++w > 1023) w -= 1024;
        }
        taps[t] = {w, v};
    }
}

// Milliseconds between quarter-sample moves of the taps: 1000 Hz is about 190.3 m/s and gives 385.
// Zero Doppler takes a fixed 10000 instead of dividing by zero.
int32_t StepIntervalMs(int32_t doppler) {
    const float rangeRate = static_cast<float>(doppler) * -0.19029367279836487f;
    if (rangeRate == 0.0f) return 10000;
    return static_cast<int32_t>(std::lround(std::fabs(73263.0f / rangeRate)));
}

// word tells which request field failed: 0 the count, from 1, 11 and 21 the PRN, code phase and
// quarter of each satellite, 31 spacing, 32 taps, 43 blockWord, 44 the length.
void Trace(const char* tag, int32_t word, int32_t value) {
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "%s,%d,%d", tag, word, value);
}

}  // namespace

uint32_t NvCompressGetWorkPadSize(void) {
    return std::max<uint32_t>(174108, kWorkEnd);
}

// Wraps by repeated addition or subtraction, so time grows with value / modulus; -1500 with
// modulus 1000 gives 500. A modulus below 1 returns the value unchanged, as the loops might not
// end.
int32_t NvMathWrapModulo(int32_t value, int32_t modulus) {
    if (modulus < 1) return value;
    while (value < 0) value += modulus;
    while (value >= modulus) value -= modulus;
    return value;
}

// Returns 1 or -1, so callers must compare with 1 rather than test for non-zero. The count is
// checked before the loops that index arrays by it.
int32_t NvCompressValidateRequest(const SNvCompressRequest* request, const uint8_t* samples) {
    if (request == nullptr) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "cRn");
        return -1;
    }
    const SNvCompressRequest& r = *request;
    if (r.count < 1 || r.count > kNvCompressMaxSats) {
        Trace("cRw", 0, r.count);
        return -1;
    }
    for (int32_t i = 0; i < r.count; ++i) {
        if (r.prn[i] < 1 || r.prn[i] > 32) {
            Trace("cRw", 1 + i, r.prn[i]);
            return -1;
        }
    }
    for (int32_t i = 0; i < r.count; ++i) {
        if (r.codePhase[i] < 0 || r.codePhase[i] > 1024) {
            Trace("cRw", 11 + i, r.codePhase[i]);
            return -1;
        }
    }
    for (int32_t i = 0; i < r.count; ++i) {
        if (r.quarter[i] < 0 || r.quarter[i] > 3) {
            Trace("cRw", 21 + i, r.quarter[i]);
            return -1;
        }
    }
    if (r.spacing < 0 || r.spacing > 1) {
        Trace("cRw", 31, r.spacing);
        return -1;
    }
    if (r.taps < 0 || r.taps > kNvCompressMaxTaps) {
        Trace("cRw", 32, r.taps);
        return -1;
    }
    if (r.blockWord < 1 || r.blockWord > 2) {
        Trace("cRw", 43, r.blockWord);
        return -1;
    }
    if (r.lengthMs < 1 || r.lengthMs > kNvCompressMaxMs) {
        Trace("cRw", 44, r.lengthMs);
        return -1;
    }
    if (samples == nullptr) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "cRs");
        return -1;
    }
    return 1;
}

// Leaves the result in bytes tap by tap. blockMs must be 1 or 2, as the sample region holds two
// milliseconds; a remainder of lengthMs is ignored, so 5 ms in 2-ms blocks gives 2 blocks.
void NvCompressSatellite(const uint8_t* samples, int32_t prn, int32_t codePhase, int32_t quarter,
                         int32_t spacing, int32_t taps, int32_t doppler, int32_t blockMs,
                         int32_t lengthMs, void* work, int8_t* bytes, int32_t* shiftOut,
                         int8_t* phasorOut) {
    const Work w = Regions(work);
    const int32_t f = blockMs;
    const int32_t blocks = lengthMs / f;

    NvCaCodeGenerate(static_cast<uint16_t>(prn), w.code);
    for (int32_t q = 0; q < 4; ++q) {
        int16_t* replica = w.replicas + q * kReplicaLength;
        NvCaCodeResample(w.code, NvCaSamplesPerCode, q, replica);
        std::memcpy(replica + 1024, replica, 1024 * sizeof(int16_t));
        std::memcpy(replica + 2048, replica, 1024 * sizeof(int16_t));
    }
    const int32_t interval = StepIntervalMs(doppler);

    const double sampleAngle = doppler * (-2.0 * kPi / 1024000.0);
    // The 1025th entry is the rotation over one full millisecond, which phasorOut and the fold
    // need.
    NvDspPhasorTable(static_cast<int32_t>(std::cos(sampleAngle) * 16384.0),
                     static_cast<int32_t>(std::sin(sampleAngle) * 16384.0), 1025, w.carrier);
    if (phasorOut != nullptr) {
        phasorOut[0] = w.carrier[2 * 1024];
        phasorOut[1] = w.carrier[2 * 1024 + 1];
    }

    // The carrier restarts at every block: the rotation between blocks is
    // taken off the accumulators once per block.
    const int32_t wrapped = NvMathWrapModulo(doppler, 1000 / f);
    // Whole cycles per block cancel, so the wrapped Doppler gives the same rotation. At 2 ms, 1250
    // Hz wraps to 250, half a cycle per block; at 1 ms, -100 Hz wraps to 900.
    const double blockAngle = static_cast<double>(f * wrapped) * (-2.0 * kPi / 1000.0);
    NvDspPhasorTable(static_cast<int32_t>(std::cos(blockAngle) * 16384.0),
                     static_cast<int32_t>(std::sin(blockAngle) * 16384.0), blocks, w.blockPhasors);
    for (int32_t k = 0; k < 2 * blocks; ++k)
        w.blockPhasors[k] = static_cast<int8_t>(w.blockPhasors[k] >> 2);

    LayOutTaps(w.taps, taps, codePhase, quarter, spacing);
    // The fold weighs the second millisecond like the first: the table's Q6
    // phasor taken to the fold's Q8.
    const int32_t fold[2] = {4 * w.carrier[2 * 1024], 4 * w.carrier[2 * 1024 + 1]};
    int32_t nextStep = interval;
    int32_t elapsed = 0;
    for (int32_t b = 0; b < blocks; ++b) {
        NvDspUnpackOneBitIq(samples + static_cast<size_t>(b) * f * 256, w.samples, f * 1024, 5);
        // Folding before the carrier wipe brings two milliseconds down to 1024 samples, so one
        // carrier table and one correlation length serve both block sizes.
        if (f == 2) NvDspFoldHalves1024(w.samples, fold);
        NvDspCarrierWipe(w.samples, w.carrier, 1024);
        NvDspShiftRight10(w.samples);
        for (int32_t t = 0; t < taps; ++t) {
            const int16_t* replica =
                w.replicas + w.taps[t].quarter * kReplicaLength + w.taps[t].start;
            NvDspCorrelate1024(w.samples, replica, w.acc + 2 * (t * blocks + b));
        }
        // elapsed is the start time of the block just correlated, so a move takes effect from the
        // next one: with interval 385 and 1-ms blocks, block 386 is the first on the new taps.
        if (elapsed >= nextStep) {
            nextStep += interval;
            // A quarter leaving 0 to 3 carries into the code phase: at positive Doppler, code
            // phase 5 quarter 0 becomes 4 quarter 3.
            quarter += doppler > 0 ? -1 : 1;
            if (quarter > 3) {
                quarter -= 4;
                if (++codePhase > 1023) codePhase -= 1024;
            } else if (quarter < 0) {
                quarter += 4;
                if (--codePhase < 0) codePhase += 1024;
            }
            LayOutTaps(w.taps, taps, codePhase, quarter, spacing);
        }
        elapsed += f;
    }
    // The rotation is applied at full width, before the whole satellite is scaled to bytes in one
    // call with one shiftOut value.
    for (int32_t t = 0; t < taps; ++t)
        NvDspComplexMulInt8(w.acc + 2 * t * blocks, w.blockPhasors, blocks);
    *shiftOut = NvDspScaleToInt8(w.acc, bytes, taps * blocks);
}

// Reorders from tap-then-block to block, satellite, tap, the record order NvCodePhaseSave reads.
// With 2 satellites and 3 taps, block 4, satellite 1, tap 2 goes to byte 2 * ((4 * 2 + 1) * 3 + 2)
// = 58.
void NvCompressInterleave(int8_t* output, const int8_t* bytes, int32_t blocks, int32_t taps,
                          int32_t count, int32_t s) {
    for (int32_t t = 0; t < taps; ++t) {
        for (int32_t b = 0; b < blocks; ++b) {
            const size_t to = 2 * ((static_cast<size_t>(b) * count + s) * taps + t);
            const size_t from = 2 * (static_cast<size_t>(t) * blocks + b);
            output[to] = bytes[from];
            output[to + 1] = bytes[from + 1];
        }
    }
}

// With only the two-millisecond flag, blocks are correlated over 2 ms into secondOutput. With both
// flags, the 1-ms blocks go to firstOutput and sums of adjacent pairs to secondOutput. shiftTable
// needs one entry per satellite.
int32_t NvCompressSingleSatelliteRaw(int8_t* firstOutput, int8_t* secondOutput,
                                     const SNvCompressRequest* request, const uint8_t* samples,
                                     void* work, int32_t* shiftTable, uint32_t flags) {
    const bool one = (flags & kNvCompressOneMs) != 0;
    const bool two = (flags & kNvCompressTwoMs) != 0;
    if (!one && !two) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "cRf,%u", flags);
        return -1;
    }
    if (NvCompressValidateRequest(request, samples) != 1) return -1;
    const SNvCompressRequest& r = *request;
    const int32_t f = one ? 1 : 2;
    const int32_t blocks = r.lengthMs / f;
    const int32_t taps = r.taps;
    const Work w = Regions(work);
    for (int32_t s = 0; s < r.count; ++s) {
        NvCompressSatellite(samples, r.prn[s], r.codePhase[s], r.quarter[s], r.spacing, taps,
                            r.doppler[s], f, r.lengthMs, work, w.bytes, &shiftTable[s], nullptr);
        // Has to run before the bytes are halved below.
        if (one) NvCompressInterleave(firstOutput, w.bytes, blocks, taps, r.count, s);
        if (!one) NvCompressInterleave(secondOutput, w.bytes, blocks, taps, r.count, s);
        if (!(one && two)) continue;
        // Halved so that a pair's sum stays a byte; an odd last block has no partner.
        for (int32_t k = 0; k < 2 * taps * blocks; ++k)
            w.bytes[k] = static_cast<int8_t>(w.bytes[k] >> 1);
        const int32_t pairs = blocks / 2;
        // The accumulators are no longer needed once scaled, so their space takes the sums while
        // bytes is still being read.
        auto* sums = reinterpret_cast<int8_t*>(w.acc);
        const NvFixedComplex unit{64, 0};
        for (int32_t t = 0; t < taps; ++t) {
            NvDspRotateDecimateInt8(sums + 2 * t * pairs, w.bytes + 2 * t * blocks, 2 * pairs,
                                    &unit, 2, 6);
        }
        NvCompressInterleave(secondOutput, sums, pairs, taps, r.count, s);
    }
    return 0;
}

// Multiplies element k of each group by phasor to the power k and stores the group's sum. The
// powers restart with every group, so rotation between groups is left in. Strides are in bytes,
// and the group limit of 10 is the size of the powers table.
int32_t NvDspRotateDecimate(void* output, const void* input, int32_t total,
                            const NvFixedComplex* phasor, int32_t group, NvFixedComplexGetFn load,
                            NvFixedComplexPutFn store, int32_t inputStride, int32_t outputStride,
                            int32_t Q) {
    if (group < 1 || group > 10) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "rDg,%d", group);
        return -1;
    }
    // A remainder is traced but not refused; the incomplete last group is left out of the output.
    if (total % group != 0) NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "rDt,%d,%d", total, group);
    NvFixedComplex powers[10];
    NvMathFixedComplexSet(&powers[0], 1 << Q, 0);
    if (group > 1) powers[1] = *phasor;
    for (int32_t k = 2; k < group; ++k)
        NvMathFixedComplexMult(&powers[k], &powers[k - 1], phasor, Q);
    const auto* in = static_cast<const uint8_t*>(input);
    auto* out = static_cast<uint8_t*>(output);
    for (int32_t g = 0; g < total / group; ++g) {
        NvFixedComplex sum;
        NvMathFixedComplexSet(&sum, 0, 0);
        for (int32_t k = 0; k < group; ++k) {
            NvFixedComplex element;
            load(&element, in);
            NvMathFixedComplexMultAcc(&sum, &element, &powers[k], Q);
            in += inputStride;
        }
        store(out, &sum);
        out += outputStride;
    }
    return 0;
}

// Stricter than the general routine: an uneven total is refused before anything is written. A
// group below 1 skips the modulo, which would divide by zero at 0, and is refused by
// NvDspRotateDecimate.
int32_t NvDspRotateDecimateInt8(int8_t* output, const int8_t* input, int32_t total,
                                const NvFixedComplex* phasor, int32_t group, int32_t Q) {
    if (group >= 1 && total % group != 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "rDt,%d,%d", total, group);
        return -1;
    }
    return NvDspRotateDecimate(output, input, total, phasor, group, NvMathFixedComplexFromInt8,
                               NvMathFixedComplexToInt8, 2, 2, Q);
}
