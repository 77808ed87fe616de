// One satellite's channel of a captured correlator block brought to its true
// code phase: the two taps around the code phase, followed across the
// correlator's steps and the satellite's own drift, interpolated into one
// complex byte pair per correlator output. Also the same drift segmentation
// applied to a detector's 32-bit power grid. Caller's thread, caller's work
// area; traces in module 9.
#pragma once

#include <cstdint>

#include "NvCaptureChannel.h"
#include "NvFmMeasurement.h"
#include "NvStatus.h"

constexpr uint32_t kNvCodePhaseSaveMinWork = 330040;
constexpr uint32_t kNvCodePhaseShiftMinWork = 205828;
constexpr int32_t kNvCodePhaseRowOutputs = 1280;  // outputs a tap row holds

// Scratch bytes of NvCodePhaseShiftGrid.
uint32_t NvCodePhaseGetWorkPadSize(void);
// Work-area bytes NvCodePhaseSave needs.
uint32_t NvCodePhaseSaveGetWorkSize(void);

// Writes one (re, im) signed byte pair per output of the block to destination.
// satellite: prn, predicted codePhase (chips), halfChipDriftMs as the drift
// period in samples, slot as the state word. measurement: codePhase, doppler,
// level (rate value) and coherent (flag byte). Returns 0 or -2049 (nothing
// written) for a refused argument, including a block whose outputs exceed a
// tap row.
NvStatus NvCodePhaseSave(void* work, uint32_t workSize, int8_t* destination,
                         const SNvCaptureChannel* satellite, const SNvSvMeasurement* measurement,
                         const int8_t* block, int32_t taps, int32_t channels, int32_t lengthMs,
                         int32_t blockIndex, int32_t driftOffset, int32_t samplesPerOutput,
                         int32_t msPerOutput, int32_t channelIndex);

// Shifts the rows of a grid of 512-bin rows (complex 32-bit, 4096 bytes a
// row) so that each drift segment keeps one code phase. driftPeriod in bins;
// 32767 or -32767 and below leave the grid alone. 0 or -6.
NvStatus NvCodePhaseShiftGrid(void* scratch, uint32_t scratchSize, int32_t* grid, int32_t binLimit,
                              int32_t binsInUse, int32_t rows, int32_t blockIndex,
                              int32_t driftPeriod, int32_t offset, int32_t* totalShift);
