// One satellite's measurement of a snapshot (24 bytes in the engine's
// records): written by detection and tracking, read by the navigation.
#pragma once

#include <cstdint>

struct SNvSvMeasurement {
    uint8_t flags;      // detection flags
    uint8_t prn;        // 1..32; 0 = removed, not yet compacted
    uint16_t source;    // 2 = taken over from an NC fix
    float codePhase;    // chips 0..1023 from the flows; metres in the navigation's prepared copy
    float doppler;      // Hz
    float level;        // signal level; above 0 usable
    uint16_t status;    // velocity solution: above 122 marks an outlier
    int16_t detail;     // detection detail, carried along
    uint8_t coherent;   // non-zero for a coherent detection
};
