// Sizes, attachment and reset of the navigation record.
#include <cstring>

#include "NvDspServices.h"
#include "NvLog.h"
#include "NvSatStateService.h"
#include "trnNavRecord.h"

namespace {

constexpr float kFixedPlatformNoise = 0.3f;
constexpr float kPerHour = 1.0f / 3600.0f;
constexpr float kHumidity = 60.0f;

// Noise of a platform type; an unknown type is taken as type 0.
bool PlatformNoise(int32_t type, uint16_t param, float* noise) {
    // Type 2 scales its parameter from per hour to per second: 36 gives 0.01. The other types
    // ignore the parameter.
    if (type == 2) {
        *noise = static_cast<float>(param) * kPerHour;
        return true;
    }
    *noise = kFixedPlatformNoise;
    return type == 0 || type == 1;
}

}  // namespace

// The caller provides this many bytes for the record that NvNavAttach and NvNavReset receive as an
// untyped pointer.
uint32_t NvNavGetRecordSize(void) {
    return sizeof(SNvNavRecord);
}
uint32_t NvKalmanGetObjectSize(void) {
    return sizeof(SNvKalman);
}

// Only replaces the pointers and leaves the rest of the record as it was, so a kept record can go
// on with new buffers. The blocks are not copied and must outlive their use through the record.
NvStatus NvNavAttach(void* record, uint8_t* workPad, uint32_t workPadSize, void* satDatabase,
                     SNvHistory* history, void* config) {
    if (record == nullptr) return ENvInvalidArgument;
    auto* nav = static_cast<SNvNavRecord*>(record);
    nav->meas_history = history;
    nav->nav_config = config;
    nav->work_pad = workPad;
    nav->work_pad_size = workPadSize;
    nav->sat_database = satDatabase;
    return ENvOk;
}

// An unknown type is logged and stored as type 0, and the call still succeeds. Unlike NvNavReset,
// this leaves platform_mode alone.
NvStatus NvNavSetPlatformType(void* record, int32_t platformType, uint16_t platformParam) {
    if (record == nullptr) return ENvInvalidArgument;
    auto* nav = static_cast<SNvNavRecord*>(record);
    if (!PlatformNoise(platformType, platformParam, &nav->platform_noise)) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_DATA, "", "a1fj,%i", platformType);
        platformType = 0;
    }
    nav->platform_type = platformType;
    return ENvOk;
}

