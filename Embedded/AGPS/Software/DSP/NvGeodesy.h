// WGS-84 conversions between geodetic (latitude rad, longitude rad, height m),
// Earth-centred Earth-fixed (m) and local north-east-up coordinates.
#pragma once

#include <cstdint>

#include "NvStatus.h"
#include "nrutil_CE.h"

// Caller-owned scratch of NvLocalToEcef: a 3 x 3 rotation and three columns
// laid out in the record's own arenas on every call.
struct SNvLocalScratch {
    int16_t rows;
    int16_t cols;
    double** M;  // rotation, inverted in place
    double** v;  // offset (east, north, up)
    double** d;  // ECEF offset
    double** k;  // right-hand side of the inversion
    alignas(8) unsigned char arenaM[NvNrArenaBytes(3, 3)];
    alignas(8) unsigned char arenaV[NvNrArenaBytes(3, 1)];
    alignas(8) unsigned char arenaD[NvNrArenaBytes(3, 1)];
    alignas(8) unsigned char arenaK[NvNrArenaBytes(3, 1)];
};

void NvGeodeticToEcef(const double geodetic[3], double ecef[3]);
// A point within 1e-9 m of the polar axis gives (0, 0, 0).
void NvEcefToGeodetic(const double ecef[3], double geodetic[3]);
// The vector from reference to point, in north-east-up at the reference.
void NvEcefDifferenceToLocal(const double point[3], const double reference[3], double local[3]);
// The ECEF point at a north-east-up offset from the reference; -6 (output
// untouched) when the rotation cannot be laid out or inverted.
NvStatus NvLocalToEcef(const double local[3], const double reference[3], double ecef[3],
                       SNvLocalScratch* scratch);
