/*
 * Judges from the velocity solution how still the receiver is, sets the Doppler noise to match,
 * and holds the height when satellites are few. The state lives in the navigation record: a ring
 * of five velocities, a motion level from 0 (moving) to 3 (still), the dynamics factors and the
 * height hold score. The motion step stores the level and the factor, refreshes r_vel and then
 * derives the combined filter's Doppler rows from it. The height hold reads that motion level,
 * rewrites the combined covariance when its state changes, and returns a height offset with its
 * sigma.
 */
#include "trnMotion.h"

#include <algorithm>
#include <cmath>

#include "MathUtiles.h"
#include "trnNavRecord.h"

namespace {

constexpr int kVelN = 3, kVelE = 4, kVelU = 5;  // solution fields
constexpr int32_t kRing = 5;
constexpr double kStandingSpeed = 1.2;  // m/s
constexpr double kMovingSpeed = 2.5;    // m/s
// A score above 10 starts the hold, which then counts down from 8.
constexpr float kHoldStartScore = 10.0f;
constexpr float kHoldRestartScore = 8.0f;
constexpr float kRefreshScore =
    12.0f;  // set by the initialisation with three measurements or fewer

double HorizontalSpeed(const SNvNavSolution& s) {
    return std::hypot(s.value[kVelN], s.value[kVelE]);
}

double Sq(double v) {
    return v * v;
}

// Rows n + 1 to 2n of r_comb are the Doppler rows, scaled copies of r_vel. Both r_vel and
// dynamics_class must be current before the call.
void DopplerRowsOfCombined(SNvNavRecord* nav) {
    SNvKalmanCov& cov = nav->kalman.cov;
    const int32_t n = cov.n_meas;
    for (int32_t i = n + 1; i <= 2 * n; ++i)
        cov.r_comb[i][i] = cov.r_vel[i - n][i - n] * nav->dynamics_class;
}

// Magnitude of the sum of the count newest ring velocities ending at slot.
double RingSum(const SNvNavRecord* nav, int32_t slot, int32_t count) {
    double e = 0.0, n = 0.0;
    for (int32_t k = 0; k < count; ++k) {
        // The remainder of a negative number is negative in C++, hence the added kRing: slot 1
        // with k = 3 gives -2 and then 3.
        const int32_t s = ((slot - k) % kRing + kRing) % kRing;
        e += nav->vel_ring[s][0];
        n += nav->vel_ring[s][1];
    }
    return std::hypot(e, n);
}

void FillDiagonal(double** m, double value) {
    NvMatZero(m, kNvKalmanStates, kNvKalmanStates);
    for (int32_t i = 1; i <= kNvKalmanStates; ++i) m[i][i] = value;
}

void Copy12(double** to, double** from) {
    for (int32_t i = 1; i <= kNvKalmanStates; ++i)
        for (int32_t j = 1; j <= kNvKalmanStates; ++j) to[i][j] = from[i][j];
}

}  // namespace

// Unlike the initial noise, this ladder has no elevation floor and leaves r_comb alone. An
// unflagged level of 22 counts as 32; at 2 m/s that gives (0.2 x 0.5 + 0.4)^2 = 0.25.
NvStatus NvKalmanRefreshDopplerNoise(SNvKalmanCov* cov, const SNvNavMeasurements* nav,
                                     double speed) {
    const double k = speed < 3.0 ? 0.5 : 1.0;
    const int32_t rows = std::min<int32_t>(nav->used_satellite_count, cov->n_meas);
    for (int32_t i = 1; i <= rows; ++i) {
        const SNvSvMeasurement& m = nav->meas[i - 1];
        const float L = m.coherent == 0 ? m.level + 10.0f : m.level;
        double v;
        if (L > 35.0f)
            v = 0.16;
        else if (L > 30.0f)
            v = Sq(0.2 * k + 0.4);
        else if (L > 25.0f)
            v = Sq(0.3 * k + 0.5);
        else if (L > 20.0f)
            v = Sq(0.4 * k + 0.7);
        else if (L > 17.0f)
            v = Sq(0.3 * k + 1.0);
        else if (L > 15.0f)
            v = Sq(0.4 * k + 1.1);
        else if (L > 13.0f)
            v = Sq(0.6 * k + 1.4);
        else
            v = Sq(1.2 * k + 1.7);
        cov->r_vel[i][i] = v;
    }
    return ENvOk;
}

