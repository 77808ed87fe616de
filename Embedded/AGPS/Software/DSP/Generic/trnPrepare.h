// Measurement preparation: the first step of every navigation cycle turns the
// cycle's measurement set into the prepared pseudoranges and range rates.
#pragma once

#include <cstdint>

#include "NvHistory.h"
#include "NvStatus.h"
#include "trnNavRecord.h"

// State handler: record is the SNvNavRecord. 0 or the last delay status when
// at least one measurement was prepared; -6 otherwise.
NvStatus PrepareForNavSolutionCalculation(uintptr_t userData, void* record, NvStatus previousResult,
                                          uintptr_t runArg);
SNvNavMeasurements* NvNavClearMeasurements(SNvNavMeasurements* nav);
// Satellite position and velocity in north, east, up at the receiver.
NvStatus NvNavSatelliteLocalGeometry(const SNvSatState* state, const double rxEcef[3],
                                     double position[3], double velocity[3]);
// Elevation values (sine x 180/pi, single precision) of count local
// positions; -6 for a satellite at the receiver or below the horizon.
NvStatus NvNavElevationCheck(int32_t count, const double (*local)[3], int32_t prn,
                             double* elevation);
// measCorr: by prepared index + 1. Returns the last delay status (0 when none ran).
NvStatus NvNavAssembleMeasurements(SNvMeasurementSet* set, SNvNavMeasurements* nav,
                                   const SNvSatState* satState, const double geodetic[3],
                                   const double (*measCorr)[3], const SNvIonoModel* iono,
                                   const SNvTropoModel* tropo, SNvDelayCacheEntry* cache,
                                   float* ionoOut, float* tropoOut);
// Time step (s) between the two newest history entries, across a week's end.
NvStatus NvNavHistoryTimeStep(SNvHistory* history, SNvMeasurementSet* newest,
                              SNvMeasurementSet* previous, const void* unused, double* dt);
