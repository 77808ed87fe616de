#include "trnInit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MathUtiles.h"
#include "NvGeodesy.h"
#include "NvLog.h"
#include "NvLsqVelocity.h"
#include "trnInitialCourse.h"
#include "trnInitialFix.h"
#include "trnHeightCheck.h"
#include "trnNavRecord.h"
#include "trnPrepare.h"
#include "trnVelocityCheck.h"

namespace {

constexpr int32_t kMaxFilterMeas = 60;
constexpr double kBoundsLimit = 10000.0;
constexpr double kClockBiasLimit = 500000.0;  // m
constexpr double kEpochSigmaSpeed = 4.24;
constexpr int32_t kEpochExtraEntry = 31;  // of kalman.row_contribution
// A drift this far from the kept one (m/s, about a quarter kilohertz) puts
// tracking's first captures nearer another kilohertz than the carrier.
constexpr double kFarDrift = 50.0;
// A geometry whose VDOP is this or more leaves a fix's height loose: some
// metres of noise move it by a hundred.
constexpr double kLooseVdop = 5.0;
// The altitude-aiding mode that holds a height up to nine satellites.
constexpr int32_t kHeightAidUpToNine = 2;
// A Doppler velocity that climbs at this share of its ground speed or more
// leaves the accuracy estimate to doubt (sigma + 50 m).
constexpr double kClimbingRatio = 0.5;
// Solution fields.
constexpr int kPosN = 0, kPosE = 1, kPosU = 2, kVelN = 3, kVelE = 4, kVelU = 5, kAccN = 6,
              kAccE = 7, kAccU = 8, kBias = 9, kDriftRate = 10, kDrift = 11;

double AtLeast(double v, double bound) {
    return v > bound ? v : bound;
}

void SetCounts(SNvNavRecord* nav, int32_t n) {
    nav->kalman.n_states = kNvKalmanStates;
    nav->kalman.n_meas = static_cast<int16_t>(n);
    nav->kalman.cov.n_states = kNvKalmanStates;
    nav->kalman.cov.n_meas = static_cast<int16_t>(n);
}

void LayOut(SNvNavRecord* nav, int32_t nPrime, int32_t n) {
    SNvKalmanCov& cov = nav->kalman.cov;
    SNvKalmanCovArena& a = nav->kalman_cov_arena;
    const int32_t u = std::max(nPrime, 4);
    const int32_t e = n < 11 ? 1 : 0;
    cov.p_vel = NvNrArenaMatrix(12, 12, a.p_vel);
    cov.p_comb = NvNrArenaMatrix(12, 12, a.p_comb);
    cov.p_saved = NvNrArenaMatrix(12, 12, a.p_saved);
    cov.q_vel = NvNrArenaMatrix(12, 12, a.q_vel);
    cov.q_comb = NvNrArenaMatrix(12, 12, a.q_comb);
    cov.r_vel = NvNrArenaMatrix(u + e, u + e, a.r_vel);
    cov.r_comb = NvNrArenaMatrix(2 * u + e, 2 * u + e, a.r_comb);
    cov.aux60 = NvNrArenaMatrix(60, 2, a.aux60);
    nav->kalman.transition = NvNrArenaMatrix(12, 12, nav->kalman.arena.transition);
    nav->kalman.transition_t = NvNrArenaMatrix(12, 12, nav->kalman.arena.transition_t);
}

// The tracking initialisation's velocity of the first fix; 1 when accepted.
// impossible: the Dopplers fit no velocity, or only one beyond the
// receiver's reach or climbing at half its ground speed or more.
int16_t FirstFixVelocity(SNvNavRecord* nav, double sigma, double fixClockBias, bool* impossible) {
    SNvNavSolution& vel = nav->velocity_solution;
    const float limit = nav->hold_request != 0 ? 1.6f : 2.0f;
    nav->comb_reset_flag2 = 0;
    for (int32_t i = 0; i < nav->nav_meas.n_used; ++i)
        NvNavSatelliteToLocal(nav->sat_pos[i], nav->sat_vel[i], nav->reference_ecef,
                              nav->meas_corr[i + 1], nav->meas_los[i]);
    int16_t ok = 0;
    int32_t large = 0;
    const NvStatus fitted =
        NvNavDopplerLsqVelocity(nav, &vel.value[kDrift], &ok, 1, &vel, 1, limit, &large);
    const double fittedDrift = vel.value[kDrift];
    // The fit gives up (drift 0) on too many rows far off.
    const int32_t used = nav->nav_meas.n_used;
    const bool driftFitted = fitted >= 0 && (used <= 4 || (large <= 2 && used - large >= 4));
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1d7,%7.5f,%7.5f,%7.5f,%4.4f,%i,%i,%i",
               vel.value[kVelN], vel.value[kVelE], vel.value[kVelU], vel.value[kDrift], ok, large,
               nav->nav_meas.n_used);
    double ratio = 0.0;
    int16_t c05 = 0, c10 = 0, fast = 0;
    NvNavDopplerResidualCounts(nav, &ratio, &c05, &c10, &vel, &fast);
    *impossible = !driftFitted || fast != 0 || ratio >= kClimbingRatio;
    const int16_t L = nav->nav_meas.n_used == 3 ? 2 : 3;
    const double product = AtLeast(sigma, 7.0) * AtLeast(nav->dop_plain[0], 0.5);
    int16_t acceptable = 0;
    NvNavVelocityAcceptable(nav->nav_meas.n_used, static_cast<int16_t>(large), nav, product,
                            &acceptable);
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1d6,%i,%i,%4.4f,%i,%4.4f", c05, c10, ratio,
               acceptable, product);
    int16_t accepted = 0;
    if ((c05 > L || c10 > L) && ratio < 0.2 && ok == 1 && fast == 0 && acceptable == 1) {
        nav->hold_countdown = static_cast<int16_t>(std::max(nav->hold_countdown - 1, 0));
        nav->hold_request = std::min<int16_t>(nav->hold_countdown, 1);
        if (nav->hold_request == 0) nav->restore_request = 0;
        nav->vel_copy_pending = 0;
        nav->restore_request2 = nav->fix_ring_count > 1 ? 1 : 0;
        accepted = 1;
    } else {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1d8,%i,%i,%4.4f,%i,%i,%4.4f",
                   nav->comb_reset_flag, std::max(c05, c10), ratio, ok, fast, sigma);
        nav->vel_copy_pending = 1;
        nav->hold_countdown = nav->fix_ring_count > 1 ? 2 : 3;
        nav->restore_request2 = 0;
        nav->vel_bad_count = 3;
        nav->vel_trust = kNvVelUntrusted;
        vel = nav->saved_sol_c;
        vel.value[kBias] = fixClockBias;
        // The velocity is refused, not a drift the Dopplers put far from the kept one.
        // Dopplers that fit no possible velocity give no drift either: taken,
        // the refused fix's drift steered the tracking off its satellites.
        if (driftFitted && !*impossible && std::fabs(fittedDrift - vel.value[kDrift]) > kFarDrift) {
            vel.value[kDrift] = fittedDrift;
            nav->clock_drift = static_cast<float>(fittedDrift);
            nav->clock_drift_d = fittedDrift;
        }
    }
    nav->accuracy_estimate = static_cast<float>(ratio < kClimbingRatio ? sigma : sigma + 50.0);
    return accepted;
}

