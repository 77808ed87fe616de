/*
 * Turns a fixed-layout record of little-endian doubles and integers into scaled integer fields,
 * and earth-centred coordinates into latitude, longitude and height. The record path checks the
 * size, then divides each physical value by the weight of its field's lowest bit and narrows the
 * result. The coordinate path looks for the point of the ellipsoid nearest to the input and
 * derives all three results from it. The two paths share no state.
 */
#include "NvEphemerisPacker.h"

#include <cmath>
#include <cstring>

#include "NvByteOrder.h"
#include "NvLog.h"
#include "NvTime.h"

namespace {

// The packer turns radians into semicircles with this value of pi.
constexpr double kPi = 3.14159265358979;

// value / scale truncated toward zero; the caller keeps the low bits.
// Out-of-range and NaN values (which have no integer) give 0.
int64_t Scaled(double value, double scale) {
    // Scaled(1.0, 0.03125) gives 32, and -1.99 with scale 1 gives -1, because the cast drops the
    // fraction instead of rounding.
    const double v = value * (1.0 / scale);
    // Written as a negated comparison so that NaN, which fails every comparison, also ends here
    // and never reaches the cast.
    if (!(std::fabs(v) < 9.2e18)) return 0;
    return static_cast<int64_t>(v);
}

// Keeps the low bits of the two's complement pattern, so a value too large for T wraps instead of
// being clamped: 40000 as int16_t becomes -25536.
template <typename T>
T Low(int64_t v) {
    return static_cast<T>(static_cast<uint64_t>(v));
}

}  // namespace

NvStatus NvEphemerisConvertRecord(const void* record, uint32_t size, SNvPackedEphemeris* out) {
    if (size != NV_EPHEMERIS_ENGINEERING_SIZE) return ENvGeneralError;
    return NvEphemerisFromEngineering(record, out);
}

NvStatus NvEphemerisFromEngineering(const void* record, SNvPackedEphemeris* out) {
    if (record == nullptr || out == nullptr) return ENvInvalidArgument;
    const uint8_t* r = static_cast<const uint8_t*>(record);
    // Angles arrive in radians, so pi is part of the scale: pi / 2 divided by sc31 is about 2^30.
    // Fields without an angle use the plain factor.
    const double sc31 = 4.656612873e-10 * kPi;
    const double sc43 = 1.136868377e-13 * kPi;
    const double s29 = 1.862645149e-9;

    out->svId = r[0];
    out->health = r[172];
    out->iode = r[6];
    // The shift stores the time in units of 16: 7200 becomes 450, and a remainder below 16 is
    // lost. toc is treated the same way.
    out->toe = static_cast<uint16_t>(NvGetLe32(r + 180) >> 4);
    // A broadcast week counts modulo 1024; a fixed +1024 is wrong after 2019.
    out->week = NvTimeResolveWeek(NvGetLe16(r + 2), NvTimeReferenceWeek());
    out->crc = Low<int16_t>(Scaled(NvGetLeF64(r + 104), 0.03125));
    out->crs = Low<int16_t>(Scaled(NvGetLeF64(r + 112), 0.03125));
    out->cic = Low<int16_t>(Scaled(NvGetLeF64(r + 120), s29));
    out->cis = Low<int16_t>(Scaled(NvGetLeF64(r + 128), s29));
    out->cuc = Low<int16_t>(Scaled(NvGetLeF64(r + 88), s29));
    out->cus = Low<int16_t>(Scaled(NvGetLeF64(r + 96), s29));
    out->e = Low<uint32_t>(Scaled(NvGetLeF64(r + 24), 1.164153218e-10));
    out->m0 = Low<int32_t>(Scaled(NvGetLeF64(r + 8), sc31));
    out->sqrtA = Low<uint32_t>(Scaled(NvGetLeF64(r + 40), 1.9073486328e-6));
    out->deltaN = Low<int16_t>(Scaled(NvGetLeF64(r + 16), sc43));
    out->omega0 = Low<int32_t>(Scaled(NvGetLeF64(r + 48), sc31));
    out->omegaDot = Low<int32_t>(Scaled(NvGetLeF64(r + 72), sc43));
    out->i0 = Low<uint32_t>(Scaled(NvGetLeF64(r + 56), sc31));
    out->idot = Low<int16_t>(Scaled(NvGetLeF64(r + 80), sc43));
    out->omega = Low<int32_t>(Scaled(NvGetLeF64(r + 64), sc31));
    out->tgd = Low<int8_t>(Scaled(NvGetLeF64(r + 136), 4.656612873e-10));
    out->toc = static_cast<uint16_t>(NvGetLe32(r + 176) >> 4);
    out->af0 = Low<int32_t>(Scaled(NvGetLeF64(r + 144), 4.656612873e-10));
    out->af1 = Low<int16_t>(Scaled(NvGetLeF64(r + 152), 1.136868377e-13));
    out->af2 = Low<int8_t>(Scaled(NvGetLeF64(r + 160), 2.775557562e-17));

    // Tested last, so out is already filled when this fails. Callers have to go by the status, not
    // by the contents of out.
    if (r[6] != r[7] || r[0] == 0) return ENvInvalidArgument;
    return ENvOk;
}

