/*
 * Integer kernels for a satellite search: tapers, complex products, a code replica, the peak pick
 * and the split of a frequency into bins. They keep no state; apart from the constant tables every
 * buffer belongs to the caller, who must size it. Products are formed in 32 bits and shifted right
 * before they are stored in 16, so the chosen shift decides how much range survives. Only the
 * notch chains other kernels, running the complex multiply around a forward and an inverse FFT;
 * the rest are combined by the caller.
 */
#include "SpExponent.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "NvCaCode.h"
#include "NvDspWrap.h"
#include "NvFft.h"
#include "NvLog.h"

using nvdsp::Add32;
using nvdsp::Low16;
using nvdsp::Mul32;
using nvdsp::Sub32;

const int16_t NvDspWindow32[32] = {32767, 31736, 30691, 29630, 28553, 27458, 26343, 25209,
                                   24052, 22870, 21662, 20424, 19153, 17845, 16494, 15095,
                                   15095, 16494, 17845, 19153, 20424, 21662, 22870, 24052,
                                   25209, 26343, 27458, 28553, 29630, 30691, 31736, 32767};

const int32_t NvDspWindow16[16] = {6143,  7606,  9068,  10531, 11993, 13456, 14918, 16381,
                                   16381, 14918, 13456, 11993, 10531, 9068,  7606,  6143};

void NvDspWindow32Fill(int16_t* output) {
    std::memcpy(output, NvDspWindow32, sizeof(NvDspWindow32));
}

// Climbs in steps of 2925 while below 32767 and stores half of each value, from 12287 >> 1 = 6143
// to 32762 >> 1 = 16381. The result equals NvDspWindow16, so output needs room for 16 values.
int NvDspWindow16Fill(int32_t* output) {
    const int32_t step = static_cast<int32_t>(std::floor(2925.0));
    int32_t v = 9362 + step;
    int n = 0;
    while (v < 32767) {
        output[n++] = v >> 1;
        v += step;
    }
    // v has overshot to 35687; one step back makes 32762 the first value on the way down, so the
    // peak appears twice and the tent is symmetric.
    v -= step;
    while (v > 9362) {
        output[n++] = v >> 1;
        v -= step;
    }
    return step;
}

void NvDspApplyWindowQ15(const int16_t* input, const int16_t* window, int16_t* output,
                         int16_t count) {
    for (int k = 0; k < count; ++k) {
        const int32_t w = window[k];
        output[2 * k] = Low16((input[2 * k] * w) >> 15);
        output[2 * k + 1] = Low16((input[2 * k + 1] * w) >> 15);
    }
}

void NvDspMaxPower(const int16_t* v, int32_t* power, int16_t* index, int count) {
    int32_t best = 0;
    int16_t at = 0;
    for (int k = 0; k < count; ++k) {
        const int32_t re = v[2 * k], im = v[2 * k + 1];
        const int32_t p = Add32(Mul32(re, re), Mul32(im, im));
        // With best starting at 0 and equality accepted, an all-zero vector reports its last
        // index; a count of 0 reports power 0 at index 0.
        if (p >= best) {
            best = p;
            at = static_cast<int16_t>(k);
        }
    }
    *power = best;
    *index = at;
}

int NvDspFrequencySplit(float carrierHz, float driftPpm, int32_t dopplerHz, int32_t* kiloHertzBin,
                        int32_t* subBinPlusOne) {
    const float drift = -(carrierHz * driftPpm);
    const float driftHz = static_cast<float>(static_cast<double>(drift) * 0.000001);
    const float totalHz = driftHz + static_cast<float>(dopplerHz);
    const float kiloHertz = static_cast<float>(static_cast<double>(totalHz) * 0.001);
    // floor keeps the remainder non-negative for negative frequencies too. At 1575420000 Hz, 1 ppm
    // and no Doppler the total is -1575.42 Hz: bin -2, remainder 0.42458, sub-bin 7, stored as 8.
    // A remainder of 31/32 or more gives 16 without a carry into the bin.
    const int32_t bin = static_cast<int32_t>(std::floor(kiloHertz));
    const float remainder = kiloHertz - static_cast<float>(bin);
    const int32_t sub =
        static_cast<int32_t>(16.0 * std::fabs(static_cast<double>(remainder)) + 0.5);
    *kiloHertzBin = bin;
    *subBinPlusOne = sub + 1;
    return sub;
}

