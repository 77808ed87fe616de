/*
 * Predicts, for a given time, which satellites stand above an elevation mask and at what Doppler
 * and range they should appear. The satellite state service supplies the state of PRN 1 to 32 as
 * seen from the record's reference position; receiver velocity and clock come from the filter
 * results in the same record. Satellites above the mask go through the Doppler and range step,
 * which takes elevation and azimuth from a cache by PRN. A shorter path lists only source and
 * elevation.
 */
#include "trnPredict.h"

#include <algorithm>
#include <cmath>

#include "NvGeodesy.h"
#include "NvLog.h"
#include "NvMathFloat.h"
#include "NvSatStateService.h"

namespace {

// Hz of Doppler per m/s of range rate, not kilohertz: the inverse of the L1 wavelength of about
// 0.19 m.
constexpr double kHzPerMetrePerSecond = 5.2550354685707275;  // L1
constexpr double kC = 299792458.0;
constexpr double kMaxDoppler = 10000.0;
constexpr double kMaxRange = 1e8;
constexpr int32_t kFullComputationCycles = 15;
// Beyond this the kept drift is no guide to how far the clock ran (s).
constexpr double kBiasCarryLimitS = 30.0;

bool AllBelow(const double v[3], double limit) {
    return std::fabs(v[0]) < limit && std::fabs(v[1]) < limit && std::fabs(v[2]) < limit;
}

bool AllAbove(const double v[3], double limit) {
    return std::fabs(v[0]) > limit && std::fabs(v[1]) > limit && std::fabs(v[2]) > limit;
}

}  // namespace

// Recomputes a cache slot only when forced, empty or older than prn + 30 s. The limit differs by
// PRN to spread the work: PRN 1 is renewed from 32 s, PRN 32 from 63 s. With a range near zero the
// division is avoided and the slot's old values are returned with ENvOk.
NvStatus NvNavSatElevationAzimuth(const double los[3], const double rxGeodetic[3],
                                  const SNvGpsTime* time, SNvElevAzCacheEntry* cache, double range,
                                  int32_t force, int32_t prn, double* elevation, double* azimuth) {
    SNvElevAzCacheEntry& entry = cache[prn];
    int32_t age = 0;
    NvTimeDiffWholeSeconds(time, &entry.time, &age);
    if ((force == 1 || entry.time.week == 0 || age > prn + 30) && std::fabs(range) > 1e-9) {
        double nwu[3];
        NvEcefToNorthWestUp(los, rxGeodetic, nwu);
        entry.elevation = static_cast<float>(std::asin(nwu[2] / range));
        // The second component points west, so its negative is east: north 0 and west -1 give
        // +pi/2, due east.
        entry.azimuth = static_cast<float>(NvMathAtan2(-nwu[1], nwu[0]));
        entry.time = *time;
    }
    *elevation = entry.elevation;
    *azimuth = entry.azimuth;
    return ENvOk;
}

NvStatus NvNavPredictDopplerRange(const double satPos[3], const double satVel[3],
                                  const double rxEcef[3], const double rxVel[3],
                                  const double rxGeodetic[3], SNvElevAzCacheEntry* cache,
                                  const SNvGpsTime* time, int32_t force, int32_t prn,
                                  double satClock, double clockBias, double clockDrift,
                                  double atmosphere, double* elevation, double* azimuth,
                                  double* range, double* doppler) {
    if (AllBelow(satPos, 1e-9) || AllAbove(satPos, 1e8)) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1fc");
        return ENvGeneralError;
    }
    const double d[3] = {satPos[0] - rxEcef[0], satPos[1] - rxEcef[1], satPos[2] - rxEcef[2]};
    const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const NvStatus st =
        NvNavSatElevationAzimuth(d, rxGeodetic, time, cache, rho, force, prn, elevation, azimuth);
    double rate = 0.0;
    for (int i = 0; i < 3; ++i) rate += (satVel[i] - rxVel[i]) * (d[i] / rho);
    // A growing distance lowers the Doppler: approaching at 100 m/s gives about +525.5 Hz, and a
    // receiver clock drift of 10 m/s takes 52.6 Hz off.
    const double dop =
        static_cast<float>(-rate * kHzPerMetrePerSecond - clockDrift * kHzPerMetrePerSecond);
    // clockBias is in metres but satClock in seconds, so a satellite clock 1e-5 s ahead shortens
    // the result by 2997.9 m.
    const double term = rho + clockBias - satClock * kC + atmosphere;
    // On rejection doppler and range stay unwritten, though elevation and azimuth have already
    // been set.
    if (std::fabs(dop) > kMaxDoppler || std::fabs(term) > kMaxRange) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1fb,%6.6f,%8.8f", dop, term);
        return ENvGeneralError;
    }
    *doppler = dop;
    *range = term;
    return st;
}

NvStatus NvNavListSatsAboveMask(SNvNavRecord* nav, const SNvGpsTime* time, double mask,
                                SNvSatPredictionList* list, uint32_t sourceFlags) {
    const double ecef[3] = {nav->reference_ecef[0], nav->reference_ecef[1], nav->reference_ecef[2]};
    double geodetic[3];
    NvEcefToGeodetic(ecef, geodetic);
    uint16_t count = 0;
    for (int32_t prn = 1; prn <= 32; ++prn) {
        SNvSatState state{};
        state.time = *time;
        uint32_t source = 0;
        double range = 0.0;
        if (NvSatStateServiceGet()->satelliteRange(nav->sat_database, prn, &state, ecef, geodetic,
                                                   time, &range, sourceFlags, &source) < 0)
            continue;
        // The negated comparison also drops a NaN elevation.
        if (!(state.elevation > mask)) continue;
        SNvSatPrediction& e = list->entries[count++];
        e = SNvSatPrediction{};
        e.prn = static_cast<uint8_t>(prn);
        e.source = static_cast<uint16_t>(source);
        e.elevation = NvSatPredElevationWord(state.elevation);
    }
    list->count = count;
    return ENvOk;
}

