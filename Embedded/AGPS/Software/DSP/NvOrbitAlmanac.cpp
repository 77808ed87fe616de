/*
 * Converts raw almanac fields into an orbit in metres, radians and seconds, then evaluates that
 * orbit for a satellite's position, velocity and look angles. The conversion also stores the axis,
 * mean motion and eccentricity terms that the evaluation reads, so it must have returned ENvOk
 * first. The evaluation solves Kepler's equation, turns the orbital plane into earth-fixed axes
 * and hands the position to NvSatLineOfSight. The elevation found there decides whether the rest
 * of the state is written.
 */
#include <cmath>

#include "NvMathFloat.h"
#include "NvOrbit.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kGM = 3.986005e14;
constexpr double kOmegaEarth = 7.2921151467e-5;
constexpr double kRelativistic = -4.442807633e-10;
constexpr double kKeplerTolerance = 1e-14;
constexpr int kKeplerMaxSteps = 21;

// Almanac scales: the IS-GPS-200 powers of two rounded to ten significant
// digits, as the receiver has always used them.
constexpr double kScaleE = 4.768371582e-07;
constexpr double kScaleDeltaI = 1.907348633e-06;
// Pi is folded into this scale (pi times 2 to the -23) and into kScaleOmegaDot (pi times 2 to the
// -38), so the products are radians without a further factor.
constexpr double kScaleAngle = 3.7450702844701815e-07;
constexpr double kScaleSqrtA = 0.00048828125;
constexpr double kScaleOmegaDot = 1.142904749398656e-11;
constexpr double kScaleAf0 = 9.536743164e-07;
constexpr double kScaleAf1 = 3.637978807e-12;

constexpr double kIonoScale[8] = {9.313225746e-10, 7.450580597e-09, 5.960464478e-08,
                                  5.960464478e-08, 2048.0,          16384.0,
                                  65536.0,         65536.0};

}  // namespace

NvStatus NvAlmanacToEngineering(const SNvAlmanacEntry* slot, const SNvIonosphere* ionosphere,
                                SNvAlmanacOrbit* o, double iono[8]) {
    if (slot == nullptr || ionosphere == nullptr || o == nullptr || iono == nullptr)
        return ENvInvalidArgument;
    o->satellite = slot->svId;
    o->status = slot->status;
    // An unhealthy slot still reports its satellite and status; the orbit terms keep whatever they
    // held before.
    if (slot->status != 0) {
        o->valid = 0;
        return ENvInvalidData;
    }
    o->week = slot->week;
    o->toa = slot->toa * 4096.0;
    o->e = slot->e * kScaleE;
    // deltaI counts from 0.3 semicircles, so a deltaI of 0 gives 0.3 * 180 = 54 degrees.
    o->i = (slot->deltaI * kScaleDeltaI + 0.3) * kPi;
    o->M0 = slot->m0 * kScaleAngle;
    o->sqrtA = slot->sqrtA * kScaleSqrtA;
    o->OMEGA0 = slot->omega0 * kScaleAngle;
    o->OMEGAdot = slot->omegaDot * kScaleOmegaDot;
    o->omega = slot->omega * kScaleAngle;
    o->af0 = slot->af0 * kScaleAf0;
    o->af1 = slot->af1 * kScaleAf1;
    // Must come before the lines below, which divide by the cube of A and take the root of 1 - e *
    // e.
    if (!NvOrbitShapeIsReal(o->sqrtA, o->e)) {
        o->valid = 0;
        return ENvInvalidData;
    }
    o->A = o->sqrtA * o->sqrtA;
    o->n = std::sqrt(kGM / (o->A * o->A * o->A));
    o->sqrtOneMinusE2 = std::sqrt(1.0 - o->e * o->e);
    o->Ae = o->A * o->e;
    o->valid = 1;
    // alpha uses scales 0 to 3 and beta 4 to 7. A rejected orbit returns earlier and leaves iono
    // untouched.
    for (int k = 0; k < 4; ++k) {
        iono[k] = ionosphere->alpha[k] * kIonoScale[k];
        iono[4 + k] = ionosphere->beta[k] * kIonoScale[4 + k];
    }
    return ENvOk;
}

