// The measurement set of one snapshot and its entries: filled by detection
// and the flows, read by the navigation, kept in the histories.
#pragma once

#include <cstdint>

// One satellite's measurement (24 bytes in the engine's records).
struct SNvSvMeasurement {
    uint8_t flags;  // detection flags
    uint8_t prn;    // 1..32; 0 = removed, not yet compacted
    uint16_t
        source;  // detection: 0 strong, 3 weak, 2 rejected / from an NC fix, 4 added by a search
    float codePhase;   // chips 0..1023 from the flows; metres in the navigation's prepared copy
    float doppler;     // Hz
    float level;       // signal level; above 0 usable
    uint16_t status;   // navigation's word (velocity solution: above 122 marks an outlier); no
                       // detector writes it
    int16_t detail;    // detection detail, carried along
    uint8_t coherent;  // non-zero for a coherent detection
};

constexpr int kNvMaxMeasurements = 33;

struct SNvMeasurementSet {
    uint8_t kind;  // 1 when the set holds a detection's measurements
    int16_t week;
    uint32_t seconds;       // of week
    uint32_t nanoseconds;   // 0..999,999,999
    float driftCorrection;  // filtered drift correction after a valid tracking solution
    uint16_t count;         // entries in use, 0..33
    SNvSvMeasurement entries[kNvMaxMeasurements];
    uint16_t lengthMs;       // length of the snapshot the measurements come from
    uint32_t detectionPass;  // 0 coherent with predicted bits, 1 non-coherent
};
