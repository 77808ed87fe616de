// The last state of every tracking cycle.
#include "trnPublish.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "NvLog.h"
#include "trnCoast.h"

namespace {

// Turns a clock bias in metres into seconds, being one over the speed of light: 299.792458 m
// becomes 1 microsecond.
constexpr double kSecondsPerMetre = 3.33564095198e-09;
constexpr double kDegrees = 57.29577951308232;
constexpr double kCoastedHdop = 60.0;
constexpr double kSavedPdop = 50.0;
// Lies just under the int32_t limit of 2147483647, so NvNavAdvanceCycle can fold a counter back
// before it overflows.
constexpr int32_t kCycleWrap = 2140000000;

SNvNavResult* Result(SNvNavRecord* nav) {
    return static_cast<SNvNavResult*>(nav->result);
}

void CopySatellites(SNvNavRecord* nav, SNvNavResult* r, int32_t count) {
    // The list has 21 places; the count keeps the number used.
    const int32_t n = std::clamp<int32_t>(count, 0, static_cast<int32_t>(kNvNavUsedListSize));
    // Places from n onwards keep what an earlier call wrote, so a reader must go by
    // satellitesUsed.
    for (int32_t i = 0; i < n; ++i)
        r->satellitesUsedList[i] = static_cast<uint8_t>(nav->nav_meas.used_satellites[i]);
}

bool Tiny(double v) {
    return std::fabs(v) < 1e-9;
}

// Elements 3 and 4 hold the north and east velocity. When both are near zero there is no direction
// to compute, and HeadingDegrees answers 90, due north.
bool NoHorizontalVelocity(const SNvNavSolution& v) {
    return Tiny(v.value[4]) && Tiny(v.value[3]);
}

// Heading angle in degrees from east towards north.
double HeadingDegrees(SNvNavRecord* nav, bool coasted) {
    // A disabled or coasted cycle derives the heading from a velocity vector. Otherwise
    // last_heading, in radians, is converted; before cycle 15 a value of exactly 0.0 counts as not
    // yet set and yields 90 or 0. A motion_level above 0 works against movement here and also
    // yields 90.
    const SNvNavSolution& v = nav->velocity_solution;
    if (nav->cycle_disabled == 1 || coasted) {
        if (nav->motion_level > 0.0 || NoHorizontalVelocity(v)) return 90.0;
        // A small vel_trust favours the velocity solution: 1.0 picks it, 1.5 picks the combined
        // one. North and east velocities of 1 each give 45 degrees.
        const SNvNavSolution& from = nav->vel_trust < 1.2 ? v : nav->combined_solution;
        return std::atan2(from.value[3], from.value[4]) * kDegrees;
    }
    if (nav->cycle_count >= 15) return nav->last_heading * kDegrees;
    if (nav->last_heading == 0.0)
        return (nav->motion_level > 0.0 || NoHorizontalVelocity(v)) ? 90.0 : 0.0;
    return nav->last_heading * kDegrees;
}

NvStatus Requests(SNvNavRecord* nav, SNvNavResult* r, NvStatus coastStatus) {
    // The order of the tests is the rank of the requests: the first match decides, so a restore or
    // hold has to wait while a reset flag stands.
    if (nav->comb_reset_flag2 == 1) {
        r->fixState = kNvNavFixFiltersReset;
        nav->divergence_reported = 1;
        return ENvGeneralError;
    }
    if (nav->comb_reset_flag == 1) {
        r->fixState = kNvNavFixNone;
        return ENvGeneralError;
    }
    if (nav->restore_request == 1) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1cN,%i,%i,%i", nav->comb_reset_flag,
                   nav->vel_copy_pending, nav->cycle_disabled);
        // The fill writes neither course nor fixState, so both are set here.
        NvNavFillResultFromSaved(nav);
        r->course = nav->saved_course;
        nav->published_clock_bias = nav->saved_clock_bias;
        NvNavPublishClock(nav);
        std::memcpy(nav->reference_ecef, nav->saved_ecef_position, sizeof nav->reference_ecef);
        r->fixState = kNvNavFixRestored;
        // The solutions are put back only in a disabled cycle with a fix in the ring or a second
        // restore request. Otherwise the saved position goes out as restored and the request flags
        // stay set.
        if (coastStatus >= 0 && nav->cycle_disabled == 1 &&
            (nav->fix_ring_count > 0 || nav->restore_request2 == 1)) {
            SNvNavSolution& comb = nav->combined_solution;
            comb.value[9] = nav->published_clock_bias;
            comb.value[10] = 0.0;
            // The saved drift is taken only when it lies within 20 of the current one: with 90
            // current, 105 is adopted, while 130 is refused and 90 stays.
            if (std::fabs(nav->saved_clock_drift - nav->clock_drift_d) < 20.0) {
                comb.value[11] = nav->saved_clock_drift;
                nav->clock_drift_d = nav->saved_clock_drift;
            } else {
                comb.value[11] = nav->clock_drift_d;
            }
            // Copies the whole combined solution into the others, so elements 9 to 11 must be set
            // before this call.
            NvNavRestoreSolutions(nav);
            // With vel_copy_pending and comb_reset_flag both zero, the next cycle passes this
            // function by and publishes normally.
            nav->vel_copy_pending = nav->cycle_disabled = nav->hold_request = 0;
            nav->restore_request = nav->restore_request2 = nav->comb_reset_flag = 0;
            r->fixState = kNvNavFixPublished;
        }
        return ENvOk;
    }
    if (nav->hold_request == 1) {
        NvNavFillResultFromSaved(nav);
        // Must follow the fill, which has just copied the saved velocity.
        r->velocity[0] = r->velocity[1] = r->velocity[2] = 0.0;
        NvNavPublishClock(nav);
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1cM,%i,%i,%i", nav->comb_reset_flag,
                   nav->vel_copy_pending, nav->cycle_disabled);
        r->fixState = kNvNavFixHeld;
        return ENvOk;
    }
    r->fixState = kNvNavFixNone;
    return ENvGeneralError;
}

}  // namespace