// Both filter solutions, the saved ones and the ECEF state from the
// velocity solution's velocity, clock bias and drift.
void Finalise(SNvNavRecord* nav, int32_t nPrime, int32_t n) {
    SNvNavSolution& vel = nav->velocity_solution;
    const double v[3] = {vel.value[kVelN], vel.value[kVelE], vel.value[kVelU]};
    const double b = vel.value[kBias], d = vel.value[kDrift];
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1d2,%7.5f,%7.5f,%7.5f,%4.4f,%4.4f,%i",
               nav->reference_ecef[0], nav->reference_ecef[1], nav->reference_ecef[2], b, d,
               nav->nav_meas.n_used);
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1d1,%7.5f,%7.5f,%7.5f,%4.4f,%i", v[0], v[1],
               v[2], d, nav->state_restored);
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1d0,%4.4f,%4.4f", nav->dop_aided[0],
               static_cast<double>(nav->accuracy_estimate));
    nav->published_clock_bias = b;
    SetCounts(nav, nPrime);
    // The fix laid the noise matrices out in its own shapes: lay them out again.
    LayOut(nav, nPrime, n);
    NvKalmanClearNoise(&nav->kalman, &nav->kalman.cov, nav->cycle_disabled);
    nav->combined_solution.value[kBias] = b;
    nav->combined_solution.value[kDriftRate] = 0.0;
    vel = SNvNavSolution{};
    vel.value[kVelN] = v[0];
    vel.value[kVelE] = v[1];
    vel.value[kVelU] = v[2];
    vel.value[kBias] = b;
    vel.value[kDrift] = d;
    NvNavSolutionCopy(&vel, &nav->combined_solution);
    NvNavSolutionCopy(&vel, &nav->saved_sol_b);
    NvNavSolutionCopy(&vel, &nav->saved_sol_a);
    NvNavSolutionCopy(&vel, &nav->saved_sol_c);
    nav->vel_from_lsq = 0;
    nav->vel_hold = 0;
    nav->vel_hold_count = 0;
    NvNavHeightHoldRefresh(nav);
    nav->height_hold_active = 1;
    nav->dynamics_class = 8.0;
    nav->dynamics_class2 = 8.0;
    nav->smoothed_vel_north = v[0];
    nav->smoothed_vel_east = v[1];
    nav->smoothed_speed = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    SetCounts(nav, nPrime);
    // The velocity rotated into ECEF: the point at v from the reference.
    double point[3];
    if (NvLocalToEcef(v, nav->reference_ecef, point, &nav->conversion_work) < 0)
        for (int i = 0; i < 3; ++i) point[i] = nav->reference_ecef[i];
    for (int i = 0; i < 3; ++i) {
        nav->ecef_position[i] = nav->reference_ecef[i];
        nav->ecef_velocity[i] = point[i] - nav->reference_ecef[i];
    }
    nav->ecef_clock[0] = b;
    nav->ecef_clock[2] = d;
    nav->motion_level = 0.0;
    nav->cycle_phase = 1;
    if (nav->opt_external_solution == 1 && nav->platform_type == 2) {
        const double h = std::sqrt(v[0] * v[0] + v[1] * v[1]);
        if (h < static_cast<double>(nav->platform_noise))
            nav->motion_level = 3.0;
        else if (h < 1.2)
            nav->motion_level = 1.0;
    }
}

