/*
 * Converts snapshot samples between packed 1-bit or 4-bit forms and interleaved integer pairs,
 * chooses power-of-two scales, interpolates a peak in a 1024-point row and generates carrier
 * tables. Packing shifts values down and unpacking shifts them up, so the shift has to travel with
 * the data. Both carrier routines feed a 16-bit phase step to the same table oscillator. No buffer
 * length is checked.
 */
#include "NvSampleFormat.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "NvCaCode.h"
#include "NvByteOrder.h"
#include "NvDspWrap.h"

using nvdsp::Low16;
using nvdsp::Shl32;

namespace {
inline int32_t Nibble(uint8_t v) {
    return (v & 8) ? static_cast<int32_t>(v & 15) - 16 : v & 15;
}
}  // namespace

void NvSnapUnpackColumns(const uint8_t* stream, int32_t* columns, int s, int m0, int shift) {
    // Bit pair of each row in the 16-bit word: the high byte's samples first.
    static const int kPairBit[8] = {8, 10, 12, 14, 0, 2, 4, 6};
    const int32_t plus = Shl32(3, shift), minus = Shl32(-3, shift);
    // Four 2-bit samples fill a byte, so s = 8 with m0 = 1 starts at byte 258. Only a multiple of
    // 8 in s keeps the reads on the stream's 16-bit words and the samples in order.
    const std::ptrdiff_t start = (s + 1024 * static_cast<std::ptrdiff_t>(m0)) / 4;
    for (int c = 0; c < 16; ++c) {
        const uint8_t* w = stream + start + 256 * c;
        const uint32_t word = NvGetLe16(w);
        for (int r = 0; r < 8; ++r) {
            const int bit = kPairBit[r];
            int32_t* pair = columns + 2 * (16 * r + c);
            pair[0] = ((word >> bit) & 1) ? minus : plus;
            pair[1] = ((word >> (bit + 1)) & 1) ? minus : plus;
        }
    }
}

void NvSnapUnpackNibbleRow(const uint8_t* rows, int32_t* output, int row, int shift) {
    const uint8_t* r = rows + 1024 * static_cast<std::ptrdiff_t>(row);
    for (int k = 0; k < 1024; ++k) {
        output[2 * k] = Shl32(Nibble(r[k]), shift);
        output[2 * k + 1] = Shl32(Nibble(static_cast<uint8_t>(r[k] >> 4)), shift);
    }
}

void NvSnapPackNibbleRow(const int16_t* input, uint8_t* rows, int row, int shift) {
    uint8_t* r = rows + 1024 * static_cast<std::ptrdiff_t>(row);
    // Half a step is added to round to nearest: at shift 4, 24 gives 2, while 120 gives 8 and is
    // clamped to 7.
    const int32_t rounding = shift > 0 ? (1 << (shift - 1)) : 0;
    for (int k = 0; k < 1024; ++k) {
        const int32_t re = std::clamp<int32_t>((input[2 * k] + rounding) >> shift, -8, 7);
        const int32_t im = std::clamp<int32_t>((input[2 * k + 1] + rounding) >> shift, -8, 7);
        r[k] = static_cast<uint8_t>((re & 15) | ((im & 15) << 4));
    }
}

int NvSnapRmsShift128(const int16_t* spectra, int defaultShift, int* shift) {
    constexpr int kCount = 128;
    int64_t sum = 0;
    for (int i = 0; i < kCount; ++i) sum += spectra[i];
    const int64_t mean = sum / kCount;
    int64_t squares = 0;
    for (int i = 0; i < kCount; ++i) squares += (spectra[i] - mean) * (spectra[i] - mean);
    const int64_t variance = squares / kCount;
    // A flat block has no spread: its log2 would be minus infinity.
    if (variance == 0) {
        *shift = defaultShift;
        return 0;
    }
    const int estimate =
        static_cast<int>(std::log2(std::sqrt(static_cast<double>(variance))) + 0.5);
    // The estimate is returned even when refused: a deviation of 100 gives 7, but against a
    // default of 1 it is 6 away, so the shift stays 1.
    const bool usable = estimate >= 0 && estimate <= 16 && std::abs(estimate - defaultShift) <= 5;
    *shift = usable ? estimate : defaultShift;
    return estimate;
}

int NvSnapNormaliseToInt16(void* pairs, int n, int* shift) {
    auto* bytes = static_cast<uint8_t*>(pairs);
    int64_t largest = 0;
    for (int k = 0; k < 2 * n; ++k) {
        int32_t v;
        std::memcpy(&v, bytes + 4 * k, 4);
        largest = std::max<int64_t>(largest, std::llabs(v));
    }
    int s = 0;
    // Values that already fit keep shift 0. Otherwise the extra bit leaves headroom: a peak of
    // 32768 gets shift 2 and becomes 8192.
    if (largest >= 32768)
        s = static_cast<int>(std::log2(static_cast<double>(largest) / 32767.0 + 1.0) + 0.5) + 1;
    // Part k moves from byte 4k to byte 2k: forward order never overwrites an unread part.
    for (int k = 0; k < 2 * n; ++k) {
        int32_t v;
        std::memcpy(&v, bytes + 4 * k, 4);
        const int16_t out = static_cast<int16_t>(std::clamp<int32_t>(v >> s, -32768, 32767));
        std::memcpy(bytes + 2 * k, &out, 2);
    }
    *shift = s;
    return 0;
}

