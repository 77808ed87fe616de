/*
 * Turns a first fix into the saved position, velocity and course of the navigation record. The fix
 * quality is tested first, and a weak fix saves only its position and clock bias. Otherwise the
 * epoch time step is stored and a velocity is solved from the measurement history. Heading and
 * speed come from that velocity or, when it looks doubtful, the heading comes from the
 * displacement between two reference positions. restore_request ends at 1 only when the velocity
 * was solved.
 */
#include "trnInitialCourse.h"

#include <algorithm>
#include <cmath>

#include "NvGeodesy.h"
#include "NvLog.h"
#include "NvLsqVelocity.h"
#include "NvMathFloat.h"
#include "trnInitialFix.h"
#include "trnNavRecord.h"
#include "trnPrepare.h"

namespace {

constexpr double kWeakFix = 400.0;  // m: no course from a weaker fix
constexpr double kDoubtfulQuality = 500.0;
constexpr double kMaxVertical = 24.0;  // m/s
constexpr double kMaxSpeed = 53.6;     // m/s
constexpr double kDoubtfulSpeedFactor = 0.67;
constexpr double kDegPerRad = 57.29577951308232;
// Solution fields.
constexpr int kNorth = 3, kEast = 4, kUp = 5;

double Sign(double v) {
    return v >= 0.0 ? 1.0 : -1.0;
}

}  // namespace

NvStatus NvNavInitialCourse(const void*, SNvNavRecord* nav, const double* clockBias,
                            int16_t accepted, double sigma) {
    const int32_t n = nav->nav_meas.n_used;
    // The DOP set follows the same altitude-row test as the fix, so it describes the rows really
    // used. Sigma 19.9 with HDOP 1.5 gives q = 29.9 m; HDOP 21 gives 418 m, too weak.
    const double* dops = NvNavFixAltitudeRow(nav, n) == 1 ? nav->dop_aided : nav->dop_plain;
    const double s7 = sigma > 7.0 ? sigma : 7.0;
    const double q = s7 * (dops[0] > 0.5 ? dops[0] : 0.5);
    auto savePosition = [&] {
        for (int i = 0; i < 3; ++i) nav->saved_ecef_position[i] = nav->reference_ecef[i];
        nav->saved_clock_bias = *clockBias;
    };
    // Written as a negation so that a NaN quality also counts as weak.
    if (!(q < kWeakFix)) {
        savePosition();
        nav->restore_request = 0;
        return ENvOk;
    }
    double dt = 0.0;
    if (NvNavHistoryTimeStep(nav->meas_history, &nav->meas_set_newest, &nav->meas_set_previous,
                             nullptr, &dt) >= 0) {
        nav->dt = dt;
        // An interim value: it survives only if the multi-epoch solve below fails.
        if (accepted == 1) {
            nav->saved_velocity[0] = nav->velocity_solution.value[kNorth];
            nav->saved_velocity[1] = nav->velocity_solution.value[kEast];
            nav->saved_velocity[2] = nav->velocity_solution.value[kUp];
        }
        ++nav->fix_ring_count;
    }
    double v[3] = {0.0, 0.0, 0.0}, drift = 0.0, quality = 0.0;
    const NvStatus st =
        NvLsqVelocitySolve(nav->work_pad, nav->work_pad_size, nav->nav_meas.used_satellites,
                           nav->meas_history, v, &drift, &quality);
    savePosition();
    if (st < 0) {
        nav->restore_request = 0;
    } else {
        for (int i = 0; i < 3; ++i) nav->saved_velocity[i] = v[i];
        nav->saved_clock_drift = drift;
        const double z = Sign(v[2]) * std::min(std::fabs(v[2]), kMaxVertical);
        const double S = std::sqrt(v[0] * v[0] + v[1] * v[1]);
        double a, speed;
        // A velocity of 3 north, 4 east and 2 up has S = 5 and a vertical share of 0.4, so it is
        // doubtful and its speed becomes 0.67 x 5 = 3.35 m/s.
        if (std::fabs(v[2] / S) > 0.2 || S > kMaxSpeed || q > kDoubtfulQuality) {
            // Doubtful: the heading of the displacement since the earlier position.
            double d[3];
            NvEcefDifferenceToLocal(nav->reference_ecef, nav->fallback_reference_ecef, d);
            for (int i = 0; i < 3; ++i) nav->saved_velocity[i] = d[i];
            a = NvMathAtan2(d[0], d[1]);
            speed = kDoubtfulSpeedFactor * std::min(S, kMaxSpeed);
        } else {
            a = NvMathAtan2(v[0], v[1]);
            speed = S;
        }
        nav->saved_velocity[0] = std::sin(a) * speed;
        nav->saved_velocity[1] = std::cos(a) * speed;
        nav->saved_velocity[2] = Sign(z) * std::min(std::fabs(z), 0.2 * speed);
        nav->restore_request = 1;
        // a runs from east towards north, the course clockwise from north: due west, a = 180
        // degrees, gives -90 and wraps to 270.
        double course = 90.0 - a * kDegPerRad;
        if (course > 360.0) course -= 360.0;
        if (course < 0.0) course += 360.0;
        nav->saved_course = course;
    }
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1gx,%7.5f,%7.5f,%7.5f,%4.4f,%i",
               nav->saved_ecef_position[0], nav->saved_ecef_position[1],
               nav->saved_ecef_position[2], nav->saved_clock_bias,
               static_cast<int>(nav->fix_time.seconds));
    return st;
}
