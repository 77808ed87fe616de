// The fusion step: process noise by motion class, the horizontal step
// limiter, the move of the local reference and the hand-over to the smoother.
#include "trnFusion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "NvLog.h"
#include "trnSmoother.h"

namespace {

constexpr int kMatureCycles = 15;
constexpr double kStationarySpeed = 0.7;
constexpr double kDrivingSpeed = 5.0;  // m/s: the fastest motion class

// North and east position offsets of a solution; their velocity and
// acceleration; the up velocity and acceleration.
constexpr int kHorizontalPosition[] = {0, 1};
constexpr int kHorizontalMotion[] = {3, 4, 6, 7};
constexpr int kVerticalMotion[] = {5, 8};

void ScaleTerms(SNvNavSolution* s, const int* index, int count, double factor) {
    for (int i = 0; i < count; ++i) s->value[index[i]] *= factor;
}

// At rest the combined solution's motion is dropped (factor 0) or damped,
// the up motion dropped too with few satellites. Its position offsets are
// this cycle's correction, which the filter's covariance already counts as
// applied: they may be damped but never dropped, or the position would stay
// wherever the filter stood when the receiver stopped, converged or not.
void DampAtRest(SNvNavSolution* s, double factor, bool fewSatellites) {
    ScaleTerms(s, kHorizontalMotion, 4, factor);
    if (factor != 0.0) ScaleTerms(s, kHorizontalPosition, 2, factor);
    if (fewSatellites) ScaleTerms(s, kVerticalMotion, 2, 0.0);
}

// Of the two filters' solutions, the one that sees the turn. Through a sharp
// turn the velocity filter may drop its Dopplers and carry a least-squares
// velocity, which has no acceleration, while the combined filter still turns.
const SNvNavSolution& TurningSolution(const SNvNavSolution& velocity,
                                      const SNvNavSolution& combined) {
    return std::hypot(combined.value[6], combined.value[7]) >
                   std::hypot(velocity.value[6], velocity.value[7])
               ? combined
               : velocity;
}

// A vehicle that turns at acceleration a and speed S turns that acceleration
// with its heading, a/S radians a second: it moves by a^2/S a second, on
// whichever axes the heading shares it between. The combined filter's
// acceleration noise must allow that much on both axes, or its acceleration
// trails the turn and its track falls metres behind along the road (a car at
// 25 m/s through a 5.2 m/s^2 half turn: 8 m). Gentler turns (a^2/S below
// 0.3 m/s^3, as on the 100-m circle at 8 m/s) keep the per-axis bumps.
void AllowForTheTurn(double** qc, const SNvNavSolution& velocity, const SNvNavSolution& combined,
                     double speed, double dt) {
    const SNvNavSolution& seen = TurningSolution(velocity, combined);
    const double a = std::hypot(seen.value[6], seen.value[7]);
    if (speed < kDrivingSpeed || a <= 1.0) return;
    const double turning = a * a / speed;
    const double q = turning * turning * dt;
    qc[3][3] = std::max(qc[3][3], q);
    qc[6][6] = std::max(qc[6][6], q);
}

}  // namespace

NvStatus NvKalmanSetProcessNoise(SNvKalmanCov* cov, double dt, double accelVel, double clockVel,
                                 double accelComb, double clockComb, int32_t setVelocity) {
    if (setVelocity == 1) {
        cov->q_vel[3][3] = cov->q_vel[6][6] = cov->q_vel[9][9] = dt * accelVel * 0.01;
        cov->q_vel[12][12] = dt * clockVel * 0.1;
    }
    cov->q_comb[3][3] = cov->q_comb[6][6] = cov->q_comb[9][9] = dt * accelComb * 0.01;
    cov->q_comb[12][12] = dt * clockComb * 0.1;
    return ENvOk;
}

