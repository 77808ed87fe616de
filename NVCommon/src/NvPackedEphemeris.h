// One satellite's broadcast ephemeris in the integer units of IS-GPS-200
// (scale of each integer in the comment; "sc" = semicircles).
#pragma once

#include <cstdint>

struct SNvPackedEphemeris {
    uint8_t svId;      // 1..32; 0 = empty slot
    uint8_t health;    // 0 = usable
    uint8_t iode;      // issue of data
    uint16_t toe;      // time of ephemeris, 2^4 s (seconds of week / 16)
    uint16_t week;     // full GPS week
    int16_t crc;       // 2^-5 m
    int16_t crs;       // 2^-5 m
    int16_t cic;       // 2^-29 rad
    int16_t cis;       // 2^-29 rad
    int16_t cuc;       // 2^-29 rad
    int16_t cus;       // 2^-29 rad
    uint32_t e;        // 2^-33
    int32_t m0;        // 2^-31 sc
    uint32_t sqrtA;    // 2^-19 m^1/2
    int16_t deltaN;    // 2^-43 sc/s
    int32_t omega0;    // 2^-31 sc
    int32_t omegaDot;  // 2^-43 sc/s
    uint32_t i0;       // 2^-31 sc
    int16_t idot;      // 2^-43 sc/s
    int32_t omega;     // 2^-31 sc
    int8_t tgd;        // 2^-31 s
    uint16_t toc;      // time of clock, 2^4 s
    int32_t af0;       // 2^-31 s
    int16_t af1;       // 2^-43 s/s
    int8_t af2;        // 2^-55 s/s^2
};