// Whether the fix's geometry leaves its height to the measurements' noise
// while a height is known: the filters would hold that height from then on.
bool HeightLeftToNoise(const SNvNavRecord* nav) {
    const int32_t n = nav->nav_meas.n_used;
    return nav->height_known && n >= 4 && NvNavFixAltitudeRow(nav, n) == 0 &&
           nav->dop_plain[2] >= kLooseVdop;
}

// The fix again with the altitude row at the known height; the free fix is
// kept when this one fails (false).
bool FixOnKnownHeight(SNvNavRecord* nav, double ref[3], double* sigma) {
    SNvNavSolution& vel = nav->velocity_solution;
    double held[3] = {nav->reference_ecef[0], nav->reference_ecef[1], nav->reference_ecef[2]};
    double bias = 0.0, s = 0.0;
    const int32_t mode = nav->height_aid_mode;
    nav->height_aid_mode = kHeightAidUpToNine;
    const NvStatus r = NvNavInitialFix(nav, &nav->kalman, &nav->kalman.cov, held, &bias, &s);
    nav->height_aid_mode = mode;
    if (r >= 0) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1dc,%4.4f,%4.4f", nav->dop_plain[2],
                   static_cast<double>(nav->aiding_height));
        for (int i = 0; i < 3; ++i) ref[i] = held[i];
        vel.value[kBias] = bias;
        *sigma = s;
        NvNavFixDop(nav, AtLeast(s, 7.0));
    }
    return r >= 0;
}

