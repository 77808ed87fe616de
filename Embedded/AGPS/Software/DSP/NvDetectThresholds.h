// What the snapshot pass, the trackers and the channel detectors share:
// threshold and margin tables by integration length, the smear check, the
// cross-correlation filter, the detectors' argument checks and a word copy.
// Nothing here keeps state; the checks and the copy trace in module 9.
#pragma once

#include <cstdint>

#include "NvCaptureChannel.h"
#include "NvFmMeasurement.h"
#include "NvStatus.h"

struct SNvSpThresholds;

// One row of a table by integration length: the value holds from keyMs up to
// the next row's key; lengths below the first key take the first value.
struct SNvLengthTableRow {
    int32_t keyMs;
    float db;
};

// dB for an integration length in ms.
float NvSnapSnrThreshold(int32_t lengthMs);  // SNR threshold of the detectors and trackers
float NvPassSnrThreshold(int32_t lengthMs);  // SNR threshold of the snapshot pass
float NvPassNoiseMargin(int32_t lengthMs);   // noise margin of the snapshot pass
float NvSnapMargin(int32_t lengthMs);        // snapshot margin (field 5 of the snapshot thresholds)

// The value of the last row whose key is not above lengthMs (the first row's
// below the first key). Rows ascend by key.
float NvLengthTableLookup(const SNvLengthTableRow* rows, int32_t count, int32_t lengthMs);

// A peak of a grid of signed 32-bit cells, cell (row r, column c) at index
// c + r x stride.
struct SNvSmearCheck {
    int32_t rows;     // rows of the grid
    int32_t columns;  // not read by the check
    int32_t peakRow;
    int32_t peakColumn;
    int32_t limit;         // a cell above it counts as strong
    int32_t allowedCount;  // strong cells the peak's column may hold
};

// 0: the peak is accepted and the grid unchanged. 1: its column holds more
// strong cells than allowed and is erased (every cell set to 1).
int32_t NvSmearCheck(int32_t* grid, const SNvSmearCheck* check, int32_t stride);

// Removes each weak entry (SNR below weakLimit dB) whose Doppler lies within
// bandwidthHz of a strong entry's (SNR above strongLimit dB) modulo 1000 / e Hz,
// e being the sub-block length in ms. The PRN, source, code phase, Doppler and
// level of the later entries move down; the other fields stay with their place.
void NvCrossCorrelationFilter(uint16_t* count, SNvSvMeasurement* entries, int32_t e,
                              int32_t weakLimit, int32_t strongLimit, int32_t bandwidthHz);

// Argument checks of the channel detectors: 0, or -1 with a level-1 trace. A
// record's bit offset outside -20..20 is traced and set to 1; the check goes
// on. The short-time detector takes 2..20 records (the last is the noise
// reference), the reprocessing detector 1..20.
NvStatus NvDetectCheckArguments(uint8_t taps, const uint16_t* countOut,
                                const SNvSvMeasurement* entries, SNvCaptureChannel* records,
                                uint16_t m, const int8_t* samples, int32_t lengthMs,
                                int32_t bitAligned, int32_t e, const void* work,
                                const SNvSpThresholds* thresholds);
NvStatus NvReprocessCheckArguments(uint8_t taps, const uint16_t* countOut,
                                   const SNvSvMeasurement* entries, SNvCaptureChannel* records,
                                   uint16_t m, const int8_t* samples, int32_t lengthMs,
                                   int32_t bitAligned, int32_t e, const void* work,
                                   const SNvSpThresholds* thresholds);

// Copies count 32-bit words; -6 with a level-2 trace for a null destination.
NvStatus NvCopyWords(const uint32_t* source, uint32_t* destination, uint32_t count);
