/*
 * Adapts the velocity filter to the data of the cycle: Doppler variances from signal level and
 * speed, screening thresholds from the size of the residuals, and a trust value from what the
 * screenings left. The first threshold works on the innovations before an update and the second on
 * residuals after one, while the quality step comes last because it needs the results of both. The
 * steps share k->innovation and the exclusion lists. Smoothed trust, suspect count and direction
 * in the navigation record carry over from cycle to cycle.
 */
#include "trnVelocityFilter.h"

#include <algorithm>
#include <cmath>

#include "MathUtiles.h"
#include "NvMathFloat.h"
#include "trnNavRecord.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kMaxTurn = 0.436332313;  // rad, 25 degrees per cycle
constexpr double kWideScreen = 7.0;
constexpr double kLargeResidual = 2.1;  // m/s
// Trust by the rows left (index 1..14).
constexpr double kTrustLadder[15] = {0.0,  1.0, 0.4, 0.25, 0.2, 0.15, 0.13, 0.12,
                                     0.11, 0.1, 0.1, 0.1,  0.1, 0.1,  0.1};

// The sigma grows as the level falls, and c scales the speed-dependent part. Comparisons are
// strict, so a level of exactly 33 falls in the second band.
double DopplerSigma(float level, double c) {
    if (level > 33.0f) return 0.1 * c + 0.4;
    if (level > 30.0f) return 0.2 * c + 0.6;
    if (level > 27.0f) return 0.6 * c + 0.8;
    if (level > 23.0f) return 1.0 * c + 1.0;
    if (level > 18.0f) return 3.0 * c + 1.0;
    return 4.5 * c + 1.5;
}

// innovation = meas - design x state over count rows.
void Residuals(SNvKalman* k, int32_t count) {
    for (int32_t i = 1; i <= count; ++i) {
        double fitted = 0.0;
        for (int32_t j = 1; j <= kNvKalmanStates; ++j) fitted += k->design[i][j] * k->state[j][1];
        k->meas_pred[i][1] = fitted;
        k->innovation[i][1] = k->meas[i][1] - fitted;
    }
}

}  // namespace

double NvVelocityScreenFactor(int32_t d) {
    static constexpr double kFactor[4] = {1.89464570814, 1.62065659669, 1.42647488284,
                                          1.28056425894};
    if (d >= 4 && d <= 7) return kFactor[d - 4];
    return 1.2;  // 8 and more: the table's last value holds
}

NvStatus NvKalmanDopplerNoise(SNvKalmanCov* cov, const SNvNavMeasurements* nav, double speed) {
    // The extra noise is largest at middle speeds: none below 2.5 m/s, full up to 12 and half from
    // there on.
    const double c = speed < 2.5 ? 0.0 : speed < 12.0 ? 1.0 : 0.5;
    const int32_t rows = std::min<int32_t>(nav->used_satellite_count, cov->n_meas);
    for (int32_t i = 1; i <= rows; ++i) {
        const SNvSvMeasurement& m = nav->meas[i - 1];
        // Non-coherent measurements are rated 10 higher before the bands apply. A level of 22
        // becomes 32, and with c = 1 sigma is 0.8 and the variance 0.64.
        const float level = m.coherent == 0 ? m.level + 10.0f : m.level;
        const double sigma = DopplerSigma(level, c);
        cov->r_vel[i][i] = sigma * sigma;
    }
    return ENvOk;
}

int32_t NvKalmanFlagLargeResiduals(double** column, int16_t* list, int32_t count,
                                   double threshold) {
    int32_t flagged = 0;
    for (int32_t i = 1; i <= count; ++i) {
        // Writes 0 as well as 1, so old flags in rows 1 to count do not survive. A value equal to
        // the threshold is not flagged.
        list[i] = std::fabs(column[i][1]) > threshold ? 1 : 0;
        flagged += list[i];
    }
    return flagged;
}

double NvKalmanSmallestFlagged(double** column, const int16_t* list, int32_t count, int32_t* row) {
    double smallest = 1e10;
    for (int32_t i = 1; i <= count; ++i) {
        if (list[i] != 1) continue;
        const double v = std::fabs(column[i][1]);
        if (v < smallest) {
            smallest = v;
            *row = i;
        }
    }
    return smallest;
}

