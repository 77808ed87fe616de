// The navigation record: all state of the tracking navigation, one per engine,
// placed by the engine core behind its context; and the entry points through
// which the core and the acquisition flows size, attach and reset it.
#pragma once

#include <cstdint>

#include "NvDspServices.h"
#include "NvFmMeasurement.h"
#include "NvGeodesy.h"
#include "NvHistory.h"
#include "NvNavTracking.h"
#include "NvOrbit.h"
#include "NvSatPrediction.h"
#include "NvTime.h"
#include "trnAtmosphere.h"
#include "trnKalman.h"
#include "trnMeasurements.h"

constexpr int kNvNavPrnSlots = 33;  // records by PRN 0..32

// Cached elevation and azimuth of one satellite for the prediction.
struct SNvElevAzCacheEntry {
    float azimuth;    // rad, clockwise from north
    float elevation;  // rad
    SNvGpsTime time;  // of the computation; week 0 = empty
};

struct SNvNavHeadingSlot {
    double heading;  // rad from east towards north
    int32_t stamp;   // cycle_count - 1 when stored
};

struct SNvNavRingEpoch {
    double time;   // s of week
    double east;   // m
    double north;  // m
};

// State of the low-speed position and heading smoother.
struct SNvFusionState {
    int32_t epoch;
    int16_t hold_countdown;
    int16_t initialised;  // cleared by every reset
    int16_t heading_slot;
    double turn_block;
    double east_window;
    double north_window;
    double speed_estimate;  // m/s
    double raw_heading;     // rad
    double filtered_heading;
    double confirm_countdown;
    double coast_budget;
    double coasting;
    double cos_lat0;
    double track_a[3];
    double track_a_last[3];
    double track_a_hold[3];
    double track_b[3];
    double track_b_last[3];
    double track_b_hold[3];
    double fit_time[13];
    double fit_value[13];
    SNvNavRingEpoch ring[13];
    SNvNavHeadingSlot headings[5];
    double smoothed_height;  // m
    int16_t height_countdown;
    // Longitude of the first epoch: the flat frame keeps longitudes relative
    // to it, so that a track across 180 degrees stays continuous.
    double lon0;
};

struct SNvNavTime {
    int16_t week;
    uint32_t seconds;
    uint32_t nanoseconds;
};

