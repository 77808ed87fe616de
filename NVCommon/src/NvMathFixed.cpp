/*
 * Does fixed-point arithmetic on 32-bit integers whose number of fractional bits, Q, travels as an
 * argument: division, roots, statistics, complex products, filtering, phase rotation and CORDIC
 * angles. Two tables are shared state: the reciprocals that division reads, and the sine and
 * cosine table that the exponent multipliers read directly or through its lookup record.
 * NvMathFixedInit must fill both first, because they start out as zeros. Products made by the
 * small 32-bit helpers keep only their low half, so callers must scale inputs to leave headroom.
 */
#include "NvMathFixed.h"

#include <cmath>
#include <cstdlib>

#include "MathUtilesFloat.h"
#include "NvLog.h"
#include "NvMathFloat.h"
#include "NvMathInternal.h"

namespace {

constexpr const char* kUnit = "NVCommon/src/NvMathFixed";

// 32-bit arithmetic that wraps like the target's registers (signed overflow
// is undefined in C++, so it is done on unsigned values).
inline int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// Keeps the low 32 bits only: 70000 * 70000 is 4,900,000,000 and comes back as 605,032,704.
inline int32_t Mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t Neg32(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}
// The unsigned result can hold the magnitude of INT32_MIN, 2147483648, which int32_t cannot.
inline uint32_t Abs32(int32_t a) {
    return a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
}

// Arithmetic right shift; counts of 32 or more act as 31.
inline int32_t Sra32(int32_t x, int32_t n) {
    // A C++ shift by 32 or more is undefined, hence the cap; n must not be negative.
    return x >> (n >= 32 ? 31 : n);
}
// Left shift; counts of 32 or more give 0.
inline int32_t Sll32(int32_t x, int32_t n) {
    return n >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(x) << n);
}

// Rounded complex product terms, 32-bit.
inline void ComplexProduct(int32_t& re, int32_t& im, const NvFixedComplex& x,
                           const NvFixedComplex& y, int32_t Q) {
    // Half of the last kept bit, added before the shift so that it rounds to nearest; Q = 0 has
    // nothing to round. In Q4, 24 * 24 (1.5 squared) is 576, plus 8 is 584, shifted to 36, which
    // is 2.25.
    const int32_t r = Q > 0 ? Sll32(1, Q - 1) : 0;
    re = Sra32(Add32(Sub32(Mul32(x.real, y.real), Mul32(x.imaginary, y.imaginary)), r), Q);
    im = Sra32(Add32(Add32(Mul32(x.imaginary, y.real), Mul32(x.real, y.imaginary)), r), Q);
}

// x * {c, s} in Q15 with rounding.
inline NvFixedComplex RotateQ15(const NvFixedComplex& x, const NvFixedComplex& e) {
    NvFixedComplex out;
    // 0x4000 is one half in Q15. The sum must fit 32 bits before the shift, so with a unit-length
    // e the length of x must stay below about 65535.
    out.real = Add32(Sub32(Mul32(e.real, x.real), Mul32(e.imaginary, x.imaginary)), 0x4000) >> 15;
    out.imaginary =
        Add32(Add32(Mul32(e.real, x.imaginary), Mul32(e.imaginary, x.real)), 0x4000) >> 15;
    return out;
}

// Bits needed for the key bounds and the factor of a lookup record.
int32_t QForMagnitude(double x) {
    // Zero has no logarithm, so it gets the full 15 bits.
    if (x == 0.0) return 15;
    // Picks the Q that brings x to at most 2^15: 2 pi has log2 2.65, rounded up to 3, so Q is 12
    // and the scaled value about 25736.
    return 15 - static_cast<int32_t>(std::ceil(std::log2(std::fabs(x))));
}

// One full turn of cosine and sine pairs, zero until ComplexExponentInit has run; a rotation done
// before that gives zeros.
NvFixedComplex gExponentTable[NV_EXPONENT_TABLE_SIZE];
// Maps an angle in radians to an index of gExponentTable, to which its data pointer refers.
SNvLookUpTable gExponentLookUp;

}  // namespace

// Entry i holds 1 / i in DIV_TABLE_Q; NvMathFixedDiv indexes it with the leading bits of the
// divisor.
int32_t NvMathFixedReciprocalTable[256];

NvStatus NvMathFixedInitInverseTable(int32_t* table, int32_t n, int32_t Q) {
    if (table == nullptr) return ENvInvalidArgument;
    if (n < 1) return ENvOk;
    // There is no reciprocal of 0, so a fixed 0 stands in, and NvMathFixedDiv by 0 therefore
    // returns 0 with ENvOk.
    table[0] = 0;
    for (int32_t i = 1; i < n; ++i) {
        // Adding 0.5 before floor rounds to nearest: in Q15, entry 3 is 32768 / 3 = 10922.67,
        // stored as 10923.
        table[i] = static_cast<int32_t>(std::floor(std::ldexp(1.0, Q) / i + 0.5));
    }
    return ENvOk;
}

