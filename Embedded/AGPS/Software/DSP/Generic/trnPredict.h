// Which satellites are in view, with their Doppler, range, elevation and
// azimuth, from the navigation's current position, velocity and clock.
#pragma once

#include <cstdint>

#include "NvSatPrediction.h"
#include "NvStatus.h"
#include "NvTime.h"
#include "trnNavRecord.h"

// PRN, source and elevation of every satellite strictly above the mask (rad).
NvStatus NvNavListSatsAboveMask(SNvNavRecord* record, const SNvGpsTime* time, double mask,
                                SNvSatPredictionList* list, uint32_t sourceFlags);
// The full prediction; -6 when no satellite is visible. force 1 recomputes
// every elevation and azimuth.
NvStatus NvNavPredictVisibleSatellites(SNvNavRecord* record, const SNvGpsTime* time, double mask,
                                       SNvSatPredictionList* list, uint32_t sourceFlags,
                                       int32_t force, int32_t tolerance);
NvStatus NvNavPredictDopplerRange(const double satPos[3], const double satVel[3],
                                  const double rxEcef[3], const double rxVel[3],
                                  const double rxGeodetic[3], SNvElevAzCacheEntry* cache,
                                  const SNvGpsTime* time, int32_t force, int32_t prn,
                                  double satClock, double clockBias, double clockDrift,
                                  double atmosphere, double* elevation, double* azimuth,
                                  double* range, double* doppler);
// los: satellite minus receiver (ECEF m); cache: 33 entries by PRN.
NvStatus NvNavSatElevationAzimuth(const double los[3], const double rxGeodetic[3],
                                  const SNvGpsTime* time, SNvElevAzCacheEntry* cache, double range,
                                  int32_t force, int32_t prn, double* elevation, double* azimuth);
