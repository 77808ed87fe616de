/*
 * Converts packed broadcast ephemerides into orbits and computes satellite position, clock
 * correction and velocity from them, with helpers for look angles, light time, earth rotation and
 * short propagation. NvEphemerisToEngineering must succeed before NvSatPositionFromEphemeris reads
 * the orbit, since it fills the derived axis and motion terms. The results travel in an
 * SNvSatState that the later steps change in place. NvSatRangeLightTime stores the travel time
 * there, and NvSatEarthRotationCorrect needs it to turn position and velocity.
 */
#include <cmath>

#include "NvEphemerisPacker.h"
#include "NvLog.h"
#include "NvMathFloat.h"
#include "NvOrbit.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kGM = 3.986005e14;                 // m^3/s^2
constexpr double kOmegaEarth = 7.2921151467e-5;     // rad/s
constexpr double kRelativistic = -4.442807633e-10;  // s/m^1/2
constexpr double kInvC = 3.3356409519815204e-09;    // s/m
constexpr double kHalfWeek = 302400.0;
constexpr double kWeek = 604800.0;
constexpr double kKeplerTolerance = 1e-14;
constexpr int kKeplerMaxSteps = 21;
constexpr double kMaxPropagation = 60.0;  // s

// Eccentric anomaly by Newton steps from E = M.
double Kepler(double M, double e) {
    double E = M;
    for (int i = 0; i < kKeplerMaxSteps; ++i) {
        const double step = (M - E + e * std::sin(E)) / (1.0 - e * std::cos(E));
        E = E + step;
        // The negated test also stops on a NaN step, which a plain "step <= tolerance" would keep
        // repeating up to the step limit.
        if (!(std::fabs(step) > kKeplerTolerance)) break;
    }
    return E;
}

// Carries a negative seconds of week into the previous week of time and
// 604800 s or more into the next; returns the seconds within the week.
double CarryIntoWeek(double t, SNvGpsTime* time) {
    // Carries one week at most, so t must lie within a week of the valid range. For example -0.05
    // becomes 604799.95 in the week before.
    if (t < 0.0) {
        t += kWeek;
        time->week = static_cast<uint16_t>(time->week - 1);
    } else if (t >= kWeek) {
        t -= kWeek;
        time->week = static_cast<uint16_t>(time->week + 1);
    }
    return t;
}

// Writes the whole seconds of week that, with the nanoseconds time already
// holds (the receive time's, stamped by the caller), come nearest to t,
// carried into the neighbouring week. t itself lies a travel time and a clock
// correction from the receive time: truncated, it fell a second early
// whenever the signal left in the second before the one it arrived in, and
// every propagation from that state ran a second too far along the orbit.
void StoreSecondsOfWeek(double t, SNvGpsTime* time) {
    // With 0.02 s held in nanoseconds and t = 99.95, floor(99.95 - 0.02 + 0.5) gives 100, and
    // 100.02 is the nearest time with that fraction.
    const double whole = std::floor(t - time->nanoseconds * 1e-9 + 0.5);
    // The carry follows the rounding because rounding can itself reach the week's end: t =
    // 604799.95 with the same 0.02 s rounds to 604800, which becomes second 0 of the next week.
    time->seconds = static_cast<uint32_t>(CarryIntoWeek(whole, time));
}

}  // namespace

