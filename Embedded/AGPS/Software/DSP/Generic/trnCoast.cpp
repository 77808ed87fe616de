// Coasting and extrapolation with the constant-acceleration model, from a
// state of velocities and clock only.
#include "trnCoast.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "MathUtiles.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "trnFusion.h"

namespace {

constexpr double kWeek = 604800.0;
constexpr double kMaxCoastSpeed = 80.0;
// Fixed value reported with an extrapolated fix, where no satellite geometry is evaluated.
constexpr double kExtrapolatedPdop = 8.8;

bool Tiny(double v) {
    return std::fabs(v) < 1e-9;
}

}  // namespace

NvStatus NvNavFixTimeStep(const SNvNavTime* fixTime, const SNvNavTime* previousFixTime,
                          double* dt) {
    double d =
        (static_cast<double>(fixTime->seconds) + static_cast<double>(fixTime->nanoseconds) * 1e-9) -
        (static_cast<double>(previousFixTime->seconds) +
         static_cast<double>(previousFixTime->nanoseconds) * 1e-9);
    // Differences within 50 s of a whole week count as a week crossing: 5 after 604795 gives
    // -604790, corrected to 10. The mirrored case stays a small negative step.
    if (d > 604750.0) d -= kWeek;
    if (d < -604750.0) d += kWeek;
    // A step of zero or less is logged but still written with ENvOk, so callers have to test dt
    // themselves.
    if (d <= 0.0) NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1g6");
    *dt = d;
    return ENvOk;
}

// The transition must already be set for the wanted dt. Positions and accelerations start at zero,
// so the predicted positions are displacements from the local origin. State rows run east, north,
// up while velocity runs north, east, up, hence the crossed indices 1 and 0.
NvStatus NvKalmanPredictFromVelocity(SNvKalman* k, const double velocity[3], double clockBias,
                                     double clockDrift) {
    NvMatZero(k->state, kNvKalmanStates, 1);
    k->state[2][1] = velocity[1];
    k->state[5][1] = velocity[0];
    k->state[8][1] = velocity[2];
    k->state[10][1] = clockBias;
    k->state[11][1] = clockDrift;
    NvMatMultiply(k->state_pred, k->transition, k->state, kNvKalmanStates, kNvKalmanStates,
                  kNvKalmanStates, 1);
    return ENvOk;
}

NvStatus NvNavCoastSolution(SNvNavRecord* nav) {
    if (nav->cycle_disabled == 1) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1gv");
        nav->vel_status = -2;
        nav->comb_status = -1;
        return ENvGeneralError;
    }
    SNvKalman* k = &nav->kalman;
    NvKalmanLayout(k);
    NvKalmanCovLayout(&k->cov, &nav->kalman_cov_arena, k->cov.n_meas);
    double dt = 0.0;
    NvNavFixTimeStep(&nav->fix_time, &nav->previous_fix_time, &dt);
    // Without forward time there is nothing to carry: the combined solution stays as it was and
    // the caller gets ENvOk.
    if (dt <= 0.0) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1gw,%5.5f", dt);
        return ENvOk;
    }
    NvKalmanSetTransition(k, dt);

    const SNvNavSolution& from =
        nav->vel_trust < 1.2 ? nav->velocity_solution : nav->combined_solution;
    // theta opens from the east component toward the north one, which is why the sine goes with
    // v[0] below. It takes effect from cycle count 13, when the velocity is rebuilt from speed and
    // heading.
    const double theta = nav->cycle_count > 10 && nav->cycle_disabled == 0
                             ? nav->last_heading
                             : std::atan2(from.value[3], from.value[4]);
    // With motion_level above 1.0 the velocity stays zero and the position is held.
    double v[3] = {0.0, 0.0, 0.0};
    if (!(nav->motion_level > 1.0)) {
        if (nav->cycle_count <= 12) {
            v[0] = from.value[3];
            v[1] = from.value[4];
        } else {
            v[0] = nav->fusion.speed_estimate * std::sin(theta);
            v[1] = nav->fusion.speed_estimate * std::cos(theta);
        }
        const double w = std::sqrt(v[0] * v[0] + v[1] * v[1]);
        const double upLimit = w * 0.3333333333333333;
        const double up = nav->velocity_solution.value[5];
        // Vertical speed comes from the velocity solution even when the horizontal part does not,
        // and is held to a third of the horizontal speed: at 12 m/s, -6 becomes -4.
        v[2] = std::fabs(up) > upLimit ? (up >= 0.0 ? upLimit : -upLimit) : up;
        // The horizontal part is set to 80 m/s and the climb dropped. Since v[2] is at most w / 3,
        // this needs w above about 75.9, so the division by w cannot meet zero.
        if (std::sqrt(v[2] * v[2] + w * w) > kMaxCoastSpeed) {
            v[0] *= kMaxCoastSpeed / w;
            v[1] *= kMaxCoastSpeed / w;
            v[2] = 0.0;
        }
    }
    if (nav->wide_screen == 1)
        for (double& c : v) c *= 0.95;

    NvKalmanPredictFromVelocity(k, v, nav->comb_clock_bias, static_cast<double>(nav->clock_drift));
    SNvNavSolution& comb = nav->combined_solution;
    // The solution is ordered north, east, up and the state east, north, up. These values must be
    // in place before NvKalmanFuseSolutions runs on the record.
    comb.value[0] = k->state_pred[4][1];
    comb.value[1] = k->state_pred[1][1];
    comb.value[2] = k->state_pred[7][1];
    comb.value[9] = k->state_pred[10][1];
    const NvStatus status = NvKalmanFuseSolutions(nav);
    NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1gu,%i",
               static_cast<int>(nav->fix_time.seconds));
    return status;
}