struct SNvNavRecord {
    SNvHistory* meas_history;  // six SNvVelocityEpoch entries
    SNvNavSolution velocity_solution;
    SNvNavSolution combined_solution;
    double ecef_position[3];  // m
    double ecef_velocity[3];  // m/s
    double ecef_acceleration[3];
    double ecef_clock[3];
    SNvNavMeasurements nav_meas;
    SNvMeasurementSet meas_set_newest;
    SNvMeasurementSet meas_set_previous;
    uint8_t init_work[2048];  // work of the tracking initialisation
    SNvKalman kalman;
    SNvKalmanCovArena kalman_cov_arena;
    SNvLocalScratch conversion_work;             // local-to-ECEF conversion scratch
    SNvSatState sat_state[kNvNavPrnSlots];       // by PRN: this cycle's measured satellites
    SNvSatState pred_sat_state[kNvNavPrnSlots];  // by PRN: the visible-satellite prediction
    double meas_corr[kNvMaxMeasurements + 1]
                    [3];  // entry k+1: local north, east, up of measurement k (m)
    double meas_los[kNvMaxMeasurements][3];  // local satellite velocity (m/s)
    double sat_pos[kNvMaxMeasurements][3];   // ECEF (m)
    double sat_vel[kNvMaxMeasurements][3];   // ECEF (m/s)
    double reference_ecef[3];                // origin of the filters' local frame (m)
    double fix_geodetic[3];
    double output_geodetic[3];
    double previous_reference_ecef[3];
    double fallback_reference_ecef[3];
    void* fusion_work[4];
    uint8_t fusion_work_bytes[16];
    SNvMeasurementSet* meas_set;  // the running cycle's set
    void* result;                 // the caller's SNvNavResult of the running cycle
    SNvNavTime fix_time;
    SNvNavTime previous_fix_time;
    double dt;                               // s
    float clock_drift;                       // m/s
    float iono_delay[kNvNavMeasSlots];       // m
    float tropo_delay[kNvNavMeasSlots];      // m
    float atmo_corr_by_prn[kNvNavPrnSlots];  // m, by PRN
    double scratch60[60];
    double comb_range_bias;
    double smoothed_speed;
    double vel_trust_smoothed;
    double vel_direction;  // rad
    double last_heading;
    int32_t cycle_count;
    int32_t cycles_since_reset;
    int16_t cycle_disabled;
    int16_t height_refresh_pending;
    int16_t vel_filter_used;
    uint8_t* work_pad;
    uint32_t work_pad_size;
    void* sat_database;  // the satellite state service's context
    SNvFusionState fusion;
    double dynamics_class;
    double dynamics_class2;
    double smoothed_vel_east;   // m/s
    double smoothed_vel_north;  // m/s
    int16_t prev_excluded[2];
    int16_t comb_status;
    int16_t vel_status;
    double published_clock_bias;     // m
    double published_clock_seconds;  // s
    float platform_noise;
    int16_t cycle_phase;  // 1..32
    int16_t empty_cycles;
    int16_t failure_count;
    uint32_t clock_to_result;
    void* nav_config;
    float screen_threshold;
    double vel_screen_threshold;
    double motion_level;
    double vel_trust;
    double dop_aided[3];
    double dop_plain[3];
    int16_t comb_used_sats;
    double vel_ring[5][2];
    double prev_speed;
    int16_t vel_ring_pos, vel_ring_full, motion_count;
    int16_t vel_bad_count;
    int16_t comb_reset_flag;
    int16_t vel_copy_pending;
    int16_t comb_inflate_hold;
    float comb_outlier_sum;
    int16_t comb_outlier_score;
    uint32_t opt_bit2;
    float accuracy_estimate;
    SNvNavExternalSolution ext_solution;
    uint32_t opt_external_solution;
    double heading_degrees;
    int16_t vel_from_lsq;
    int16_t vel_hold_count;
    int16_t hold_countdown;
    SNvNavSolution saved_sol_a, saved_sol_b, saved_sol_c;
    int16_t vel_hold;
    int16_t state_restored;
    double comb_clock_bias;  // m; kept across every reset
    double clock_drift_d;    // kept unless the reset's keep flag says otherwise
    float aiding_height;     // m
    int16_t height_known;  // 1: aiding_height comes from the host, a saved fix or a fix of this run
    SNvIonoModel iono_model;
    int16_t height_hold_active;
    float height_hold_score;
    int16_t height_sat_ref;
    float hold_height;
    float height_ref;
    uint32_t opt_bit4;
    int32_t height_aid_mode;
    int16_t comb_inflated;
    int16_t comb_disagrees;  // 1: most pseudoranges refuse this cycle's position
    int16_t comb_moved;      // 1: they agreed on another position, taken this cycle
    int16_t height_sigma;    // m
    double saved_ecef_position[3];
    double saved_velocity[3];
    double saved_course;
    double saved_clock_drift;
    double saved_clock_bias;
    uint8_t height_history[55][40];
    int16_t fix_ring_count;
    int16_t hold_request, restore_request, restore_request2;
    int16_t cov_restore_pending, height_loose_count;
    SNvTropoModel tropo_model;
    SNvDelayCacheEntry delay_cache[kNvDelayCacheEntries];
    SNvElevAzCacheEntry elev_az_cache[kNvNavPrnSlots];
    uint32_t option_flags;
    double latency;  // s
    int16_t height_check_runs, height_check_armed, height_history_count;
    int16_t divergence_reported;
    int32_t height_check_state;
    float height_check_result;  // m
    float height_check_stats_value;
    int16_t height_check_stats_count;
    int32_t platform_type;
    int32_t platform_mode;
    int16_t comb_reset_flag2;
    int16_t vel_suspect_count;
    float dop_ring[40];
    int16_t dop_ring_pos;
    int16_t comb_diverged;
    int16_t dop_rows;
    uint8_t clock_adjust_request;
    int16_t opt_bit7, opt_bit8;
    int16_t wide_screen;
};

NvStatus NvNavAttach(void* record, uint8_t* workPad, uint32_t workPadSize, void* satDatabase,
                     SNvHistory* history, void* config);