NvStatus NvEphemerisToEngineering(const SNvPackedEphemeris* p, SNvEphemerisOrbit* o) {
    // Satellite numbers run from 1 to 32; with a number outside that range the orbit is left
    // untouched.
    if (p->svId == 0 || p->svId > 32) return ENvGeneralError;
    o->satellite = p->svId;
    o->status = p->health;
    // Satellite and health are stored before this return, so the caller can tell which satellite
    // was refused.
    if (p->health != 0) {
        o->valid = 0;
        return ENvInvalidData;
    }
    o->IODE = p->iode;
    o->toe = p->toe * 16.0;
    o->week = p->week;
    o->Crc = p->crc * 0x1p-5;
    o->Crs = p->crs * 0x1p-5;
    o->Cic = p->cic * 0x1p-29;
    o->Cis = p->cis * 0x1p-29;
    o->Cuc = p->cuc * 0x1p-29;
    o->Cus = p->cus * 0x1p-29;
    o->e = p->e * 0x1p-33;
    // Angles arrive in semicircles, hence the factor pi here and in the other angle and rate
    // terms; the harmonic corrections are already in radians or metres.
    o->M0 = p->m0 * kPi * 0x1p-31;
    o->sqrtA = p->sqrtA * 0x1p-19;
    o->deltaN = p->deltaN * kPi * 0x1p-43;
    o->OMEGA0 = p->omega0 * kPi * 0x1p-31;
    o->OMEGAdot = p->omegaDot * kPi * 0x1p-43;
    o->i0 = p->i0 * kPi * 0x1p-31;
    o->IDOT = p->idot * kPi * 0x1p-43;
    o->omega = p->omega * kPi * 0x1p-31;
    o->TGD = p->tgd * 0x1p-31;
    o->toc = p->toc * 16.0;
    o->af0 = p->af0 * 0x1p-31;
    o->af1 = p->af1 * 0x1p-43;
    o->af2 = p->af2 * 0x1p-55;
    if (!NvOrbitShapeIsReal(o->sqrtA, o->e)) {
        o->valid = 0;
        return ENvInvalidData;
    }
    o->A = o->sqrtA * o->sqrtA;
    // The Keplerian mean motion comes from the axis and deltaN corrects it. The shape check above
    // has to pass first, because A is a divisor.
    o->n = std::sqrt(kGM / (o->A * o->A * o->A)) + o->deltaN;
    o->sqrtOneMinusE2 = std::sqrt(1.0 - o->e * o->e);
    o->Ae = o->A * o->e;
    o->valid = 1;
    return ENvOk;
}