// Uses the stored velocity and the present dynamics factor; the ring and the motion level stay as
// they were.
NvStatus NvNavDopplerNoiseAfterFailure(SNvNavRecord* nav) {
    const NvStatus st = NvKalmanRefreshDopplerNoise(&nav->kalman.cov, &nav->nav_meas,
                                                    HorizontalSpeed(nav->velocity_solution));
    DopplerRowsOfCombined(nav);
    return st;
}

// motion_count has two uses: at level 0 it counts down the cycles before level 1 may be entered,
// at higher levels it counts up and limits how many ring velocities are summed.
NvStatus NvNavMotionAndDopplerNoise(SNvNavRecord* nav) {
    int32_t slot = nav->vel_ring_pos;
    int16_t full = nav->vel_ring_full;
    int32_t c = nav->motion_count;
    double previous = nav->prev_speed;
    if (nav->cycle_disabled == 1) {
        slot = 1;
        full = 0;
        c = 0;
        previous = static_cast<double>(nav->platform_noise);
    }
    slot = ((slot % kRing) + kRing) % kRing;
    double z = HorizontalSpeed(nav->velocity_solution);
    double threshold = kStandingSpeed;
    double still = static_cast<double>(nav->platform_noise);
    if (nav->platform_type == 1) {
        still = 0.3;
        threshold = 0.7;
        // This fixed speed lies above both limits, so on this platform type the level can fall but
        // not rise.
        z = 1.2;
    }
    nav->vel_ring[slot][0] = nav->velocity_solution.value[kVelE];
    nav->vel_ring[slot][1] = nav->velocity_solution.value[kVelN];
    if (slot >= 4) full = 1;

    int32_t v = static_cast<int32_t>(nav->motion_level);
    int32_t next = c;
    if (v == 0) {
        // A speed below the still limit jumps to level 3 at once. Level 1 needs a falling speed
        // below the threshold and an expired countdown.
        next = std::max(c - 1, 0);
        if (z < still) {
            v = 3;
            next = 0;
        } else if (z < threshold && z < previous && next < 1) {
            v = 1;
            next = 0;
        }
    } else {
        // The vectors are summed before the magnitude is taken, so scattered velocities cancel
        // while steady motion adds up. With full counts, the bounds 3 and 5 mean an average of 1
        // m/s.
        const double s3 = RingSum(nav, slot, std::min(c, 2) + 1);
        const double s5 = RingSum(nav, slot, std::min(c, 4) + 1);
        if (z > kMovingSpeed)
            v = 0;
        else if (s3 > 3.0 || s5 > 5.0)
            v = z > threshold ? 0 : v - 1;
        else if (z > threshold)
            v = v - 1;
        else if (z < still)
            v = std::min(v + 1, 3);
        if (v < 0) v = 0;
        next = v == 0 ? 5 : c + 1;
    }
    if (nav->vel_trust == 10.0 || nav->vel_trust == 3.0) v = 0;
    nav->motion_level = v;
    nav->prev_speed = z;
    nav->vel_ring_pos = static_cast<int16_t>((slot + 1) % kRing);
    nav->vel_ring_full = full;
    nav->motion_count = static_cast<int16_t>(next);

    const double trust = nav->vel_trust;
    double target = nav->dynamics_class2;
    if (trust < 3.0) {
        target = trust > 1.2    ? 16.0
                 : trust > 0.65 ? 8.0
                 : trust > 0.4  ? 4.0
                 : trust > 0.3  ? 2.0
                                : 1.0;
        // A rise takes effect at once, a fall is smoothed: from 16 with trust 0.5 the target 4
        // becomes 0.2 x 16 + 0.8 x 4 = 6.4.
        if (nav->dynamics_class2 > target) target = 0.2 * nav->dynamics_class2 + 0.8 * target;
    }
    double factor = std::max(target, nav->dynamics_class);
    // Later overrides win: fewer than four used measurements give 8 even where 1000 was just set.
    if (trust == 10.0) factor = 1000.0;
    if (trust == 3.0) factor = 32.0;
    if (nav->opt_bit2 == 1) factor = 1000.0;
    if (nav->nav_meas.n_used < 4) factor = 8.0;
    nav->dynamics_class2 = target;
    nav->dynamics_class = factor;

    const NvStatus st = NvKalmanRefreshDopplerNoise(&nav->kalman.cov, &nav->nav_meas, z);
    DopplerRowsOfCombined(nav);
    return st;
}

