// The re-processing detector for channel snapshots whose navigation bits are
// known: the bits wiped off the taps, one long FFT per tap row and block,
// the noise taken from the power grid itself, fixed thresholds (11.5 dB,
// 8.25 dB from 1,200 ms integrated). Snapshots of 256 to 512 ms are judged
// in two halves. Caller's thread, caller's work area; traces in module 9.
#pragma once

#include <cstdint>

#include "NvCaptureChannel.h"
#include "NvFmMeasurement.h"
#include "NvStatus.h"

struct SNvSpThresholds;

constexpr uint32_t kNvDetectReprocessMinWork = 416656;
constexpr int32_t kNvReprocessNotDetected = -27;

// Returns 0, -1 (argument check), or the first failing channel's result
// (-6, -2049); every record is processed either way. Records' bitsKnown: the
// index of the last known bit, -1 for none. 1-ms sub-blocks go to
// NvReprocess1ms.
NvStatus NvDetectReprocess(uint8_t n, uint16_t* countOut, SNvSvMeasurement* entries,
                           SNvCaptureChannel* records, uint16_t m, uint16_t slots15,
                           const int8_t* samples, int32_t lengthMs, int32_t e, void* work,
                           uint32_t workSize, const SNvSpThresholds* thresholds, int16_t bitShift,
                           int16_t stepStartMs, int16_t stepFlag, int16_t blockIndex);

struct SNvDetectContext;
using NvDetectChannelFn = NvStatus (*)(SNvDetectContext* context, int32_t record,
                                       SNvSvMeasurement* entry);

// Built once a call of the 1-ms variant.
struct SNvDetectContext {
    SNvCaptureChannel* records;
    const SNvSpThresholds* thresholds;
    int32_t taps;
    int32_t recordCount;
    int16_t slots15;
    int32_t lengthMs;
    int32_t subBlocks;
    int32_t e;
    int16_t bitShift, stepStartMs, blockIndex;
    uint8_t subBlocksPer20;
    int32_t blocks;
    int32_t blockMs;
    int32_t fftSize;
    int32_t log2Fft;
    int32_t flags;  // bit 0 stepFlag, bit 1 two halves, bits 2-3 first record steps
    NvDetectChannelFn channel;
    int32_t halfFft;
    int32_t perBlock;
    int32_t saturationLimit;
    float accept;
    float threshold;
    float lowered;
    float log10Blocks;
    int32_t decimation;
    const int8_t* samples;
    uint8_t* cursor;
    int32_t remaining;
};

NvStatus NvReprocess1ms(SNvSvMeasurement* entries, uint16_t* countOut, const int8_t* samples,
                        SNvCaptureChannel* records, const SNvSpThresholds* thresholds, uint8_t n,
                        uint16_t m, uint16_t slots15, int32_t lengthMs, int32_t e, int16_t bitShift,
                        int16_t stepStartMs, int16_t stepFlag, int16_t blockIndex, void* work,
                        uint32_t workSize);

constexpr int32_t kNvExponentTableEntries = 50;
// The table NvDetectCreateExponentTable made: (cos, sin) pairs in Q13; null
// when none.
const int16_t* NvDetectExponentTable(void);

// Pieces exposed for their tests.
// FFT size: the power of two nearest to 2 x subBlocks on a log scale.
int32_t NvReprocessFftSize(int32_t subBlocks);
// One sign a sub-block from the record's bits and bit offset x (ms).
void NvReprocessBitSigns(const SNvCaptureChannel& record, int32_t bitOffset, int32_t e,
                         int32_t count, int8_t* signs);
