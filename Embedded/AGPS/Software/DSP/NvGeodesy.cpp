/*
 * Converts positions between geodetic and Earth-centred coordinates in closed form, and turns ECEF
 * offsets into north-east-up ones and back. Both local conversions first take the reference's
 * latitude and longitude from NvEcefToGeodetic and build the rotation from their sines and
 * cosines. One direction writes the rotation out by hand; the other lays it out as a 1-based
 * matrix in the caller's scratch and inverts it, so only that one reports failure. Nothing is kept
 * between calls.
 */
#include "NvGeodesy.h"

#include <cmath>

#include "MathUtiles.h"
#include "NvLog.h"

namespace {

// WGS-84, every derived value from a and b (not from the flattening).
constexpr double kA = 6378137.0;
// These must change together with kA: kB2 is b squared, kE2 is 1 - b*b/(a*a), kEp2 is a*a/(b*b) -
// 1, and kE2A2MinusB2 is kE2 times the difference of the squared axes.
constexpr double kB2 = 40408299984087.055;
constexpr double kE2 = 0.006694380004260925;
constexpr double kOneMinusE2 = 0.9933056199957391;
constexpr double kAOneMinusE2 = 6335439.327202763;
constexpr double kEp2 = 0.006739496756587004;
constexpr double kE4 = 4.4814723641448496e-05;
constexpr double kTwoE4 = 8.962944728289699e-05;
constexpr double k54B2 = 2182048199140701.0;
constexpr double kE2A2MinusB2 = 1823091262.2998655;
constexpr double kA2Half = 20340315795384.5;
constexpr double kPi = 3.141592653589793;

}  // namespace

void NvGeodeticToEcef(const double geodetic[3], double ecef[3]) {
    const double phi = geodetic[0];
    const double lambda = geodetic[1];
    const double h = geodetic[2];
    const double t = std::tan(phi);
    // kA * w is the distance from the polar axis of the surface point below the position; height
    // adds h * cosPhi to it. At the equator t is 0, so w is 1.
    const double w =
        1.0 / std::sqrt(1.0 + kOneMinusE2 * (t * t));  // cosine of the reduced latitude
    const double sinPhi = std::sin(phi);
    const double cosPhi = std::cos(phi);
    ecef[0] = kA * std::cos(lambda) * w + h * cosPhi * std::cos(lambda);
    ecef[1] = kA * std::sin(lambda) * w + h * cosPhi * std::sin(lambda);
    ecef[2] = kAOneMinusE2 * sinPhi / std::sqrt(1.0 - kE2 * (sinPhi * sinPhi)) + h * sinPhi;
}

void NvEcefToGeodetic(const double ecef[3], double geodetic[3]) {
    const double x = ecef[0];
    const double y = ecef[1];
    const double z = ecef[2];
    const double r = std::sqrt(x * x + y * y);
    // The latitude below divides by r, and y / x has no value when both are zero.
    if (std::fabs(r) < 1e-9) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "a19Y");
        geodetic[0] = 0.0;
        geodetic[1] = 0.0;
        geodetic[2] = 0.0;
        return;
    }
    const double z2 = z * z;
    const double r2 = r * r;
    // Solves for the foot point on the ellipsoid without iterating: s comes from a cubic, and r0
    // and z0 are the foot point's distance from the axis and height above the equator. G must stay
    // positive, which holds beyond about 43 km from the Earth's centre.
    const double F = k54B2 * z2;
    const double G = r2 + kOneMinusE2 * z2 - kE2A2MinusB2;
    const double c = kE4 * F * r2 / (G * G * G);
    const double s = std::pow(1.0 + c + std::sqrt((c + 2.0) * c), 0.3333333333333333);
    const double k = s + 1.0 / s + 1.0;
    const double P = F / (3.0 * (k * k) * (G * G));
    const double Q = std::sqrt(1.0 + kTwoE4 * P);
    const double r0 = std::sqrt(kA2Half * (1.0 + 1.0 / Q) - P * kOneMinusE2 * z2 / (Q * (1.0 + Q)) -
                                P * r2 / 2.0) -
                      P * kE2 * r / (1.0 + Q);
    const double t = r - kE2 * r0;
    const double U = std::sqrt(t * t + z2);
    const double V = std::sqrt(t * t + kOneMinusE2 * z2);
    const double z0 = kB2 * z / (kA * V);
    geodetic[2] = U * (1.0 - kB2 / (kA * V));
    geodetic[0] = std::atan((z + kEp2 * z0) / r);
    double lambda = std::atan(y / x);
    // atan covers only half the circle. For x = -1, y = -1 it gives pi/4, and subtracting pi
    // yields the true -3pi/4.
    if (x < 0.0) lambda += (y >= 0.0) ? kPi : -kPi;
    geodetic[1] = lambda;
}