// Works in two modes. With clock_to_result at 1 the bias moves into the result and the record's
// copies become zero; otherwise it stays in the combined solution, and the other two copies are
// refreshed from there.
NvStatus NvNavPublishClock(SNvNavRecord* nav) {
    SNvNavResult* r = Result(nav);
    if (nav->fix_ring_count > 0) nav->clock_adjust_request = 1;
    if (nav->clock_to_result != 1) {
        nav->comb_clock_bias = nav->published_clock_bias = nav->combined_solution.value[9];
        return ENvOk;
    }
    nav->published_clock_seconds = nav->published_clock_bias * kSecondsPerMetre;
    r->navTerms[ENvNavTermClockBias] = nav->published_clock_bias;
    nav->clock_adjust_request = 0;
    // The bias now belongs to the result. Left in the solutions, it would be handed on again by
    // the next cycle.
    nav->combined_solution.value[9] = nav->velocity_solution.value[9] = 0.0;
    nav->published_clock_bias = nav->comb_clock_bias = 0.0;
    return ENvOk;
}

NvStatus NvNavFillResultFromSaved(SNvNavRecord* nav) {
    SNvNavResult* r = Result(nav);
    // Must run first, because latitude, longitude and altitude are read from fix_geodetic below.
    // The time is that of the current fix, not of the saved position.
    NvEcefToGeodetic(nav->saved_ecef_position, nav->fix_geodetic);
    std::memcpy(r->ecef, nav->saved_ecef_position, sizeof r->ecef);
    r->latitude = nav->fix_geodetic[0];
    r->longitude = nav->fix_geodetic[1];
    r->altitude = nav->fix_geodetic[2];
    std::memcpy(r->velocity, nav->saved_velocity, sizeof r->velocity);
    r->time = {static_cast<uint16_t>(nav->fix_time.week), nav->fix_time.seconds,
               nav->fix_time.nanoseconds};
    r->hdop = nav->dop_aided[0];
    r->navPdop = nav->dop_aided[1];
    r->vdop = nav->dop_aided[2];
    r->furtherDop = nav->dop_plain[2];
    r->pdop = kSavedPdop;
    r->satellitesUsed =
        static_cast<uint16_t>(std::max<int16_t>(nav->nav_meas.used_satellite_count, 0));
    CopySatellites(nav, r, nav->nav_meas.used_satellite_count);
    return ENvOk;
}

// Keeps only the saved velocity and zeroes elements 0 to 2 and 6 to 8. Elements 9 to 11 pass
// through as the caller left them.
NvStatus NvNavRestoreSolutions(SNvNavRecord* nav) {
    SNvNavSolution& comb = nav->combined_solution;
    for (int i = 0; i < 3; ++i) {
        comb.value[3 + i] = nav->saved_velocity[i];
        comb.value[i] = 0.0;
        comb.value[6 + i] = 0.0;
    }
    nav->velocity_solution = nav->saved_sol_a = nav->saved_sol_b = nav->saved_sol_c = comb;
    return ENvOk;
}

