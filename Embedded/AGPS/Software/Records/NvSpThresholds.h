// The thresholds of signal processing, navigation bits and tracking, as the
// configuration sets them in the engine context.
#pragma once

#include <cstdint>

#include "NvSnapRecords.h"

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
