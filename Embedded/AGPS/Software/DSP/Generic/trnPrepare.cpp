/*
 * Turns the running cycle's raw measurement set into the corrected ranges, range rates and
 * satellite geometry that the navigation filters use. The preparation step drops weak entries,
 * moves the fix times on, stores the set in the history, fetches a state for each satellite left
 * and then assembles the measurements. Two indices run through it: j walks the set, k counts the
 * accepted satellites, and the arrays by k must stay in step between the preparation loop and the
 * assembly. A satellite is refused by a zeroed position or a drop flag, which the assembly reads
 * back. When no usable satellite or reference position exists, both filter statuses are set to -1.
 */
#include "trnPrepare.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "NvGeodesy.h"
#include "NvLog.h"
#include "NvSatStateService.h"

namespace {

constexpr float kQualityFloor = 0.5f;
constexpr float kWeakQuality = 2.0f;
constexpr float kMetresPerChip = 293.05224609375f;
// Minus the L1 wavelength in metres: a positive Doppler means approach, so 1000 Hz becomes a range
// rate of about -190.3 m/s.
constexpr float kRangeRatePerHz = -0.19029366970062256f;
constexpr double kRadToDeg = 57.29577951308232;
constexpr uint32_t kPreparationSources = 10;  // ephemeris or long-term ephemeris
constexpr int32_t kFullComputationCycles = 20;
constexpr uint32_t kMaxStateAge = 6;
constexpr int32_t kMaxDroppedEpochs = 6;
constexpr double kWeek = 604800.0;

bool IsZero(double v) {
    return std::fabs(v) < 1e-9;
}

// Keeps the entries of quality 0.5 or more in their order; a satellite
// number beyond the records by PRN is dropped too.
void DropWeak(SNvMeasurementSet* set) {
    // Compacting in place works because kept never passes j: levels 3, 0.4 and 5 leave 3 and 5
    // with a count of 2.
    const int32_t count = std::min<int32_t>(set->count, kNvMaxMeasurements);
    int32_t kept = 0;
    for (int32_t j = 0; j < count; ++j) {
        const SNvSvMeasurement& e = set->entries[j];
        if (e.level < kQualityFloor || e.prn > 32) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1dy,%i,%3.3f", e.prn,
                       static_cast<double>(e.level));
            continue;
        }
        set->entries[kept++] = e;
    }
    set->count = static_cast<uint16_t>(kept);
}

void SetFailed(SNvNavRecord* nav) {
    nav->comb_status = -1;
    nav->vel_status = -1;
}

}  // namespace

// Has to run before each preparation: a drop flag left from an earlier cycle would make the
// assembly skip whatever satellite now sits at that index.
SNvNavMeasurements* NvNavClearMeasurements(SNvNavMeasurements* nav) {
    nav->n_used = 0;
    nav->used_satellite_count = 0;
    for (int i = 0; i < kNvNavMeasSlots; ++i) {
        nav->used_satellites[i] = 0;
        nav->drop_flag[i] = 0;
        nav->sat_clock_corr[i] = 0.0;
        nav->sat_clock_drift[i] = 0.0;
        SNvSvMeasurement& m = nav->meas[i];
        m.prn = 0;
        m.source = 0;
        m.codePhase = 0.0f;
        m.doppler = 0.0f;
        m.level = 0.0f;
        m.coherent = 0;
    }
    return nav;
}

NvStatus NvNavSatelliteLocalGeometry(const SNvSatState* state, const double rxEcef[3],
                                     double position[3], double velocity[3]) {
    NvEcefDifferenceToLocal(state->position, rxEcef, position);
    // The helper converts the difference of two points, so the receiver position is added to the
    // velocity first; the difference is then the velocity itself, turned into the local frame.
    const double moved[3] = {state->velocity[0] + rxEcef[0], state->velocity[1] + rxEcef[1],
                             state->velocity[2] + rxEcef[2]};
    NvEcefDifferenceToLocal(moved, rxEcef, velocity);
    return ENvOk;
}