NvStatus NvMathFixedInit(void) {
    // The status can be ignored, since the only failure is a null table.
    NvMathFixedInitInverseTable(NvMathFixedReciprocalTable, 256, DIV_TABLE_Q);
    return ComplexExponentInit();
}

NvStatus ComplexExponentInit(void) {
    NvStatus status =
        SetComplexExponentTable(gExponentTable, NV_EXPONENT_TABLE_SIZE, NV_EXPONENT_TABLE_Q);
    if (status == ENvOk) {
        // The record covers 0 to 2 pi in wrap mode, so a key that rounds up to a full turn lands
        // on entry 0.
        status = InitLookUpTable(&gExponentLookUp, NV_EXPONENT_TABLE_SIZE, 0.0,
                                 2.0 * (4.0 * std::atan(1.0)), gExponentTable, NV_EXPONENT_TABLE_Q,
                                 NV_LOOKUP_WRAP);
    }
    if (status != ENvOk) {
        NV_LOG_FAILURE(NVLOG_ERROR, NVLOG_MODULE_UTIL, status, kUnit);
    }
    return status;
}

// Tells whether the 64-bit value high:low fails to fit a signed number of the given width. For 16
// bits the accepted range is -32768 to 32767.
int32_t NvMathFixedIsOverflow(uint32_t low, int32_t high, int32_t bits) {
    const int64_t v =
        static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
    // These two exits also keep the shift counts below within 0 to 62.
    if (bits >= 64) return 0;
    if (bits <= 0) return 1;
    const int64_t maxV = (int64_t{1} << (bits - 1)) - 1;
    const int64_t minV = -(int64_t{1} << (bits - 1));
    return (v < minV || v > maxV) ? 1 : 0;
}

// Rounds toward zero, unlike a plain shift: -5 by 1 gives -2, where -5 >> 1 gives -3. It shifts
// the magnitude and puts the sign back; n must not be negative.
int32_t NvMathFixedShiftRight(int32_t x, int32_t n) {
    if (n > 31) n = 31;
    if (x >= 0) return x >> n;
    return static_cast<int32_t>(0u - (Abs32(x) >> n));
}

// Multiplies by a table reciprocal in place of dividing, so only the leading bits of the divisor
// count and the quotient is approximate. With a = 3072, b = 1024, Q = 4 and Nb = 32, s is 3 and
// the index 128; the result is 48, which is 3.0 in Q4. On overflow out is left alone.
NvStatus NvMathFixedDiv(int32_t* out, int32_t a, int32_t b, uint32_t Q, uint32_t Nb) {
    if (out == nullptr) return ENvInvalidArgument;
    if (Q >= static_cast<uint32_t>(DIV_TABLE_Q)) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "(Q >= 0) && (Q < DIV_TABLE_Q)");
        return ENvInvalidArgument;
    }
    if (Nb > 32) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Nb <= 32");
        return ENvInvalidArgument;
    }
    const uint32_t absB = Abs32(b);
    // Drops just enough low bits to leave an 8-bit index when Nb is 32. Divisors below 256 then
    // give s = 0 and use their own table entry.
    int32_t s = static_cast<int32_t>(Nb) - NvCountLeadingZeros(absB) - 8;
    if (s < 0) s = 0;
    uint32_t index = absB >> s;
    // Only a divisor wider than 40 - Nb bits with Nb < 32 can get here.
    if (index > 255) index = 255;
    const int64_t r = NvMathFixedReciprocalTable[index];
    const int64_t product = static_cast<int64_t>(a) * r;
    // Removes the table's scale, makes up for the s bits taken off the divisor and leaves Q
    // fractional bits. It is positive because Q is below DIV_TABLE_Q.
    const int32_t shift = s - static_cast<int32_t>(Q) + DIV_TABLE_Q;
    // The shift rounds down, and the divisor's sign is applied afterwards, so in Q0 -7 / 2 gives
    // -4 while 7 / -2 gives -3.
    const int64_t result = shift >= 64 ? (product < 0 ? -1 : 0) : product >> shift;
    if (NvMathFixedIsOverflow(static_cast<uint32_t>(result), static_cast<int32_t>(result >> 32),
                              static_cast<int32_t>(Nb))) {
        return ENvIntegerOverFlow;
    }
    int32_t q = static_cast<int32_t>(result);
    *out = b < 0 ? Neg32(q) : q;
    return ENvOk;
}

