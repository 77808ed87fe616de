// Single-float arithmetic on IEEE bit patterns with integer operations only,
// as the single-float solver uses it. Nothing is rounded: bits shifted out are
// dropped, so products and same-sign sums come out rounded toward zero.
// Infinities, NaNs, denormals and exponent overflow are not handled: callers
// keep their values well inside the normal range.
#pragma once

#include <cstdint>

#include "MathUtilesFloat.h"
#include "NvMathFixed.h"

constexpr uint32_t kNvSoftFloatSign = 0x80000000u;
constexpr uint32_t kNvSoftFloatMagnitude = 0x7FFFFFFFu;
constexpr uint32_t kNvSoftFloatHidden = 0x00800000u;  // bit 23 of a significand

inline int32_t NvSoftFloatExponent(uint32_t x) {
    return static_cast<int32_t>((x >> 23) & 0xFF);
}
inline uint32_t NvSoftFloatSignificand(uint32_t x) {
    return (x & 0x007FFFFFu) | kNvSoftFloatHidden;
}
inline uint32_t NvSoftFloatPack(uint32_t sign, int32_t exponent, uint32_t significand) {
    return sign | ((static_cast<uint32_t>(exponent) & 0xFF) << 23) | (significand & 0x007FFFFFu);
}

inline uint32_t NvSoftFloatNeg(uint32_t x) {
    return x ^ kNvSoftFloatSign;
}

// +0.0 when either factor is a zero of any sign.
inline uint32_t NvSoftFloatMul(uint32_t x, uint32_t y) {
    if ((x & kNvSoftFloatMagnitude) == 0 || (y & kNvSoftFloatMagnitude) == 0) return 0;
    int32_t e = NvSoftFloatExponent(x) + NvSoftFloatExponent(y) - 127;
    const uint64_t p = static_cast<uint64_t>(NvSoftFloatSignificand(x)) * NvSoftFloatSignificand(y);
    uint32_t s;
    if (p >= (uint64_t{1} << 47)) {
        s = static_cast<uint32_t>(p >> 24);
        ++e;
    } else {
        s = static_cast<uint32_t>(p >> 23);
    }
    return NvSoftFloatPack((x ^ y) & kNvSoftFloatSign, e, s);
}

// A zero operand (of either sign) gives the other operand unchanged; an exact
// cancellation gives +0.0.
inline uint32_t NvSoftFloatAdd(uint32_t x, uint32_t y) {
    if ((x & kNvSoftFloatMagnitude) == 0) return y;
    if ((y & kNvSoftFloatMagnitude) == 0) return x;
    const int32_t ex = NvSoftFloatExponent(x);
    const int32_t ey = NvSoftFloatExponent(y);
    int32_t mx = static_cast<int32_t>(NvSoftFloatSignificand(x));
    int32_t my = static_cast<int32_t>(NvSoftFloatSignificand(y));
    int32_t e;
    if (ex >= ey) {
        const int32_t d = ex - ey;
        my = d >= 32 ? 0 : my >> d;
        e = ex;
    } else {
        const int32_t d = ey - ex;
        mx = d >= 32 ? 0 : mx >> d;
        e = ey;
    }
    if (x & kNvSoftFloatSign) mx = -mx;
    if (y & kNvSoftFloatSign) my = -my;
    const int32_t sum = mx + my;  // below 2^25 in magnitude
    if (sum == 0) return 0;
    const uint32_t sign = sum < 0 ? kNvSoftFloatSign : 0;
    uint32_t mag = static_cast<uint32_t>(sum < 0 ? -sum : sum);
    if (mag >= (1u << 24)) {
        mag >>= 1;
        ++e;
    } else if (mag < kNvSoftFloatHidden) {
        // The byte table on the top non-zero byte, as the fixed-point code counts.
        const int32_t shift = (mag >> 16  ? NvMathFixedLeadingZeroTable[mag >> 16] + 8
                               : mag >> 8 ? NvMathFixedLeadingZeroTable[mag >> 8] + 16
                                          : NvMathFixedLeadingZeroTable[mag] + 24) -
                              8;
        mag <<= shift;
        e -= shift;
    }
    return NvSoftFloatPack(sign, e, mag);
}

// 1 / p from the table seed and two correction rounds; p must not be zero.
inline uint32_t NvSoftFloatReciprocal(uint32_t p) {
    const int64_t r = NvFloatReciprocalTable[(p >> 15) & 0xFF];
    const int64_t mp = NvSoftFloatSignificand(p);
    int64_t q = r;
    for (int round = 0; round < 2; ++round) {
        q = q + ((((int64_t{1} << 23) - ((q * mp) >> 23)) * r) >> 23);
    }
    int32_t e = 254 - NvSoftFloatExponent(p);
    if (q >= (int64_t{1} << 24)) {
        q >>= 1;
        ++e;
    } else {
        while (q > 0 && q < (int64_t{1} << 23)) {
            q <<= 1;
            --e;
        }
    }
    return NvSoftFloatPack(p & kNvSoftFloatSign, e, static_cast<uint32_t>(q));
}
