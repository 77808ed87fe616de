// Small makers of the records the flow unit tests feed in: predicted
// satellites, measurements and the lists and sets that hold them.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "NvFmMeasurement.h"
#include "NvSatPrediction.h"

inline SNvSatPrediction Entry(uint8_t prn, uint8_t flags, float elevation = 0.5f,
                              float doppler = 0.0f) {
    SNvSatPrediction e{};
    e.prn = prn;
    e.source = flags;
    e.elevation = NvSatPredElevationWord(elevation);
    e.doppler = doppler;
    return e;
}

inline SNvSvMeasurement Meas(uint8_t prn, float level, uint8_t coherent = 1, uint16_t source = 0,
                             float doppler = 0.0f) {
    SNvSvMeasurement m{};
    m.prn = prn;
    m.level = level;
    m.coherent = coherent;
    m.source = source;
    m.doppler = doppler;
    return m;
}

inline SNvSatPredictionList ListOf(std::initializer_list<SNvSatPrediction> entries) {
    SNvSatPredictionList list{};
    for (const auto& e : entries) list.entries[list.count++] = e;
    return list;
}

inline SNvMeasurementSet SetOf(std::initializer_list<SNvSvMeasurement> entries,
                               uint32_t seconds = 1000) {
    SNvMeasurementSet set{};
    set.week = 2190;
    set.seconds = seconds;
    for (const auto& m : entries) set.entries[set.count++] = m;
    return set;
}