NvStatus NvMathFixedSqrt(int32_t* out, int32_t aX, int32_t aBitsNum, int32_t aQ) {
    if (out == nullptr) return ENvInvalidArgument;
    if (!(aX >= 0)) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "aX>=0");
        return ENvInvalidArgument;
    }
    if (!(aBitsNum <= 16)) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "aBitsNum <= 16");
        return ENvInvalidArgument;
    }
    if (!(aQ <= aBitsNum)) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "aQ <= aBitsNum");
        return ENvInvalidArgument;
    }
    // Zero needs its own exit because the bisection stops at 1 at the lowest. It comes before the
    // width test, so zero succeeds even with aBitsNum below 1.
    if (aX == 0) {
        *out = 0;
        return ENvOk;
    }
    // The bisection needs at least one bit and a non-negative Q.
    if (aBitsNum < 1 || aQ < 0) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "(aBitsNum > 0) && (aQ >= 0)");
        return ENvInvalidArgument;
    }
    // Starts in the middle of the range; e is half the distance already covered and halves with
    // each step.
    int32_t f = 1 << (aBitsNum - 1);
    int32_t e = aBitsNum >= 2 ? 1 << (aBitsNum - 2) : 0;
    for (int32_t i = 1; i <= aBitsNum - 1; ++i) {
        const int32_t g = Sra32(Mul32(f, f), aQ);
        if (g == aX) break;
        if (aX < g) {
            f = f - e;
        } else {
            f = f + e;
        }
        // The last step still moves f by 1 without testing it again, so an inexact root can end
        // above the true one: aX = 8 with aQ = 0 and 4 bits ends on 3.
        e >>= 1;
    }
    *out = f;
    return ENvOk;
}

// invN is 1 / n in Q, which replaces the division. Four values adding up to 40 with Q = 8 and invN
// = 64 give 40 * 64 >> 8 = 10. Both the sum and its product with invN must fit 32 bits.
NvStatus NvMathFixedMean(int32_t* out, const int32_t* in, int32_t n, int32_t invN, int32_t Q) {
    if (out == nullptr || in == nullptr) return ENvInvalidArgument;
    if (n <= 0 || invN <= 0 || Q < 0) return ENvGeneralFailure;
    int32_t sum = 0;
    for (int32_t k = 0; k < n; ++k) sum = Add32(sum, in[k]);
    *out = Sra32(Mul32(invN, sum), Q);
    return ENvOk;
}

// Takes the mean, averages the squared deviations over aInSize and passes that to NvMathFixedSqrt.
// Samples 256 and 768 (1.0 and 3.0 in Q8) with aInvInSize 128 have mean 512 and variance 256, so
// the result is 256, which is 1.0.
NvStatus NvMathFixedStd(int32_t* out, const int32_t* in, int32_t aInSize, int32_t aInvInSize,
                        int32_t aBitsNum, int32_t aQ) {
    if (out == nullptr || in == nullptr) return ENvInvalidArgument;
    if (!(aInSize > 0)) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "aInSize > 0");
        return ENvInvalidArgument;
    }
    if (!(aInvInSize > 0)) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "aInvInSize > 0");
        return ENvInvalidArgument;
    }
    if (!((aBitsNum > 0) && (aBitsNum <= 32))) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "((aBitsNum > 0)&&(aBitsNum <= 32))");
        return ENvInvalidArgument;
    }
    if (!(aQ > 0)) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "aQ > 0");
        return ENvInvalidArgument;
    }
    int32_t m = 0;
    NvStatus status = NvMathFixedMean(&m, in, aInSize, aInvInSize, aQ);
    if (status != ENvOk) return status;
    int32_t c = 0;
    for (int32_t k = 0; k < aInSize; ++k) {
        const int32_t d = Sub32(in[k], m);
        // Each square returns to aQ before it is added, which keeps the sum small at the cost of
        // the low bits.
        c = Add32(c, Sra32(Mul32(d, d), aQ));
    }
    status = NvMathFixedSqrt(out, Sra32(Mul32(aInvInSize, c), aQ), aBitsNum, aQ);
    if (status != ENvOk) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "NvMathFixedSqrt Failed!!!");
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "akf");
    }
    return status;
}

// Computes table entries per unit of key in Q, the factor that NvMathFixedGetTableKey expects. For
// 256 entries over 0 to 2 with Q = 10 it is 128 * 1024 = 131072.
NvStatus NvMathFixedInitTableFactor(int32_t* out, double min, double max, int32_t tableSize,
                                    int32_t Q) {
    if (out == nullptr) return ENvInvalidArgument;
    if (!(Q >= 0)) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Q >= 0");
        return ENvInvalidArgument;
    }
    const double invDelta = 1.0 / ((max - min) / tableSize);
    // An int32_t has 31 - Q bits left for the whole part. With a positive tableSize, an empty
    // range (max equal to min) makes invDelta infinite and is refused here too.
    const double maxIntegerSize = std::ldexp(1.0, 31 - Q) - 1.0;
    if (invDelta > maxIntegerSize) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "NvMathFixedInitTableFactor: ERROR!!!: maxIntegerSize [%lf] is smaller then "
                   "invDelta [%lf]\n",
                   maxIntegerSize, invDelta);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ake,%lf,%lf", maxIntegerSize,
                   invDelta);
        return ENvInvalidArgument;
    }
    *out = static_cast<int32_t>(std::floor(std::ldexp(invDelta, Q) + 0.5));
    return ENvOk;
}

