// The height check: while the receiver moves, independent fixes record their
// heights; a regression of the recorded heights against time replaces a held
// height that has drifted and opens the combined filter's covariance.
#pragma once

#include <cstdint>

#include "NvStatus.h"
#include "trnKalman.h"

struct SNvNavRecord;

// One record of the height ring (40 bytes in the ring).
struct SNvHeightRecord {
    int16_t satellites;  // measurements of the cycle
    double height;       // m, of the fix
    double time;         // s of week
    double vdop;         // of dop_plain
    float level;         // mean signal level, dB
};

constexpr int32_t kNvHeightRingSize = 55;

// Check states (height_check_state).
enum ENvHeightCheckState : int32_t {
    kNvHeightCheckIdle = 0,
    kNvHeightCheckArmed = 1,
    kNvHeightCheckRequested = 2,
    kNvHeightCheckEndedWeak =
        3,  // a requested check ended with VDOP above 2.5 or fewer than 6 satellites
    kNvHeightCheckEnded = 4,
};

NvStatus NvNavHeightCheck(SNvNavRecord* nav, SNvKalman* k);
NvStatus NvNavHeightCheckArm(SNvNavRecord* nav);
int32_t NvNavHeightCheckReady(SNvNavRecord* nav);
// ring: 55 records of 40 bytes; newest: position of the newest record; last:
// record count - 1. estimate: in the held height, out the fitted one.
// -6 with fewer than 3 records or an area smaller than the layout needs.
NvStatus NvNavHeightRegression(void* area, uint32_t areaSize, const uint8_t (*ring)[40],
                               int32_t newest, int32_t last, double* estimate, int16_t* reject,
                               float* meanVdop, int16_t* meanSats);
NvStatus NvNavHeightHistoryMeanLevel(const uint8_t (*ring)[40], int32_t count, float* mean);
NvStatus NvNavMeanSignalLevel(const SNvNavMeasurements* nav, float* mean);
NvStatus NvNavHeightCheckFinish(SNvNavRecord* nav);

// Reads and writes a ring record field by field.
SNvHeightRecord NvNavHeightRecordGet(const uint8_t (*ring)[40], int32_t position);
void NvNavHeightRecordPut(uint8_t (*ring)[40], int32_t position, const SNvHeightRecord& record);
