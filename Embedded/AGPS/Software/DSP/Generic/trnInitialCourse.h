// Saved velocity and course for the publication while the velocity hold of
// the tracking initialisation is active.
#pragma once

#include <cstdint>

#include "NvStatus.h"

struct SNvNavRecord;

// clockBias: the clock bias of velocity_solution (m); accepted: 1 when this
// cycle's Doppler velocity was accepted; sigma of the fix (m). The status of
// the multi-epoch velocity, or 0 when the fix is too weak to be used.
NvStatus NvNavInitialCourse(const void* unused, SNvNavRecord* nav, const double* clockBias,
                            int16_t accepted, double sigma);
