/*
 * Builds a satellite's code replica and supplies the integer kernels that unpack, rotate and
 * correlate samples against it. The chips from NvCaCodeGenerate are the input of NvCaCodeResample,
 * whose output has the form NvDspCorrelate1024 takes as its replica. Complex data is interleaved,
 * real part first, and several kernels overwrite their input. Working data lives in the caller's
 * buffers; only constant tables are shared.
 */
#include "NvCaCode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "NvDspWrap.h"

using nvdsp::Add32;
using nvdsp::Low16;
using nvdsp::Mul32;
using nvdsp::Sub32;

// The first row holds one stage and the second row the other: PRN 1 combines stages 2 and 6.
const uint16_t NvCaG2TapTable[2][NvCaPrnCount] = {
    {2, 3, 4, 5, 1, 2, 1, 2, 3, 2, 3, 5, 6, 7, 8, 9,
     1, 2, 3, 4, 5, 6, 1, 4, 5, 6, 7, 8, 1, 2, 3, 4},
    {6, 7, 8, 9, 9, 10, 8, 9, 10, 3, 4, 6,  7, 8, 9, 10,
     4, 5, 6, 7, 8, 9,  3, 6, 7,  8, 9, 10, 6, 7, 8, 9},
};

const int32_t NvCaInterpolationKernel[15] = {151,  246,  514,  916, 1375, 1797, 2094, 2200,
                                             2094, 1797, 1375, 916, 514,  246,  151};

int NvCaCodeGenerate(uint16_t prn, int16_t* chips) {
    const int tap1 = NvCaG2TapTable[0][prn - 1];
    const int tap2 = NvCaG2TapTable[1][prn - 1];
    // Stage s of a register is element s; element 0 is unused.
    std::array<uint8_t, 11> g1, g2;
    // Both registers start at all ones; from all zeros the XOR feedback would produce zeros for
    // ever.
    g1.fill(1);
    g2.fill(1);
    for (int i = 0; i < NvCaChipsPerCode; ++i) {
        const int bit = g2[tap1] ^ g2[tap2] ^ g1[10];
        chips[i] = bit ? 1 : -1;
        // Both feedback bits are taken before the shift overwrites the stages they read.
        const uint8_t f1 = g1[3] ^ g1[10];
        const uint8_t f2 = g2[2] ^ g2[3] ^ g2[6] ^ g2[8] ^ g2[9] ^ g2[10];
        // Runs downwards so that each stage receives its neighbour's old value; upwards, stage 1
        // would be copied into every stage.
        for (int s = 10; s > 1; --s) {
            g1[s] = g1[s - 1];
            g2[s] = g2[s - 1];
        }
        g1[1] = f1;
        g2[1] = f2;
    }
    return 1;
}

int NvCaCodeResample(const int16_t* chips, int count, int quarterOffset, int16_t* output) {
    constexpr int kPeriod = 16 * NvCaChipsPerCode;  // sixteenths of a chip
    const float offset = -static_cast<float>(quarterOffset) / 4.0f;
    for (int i = 0; i < count; ++i) {
        // (i + d) x 16368 / 1024 is exact in double; round halves away from zero.
        const double p = (static_cast<double>(i) + offset) * 16368.0 / 1024.0;
        // Stepping back 7 centres the 15 weights on the sample. For i = 1 without offset, p =
        // 15.98 rounds to 16 and the weights cover positions 9 to 23, in chips 0 and 1.
        int position = static_cast<int>(std::lround(p)) - 7;
        int32_t sum = 0;
        for (int w = 0; w < 15; ++w, ++position) {
            int wrapped = position;
            // Sample 0 without offset starts at -7, which becomes 16361, in the last chip.
            if (wrapped < 0) {
                wrapped += kPeriod;
            } else if (wrapped >= kPeriod) {
                wrapped -= kPeriod;
            }
            // Only one period is corrected above, so a position still outside must be refused
            // before it indexes the chips.
            if (wrapped < 0 || wrapped >= kPeriod) return 0;
            sum = Add32(sum, Mul32(chips[wrapped / 16], NvCaInterpolationKernel[w]));
        }
        // The shift floors, which makes the two polarities unequal: 16386 gives 16, -16386 gives
        // -17.
        output[i] = Low16(sum >> 10);
    }
    return 1;
}

// Each entry is the previous one turned by the step, so truncation errors carry along the table.
// The rotation precedes the store, which is why entry 0 already holds twice the step angle.
void NvDspPhasorTable(int32_t cosQ14, int32_t sinQ14, int count, int8_t* output) {
    int32_t re = cosQ14, im = sinQ14;
    for (int k = 0; k < count; ++k) {
        const int32_t nre = Sub32(Mul32(cosQ14, re), Mul32(sinQ14, im)) >> 14;
        const int32_t nim = Add32(Mul32(sinQ14, re), Mul32(cosQ14, im)) >> 14;
        re = nre;
        im = nim;
        output[2 * k] = static_cast<int8_t>(static_cast<uint8_t>(re >> 8));
        output[2 * k + 1] = static_cast<int8_t>(static_cast<uint8_t>(im >> 8));
    }
}