// Evaluates the orbit at time and fills state in stages, so how much is written depends on the
// flags, on the elevation and on where a failure occurs. With clockFlag 1 the relativistic and
// clock terms are written before the finiteness check, so they may have changed when
// ENvInvalidData comes back.
NvStatus NvSatPositionFromEphemeris(const SNvEphemerisOrbit* o, const SNvGpsTime* time,
                                    int32_t keepBelowHorizon, SNvSatState* state,
                                    int32_t velocityFlag, int32_t clockFlag, double* elevation,
                                    const double rxEcef[3], const double rxGeodetic[3]) {
    if (!NvOrbitShapeIsReal(o->sqrtA, o->e)) return ENvInvalidData;
    const double tIn = time->seconds + time->nanoseconds * 1e-9;
    // Week crossover on seconds of week alone: toe may lie in the week before
    // or after the time's own week.
    double t = tIn;
    double tk = t - o->toe;
    // With toe = 597600 and t = 100, tk is -597500, so t becomes 604900 and tk 7300: the satellite
    // is 7300 s past its reference time, not most of a week before it.
    if (tk > kHalfWeek) {
        t = t - kWeek;
    } else if (tk < -kHalfWeek) {
        t = t + kWeek;
    }
    // Either 0 or 604800 s up or down. It is kept because the stored time must not contain the
    // shift.
    const double crossover = t - tIn;
    tk = t - o->toe;

    const double M = o->n * tk + o->M0;
    const double E = Kepler(M, o->e);
    const double sinE = std::sin(E);
    const double cosE = std::cos(E);

    if (clockFlag == 1) {
        const double rel = kRelativistic * o->e * o->sqrtA * sinE;
        const double dt = t - o->toc;
        // Clock polynomial in nested form, plus the relativistic term, less the group delay TGD.
        const double corr = (o->af2 * dt + o->af1) * dt + rel + o->af0 - o->TGD;
        state->relativistic = rel;
        state->clockCorrection = corr;
        // tk and E are already fixed, so this change reaches the stored time but not the position.
        t = t - corr;
    }

    const double nu = NvMathAtan2(o->sqrtOneMinusE2 * sinE, cosE - o->e);
    const double phi = nu + o->omega;
    // The harmonic corrections vary with twice the argument of latitude; these two values serve
    // the latitude, radius and inclination terms and later their rates.
    const double s2 = std::sin(2.0 * phi);
    const double c2 = std::cos(2.0 * phi);
    const double du = o->Cus * s2 + o->Cuc * c2;
    const double dr = o->Crs * s2 + o->Crc * c2;
    const double di = o->Cis * s2 + o->Cic * c2;
    const double u = phi + du;
    const double r = o->A * (1.0 - o->e * cosE) + dr;
    const double inc = o->i0 + di + o->IDOT * tk;
    // The node is expressed in earth-fixed axes, so the earth's rotation since the start of the
    // week is subtracted.
    const double OMEGA = o->OMEGA0 + (o->OMEGAdot - kOmegaEarth) * tk - kOmegaEarth * o->toe;

    const double xp = r * std::cos(u);
    const double yp = r * std::sin(u);
    const double cosO = std::cos(OMEGA), sinO = std::sin(OMEGA);
    const double cosI = std::cos(inc), sinI = std::sin(inc);
    const double X = xp * cosO - yp * cosI * sinO;
    const double Y = xp * sinO + yp * cosI * cosO;
    const double Z = yp * sinI;
    // Orbit terms far outside any broadcast range can still overflow.
    if (!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z) || !std::isfinite(t))
        return ENvInvalidData;
    state->position[0] = X;
    state->position[1] = Y;
    state->position[2] = Z;
    state->satellite = o->satellite;

    *elevation = 0.0;
    double azimuth = 0.0;
    NvSatLineOfSight(state->position, rxEcef, rxGeodetic, elevation, &azimuth);
    // The position, satellite number and elevation are set by now; usable, velocity and time keep
    // their old values.
    if (keepBelowHorizon == 0 && *elevation < 0.0) return ENvOk;

    state->usable = (o->status == 0 || o->status == 3) ? 1 : 0;
    // Without velocity the time is not stored either, so state->time must not be read after such a
    // call.
    if (velocityFlag != 1) return ENvOk;

    const double oneMinusECosE = 1.0 - o->e * cosE;
    const double Edot = o->n / oneMinusECosE;
    const double nudot = o->sqrtOneMinusE2 * Edot / oneMinusECosE;
    // Derivative of u = phi + du: the sine of 2 * phi changes at 2 * nudot times its cosine. rdot
    // and idot follow the same pattern.
    const double udot = nudot * (1.0 + 2.0 * (o->Cus * c2 - o->Cuc * s2));
    const double rdot = o->Ae * Edot * sinE + 2.0 * nudot * (o->Crs * c2 - o->Crc * s2);
    const double idot = o->IDOT + 2.0 * nudot * (o->Cis * c2 - o->Cic * s2);
    const double xpdot = rdot * std::cos(u) - r * udot * std::sin(u);
    const double ypdot = rdot * std::sin(u) + r * udot * std::cos(u);
    const double OMEGAdotK = o->OMEGAdot - kOmegaEarth;
    // The idot terms come from the tilting plane and the OMEGAdotK terms from the node's motion
    // relative to the turning earth.
    state->velocity[0] =
        xpdot * cosO - ypdot * cosI * sinO + yp * sinI * sinO * idot - Y * OMEGAdotK;
    state->velocity[1] =
        xpdot * sinO + ypdot * cosI * cosO - yp * sinI * cosO * idot + X * OMEGAdotK;
    state->velocity[2] = ypdot * sinI + yp * cosI * idot;

    // The velocity has already been stored when this check fails, but the time has not.
    if (!std::isfinite(state->velocity[0]) || !std::isfinite(state->velocity[1]) ||
        !std::isfinite(state->velocity[2]))
        return ENvInvalidData;
    // The crossover shift is undone so that the stored seconds belong to the
    // time's own week; a transmit time across a week boundary carries.
    state->time.week = time->week;
    StoreSecondsOfWeek(t - crossover, &state->time);
    return ENvOk;
}