NvStatus NvNavAdvanceCycle(SNvNavRecord* nav) {
    // Runs from 1 to 32: 0 gives 1, 31 gives 32, and 32 gives 1 again.
    nav->cycle_phase = static_cast<int16_t>(nav->cycle_phase % 32 + 1);
    // Restarting at 2000 rather than 0 keeps start-up tests such as cycle_count <= 12 from
    // applying again.
    if (nav->cycle_count > kCycleWrap) nav->cycle_count = 2000;
    if (nav->cycles_since_reset > kCycleWrap) nav->cycles_since_reset = 2000;
    return ENvOk;
}

// Coasts if the combined step failed, checks the reference position, serves pending requests, then
// fills the result with clock, position, heading and velocity. The early returns leave before
// NvNavAdvanceCycle and before cycle_disabled is updated, so the phase moves only on a normally
// published cycle.
NvStatus TrackingNavSolutionManagerTerminate(uintptr_t, void* record, NvStatus prev, uintptr_t) {
    auto* nav = static_cast<SNvNavRecord*>(record);
    SNvNavResult* r = Result(nav);
    const uint32_t noFix = nav->comb_diverged == 1 ? kNvNavFixDiverged : kNvNavFixNone;
    const int sec = static_cast<int>(nav->fix_time.seconds);

    // Counts failures in a row. It must be updated first, since the clock request, the fix state
    // and the disabling rule below read it.
    nav->failure_count = prev >= 0 ? 0 : static_cast<int16_t>(nav->failure_count + 1);

    bool coasted = false;
    NvStatus coastStatus = ENvOk;
    if (nav->comb_status == -1) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1cR,%i,%i", -1, sec);
        coastStatus = NvNavCoastSolution(nav);
        r->flags |= kNvNavResultEstimated;
        if (coastStatus < 0) {
            NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1cQ,%i,%i", nav->vel_status, sec);
            r->fixState = noFix;
            return coastStatus;
        }
        // The final choice of fix state reads this value back: a coasted cycle already marked
        // diverged is not raised to published.
        r->fixState = noFix;
        coasted = true;
    }

    const double* ref = nav->reference_ecef;
    // A reference near the Earth's centre, or latitude and longitude both near zero, is taken as a
    // position not yet set and ends the cycle with an error.
    if ((Tiny(ref[0]) && Tiny(ref[1]) && Tiny(ref[2])) ||
        (Tiny(nav->fix_geodetic[0]) && Tiny(nav->fix_geodetic[1]))) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1cP,%f,%f,%f", ref[0], ref[1], ref[2]);
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1cO,%f,%f", nav->fix_geodetic[1],
                   nav->fix_geodetic[0]);
        r->fixState = noFix;
        return ENvGeneralError;
    }

    if (nav->comb_reset_flag == 1 || nav->vel_copy_pending == 1)
        return Requests(nav, r, coastStatus);

    SNvNavSolution& comb = nav->combined_solution;
    SNvNavSolution& vel = nav->velocity_solution;
    // A coasted cycle, or one with cycle_count still 0, keeps the former drift.
    if (!coasted && nav->cycle_count > 0)
        nav->clock_drift =
            static_cast<float>(nav->vel_trust < 0.75 ? vel.value[11] : nav->clock_drift_d);
    r->navTerms[ENvNavTermClockBias] = 0.0;
    nav->published_clock_bias = comb.value[9];
    // 10000 m is about 33 microseconds of clock error. The second case is the first good cycle
    // after a disabled spell, which is why cycle_disabled may be cleared only further down.
    if ((std::fabs(comb.value[9]) > 10000.0 && nav->cycle_count > 2) ||
        (nav->cycle_disabled == 1 && nav->failure_count == 0))
        nav->clock_adjust_request = 1;
    if (nav->clock_to_result == 1) {
        nav->published_clock_seconds = comb.value[9] * kSecondsPerMetre;
        r->navTerms[ENvNavTermClockBias] = comb.value[9];
        comb.value[9] = nav->published_clock_bias = vel.value[9] = 0.0;
        nav->clock_adjust_request = 0;
    }
    nav->comb_clock_bias = comb.value[9];
    // The drift comes back through the float clock_drift, so the double carries single precision
    // from here on.
    nav->clock_drift_d = nav->clock_drift;
    if (prev >= 0) r->navTerms[ENvNavTermClockDrift] = nav->clock_drift_d;

    r->latitude = nav->output_geodetic[0];
    r->longitude = nav->output_geodetic[1];
    r->altitude = nav->output_geodetic[2];
    r->hdop = nav->dop_aided[0];
    r->navPdop = r->pdop = nav->dop_aided[1];
    r->vdop = nav->dop_aided[2];
    r->furtherDop = nav->dop_plain[2];
    // The fixed HDOP of 60 and zero satellites mark a predicted position; the other DOP values
    // remain those of the record.
    if (coasted) {
        r->hdop = kCoastedHdop;
        r->satellitesUsed = 0;
    } else {
        r->satellitesUsed =
            static_cast<uint16_t>(std::max<int16_t>(nav->nav_meas.used_satellite_count, 0));
    }

    const double s = HeadingDegrees(nav, coasted);
    // Converts from east-based to north-based clockwise degrees: a heading of 135 gives -45, which
    // becomes a course of 315.
    double course = 90.0 - s;
    if (course > 360.0) course -= 360.0;
    if (course < 0.0) course += 360.0;
    r->course = course;
    nav->heading_degrees = s;
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1cL,%3.3f,%3.3f,%i,%3.3f,%3.3f", course,
               nav->fusion.filtered_heading * kDegrees, static_cast<int>(nav->clock_to_result),
               nav->vel_trust, nav->motion_level);
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1cK,%3.3f,%3.3f,%3.3f", r->navPdop, r->hdop,
               r->vdop);

    CopySatellites(nav, r, r->satellitesUsed);
    NvGeodeticToEcef(nav->output_geodetic, r->ecef);
    r->time = {static_cast<uint16_t>(nav->fix_time.week), nav->fix_time.seconds,
               nav->fix_time.nanoseconds};

    // A motion_level above 1.0 forces zero velocity, as does a smoothed speed below 0.7 on
    // platform type 0.
    if (nav->motion_level > 1.0 || (nav->platform_type == 0 && nav->smoothed_speed < 0.7)) {
        r->velocity[0] = r->velocity[1] = r->velocity[2] = 0.0;
    } else if (nav->cycle_count <= 12) {
        const SNvNavSolution& from = (nav->comb_inflated == 0 && nav->vel_trust > 4.0) ? comb : vel;
        for (int i = 0; i < 3; ++i) r->velocity[i] = from.value[3 + i];
    } else {
        // Splits the fused speed along the heading: speed 10 at 90 degrees gives 10 north and 0
        // east. The vertical part still comes from the velocity solution.
        r->velocity[0] = nav->fusion.speed_estimate * std::sin(s / kDegrees);
        r->velocity[1] = nav->fusion.speed_estimate * std::cos(s / kDegrees);
        r->velocity[2] = vel.value[5];
    }

    // The filter holds on until its reset fires; what its own pseudoranges
    // refuse is not handed on meanwhile.
    if (!coasted)
        r->fixState = nav->comb_disagrees == 1 ? noFix : kNvNavFixPublished;
    else if (nav->failure_count > 0 && r->fixState != kNvNavFixDiverged)
        r->fixState = kNvNavFixPublished;
    else
        r->fixState = noFix;

    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1cI,%i,%3.6f,%3.6f,%3.3f,%3.3f,%3.3f,%i",
               nav->cycle_count, r->longitude, r->latitude, r->altitude, r->hdop,
               static_cast<double>(nav->accuracy_estimate), nav->comb_used_sats);
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1cH,%i,%7.4f,%7.4f,%7.4f", sec, ref[0],
               ref[1], ref[2]);
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1cG,%7.4f,%7.4f,%7.4f,%i", r->ecef[0],
               r->ecef[1], r->ecef[2], sec);

    if (prev < 0) {
        // Disabling takes three failed cycles in a row together with three empty ones. A later
        // good cycle lifts it, unless a combined reset is pending.
        if (nav->failure_count >= 3 && nav->empty_cycles >= 3 && nav->opt_bit4 == 1)
            nav->cycle_disabled = 1;
    } else if (coastStatus >= 0 && nav->cycle_disabled == 1 && nav->comb_reset_flag == 0) {
        nav->cycle_disabled = 0;
    }
    NvNavAdvanceCycle(nav);
    // A failed filter step bridged by the coasting prediction is a good cycle.
    return prev < 0 && coasted ? ENvOk : prev;
}