// Stops at the first satellite that fails. The result has the sign of the up component, so a
// satellite below the horizon is refused and one exactly on it passes. A zero-length vector is
// refused before the division.
NvStatus NvNavElevationCheck(int32_t count, const double (*local)[3], int32_t prn,
                             double* elevation) {
    for (int32_t i = 0; i < count; ++i) {
        const double N = local[i][0], E = local[i][1], U = local[i][2];
        const double r = std::sqrt(N * N + E * E + U * U);
        if (r < 1e-9) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_DATA, "", "a1gd,%i", prn);
            return ENvGeneralError;
        }
        const double value = static_cast<float>(U / r * kRadToDeg);
        elevation[i] = value;
        if (value < 0.0) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1gb,%f,%i", value, prn);
            return ENvGeneralError;
        }
    }
    return ENvOk;
}

// Expects satState by PRN and measCorr with entry k + 1 for the k-th accepted satellite. It must
// skip the same satellites as the preparation loop, or delays and ranges would be paired with
// another satellite's geometry.
NvStatus NvNavAssembleMeasurements(SNvMeasurementSet* set, SNvNavMeasurements* nav,
                                   const SNvSatState* satState, const double geodetic[3],
                                   const double (*measCorr)[3], const SNvIonoModel* iono,
                                   const SNvTropoModel* tropo, SNvDelayCacheEntry* cache,
                                   float* ionoOut, float* tropoOut) {
    const double t = set->nanoseconds * 1e-9 + set->seconds;
    const int32_t count = std::min<int32_t>(set->count, kNvMaxMeasurements);
    NvStatus status = ENvOk;
    int32_t k = 0;
    for (int32_t j = 0; j < count; ++j) {
        const SNvSvMeasurement& e = set->entries[j];
        const int32_t p = e.prn;
        if (p > 32) continue;  // never in a prepared set
        const double* pos = satState[p].position;
        // The preparation zeroes the position of a satellite whose state could not be obtained;
        // this test is what keeps it out.
        if (IsZero(pos[2]) || (IsZero(pos[0]) && IsZero(pos[1]))) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1gi,%i", p);
            continue;
        }
        // Low quality is only logged here; the measurement is still used.
        if (e.level < kWeakQuality)
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1gg,%i,%3.3f", p,
                       static_cast<double>(e.level));
        // The flag is indexed by j, the place in the set, and is cleared once it has been acted
        // on.
        if (nav->drop_flag[j] == -1) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1gf,%i", p);
            nav->drop_flag[j] = 0;
            continue;
        }
        status = NvNavAtmosphericDelays(measCorr, geodetic, iono, tropo, t, cache, 0, k + 1, p,
                                        &ionoOut[k], &tropoOut[k]);
        SNvSvMeasurement& out = nav->meas[k];
        out.prn = static_cast<uint8_t>(p);
        out.source = e.source;
        // Chips become metres and both delays come off: 1000 chips are 293052.2 m, and with delays
        // of 5 m and 3 m the stored value is 293044.2 m.
        out.codePhase = e.codePhase * kMetresPerChip - ionoOut[k] - tropoOut[k];
        out.doppler = e.doppler * kRangeRatePerHz;
        out.level = e.level;
        out.status = e.status;
        out.detail = e.detail;
        out.coherent = e.coherent;
        ++k;
    }
    nav->n_used = static_cast<int16_t>(k);
    nav->used_satellite_count = static_cast<int16_t>(k);
    return status;
}

