// The thresholds of signal processing, navigation bits and tracking, as the
// configuration sets them in the engine context.
#pragma once

#include <cstdint>

#include "NvSnapRecords.h"
#include "NvStatus.h"

// The signal-processing thresholds, in the order of their settings
// (CONFIG/SP-THRESHOLDS/...).
struct SNvSpThresholds {
    SNvSnapThresholds
        ncfix;  // NCFIX/HIGH-SNR .. SMEAR-CRIT-N-SMEAR-POINTS, read by the snapshot trackers
    int32_t trackOverFlow, trackOverFlowHysteresis;
    float trackStcCMinSnr, trackStcNcSnr, trackStcNcSquaring, trackStcCDepth, trackStcNcDepth;
    int32_t trackNPoints, trackNIterations;
    float trackSmearCLowSnr, trackSmearCHighSnr, trackSmearCFilterBw;
    float trackSmearNcLowSnr, trackSmearNcHighSnr, trackSmearNcFilterBw;
    float cfixMinSnr, cfixReliableLevel, cfixSmearAboveNoise, cfixSmearBelowPeak;
    float aidingTrackingMinSnr, aidingTrackingMeanSnr, aidingChowSlice, aidingChowNSlices,
        aidingChowVarBias;
    int32_t bitMergeQualityBitsNumber, bitMergeLowQualityBit;
};

// The 33 threshold defaults; -1 for a null pointer.
inline NvStatus NvFmSpThresholdsDefaults(SNvSpThresholds* t) {
    if (t == nullptr) return ENvInvalidArgument;
    *t = SNvSpThresholds{
        {22.0f, 4.0f, 3.0f, 7.0f,  // NCFIX HIGH-SNR .. N-SLICES
         4.0f, 0.9f, 8.0f},        // NCFIX SMEAR-CRIT-*
        100,
        25,  // TRACK OVER-FLOW, HYSTERESIS
        11.0f,
        10.0f,
        9.0f,
        6.0f,
        3.0f,  // TRACK STC-*
        2,
        7,  // TRACK N-POINTS, N-ITERATIONS
        21.0f,
        27.0f,
        2.0f,  // TRACK SMEAR-C-*
        8.0f,
        15.0f,
        15.0f,  // TRACK SMEAR-NC-*
        14.0f,
        15.0f,
        6.31f,
        0.1585f,  // CFIX
        13.0f,
        15.0f,
        3.0f,
        4.0f,
        3.0f,  // AIDING
        3,
        15,  // BIT-MERGE
    };
    return ENvOk;
}