NvStatus NvSatPositionFromAlmanac(const SNvAlmanacOrbit* o, const SNvGpsTime* time,
                                  const double rxEcef[3], const double rxGeodetic[3],
                                  int32_t keepBelowHorizon, int32_t velocityFlag,
                                  SNvSatState* state, double* elevation, double* azimuth) {
    if (!NvOrbitShapeIsReal(o->sqrtA, o->e)) return ENvInvalidData;
    // The week difference carries the time across weeks: no half-week wrap.
    const double tk =
        (static_cast<int32_t>(time->week) - static_cast<int32_t>(o->week)) * 604800.0 +
        time->seconds - o->toa;
    const double M = o->n * tk + o->M0;
    double E = M;
    for (int i = 0; i < kKeplerMaxSteps; ++i) {
        // Newton step on E - e * sin(E) = M. The divisor stays positive while e is below 1.
        const double step = (M - E + o->e * std::sin(E)) / (1.0 - o->e * std::cos(E));
        E = E + step;
        // Written as a negation so that a NaN step also ends the loop.
        if (!(std::fabs(step) > kKeplerTolerance)) break;
    }
    const double sinE = std::sin(E);
    const double cosE = std::cos(E);
    // Both arguments lack the same positive divisor 1 - e * cos(E), which does not change the
    // angle.
    double nu = NvMathAtan2(o->sqrtOneMinusE2 * sinE, cosE - o->e);
    if (nu < 0.0) nu = nu + kTwoPi;
    const double phi = o->omega + nu;
    const double r = o->A * (1.0 - o->e * cosE);
    // The last two terms together take off the earth's turn since the start of the almanac's week,
    // tk + toa seconds.
    const double OMEGA = o->OMEGA0 + (o->OMEGAdot - kOmegaEarth) * tk - kOmegaEarth * o->toa;
    const double xp = r * std::cos(phi);
    const double yp = r * std::sin(phi);
    const double cosO = std::cos(OMEGA), sinO = std::sin(OMEGA);
    const double cosI = std::cos(o->i), sinI = std::sin(o->i);
    const double X = xp * cosO - yp * cosI * sinO;
    const double Y = xp * sinO + yp * cosI * cosO;
    // yp stands in for Z, which is yp times a sine. Nothing in state has been written when this
    // returns.
    if (!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(yp)) return ENvInvalidData;
    state->position[0] = X;
    state->position[1] = Y;
    state->position[2] = yp * sinI;

    NvSatLineOfSight(state->position, rxEcef, rxGeodetic, elevation, azimuth);
    // A satellite below the horizon gets position and angles only; velocity, time and the
    // relativistic term keep their old values.
    if (keepBelowHorizon == 0 && *elevation < 0.0) return ENvOk;

    if (velocityFlag == 1) {
        const double oneMinusECosE = 1.0 - o->e * cosE;
        const double Edot = o->n / oneMinusECosE;
        const double rdot = o->Ae * sinE * Edot;
        const double nudot = o->sqrtOneMinusE2 * Edot / oneMinusECosE;
        // nudot * yp is r * nudot * sin(phi), the part of the motion that turns the radius.
        const double xpdot = rdot * std::cos(phi) - nudot * yp;
        const double ypdot = rdot * std::sin(phi) + nudot * xp;
        const double OMEGAdotK = o->OMEGAdot - kOmegaEarth;
        state->velocity[0] = xpdot * cosO - ypdot * sinO * cosI - Y * OMEGAdotK;
        state->velocity[1] = ypdot * cosI * cosO + X * OMEGAdotK + xpdot * sinO;
        state->velocity[2] = ypdot * sinI;
    }
    state->time = *time;
    state->relativistic = kRelativistic * o->sqrtA * o->e * sinE;
    return ENvOk;
}