// Time between the two newest history entries, which are copied out to newest and previous. With
// fewer than two entries dt is a nominal step of about one second. If an entry cannot be fetched,
// dt keeps the caller's value, so the caller must set it beforehand.
NvStatus NvNavHistoryTimeStep(SNvHistory* history, SNvMeasurementSet* newest,
                              SNvMeasurementSet* previous, const void*, double* dt) {
    int32_t count = 0;
    NvStatus st = NvHistoryGetCount(history, &count);
    if (st < 0) {
        *dt = 0.999999941;
        return st;
    }
    if (count <= 1) {
        *dt = 0.9999999819994;
        return ENvOk;
    }
    void* older = nullptr;
    void* newer = nullptr;
    st = NvHistoryGet(history, -1, &older);
    if (st >= 0 && older != nullptr) {
        std::memcpy(previous, older, sizeof *previous);
        st = NvHistoryGet(history, 0, &newer);
        if (st >= 0 && newer != nullptr) std::memcpy(newest, newer, sizeof *newest);
    }
    if (st >= 0 && older != nullptr && newer != nullptr) {
        double d = (newest->seconds + newest->nanoseconds * 1e-9) -
                   (previous->seconds + previous->nanoseconds * 1e-9);
        // Seconds restart with the week: 0.5 after 604799.5 gives -604799, and adding a week makes
        // it 1 s. The thresholds cover steps shorter than 50 s across the week's end.
        if (d > 604750.0)
            d -= kWeek;
        else if (d < -604750.0)
            d += kWeek;
        *dt = d;
    } else if (st >= 0) {
        st = ENvDataNotFound;
    }
    if (*dt <= 0.0) NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1g8,%f", *dt);
    return st < 0 ? st : ENvOk;
}