// The gate judges a fix by the geometry it was solved with: a fix held at
// the known height by the DOPs with its altitude row, as when the caller
// asks for the height to be held. A few satellites on one side give a free
// geometry that would refuse a fix the height pins.
void GateFix(SNvNavRecord* nav, const double ref[3], double sigma, NvStatus r, bool held) {
    const int32_t mode = nav->height_aid_mode;
    if (held) nav->height_aid_mode = kHeightAidUpToNine;
    NvNavFixGate(nav, ref, sigma, r);
    nav->height_aid_mode = mode;
}

// The initialisation path; -6 when the fix failed or was gated out.
NvStatus Initialise(SNvNavRecord* nav, int32_t nPrime, int32_t n) {
    SNvKalmanCov& cov = nav->kalman.cov;
    SNvNavSolution& vel = nav->velocity_solution;
    NvKalmanInitCovariance(&cov, nav->opt_external_solution, 0.0);
    for (int32_t i = 1; i <= 12; ++i)
        for (int32_t j = 1; j <= 12; ++j) cov.p_saved[i][j] = cov.p_comb[i][j];
    nav->height_refresh_pending = 1;
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1db,%7.5f,%7.5f,%7.5f,%4.4f,%i",
               cov.p_comb[1][1], cov.p_comb[4][4], cov.p_comb[7][7], cov.p_vel[2][2], nPrime);
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1da,%7.5f,%7.5f,%7.5f,%4.4f,%i",
               cov.p_vel[5][5], cov.p_vel[8][8], cov.p_vel[11][11], cov.p_comb[10][10], nPrime);
    NvNavStoreVelocityEpoch(nav, vel.value[kVelN], vel.value[kVelE], vel.value[kVelU], 0);

    if (nav->opt_external_solution == 1) {
        const SNvNavExternalSolution& ext = nav->ext_solution;
        for (int i = 0; i < 3; ++i) nav->reference_ecef[i] = ext.ecef[i];
        vel.value[kVelN] = ext.velocity[0];
        vel.value[kVelE] = ext.velocity[1];
        vel.value[kVelU] = ext.velocity[2];
        vel.value[kBias] = 0.0;
        vel.value[kDrift] = ext.clock_drift;
        nav->accuracy_estimate = 0.0f;
        nav->dop_aided[0] = ext.mean_dop;
        nav->state_restored = 1;
        nav->comb_reset_flag = 0;
        nav->vel_copy_pending = 0;
    } else {
        nav->state_restored = 0;
        int16_t accepted = 0;
        bool impossible = false;
        double ref[3] = {nav->reference_ecef[0], nav->reference_ecef[1], nav->reference_ecef[2]};
        double sigma = 0.0;
        const NvStatus r = NvNavInitialFix(nav, &nav->kalman, &cov, ref, &vel.value[kBias], &sigma);
        NvNavFixDop(nav, AtLeast(sigma, 7.0));
        const bool held = r >= 0 && HeightLeftToNoise(nav) && FixOnKnownHeight(nav, ref, &sigma);
        GateFix(nav, ref, sigma, r, held);
        if (nav->nav_meas.n_used < 3) {
            // No fix and no Doppler velocity: start at rest and initialise again.
            vel.value[kVelN] = vel.value[kVelE] = vel.value[kVelU] = 0.0;
            nav->comb_reset_flag = 1;
            nav->vel_copy_pending = 1;
            nav->vel_bad_count = 3;
            nav->vel_trust = kNvVelUntrusted;
            nav->accuracy_estimate = static_cast<float>(sigma);
            NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1d5,%3.5f,%3.5f,%3.5f,%2.3f,%i,%i,%i",
                       nav->reference_ecef[0], nav->reference_ecef[1], nav->reference_ecef[2],
                       sigma, nav->nav_meas.n_used, nav->comb_reset_flag, nav->vel_copy_pending);
        } else if (r < 0 || nav->comb_reset_flag != 0) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_DATA, "", "a1d3");
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1d0,%4.4f,%4.4f", nav->dop_aided[0],
                       sigma);
            vel.value[kBias] = 0.0;
            return ENvGeneralError;
        } else {
            accepted = FirstFixVelocity(nav, sigma, vel.value[kBias], &impossible);
            // Channels whose Dopplers fit no possible velocity track something
            // else, and their code phases with it: the fix is refused as a
            // gated one, before it is published or lends the filters its height.
            if (impossible) {
                NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_DATA, "", "a1d3");
                NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1d0,%4.4f,%4.4f",
                           nav->dop_aided[0], sigma);
                vel.value[kBias] = 0.0;
                return ENvGeneralError;
            }
        }
        if (nav->hold_request == 1) {
            NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "",
                       "a1d4,%7.5f,%7.5f,%7.5f,%4.4f,%4.4f,%3.3f,%i", vel.value[kVelN],
                       vel.value[kVelE], vel.value[kVelU], vel.value[kBias], vel.value[kDrift],
                       sigma, accepted);
            NvNavInitialCourse(nav->work_pad, nav, &vel.value[kBias], accepted, sigma);
            nav->comb_clock_bias = vel.value[kBias];
        }
    }
    Finalise(nav, nPrime, n);
    NvKalmanInitCovariance(&cov, nav->opt_external_solution, nav->motion_level);
    NvMatZero(cov.q_vel, 12, 12);
    NvMatZero(cov.q_comb, 12, 12);
    NvKalmanInitProcessNoise(&cov, AtLeast(nav->dt, 0.001));
    return ENvOk;
}