// val, min, max and factor share one Q. With factor 131072, min 0 and Q = 10, val 1536 (1.5) gives
// 1536 * 131072 >> 20 = 192. A val equal to max can give tableSize itself, one past the last
// entry, so callers must allow for that.
NvStatus NvMathFixedGetTableKey(int32_t* out, int32_t val, int32_t min, int32_t max,
                                int32_t tableSize, int32_t factor, int32_t Q) {
    if (out == nullptr) return ENvInvalidArgument;
    if (val < min || val > max) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "NvMathFixedGetTableKey: ERROR!!!: val [%d] must be in range [%d , %d]\n", val,
                   min, max);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "akd,%d,%d,%d", val, min, max);
        return ENvInvalidArgument;
    }
    if (Q < 0 || Q > 31) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Q >= 0");
        return ENvInvalidArgument;
    }
    // The table size must be representable in Q bits: Q = 8 allows at most 255 entries.
    const int64_t maxIntegerSize = (int64_t{1} << Q) - 1;
    if (maxIntegerSize < tableSize) {
        NvLogPrint(
            NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
            "NvMathFixedGetTableKey: ERROR!!!: maxIntegerSize %d is smaller then tableSize %d\n",
            static_cast<int32_t>(maxIntegerSize), tableSize);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "akc,%d,%d",
                   static_cast<int32_t>(maxIntegerSize), tableSize);
        return ENvInvalidArgument;
    }
    // In 64 bits the difference cannot overflow, even with val and min at opposite ends of the
    // int32_t range.
    const int64_t diff = static_cast<int64_t>(val) - min;
    // Both factors carry Q fractional bits, so the product carries 2 * Q; the cap avoids an
    // undefined shift by 64 or more.
    const int64_t key = (static_cast<int64_t>(factor) * diff) >> (2 * Q >= 64 ? 63 : 2 * Q);
    if (key > INT32_MAX || key < INT32_MIN) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "NvMathFixedGetTableKey: ERROR!!!: overflow : table key %d cannot be stored in "
                   "32-bit signed "
                   "operand\n",
                   static_cast<int32_t>(key));
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "akb,%d", static_cast<int32_t>(key));
        return ENvIntegerOverFlow;
    }
    *out = static_cast<int32_t>(key);
    return ENvOk;
}

NvStatus NvMathFixedComplexSet(NvFixedComplex* z, int32_t re, int32_t im) {
    if (z == nullptr) return ENvInvalidArgument;
    z->real = re;
    z->imaginary = im;
    return ENvOk;
}

NvStatus NvMathFixedComplexGet(int32_t* re, int32_t* im, const NvFixedComplex* z) {
    if (re == nullptr || im == nullptr || z == nullptr) return ENvInvalidArgument;
    *re = z->real;
    *im = z->imaginary;
    return ENvOk;
}

NvStatus NvMathFixedComplexMult(NvFixedComplex* out, const NvFixedComplex* x,
                                const NvFixedComplex* y, int32_t Q) {
    if (out == nullptr || x == nullptr || y == nullptr) return ENvInvalidArgument;
    // The result goes through locals, so out may be the same object as x or y.
    int32_t re, im;
    ComplexProduct(re, im, *x, *y, Q);
    out->real = re;
    out->imaginary = im;
    return ENvOk;
}

NvStatus NvMathFixedComplexMultAcc(NvFixedComplex* acc, const NvFixedComplex* x,
                                   const NvFixedComplex* y, int32_t Q) {
    if (acc == nullptr || x == nullptr || y == nullptr) return ENvInvalidArgument;
    int32_t re, im;
    ComplexProduct(re, im, *x, *y, Q);
    // The product is rounded back from Q before it is added, so each call adds its own rounding
    // error, and the running sum wraps on overflow.
    acc->real = Add32(acc->real, re);
    acc->imaginary = Add32(acc->imaginary, im);
    return ENvOk;
}

// Scales a block by one common power of two so that its largest component takes the given number
// of magnitude bits, sign not counted. The shift is not reported, so the absolute level is lost
// while ratios within the block stay, apart from bits shifted out. It also works in place.
NvStatus NvMathFixedComplexNormalize(NvFixedComplex* out, const NvFixedComplex* in, int32_t n,
                                     int32_t bits) {
    if (out == nullptr || in == nullptr) return ENvInvalidArgument;
    uint32_t m = 0;
    for (int32_t k = 0; k < n; ++k) {
        if (Abs32(in[k].real) > m) m = Abs32(in[k].real);
        if (Abs32(in[k].imaginary) > m) m = Abs32(in[k].imaginary);
    }
    // The width of m is 32 minus its leading zeros. A peak of 1000 is 10 bits wide, so bits = 14
    // gives a left shift of 4 and a peak of 16000.
    const int32_t shift = bits + NvCountLeadingZeros(m) - 32;
    for (int32_t k = 0; k < n; ++k) {
        if (shift > 0) {
            out[k].real = Sll32(in[k].real, shift);
            out[k].imaginary = Sll32(in[k].imaginary, shift);
        } else {
            out[k].real = Sra32(in[k].real, -shift);
            out[k].imaginary = Sra32(in[k].imaginary, -shift);
        }
    }
    return ENvOk;
}