NvStatus NvKalmanFuseSolutions(SNvNavRecord* nav) {
    SNvKalmanCov* cov = &nav->kalman.cov;
    double** qv = cov->q_vel;
    double** qc = cov->q_comb;
    const double dt = nav->dt;
    const int32_t n = nav->cycles_since_reset;
    const double S = nav->smoothed_speed;
    double M = nav->motion_level;
    const double T = nav->vel_trust;
    const int32_t P = nav->platform_type;
    SNvNavSolution& comb = nav->combined_solution;
    const bool fewSatellites = nav->nav_meas.used_satellite_count < 6;
    bool limiter = true;
    double dynamics = 0.0;

    NvKalmanSetProcessNoise(cov, dt, 10.0, 0.1, 1.0, 0.1, 1);
    qv[9][9] = 0.001 * dt;
    qc[2][2] = qc[5][5] = qc[8][8] = 0.001 * dt;
    qc[11][11] = 0.01 * dt;

    if (n < kMatureCycles) {
        NvKalmanSetProcessNoise(cov, dt, 10.0, 0.1, 100.0, 1.0, 0);
        dynamics = 32.0;
        limiter = false;
        if (M > 0.0 || (P == 0 && S < kStationarySpeed)) {
            qv[12][12] = 0.1 * dt;
            if (nav->state_restored == 1 || n > 6) DampAtRest(&comb, 0.0, fewSatellites);
        }
    } else {
        nav->state_restored = 0;
        if (S < kStationarySpeed || M > 1.0) {
            NvKalmanSetProcessNoise(cov, dt, 10.0, 0.1, 0.001, 1.0, 0);
            qv[12][12] = 0.1 * dt;
            dynamics = 8.0;
            if (M == 0.0 && P == 2) M = 1.0;
            DampAtRest(&comb, (P != 0 && P != 1) ? 0.0 : 0.1, fewSatellites);
        } else if (S < kDrivingSpeed) {
            NvKalmanSetProcessNoise(cov, dt, 10.0, 0.1, S < 2.0 ? 0.01 : 1.0, 0.01, 0);
            qc[9][9] = 0.001 * dt;
            qv[12][12] = 0.01 * dt;
            dynamics = S < 1.2 ? 8.0 : S < 2.0 ? 4.0 : 2.0;
        } else {
            NvKalmanSetProcessNoise(cov, dt, S < 10.0 ? 30.0 : 60.0, 0.01, 1.0, 0.01, 1);
            qv[9][9] = qc[9][9] = qv[12][12] = 0.001 * dt;
            dynamics = 1.0;
        }
    }

    if (nav->wide_screen == 1) {
        for (double** q : {qv, qc}) {
            q[3][3] *= 2.0;
            q[6][6] *= 2.0;
            q[9][9] *= 1.5;
            q[12][12] *= 1.5;
        }
    }
    nav->dynamics_class = dynamics;
    // A move the pseudoranges agreed on is no jump of the filter's.
    if (T > 2.5 || nav->comb_moved == 1) limiter = false;
    std::memcpy(nav->previous_reference_ecef, nav->reference_ecef, sizeof nav->reference_ecef);

    double offset[3] = {comb.value[0], comb.value[1], comb.value[2]};
    for (int axis = 0; axis < 2; ++axis) {
        const double d = comb.value[3 + axis] * dt;
        if (limiter && std::fabs(offset[axis] - d) > 1.5 * std::fabs(d) + 3.0) {
            const double s = offset[axis] >= 0.0 ? 1.0 : -1.0;
            offset[axis] = d + s * (0.5 * std::fabs(d) + 3.0);
        }
    }

    SNvLocalScratch* scratch = &nav->conversion_work;
    NvLocalToEcef(offset, nav->reference_ecef, nav->ecef_position, scratch);
    const double velocity[3] = {comb.value[3], comb.value[4], comb.value[5]};
    double moved[3];
    NvStatus status = NvLocalToEcef(velocity, nav->reference_ecef, moved, scratch);
    for (int i = 0; i < 3; ++i) nav->ecef_velocity[i] = moved[i] - nav->reference_ecef[i];
    nav->ecef_clock[0] = comb.value[9];
    nav->ecef_clock[1] = comb.value[10];
    nav->ecef_clock[2] = comb.value[11];

    if (nav->comb_status == -1) {
        const double previousHeight = nav->output_geodetic[2];
        NvEcefToGeodetic(nav->ecef_position, nav->output_geodetic);
        nav->output_geodetic[2] = nav->fusion.initialised >= 1
                                      ? nav->fusion.smoothed_height
                                      : 0.2 * nav->output_geodetic[2] + 0.8 * previousHeight;
    } else {
        double coasting = 0.0;
        // The smoother sizes its gains from the acceleration: with none mid-turn
        // it takes a straight drive's, its track falls outside the turn to the
        // leash and needs twenty seconds to come back.
        SNvNavSolution motion = nav->velocity_solution;
        if (S >= kDrivingSpeed) {
            const SNvNavSolution& turning = TurningSolution(nav->velocity_solution, comb);
            motion.value[6] = turning.value[6];
            motion.value[7] = turning.value[7];
        }
        status = NvNavSmoothPosition(nav, &nav->fusion, nav->fix_time.week, nav->fix_time.seconds,
                                     nav->fix_time.nanoseconds, nav->ecef_position, &motion, M, T,
                                     nav->cycle_count, nav->fix_geodetic, nav->output_geodetic,
                                     &coasting, nav->latency);
    }
    std::memcpy(nav->reference_ecef, nav->ecef_position, sizeof nav->reference_ecef);
    if (status < 0) NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1dK");

    if (std::fabs(nav->velocity_solution.value[7]) > 1.0) qc[3][3] = 0.1 * dt;
    if (std::fabs(nav->velocity_solution.value[6]) > 2.0) qc[6][6] = 0.1 * dt;
    AllowForTheTurn(qc, nav->velocity_solution, comb, S, dt);

    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1dH,%5.5f,%5.5f,%5.5f,%i",
               nav->reference_ecef[0] - nav->previous_reference_ecef[0],
               nav->reference_ecef[1] - nav->previous_reference_ecef[1],
               nav->reference_ecef[2] - nav->previous_reference_ecef[2],
               static_cast<int>(nav->fix_time.seconds));
    return status;
}