// Works on nav->meas_set, which must be set, and changes it in place by dropping entries. The fix
// times move on before the set is checked, so an empty cycle advances them too.
NvStatus PrepareForNavSolutionCalculation(uintptr_t, void* record, NvStatus, uintptr_t) {
    auto* nav = static_cast<SNvNavRecord*>(record);
    SNvMeasurementSet* set = nav->meas_set;
    double reference[3] = {nav->reference_ecef[0], nav->reference_ecef[1], nav->reference_ecef[2]};
    NvNavClearMeasurements(&nav->nav_meas);
    if (set->count > kNvMaxMeasurements) set->count = kNvMaxMeasurements;
    DropWeak(set);

    nav->previous_fix_time = nav->fix_time;
    nav->fix_time.week = set->week;
    nav->fix_time.seconds = set->seconds;
    nav->fix_time.nanoseconds = set->nanoseconds;
    // The first cycle has no predecessor, so one is made up exactly one second earlier; at second
    // 0 that is second 604799 of the week before.
    if (nav->cycle_count == 0) {
        nav->previous_fix_time = nav->fix_time;
        if (set->seconds == 0) {
            nav->previous_fix_time.week = static_cast<int16_t>(set->week - 1);
            nav->previous_fix_time.seconds = 604799;
        } else {
            nav->previous_fix_time.seconds = set->seconds - 1;
        }
    }

    if (set->count == 0) {
        ++nav->empty_cycles;
        SetFailed(nav);
        if (nav->empty_cycles >= 3 && nav->empty_cycles <= 5)
            std::memcpy(nav->fallback_reference_ecef, nav->previous_reference_ecef,
                        sizeof reference);
        nav->nav_meas.used_satellite_count = 0;
        // From the third empty cycle in a row the newest epochs, up to six, are removed, so that
        // the next time step is not measured across the gap.
        if (nav->empty_cycles > 2) {
            int32_t held = 0;
            if (NvHistoryGetCount(nav->meas_history, &held) >= 0) {
                for (int32_t i = 0; i < std::min(held, kMaxDroppedEpochs); ++i)
                    NvHistoryRemoveNewest(nav->meas_history);
            }
        }
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1dx,%i", nav->empty_cycles);
        return ENvGeneralError;
    }

    // Stored after the weak entries are gone and before the reference is checked, so the history
    // also holds sets whose preparation fails further on.
    if (NvHistoryAdd(nav->meas_history, set, sizeof *set) < 0)
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1dv,%i", set->seconds);
    nav->empty_cycles = 0;

    if (IsZero(reference[0]) && IsZero(reference[1]) && IsZero(reference[2])) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1du,%f,%f,%f", reference[0],
                   reference[1], reference[2]);
        SetFailed(nav);
        return ENvGeneralError;
    }
    double geodetic[3];
    NvEcefToGeodetic(reference, geodetic);

    SNvNavMeasurements& m = nav->nav_meas;
    int32_t k = 0;
    for (int32_t j = 0; j < set->count; ++j) {
        const int32_t p = set->entries[j].prn;
        SNvSatState& state = nav->sat_state[p];
        state.time.week = static_cast<uint16_t>(nav->fix_time.week);
        state.time.seconds = nav->fix_time.seconds;
        state.time.nanoseconds = nav->fix_time.nanoseconds;
        // A full computation is due in the first 20 cycles, on the satellite's turn by
        // cycle_phase, or when the last one is over 6 s old: one made at second 100 still serves
        // at 106 but not at 107.
        const bool full = nav->cycle_count < kFullComputationCycles ||
                          nav->fix_time.seconds - state.lastFullTime.seconds > kMaxStateAge ||
                          p == nav->cycle_phase;
        uint32_t source = 0;
        const NvStatus st =
            full ? NvSatStateServiceGet()->satellite(nav->sat_database, p, &state, reference,
                                                     geodetic, &state.time, kPreparationSources,
                                                     &source, nav->cycle_disabled, 0)
                 : NvSatStateServiceGet()->satelliteWithPropagation(
                       nav->sat_database, p, &state, reference, geodetic, &state.time,
                       kPreparationSources, &source, 0, nav->cycle_disabled, 0);
        if (st < 0) {
            // Marks the satellite for the assembly to skip. k stays put, so with PRN 3, 7 and 12
            // and no state for 7, PRN 12 takes index 1 in both loops.
            state.position[0] = state.position[1] = state.position[2] = 0.0;
            continue;
        }
        // A state that names another satellite ends the whole preparation, not just this entry.
        if (state.satellite != p) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1dq,%i,%i", p, state.satellite);
            return ENvGeneralError;
        }
        // Written before the elevation check; if that fails, k does not advance and the next
        // satellite overwrites the slot.
        NvNavSatelliteLocalGeometry(&state, reference, nav->meas_corr[k + 1], nav->meas_los[k]);
        if (NvNavElevationCheck(1, &nav->meas_corr[k + 1], p, &m.elevation_deg[k]) < 0) {
            m.drop_flag[j] = -1;
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1do,%i,%i", p, k);
            continue;
        }
        std::memcpy(nav->sat_pos[k], state.position, sizeof nav->sat_pos[k]);
        std::memcpy(nav->sat_vel[k], state.velocity, sizeof nav->sat_vel[k]);
        m.used_satellites[k] = static_cast<int16_t>(p);
        m.sat_clock_corr[k] = state.clockCorrection;
        m.sat_clock_drift[k] = state.clockDrift;
        ++k;
    }
    if (k == 0) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1di,%i", set->seconds);
        SetFailed(nav);
        return ENvGeneralError;
    }

    nav->comb_status = 0;
    const NvStatus status = NvNavAssembleMeasurements(
        set, &m, nav->sat_state, geodetic, nav->meas_corr, &nav->iono_model, &nav->tropo_model,
        nav->delay_cache, nav->iono_delay, nav->tropo_delay);
    // Cuts the count to the satellites whose positions and clocks were filled above, so that no
    // measurement is used without them.
    if (k < m.used_satellite_count) {
        m.n_used = static_cast<int16_t>(k);
        m.used_satellite_count = static_cast<int16_t>(k);
    }
    // Kept by PRN because the visible-satellite prediction adds this sum back to its geometric
    // range; a satellite not measured in this cycle keeps its earlier value.
    for (int32_t i = 0; i < m.used_satellite_count; ++i)
        nav->atmo_corr_by_prn[m.meas[i].prn] = nav->iono_delay[i] + nav->tropo_delay[i];
    return status;
}