void NvCaReplicaFullScale(const int16_t* code, int count, int16_t* output, float offsetSamples) {
    constexpr int kPeriod = 16 * NvCaChipsPerCode;
    for (int i = 0; i < count; ++i) {
        double x = static_cast<double>(static_cast<float>(i) + offsetSamples);
        x = x * 16368.0 * (1.0 / 1024.0);
        // Each sample advances 16368 / 1024 = 15.984 sixteenths of a chip. Taking off 7 centres
        // the 15 kernel taps: sample 1 at offset 0 starts at 16 - 7 = 9, so taps 9..15 weigh chip
        // 0 and 16..23 chip 1.
        int position = static_cast<int>(x + 0.5) - 7;
        int32_t sum = 0;
        for (int w = 0; w < 15; ++w, ++position) {
            // A tap is moved by one period at most. An offset further out leaves the chip index
            // outside the code and ends the routine, with the samples before i already written.
            if (position < 0) {
                position += kPeriod;
            } else if (position >= kPeriod) {
                position -= kPeriod;
            }
            const int chip = position >> 4;
            if (chip < 0 || chip > NvCaChipsPerCode - 1) {
                NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "RFS,%d,%d,%f,%d,%d,%d", chip, count,
                           static_cast<double>(offsetSamples), i, w, position);
                return;
            }
            sum = Add32(sum, Mul32(code[chip], NvCaInterpolationKernel[w]));
        }
        output[i] = Low16(sum);
    }
}

void NvDspComplexMulShift(int16_t* p, const int16_t* q, int count, int shift) {
    for (int k = 0; k < count; ++k) {
        // All four inputs are read before either result is stored, which is what allows p to be
        // overwritten in place.
        const int32_t pr = p[2 * k], pi = p[2 * k + 1], qr = q[2 * k], qi = q[2 * k + 1];
        p[2 * k] = Low16(Sub32(Mul32(qr, pr), Mul32(qi, pi)) >> shift);
        p[2 * k + 1] = Low16(Add32(Mul32(qr, pi), Mul32(qi, pr)) >> shift);
    }
}

void NvDspExpandByTable(const uint8_t* words, int16_t* output, int first, int count, int16_t step,
                        const int16_t* table) {
    const std::ptrdiff_t n = count;
    for (int i = 0; i < count; ++i) {
        const std::ptrdiff_t w = first + static_cast<std::ptrdiff_t>(i) * step;
        const uint8_t lo = words[2 * w], hi = words[2 * w + 1];
        // Each byte value owns four int16 table entries, so covering every byte takes 1024. The
        // planes lie back to back: with count 10, i = 3 in plane 2 is pair 23, output[46] and
        // output[47].
        const int16_t* a = table + 4 * lo;
        const int16_t* c = table + 4 * hi;
        const int16_t* values[4] = {a, a + 2, c, c + 2};
        for (int plane = 0; plane < 4; ++plane) {
            output[2 * (plane * n + i)] = values[plane][0];
            output[2 * (plane * n + i) + 1] = values[plane][1];
        }
    }
}

int NvDspBitTaper512(int16_t length, int16_t bitOffset, const int8_t* bits, int16_t* output) {
    constexpr int kSize = 512;
    const int c = length < 440 ? length : 440;
    const int h = c / 2;
    std::memset(output, 0, kSize * sizeof(int16_t));
    // The step divides by half the length: a length below 2 has no template.
    if (h <= 0) return -1;
    // h x d cannot exceed 23405, so the rise from 9362 stays within 32767. Length 440 gives h =
    // 220, d = 106 and a last rising value of 9362 + 219 x 106 = 32576. e starts one step low
    // because the loop adds before it stores.
    const int d = 23405 / h;
    int16_t e = Low16(9362 - d);
    const int b = bitOffset;
    int i = b < 0 ? -b : 0;
    for (; i < h && i < kSize; ++i) {
        e = Low16(e + d);
        output[i] = bits[(i + b) / 20] == 1 ? e : Low16(-e);
    }
    // At full length the fall stops where i + b reaches 440, so it reads no bit beyond bits[21]; b
    // = -30 lets it run to index 469.
    const int fallEnd = c - (length < 440 ? 0 : b);
    for (; i < fallEnd && i < kSize; ++i) {
        const int8_t bit = bits[(i + b) / 20];
        output[i] = bit == 1 ? e : bit == -1 ? Low16(-e) : int16_t{0};
        e = Low16(e - d);
    }
    return 0;
}

int NvDspNotch1024(int16_t* p, const int16_t* q, const int16_t* r, int count, int16_t position,
                   int16_t* s) {
    // A position above 1022 would index before the work vector.
    if (position > 1022) return -1;
    NvDspComplexMulShift(p, r, count, 12);
    NvFftForward(p, s, 10);
    const int start = 2 * (1022 - position);
    // Overwrites nine complex bins, wrapping at the end of the block: position 1020 hits bins
    // 2..10, position 0 hits 1022, 1023 and 0..6. This must follow the forward transform, which
    // fills s.
    for (int j = 0; j < 18; ++j) s[(start + j) % 2048] = 1;
    NvDspComplexMulShift(s, q, count, 11);
    NvFftInverse(s, p, 10);
    return 0;
}
