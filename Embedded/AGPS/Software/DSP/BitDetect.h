// Navigation-bit detection: a satellite's correlation stream, cut at its bit
// edges, becomes bit transitions with confidences. The residual carrier is
// estimated from the squared values with an FFT, a short complex band-pass
// filter is centred on it, a Costas loop tracks the phase, each bit is the
// sign of its sum against the tracked phasor and is graded from its residual
// angle and the angle spread of its group of six bits.
//
// All running state lives in the caller's work pad, so detections on
// different pads run in parallel. The fixed-point tables of the common
// library (NvMathFixedInit) must be built first.
#pragma once

#include <cstdint>

#include "NvStatus.h"

struct SNvBitDetectInput {
    const int8_t* values;     // (I, Q) signed 8-bit pairs, the first starting a bit
    int32_t valueCount;       // V, at least 256
    float residualDopplerHz;  // used only when the carrier estimate fails
    int32_t valuesPerBit;     // N: 20 for 1-ms values, 10 for 2-ms values
};

struct SNvBitDetectResult {
    int32_t valid;         // 1 when output was written, 0 when the configuration could not be built
    uint32_t reserved1;    // not touched
    uint8_t* transitions;  // caller's array, at least ceil(V / N) - 1 entries
    uint8_t* confidences;  // caller's array, same size (0..120)
    uint32_t reserved2;    // not touched
    int16_t count;         // transitions written: ceil(V / N) - 1
};

// Largest bit count a pad of NvBitDetectGetWorkPadSize() bytes takes (7 s of bits).
constexpr int32_t kNvBitDetectMaxBits = 350;

// 0, -27 (ENvDataNotValid) for fewer than 256 values, -3 for any other failure.
NvStatus NvBitDetect(uint8_t* workPad, int32_t workPadSize, const SNvBitDetectInput* input,
                     int32_t mode, SNvBitDetectResult* result);

// Work-pad bytes for a detection of up to kNvBitDetectMaxBits bits.
uint32_t NvBitDetectGetWorkPadSize(void);
// Work-pad bytes of the hand-over-word verification job (detection and word decoding).
uint32_t NvHowJobGetWorkPadSize(void);

// The carrier estimate alone, for tests: the carrier bin of 1024 (or -1 when
// the estimate was refused), the signal-to-noise ratio in thousandths of a dB.
// scratch: 17,408 bytes.
NvStatus NvBitDetectEstimateCarrier(const int8_t* values, uint8_t* scratch, int32_t scratchSize,
                                    int32_t* bin, int32_t* phaseQ12, int32_t* snrMilliDb);
