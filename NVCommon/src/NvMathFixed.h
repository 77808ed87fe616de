// Fixed-point arithmetic on 32-bit values. A value in Q n is x / 2^n.
// Products of two 32-bit values wrap to 32 bits unless a 64-bit product is
// used; right shifts are arithmetic, counts of 32 or more act as 31 (right)
// or give 0 (left). Tables are filled once by NvMathTrigTablesInit.
#pragma once

#include <array>
#include <cstdint>

#include "NvStatus.h"

struct NvFixedComplex {
    int32_t real;
    int32_t imaginary;
};

// Lookup record of a table indexed by a fixed-point key.
struct SNvLookUpTable {
    int32_t tableSize;
    int32_t factor;  // 2^invDeltaQ * tableSize / (max - min)
    int32_t invDeltaQ;
    int32_t minKey;  // min in Q keyValQ
    int32_t maxKey;  // max in Q keyValQ
    int32_t keyValQ;
    void* data;
    int32_t valueQ;
    int32_t mode;  // NV_LOOKUP_CLAMP or NV_LOOKUP_WRAP
};

enum { NV_LOOKUP_CLAMP = 1, NV_LOOKUP_WRAP = 2 };

constexpr int32_t DIV_TABLE_Q = 30;
constexpr int32_t NV_EXPONENT_TABLE_SIZE = 256;
constexpr int32_t NV_EXPONENT_TABLE_Q = 15;

// Tables shared with the signal-processing layer (read-only after start-up).
// Reciprocals in Q30: entry i = floor(2^30 / i + 0.5), entry 0 = 0.
extern int32_t NvMathFixedReciprocalTable[256];
// Entry i = 8 - significant bits of i (entry 0 = 8): the per-byte leading-zero
// count. A constant, so it is right before start-up too.
inline constexpr std::array<uint8_t, 256> NvMathFixedLeadingZeroTable = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int bits = 0;
        for (int v = i; v != 0; v >>= 1) ++bits;
        t[i] = static_cast<uint8_t>(8 - bits);
    }
    return t;
}();

NvStatus NvMathFixedInit(void);
NvStatus ComplexExponentInit(void);
NvStatus NvMathFixedInitInverseTable(int32_t* table, int32_t n, int32_t Q);

// 1 when the signed 64-bit value high:low does not fit in bits signed bits.
int32_t NvMathFixedIsOverflow(uint32_t low, int32_t high, int32_t bits);
// Shift right rounding toward zero.
int32_t NvMathFixedShiftRight(int32_t x, int32_t n);

NvStatus NvMathFixedDiv(int32_t* out, int32_t a, int32_t b, uint32_t Q, uint32_t Nb);
NvStatus NvMathFixedSqrt(int32_t* out, int32_t aX, int32_t aBitsNum, int32_t aQ);
NvStatus NvMathFixedMean(int32_t* out, const int32_t* in, int32_t n, int32_t invN, int32_t Q);
NvStatus NvMathFixedStd(int32_t* out, const int32_t* in, int32_t aInSize, int32_t aInvInSize,
                        int32_t aBitsNum, int32_t aQ);
NvStatus NvMathFixedInitTableFactor(int32_t* out, double min, double max, int32_t tableSize,
                                    int32_t Q);
NvStatus NvMathFixedGetTableKey(int32_t* out, int32_t val, int32_t min, int32_t max,
                                int32_t tableSize, int32_t factor, int32_t Q);

NvStatus NvMathFixedComplexSet(NvFixedComplex* z, int32_t re, int32_t im);
NvStatus NvMathFixedComplexGet(int32_t* re, int32_t* im, const NvFixedComplex* z);
NvStatus NvMathFixedComplexMult(NvFixedComplex* out, const NvFixedComplex* x,
                                const NvFixedComplex* y, int32_t Q);
NvStatus NvMathFixedComplexMultAcc(NvFixedComplex* acc, const NvFixedComplex* x,
                                   const NvFixedComplex* y, int32_t Q);
NvStatus NvMathFixedComplexNormalize(NvFixedComplex* out, const NvFixedComplex* in, int32_t n,
                                     int32_t bits);
NvStatus NvMathFixedComplexPower(int32_t* out, const NvFixedComplex* z, int32_t Q);
NvStatus NvMathFixedComplexFIR(NvFixedComplex* out, int32_t* outSize, const NvFixedComplex* in,
                               int32_t inSize, const NvFixedComplex* filter, int32_t filterSize,
                               int32_t Q);

// Element accessors for NvMathFixedExponentMult.
typedef void (*NvFixedComplexGetFn)(NvFixedComplex* z, const void* element);
typedef void (*NvFixedComplexPutFn)(void* element, const NvFixedComplex* z);
void NvMathFixedComplexFromInt8(NvFixedComplex* z, const void* element);
void NvMathFixedComplexToInt8(void* element, const NvFixedComplex* z);
void NvMathFixedComplexFromInt16(NvFixedComplex* z, const void* element);
void NvMathFixedComplexToInt16(void* element, const NvFixedComplex* z);

// Multiplies by exp(j 2 pi f k), f = discreteFreq / 2^Q; freqOut gets the
// frequency actually applied, in Q Q.
NvStatus NvMathFixedComplexExponentMult(NvFixedComplex* out, int32_t* freqOut,
                                        const NvFixedComplex* in, int32_t n, int32_t discreteFreq,
                                        int32_t Q);
// The same over any element type; strides are in bytes.
NvStatus NvMathFixedExponentMult(void* dst, int32_t* freqOut, const void* src,
                                 NvFixedComplexGetFn get, NvFixedComplexPutFn put,
                                 int32_t srcStride, int32_t dstStride, int32_t n,
                                 int32_t discreteFreq, int32_t Q);

NvStatus SetComplexExponentTable(NvFixedComplex* table, uint32_t n, int32_t Q);
NvStatus InitLookUpTable(SNvLookUpTable* record, int32_t tableSize, double min, double max,
                         void* data, int32_t valueQ, int32_t mode);
NvStatus LookUpTableKeyFractional(int32_t* out, int32_t keyVal, int32_t keyValQ,
                                  const SNvLookUpTable* record);
NvStatus NvMathFixedExponentConstMult(NvFixedComplex* out, const NvFixedComplex* in, int32_t n,
                                      int32_t keyVal, int32_t keyValQ);
NvStatus NvMathFixedGetExponentTable(NvFixedComplex** table, int32_t* size, int32_t* Q,
                                     int32_t* log2Size);

int32_t NvMathSign(int32_t x);
NvStatus NvMathFixedMax(int32_t* max, int32_t* index, const int32_t* in, int32_t n);

// CORDIC arctangent of y / x in Q Q after n iterations (Q 0..29).
int32_t NvMathCordicAtan(int32_t x, int32_t y, int32_t n, int32_t Q);
int32_t NvMathCordicAtan2(int32_t x, int32_t y, int32_t n, int32_t Q);
