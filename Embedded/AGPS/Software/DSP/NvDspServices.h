// Sizes and set-up calls that the engine core takes from signal processing
// and navigation: the work pads of the flow manager and the job executors,
// the exponent table, and the navigation record's size and reset.
#pragma once

#include <cstdint>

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
// Resets the navigation record with the initial position and the platform
// settings. resultHistory is the engine's history of navigation results.
NvStatus NvNavReset(void* navRecord, uint8_t* workPad, uint32_t workPadSize, void* predictedSatInfo,
                    uint32_t reserved, double x, double y, double z, void* resultHistory,
                    uint32_t platformType, uint32_t entrySpeed, double altitude, uint32_t driftReset,
                    uint32_t navResetRequest);
// 0.3 process noise for types 0 and 1, entrySpeed / 3 for type 2.
NvStatus NvNavSetPlatformType(void* navRecord, uint32_t type, uint32_t entrySpeed);