// Brings the record to its starting state in a fixed order: save the survivors, clear if asked,
// then set the starting values. Unless clear is 1, fields not assigned here, cycle_count among
// them, keep their contents. The return value reports the ionosphere data only; apart from a null
// record, the reset is carried out even when it is negative.
NvStatus NvNavReset(void* record, uint8_t* workPad, uint32_t workPadSize, void* satDatabase,
                    float clockDrift, double x, double y, double z, SNvHistory* history,
                    int32_t platformType, uint16_t platformParam, void* config, int32_t clear,
                    int16_t initHeight, int32_t keepDriftOff, int32_t mode) {
    if (record == nullptr) return ENvInvalidArgument;
    auto* nav = static_cast<SNvNavRecord*>(record);
    // What survives the reset.
    const double combClockBias = nav->comb_clock_bias;
    const double clockDriftKept = nav->clock_drift_d;
    const int16_t heightCheckArmed = nav->height_check_armed;
    const float heightStatsValue = nav->height_check_stats_value;
    const int16_t heightStatsCount = nav->height_check_stats_count;

    // Has to stand between the copies above and the assignments below, or it would wipe one or the
    // other.
    if (clear == 1) std::memset(static_cast<void*>(nav), 0, sizeof *nav);

    nav->clock_drift = clockDrift;
    nav->sat_database = satDatabase;
    nav->work_pad = workPad;
    nav->work_pad_size = workPadSize;
    nav->fusion.initialised = 0;
    nav->reference_ecef[0] = x;
    nav->reference_ecef[1] = y;
    nav->reference_ecef[2] = z;
    nav->meas_history = history;
    nav->nav_config = config;

    if (!PlatformNoise(platformType, platformParam, &nav->platform_noise)) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_DATA, "", "a1dG,%i", platformType);
        platformType = 0;
    }

    nav->vel_screen_threshold = 3.0;
    nav->failure_count = 0;
    nav->comb_clock_bias = combClockBias;
    nav->screen_threshold = 200.0f;
    // Navigation starts disabled. The first good cycle that TrackingNavSolutionManagerTerminate
    // publishes normally clears the flag and, on the way, raises a clock adjustment request.
    nav->cycle_disabled = 1;
    nav->accuracy_estimate = 30.0f;
    nav->platform_type = platformType;
    nav->platform_mode = platformType;
    nav->empty_cycles = 0;
    // With this flag and vel_copy_pending at zero, the first cycle does not act on a request left
    // from before the reset.
    nav->comb_reset_flag = 0;
    nav->vel_copy_pending = 0;
    nav->vel_trust_smoothed = 0.0;
    nav->vel_direction = 0.0;
    nav->heading_degrees = 0.0;
    nav->vel_from_lsq = 0;
    nav->state_restored = 0;

    // Zero is the value that keeps the drift. With any other value, a cleared record starts with
    // clock_drift_d at 0, while clock_drift holds the argument in both cases.
    if (keepDriftOff == 0) nav->clock_drift_d = clockDriftKept;

    if (mode == 6) {  // hot start over several snapshots keeps its height check
        // Matters only after a clear; without one these three fields still hold the same values.
        nav->height_check_armed = heightCheckArmed;
        nav->height_check_stats_value = heightStatsValue;
        nav->height_check_stats_count = heightStatsCount;
    }

    // A height nobody knows is not held: the navigation waits for a fix of
    // its own (four satellites or more) before it aids a fix with a height.
    nav->height_known = initHeight != kNvNavHeightUnknown ? 1 : 0;
    // A height of 120 goes into all four height fields. An unknown one leaves 0 in three of them
    // and 50 in hold_height, so height_known must be asked before a 0 is read as a height.
    const float height = nav->height_known ? static_cast<float>(initHeight) : 0.0f;
    nav->height_check_result = height;
    nav->aiding_height = height;
    nav->height_ref = height;
    nav->previous_fix_time.week = 0;
    nav->hold_countdown = 0;
    nav->height_hold_active = 0;
    nav->height_hold_score = 0.0f;
    nav->height_sat_ref = -1;
    nav->hold_height = nav->height_known ? height : 50.0f;
    // Allows the publishing step to disable navigation after repeated failed and empty cycles.
    nav->opt_bit4 = 1;
    nav->dop_aided[0] = nav->dop_aided[1] = nav->dop_aided[2] = 0.0;
    nav->height_aid_mode = 0;
    nav->fix_ring_count = 0;
    nav->hold_request = 0;
    nav->restore_request = 0;
    nav->restore_request2 = 0;
    nav->cov_restore_pending = 0;
    nav->height_loose_count = 0;
    nav->height_check_runs = 0;
    nav->height_history_count = 0;
    nav->divergence_reported = 0;
    nav->comb_reset_flag2 = 0;
    nav->comb_diverged = 0;
    nav->previous_fix_time.seconds = 0;
    nav->previous_fix_time.nanoseconds = 0;

    const SNvIonosphere* ionosphere = nullptr;
    if (NvSatStateServiceGet()->getIonosphere(satDatabase, &ionosphere) < 0 ||
        ionosphere == nullptr) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1dE");
        // A failed call may have left something in the pointer, so it is cleared before the
        // conversion gets it.
        ionosphere = nullptr;
    }
    SNvIonosphereCoefficients coefficients{};
    const NvStatus status = NvAidingIonosphereToDouble(ionosphere, &coefficients);
    // On failure the model keeps its former contents, which are zeros after a clear.
    if (status == ENvOk) {
        nav->iono_model.week = coefficients.week;
        nav->iono_model.time = coefficients.timeOfData;
        for (int i = 0; i < 4; ++i) {
            nav->iono_model.alpha[i] = coefficients.alpha[i];
            nav->iono_model.beta[i] = coefficients.beta[i];
        }
    }

    NvTroposphereInit(&nav->tropo_model, kHumidity);
    nav->clock_adjust_request = 0;
    // Both older reference positions start equal to reference_ecef, so none of the three holds a
    // place from before the reset.
    for (int i = 0; i < 3; ++i) {
        const double v = i == 0 ? x : i == 1 ? y : z;
        nav->previous_reference_ecef[i] = v;
        nav->fallback_reference_ecef[i] = v;
    }
    return status;
}