NvStatus Track(SNvNavRecord* nav) {
    SNvNavSolution& vel = nav->velocity_solution;
    SNvNavSolution& comb = nav->combined_solution;
    vel.value[kPosN] = vel.value[kPosE] = vel.value[kPosU] = 0.0;
    nav->restore_request = 0;
    nav->restore_request2 = 0;
    if (nav->height_refresh_pending == 1) {
        nav->height_refresh_pending = 0;
        NvNavHeightHoldRefresh(nav);
    }
    double local[3];
    NvEcefDifferenceToLocal(nav->ecef_position, nav->reference_ecef, local);
    comb.value[kPosN] = local[0];
    comb.value[kPosE] = local[1];
    comb.value[kPosU] = local[2];
    if (std::fabs(vel.value[kBias]) > kClockBiasLimit) vel.value[kBias] = 0.0;
    if (std::fabs(comb.value[kBias]) > kClockBiasLimit) comb.value[kBias] = 0.0;
    if (NvNavSolutionCheckBounds(&comb) < 0 || NvNavSolutionCheckBounds(&vel) < 0) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1cZ");
        return ENvGeneralError;
    }
    return ENvOk;
}

}  // namespace

NvStatus NvNavVelocityAcceptable(int16_t n, int16_t k, SNvNavRecord* nav, double product,
                                 int16_t* flag) {
    const int16_t h = nav->hold_request;
    if (h == 0) {
        *flag = 1;
    } else {
        *flag = 1;
        if (n - k < 5 || (n > 7 && static_cast<float>(n - k) / static_cast<float>(n) < 0.63f))
            *flag = 0;
    }
    if (product > 70.0 && h == 1) *flag = 0;
    return ENvOk;
}

NvStatus NvNavSolutionCheckBounds(const SNvNavSolution* s) {
    struct Term {
        int field;
        const char* tag;
    };
    static constexpr Term kTerms[] = {{kPosE, "a1fi"},      {kPosN, "a1fi"}, {kPosU, "a1fi"},
                                      {kVelE, "a1fh"},      {kVelN, "a1fh"}, {kVelU, "a1fh"},
                                      {kAccE, "a1fg"},      {kAccN, "a1fg"}, {kAccU, "a1fg"},
                                      {kDriftRate, "a1ff"}, {kDrift, "a1ff"}};
    for (const Term& t : kTerms) {
        if (!(std::fabs(s->value[t.field]) <= kBoundsLimit)) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "%s", t.tag);
            return ENvGeneralError;
        }
    }
    return ENvOk;
}

NvStatus NvKalmanClearNoise(SNvKalman* k, SNvKalmanCov* cov, int32_t initialise) {
    if (initialise == 1) {
        NvMatZero(cov->q_vel, 12, 12);
        NvMatZero(cov->q_comb, 12, 12);
    }
    const int32_t n = std::clamp<int32_t>(cov->n_meas, 0, kMaxFilterMeas);
    NvMatZero(cov->r_vel, n, n);
    NvMatZero(cov->r_comb, 2 * n, 2 * n);
    // aux60 holds 60 rows: 2 N' rows would run past it.
    NvMatZero(cov->aux60, std::min(2 * n, 60), 2);
    NvMatZero(k->transition, 12, 12);
    NvMatZero(k->transition_t, 12, 12);
    return ENvOk;
}

