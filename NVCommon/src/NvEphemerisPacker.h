// The host's engineering ephemeris record (192 bytes, little-endian) to the
// packed integer ephemeris; ECEF to geodetic conversion on WGS-84.
#pragma once

#include <cstdint>

#include "NvPackedEphemeris.h"
#include "NvStatus.h"

constexpr uint32_t NV_EPHEMERIS_ENGINEERING_SIZE = 192;

// -6 when size is not 192, else NvEphemerisFromEngineering.
NvStatus NvEphemerisConvertRecord(const void* record, uint32_t size, SNvPackedEphemeris* out);
// Fills every field of out from the 192-byte record; -1 (after filling) when
// the two IODE bytes differ or the satellite id is 0. The broadcast 10-bit
// week becomes the full week nearest NvTimeReferenceWeek().
NvStatus NvEphemerisFromEngineering(const void* record, SNvPackedEphemeris* out);

// ecef: x, y, z in metres. lla: geodetic latitude (rad), longitude (rad,
// 0..2 pi), height above the ellipsoid (m). 0, or -1 (lla unchanged).
NvStatus Ecef2Lla(const double ecef[3], double lla[3]);

// -8 when |x| < 1e-5, else 0.
NvStatus NvMathCheckNotZero(double x);
