// Whole pseudoranges from sub-millisecond code phases and predicted ranges.
#pragma once

#include <cstdint>

#include "NvFmMeasurement.h"
#include "NvStatus.h"

double NvPointDistance(double x1, double y1, double z1, double x2, double y2, double z2);

// For the combined filter: satellites numbered -1 are skipped; outputs and
// measurements are packed (the k-th computed satellite uses entry k). The
// common offset stays in the pseudoranges. -6 when no satellite is computed.
NvStatus NvCodePhaseToPseudorange(const double satPos[][3], const double rxPos[3],
                                  const SNvSvMeasurement* meas, double* predicted,
                                  double* pseudorange, const double* satClock, int32_t count,
                                  const int16_t* satNumbers);
// For the tracking initialisation: satellites with skip flag 1 are skipped;
// everything is indexed by the satellite's own index. The common offset is
// removed from the pseudoranges and written to *offset. -6 when no satellite
// is computed (outputs untouched).
NvStatus NvCodePhaseToPseudorangeAndBias(const double satPos[][3], const double rxPos[3],
                                         const SNvSvMeasurement* meas, double* predicted,
                                         double* pseudorange, const double* satClock, int32_t count,
                                         const int16_t* skip, double* offset);