// Squared magnitude in the same Q as the input. The squares are taken in 32 bits before the shift,
// so a component beyond 46340 wraps.
NvStatus NvMathFixedComplexPower(int32_t* out, const NvFixedComplex* z, int32_t Q) {
    if (out == nullptr || z == nullptr) return ENvInvalidArgument;
    *out = Add32(Sra32(Mul32(z->real, z->real), Q), Sra32(Mul32(z->imaginary, z->imaginary), Q));
    return ENvOk;
}

// Gives only the outputs for which the filter lies fully inside the input; nothing is padded. out
// needs room for inSize - filterSize + 1 elements.
NvStatus NvMathFixedComplexFIR(NvFixedComplex* out, int32_t* outSize, const NvFixedComplex* in,
                               int32_t inSize, const NvFixedComplex* filter, int32_t filterSize,
                               int32_t Q) {
    if (out == nullptr || outSize == nullptr || in == nullptr || filter == nullptr)
        return ENvInvalidArgument;
    if (inSize < filterSize) {
        NvLogPrint(
            NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
            "NvMathFixedComplexFIR: ERROR input size must be equal or higher than filer size\n");
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ak9");
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "inSize = %d, filterSize %d\n", inSize,
                   filterSize);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ak8,%d,%d", inSize, filterSize);
        return ENvInvalidArgument;
    }
    if (Q < 0) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "NvMathFixedComplexFIR: ERROR!!! Q %d must be positive\n", Q);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ak7,%d", Q);
        return ENvInvalidArgument;
    }
    // Ten inputs and three taps give eight outputs.
    const int32_t m = inSize - filterSize + 1;
    for (int32_t k = 0; k < m; ++k) {
        int32_t re = 0, im = 0;
        for (int32_t i = 0; i < filterSize; ++i) {
            // The input runs backwards against the filter, as convolution requires: with three
            // taps, out[0] is in[2] * filter[0] + in[1] * filter[1] + in[0] * filter[2].
            const NvFixedComplex& x = in[k + filterSize - 1 - i];
            const NvFixedComplex& h = filter[i];
            re = Add32(re, Sub32(Mul32(x.real, h.real), Mul32(x.imaginary, h.imaginary)));
            im = Add32(im, Add32(Mul32(x.imaginary, h.real), Mul32(x.real, h.imaginary)));
        }
        // The shift comes after the whole sum, so no tap loses bits by itself, but the unshifted
        // sum has to fit 32 bits. It rounds down, unlike ComplexProduct.
        out[k].real = Sra32(re, Q);
        out[k].imaginary = Sra32(im, Q);
    }
    *outSize = m;
    return ENvOk;
}

// Reads an element stored as real, then imaginary. The signature fits the get argument of
// NvMathFixedExponentMult, as that of the ToInt8 version fits put.
void NvMathFixedComplexFromInt8(NvFixedComplex* z, const void* element) {
    const int8_t* p = static_cast<const int8_t*>(element);
    z->real = p[0];
    z->imaginary = p[1];
}

void NvMathFixedComplexToInt8(void* element, const NvFixedComplex* z) {
    int8_t* p = static_cast<int8_t*>(element);
    // Keeps the low 8 bits without saturating, so 200 becomes -56; values must be scaled to fit
    // beforehand.
    p[0] = static_cast<int8_t>(z->real);
    p[1] = static_cast<int8_t>(z->imaginary);
}

void NvMathFixedComplexFromInt16(NvFixedComplex* z, const void* element) {
    const int16_t* p = static_cast<const int16_t*>(element);
    z->real = p[0];
    z->imaginary = p[1];
}

void NvMathFixedComplexToInt16(void* element, const NvFixedComplex* z) {
    int16_t* p = static_cast<int16_t*>(element);
    // Narrows without saturating as well, here to the low 16 bits.
    p[0] = static_cast<int16_t>(z->real);
    p[1] = static_cast<int16_t>(z->imaginary);
}

