// Level a measurement of a snapshot of lengthMs adds to its own (the flows'
// level estimates and the output's signal levels).
#pragma once

#include <cstdint>

struct SNvSvMeasurement;

float NvFmSnapTypeLevel(const SNvSvMeasurement* entry, uint32_t lengthMs);
