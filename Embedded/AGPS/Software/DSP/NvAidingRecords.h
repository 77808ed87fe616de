// Packed aiding records of the aiding store that the orbit conversions read
// (IS-GPS-200 integer units, unscaled).
#pragma once

#include <cstdint>

struct SNvPackedEphemeris {
    uint8_t satellite;  // 1..32, 0 = empty slot
    uint8_t health;     // 0 = usable
    uint8_t IODE;
    uint16_t toe;       // x 2^4 s
    uint16_t week;      // full GPS week
    int16_t Crc;        // 2^-5 m
    int16_t Crs;        // 2^-5 m
    int16_t Cic;        // 2^-29 rad
    int16_t Cis;        // 2^-29 rad
    int16_t Cuc;        // 2^-29 rad
    int16_t Cus;        // 2^-29 rad
    uint32_t e;         // 2^-33
    int32_t M0;         // 2^-31 semicircles
    uint32_t sqrtA;     // 2^-19 m^1/2
    int16_t deltaN;     // 2^-43 semicircles/s
    int32_t OMEGA0;     // 2^-31 semicircles
    int32_t OMEGAdot;   // 2^-43 semicircles/s
    uint32_t i0;        // 2^-31 semicircles
    int16_t IDOT;       // 2^-43 semicircles/s
    int32_t omega;      // 2^-31 semicircles
    int8_t TGD;         // 2^-31 s
    uint16_t toc;       // x 2^4 s
    int32_t af0;        // 2^-31 s
    int16_t af1;        // 2^-43 s/s
    int8_t af2;         // 2^-55 s/s^2
};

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