namespace {

// Common body of the two exponent multipliers; generic selects the trace tags.
NvStatus ExponentMultCommon(void* dst, int32_t* freqOut, const void* src, NvFixedComplexGetFn get,
                            NvFixedComplexPutFn put, int32_t srcStride, int32_t dstStride,
                            int32_t n, int32_t discreteFreq, int32_t Q, bool generic) {
    // At Q = 30 the value 1 << Q is still a positive int32_t; one more bit would not fit.
    if (Q < 0 || Q > 30) return ENvInvalidArgument;
    const int32_t one = 1 << Q;
    if (discreteFreq < 0 || discreteFreq > one) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "NvMathFixedComplexExponentMult:ERROR!!! : discreteFreq %d must be in range [0 "
                   "%d] (=[0,1])",
                   discreteFreq, one);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, generic ? "ak3,%d,%d" : "ak6,%d,%d",
                   discreteFreq, one);
        return ENvInvalidArgument;
    }
    const int32_t half = Q > 0 ? 1 << (Q - 1) : 0;
    // Rounds the frequency, in turns per sample, to whole steps of 1/256 turn. For Q = 15 and 3277
    // (about 0.1) that is (16384 + 838912) >> 15 = 26. The sum is done in 64 bits because 256 *
    // discreteFreq can exceed 32.
    int32_t step = static_cast<int32_t>(
        (static_cast<int64_t>(half) + 256 * static_cast<int64_t>(discreteFreq)) >> Q);
    // A whole turn per sample is the same as no rotation.
    if (step == NV_EXPONENT_TABLE_SIZE) step = 0;
    if (step > NV_EXPONENT_TABLE_SIZE) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "NvMathFixedComplexExponentMult:ERROR!!! : step %d is greater then "
                   "exponentTableSize %d",
                   step, NV_EXPONENT_TABLE_SIZE);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, generic ? "ak2,%d" : "ak5,%d", step);
        return ENvGeneralFailure;
    }
    // The strides are in bytes, so one loop serves any element type that get and put understand.
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    uint32_t index = 0;
    for (int32_t k = 0; k < n; ++k) {
        NvFixedComplex z;
        get(&z, s);
        // The mask brings the phase back into one turn. The overflow of index is harmless, because
        // 2^32 is a multiple of 256.
        const NvFixedComplex r = RotateQ15(z, gExponentTable[index & 0xFF]);
        put(d, &r);
        index += static_cast<uint32_t>(step);
        s += srcStride;
        d += dstStride;
    }
    if (Q > 7) {
        // Reports the frequency really applied: step has 8 fractional bits, so it moves up by Q -
        // 8. A step of 26 in Q15 gives 3328, against the 3277 asked for.
        if (freqOut != nullptr) *freqOut = step << (Q - 8);
        return ENvOk;
    }
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Q [=%d] < log2 [=%d]", Q, 8);
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, generic ? "ak1,%d,%d" : "ak4,%d,%d", Q, 8);
    return ENvInvalidArgument;
}

// GetComplex and PutComplex let plain NvFixedComplex arrays use the same loop as packed formats.
void GetComplex(NvFixedComplex* z, const void* element) {
    *z = *static_cast<const NvFixedComplex*>(element);
}
void PutComplex(void* element, const NvFixedComplex* z) {
    *static_cast<NvFixedComplex*>(element) = *z;
}

}  // namespace

NvStatus NvMathFixedComplexExponentMult(NvFixedComplex* out, int32_t* freqOut,
                                        const NvFixedComplex* in, int32_t n, int32_t discreteFreq,
                                        int32_t Q) {
    if (out == nullptr || in == nullptr) return ENvInvalidArgument;
    return ExponentMultCommon(out, freqOut, in, GetComplex, PutComplex, sizeof(NvFixedComplex),
                              sizeof(NvFixedComplex), n, discreteFreq, Q, false);
}

NvStatus NvMathFixedExponentMult(void* dst, int32_t* freqOut, const void* src,
                                 NvFixedComplexGetFn get, NvFixedComplexPutFn put,
                                 int32_t srcStride, int32_t dstStride, int32_t n,
                                 int32_t discreteFreq, int32_t Q) {
    if (dst == nullptr || src == nullptr || get == nullptr || put == nullptr)
        return ENvInvalidArgument;
    return ExponentMultCommon(dst, freqOut, src, get, put, srcStride, dstStride, n, discreteFreq, Q,
                              true);
}

// Entry i is the cosine and sine of 2 pi * i / n, so in a table of 256 entry 64 is a quarter turn.
NvStatus SetComplexExponentTable(NvFixedComplex* table, uint32_t n, int32_t Q) {
    if (table == nullptr) return ENvInvalidArgument;
    if (n > 0x10000) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "SetComplexExponentTable: Error!!!: tableSize argument %u is bigger than max "
                   "table size allowed "
                   "%u\n",
                   n, 0x10000u);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ak0,%u,%u", n, 0x10000u);
        return ENvInvalidArgument;
    }
    // 4 * atan(1) is pi, so step is one n-th of a full turn in radians.
    const double step = 2.0 * (4.0 * std::atan(1.0)) / n;
    double w = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        table[i].real = static_cast<int32_t>(NvMathFloatToFixed(std::cos(w), Q, 32));
        table[i].imaginary = static_cast<int32_t>(NvMathFloatToFixed(std::sin(w), Q, 32));
        w += step;
    }
    return ENvOk;
}

