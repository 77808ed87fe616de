// Carrying a solution forward along its velocity: coasting a tracking cycle
// without a combined solution, and the output thread's extrapolation.
#pragma once

#include "trnNavRecord.h"

// dt between two fix times, across a week end; the weeks are not compared.
NvStatus NvNavFixTimeStep(const SNvNavTime* fixTime, const SNvNavTime* previousFixTime, double* dt);
// x = (velocities, bias, drift), x- = F x with the object's transition.
NvStatus NvKalmanPredictFromVelocity(SNvKalman* k, const double velocity[3], double clockBias,
                                     double clockDrift);
NvStatus NvNavCoastSolution(SNvNavRecord* nav);
