// Test helper: broadcast records of a RINEX navigation file packed into the
// engine's ephemeris and almanac records (IS-GPS-200 integer units).
#pragma once

#include <cmath>
#include <cstdint>

#include "NvAidingAlmanac.h"
#include "NvPackedEphemeris.h"
#include "RinexNav.h"

namespace rinex_nav_pack {
// Turns navigation file records into the scaled integers of the broadcast message, once at
// ephemeris scales and once at the coarser almanac scales. Angles are first divided by kPi to give
// semicircles, then ldexp multiplies by the inverse of the field's LSB, and Round picks the
// nearest integer before the cast to the field's width. ExpectBroadcast undoes the ephemeris
// scaling with the same exponents and the same kPi, so the two must change together.
constexpr double kPi = 3.14159265358979;  // the value the engine takes for a semicircle
// Nearest integer, halves away from zero, which keeps the error within half an LSB. A bare cast
// would cut towards zero and could miss by almost a whole one.
inline int64_t Round(double v) {
    return std::llround(v);
}
}  // namespace rinex_nav_pack

inline SNvPackedEphemeris PackBroadcast(const RinexNavRecord& r) {
    using rinex_nav_pack::kPi;
    using rinex_nav_pack::Round;
    SNvPackedEphemeris e{};
    e.svId = static_cast<uint8_t>(r.prn);
    e.health = static_cast<uint8_t>(r.health);
    e.iode = static_cast<uint8_t>(r.iode);
    // Counted in units of 16 s: a toe of 7200 s is stored as 450.
    e.toe = static_cast<uint16_t>(Round(r.toe / 16));
    e.week = static_cast<uint16_t>(r.week);
    // The LSB is 2^-5, so 200.5 becomes 200.5 x 32 = 6416.
    e.crc = static_cast<int16_t>(Round(std::ldexp(r.crc, 5)));
    e.crs = static_cast<int16_t>(Round(std::ldexp(r.crs, 5)));
    e.cic = static_cast<int16_t>(Round(std::ldexp(r.cic, 29)));
    e.cis = static_cast<int16_t>(Round(std::ldexp(r.cis, 29)));
    e.cuc = static_cast<int16_t>(Round(std::ldexp(r.cuc, 29)));
    e.cus = static_cast<int16_t>(Round(std::ldexp(r.cus, 29)));
    e.e = static_cast<uint32_t>(Round(std::ldexp(r.e, 33)));
    e.m0 = static_cast<int32_t>(Round(std::ldexp(r.m0 / kPi, 31)));
    e.sqrtA = static_cast<uint32_t>(Round(std::ldexp(r.sqrtA, 19)));
    e.deltaN = static_cast<int16_t>(Round(std::ldexp(r.deltaN / kPi, 43)));
    e.omega0 = static_cast<int32_t>(Round(std::ldexp(r.omega0 / kPi, 31)));
    e.omegaDot = static_cast<int32_t>(Round(std::ldexp(r.omegaDot / kPi, 43)));
    e.i0 = static_cast<uint32_t>(Round(std::ldexp(r.i0 / kPi, 31)));
    e.idot = static_cast<int16_t>(Round(std::ldexp(r.idot / kPi, 43)));
    e.omega = static_cast<int32_t>(Round(std::ldexp(r.omega / kPi, 31)));
    e.tgd = static_cast<int8_t>(Round(std::ldexp(r.tgd, 31)));
    // The clock time comes from the record's epoch: midnight of toe's day plus the epoch's time of
    // day. With toe 180000 and an epoch of 02:00:00, that is 172800 + 7200 = 180000 s, stored as
    // 11250. Epoch and toe must fall on the same day.
    e.toc = static_cast<uint16_t>(Round(
        (static_cast<int>(r.toe) / 86400 * 86400 + r.hour * 3600 + r.minute * 60 + r.second) / 16));
    e.af0 = static_cast<int32_t>(Round(std::ldexp(r.af0, 31)));
    e.af1 = static_cast<int16_t>(Round(std::ldexp(r.af1, 43)));
    e.af2 = static_cast<int8_t>(Round(std::ldexp(r.af2, 55)));
    return e;
}

// The almanac entry of a broadcast record, its reference time toe cut to
// whole 4096 s (the orbit angles are not moved to that time).
inline SNvAlmanacEntry PackAlmanac(const RinexNavRecord& r) {
    using rinex_nav_pack::kPi;
    using rinex_nav_pack::Round;
    SNvAlmanacEntry a{};
    a.svId = static_cast<uint8_t>(r.prn);
    a.status = static_cast<uint8_t>(r.health);
    a.week = static_cast<uint16_t>(r.week);
    // Cut, not rounded: 180000 / 4096 gives 43, which stands for 176128 s.
    a.toa = static_cast<uint8_t>(static_cast<int>(r.toe) / 4096);
    a.e = static_cast<uint16_t>(Round(std::ldexp(r.e, 21)));
    // The almanac holds the inclination as an offset from 0.3 semicircles: 0.305 becomes 0.005 x
    // 2^19, rounded to 2621.
    a.deltaI = static_cast<int32_t>(Round(std::ldexp(r.i0 / kPi - 0.3, 19)));
    a.m0 = static_cast<int32_t>(Round(std::ldexp(r.m0 / kPi, 23)));
    a.sqrtA = static_cast<uint32_t>(Round(std::ldexp(r.sqrtA, 11)));
    a.omega0 = static_cast<int32_t>(Round(std::ldexp(r.omega0 / kPi, 23)));
    a.omegaDot = static_cast<int32_t>(Round(std::ldexp(r.omegaDot / kPi, 38)));
    a.omega = static_cast<int32_t>(Round(std::ldexp(r.omega / kPi, 23)));
    a.af0 = static_cast<int32_t>(Round(std::ldexp(r.af0, 20)));
    a.af1 = static_cast<int16_t>(Round(std::ldexp(r.af1, 38)));
    return a;
}
