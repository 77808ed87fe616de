// A satellite's almanac made from a broadcast ephemeris record, for hosts and
// tests that have no broadcast almanac at hand: the orbit of the record moved
// to a reference time that the almanac's 4096-s unit can express.
#pragma once

#include <cstdint>

#include "RinexNav.h"

// IS-GPS-200 almanac terms in SI units (radians, not semicircles).
struct AlmanacRecord {
    int prn = 0;
    uint32_t health = 0;
    uint32_t week = 0;  // full GPS week of toa
    uint32_t toa = 0;   // s of the week, a whole multiple of 4096
    double e = 0;
    double i0 = 0;        // rad, the whole inclination (the almanac sends it less 0.3 semicircle)
    double omegaDot = 0;  // rad/s
    double sqrtA = 0;     // sqrt(m)
    double omega0 = 0;    // rad, at the weekly epoch as in the broadcast
    double omega = 0;     // rad
    double m0 = 0;        // rad, at toa
    double af0 = 0;       // s, at toa
    double af1 = 0;       // s/s
};

// The almanac of a record: toa is toe cut to whole 4096 s, and the mean
// anomaly, node and clock are moved back to it, so that the
// almanac's orbit (no harmonic terms, mean motion without delta n) meets the
// record's Keplerian orbit at toe.
AlmanacRecord AlmanacRecordFromRinex(const RinexNavRecord& rinex);
