// The satellites in view that the navigation hands the acquisition flows
// before a snapshot: written into the caller's buffer, read by the flows.
#pragma once

#include <algorithm>
#include <cstdint>

// Elevation (rad) to its u16 word: 90 degrees is 65535, inside 16 bits.
constexpr double kNvPredElevationScale = 131070.0 / 3.141592653589793;
// Azimuth (rad, clockwise from north, -pi..pi) to its i16 word.
constexpr double kNvPredAzimuthScale = 32767.5 / 3.141592653589793;
constexpr int kNvPredMaxEntries = 32;
constexpr uint32_t kNvSatPredictionMax = kNvPredMaxEntries;
constexpr double kNvSatElevationScale = kNvPredElevationScale;
constexpr double kNvSatAzimuthScale = kNvPredAzimuthScale;

// Source flags of a prediction as the core keeps them: the service's source,
// and 0x2 once the satellite table gave the Doppler.
enum ENvSatPredictionSource : uint16_t {
    ENvSatFromEphemeris = 0x1,
    ENvSatMeasured = 0x2,
    ENvSatFromLtEphemeris = 0x4,
    ENvSatFromAlmanac = 0x8,
};

// The list's words of an elevation and an azimuth (rad).
inline uint16_t NvSatPredElevationWord(double elevation) {
    return static_cast<uint16_t>(std::clamp(elevation * kNvPredElevationScale, 0.0, 65535.0));
}
inline int16_t NvSatPredAzimuthWord(double azimuth) {
    return static_cast<int16_t>(std::clamp(azimuth * kNvPredAzimuthScale, -32767.5, 32767.5));
}

struct SNvSatPrediction {
    uint8_t prn;   // 1..32
    uint8_t zero;  // always 0
    uint16_t
        source;  // from the satellite state service: 1 ephemeris, 4 long-term ephemeris, 8 almanac
    float doppler;       // Hz
    float range;         // m: range + receiver clock bias - satellite clock + atmospheric delay
    uint16_t elevation;  // rad x kNvPredElevationScale, truncated
    int16_t azimuth;     // rad x kNvPredAzimuthScale, truncated toward zero
};

struct SNvSatPredictionList {
    uint16_t count;                               // entries in use, 0..32
    uint16_t reserved;                            // not written
    SNvSatPrediction entries[kNvPredMaxEntries];  // increasing PRN
};