NvStatus NvNavSatelliteToLocal(const double position[3], const double velocity[3],
                               const double reference[3], double localPosition[3],
                               double localVelocity[3]) {
    NvEcefDifferenceToLocal(position, reference, localPosition);
    const double moved[3] = {velocity[0] + reference[0], velocity[1] + reference[1],
                             velocity[2] + reference[2]};
    NvEcefDifferenceToLocal(moved, reference, localVelocity);
    return ENvOk;
}

NvStatus NvNavHeightHoldRefresh(SNvNavRecord* nav) {
    if (nav->nav_meas.n_used >= 4) {
        nav->height_hold_score = 4.0f;
        NvEcefToGeodetic(nav->reference_ecef, nav->fix_geodetic);
        const float h = static_cast<float>(nav->fix_geodetic[2]);
        nav->hold_height = h;
        // A height the geometry leaves loose is no height to aid fixes with.
        if (nav->dop_plain[2] < kLooseVdop) {
            nav->aiding_height = h;
            nav->height_known = 1;
        }
    } else {
        nav->hold_height = nav->aiding_height;
        nav->height_hold_score = 12.0f;
    }
    return ENvOk;
}

void NvNavStoreVelocityEpoch(SNvNavRecord* nav, double, double, double, int16_t) {
    NvNavEpochVelocitySigmas(&nav->nav_meas, &nav->kalman.row_contribution[1], kEpochSigmaSpeed);
    const double zeros[32] = {};
    NvLsqVelocityStoreEpoch(nav->work_pad, nav->work_pad_size, &nav->meas_corr[1], nav->meas_los,
                            nav->nav_meas.used_satellites, nav->meas_history,
                            &nav->kalman.row_contribution[1],
                            &nav->kalman.row_contribution[kEpochExtraEntry], zeros,
                            nav->reference_ecef, nav->nav_meas.n_used);
}

NvStatus TrackingNavSolutionInit(uintptr_t, void* context, NvStatus, uintptr_t) {
    auto* nav = static_cast<SNvNavRecord*>(context);
    if (nav->comb_status == -1) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1dg,%i,%i", -1,
                   nav->meas_set != nullptr ? static_cast<int>(nav->meas_set->seconds) : 0);
        return ENvGeneralError;
    }
    const int32_t n = nav->nav_meas.used_satellite_count;
    const int32_t nPrime = std::min(n, kMaxFilterMeas);
    SetCounts(nav, nPrime);
    if (nPrime < 1) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1dd,%i,%i", nPrime, nPrime);
        nav->comb_status = -1;
        nav->vel_status = -1;
        return ENvGeneralError;
    }
    if (nav->cycle_disabled == 0) NvNavHeightCheck(nav, &nav->kalman);
    SetCounts(nav, nPrime);
    LayOut(nav, nPrime, n);
    NvKalmanClearNoise(&nav->kalman, &nav->kalman.cov, nav->cycle_disabled);

    const NvStatus path = nav->cycle_disabled == 1 ? Initialise(nav, nPrime, n) : Track(nav);
    if (path < 0) return path;

    ++nav->cycle_count;
    ++nav->cycles_since_reset;
    nav->comb_used_sats = static_cast<int16_t>(n);
    const SNvNavSolution& vel = nav->velocity_solution;
    NvKalmanInitMeasurementNoise(
        &nav->kalman.cov, &nav->nav_meas, 2,
        std::sqrt(vel.value[kVelN] * vel.value[kVelN] + vel.value[kVelE] * vel.value[kVelE]));
    double dt = 0.0;
    if (NvNavHistoryTimeStep(nav->meas_history, &nav->meas_set_newest, &nav->meas_set_previous,
                             nullptr, &dt) < 0) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1cX");
        nav->comb_status = -1;
        nav->vel_status = -2;
        return ENvGeneralError;
    }
    nav->dt = dt;
    return NvKalmanSetTransition(&nav->kalman, dt);
}
