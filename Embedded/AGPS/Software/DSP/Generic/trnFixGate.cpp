// Quality gate of the first fix: the dilutions of precision of its geometry
// and the product of DOP and sigma that a fix must keep below 150 m.
#include <algorithm>
#include <cmath>

#include "NvEngineTypes.h"
#include "NvLog.h"
#include "trnInitialFix.h"
#include "trnNavRecord.h"

namespace {

// Judges a fix in two stages that share the record's DOP arrays. NvNavFixDop turns the satellite
// directions into geometry rows and fills dop_aided and dop_plain, so it has to run before
// NvNavFixGate reads them. The gate picks one of the two sets, applies NvNavFixDopGate and a
// vertical limit, and leaves its verdict in comb_reset_flag.
constexpr double kGateLimit = 150.0;
constexpr double kVdopLimit = 30.0;
constexpr int32_t kHeightUncertaintyTerm = 3;  // of SNvNavResult::navTerms

}  // namespace

NvStatus NvNavFixDop(SNvNavRecord* nav, double sigma) {
    const int32_t n = nav->nav_meas.n_used;
    // Too few satellites is not an error: the DOPs keep their earlier values.
    if (n < 3) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1ex,%i", n);
        return ENvOk;
    }
    SNvKalman* k = &nav->kalman;
    // More rows than the geometry holds leave the DOPs as they were.
    const int32_t rows = std::min<int32_t>(n, kNvKalmanGeometryRows - 2);
    k->geometry = NvNrArenaMatrix(kNvKalmanGeometryRows, kNvKalmanStates, k->arena.geometry);
    for (int32_t i = 1; i <= rows; ++i) {
        const double N = nav->meas_corr[i][0], E = nav->meas_corr[i][1], U = nav->meas_corr[i][2];
        const double r = std::sqrt(N * N + E * E + U * U);
        // Each row is the negated unit vector to the satellite plus a clock column; one straight
        // overhead gives 0, 0, -1, 1.
        k->geometry[i][1] = -E / r;
        k->geometry[i][2] = -N / r;
        k->geometry[i][3] = -U / r;
        k->geometry[i][4] = 1.0;
    }
    NvKalmanComputeDop(nav, k, n, nav->dop_aided, nav->reference_ecef, 0);
    // With exactly three satellites the plain DOPs remain this copy.
    for (int i = 0; i < 3; ++i) nav->dop_plain[i] = nav->dop_aided[i];
    if (n >= 4) NvKalmanComputeDop(nav, k, n, nav->dop_plain, nav->reference_ecef, 0);
    if (nav->result != nullptr) {
        auto* result = static_cast<SNvNavResult*>(nav->result);
        // Sigma is floored at 20: sigma 5 with a vertical DOP of 2 gives 2 x 20 x 2 + 50 = 130.
        const double s = sigma > 20.0 ? sigma : 20.0;
        result->navTerms[kHeightUncertaintyTerm] =
            n < 4 ? 500.0 : 2.0 * s * nav->dop_plain[2] + 50.0;
    }
    return ENvOk;
}

// Up to four satellites sigma is ignored and a fixed value stands in, so three pass up to a DOP of
// 3 and four up to about 7. With more, sigma 10 or less passes up to 15.
NvStatus NvNavFixDopGate(double dop, double sigma, int16_t n) {
    double used;
    if (n < 4)
        used = 50.0;
    else if (n == 4)
        used = 21.4;
    else
        used = sigma > 10.0 ? sigma : 10.0;
    const double d = dop > 0.5 ? dop : 0.5;
    return d * used <= kGateLimit ? ENvOk : ENvGeneralError;
}

NvStatus NvNavFixGate(SNvNavRecord* nav, const double position[3], double sigma,
                      NvStatus fixStatus) {
    int16_t rejected = 1;
    if (sigma < kGateLimit && fixStatus >= 0) {
        // The reference moves here even if the DOP tests below go on to reject the fix.
        for (int i = 0; i < 3; ++i) nav->reference_ecef[i] = position[i];
        if (nav->opt_bit8 == 1) {
            const double s = sigma > 20.0 ? sigma : 20.0;
            const double h = nav->dop_aided[0] > 0.5 ? nav->dop_aided[0] : 0.5;
            // The limit is strict: sigma 30 passes with a DOP of 9 (270) but not with 10 (300).
            rejected = s * h < 300.0 ? 0 : 1;
        } else if (nav->opt_bit7 != 0) {
            rejected = 0;
        } else {
            const int16_t n = nav->nav_meas.n_used;
            const double* dop = NvNavFixAltitudeRow(nav, n) == 1 ? nav->dop_aided : nav->dop_plain;
            rejected = (NvNavFixDopGate(dop[0], sigma, n) == ENvOk && dop[2] < kVdopLimit) ? 0 : 1;
        }
    }
    // The status returned is ENvOk either way, so a caller must read this flag to learn of a
    // rejection.
    nav->comb_reset_flag = rejected;
    return ENvOk;
}
