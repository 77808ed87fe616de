// Satellite positions, velocities and clock terms from broadcast ephemeris
// and almanac (IS-GPS-200 user algorithm), and the geometry they share: line
// of sight, signal travel time, Earth rotation and short extrapolation.
#pragma once

#include <cmath>
#include <cstdint>

#include "NvAidingAlmanac.h"
#include "NvAidingIonosphere.h"
#include "NvPackedEphemeris.h"
#include "NvStatus.h"
#include "NvTime.h"

// One satellite's ephemeris in engineering units.
struct SNvEphemerisOrbit {
    uint8_t satellite;  // 1..32
    uint8_t status;     // health byte of the packed record, 0 = usable
    int32_t valid;      // 1 after a successful conversion
    uint8_t IODE;
    double toe;       // s of week
    uint16_t week;    // as stored in the packed record
    double Crc, Crs;  // m
    double Cic, Cis;  // rad
    double Cuc, Cus;  // rad
    double e;
    double M0;        // rad
    double sqrtA;     // m^1/2
    double deltaN;    // rad/s
    double OMEGA0;    // rad
    double OMEGAdot;  // rad/s
    double i0;        // rad
    double IDOT;      // rad/s
    double omega;     // rad
    double toc;       // s of week
    double TGD;       // s
    double af0;       // s
    double af1;       // s/s
    double af2;       // s/s^2
    double A;         // m
    double n;         // corrected mean motion, rad/s
    double sqrtOneMinusE2;
    double Ae;  // m
};

// One satellite's almanac in engineering units.
struct SNvAlmanacOrbit {
    uint8_t satellite;
    uint8_t status;  // health byte of the slot, 0 = usable
    int32_t valid;
    uint16_t week;  // almanac reference week
    double toa;     // s of week
    double e;
    double M0;        // rad
    double sqrtA;     // m^1/2
    double OMEGA0;    // rad
    double OMEGAdot;  // rad/s
    double i;         // rad
    double omega;     // rad
    double af0;       // s
    double af1;       // s/s
    double A;         // m
    double n;         // rad/s
    double sqrtOneMinusE2;
    double Ae;  // m
};

// The state of one satellite; the satellite state service owns it and sets
// the fields marked "service", the orbit operations the others.
struct SNvSatState {
    SNvGpsTime time;             // requested time (caller); transmit time after an ephemeris run
    SNvGpsTime lastFullTime;     // service: time of the last full computation
    SNvGpsTime referenceTime;    // service: last computation or propagation
    double previousPosition[3];  // service, m
    double previousVelocity[3];  // service, m/s
    double elevation;            // service, rad
    double extrapolationTime;    // service, s
    double position[3];          // ECEF, m
    double velocity[3];          // ECEF, m/s
    double acceleration[3];      // service, m/s^2; read by NvSatPropagateState
    double clockCorrection;      // s: af0 + af1 dt + af2 dt^2 + relativistic - TGD
    double clockDrift;           // service, s/s
    double relativistic;         // s
    double travelTime;           // s
    double range;                // service, m
    int32_t usable;              // 1 when the orbit's status is 0 or 3
    uint8_t satellite;
    uint8_t computed;  // service: 1 once a source filled the state
};

// An orbit that no satellite can fly (no size, not an ellipse) would give an
// infinite mean motion: conversions refuse it and positions never use it.
inline bool NvOrbitShapeIsReal(double sqrtA, double e) {
    return sqrtA > 0.0 && std::isfinite(sqrtA) && e >= 0.0 && e < 1.0;
}

NvStatus NvEphemerisToEngineering(const SNvPackedEphemeris* packed, SNvEphemerisOrbit* orbit);
NvStatus NvSatPositionFromEphemeris(const SNvEphemerisOrbit* orbit, const SNvGpsTime* time,
                                    int32_t keepBelowHorizon, SNvSatState* state,
                                    int32_t velocityFlag, int32_t clockFlag, double* elevation,
                                    const double rxEcef[3], const double rxGeodetic[3]);

// iono receives alpha0..alpha3 then beta0..beta3 (s, s/semicircle^n).
NvStatus NvAlmanacToEngineering(const SNvAlmanacEntry* slot, const SNvIonosphere* ionosphere,
                                SNvAlmanacOrbit* orbit, double iono[8]);
NvStatus NvSatPositionFromAlmanac(const SNvAlmanacOrbit* orbit, const SNvGpsTime* time,
                                  const double rxEcef[3], const double rxGeodetic[3],
                                  int32_t keepBelowHorizon, int32_t velocityFlag,
                                  SNvSatState* state, double* elevation, double* azimuth);

// Returns the azimuth (rad from north through east); the elevation is written
// only when the range is at least 1e-5 m.
double NvSatLineOfSight(const double satEcef[3], const double rxEcef[3], const double rxGeodetic[3],
                        double* elevation, double* azimuth);
void NvEcefToNorthWestUp(const double d[3], const double geodetic[2], double nwu[3]);
// Moves time back by the signal travel time (into the previous week when it
// crosses the week's start) and stores the travel time in the state.
NvStatus NvSatRangeLightTime(SNvSatState* state, const double rxEcef[3], SNvGpsTime* time);
NvStatus NvSatEarthRotationCorrect(SNvSatState* state);
// -6 (state untouched) when |dt| > 60 s. time, reference and rxEcef are not used.
NvStatus NvSatPropagateState(SNvSatState* state, double dt, const SNvGpsTime* time,
                             const SNvGpsTime* reference, const double rxEcef[3]);