// d must be positive, as it divides both shares below.
double NvKalmanFirstScreenThreshold(SNvNavRecord* nav, SNvKalman* k, int32_t d) {
    double t = 4.0;
    // The first cycles after a reset use a wider threshold and seed the trust, suspect count and
    // direction that later cycles build on.
    if (nav->cycles_since_reset < 3) {
        t = 7.0;
        nav->vel_trust_smoothed = 0.3;
        nav->vel_suspect_count = 0;
        nav->vel_direction = NvMathAtan2(k->state[5][1], k->state[2][1]);
    }
    int32_t small = 0;
    for (int32_t i = 1; i <= d; ++i) small += std::fabs(k->innovation[i][1]) < 3.5 ? 1 : 0;
    const double ratio = static_cast<double>(small) / d;
    double h;
    if (ratio >= 0.6) {
        NvKalmanFlagLargeResiduals(k->innovation, k->excluded_list, d, 1.5 * t);
        h = 1.0;
    } else {
        const int32_t flagged = NvKalmanFlagLargeResiduals(k->innovation, k->excluded_list, d, t);
        // The limits lie just above 2/7 and 3/7. With d = 7, two flagged rows give 2.0 and three
        // give 2.5, while four double the threshold, for example from 4 to 8, and give 3.0.
        const double f = static_cast<double>(flagged) / d;
        if (f < 0.28572) {
            h = 2.0;
        } else if (f <= 0.42857143) {
            h = 2.5;
        } else {
            NvKalmanFlagLargeResiduals(k->innovation, k->excluded_list, d, 2.0 * t);
            t = 2.0 * t;
            h = 3.0;
        }
    }
    if (nav->wide_screen == 1 && t < kWideScreen) t = kWideScreen;
    nav->vel_screen_threshold = t;
    return h;
}

NvStatus NvKalmanSecondScreenThreshold(SNvNavRecord* nav, SNvKalman* k, int32_t count, int32_t d,
                                       int32_t a1, double* threshold, int32_t* a2) {
    Residuals(k, count);
    const int32_t sorted = std::min(count, 60);
    double sum = 0.0;
    for (int32_t i = 1; i <= count; ++i) {
        // The signs are lost here, so a caller that still needs the signed innovations must save
        // them first.
        k->innovation[i][1] = std::fabs(k->innovation[i][1]);
        if (i <= sorted) nav->scratch60[i - 1] = k->innovation[i][1];
        sum += k->innovation[i][1];
    }
    NvHeapSort(nav->scratch60, static_cast<uint32_t>(sorted), sizeof(double), NvCompareDouble);
    const double mu = count > 0 ? sum / count : 0.0;
    const double factor = NvVelocityScreenFactor(d);
    double t2 = 2.0 * mu > factor ? 2.0 * mu : factor;
    // This is an upper limit: with d = 8, a mean of 0.5 gives 1.2 from the factor, and a mean of 2
    // gives 4, cut to 2.5. Only wide_screen raises it again.
    if (!(t2 < 2.5)) t2 = 2.5;
    if (nav->wide_screen == 1 && t2 < kWideScreen) t2 = kWideScreen;
    int32_t flagged = NvKalmanFlagLargeResiduals(k->innovation, k->excluded_list2, count, t2);
    auto share = [&] { return static_cast<float>(a1 + flagged) / static_cast<float>(d) > 0.5f; };
    // When both screenings together would remove more than half of d, the smallest flagged rows
    // are released until four rows remain or the share is no longer above half. With d = 7, a1 = 2
    // and three flagged, two are released, leaving 4 rows.
    if (flagged > 0 && share()) {
        while (flagged > 0 && d - a1 - flagged < 4) {
            int32_t row = 0;
            NvKalmanSmallestFlagged(k->innovation, k->excluded_list2, count, &row);
            if (row > 0) k->excluded_list2[row] = 0;
            int32_t unused = 0;
            // Placed just under the smallest row still flagged, so screening by threshold alone
            // removes the same rows. With no flag left it is about 1e10, which removes nothing.
            t2 = NvKalmanSmallestFlagged(k->innovation, k->excluded_list2, count, &unused) - 1e-6;
            --flagged;
            if (!share()) break;
        }
    }
    if (nav->wide_screen == 1 && t2 < kWideScreen) t2 = kWideScreen;
    *threshold = t2;
    *a2 = flagged;
    return ENvOk;
}

NvStatus NvKalmanResidualRms(SNvKalman* k, const SNvKalmanCov* cov, int32_t count, double* rms,
                             int32_t* large) {
    double sw = 0.0, swr = 0.0;
    int32_t above = 0;
    for (int32_t i = 1; i <= count; ++i) {
        // min, not max: every variance sits above 1e-9, so the weights are
        // equal and this is the plain root mean square.
        const double w = 1.0 / std::min(cov->r_vel[i][i], 1e-9);
        const double v = k->innovation[i][1];
        sw += w;
        swr += w * v * v;
        above += std::fabs(v) > kLargeResidual ? 1 : 0;
    }
    *rms = sw > 0.0 ? std::sqrt(swr / sw) : 0.0;
    *large = above;
    return ENvOk;
}