NvStatus NvKalmanExtrapolateSolution(uint8_t* workArea, uint32_t workAreaSize, const double* ecef,
                                     double dt, SNvNavResult* result, uint32_t mode,
                                     const SNvGpsTime* time, uint16_t satellitesUsed) {
    const char* fn = "NvKalmanExtrapolateSolution";
    void* place = workArea;
    // A null buffer counts as no room. std::align then moves place to the first aligned byte and
    // fails if an SNvKalman no longer fits behind it.
    size_t room = workArea == nullptr ? 0 : workAreaSize;
    // The object needs double alignment; a buffer that does not have it
    // loses the bytes in front of the first aligned one.
    if (workArea == nullptr || ecef == nullptr || result == nullptr ||
        std::align(alignof(SNvKalman), sizeof(SNvKalman), place, room) == nullptr) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, fn, "a1gt");
        return ENvGeneralError;
    }
    if (mode == 1) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, fn, "a1gs");
        return ENvGeneralError;
    }
    // Written as a negation so that a NaN step is refused too.
    if (!(dt > 0.0)) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, fn, "a1gr,%5.5f", dt);
        return ENvGeneralError;
    }
    // Clearing comes before the matrix pointers are set, as they live in the same object. Only the
    // matrices assigned below are set up; other pointers stay zeroed, so routines needing them
    // cannot run on this object.
    NvMemoryZero(place, sizeof(SNvKalman));
    auto* k = static_cast<SNvKalman*>(place);
    k->transition = NvNrArenaMatrix(kNvKalmanStates, kNvKalmanStates, k->arena.transition);
    k->transition_t = NvNrArenaMatrix(kNvKalmanStates, kNvKalmanStates, k->arena.transition_t);
    k->state = NvNrArenaMatrix(kNvKalmanStates, 2, k->arena.state);
    k->state_pred = NvNrArenaMatrix(kNvKalmanStates, 2, k->arena.state_pred);
    k->scratch_nn1 = NvNrArenaMatrix(kNvKalmanStates, kNvKalmanStates, k->arena.scratch_nn1);
    k->scratch_nn2 = NvNrArenaMatrix(kNvKalmanStates, kNvKalmanStates, k->arena.scratch_nn2);
    k->n_states = kNvKalmanStates;

    NvKalmanSetTransition(k, dt);
    // The clock terms are zero because only the position is used afterwards. The result's velocity
    // is read and left unchanged.
    const NvStatus status = NvKalmanPredictFromVelocity(k, result->velocity, 0.0, 0.0);
    const double step[3] = {k->state_pred[4][1], k->state_pred[1][1], k->state_pred[7][1]};
    double moved[3];
    SNvLocalScratch scratch;
    // The last use of ecef, ahead of the writes to the result, so a caller may pass result->ecef
    // as the starting point.
    NvLocalToEcef(step, ecef, moved, &scratch);
    NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, fn, "a1gq,%i,%f,%f,%f",
               time != nullptr ? static_cast<int>(time->seconds) : 0, moved[0], moved[1], moved[2]);
    // Three coordinates near zero mean the Earth's centre, which is no receiver position. The fix
    // state is withdrawn and the other result fields keep their previous values.
    if (Tiny(moved[0]) && Tiny(moved[1]) && Tiny(moved[2])) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, fn, "a1gp,%f,%f,%f", moved[0], moved[1],
                   moved[2]);
        result->fixState = kNvFixStateNoFix;
        return ENvGeneralError;
    }
    double geo[3];
    NvEcefToGeodetic(moved, geo);
    result->latitude = geo[0];
    result->longitude = geo[1];
    result->pdop = kExtrapolatedPdop;
    result->fixState = kNvFixStateFix;
    result->satellitesUsed = satellitesUsed;
    // Copies 24 bytes, so result->ecef has to hold three doubles.
    std::memcpy(result->ecef, moved, sizeof moved);
    return status;
}