// Halves the weight of the past each call. Averaging the components before taking the speed lets
// opposite velocities cancel.
void NvNavSmoothSpeed(SNvNavRecord* nav) {
    nav->smoothed_vel_north = (nav->smoothed_vel_north + nav->velocity_solution.value[kVelN]) * 0.5;
    nav->smoothed_vel_east = (nav->smoothed_vel_east + nav->velocity_solution.value[kVelE]) * 0.5;
    nav->smoothed_speed = std::hypot(nav->smoothed_vel_north, nav->smoothed_vel_east);
}

// The reference is returned relative to the fix height: while inactive, a fix at 110 and a held
// height of 100 blend to 103, so heightRef is -7.
NvStatus NvNavHeightHold(SNvNavRecord* nav, float* heightRef, int16_t* heightSigma,
                         double smoothedSpeed, double velTrust) {
    SNvKalmanCov& cov = nav->kalman.cov;
    const int32_t n = nav->nav_meas.used_satellite_count;
    const double h = static_cast<double>(static_cast<float>(nav->fix_geodetic[2]));
    const double g = static_cast<double>(nav->hold_height);
    const double up = nav->velocity_solution.value[kVelU];
    const double w = up * nav->dt;
    float s = nav->height_hold_score;
    double H = g;
    int16_t sigma = 15;
    int16_t active = nav->height_hold_active;
    int16_t loose = nav->height_loose_count;
    int16_t satRef = nav->height_sat_ref;

    if (active == 0) {
        if (n <= 3) {
            sigma = 5;
            loose = 3;
        } else {
            if (n > satRef && satRef < 6) {
                // More satellites than the reference count: a factor of 4 on P doubles the
                // standard deviations, and sigma stays at 30 for five cycles, this one included.
                for (int32_t i = 1; i <= kNvKalmanStates; ++i)
                    for (int32_t j = 1; j <= kNvKalmanStates; ++j) cov.p_comb[i][j] *= 4.0;
                satRef = static_cast<int16_t>(n);
                loose = 5;
            }
            if (velTrust < 0.5 && smoothedSpeed > 6.0) {
                if (std::fabs(up) > 3.0) {
                    H = 0.7 * (g + w) + 0.3 * h;
                    sigma = 30;
                } else {
                    H = 0.3 * h + 0.5 * w + 0.7 * g;
                }
            } else {
                H = 0.3 * h + 0.7 * g;
            }
            if (loose > 0) {
                --loose;
                sigma = 30;
            }
        }
    } else {
        if (n < 4) {
            sigma = 5;
            satRef = 3;
            // With too few satellites the held height stays; the flag makes the next cycle with
            // four or more go back to the saved covariance.
            if (s < kRefreshScore) nav->cov_restore_pending = 1;
        } else {
            satRef = static_cast<int16_t>(std::max<int32_t>(n, satRef == -1 ? 3 : satRef));
            H = 0.5 * (h + g);
            sigma = 15;
            const bool refresh = s == kRefreshScore;
            if (refresh) {
                FillDiagonal(cov.p_comb, 2500.0);
            } else if (nav->cov_restore_pending == 1) {
                Copy12(cov.p_comb, cov.p_saved);
                nav->cov_restore_pending = 0;
            }
            // The refresh score always drops here, so the reset to 2500 is not repeated in the
            // next cycle. Otherwise the countdown runs only at motion level 0.
            if (nav->motion_level == 0.0 || refresh) {
                s = s - 1.0f;
                if (!(s > 0.0f)) s = 0.0f;
            }
            // Must follow the reset or restore above, so that the copy holds the covariance now in
            // force.
            Copy12(cov.p_saved, cov.p_comb);
            loose = 0;
            if (s == 0.0f) active = 0;
        }
    }
    // Also runs in the cycle that has just ended a hold. From zero, eleven cycles with three
    // satellites or fewer are needed, since a score of exactly 10 does not start it.
    if (active == 0) {
        if (n <= 3)
            s += 1.0f;
        else if (n == 4)
            s -= 0.5f;
        else
            s -= 2.0f;
        if (s <= 0.0f) {
            s = 0.0f;
        } else if (s > kHoldStartScore) {
            active = 1;
            satRef = 3;
            s = kHoldRestartScore;
            FillDiagonal(cov.p_comb, 400.0);
            Copy12(cov.p_saved, cov.p_comb);
        }
    }
    nav->height_loose_count = loose;
    nav->height_hold_active = active;
    nav->height_hold_score = s;
    nav->height_sat_ref = satRef;
    nav->hold_height = static_cast<float>(H);
    *heightRef = static_cast<float>(H - h);
    *heightSigma = sigma;
    nav->height_ref = *heightRef;
    nav->height_sigma = sigma;
    return ENvOk;
}
