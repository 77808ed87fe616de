// Detection in a channel snapshot: for each correlator channel, short FFTs
// across the sub-blocks of one navigation bit, their powers summed over
// successive bits into a grid of code rows and frequency columns, and a
// decision at a ladder of lengths. Runs on the caller's thread in the
// caller's work area; nothing allocated or locked. Traces in module 9.
//
// Snapshot layout: sub-block s, channel i, tap t is the byte pair
// s x m x n + i x n + t (with 30 taps: s x S15 x 15 + i x 30 + t), each pair
// (imaginary, real). Tap t lies t half-chips earlier than tap 0, which sits
// at the record's code phase.
#pragma once

#include <cstdint>

#include "NvCaptureChannel.h"
#include "NvDspServices.h"  // the work-pad sizes
#include "NvFmMeasurement.h"
#include "NvStatus.h"
#include "NvTime.h"

struct SNvSpThresholds;

constexpr int32_t kNvStcNcLadderSteps = 7;

// Plan of the 1-ms variant, built once a call.
struct SNvStcNcPlan {
    int32_t lengthMs;
    int32_t subBlocks;  // lengthMs / e
    int32_t taps;       // n
    int32_t ladder[kNvStcNcLadderSteps];
    int32_t e;         // sub-block ms
    int32_t perBlock;  // sub-blocks per coherent block W
    int32_t perBlockDecimated;
    int32_t fftSizeDecimated;
    int32_t blocks;  // B
    int32_t bitEdgeWaitMs;
    int32_t log2Fft;
    int32_t powerShift;  // 22 - log2 o
    int32_t flags;       // kNvStcNcBitAligned | kNvStcNcStepFlag
    int32_t records;     // m
    int32_t slots15;     // S15
    int32_t startMs;
    int32_t decimation;  // always 1
    const SNvSpThresholds* thresholds;
};

constexpr int32_t kNvStcNcBitAligned = 1;
constexpr int32_t kNvStcNcStepFlag = 2;

// Byte offset from the bit-processing area's start where the bit stages'
// scratch begins; the area's first word points there.
constexpr uint32_t kNvDetectDataOffset = 27960;

NvStatus NvDetectSetDataPointer(void* area, uint32_t ignored);

// Detection over one channel snapshot: 0, or -1 for an invalid argument
// (nothing written, except that a record's bit offset outside -20..20 is set
// to 1). countOut entries are appended (PRN, status 0 / 3 / 2, code phase in
// chips, Doppler in Hz, SNR in dB); every one of the 33 entries first gets
// status 2. integratedMsOut: the longest integration of a decided channel.
NvStatus NvDetectStcNc(uint8_t n, uint16_t* countOut, SNvSvMeasurement* entries,
                       SNvCaptureChannel* records, uint16_t m, uint16_t slots15,
                       const int8_t* samples, int32_t lengthMs, int32_t singleDecisionLength,
                       int32_t bitAligned, int32_t e, void* work, uint32_t workSize,
                       const SNvSpThresholds* thresholds, const SNvGpsTime* timeTag,
                       int16_t startMs, int16_t stepFlag, int16_t* integratedMsOut);
// The 1-ms variant (e = 1), which NvDetectStcNc hands such calls to.
NvStatus NvStcNcDetectPlanned(uint8_t n, uint16_t* countOut, SNvSvMeasurement* entries,
                              SNvCaptureChannel* records, uint16_t m, uint16_t slots15,
                              const int8_t* samples, int32_t lengthMs, int32_t singleDecisionLength,
                              int32_t bitAligned, int32_t e, void* work, uint32_t workSize,
                              const SNvSpThresholds* thresholds, const SNvGpsTime* timeTag,
                              int16_t startMs, int16_t stepFlag, int16_t* integratedMsOut,
                              int32_t decimation);
void NvStcNcPlanInit(SNvStcNcPlan* plan, uint8_t n, uint16_t m, uint16_t slots15, int32_t lengthMs,
                     int32_t singleDecisionLength, int32_t bitAligned, int32_t e,
                     const SNvSpThresholds* thresholds, const SNvGpsTime* timeTag, int16_t startMs,
                     int16_t stepFlag);

// Pieces of the detection, exposed for their tests.
int32_t NvStcNcBitEdgeWait(const SNvGpsTime* timeTag, int32_t bitAligned);
int32_t NvStcNcBitStart(int32_t bitOffsetMs, int32_t waitMs, int32_t e);
// Half-chips the correlator's code moved, averaged over the window [b, b + c) ms.
float NvStcNcStepCorrection(int32_t stepIntervalMs, int32_t startMs, int32_t windowMs,
                            int32_t stepFlag);
// Parabolic offsets through fourth roots of three cells; 0 when flat.
float NvStcNcInterp(int32_t below, int32_t at, int32_t above);
// Below this travel of the code during an integration (chips) the peak keeps
// the correlation triangle's shape and the parabola places it; above it, a
// record marked travelCentre is placed by NvStcNcSmearedRow.
constexpr float kNvStcNcSmearChips = 0.5f;
// Chips a code at dopplerHz moves in ms milliseconds, on a channel that does
// not step its code (halfChipDriftMs 0x7FFF); 0 on a stepping channel.
float NvStcNcCodeTravel(int16_t halfChipDriftMs, float dopplerHz, int32_t ms);
// The row, in half-chip rows from 0, of a peak smeared over travelChips: the
// centre of the triangle's power averaged over that travel that best matches
// the n cells of power (noise taken out), searched within 1 + travelChips
// rows of peakRow.
float NvStcNcSmearedRow(const float* power, int32_t n, int32_t peakRow, float travelChips);
// In place on count (re, im) values: brought to the first window's gain.
void NvStcNcWindowScale(int16_t* values, int32_t count, int32_t d);
