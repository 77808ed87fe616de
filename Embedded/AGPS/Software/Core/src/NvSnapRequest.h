// The request for the next snapshot: filled by the flows' preparation
// callbacks, copied into job records, read by signal processing.
#pragma once

#include <cstdint>

#include "NvSatPrediction.h"

struct SNvSnapRequest {
    uint8_t snapTracking;       // capture mode: 0 raw samples (search, detection, tracking of raw snapshots), 1 correlator channels
    uint32_t snapLengthMs;      // capture length, ms
    uint32_t blockLengthMs;     // processing block length, ms; 0 = whole snapshot
    uint16_t processLengthMs;   // length processed, ms
    uint32_t searchWindow;      // Doppler search width, Hz (1000 standard, 3000 wide, 0 none)
    float driftCorrection;      // ppm: every searched frequency moves by -1575.42 Hz per ppm
    SNvSatPredictionList predictedList;  // requested satellites with their predicted Doppler
};