void NvDspComplexMulInt8(int32_t* acc, const int8_t* factors, int count) {
    for (int k = 0; k < count; ++k) {
        const int32_t re = acc[2 * k], im = acc[2 * k + 1];
        const int32_t a = factors[2 * k], b = factors[2 * k + 1];
        acc[2 * k] = Sub32(Mul32(re, a), Mul32(im, b));
        acc[2 * k + 1] = Add32(Mul32(re, b), Mul32(im, a));
    }
}

int NvDspScaleToInt8(const int32_t* input, int8_t* output, int count) {
    int64_t largest = 0;
    // Taken in 64 bits because the magnitude of -2^31 does not fit in 32.
    for (int k = 0; k < 2 * count; ++k) largest = std::max<int64_t>(largest, std::llabs(input[k]));
    int shift = 0;
    if (largest > 0) {
        // Flooring log2 with +0.9 can leave a part just above 127 (M up to about
        // 127 x 2^(k+0.1)): such parts saturate instead of wrapping.
        const double estimate = std::log2(static_cast<double>(largest) / 127.0) + 0.9;
        // A largest part of 1000 gives 3.88, hence shift 3 and 125. Small input gives a negative
        // estimate and is left unscaled, never enlarged.
        shift = estimate < 0.0 ? 0 : static_cast<int>(estimate);
    }
    for (int k = 0; k < 2 * count; ++k) {
        const int32_t v = input[k] >> shift;
        output[k] = static_cast<int8_t>(std::clamp<int32_t>(v, -128, 127));
    }
    return shift;
}

namespace {

// For each stream byte, the sign masks (0 or -1) of its eight parts in
// output order: I0 Q0 I1 Q1 I2 Q2 I3 Q3.
constexpr auto kByteSigns = [] {
    std::array<std::array<int16_t, 8>, 256> t{};
    for (int b = 0; b < 256; ++b) {
        for (int bit = 0; bit < 8; ++bit) t[b][bit] = ((b >> bit) & 1) ? -1 : 0;
    }
    return t;
}();

inline void UnpackByte(uint8_t byte, int16_t value, int16_t* out) {
    const auto& signs = kByteSigns[byte];
    // Mask -1 negates and mask 0 keeps the value: 4 ^ -1 is -5, and subtracting -1 gives -4.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<int16_t>((value ^ signs[i]) - signs[i]);
}

}  // namespace

void NvDspUnpackOneBitIq(const uint8_t* stream, int16_t* output, int sampleCount, int shift) {
    const int16_t value = Low16(nvdsp::Shl32(1, shift));
    // The division drops an incomplete last word, leaving its output untouched.
    for (int word = 0; word < sampleCount / 16; ++word) {
        const uint8_t* w = stream + 4 * word;
        int16_t* out = output + 32 * word;
        UnpackByte(w[1], value, out);
        UnpackByte(w[0], value, out + 8);
        UnpackByte(w[3], value, out + 16);
        UnpackByte(w[2], value, out + 24);
    }
}

void NvDspCarrierWipe(int16_t* samples, const int8_t* phasors, int count) {
    for (int k = 0; k < count; ++k) {
        const int32_t x = samples[2 * k], y = samples[2 * k + 1];
        const int32_t a = phasors[2 * k], b = phasors[2 * k + 1];
        // Nothing is scaled back here. With phasor parts up to 64, sample parts up to 255 stay
        // within 32640 and survive the cut to 16 bits.
        samples[2 * k] = Low16(x * a - y * b);
        samples[2 * k + 1] = Low16(x * b + y * a);
    }
}

void NvDspCorrelate1024(const int16_t* samples, const int16_t* replica, int32_t sums[2]) {
    // Unsigned sums wrap like the 32-bit accumulators and let the loop vectorise.
    uint32_t si = 0, sq = 0;
    for (int k = 0; k < 1024; ++k) {
        const int32_t r = replica[k];
        // A single product fits in signed 32 bits, at most 2^30; only the running sum can wrap.
        si += static_cast<uint32_t>(samples[2 * k] * r);
        sq += static_cast<uint32_t>(samples[2 * k + 1] * r);
    }
    sums[0] = static_cast<int32_t>(si);
    sums[1] = static_cast<int32_t>(sq);
}

void NvDspShiftRight10(int16_t* samples) {
    for (int k = 0; k < 2048; k += 8) {
        // Small negative values settle at -1, not 0.
        for (int j = k; j < k + 8; ++j) samples[j] = static_cast<int16_t>(samples[j] >> 10);
    }
}
