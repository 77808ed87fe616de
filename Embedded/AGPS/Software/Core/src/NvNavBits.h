// Predicted navigation-message bits (the HOW from the time, data bits of
// subframes 1 to 3 from stored navigation bits, IS-GPS-200 parity), and small
// helpers the flows share: a jump filter, two GPS-time adjusters, the batch
// tracking dispatch and the last state of the position synchronisation.
// A predicted bit is +1 for a 1, -1 for a 0 and 0 when not predicted.
#pragma once

#include <atomic>
#include <cstdint>

#include "NvAidingBits.h"
#include "NvAidingTlm.h"
#include "NvStatus.h"
#include "NvTime.h"

constexpr uint32_t kNvHowPrefixBits = 22;
constexpr uint32_t kNvTwoWordBits = 60;
constexpr uint32_t kNvWordBits = 30;

NvStatus NvNavBitsBuildTlmHow(uint32_t tow, uint8_t antiSpoof, int8_t* out22, uint32_t* valid);
NvStatus NvNavBitsPredictWord(uint32_t tow, uint32_t nanoseconds, uint8_t antiSpoof, int8_t* out,
                              uint32_t* valid, uint32_t* count);
NvStatus NvNavBitsCheckPreamble(uint32_t satellite, const SNvTlmCollection* tlm, int8_t* out30,
                                uint32_t* flag);
NvStatus NvNavBitsFromSubframe(uint32_t tow, uint32_t satellite, const SNvBitsRecord* record,
                               int8_t* out22, uint32_t* valid);
NvStatus NvNavBitsParity(int8_t* twoWords, uint32_t previousWordPresent);
NvStatus NvNavBitsPredict(uint32_t tow, uint8_t antiSpoof, uint32_t satellite,
                          uint32_t recordPresent, const SNvBitsRecord* record, int8_t* out60,
                          uint32_t* valid);
NvStatus NvNavBitsPredictSnap(uint32_t tow, uint32_t nanoseconds, uint32_t satellite,
                              const SNvBitsRecord* record, int8_t* out, uint32_t windowMs,
                              uint32_t* count);
NvStatus NvNavBitsExtract(const uint8_t* subframe30, int8_t* out, uint32_t maximum,
                          int32_t startBit, uint32_t* count);

// Non-zero when the output is the mean of the last three samples.
int32_t NvFmJumpFilter(float* state3, float sample, float* out);
NvStatus NvFmTimeSubNanoseconds(SNvGpsTime* time, int32_t nanoseconds);
// Moves the time by seconds - (ms + ns), carrying into the week.
NvStatus NvFmTimeAddSeconds(SNvGpsTime* time, int32_t nanoseconds, int32_t milliseconds,
                            double seconds);

NvStatus NvDspTrackBatchDispatch(const void* request, const uint8_t* samples, uint8_t* workArea,
                                 uint32_t workSize, void* thresholds, double drift,
                                 uint16_t* resultCount, void* results, void* auxiliary,
                                 float* frequencyOffset, uint8_t* wantedCount, void* satelliteList,
                                 void* candidates, const std::atomic<int32_t>* cancel,
                                 uint32_t hypothesisOverride, uint32_t earlyStop);
// Last state of PositionSyncSM.
NvStatus SyncSMTermination(uintptr_t userData, void* context, NvStatus previousResult,
                           uintptr_t runArg);