// Uses a tolerance rather than an exact comparison: 0.000001 counts as zero, -0.5 does not.
NvStatus NvMathCheckNotZero(double x) {
    return std::fabs(x) < 1e-5 ? ENvOutOfBounds : ENvOk;
}

// F is the z coordinate of the foot point, the point of the ellipsoid on whose normal the input
// lies, and P is its distance from the axis. lla is written only once all checks have passed, so
// an error leaves it unchanged.
NvStatus Ecef2Lla(const double ecef[3], double lla[3]) {
    if (ecef == nullptr || lla == nullptr) return ENvInvalidArgument;
    constexpr double a = 6378137.0;
    constexpr double b = 6356752.3142;
    constexpr double ba2 = 0.9933056199957391;  // (b/a)^2
    constexpr double ab2 = 1.006739496756587;   // (a/b)^2
    constexpr double a2b = 6399593.625803978;   // a^2/b
    const double x = ecef[0], y = ecef[1], z = ecef[2];
    const double p = std::sqrt(x * x + y * y);

    // On the axis the foot point is the pole (or, at the centre, undefined):
    // latitude +-90 degrees, longitude 0, without the quotients by p and z.
    if (p == 0.0) {
        if (std::fabs(z) < 0.1) {
            lla[0] = 0.0;
            lla[1] = 0.0;
            lla[2] = -a;
        } else {
            lla[0] = z > 0 ? M_PI / 2 : -M_PI / 2;
            lla[1] = 0.0;
            lla[2] = std::fabs(z) - b;
        }
        return ENvOk;
    }

    double F = 0.0;
    if (z != 0.0) {
        const double r = 1.0 + ba2 * p * p / (z * z);
        if (r < 0.0) {
            NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                       "Illegal coordinate value (%f:%f:%f)", x, y, z);
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ahF,%f,%f,%f", x, y, z);
            return ENvInvalidArgument;
        }
        // Closer than 0.1 m to the equatorial plane F stays 0, which puts the foot point on the
        // equator and makes the latitude 0.
        if (std::fabs(z) >= 0.1) {
            // Start where the line from the centre to the input crosses the ellipsoid, on the same
            // side of the equator as z.
            F = (z > 0 ? b : -b) / std::sqrt(r);
            for (int step = 1; step <= 100; ++step) {
                // Beyond the pole, where |F| exceeds b, the ellipsoid has no point and the square
                // root below would have no real value.
                const double q = 1.0 - (F / b) * (F / b);
                if (q < 0.0) {
                    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "%d:illegal value! %f",
                               step, q);
                    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ahE,%d,%f", step, q);
                    return ENvInvalidArgument;
                }
                const double g = ba2 * (F - z) - F;
                const double sq = std::sqrt(q);
                // Newton's method: f is zero when the foot point's distance from the axis, taken
                // from the ellipse, matches the one the normal through the input requires. df is
                // the derivative of f by F. The loop ends after a correction of at most 0.1 m, or
                // after 100 steps.
                const double f = sq + F * p / (a * g);
                const double df = -F / (b * b * sq) - (ba2 * p * z / a) / (g * g);
                const double delta = f / df;
                F = F - delta;
                if (std::fabs(delta) <= 0.1) break;
            }
        }
    }
    const double P = a2b * std::sqrt(ba2 - (F / a) * (F / a));
    double h = std::sqrt((P - p) * (P - p) + (F - z) * (F - z));
    // A point no farther from the centre than its foot point lies on or below the surface, so its
    // height is turned negative.
    if (x * x + y * y + z * z <= P * P + F * F) h = -h;
    const double s = std::asin(y / p);
    double lon;
    // asin covers only -pi/2 to pi/2, so the signs of x and y choose the quadrant. For x = y = -1,
    // s is -pi/4 and the result is 5 pi/4.
    if (x < 0) {
        lon = M_PI - s;
    } else if (y < 0) {
        lon = s + 2 * M_PI;
    } else {
        lon = s;
    }
    lla[0] = std::atan(ab2 * F / P);
    lla[1] = lon;
    lla[2] = h;
    return ENvOk;
}