NvStatus NvKalmanVelocityQuality(SNvNavRecord* nav, SNvKalman* k,
                                 const SNvVelocityQualityInput& in) {
    // Recomputed because the state has changed since the last residuals were taken.
    Residuals(k, k->n_meas);
    double r = in.rms;
    int32_t large = in.large;
    // Without a second pass there is no root mean square yet, so it is taken from the residuals
    // just computed.
    if (r == -1.0) NvKalmanResidualRms(k, &k->cov, in.m, &r, &large);
    nav->vel_filter_used = 1;
    const float e = static_cast<float>(in.a1 + in.a2) / static_cast<float>(in.m);
    const int32_t left = std::clamp(in.m - in.a1 - in.a2, 1, 14);
    // Averages the previous smoothed trust with this cycle's value. From 0.3, with nothing
    // removed, r at its floor of 0.25 and 8 rows left, it is 0.5 * (0.3 + 0.075 + 0.11) = 0.2425.
    const double q =
        0.5 * (nav->vel_trust_smoothed + 0.3 * (static_cast<double>(e) + (r > 0.25 ? r : 0.25)) +
               kTrustLadder[left]);
    nav->vel_trust = q;
    nav->vel_trust_smoothed = q;
    // Good cycles take back one suspect cycle each, so the filter is dropped only when the count
    // passes 3.
    if (in.spreadFactor >= 2.5 || e >= 0.4f) {
        ++nav->vel_suspect_count;
        if (nav->vel_suspect_count > 3) nav->vel_filter_used = 0;
    } else if (nav->vel_suspect_count > 0) {
        --nav->vel_suspect_count;
    }
    // Overrides this cycle's trust only; the smoothed value keeps q.
    if (in.offsetRemoved != 0 && in.cycleCount > 10) nav->vel_trust = 3.0;
    if (in.speed < 3.0 && static_cast<double>(large) / in.m > 0.285714 && in.a2 > 0)
        nav->vel_filter_used = 0;
    const int32_t n = nav->nav_meas.used_satellite_count;
    if ((in.spread < 0.3 && n >= 4) || (in.spread < 0.2 && n == 3)) {
        // The disagreement is tested before the state is cleared, because the clearing destroys
        // the drift being compared. Nearly equal Dopplers then replace the state with no motion
        // and the mean as drift.
        if (in.speed > 3.0 || std::fabs(k->state[11][1] - in.mean) > 3.0) nav->vel_filter_used = 0;
        for (int32_t i = 1; i <= 10; ++i) k->state[i][1] = 0.0;
        k->state[11][1] = in.mean;
        k->state[12][1] = 0.0;
    }
    return ENvOk;
}

double NvWrapAngle(double angle) {
    while (angle > kPi) angle -= 2.0 * kPi;
    while (angle < -kPi) angle += 2.0 * kPi;
    return angle;
}

void NvKalmanLimitTurn(SNvNavRecord* nav, SNvKalman* k, double speed) {
    const double heading = NvMathAtan2(k->state[5][1], k->state[2][1]);
    // At low speed, or after a least-squares velocity, the heading is taken as it is and the state
    // is left alone.
    if (nav->vel_from_lsq == 1 || !(speed > 2.0)) {
        nav->vel_direction = heading;
        return;
    }
    // Wrapping makes a step from 179 to -179 degrees count as 2 degrees, not 358.
    const double d = NvWrapAngle(heading - nav->vel_direction);
    const double half = NvWrapAngle(d / 2.0);
    double direction;
    // Half of the change is applied, up to 25 degrees: a turn of 10 degrees gives 5 and one of 80
    // gives 25. The speed is kept and only the direction changes.
    if (std::fabs(half) > kMaxTurn)
        direction = nav->vel_direction + (half >= 0.0 ? kMaxTurn : -kMaxTurn);
    else
        direction = nav->vel_direction + d / 2.0;
    direction = NvWrapAngle(direction);
    k->state[2][1] = std::cos(direction) * speed;
    k->state[5][1] = std::sin(direction) * speed;
    nav->vel_direction = direction;
}

int32_t NvKalmanVerticalMotionSuspect(const SNvKalman* k) {
    const double up = k->state[8][1];
    const double h0 = std::hypot(k->state[2][1], k->state[5][1]);
    const double total = std::sqrt(up * up + h0 * h0);
    const double h = h0 < 0.05 ? 0.05 : h0;
    // Flags a climb or fall of more than half the horizontal speed at low total speed: up 2 with
    // horizontal 3 gives 0.67 and returns 1.
    return (total < 12.0 && h > 1.0 && std::fabs(up / h) > 0.5) ? 1 : 0;
}