// Rotates an earth-fixed difference vector into local axes. geodetic holds latitude, then
// longitude, in radians. The second axis points west, so east is its negative.
void NvEcefToNorthWestUp(const double d[3], const double geodetic[2], double nwu[3]) {
    const double sinPhi = std::sin(geodetic[0]), cosPhi = std::cos(geodetic[0]);
    const double sinLam = std::sin(geodetic[1]), cosLam = std::cos(geodetic[1]);
    nwu[0] = cosPhi * d[2] - (sinLam * d[1] + cosLam * d[0]) * sinPhi;
    nwu[1] = sinLam * d[0] - cosLam * d[1];
    nwu[2] = (sinLam * d[1] + cosLam * d[0]) * cosPhi + sinPhi * d[2];
}

// Elevation is the arcsine of the up component over the range, and azimuth is taken from the east
// and north components, so it grows from north towards east. The azimuth is both stored and
// returned.
double NvSatLineOfSight(const double satEcef[3], const double rxEcef[3], const double rxGeodetic[3],
                        double* elevation, double* azimuth) {
    const double d[3] = {satEcef[0] - rxEcef[0], satEcef[1] - rxEcef[1], satEcef[2] - rxEcef[2]};
    const double range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    double nwu[3];
    NvEcefToNorthWestUp(d, rxGeodetic, nwu);
    // When the check does not return 0, elevation keeps the caller's value;
    // NvSatPositionFromEphemeris sets it to 0 beforehand.
    if (NvMathCheckNotZero(range) == 0) *elevation = std::asin(nwu[2] / range);
    *azimuth = NvMathAtan2(-nwu[1], nwu[0]);
    return *azimuth;
}

// Turns the receive time in *time into the transmit time in place and leaves the light time in
// state->travelTime. A range of 21,000,000 m gives about 0.07 s.
NvStatus NvSatRangeLightTime(SNvSatState* state, const double rxEcef[3], SNvGpsTime* time) {
    const double dx = state->position[0] - rxEcef[0];
    const double dy = state->position[1] - rxEcef[1];
    const double dz = state->position[2] - rxEcef[2];
    const double tau = std::sqrt(dx * dx + dy * dy + dz * dz) * kInvC;
    const double t = CarryIntoWeek(time->seconds + time->nanoseconds * 1e-9 - tau, time);
    const uint32_t seconds = static_cast<uint32_t>(t);
    time->seconds = seconds;
    // Truncates the remaining fraction, so the nanoseconds stay below one second and need no
    // carry.
    time->nanoseconds = static_cast<uint32_t>((t - seconds) * 1e9);
    state->travelTime = tau;
    return ENvOk;
}

// Turns the satellite into the earth-fixed axes of the arrival time. A travel time of 0.07 s is a
// turn of about 5.1e-6 rad, some 136 m at a radius of 26,560 km. It applies the turn again on each
// call, so call it once per state.
NvStatus NvSatEarthRotationCorrect(SNvSatState* state) {
    const double theta = state->travelTime * kOmegaEarth;
    const double c = std::cos(theta), s = std::sin(theta);
    // The old components are copied because both new ones depend on both old ones.
    const double X = state->position[0], Y = state->position[1];
    const double Vx = state->velocity[0], Vy = state->velocity[1];
    state->position[0] = c * X + s * Y;
    state->position[1] = c * Y - s * X;
    state->velocity[0] = c * Vx + s * Vy;
    state->velocity[1] = c * Vy - s * Vx;
    return ENvOk;
}

// Moves position and velocity dt seconds ahead, or back when dt is negative, with constant
// acceleration. The caller must have filled state->acceleration. Beyond 60 s either way it logs
// and leaves the state unchanged.
NvStatus NvSatPropagateState(SNvSatState* state, double dt, const SNvGpsTime*, const SNvGpsTime*,
                             const double*) {
    if (std::fabs(dt) > kMaxPropagation) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a12f,%5.5f", dt);
        return ENvGeneralError;
    }
    for (int k = 0; k < 3; ++k) {
        const double a = state->acceleration[k];
        // The position must be updated first, since it needs the velocity from before the step.
        state->position[k] = state->position[k] + (state->velocity[k] + 0.5 * a * dt) * dt;
        state->velocity[k] = state->velocity[k] + a * dt;
    }
    return ENvOk;
}