NvStatus NvNavPredictVisibleSatellites(SNvNavRecord* nav, const SNvGpsTime* time, double mask,
                                       SNvSatPredictionList* list, uint32_t sourceFlags,
                                       int32_t force, int32_t tolerance) {
    const double ecef[3] = {nav->reference_ecef[0], nav->reference_ecef[1], nav->reference_ecef[2]};
    double geodetic[3];
    NvEcefToGeodetic(ecef, geodetic);
    // The combined solution supplies the velocity only while its covariance is not inflated and
    // vel_trust exceeds 3; otherwise the velocity filter does.
    const SNvNavSolution& sol = nav->comb_inflated != 0 ? nav->velocity_solution
                                : nav->vel_trust > 3.0  ? nav->combined_solution
                                                        : nav->velocity_solution;
    double velocity[3] = {0.0, 0.0, 0.0};
    // A positive motion_level, or a failed conversion, leaves the receiver velocity at zero.
    if (!(nav->motion_level > 0.0)) {
        const double neu[3] = {sol.value[3], sol.value[4], sol.value[5]};
        double moved[3];
        // The conversion treats the velocity as a local offset and returns a point, so the
        // reference position is subtracted to leave the rotated vector.
        if (NvLocalToEcef(neu, ecef, moved, &nav->conversion_work) == ENvOk)
            for (int i = 0; i < 3; ++i) velocity[i] = moved[i] - ecef[i];
    }
    const double bias = nav->combined_solution.value[9];
    if (std::fabs(nav->comb_clock_bias - bias) > 2.0)
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1f8,%5.5f,%5.5f", bias,
                   nav->comb_clock_bias);
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1f7,%3.3f,%5.3f,%5.3f", nav->clock_drift_d,
               bias, nav->comb_clock_bias);

    // The clock runs on at its drift from the last fix to the predicted time:
    // a prediction seconds after it (a download's blocks left unsolved) would
    // place every window that far off.
    double clockBias = nav->comb_clock_bias;
    // Only a time later in the same week carries the bias. From 100.9 s to 102.1 s the parts are 2
    // s and -0.8 s, so dt is 1.2 s and a drift of 5 m/s adds 6 m.
    if (nav->fix_time.week != 0 && time->week == nav->fix_time.week) {
        const double dt =
            (static_cast<double>(time->seconds) - nav->fix_time.seconds) +
            (static_cast<double>(time->nanoseconds) - nav->fix_time.nanoseconds) * 1e-9;
        if (dt > 0.0 && dt < kBiasCarryLimitS) clockBias += nav->clock_drift_d * dt;
    }

    uint16_t count = 0;
    for (int32_t prn = 1; prn <= 32; ++prn) {
        SNvSatState& state = nav->pred_sat_state[prn];
        state.time = *time;
        uint32_t source = 0;
        // Past the first 15 cycles only the satellite whose PRN equals cycle_phase gets the full
        // computation; the others are propagated, which keeps the load of a cycle even.
        const bool full = nav->cycle_count < kFullComputationCycles || prn == nav->cycle_phase;
        const NvStatus st =
            full ? NvSatStateServiceGet()->satellite(nav->sat_database, prn, &state, ecef, geodetic,
                                                     time, sourceFlags, &source, force, tolerance)
                 : NvSatStateServiceGet()->satelliteWithPropagation(
                       nav->sat_database, prn, &state, ecef, geodetic, time, sourceFlags, &source,
                       0, nav->cycle_disabled, tolerance);
        // The mask tests the service's elevation, while the entry stores the cached one, which can
        // be older and so lie slightly below the mask.
        if (st < 0 || !(state.elevation > mask)) continue;
        double elevation = 0.0, azimuth = 0.0, range = 0.0, doppler = 0.0;
        if (NvNavPredictDopplerRange(state.position, state.velocity, ecef, velocity, geodetic,
                                     nav->elev_az_cache, time, force, prn, state.clockCorrection,
                                     clockBias, nav->clock_drift_d, nav->atmo_corr_by_prn[prn],
                                     &elevation, &azimuth, &range, &doppler) < 0) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1f6,%i", prn);
            continue;
        }
        SNvSatPrediction& e = list->entries[count++];
        e.prn = static_cast<uint8_t>(prn);
        e.zero = 0;
        e.source = static_cast<uint16_t>(source);
        e.doppler = static_cast<float>(doppler);
        e.range = static_cast<float>(range);
        e.elevation = NvSatPredElevationWord(elevation);
        e.azimuth = NvSatPredAzimuthWord(azimuth);
    }
    list->count = count;
    if (count > 0) {
        // With nothing visible the service's clearForce is not called, and the caller gets an
        // error with a count of zero.
        NvSatStateServiceGet()->clearForce(nav->sat_database);
        return ENvOk;
    }
    NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1f4");
    return ENvGeneralError;
}