// A reference on the polar axis gets zero latitude and longitude, so north is then dz, east dy and
// up dx.
void NvEcefDifferenceToLocal(const double point[3], const double reference[3], double local[3]) {
    const double dx = point[0] - reference[0];
    const double dy = point[1] - reference[1];
    const double dz = point[2] - reference[2];
    double geo[3];
    NvEcefToGeodetic(reference, geo);
    const double sinPhi = std::sin(geo[0]), cosPhi = std::cos(geo[0]);
    const double sinLam = std::sin(geo[1]), cosLam = std::cos(geo[1]);
    local[0] = cosPhi * dz - (cosLam * dx + sinLam * dy) * sinPhi;
    local[1] = cosLam * dy - sinLam * dx + 0.0 * dz;
    local[2] = (cosLam * dx + sinLam * dy) * cosPhi + sinPhi * dz;
}

NvStatus NvLocalToEcef(const double local[3], const double reference[3], double ecef[3],
                       SNvLocalScratch* s) {
    double geo[3];
    NvEcefToGeodetic(reference, geo);
    s->rows = 3;
    s->cols = 1;
    s->M = NvNrArenaMatrix(3, 3, s->arenaM);
    s->v = NvNrArenaMatrix(3, 1, s->arenaV);
    s->d = NvNrArenaMatrix(3, 1, s->arenaD);
    s->k = NvNrArenaMatrix(3, 1, s->arenaK);
    if (s->M == nullptr || s->v == nullptr || s->d == nullptr || s->k == nullptr) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "a1bJ");
        return ENvGeneralError;
    }
    NvMatZero(s->M, 3, 3);
    NvMatZero(s->v, 3, 1);
    NvMatZero(s->d, 3, 1);
    NvMatZero(s->k, 3, 1);
    for (int i = 1; i <= 3; ++i) s->k[i][1] = 1.0;
    // The input runs north, east, up but the rows of M run east, north, up, so the first two swap.
    s->v[1][1] = local[1];
    s->v[2][1] = local[0];
    s->v[3][1] = local[2];
    const double sinPhi = std::sin(geo[0]), cosPhi = std::cos(geo[0]);
    const double sinLam = std::sin(geo[1]), cosLam = std::cos(geo[1]);
    double** M = s->M;
    // The rows are the east, north and up unit vectors in ECEF axes, so M takes an ECEF offset to
    // local and its inverse is what the product below needs.
    M[1][1] = -sinLam;
    M[1][2] = cosLam;
    M[1][3] = 0.0;
    M[2][1] = -(cosLam * sinPhi);
    M[2][2] = -(sinLam * sinPhi);
    M[2][3] = cosPhi;
    M[3][1] = cosLam * cosPhi;
    M[3][2] = sinLam * cosPhi;
    M[3][3] = sinPhi;
    if (NvMatInverse(M, 3, s->k, 1) < 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "a1bK");
        return ENvGeneralError;
    }
    NvMatMultiply(s->d, M, s->v, 3, 3, 3, 1);
    // Each element of reference is read before the same element of ecef is written, so both may be
    // one array.
    ecef[0] = reference[0] + s->d[1][1];
    ecef[1] = reference[1] + s->d[2][1];
    ecef[2] = reference[2] + s->d[3][1];
    return ENvOk;
}