// Prepares the conversion from key to index: the entries per key unit and the key bounds, each
// scaled to use up to 15 bits. Only the data pointer is stored, so the table must outlive the
// record.
NvStatus InitLookUpTable(SNvLookUpTable* record, int32_t tableSize, double min, double max,
                         void* data, int32_t valueQ, int32_t mode) {
    if (record == nullptr) return ENvInvalidArgument;
    const double invDelta = 1.0 / ((max - min) / tableSize);
    const int32_t invDeltaQ = QForMagnitude(invDelta);
    const int32_t minBits = QForMagnitude(min);
    const int32_t maxBits = QForMagnitude(max);
    // Both bounds must fit in one Q, so the smaller one wins. For 0 to 2 pi these are 15 and 12,
    // which gives keyValQ = 12 and maxKey = 25735.
    const int32_t keyValQ = minBits < maxBits ? minBits : maxBits;
    // Fewer than 7 fractional bits in either scale would make the index too coarse, so such ranges
    // are refused.
    if (!(invDeltaQ > 6 && keyValQ > 6)) {
        NvLogPrint(
            NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
            "InitFixedPointTable: ERROR!!!: invDeltaQ [%d] is smaller then minium allowed [%d]\n",
            invDeltaQ, 7);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ajT,%d,%d", invDeltaQ, 7);
        return ENvGeneralFailure;
    }
    record->tableSize = tableSize;
    // Truncated: gives 20860 for the 256-entry exponent table over 0..2 pi.
    record->factor = static_cast<int32_t>(std::ldexp(1.0, invDeltaQ) * tableSize / (max - min));
    record->invDeltaQ = invDeltaQ;
    record->minKey = static_cast<int32_t>(std::floor(std::ldexp(min, keyValQ)));
    record->maxKey = static_cast<int32_t>(std::floor(std::ldexp(max, keyValQ)));
    record->keyValQ = keyValQ;
    record->data = data;
    record->valueQ = valueQ;
    record->mode = mode;
    return ENvOk;
}

// Turns a key into the nearest table index by multiplying with the record's factor. The key may be
// coarser than the record's own Q but not finer.
NvStatus LookUpTableKeyFractional(int32_t* out, int32_t keyVal, int32_t keyValQ,
                                  const SNvLookUpTable* record) {
    if (out == nullptr || record == nullptr) return ENvInvalidArgument;
    if (keyValQ > record->keyValQ) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "LookUpTableKeyFractional: argument keyValQ %d is higher then "
                   "pLookUpTable->keyValQ %d. This mode "
                   "is Not Supportted!!!\n",
                   keyValQ, record->keyValQ);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ajZ,%d,%d", keyValQ, record->keyValQ);
        return ENvInvalidArgument;
    }
    // The stored bounds are moved down to the key's Q before the comparison; d cannot be negative
    // after the check above.
    const int32_t d = record->keyValQ - keyValQ;
    const int32_t lo = Sra32(record->minKey, d);
    const int32_t hi = Sra32(record->maxKey, d);
    if (keyVal < lo || keyVal > hi) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "LookUpTableKeyFractional: argument keyVal %d is out of range [%d %d]\n", keyVal,
                   lo, hi);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ajY,%d,%d,%d", keyVal, lo, hi);
        return ENvInvalidArgument;
    }
    const int32_t iq = record->invDeltaQ;
    const int32_t kq = keyValQ;
    // Removes the two scales one after the other, rounding each time. For pi / 2 in Q12, 6434 *
    // 20860 = 134213240 becomes 262135 after the 9-bit shift and 64 after the 12-bit one, a
    // quarter of 256. Keys and factors of up to 15 bits keep the product within 32.
    int32_t index = Sra32(Add32(Mul32(keyVal, record->factor), iq > 0 ? 1 << (iq - 1) : 0), iq);
    index = Sra32(Add32(index, kq > 0 ? 1 << (kq - 1) : 0), kq);
    // A key near the upper bound can round up to one past the end. Wrap mode takes it as the start
    // of the next period, other modes as the last entry.
    if (index == record->tableSize) {
        index = record->mode == NV_LOOKUP_WRAP ? 0 : record->tableSize - 1;
    }
    if (index < 0 || index > record->tableSize) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "GetLookUpTableEntryIndex:ERROR!!! : invalid index %d. index must be "
                   "non-negative and smaller then "
                   "tableSize %d",
                   index, record->tableSize);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ajX,%d", index);
        return ENvGeneralFailure;
    }
    *out = index;
    return ENvOk;
}

// Rotates the whole block by a single angle in radians, so the table is looked up only once. It
// needs the record that ComplexExponentInit fills.
NvStatus NvMathFixedExponentConstMult(NvFixedComplex* out, const NvFixedComplex* in, int32_t n,
                                      int32_t keyVal, int32_t keyValQ) {
    if (out == nullptr || in == nullptr) return ENvInvalidArgument;
    int32_t index = 0;
    NvStatus status = LookUpTableKeyFractional(&index, keyVal, keyValQ, &gExponentLookUp);
    if (status != ENvOk) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "NvMathFixedExponentConstMult: GetLookUpTableEntryIndex Failed!!\n");
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ajS");
        return status;
    }
    if (index < 0 || index >= NV_EXPONENT_TABLE_SIZE) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "NvMathFixedExponentConstMult: GetLookUpTableEntryIndex returned invalid talbe "
                   "index %d\n",
                   index);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ajR,%d", index);
        return ENvGeneralFailure;
    }
    const NvFixedComplex e = gExponentTable[index];
    // RotateQ15 returns by value, so out may be the same array as in.
    for (int32_t k = 0; k < n; ++k) out[k] = RotateQ15(in[k], e);
    return ENvOk;
}

