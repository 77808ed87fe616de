// Sizes and set-up calls that the engine core takes from signal processing
// and navigation: the work pads of the flow manager and the job executors,
// the exponent table, and the navigation record's size and reset.
#pragma once

#include <cstdint>

#include "NvHistory.h"
#include "NvStatus.h"

// ---- Signal processing: work-pad sizes -------------------------------------
uint32_t NvDetectGetWorkPadSize(uint32_t option1, uint32_t option2);
uint32_t NvDetectReprocessGetWorkPadSize(uint32_t option1, uint32_t option2);
uint32_t NvTrackJobGetWorkPadSize(void);
uint32_t NvSearchGetWorkPadSize(void);
uint32_t NvBitDetectGetWorkPadSize(void);
uint32_t NvHowJobGetWorkPadSize(void);
uint32_t NvStcNcGetWorkPadSize(void);
uint32_t NvCompressGetWorkPadSize(void);
uint32_t NvSearchGetContextSize(void);
uint32_t NvTrackGetMinWorkSize(void);
// Created once before the flow manager's work pad; freed by its shutdown.
NvStatus NvDetectCreateExponentTable(void);
NvStatus NvDetectFreeExponentTable(void);

// ---- Navigation -------------------------------------------------------------
uint32_t NvNavGetRecordSize(void);
uint32_t NvLsqGetWorkPadSize(void);
uint32_t NvNcFixGetWorkPadSize(void);
uint32_t NvKalmanGetObjectSize(void);
// initHeight of a reset when nobody knows the receiver's height: the
// navigation then holds no height until a fix of its own gives one.
constexpr int16_t kNvNavHeightUnknown = INT16_MIN;
// Resets the navigation record with the initial position (ECEF m) and the
// platform settings; history is the engine's measurement history, config is
// only kept. 0, or -1 when no ionosphere record is available.
NvStatus NvNavReset(void* record, uint8_t* workPad, uint32_t workPadSize, void* satDatabase,
                    float clockDrift, double x, double y, double z, SNvHistory* history,
                    int32_t platformType, uint16_t platformParam, void* config, int32_t clear,
                    int16_t initHeight, int32_t keepDriftOff, int32_t mode);
// Process noise 0.3 for types 0 and 1, platformParam / 3600 for type 2; other
// types are traced and taken as 0.
NvStatus NvNavSetPlatformType(void* record, int32_t platformType, uint16_t platformParam);
