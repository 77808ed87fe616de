/*
 * Computes the ionospheric and tropospheric signal delays of a satellite, in metres, from its
 * local position and the receiver's geodetic one. NvNavAtmosphericDelays answers from the
 * satellite's cache entry while that is young enough; otherwise it derives elevation and azimuth,
 * runs both models and stores their results with the time. The troposphere model has to be filled
 * by NvTroposphereInit first, because its heights are used as divisors.
 */
#include "trnAtmosphere.h"

#include <cmath>

#include "NvLog.h"
#include "NvMathFloat.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kInvPi = 0.3183098861837907;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kC = 299792458.0;
constexpr double kEarthRadiusKm = 6378.137;
// 1 / (2 x 6378.137), so it has to change together with kEarthRadiusKm.
constexpr double kInvTwoEarthRadiusKm = 7.83927971443699e-05;
constexpr double kWeek = 604800.0;

// One layer of the modified Hopfield model: the integral of the layer's
// refractivity profile along the slant path, in km.
double HopfieldLayer(double layerHeight, double H, double sinE, double cosE) {
    // The receiver height H must differ from the layer height, as dh is a divisor below.
    const double dh = layerHeight - H;
    const double a = -sinE / dh;
    const double b = -(cosE * cosE) / dh * kInvTwoEarthRadiusKm;
    const double top = kEarthRadiusKm + layerHeight;
    const double rx = kEarthRadiusKm + H;
    // Slant distance from the receiver to the top of the layer. Straight up (sinE = 1, cosE = 0)
    // it reduces to top - rx, which is dh.
    const double r = std::sqrt(std::fabs(top * top - rx * rx * (cosE * cosE))) - rx * sinE;
    const double a2 = a * a;
    // Coefficients of (1 + a r + b r^2)^4 by rising power of r; the loop integrates them term by
    // term from 0 to r. At the zenith b is 0 and the sum comes to dh / 5.
    const double alpha[9] = {1.0,
                             4.0 * a,
                             6.0 * a2 + 4.0 * b,
                             4.0 * a * (a2 + 3.0 * b),
                             a2 * a2 + 12.0 * a2 * b + 6.0 * b * b,
                             4.0 * a * b * (a2 + 3.0 * b),
                             b * b * (6.0 * a2 + 4.0 * b),
                             4.0 * a * b * b * b,
                             b * b * b * b};
    double sum = 0.0;
    for (int k = 1; k <= 9; ++k) sum += alpha[k - 1] * std::pow(r, k) / k;
    return sum;
}

}  // namespace

// The pressure cancels out of dry_height (about 43.2 km) and the vapour pressure out of wet_height
// (about 11.6 km), so humidity acts through wet_refractivity. Humidity must be above zero, since
// wet_refractivity is a divisor.
double NvTroposphereInit(SNvTropoModel* model, float humidity) {
    const double h = humidity;
    const double b = std::pow(10.0, 0.6230678439974394);
    const double c = std::pow(1.0000000207144604, 20.9838348);
    const double P = 1013.0 * std::pow(1.0, 5.2459587);
    const double e = h * b * 0.0611 * c;  // water vapour pressure
    model->dry_refractivity = P * 0.26344476497539454;
    model->wet_refractivity = e * 4.239794544079526;
    model->dry_height = (P * 1.1385e-05) / (model->dry_refractivity * 1e-6);
    model->wet_height = (0.011385 / (model->wet_refractivity * 1e-6)) * e * 0.004309290683862209;
    return model->wet_height;
}

NvStatus NvTroposphereDelay(const double geodetic[3], const SNvTropoModel* m, float elevation,
                            float, double, float* out) {
    if (elevation < 0.0f) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1gl,%f", static_cast<double>(elevation));
        return ENvGeneralError;
    }
    const double E = elevation;
    const double H = geodetic[2] * 0.001;
    // Scales the surface refractivity to the receiver's height; halfway up the layer a sixteenth
    // is left. At sea level and straight up, the dry part comes to 266.87 x 43.2 / 5 x 0.001,
    // about 2.3 m.
    const double Nd = m->dry_refractivity * std::pow((m->dry_height - H) / m->dry_height, 4.0);
    const double Nw = m->wet_refractivity * std::pow((m->wet_height - H) / m->wet_height, 4.0);
    const double sinE = std::sin(E), cosE = std::cos(E);
    const double dry = HopfieldLayer(m->dry_height, H, sinE, cosE);
    const double wet = HopfieldLayer(m->wet_height, H, sinE, cosE);
    *out = static_cast<float>((Nw * wet + Nd * dry) * 0.001);
    return ENvOk;
}