int NvNormaliseUp(int16_t* values, int count, int apply, int target) {
    int32_t bits = 0;
    // The OR shares its top bit with the largest magnitude, which is enough for a power-of-two
    // target: 5 and 2 give 7, which needs 11 doublings to reach 8192.
    for (int k = 0; k < count; ++k) bits |= std::abs(static_cast<int32_t>(values[k]));
    if (bits == 0) return 0;
    if (bits > 32767) bits = 32767;  // only -32768 gets here
    int n = 0;
    while ((static_cast<int64_t>(bits) << n) < target) ++n;
    // Any other apply value only measures. For targets up to 16384 the shifted values still fit in
    // 16 bits.
    if (apply == 32767) {
        for (int k = 0; k < count; ++k) values[k] = Low16(Shl32(values[k], n));
    }
    return n;
}

int NvNormaliseUp8192(int16_t* values, int count, int apply) {
    return NvNormaliseUp(values, count, apply, 8192);
}

float NvParabolicOffset(double left, double centre, double right) {
    const double d = (left + right) - 2.0 * centre;
    if (d == 0.0) return 0.0f;
    return static_cast<float>(0.5 * (left - right) / d);
}

float NvSnapRefineCodePhase(int index, const int16_t* row) {
    // The row is circular, and its values must not be negative, as their fourth root would be NaN.
    const double l = std::pow(static_cast<double>(row[(index + 1023) % 1024]), 0.25);
    const double c = std::pow(static_cast<double>(row[index]), 0.25);
    const double r = std::pow(static_cast<double>(row[(index + 1) % 1024]), 0.25);
    float o = NvParabolicOffset(l, c, r);
    if (std::fabs(o) > 0.5f) o = o > 0 ? 0.5f : -0.5f;
    // Positions count from 1: index 1023 with offset 0.25 gives 1024.25, which wraps to 0.25.
    float position = static_cast<float>(index) + o + 1.0f;
    if (position < 0.0f) {
        position += 1024.0f;
    } else if (position > 1024.0f) {
        position -= 1024.0f;
    }
    return position;
}

namespace {

// Whole cycles drop out and the rest goes the short way round, in 1/65536 cycle: 0.75 becomes
// -0.25, a step of -16384.
int16_t PhaseStep(double cyclesPerSample) {
    float f = static_cast<float>(cyclesPerSample);
    f -= std::trunc(f);
    if (f > 0.5f) {
        f -= 1.0f;
    } else if (f < -0.5f) {
        f += 1.0f;
    }
    return static_cast<int16_t>(static_cast<int32_t>(f * 65536.0f));
}

// Writes count (cos, sin) pairs of the wrapping phase accumulator, each part
// divided by the divisor; returns the final accumulator.
int16_t Oscillate(int16_t* output, int16_t step, int count, int divisor) {
    int16_t phase = 0;
    for (int k = 0; k < count; ++k) {
        // A cycle is 1024 table steps. Folding the sign leaves indexes 0 to 512, so the cosine, a
        // quarter cycle ahead, reads up to entry 768.
        const int index = phase >= 0 ? phase / 64 : -phase / 64;
        const int32_t sine = NvSineTable[index];
        output[2 * k] = static_cast<int16_t>(NvSineTable[index + 256] / divisor);
        output[2 * k + 1] = static_cast<int16_t>((phase >= 0 ? sine : -sine) / divisor);
        phase = Low16(phase + step);
    }
    return phase;
}

}  // namespace

// Returns the closing phase. With a = 3, b = 0 and count = 1024 the whole run turns -0.4375 cycle:
// the step is -28 and the result -28672.
int NvCarrierNco(int16_t* output, float a, float b, int count) {
    const double f = -((static_cast<double>(a) + 0.5) * 0.125 - b) / count;
    return Oscillate(output, PhaseStep(f), count, 1);
}

// Returns the step instead of the closing phase; neither b nor count may be zero.
int NvCarrierNcoScaled(int16_t* output, float a, int b, int count) {
    const double f = -((static_cast<double>(a) - 0.5) * 1.015625 / b) / count;
    const int16_t step = PhaseStep(f);
    Oscillate(output, step, count, 32);
    return step;
}

int NvCaCodeByTaps(int prn, int16_t* chips) {
    return NvCaCodeGenerate(static_cast<uint16_t>(prn), chips);
}
