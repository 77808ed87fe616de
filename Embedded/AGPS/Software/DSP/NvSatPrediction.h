// The satellites in view as the navigation predicts them: what the flows ask
// a snapshot to look for and what the output thread reports as in view.
#pragma once

#include <cstdint>

// Angles kept in 16 bits: 90 degrees stays inside the unsigned elevation.
constexpr double kNvSatElevationScale = 131070.0 / 3.14159265358979323846;  // raw per radian
constexpr double kNvSatAzimuthScale = 32767.5 / 3.14159265358979323846;     // raw per radian

// Source flags of a prediction.
enum ENvSatPredictionSource : uint16_t {
    ENvSatFromEphemeris = 0x1,
    ENvSatMeasured = 0x2,  // the satellite table gave its Doppler
    ENvSatFromLtEphemeris = 0x4,
    ENvSatFromAlmanac = 0x8,
};

constexpr uint32_t kNvSatPredictionMax = 32;

struct SNvSatPrediction {
    uint8_t satellite;   // 1..32; 0 = empty slot
    uint8_t reserved;    // 0
    uint16_t source;     // ENvSatPredictionSource
    float dopplerHz;     // |f| <= 10000
    float rangeM;        // metres
    uint16_t elevation;  // radians x kNvSatElevationScale
    int16_t azimuth;     // radians x kNvSatAzimuthScale
};

struct SNvSatPredictionList {
    uint16_t count;  // entries in use
    uint16_t word;   // the navigation's own word
    SNvSatPrediction entries[kNvSatPredictionMax];
};
