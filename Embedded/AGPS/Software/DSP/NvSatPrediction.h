// Satellites in view as navigation predicts them: what the flows put in a
// snapshot request and what the trackers read (PRN and Doppler).
#pragma once

#include <cstdint>

// One predicted satellite (16 bytes in the engine's records).
struct SNvSatPrediction {
    uint8_t prn;         // 1..32
    uint8_t zero;        // always 0
    uint16_t source;     // 1 ephemeris, 4 long-term ephemeris, 8 almanac
    float doppler;       // Hz
    float range;         // m
    uint16_t elevation;  // rad x 131070/pi, truncated (65535 = 90 degrees)
    int16_t azimuth;     // rad x 32767.5/pi, clockwise from north, truncated toward zero
};

constexpr int kNvMaxPredictions = 33;

struct SNvSatPredictionList {
    uint16_t count;  // entries in use
    uint16_t spare;  // not written
    SNvSatPrediction entries[kNvMaxPredictions];
};
