// Single-satellite raw compression: a long one-bit recording of satellites
// whose code phase and Doppler are known, reduced to up to three correlator
// taps a block (1 or 2 ms) in signed bytes with one shift per satellite. Also
// the rotate-and-decimate sums that the detectors and the flows share.
// Runs on the caller's thread in the caller's work area; traces in module 9.
#pragma once

#include <cstdint>

#include "NvDspServices.h"  // NvCompressGetWorkPadSize
#include "NvMathFixed.h"

constexpr int32_t kNvCompressMaxSats = 10;
constexpr int32_t kNvCompressMaxTaps = 3;
constexpr int32_t kNvCompressMaxMs = 4096;

// 45 signed words, in this order.
struct SNvCompressRequest {
    int32_t count;                          // word 0: satellites, 1..10
    int32_t prn[kNvCompressMaxSats];        // words 1..10
    int32_t codePhase[kNvCompressMaxSats];  // words 11..20: samples, 0..1024
    int32_t quarter[kNvCompressMaxSats];    // words 21..30: quarter samples, 0..3
    int32_t spacing;                        // word 31: 0 half a sample, 1 one sample
    int32_t taps;                           // word 32: 0..3
    int32_t doppler[kNvCompressMaxSats];    // words 33..42: Hz
    int32_t blockWord;                      // word 43: 1..2 (the block length comes from the flags)
    int32_t lengthMs;                       // word 44: 1..4096
};

// Flags of a call.
constexpr uint32_t kNvCompressOneMs = 1;  // 1-ms blocks into the first output
constexpr uint32_t kNvCompressTwoMs = 2;  // 2-ms blocks into the second output

// 0, or -1 for an invalid request or flags with neither bit (nothing written).
// Outputs: pair (b x n + s) x T + t for block b, satellite s, tap t; with both
// flags the second output holds the halved 1-ms values summed in pairs (the
// last block of an odd count left out). The caller zeroes the second output.
int32_t NvCompressSingleSatelliteRaw(int8_t* firstOutput, int8_t* secondOutput,
                                     const SNvCompressRequest* request, const uint8_t* samples,
                                     void* work, int32_t* shiftTable, uint32_t flags);
// 1 when valid, -1 with a trace of the first failing word and its value.
int32_t NvCompressValidateRequest(const SNvCompressRequest* request, const uint8_t* samples);
// One satellite into bytes (T x B pairs, tap-major); tap 0 is the most
// advanced, the last tap sits at the given code phase. phasorOut (may be null)
// gets the carrier table's one-millisecond phasor.
void NvCompressSatellite(const uint8_t* samples, int32_t prn, int32_t codePhase, int32_t quarter,
                         int32_t spacing, int32_t taps, int32_t doppler, int32_t blockMs,
                         int32_t lengthMs, void* work, int8_t* bytes, int32_t* shiftOut,
                         int8_t* phasorOut);
// Tap-major bytes of satellite s into the block-major output.
void NvCompressInterleave(int8_t* output, const int8_t* bytes, int32_t blocks, int32_t taps,
                          int32_t count, int32_t s);

// One output per run of `group` consecutive inputs: sum of element k times
// phasor^k in Q format Q. Strides in bytes. 0, or -1 for a group outside 1..10
// (a total that is not a multiple of the group is traced; whole groups only).
int32_t NvDspRotateDecimate(void* output, const void* input, int32_t total,
                            const NvFixedComplex* phasor, int32_t group, NvFixedComplexGetFn load,
                            NvFixedComplexPutFn store, int32_t inputStride, int32_t outputStride,
                            int32_t Q);
// The same on signed-byte pairs; -1 also when total is not a multiple of the group.
int32_t NvDspRotateDecimateInt8(int8_t* output, const int8_t* input, int32_t total,
                                const NvFixedComplex* phasor, int32_t group, int32_t Q);

// value brought into 0..modulus - 1 by whole moduli; value itself for a modulus below 1.
int32_t NvMathWrapModulo(int32_t value, int32_t modulus);
