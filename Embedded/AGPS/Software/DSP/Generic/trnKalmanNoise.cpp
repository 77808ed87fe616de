// Initial covariance, process noise and per-measurement noise of the two
// filters, and the velocity variances that go with a stored epoch.
#include <algorithm>
#include <cmath>

#include "MathUtiles.h"
#include "trnKalman.h"

namespace {

// Rows are tried from the top, so the bounds must descend; the -HUGE_VAL row takes the levels that
// pass no other bound.
struct LadderStep {
    double above;  // signal level bound (strict)
    double a;      // s = a c + d (m/s)
    double d;
    double range;  // r_comb (m^2)
};

// A step with a = 0 and d = 0.4 is the fixed 0.4 m/s of the strongest signals.
constexpr LadderStep kFlaggedLadder[] = {
    {35.0, 0.0, 0.4, 100.0}, {30.0, 0.2, 0.4, 169.0},  {25.0, 0.3, 0.5, 324.0},
    {20.0, 0.4, 0.7, 900.0}, {16.5, 0.3, 1.0, 2500.0}, {-HUGE_VAL, 0.4, 1.1, 3600.0},
};
constexpr LadderStep kPlainLadder[] = {
    {25.0, 0.0, 0.4, 100.0},  {20.0, 0.2, 0.4, 169.0}, {15.0, 0.3, 0.5, 289.0},
    {10.0, 0.4, 0.7, 1600.0}, {7.0, 0.3, 1.0, 3025.0}, {-HUGE_VAL, 0.4, 1.1, 4900.0},
};

// Standard deviations in m, squared where they are used; the index grows with elevation, so low
// satellites get the larger floors.
constexpr double kRangeFloor[16] = {35, 30, 25, 20, 15, 15, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
constexpr double kDopplerFloor[16] = {2.0, 1.7, 1.3, 1.1, 0.9, 0.7, 0.4, 0.4,
                                      0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4};

const LadderStep& Step(const LadderStep (&ladder)[6], double level) {
    for (const LadderStep& s : ladder)
        if (level > s.above) return s;
    // Reached when the level exceeds no bound at all, as with NaN.
    return ladder[5];
}

}  // namespace

// Each filter's states share one initial variance, and the correlations are cleared. With an
// external start, a motion level within 1e-9 of zero takes the wider pair, 250 and 9.
NvStatus NvKalmanInitCovariance(SNvKalmanCov* cov, uint32_t externalStart, double motionLevel) {
    NvMatZero(cov->p_vel, 12, 12);
    NvMatZero(cov->p_comb, 12, 12);
    double comb = 2500.0, vel = 100.0;
    if (externalStart != 0) {
        const bool still = std::fabs(motionLevel) < 1e-9;
        comb = still ? 250.0 : 140.0;
        vel = still ? 9.0 : 1.0;
    }
    for (int i = 1; i <= 12; ++i) {
        cov->p_comb[i][i] = comb;
        cov->p_vel[i][i] = vel;
    }
    return ENvOk;
}

// Noise enters through the accelerations and the clock drift rate, in proportion to t. The other
// elements keep their contents, so both matrices must already be cleared.
NvStatus NvKalmanInitProcessNoise(SNvKalmanCov* cov, double t) {
    cov->q_vel[3][3] = 0.5 * t;
    cov->q_vel[6][6] = 0.5 * t;
    cov->q_vel[9][9] = 0.1 * t;
    cov->q_vel[12][12] = t;
    cov->q_comb[3][3] = 0.01 * t;
    cov->q_comb[6][6] = 0.01 * t;
    cov->q_comb[9][9] = 0.01 * t;
    cov->q_comb[12][12] = 0.1 * t;
    return ENvOk;
}

NvStatus NvKalmanInitMeasurementNoise(SNvKalmanCov* cov, const SNvNavMeasurements* nav, int32_t,
                                      double v) {
    const double c = v < 3.0 ? 0.5 : 1.0;
    const int32_t rows = std::min<int32_t>(nav->used_satellite_count, cov->n_meas);
    for (int32_t i = 1; i <= rows; ++i) {
        const SNvSvMeasurement& m = nav->meas[i - 1];
        cov->aux60[i][1] = 0.0;
        const float x = static_cast<float>(nav->elevation_deg[i - 1] * 0.2);
        // Halves round away from zero, so 12.5 gives 2.5 and bin 3; the clamp keeps the index
        // inside the 16 floors.
        const long bin = std::clamp(std::lround(x), 0L, 15L);
        const LadderStep& s = Step(m.coherent == 1 ? kFlaggedLadder : kPlainLadder, m.level);
        const double sigma = s.a * c + s.d;
        cov->r_vel[i][i] = std::max(sigma * sigma, kDopplerFloor[bin] * kDopplerFloor[bin]);
        cov->r_comb[i][i] = std::max(s.range, kRangeFloor[bin] * kRangeFloor[bin]);
    }
    return ENvOk;
}

NvStatus NvNavEpochVelocitySigmas(const SNvNavMeasurements* nav, double* variances, double) {
    const int32_t count = std::clamp<int32_t>(nav->used_satellite_count, 0, kNvNavMeasSlots);
    for (int32_t i = 0; i < count; ++i) {
        double level = nav->meas[i].level;
        // Unflagged levels are raised by 10 to share one set of bounds: 22 becomes 32, hence 0.8
        // m/s and a variance of 0.64.
        if (nav->meas[i].coherent == 0) level += 10.0;
        double sigma = 6.0;
        if (level > 33)
            sigma = 0.5;
        else if (level > 30)
            sigma = 0.8;
        else if (level > 27)
            sigma = 1.1;
        else if (level > 23)
            sigma = 2.0;
        else if (level > 18)
            sigma = 4.0;
        variances[i] = sigma * sigma;
    }
    return ENvOk;
}
