// Records of the snapshot pass that the engine keeps: its detection
// thresholds (the CONFIG/SP-THRESHOLDS/NCFIX values) and its result.
#pragma once

#include "NvFmMeasurement.h"

// Single-precision fields numbered 0 to 6 in this order.
struct SNvSnapThresholds {
    float highSnr;  // 0 HIGH-SNR, dB
    float lowSnr;   // 1 LOW-SNR: the pass's SNR threshold, dB (rewritten at every checkpoint)
    float slice;    // 2 SLICE: dB per step of the slice sum
    float nSlices;  // 3 N-SLICES: slice sum that completes a pass
    float smearBelowPeak;   // 4 SMEAR-CRIT-BELOW-PEAK: exceedance level below the peak, dB
    float smearAboveNoise;  // 5 SMEAR-CRIT-ABOVE-NOISE: snapshot margin, written by the pass
    float smearNPoints;  // 6 SMEAR-CRIT-N-SMEAR-POINTS: a detection has fewer exceedances than this
};

// One found satellite: prn, source (quality: 0 strong, 3 weak), codePhase in
// samples (0..1024), doppler in Hz, level (SNR in dB). Nothing else is written.
using SNvSnapResult = SNvSvMeasurement;
