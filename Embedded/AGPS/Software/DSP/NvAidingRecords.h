// Almanac and ionosphere records of the aiding store as the orbit
// conversions read them (IS-GPS-200 integer units, unscaled).
#pragma once

#include <cstdint>

struct SNvAlmanacEntry {
    uint8_t satellite;  // 1..32, 0 = empty slot
    uint8_t status;     // 0 = usable
    uint16_t week;      // full GPS week
    uint8_t toa;        // 2^12 s
    uint16_t e;         // 2^-21
    int32_t deltaI;     // 2^-19 semicircles, added to 0.3 semicircles
    int32_t M0;         // 2^-23 semicircles
    uint32_t sqrtA;     // 2^-11 m^1/2
    int32_t OMEGA0;     // 2^-23 semicircles
    int32_t OMEGAdot;   // 2^-38 semicircles/s
    int32_t omega;      // 2^-23 semicircles
    int32_t af0;        // 2^-20 s
    int16_t af1;        // 2^-38 s/s
};

struct SNvIonosphere {
    uint16_t week;      // 0 = no data
    uint8_t time;       // time of data, x 4096 s
    int8_t alpha[4];    // 2^-30, 2^-27, 2^-24, 2^-24 s/semicircle^n
    int8_t beta[4];     // 2^11, 2^14, 2^16, 2^16 s/semicircle^n
};