// Hands out the shared table itself and not a copy: a write through the pointer would change the
// later rotations. The contents are valid only after ComplexExponentInit.
NvStatus NvMathFixedGetExponentTable(NvFixedComplex** table, int32_t* size, int32_t* Q,
                                     int32_t* log2Size) {
    if (table == nullptr || size == nullptr || Q == nullptr || log2Size == nullptr)
        return ENvInvalidArgument;
    *table = gExponentTable;
    *size = NV_EXPONENT_TABLE_SIZE;
    *Q = NV_EXPONENT_TABLE_Q;
    *log2Size = 8;
    return ENvOk;
}

int32_t NvMathSign(int32_t x) {
    return x > 0 ? 1 : (x < 0 ? -1 : 0);
}

NvStatus NvMathFixedMax(int32_t* max, int32_t* index, const int32_t* in, int32_t n) {
    if (max == nullptr || in == nullptr) return ENvInvalidArgument;
    // The search starts from 0, so input without a positive value gives 0 at index 0. On ties the
    // first position stays: 3, 7, 7 gives 7 at index 1.
    int32_t best = 0;
    int32_t at = 0;
    for (int32_t k = 0; k < n; ++k) {
        if (in[k] > best) {
            best = in[k];
            at = k;
        }
    }
    *max = best;
    if (index != nullptr) *index = at;
    return ENvOk;
}

namespace {

// Rotates (x, y) towards the x axis; returns the accumulated angle in Q Q.
int64_t CordicRotate(int32_t x, int32_t y, int32_t n, int32_t Q) {
    int64_t a = 0;
    // More iterations than the angle table has entries would read past its end.
    if (n > NV_CORDIC_TABLE_SIZE) n = NV_CORDIC_TABLE_SIZE;
    for (int32_t i = 0; i < n; ++i) {
        // The angles are stored with 55 fractional bits; the shift brings them to Q, so Q = 16
        // shifts by 39.
        const int64_t t = NvMathCordicAngleTable[i] >> (55 - Q);
        // Both shifted copies must be taken before x or y changes, because each update needs the
        // other's old value.
        const int32_t xs = Sra32(x, i);
        const int32_t ys = Sra32(y, i);
        // Each step turns toward y = 0, and the angles of the turns add up to the result. The
        // vector grows by about 1.647 over the steps, so x and y need that headroom in 32 bits.
        if (y < 0) {
            a -= t;
            x = Sub32(x, ys);
            y = Add32(y, xs);
        } else {
            a += t;
            x = Add32(x, ys);
            y = Sub32(y, xs);
        }
    }
    return a;
}

}  // namespace

// Returns the angle of (x, y) in radians in Q, meant for x that is not negative. More iterations
// give finer results; a Q out of range gives 0, which looks like an ordinary angle.
int32_t NvMathCordicAtan(int32_t x, int32_t y, int32_t n, int32_t Q) {
    if (Q < 0 || Q > 30) return 0;
    const int64_t a = CordicRotate(x, y, n, Q);
    // Holds the result to plus or minus pi / 2, which the summed steps can overshoot slightly when
    // the vector is close to the y axis.
    const int64_t limit = 1686629713 >> (30 - Q);
    if (a > limit) return static_cast<int32_t>(limit);
    if (a < -limit) return static_cast<int32_t>(-limit);
    return static_cast<int32_t>(a);
}

int32_t NvMathCordicAtan2(int32_t x, int32_t y, int32_t n, int32_t Q) {
    // The limit is one bit lower than in NvMathCordicAtan because pi needs two whole bits, which
    // leaves 29 in an int32_t.
    if (Q < 0 || Q > 29) return 0;
    // The iteration converges only in the right half plane, so x is mirrored there and the angle
    // is unfolded afterwards.
    const int32_t ax = static_cast<int32_t>(Abs32(x));
    const int32_t a = static_cast<int32_t>(CordicRotate(ax, y, n, Q));
    if (x >= 0) return a;
    const int32_t pi = 1686629713 >> (29 - Q);
    // Undoes the mirroring: for (-1, 1) the iteration gives pi / 4 and the result is 3 pi / 4; for
    // (-1, -1) it gives -pi / 4 and the result is -3 pi / 4.
    if (y > 0) return Sub32(pi, a);
    if (y < 0) return Sub32(Neg32(pi), a);
    // On the negative x axis the angle is pi, not the iteration's 0.
    return pi;
}