NvStatus NvKlobucharDelay(const double geodetic[3], const SNvIonoModel* m, float elevation,
                          float azimuth, float, double time, float* out) {
    // The model works in semicircles, so angles are divided by pi; azimuth stays in radians
    // because it goes straight into sin and cos.
    const double E = elevation * kInvPi;
    const double phiU = geodetic[0] * kInvPi;
    const double lambdaU = geodetic[1] * kInvPi;
    const double A = azimuth;
    const double f = 0.53 - E;
    // Slant factor: about 1.0004 at the zenith (E = 0.5) and 3.38 at the horizon.
    const double F = 1.0 + 16.0 * (f * f * f);
    const double psi = 0.0137 / (E + 0.11) - 0.022;
    double phiI = phiU + psi * std::cos(A);
    // The limit, about 75 degrees, also keeps the cosine that divides the longitude term away from
    // zero.
    if (phiI > 0.416) phiI = 0.416;
    if (phiI < -0.416) phiI = -0.416;
    const double lambdaI = lambdaU + psi * std::sin(A) / std::cos(phiI * kPi);
    // Local time at 43200 s per semicircle, then wrapped into one day: longitude 0.5 at 70000 s
    // gives 91600, hence 5200.
    double t = 43200.0 * lambdaI + time;
    while (t >= 86400.0) t -= 86400.0;
    while (t < 0.0) t += 86400.0;
    const double phiM = phiI + 0.064 * std::cos((lambdaI - 1.617) * kPi);
    const double phiM2 = phiM * phiM;
    const double phiM3 = phiM2 * phiM;
    double amp = m->alpha[0] + m->alpha[1] * phiM + m->alpha[2] * phiM2 + m->alpha[3] * phiM3;
    if (amp < 0.0) amp = 0.0;
    double per = m->beta[0] + m->beta[1] * phiM + m->beta[2] * phiM2 + m->beta[3] * phiM3;
    if (per < 72000.0) per = 72000.0;
    // Phase from the daily peak at 14:00 local time. With the shortest period, 72000 s, the cosine
    // branch covers about five hours on either side.
    const double x = kTwoPi * (t - 50400.0) / per;
    double delay;
    if (std::fabs(x) < 1.57) {
        const double x2 = x * x;
        delay = F * (5e-9 + amp * (1.0 - x2 / 2.0 + x2 * x2 / 24.0)) * kC;
    } else {
        delay = F * 1.4989622900000001;  // the night-time 5 ns
    }
    *out = static_cast<float>(delay);
    return ENvOk;
}

NvStatus NvNavAtmosphericDelays(const double local[][3], const double geodetic[3],
                                const SNvIonoModel* iono, const SNvTropoModel* tropo, double time,
                                SNvDelayCacheEntry cache[kNvDelayCacheEntries], int32_t noCache,
                                int32_t index, int32_t prn, float* ionoOut, float* tropoOut) {
    if (prn < 0 || prn >= kNvDelayCacheEntries) return ENvGeneralError;
    SNvDelayCacheEntry& q = cache[prn];
    // noCache = 1 skips the lookup, but the fresh values are still stored below.
    if (noCache != 1 && q.time != 0.0) {
        // Time of week: an entry from before the week's end is that much older.
        double age = time - q.time;
        // An entry from 604790 read at time 10 gives -604780, corrected to 20 s.
        if (age < 0.0) age += kWeek;
        // The limit grows with the PRN, 105 s for PRN 5 and 132 s for PRN 32, so entries filled
        // together expire at different times.
        if (age >= 0.0 && !(age > prn + 100)) {
            *ionoOut = q.iono;
            *tropoOut = q.tropo;
            return ENvOk;
        }
    }
    const double N = local[index][0], E = local[index][1], U = local[index][2];
    const double horizontal = std::sqrt(N * N + E * E);
    const float elevation = static_cast<float>(NvMathAtan2(U, horizontal));
    const float azimuth = static_cast<float>(NvMathAtan2(E, N));
    NvKlobucharDelay(geodetic, iono, elevation, azimuth, static_cast<float>(horizontal), time,
                     ionoOut);
    // The returned status is the troposphere's; NvKlobucharDelay has no failing path.
    const NvStatus result = NvTroposphereDelay(geodetic, tropo, elevation,
                                               static_cast<float>(horizontal), time, tropoOut);
    q.iono = *ionoOut;
    q.tropo = *tropoOut;
    q.time = time;
    return result;
}
